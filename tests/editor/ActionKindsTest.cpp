#include "editor/ActionKinds.h"

#include "support/TempDir.h"

#include "core/Constants.h"
#include "core/OCRClickPayload.h"
#include "core/OCRScrollPayload.h"

#include <gtest/gtest.h>

#include <set>

using namespace zemblaro;
using K = ActionType::Kind;

namespace {

std::vector<ActionType> everyType()
{
    std::vector<ActionType> all;
    for (auto w : {WaitType::click, WaitType::enter, WaitType::time})
        all.push_back(ActionType::wait(w));
    for (auto m : {OCRMode::click, OCRMode::scenarioMove, OCRMode::saveVariable, OCRMode::script})
        all.push_back(ActionType::ocr(m));
    for (auto m : {ImageMatchMode::click, ImageMatchMode::scenarioMove, ImageMatchMode::script})
        all.push_back(ActionType::imageMatch(m));
    all.push_back(ActionType::openBrowser("https://example.com"));
    for (K k : {K::click,
                K::scroll,
                K::key,
                K::ocrScroll,
                K::drag,
                K::windowFrame,
                K::nextScenario,
                K::ai,
                K::imageScroll,
                K::puzzle,
                K::script,
                K::saveScreen,
                K::tableCapture})
        all.push_back(ActionType::plain(k));
    return all;
}

std::vector<std::string> titles(bool puzzle)
{
    std::vector<std::string> out;
    for (const auto& e : insertEntries(puzzle))
        out.push_back(e.title);
    return out;
}

struct PrefsFixture : ::testing::Test
{
    zemblaro::testing::TempDir dir;
    Preferences prefs{dir.path() / "prefs.json"};
};

}  // namespace

TEST(ActionKinds, ModesShareNamesAndSymbolsButOCRModesHaveTheirOwnHelp)
{
    std::set<std::string> ocrHelp;
    for (auto m : {OCRMode::click, OCRMode::scenarioMove, OCRMode::saveVariable, OCRMode::script}) {
        EXPECT_EQ(displayName(ActionType::ocr(m)), "Text Recognition");
        EXPECT_EQ(symbolNames(ActionType::ocr(m)), std::vector<std::string>{"text.viewfinder"});
        ocrHelp.insert(descriptionText(ActionType::ocr(m)));
    }
    EXPECT_EQ(ocrHelp.size(), 4u);
    for (auto m : {ImageMatchMode::click, ImageMatchMode::scenarioMove, ImageMatchMode::script}) {
        EXPECT_EQ(displayName(ActionType::imageMatch(m)), "Image Matching");
        EXPECT_EQ(symbolNames(ActionType::imageMatch(m)).front(), "photo.badge.magnifyingglass");
        EXPECT_NE(descriptionText(ActionType::imageMatch(m)).find("clicks the matched position"), std::string::npos);
    }
    EXPECT_EQ(displayName(ActionType::openBrowser("")), displayName(ActionType::openBrowser("https://x.org")));
    EXPECT_EQ(displayName(ActionType::wait(WaitType::click)), "Wait Click");
    EXPECT_EQ(symbolNames(ActionType::wait(WaitType::click)).front(), "hand.tap");
    EXPECT_EQ(displayName(ActionType::wait(WaitType::time)), "Wait Time");
    EXPECT_EQ(symbolNames(ActionType::wait(WaitType::time)).front(), "clock");
}

TEST(ActionKinds, EveryKindHasANameASymbolAndAHelpTextKeptExactly)
{
    std::set<std::string> help;
    for (const auto& t : everyType()) {
        EXPECT_FALSE(displayName(t).empty());
        EXPECT_FALSE(symbolNames(t).empty());
        help.insert(descriptionText(t));
    }
    EXPECT_EQ(help.size(), 22u);
    // Texts beyond ASCII stay as they are.
    EXPECT_NE(descriptionText(ActionType::plain(K::click)).find("(⌘ ⇧ ⌃ ⌥)"), std::string::npos);
    EXPECT_NE(descriptionText(ActionType::plain(K::script)).find("setVariable …)"), std::string::npos);
    EXPECT_NE(descriptionText(ActionType::plain(K::drag)).find("mouse — the"), std::string::npos);
}

TEST(ActionKinds, InsertMenuListsPuzzleOnlyWhileTheSolverAnswers)
{
    const std::vector<std::string> without = {"Click",
                                              "Scroll",
                                              "Drag",
                                              "Key",
                                              "Wait",
                                              "Text Recognition",
                                              "OCR Scroll",
                                              "Image Matching",
                                              "Image Scroll",
                                              "Browser",
                                              "Window Frame",
                                              "Save Screen",
                                              "Table Capture",
                                              "Go to Scenario",
                                              "Script"};
    EXPECT_EQ(titles(false), without);
    auto with = without;
    with.insert(with.begin() + 9, "Puzzle");
    EXPECT_EQ(titles(true), with);
    auto entries = insertEntries(true);
    EXPECT_EQ(entries[4].type, ActionType::wait(WaitType::time));
    EXPECT_EQ(entries[5].type, ActionType::ocr(OCRMode::click));
    EXPECT_EQ(entries[10].type, ActionType::openBrowser(""));
    for (const auto& e : entries)
        EXPECT_NE(e.type.kind, K::ai);
}

TEST_F(PrefsFixture, NewActionsTakeTheDelaySettingWithAFloorForImmediateKinds)
{
    struct Case
    {
        std::optional<double> setting;
        double click;
        double ocr;
    };

    for (const Case& c :
         {Case{std::nullopt, 0.1, 0}, Case{0, 0.1, 0}, Case{-3, 0.1, 0}, Case{0.05, 0.1, 0.05}, Case{2, 2, 2}}) {
        if (c.setting)
            prefs.set(std::string(Constants::kDefaultActionDelayKey), *c.setting);
        else
            prefs.remove(std::string(Constants::kDefaultActionDelayKey));
        EXPECT_DOUBLE_EQ(makeDefaultAction(ActionType::plain(K::click), prefs)->currentDelay(), c.click);
        EXPECT_DOUBLE_EQ(makeDefaultAction(ActionType::ocr(OCRMode::click), prefs)->currentDelay(), c.ocr);
    }
}

TEST_F(PrefsFixture, NewActionsCarryTheirKindsNamesCountsAndTexts)
{
    struct Case
    {
        ActionType type;
        const char* name;
        std::int64_t count;
        std::string text;
    };

    for (const Case& c : {Case{ActionType::wait(WaitType::time), "Wait Time", 1, "09:00:00"},
                          Case{ActionType::wait(WaitType::enter), "Wait Enter", 1, ""},
                          Case{ActionType::plain(K::key), "Key", 1, ":enter"},
                          Case{ActionType::openBrowser("https://a.b"), "Open Browser", 1, ""},
                          Case{ActionType::imageMatch(ImageMatchMode::script), "Image Matching", 2000200, ""},
                          Case{ActionType::plain(K::nextScenario), "Next Scenario", 1, ""},
                          Case{ActionType::plain(K::puzzle), "Puzzle", 3600360, ""},
                          Case{ActionType::plain(K::tableCapture), "Table Capture", 4800320, ""},
                          Case{ActionType::plain(K::script),
                               "Script",
                               1,
                               "// Zemblaro script — see docs/js\n// log(\"hi\"); click(100, 100);\n"}}) {
        auto a = makeDefaultAction(c.type, prefs);
        EXPECT_EQ(a->name(), c.name);
        EXPECT_EQ(a->currentCount(), c.count) << c.name;
        EXPECT_EQ(a->currentText(), c.text) << c.name;
        EXPECT_EQ(a->type(), c.type) << c.name;
        EXPECT_EQ(a->currentClicks(), 1);
        EXPECT_FALSE(a->currentDisabled());
    }
    EXPECT_EQ(makeDefaultAction(ActionType::ocr(OCRMode::scenarioMove), prefs)->name(), "OCR Switch");
    EXPECT_NE(makeDefaultAction(ActionType::plain(K::click), prefs)->id(),
              makeDefaultAction(ActionType::plain(K::click), prefs)->id());
}

TEST_F(PrefsFixture, NewOCRActionsStartWithTheFilterOfTheSettings)
{
    prefs.set(std::string(Constants::kDefaultOCRFilterKey), std::string("colorHSV"));
    auto ocr = makeDefaultAction(ActionType::ocr(OCRMode::saveVariable), prefs);
    EXPECT_EQ(OCRClickPayload::decode(ocr->currentText()).filters.selected, OCRFilterKind::colorPickHSV);
    auto scroll = makeDefaultAction(ActionType::plain(K::ocrScroll), prefs);
    EXPECT_EQ(OCRScrollPayload::decode(scroll->currentText()).filters.selected, OCRFilterKind::colorPickHSV);
    prefs.remove(std::string(Constants::kDefaultOCRFilterKey));
    ocr = makeDefaultAction(ActionType::ocr(OCRMode::click), prefs);
    EXPECT_EQ(OCRClickPayload::decode(ocr->currentText()).filters.selected, std::nullopt);
    EXPECT_EQ(ocr->currentText(), OCRClickPayload{}.encode());
}

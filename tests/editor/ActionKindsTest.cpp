/*
 * Checks what makeDefaultAction puts into a newly created action: delay, name, count, text, id and
 * recognition filter. The tests run on PrefsFixture, which holds a Preferences object over a path
 * in a temporary directory; some set or remove a key there first and then look at how the new
 * action changes. The texts of OCR actions are checked by decoding them with their payload
 * classes, so the factory and the decoders have to agree on one format.
 */
#include "editor/ActionKinds.h"

#include "support/TempDir.h"

#include "core/Constants.h"
#include "core/OCRClickPayload.h"
#include "core/OCRScrollPayload.h"

#include <gtest/gtest.h>

using namespace zemblaro;
using K = ActionType::Kind;

namespace {

struct PrefsFixture : ::testing::Test
{
    // Must stay above `prefs`: members are built in this order, so the directory exists when its
    // path is read, and it is destroyed after the preferences that point into it.
    zemblaro::testing::TempDir dir;
    Preferences prefs{dir.path() / "prefs.json"};
};

}  // namespace

// A click has a floor of 0.1 and an OCR action a floor of 0. A setting of 0.05 is therefore raised
// to 0.1 for the click but kept for OCR, 2 is kept by both, and a missing, zero or negative
// setting gives the floor.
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
        // The rows share one Preferences object, so a row without a setting has to remove the key;
        // skipping it would let the value of an earlier row show through.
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
        // Not 1 for every kind: image matching in script mode, puzzle and table capture start with
        // large fixed values.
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
    // Two actions made from the same type and the same settings still need different ids.
    EXPECT_NE(makeDefaultAction(ActionType::plain(K::click), prefs)->id(),
              makeDefaultAction(ActionType::plain(K::click), prefs)->id());
}

TEST_F(PrefsFixture, EveryKindMakesANewActionOfItsOwnKind)
{
    // Walking kActionKinds covers a kind as soon as it joins that list, without a new row here.
    for (K kind : kActionKinds) {
        SCOPED_TRACE(std::string(kindWord(kind)));
        const ActionType type = ActionType::plain(kind);
        auto a = makeDefaultAction(type, prefs);
        EXPECT_EQ(a->type(), type);
        EXPECT_FALSE(a->name().empty());
        EXPECT_GE(a->currentCount(), 1);
    }
}

TEST_F(PrefsFixture, NewOCRActionsStartWithTheFilterOfTheSettings)
{
    // The stored word is "colorHSV" while the enumerator is colorPickHSV, so this also pins the
    // spelling kept in the settings.
    prefs.set(std::string(Constants::kDefaultOCRFilterKey), std::string("colorHSV"));
    auto ocr = makeDefaultAction(ActionType::ocr(OCRMode::saveVariable), prefs);
    EXPECT_EQ(OCRClickPayload::decode(ocr->currentText()).filters.selected, OCRFilterKind::colorPickHSV);
    auto scroll = makeDefaultAction(ActionType::plain(K::ocrScroll), prefs);
    EXPECT_EQ(OCRScrollPayload::decode(scroll->currentText()).filters.selected, OCRFilterKind::colorPickHSV);
    prefs.remove(std::string(Constants::kDefaultOCRFilterKey));
    ocr = makeDefaultAction(ActionType::ocr(OCRMode::click), prefs);
    // Without the setting the filter stays unset instead of falling back to some kind, and the
    // text equals that of a default payload.
    EXPECT_EQ(OCRClickPayload::decode(ocr->currentText()).filters.selected, std::nullopt);
    EXPECT_EQ(ocr->currentText(), OCRClickPayload{}.encode());
}

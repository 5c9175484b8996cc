/*
 * Checks the table that gives each action kind and mode its name, symbols, help text, cards and
 * defaults, first through the lookup functions and then through the detail pane built from it. The
 * list of types is written out by hand, so a mode that has no row, or a row without a mode, shows
 * up as a difference in count. The fixture builds a pane for a type, lets events run and compares
 * the widgets with the row. Numbers outside the enums are tested as well, because the lookup must
 * still return some row for them.
 */
#include "detail/ActionKindTable.h"

#include "shell/DesktopFixture.h"

#include "core/NotificationCenter.h"
#include "detail/ActionDetailBuilder.h"
#include "detail/ActionSymbols.h"
#include "detail/DetailCardHelpers.h"

#include <QApplication>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <set>

using namespace zemblaro;
using namespace zemblaro::testing;
using K = ActionType::Kind;

namespace {

// Every kind and mode the model has: the kinds from the model's one list, the modes written out
// here rather than read from the table.
std::vector<ActionType> everyType()
{
    std::vector<ActionType> all;
    // A new kind arrives here through the list and falls into the default branch. If it has modes,
    // it needs a case of its own, or its further modes go untested.
    for (K kind : kActionKinds) {
        switch (kind) {
        case K::wait:
            for (auto w : {WaitType::click, WaitType::enter, WaitType::time})
                all.push_back(ActionType::wait(w));
            break;
        case K::ocr:
            for (auto m : {OCRMode::click, OCRMode::scenarioMove, OCRMode::saveVariable, OCRMode::script})
                all.push_back(ActionType::ocr(m));
            break;
        case K::imageMatch:
            for (auto m : {ImageMatchMode::click, ImageMatchMode::scenarioMove, ImageMatchMode::script})
                all.push_back(ActionType::imageMatch(m));
            break;
        case K::openBrowser:
            // The address is there on purpose: rows hold none, so the tests can show that the
            // lookup ignores it.
            all.push_back(ActionType::openBrowser("https://example.com"));
            break;
        default:
            all.push_back(ActionType::plain(kind));
            break;
        }
    }
    return all;
}

std::vector<std::string> titles(bool puzzle)
{
    std::vector<std::string> out;
    for (const auto& e : insertEntries(puzzle))
        out.push_back(e.title);
    return out;
}

}  // namespace

TEST(ActionKinds, ModesShareNamesAndSymbolsButOCRModesHaveTheirOwnHelp)
{
    std::set<std::string> ocrHelp;
    for (auto m : {OCRMode::click, OCRMode::scenarioMove, OCRMode::saveVariable, OCRMode::script}) {
        EXPECT_EQ(displayName(ActionType::ocr(m)), "Text Recognition");
        EXPECT_EQ(symbolNames(ActionType::ocr(m)), std::vector<std::string>{"text.viewfinder"});
        // The set drops duplicates, so a size of 4 below means that no two modes share a help
        // text.
        ocrHelp.insert(descriptionText(ActionType::ocr(m)));
    }
    EXPECT_EQ(ocrHelp.size(), 4u);
    for (auto m : {ImageMatchMode::click, ImageMatchMode::scenarioMove, ImageMatchMode::script}) {
        EXPECT_EQ(displayName(ActionType::imageMatch(m)), "Image Matching");
        EXPECT_EQ(symbolNames(ActionType::imageMatch(m)).front(), "photo.badge.magnifyingglass");
        EXPECT_NE(descriptionText(ActionType::imageMatch(m)).find("clicks the matched position"), std::string::npos);
    }
    // The address is data of the single action and must not change the name.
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
    // Counts distinct help texts, not types: modes that share a text count once. A new kind, or a
    // mode with its own text, changes this number.
    EXPECT_EQ(help.size(), 22u);
    // Texts beyond ASCII stay as they are.
    EXPECT_NE(descriptionText(ActionType::plain(K::click)).find("(⌘ ⇧ ⌃ ⌥)"), std::string::npos);
    EXPECT_NE(descriptionText(ActionType::plain(K::script)).find("setVariable …)"), std::string::npos);
    EXPECT_NE(descriptionText(ActionType::plain(K::drag)).find("mouse — the"), std::string::npos);
}

TEST(ActionKinds, InsertMenuListsPuzzleOnlyWhileTheSolverAnswers)
{
    // The order is part of the test, since both lists are compared element by element.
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
    // Index 9 is where "Browser" stands, so "Puzzle" goes between "Image Scroll" and "Browser" and
    // moves the rest down by one.
    with.insert(with.begin() + 9, "Puzzle");
    EXPECT_EQ(titles(true), with);
    auto entries = insertEntries(true);
    // A kind with modes has one menu entry, which starts in a chosen mode: "Wait" with time and
    // not with its first mode, click.
    EXPECT_EQ(entries[4].type, ActionType::wait(WaitType::time));
    EXPECT_EQ(entries[5].type, ActionType::ocr(OCRMode::click));
    // Index 10 because "Puzzle" now takes 9.
    EXPECT_EQ(entries[10].type, ActionType::openBrowser(""));
    for (const auto& e : entries)
        EXPECT_NE(e.type.kind, K::ai);
}

namespace {

// The header, the list rows and the menus show what a kind's row holds; a row that lacks a
// column would show a stand-in (an initial for the symbol, the name for the help) or no form.
struct KindRowsFixture : ::testing::Test, DesktopFixture
{
    ActionDetailBuilder builder{ActionDetailServices{actions, NotificationCenter::defaultCenter()}};

    struct Pane
    {
        // On the heap, so the reference given to the builder stays valid when the pane is moved
        // out of show(). It is declared before the root so that the widgets are destroyed first
        // and the bag after them.
        std::unique_ptr<DisposeBag> bag = std::make_unique<DisposeBag>();
        std::unique_ptr<QWidget> root;

        template <typename T = QWidget> T* find(const char* name) const { return root->findChild<T*>(name); }

        std::vector<QString> cardTitles() const
        {
            std::vector<QString> titles;
            for (auto* t : root->findChildren<QLabel*>("cardTitle"))
                titles.push_back(t->text());
            return titles;
        }
    };

    Pane show(const ActionType& type)
    {
        Pane pane;
        pane.root.reset(builder.build(AutoAction::create(type, "A"), *pane.bag, QApplication::palette()));
        pane.root->resize(640, 900);
        pane.root->show();
        // Lets the show and layout events run before a test reads the widgets.
        pumpEvents();
        return pane;
    }
};

TEST_F(KindRowsFixture, EveryKindAndModeHasACompleteRowAndTheHeaderShowsIt)
{
    const std::vector<ActionType> all = everyType();
    // Rules out extra rows; the loop below then finds the right row for each type.
    ASSERT_EQ(actionKindRows().size(), all.size()) << "one row per kind and mode";
    std::set<std::string> insertTitles;
    for (const ActionType& type : all) {
        SCOPED_TRACE(type.dictionary().dump());
        const ActionKindRow& row = actionKindRow(type);
        // Row types carry no address, so it is cleared from a copy before the comparison.
        ActionType withoutAddress = type;
        withoutAddress.url.clear();
        EXPECT_EQ(row.type, withoutAddress);
        // Null and empty both fail. These are asserts because the lines below build strings from
        // the pointers.
        ASSERT_TRUE(row.displayName && *row.displayName);
        ASSERT_TRUE(row.descriptionText && *row.descriptionText);
        ASSERT_TRUE(row.cardTitle && *row.cardTitle);
        ASSERT_TRUE(row.newAction.name && *row.newAction.name);
        EXPECT_GE(row.newAction.count, 1);
        EXPECT_TRUE(symbolNameFor(type)) << "a symbol of the row can be drawn";
        ASSERT_FALSE(row.cards.empty());
        // A null title means the kind or mode is not offered in the insert menu. The insertion
        // reports false if two rows offer the same title.
        if (row.insertMenu.title) {
            EXPECT_TRUE(insertTitles.insert(row.insertMenu.title).second) << "offered once";
        }
        // A scan-based kind starts with an area whose centre is its point.
        if (row.newAction.count > 1) {
            EXPECT_TRUE(row.movesPoint);
        }

        const Pane pane = show(type);
        auto* symbol = pane.find<QLabel>("symbolImage");
        ASSERT_TRUE(symbol);
        EXPECT_TRUE(symbol->text().isEmpty()) << "no initial stands in for the symbol";
        const QColor accent = QApplication::palette().color(QPalette::Highlight);
        // The expected picture is drawn with the same size, accent colour and pixel ratio as the
        // header; a difference in any of them would fail the comparison even with the right
        // symbol.
        EXPECT_EQ(symbol->pixmap().toImage(), symbolImage(type, 16, accent, qApp->devicePixelRatio()).toImage());
        EXPECT_EQ(pane.find<QLabel>("namePill")->text(), row.displayName);
        auto* bridge = pane.find<QToolButton>("headerInfoButton")->findChild<ActionInfoButtonBridge*>();
        ASSERT_TRUE(bridge);
        EXPECT_EQ(bridge->descriptionText(), QString::fromUtf8(row.descriptionText));
        // The basic card, the kind's own card under its title, then any card that follows it.
        const std::vector<QString> titles = pane.cardTitles();
        // One more than the row's cards, for the "Basic" card that precedes them.
        ASSERT_EQ(titles.size(), row.cards.size() + 1);
        EXPECT_EQ(titles[0], "Basic");
        EXPECT_EQ(titles[1], row.cardTitle);
    }
    // Titles gathered from the rows must be as many as the menu's entries with the puzzle entry
    // included.
    EXPECT_EQ(insertTitles.size(), insertEntries(true).size());
}

// A number outside the kinds, or outside a kind's modes, can only come from a cast; it must not
// show, or be edited, as some other kind.
TEST_F(KindRowsFixture, AKindOrModeOutsideItsEnumShowsAsNoOtherKind)
{
    const ActionType unknown = ActionType::plain(static_cast<K>(kActionKindCount));
    const ActionKindRow& row = actionKindRow(unknown);
    for (const ActionKindRow& known : actionKindRows()) {
        // The std::string on the left makes this a comparison of texts; two char pointers would be
        // compared by address.
        EXPECT_NE(std::string(row.displayName), known.displayName);
        EXPECT_NE(std::string(row.descriptionText), known.descriptionText);
    }
    const Pane pane = show(unknown);
    EXPECT_EQ(pane.find<QLabel>("namePill")->text().toStdString(), "Unknown Kind");
    EXPECT_EQ(pane.cardTitles(), std::vector<QString>{"Basic"}) << "no other kind's cards";
    // The defaults for a new action go through the same fallback, so the name agrees with the
    // header.
    EXPECT_EQ(newActionDefaults(unknown, preferences).name, "Unknown Kind");

    // A mode past a kind's last answers the kind's first mode.
    EXPECT_EQ(actionKindRow(ActionType::ocr(static_cast<OCRMode>(4))).type, ActionType::ocr(OCRMode::click));
    EXPECT_EQ(actionKindRow(ActionType::wait(static_cast<WaitType>(3))).type, ActionType::wait(WaitType::click));
    EXPECT_EQ(actionKindRow(ActionType::imageMatch(static_cast<ImageMatchMode>(9))).type,
              ActionType::imageMatch(ImageMatchMode::click));
}

// A kind whose modes share their name and symbols shows them for each mode; what differs is read
// from the mode's own row.
TEST_F(KindRowsFixture, TheHeaderFollowsTheWaitTypeAndTheTextRecognitionMode)
{
    // Both panes stay alive together so that their symbol pictures can be compared below.
    const Pane click = show(ActionType::wait(WaitType::click));
    const Pane time = show(ActionType::wait(WaitType::time));
    EXPECT_EQ(click.find<QLabel>("namePill")->text(), "Wait Click");
    EXPECT_EQ(time.find<QLabel>("namePill")->text(), "Wait Time");
    EXPECT_NE(click.find<QLabel>("symbolImage")->pixmap().toImage(),
              time.find<QLabel>("symbolImage")->pixmap().toImage());
    EXPECT_EQ(symbolNameFor(ActionType::wait(WaitType::click)), "hand.tap");
    EXPECT_EQ(symbolNameFor(ActionType::wait(WaitType::time)), "clock");

    const Pane script = show(ActionType::ocr(OCRMode::script));
    EXPECT_EQ(script.find<QLabel>("namePill")->text(), "Text Recognition");
    auto* help = script.find<QToolButton>("headerInfoButton")->findChild<ActionInfoButtonBridge*>();
    EXPECT_TRUE(help->descriptionText().contains("runs a JavaScript program"));
    // Only the click modes show the click offset on their preview.
    EXPECT_TRUE(actionKindRow(ActionType::ocr(OCRMode::click)).previewClickOffset);
    EXPECT_FALSE(actionKindRow(ActionType::ocr(OCRMode::script)).previewClickOffset);
    EXPECT_FALSE(actionKindRow(ActionType::imageMatch(ImageMatchMode::scenarioMove)).previewClickOffset);
    // Image scroll has no modes, yet its preview shows the click offset too.
    EXPECT_TRUE(actionKindRow(ActionType::plain(K::imageScroll)).previewClickOffset);
}

}  // namespace

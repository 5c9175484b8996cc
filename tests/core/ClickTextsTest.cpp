/*
 * Pins down the compact texts in which click, browser, window frame and drag actions keep their
 * settings. Clicks and browsers use up to three parts split by "|", while drags use points split
 * by ";" with their numbers split by ",". Encoders and decoders are tested directly first, then
 * through the setters, which read the action's current text, replace one part and push the result.
 * Decoding is forgiving: unreadable parts fall back to a default or are skipped, so no text makes
 * these calls fail.
 */
#include "ActionWithText.h"

#include "core/AutoAction.h"
#include "core/BrowserChoice.h"
#include "core/ClickButton.h"
#include "core/DragWaypoint.h"

#include <gtest/gtest.h>

#include <limits>

using namespace zemblaro;

namespace {

const ModifierFlags kCmd = ModifierFlags::command();
const ModifierFlags kShift = ModifierFlags::shift();
const ModifierFlags kCtrl = ModifierFlags::control();
const ModifierFlags kOpt = ModifierFlags::option();

std::shared_ptr<AutoAction> actionOf(ActionType type, std::string text)
{
    return zemblaro::testing::actionWithText(std::move(type), "a", std::move(text));
}

}  // namespace

TEST(ClickText, WritesButtonModifiersAndMoveFlag)
{
    // Empty parts at the end are left out, so a plain left click is the empty text. An empty
    // middle part stays when the move flag follows, as in "left||move". Modifiers come in the
    // fixed order cmd, shift, ctrl, opt however they were combined, and caps lock and function
    // aren't written.
    struct Case
    {
        ClickButton button;
        ModifierFlags modifiers;
        bool move;
        const char* text;
    } cases[] = {
        {ClickButton::left, {}, false, ""},
        {ClickButton::right, {}, false, "right"},
        {ClickButton::left, kCmd | kOpt, false, "left|cmd,opt"},
        {ClickButton::right, kOpt | kCtrl | kShift | kCmd, false, "right|cmd,shift,ctrl,opt"},
        {ClickButton::left, {}, true, "left||move"},
        {ClickButton::right, kShift, true, "right|shift|move"},
        {ClickButton::left, ModifierFlags::capsLock() | ModifierFlags::function(), false, ""},
    };

    for (const auto& c : cases)
        EXPECT_EQ(encodeClickText(c.button, c.modifiers, c.move), c.text);
}

TEST(ClickText, ReadsWordsCaseInsensitivelyWithoutTrimming)
{
    // An unknown button reads as left, and unknown modifiers are passed over. Spaces count, so "
    // shift" in "cmd, shift" isn't recognised. The move flag is looked for in the third part
    // alone: in "left|move" the word stands among the modifiers and has no effect, and a further
    // "|" after it spoils it.
    struct Case
    {
        const char* text;
        ClickText click;
    } cases[] = {
        {"", {ClickButton::left, {}, false}},
        {"right", {ClickButton::right, {}, false}},
        {"RIGHT", {ClickButton::right, {}, false}},
        {"middle", {ClickButton::left, {}, false}},
        {"left|shift,cmd", {ClickButton::left, kShift | kCmd, false}},
        {"left|Command,CONTROL,Option", {ClickButton::left, kCmd | kCtrl | kOpt, false}},
        {"left|alt,,foo", {ClickButton::left, kOpt, false}},
        {"left|cmd, shift", {ClickButton::left, kCmd, false}},
        {"left||MoveOnly", {ClickButton::left, {}, true}},
        {"left||x,move", {ClickButton::left, {}, true}},
        {"left|move", {ClickButton::left, {}, false}},
        {"left||move|more", {ClickButton::left, {}, false}},
        {"right|ctrl|move,", {ClickButton::right, kCtrl, true}},
    };

    for (const auto& c : cases)
        EXPECT_EQ(decodeClickText(c.text), c.click) << c.text;

    // Reading and writing again puts the modifiers into the fixed order, so the text may change
    // although its meaning doesn't.
    ClickText reordered = decodeClickText("left|shift,cmd");
    EXPECT_EQ(encodeClickText(reordered.button, reordered.modifiers, reordered.moveOnly), "left|cmd,shift");
}

TEST(ClickText, ModifierSetterKeepsButtonAndMoveFlagAndAlwaysPublishes)
{
    auto action = actionOf(ActionType::plain(ActionType::Kind::click), "right||move");
    setClickModifier(*action, kCtrl, true);
    EXPECT_EQ(action->currentText(), "right|ctrl|move");
    setClickModifier(*action, kCmd, true);
    EXPECT_EQ(action->currentText(), "right|cmd,ctrl|move");
    setClickModifier(*action, kCtrl, false);
    EXPECT_EQ(action->currentText(), "right|cmd|move");

    auto plain = actionOf(ActionType::plain(ActionType::Kind::click), "");
    int published = 0;
    auto sub = plain->text.subscribeChanges([&](const std::string&) { ++published; });
    // Shift wasn't set, so the text stays empty, yet subscribers are still called once.
    setClickModifier(*plain, kShift, false);
    EXPECT_EQ(published, 1);
    EXPECT_EQ(plain->currentText(), "");
    // The callback refers to a local counter, so the subscription ends before that counter does.
    sub.dispose();
}

TEST(OpenBrowserText, WritesAndReadsTheThreeParts)
{
    // The default browser is written as nothing. A named one needs both separators even without a
    // frame, hence "||chrome"; with just one, the name would be read as the frame.
    struct Case
    {
        const char* url;
        const char* frame;
        BrowserChoice browser;
        const char* text;
    } cases[] = {
        {"https://a.example", "", BrowserChoice::defaultBrowser, "https://a.example"},
        {"https://a.example", "0,0,800,600", BrowserChoice::defaultBrowser, "https://a.example|0,0,800,600"},
        {"https://a.example", "", BrowserChoice::chrome, "https://a.example||chrome"},
        {"", "1,2,3,4", BrowserChoice::edge, "|1,2,3,4|edge"},
        {"u", "f", BrowserChoice::safari, "u|f|safari"},
    };

    for (const auto& c : cases) {
        EXPECT_EQ(encodeOpenBrowserText(c.url, c.frame, c.browser), c.text);
        EXPECT_EQ(decodeOpenBrowserText(c.text), (OpenBrowserText{c.url, c.frame, c.browser})) << c.text;
    }

    // Browser names must match exactly, unlike the words of a click text: "Chrome" falls back to
    // the default. Spaces in the address and frame are kept.
    struct Read
    {
        const char* text;
        OpenBrowserText result;
    } reads[] = {
        {"", {"", "", BrowserChoice::defaultBrowser}},
        {"u|f|Chrome", {"u", "f", BrowserChoice::defaultBrowser}},
        {"u|f|chrome|x", {"u", "f", BrowserChoice::defaultBrowser}},
        {"u|f|opera", {"u", "f", BrowserChoice::defaultBrowser}},
        {" u | f ", {" u ", " f ", BrowserChoice::defaultBrowser}},
    };

    for (const auto& r : reads)
        EXPECT_EQ(decodeOpenBrowserText(r.text), r.result) << r.text;

    // A "|" in the address never reaches the frame or the browser.
    const std::string piped = encodeOpenBrowserText("https://a.example/?q=a|b", "1,2,3,4", BrowserChoice::safari);
    // The "|" is escaped as %7C on writing and isn't turned back on reading, so the address
    // returns in its escaped form.
    EXPECT_EQ(piped, "https://a.example/?q=a%7Cb|1,2,3,4|safari");
    EXPECT_EQ(decodeOpenBrowserText(piped),
              (OpenBrowserText{"https://a.example/?q=a%7Cb", "1,2,3,4", BrowserChoice::safari}));

    // Asserted, since the next line takes the first element.
    ASSERT_EQ(allBrowserChoices().size(), 4u);
    EXPECT_EQ(rawValue(allBrowserChoices()[0]), "default");
}

TEST(OpenBrowserText, SettersReplaceOnePartOrTheWholeWindowFrameText)
{
    // The type and the text hold different addresses here. The setters keep the one from the text.
    auto browser = actionOf(ActionType::openBrowser("https://x.example"), "https://a.example|old|safari");
    setOpenBrowserFrame(*browser, "0,0,1024,768");
    EXPECT_EQ(browser->currentText(), "https://a.example|0,0,1024,768|safari");
    setOpenBrowserChoice(*browser, BrowserChoice::defaultBrowser);
    EXPECT_EQ(browser->currentText(), "https://a.example|0,0,1024,768");
    setOpenBrowserFrame(*browser, "");
    EXPECT_EQ(browser->currentText(), "https://a.example");

    // For a window frame action the whole text is the frame, so setting it replaces everything,
    // even text that looks like three parts.
    auto window = actionOf(ActionType::plain(ActionType::Kind::windowFrame), "old|frame|chrome");
    setOpenBrowserFrame(*window, "10,20,300,400");
    EXPECT_EQ(window->currentText(), "10,20,300,400");
    // This setter doesn't make that distinction: it takes "10,20,300,400" as the first part, finds
    // no second one and adds the browser as the third.
    setOpenBrowserChoice(*window, BrowserChoice::edge);
    EXPECT_EQ(window->currentText(), "10,20,300,400||edge");
}

TEST(DragText, ReadsWaypointsAndSkipsUnreadablePieces)
{
    // A point needs two finite numbers, or its piece is skipped and the rest still read. The
    // optional third number is whole: missing or unreadable gives -1, and a negative one gives 0.
    // Empty fields between commas are dropped before counting, so ",,1,,2,," is the point 1,2.
    // Spaces aren't trimmed, which makes "1, 2" unreadable.
    struct Case
    {
        const char* text;
        std::vector<DragWaypoint> waypoints;
    } cases[] = {
        {"", {}},
        {"10,20;30,40,150", {{{10, 20}, -1}, {{30, 40}, 150}}},
        {"1,2,-5", {{{1, 2}, 0}}},
        {"1,2,soon", {{{1, 2}, -1}}},
        {"1,2,3.5", {{{1, 2}, -1}}},
        {"1,2,7,99", {{{1, 2}, 7}}},
        {"5;6,7", {{{6, 7}, -1}}},
        {"5,7a;8,9", {{{8, 9}, -1}}},
        {"1, 2;3,4", {{{3, 4}, -1}}},
        {";;1.5,-2.5;;", {{{1.5, -2.5}, -1}}},
        {",,1,,2,,", {{{1, 2}, -1}}},
        {"1e1,0x10", {{{10, 16}, -1}}},
        {"inf,1;nan,2;3,4", {{{3, 4}, -1}}},
    };

    for (const auto& c : cases) {
        auto action = actionOf(ActionType::plain(ActionType::Kind::drag), c.text);
        EXPECT_EQ(dragWaypoints(*action), c.waypoints) << c.text;
    }
    auto action = actionOf(ActionType::plain(ActionType::Kind::drag), "10,20;30,40,150");
    // The plain point list leaves out the third number.
    EXPECT_EQ(dragPoints(*action), (std::vector<Point>{{10, 20}, {30, 40}}));
}

TEST(DragText, WritesTruncatedWholeNumbers)
{
    auto action = actionOf(ActionType::plain(ActionType::Kind::drag), "old");
    // Fractions are cut towards zero, so -3.7 becomes -3, where rounding down would give -4.
    setDragPoints(*action, {{10.9, -3.7}, {0, 5}});
    EXPECT_EQ(action->currentText(), "10,-3;0,5");
    setDragPoints(*action, {});
    EXPECT_EQ(action->currentText(), "");
    // The -1 of a missing third number is written as 0 and reads back as 0, so the difference
    // between the two is lost once waypoints are stored.
    setDragWaypoints(*action, {{{1, 2}, -1}, {{3.99, 4}, 250}});
    EXPECT_EQ(action->currentText(), "1,2,0;3,4,250");
    EXPECT_EQ(dragWaypoints(*action), (std::vector<DragWaypoint>{{{1, 2}, 0}, {{3, 4}, 250}}));

    // A coordinate without a 64-bit integer form leaves its point out rather than reaching a
    // conversion that cannot hold it.
    const double inf = std::numeric_limits<double>::infinity();
    // One bad coordinate drops its whole pair. 1e300 is finite but far beyond 64 bits, so a check
    // for infinity and NaN alone wouldn't be enough.
    setDragPoints(*action, {{inf, 1}, {1, std::nan("")}, {1e300, 2}, {7, 8}});
    EXPECT_EQ(action->currentText(), "7,8");
    setDragWaypoints(*action, {{{-inf, 1}, 5}, {{7, 8}, 9}});
    EXPECT_EQ(action->currentText(), "7,8,9");
}

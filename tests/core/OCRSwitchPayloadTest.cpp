/*
 * Pins the text form of the switch payload: four timing lines, optional header lines, trigger
 * lines of three pieces split by bars, and a section after "@onTimeout" with the triggers used on
 * timeout. Decoding reads the header up to the first line it does not know, then takes the rest as
 * triggers, with timing lines still recognised there. The setter tests change one part through an
 * action and compare the full text. Further tests check that removals outside a list publish
 * nothing and that a change of mode builds a single trigger.
 */
#include "core/OCRSwitchPayload.h"

#include "ActionWithText.h"

#include "core/AutoAction.h"

#include <gtest/gtest.h>

#include <functional>

using namespace zemblaro;

namespace {

// All four timing lines are written even at their defaults, and the two units differ: the interval
// is in seconds, the timeout in minutes.
const std::string kDefaultHeader = "@interval=1\n@timeout=3600\n@intervalUnit=sec\n@timeoutUnit=min";

std::shared_ptr<AutoAction> switchAction(std::string text)
{
    return zemblaro::testing::actionWithText(ActionType::ocr(OCRMode::scenarioMove), "switch", std::move(text));
}

}  // namespace

TEST(OCRSwitchPayload, EmptyTextIsTheDefaultsWrittenAsTheFourTimingLines)
{
    OCRSwitchPayload p = OCRSwitchPayload::decode("");
    EXPECT_EQ(p, OCRSwitchPayload{});
    EXPECT_EQ(p.interval, 1);
    EXPECT_EQ(p.timeout, 3600);
    EXPECT_TRUE(p.timeoutIsMinutes);
    EXPECT_TRUE(p.fuzzy);
    EXPECT_TRUE(p.yieldToTrigger);
    // Without triggers the text ends right after the last header line, with no closing line break.
    EXPECT_EQ(p.encode(), kDefaultHeader);
}

TEST(OCRSwitchPayload, WritesTheExample)
{
    OCRSwitchPayload p;
    p.yieldToTrigger = false;
    p.triggers.push_back({"Done", "S", ""});
    // A timeout trigger has no text to match, so "ignored" is left out on writing and its line
    // starts with a bar. After decoding, the text is empty.
    p.timeoutTriggers.push_back({"ignored", "T", "M"});
    const std::string text = kDefaultHeader + "\n@yieldTrigger=0\nDone|S|\n@onTimeout\n|T|M";
    EXPECT_EQ(p.encode(), text);
    OCRSwitchPayload back = OCRSwitchPayload::decode(text);
    EXPECT_FALSE(back.yieldToTrigger);
    ASSERT_EQ(back.triggers.size(), 1u);
    EXPECT_EQ(back.triggers[0], (OCRSwitchTrigger{"Done", "S", ""}));
    ASSERT_EQ(back.timeoutTriggers.size(), 1u);
    EXPECT_EQ(back.timeoutTriggers[0], (OCRSwitchTrigger{"", "T", "M"}));
    EXPECT_EQ(back.encode(), text);
}

TEST(OCRSwitchPayload, WritesEveryHeaderLineInOrder)
{
    OCRSwitchPayload p;
    p.interval = 0.5;
    p.timeout = 90;
    p.intervalIsMinutes = true;
    p.timeoutIsMinutes = false;
    p.fuzzy = false;
    p.yieldToTrigger = false;
    p.filters.selected = OCRFilterKind::binary;
    // Contrast is kept in a map by filter kind, so it is entered under the same kind that is
    // selected.
    p.filters.contrast[OCRFilterKind::binary] = 2;
    EXPECT_EQ(p.encode(),
              "@interval=0.5\n@timeout=90\n@intervalUnit=min\n@timeoutUnit=sec\n@fuzzy=0\n@yieldTrigger=0\n"
              "@filter=binary\n@filterC=2");
}

TEST(OCRSwitchPayload, ReadsTriggerLinesPieceByPiece)
{
    // Only the first two bars split a line. "OK|S|M|extra" therefore gives "M|extra" as its third
    // piece, absent pieces are empty, and spaces are not trimmed.
    struct Case
    {
        const char* line;
        OCRSwitchTrigger trigger;
    } cases[] = {
        {"OK", {"OK", "", ""}},
        {"OK|S", {"OK", "S", ""}},
        {"OK|S|M", {"OK", "S", "M"}},
        {"OK|S|M|extra", {"OK", "S", "M|extra"}},
        {"|S|", {"", "S", ""}},
        {" OK | S ", {" OK ", " S ", ""}},
        {"@fuzzy=0", {"@fuzzy=0", "", ""}},
    };

    for (const auto& c : cases) {
        // The line "first" ends the header, so the line under test is always read as a trigger,
        // even "@fuzzy=0". That is why index 1 is checked.
        OCRSwitchPayload p = OCRSwitchPayload::decode(kDefaultHeader + "\nfirst\n" + c.line);
        // ASSERT stops the test on a wrong count, before the index below could reach past the end
        // of the list.
        ASSERT_EQ(p.triggers.size(), 2u) << c.line;
        EXPECT_EQ(p.triggers[1], c.trigger) << c.line;
        EXPECT_TRUE(p.fuzzy);
    }
}

TEST(OCRSwitchPayload, ReadsMalformedHeadersAndTheTriggerSection)
{
    struct Case
    {
        const char* text;
        std::function<void(const OCRSwitchPayload&)> check;
    } cases[] = {
        {"@timeout=0",
         [](auto& p) {
             EXPECT_EQ(p.timeout, 1);
         }},
        {"@interval=0.05",
         [](auto& p) {
             // The interval is held between 0.1 and 60, so 0.05 is raised here and 120 is cut in
             // the next case.
             EXPECT_EQ(p.interval, 0.1);
         }},
        {"@interval=120",
         [](auto& p) {
             EXPECT_EQ(p.interval, 60);
         }},
        {"@interval=x",
         [](auto& p) {
             EXPECT_EQ(p.interval, 1);
         }},
        {"@timeoutUnit=sec\n@intervalUnit=min",
         [](auto& p) {
             EXPECT_FALSE(p.timeoutIsMinutes);
             EXPECT_TRUE(p.intervalIsMinutes);
         }},
        {"@fuzzy=no\n@yieldTrigger=0",
         [](auto& p) {
             // "no" leaves fuzzy at its default of true; the "0" on the next line does switch
             // yielding off.
             EXPECT_TRUE(p.fuzzy);
             EXPECT_FALSE(p.yieldToTrigger);
         }},
        // A first line that is a trigger leaves the header empty.
        {"Go|S|M\n@fuzzy=0",
         [](auto& p) {
             EXPECT_TRUE(p.fuzzy);
             ASSERT_EQ(p.triggers.size(), 2u);
             EXPECT_EQ(p.triggers[0], (OCRSwitchTrigger{"Go", "S", "M"}));
             EXPECT_EQ(p.triggers[1].text, "@fuzzy=0");
         }},
        // An unknown key ends the header and becomes a match trigger.
        {"@fuzzy=0\n@foo=1|S",
         [](auto& p) {
             // Header lines before the unknown key keep their effect; the key itself turns into
             // the text of a trigger.
             EXPECT_FALSE(p.fuzzy);
             ASSERT_EQ(p.triggers.size(), 1u);
             EXPECT_EQ(p.triggers[0], (OCRSwitchTrigger{"@foo=1", "S", ""}));
         }},
        {"@onTimeout",
         [](auto& p) {
             // The marker line is no trigger itself, so on its own it leaves both lists empty.
             EXPECT_TRUE(p.triggers.empty());
             EXPECT_TRUE(p.timeoutTriggers.empty());
         }},
        {"@onTimeout\n|T|\n@onTimeout\nlate|U|M",
         [](auto& p) {
             EXPECT_TRUE(p.triggers.empty());
             // A second marker is skipped and does not switch back, so "late" joins the timeout
             // list. Decoding keeps its text, although encoding would leave it out.
             ASSERT_EQ(p.timeoutTriggers.size(), 2u);
             EXPECT_EQ(p.timeoutTriggers[1], (OCRSwitchTrigger{"late", "U", "M"}));
         }},
        {"A|S\n\n\nB|T",
         [](auto& p) {
             // Blank lines between triggers are skipped and do not become empty triggers.
             EXPECT_EQ(p.triggers.size(), 2u);
         }},
        // Late timing lines: the value counts up to its first "|".
        {"A|S\n@interval=5|junk\n@timeout=0",
         [](auto& p) {
             // "5|junk" is read as 5. A late timing line that was understood is used up, so the
             // trigger count stays at 1.
             EXPECT_EQ(p.interval, 5);
             EXPECT_EQ(p.timeout, 1);
             EXPECT_EQ(p.triggers.size(), 1u);
         }},
        {"A|S\n@interval=soon|S2",
         [](auto& p) {
             // In the trigger part an unreadable timing value makes the line an ordinary trigger,
             // whereas in the header "@interval=x" just falls back to 1.
             EXPECT_EQ(p.interval, 1);
             ASSERT_EQ(p.triggers.size(), 2u);
             EXPECT_EQ(p.triggers[1], (OCRSwitchTrigger{"@interval=soon", "S2", ""}));
         }},
        {"A|S\n@onTimeout\n@timeout=7",
         [](auto& p) {
             // Late timing lines are recognised in the timeout section too, and they are not added
             // to its list.
             EXPECT_EQ(p.timeout, 7);
             EXPECT_TRUE(p.timeoutTriggers.empty());
         }},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        c.check(OCRSwitchPayload::decode(c.text));
    }
}

TEST(OCRSwitchPayload, TriggerTextsLoseLineBreaksAndBars)
{
    OCRSwitchPayload p;
    // The bar and each kind of line break become one space, with "\r\n" counting as a single
    // break. Left in place, a bar would shift the pieces and a break would start another trigger.
    p.triggers.push_back({"a|b\r\nc\rd\ne", "S", "M"});
    std::string text = p.encode();
    EXPECT_EQ(text, kDefaultHeader + "\na b c d e|S|M");
    EXPECT_EQ(OCRSwitchPayload::decode(text).triggers[0].text, "a b c d e");
}

TEST(OCRSwitchPayload, EncodeAfterDecodeGivesTheSameText)
{
    // 0.1 and 86400 lie exactly on the limits and must pass unchanged, and "Next||M" must keep its
    // empty middle piece.
    const std::string texts[] = {
        kDefaultHeader,
        kDefaultHeader + "\n@fuzzy=0\n@filter=colorHSV\n@filterColor=010203\nOK|S|\nNext||M\n@onTimeout\n|T|",
        "@interval=0.1\n@timeout=86400\n@intervalUnit=min\n@timeoutUnit=sec\nX|Y|Z",
    };
    for (const auto& text : texts)
        EXPECT_EQ(OCRSwitchPayload::decode(text).encode(), text);
}

TEST(OCRSwitchSetters, ChangeOneSettingAndKeepTheTriggers)
{
    const std::string base = kDefaultHeader + "\nOK|S|";

    // Timeouts are clamped on setting: 0.5 is raised to 1 and 1e7 is cut to 86400. The trigger
    // line has to survive each change of a setting.
    struct Case
    {
        std::function<void(AutoAction&)> set;
        std::string after;
    } cases[] = {
        {[](auto& a) { setOCRSwitchTimeout(a, 0.5); },
         "@interval=1\n@timeout=1\n@intervalUnit=sec\n@timeoutUnit=min\nOK|S|"},
        {[](auto& a) { setOCRSwitchTimeout(a, 1e7); },
         "@interval=1\n@timeout=86400\n@intervalUnit=sec\n@timeoutUnit=min\nOK|S|"},
        {[](auto& a) { setOCRSwitchTimeoutIsMinutes(a, false); },
         "@interval=1\n@timeout=3600\n@intervalUnit=sec\n@timeoutUnit=sec\nOK|S|"},
        {[](auto& a) { setOCRSwitchFuzzy(a, false); }, kDefaultHeader + "\n@fuzzy=0\nOK|S|"},
        {[](auto& a) { setOCRSwitchYieldToTrigger(a, false); }, kDefaultHeader + "\n@yieldTrigger=0\nOK|S|"},
        {[](auto& a) {
             setOCRSwitchFilterSelected(a, OCRFilterKind::colorPickHSV);
             // NaN must not reach the text; the expected contrast is 100.
             setOCRSwitchFilterContrast(a, OCRFilterKind::colorPickHSV, std::nan(""));
             // The colour is written in hex, so 16, 32, 48 becomes 102030.
             setOCRSwitchFilterColor(a, OCRColor{16, 32, 48});
             setOCRSwitchFilterShape(a, true);
             setOCRSwitchFilterAlsoOriginal(a, true);
         },
         kDefaultHeader
             + "\n@filter=colorHSV\n@filterColor=102030\n@filterShape=1\n@filterOrig=1\n@filterC=100\nOK|S|"},
        {[](auto& a) {
             setOCRSwitchTriggers(a, {{"A", "1", ""}, {"B", "2", "M"}});
         },
         kDefaultHeader + "\nA|1|\nB|2|M"},
        {[](auto& a) {
             appendOCRSwitchTrigger(a, {"New", "N", "M"});
         },
         base + "\nNew|N|M"},
        {[](auto& a) { removeOCRSwitchTrigger(a, 0); }, kDefaultHeader},
        {[](auto& a) {
             appendOCRSwitchTimeoutTrigger(a, {"dropped", "T", ""});
         },
         base + "\n@onTimeout\n|T|"},
        {[](auto& a) {
             setOCRSwitchTimeoutTriggers(a, {{"", "T", "M"}, {"", "U", ""}});
             // The index counts within the timeout list alone, so index 0 removes "T" and leaves
             // the ordinary trigger "OK" untouched.
             removeOCRSwitchTimeoutTrigger(a, 0);
         },
         base + "\n@onTimeout\n|U|"},
    };

    for (const auto& c : cases) {
        auto action = switchAction(base);
        c.set(*action);
        EXPECT_EQ(action->currentText(), c.after);
    }
}

TEST(OCRSwitchSetters, RemovingOutsideTheListPublishesNothing)
{
    // This text lacks the timing lines on purpose. Any rewrite would add them, so an unchanged
    // text shows that nothing was written.
    auto action = switchAction("A|S\nB|T");
    int published = 0;
    auto sub = action->text.subscribeChanges([&](const std::string&) { ++published; });
    // The indices cover far past the end, exactly the size, negative, and zero in an empty list.
    removeOCRSwitchTrigger(*action, 5);
    removeOCRSwitchTrigger(*action, 2);
    removeOCRSwitchTrigger(*action, -1);
    removeOCRSwitchTimeoutTrigger(*action, 0);
    EXPECT_EQ(published, 0);
    EXPECT_EQ(action->currentText(), "A|S\nB|T");
    removeOCRSwitchTrigger(*action, 1);
    EXPECT_EQ(published, 1);
    // A valid removal rewrites the text once in canonical form: the timing lines appear and "A|S"
    // gains its closing bar.
    EXPECT_EQ(action->currentText(), kDefaultHeader + "\nA|S|");
    // The callback holds a reference to the local counter, so the subscription is ended while that
    // counter still exists.
    sub.dispose();
}

TEST(ChangeOCRModeToScenarioMove, BuildsOneTriggerFromTheSearchText)
{
    auto click = zemblaro::testing::actionWithText(
        ActionType::ocr(OCRMode::click), "a", "@timeout=20\n@fuzzy=0\n@filter=colorHSV\n@filterColor=FF0000\nOK");
    changeOCRModeToScenarioMove(*click);
    EXPECT_EQ(click->type(), ActionType::ocr(OCRMode::scenarioMove));
    // The search text becomes the first piece of the one trigger, and fuzzy and filter carry over.
    // The timeout of 20 is replaced by the default timing.
    EXPECT_EQ(click->currentText(), kDefaultHeader + "\n@fuzzy=0\n@filter=colorHSV\n@filterColor=FF0000\nOK||");

    // Already a switch: the triggers shrink to one built from the first trigger's text.
    auto sw = switchAction("@interval=3\n@timeout=9\n@intervalUnit=min\n@timeoutUnit=sec\n@yieldTrigger=0\n"
                           "First|S|M\nSecond|T|\n@onTimeout\n|U|");
    changeOCRModeToScenarioMove(*sw);
    // Timing, the yield flag, the timeout section and the other pieces of the first trigger are
    // all reset; just its text is kept.
    EXPECT_EQ(sw->currentText(), kDefaultHeader + "\nFirst||");

    // No search text still gives one (empty) trigger.
    auto save = AutoAction::create(ActionType::ocr(OCRMode::saveVariable), "s");
    changeOCRModeToScenarioMove(*save);
    EXPECT_EQ(save->currentText(), kDefaultHeader + "\n||");
    // An empty trigger is written as two bars, not as a blank line, which decoding would skip.
    // That is how it still counts as one.
    EXPECT_EQ(OCRSwitchPayload::decode(save->currentText()).triggers.size(), 1u);
}

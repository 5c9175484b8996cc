/*
 * Checks the text an OCR click action is stored as: "@key=value" header lines followed by the
 * search text. Decoding starts from the defaults and reads header lines until one does not fit;
 * encoding leaves out what is still at its default. The setters work on an action by decoding its
 * text, changing one field and pushing the new text. Further tests read the search text under
 * other OCR modes and turn other actions into click actions.
 */
#include "core/OCRClickPayload.h"

#include "ActionWithText.h"

#include "core/AutoAction.h"
#include "core/OCRScriptPayload.h"
#include "core/OCRSwitchPayload.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace zemblaro;

namespace {

// Makes an action of the given OCR mode that already holds the text, so a test can start from any
// stored state.
std::shared_ptr<AutoAction> ocrAction(OCRMode mode, std::string text)
{
    return zemblaro::testing::actionWithText(ActionType::ocr(mode), "ocr", std::move(text));
}

}  // namespace

TEST(OCRClickPayload, EmptyTextIsTheDefaultsAndTheDefaultsWriteNothing)
{
    OCRClickPayload p = OCRClickPayload::decode("");
    EXPECT_EQ(p, OCRClickPayload{});
    EXPECT_EQ(p.filters, OCRFilterSettings::defaults());
    // Together with the decode above, this makes the empty text and the default payload stand for
    // each other.
    EXPECT_EQ(OCRClickPayload{}.encode(), "");
}

TEST(OCRClickPayload, ReadsMalformedValuesAsTheKeyTableSays)
{
    // Each row names a header text and checks just the fields that its keys touch.
    struct Case
    {
        const char* text;
        std::function<void(const OCRClickPayload&)> check;
    } cases[] = {
        {"@timeout=0",
         [](auto& p) {
             // A number out of range is clamped to the nearest bound, here 1, and does not fall
             // back to the default of 15.
             EXPECT_EQ(p.timeout, 1);
         }},
        {"@timeout=100000",
         [](auto& p) {
             EXPECT_EQ(p.timeout, 86400);
         }},
        {"@timeout=abc",
         [](auto& p) {
             // Text that is no number leaves the default in place.
             EXPECT_EQ(p.timeout, 15);
         }},
        {"@timeout=nan",
         [](auto& p) {
             // "nan" does parse as a number, so it reaches the clamp and ends at the upper bound,
             // unlike "abc".
             EXPECT_EQ(p.timeout, 86400);
         }},
        {"@timeout=30\n@timeout=x",
         [](auto& p) {
             // A bad value does not undo an earlier good one, so 30 stays.
             EXPECT_EQ(p.timeout, 30);
         }},
        {"@timeout=0.9\r",
         [](auto& p) {
             // The CR makes the whole value unreadable. Were it ignored, 0.9 would be clamped to
             // 1.
             EXPECT_EQ(p.timeout, 15);
         }},
        {"@postScan=-3",
         [](auto& p) {
             // The post-scan range starts at 0, not at 1 as for the timeout, and ends at 3600.
             EXPECT_EQ(p.postScan, 0);
         }},
        {"@postScan=5000",
         [](auto& p) {
             EXPECT_EQ(p.postScan, 3600);
         }},
        {"@offsetY=abc",
         [](auto& p) {
             EXPECT_EQ(p.offsetY, 0);
         }},
        {"@offsetX=5\n@offsetX=",
         [](auto& p) {
             // Offsets differ from the timeout: an unreadable value resets the field to 0 and the
             // earlier 5 is lost.
             EXPECT_EQ(p.offsetX, 0);
         }},
        {"@offsetX=+7",
         [](auto& p) {
             EXPECT_EQ(p.offsetX, 7);
         }},
        {"@startOffsetX=-4\n@startOffsetY=x",
         [](auto& p) {
             EXPECT_EQ(p.startOffsetX, -4);
             EXPECT_EQ(p.startOffsetY, 0);
         }},
        {"@timeoutUnit=sec",
         [](auto& p) {
             EXPECT_FALSE(p.timeoutIsMinutes);
         }},
        {"@timeoutUnit=min\n@postScanUnit=min",
         [](auto& p) {
             EXPECT_TRUE(p.timeoutIsMinutes);
             EXPECT_TRUE(p.postScanIsMinutes);
         }},
        {"@fuzzy=no",
         [](auto& p) {
             // Fuzzy is on by default, and "0" turns it off; a word such as "no" does not.
             EXPECT_TRUE(p.fuzzy);
         }},
        {"@fuzzy=0",
         [](auto& p) {
             EXPECT_FALSE(p.fuzzy);
         }},
        {"@assume=true",
         [](auto& p) {
             // The flags that are off by default need exactly "1", so "true" leaves this one off.
             EXPECT_FALSE(p.assumePresent);
         }},
        {"@assume=1\n@exactLen=1\n@standalone=1\n@timeoutFallback=1",
         [](auto& p) {
             EXPECT_TRUE(p.assumePresent);
             EXPECT_TRUE(p.exactLength);
             EXPECT_TRUE(p.standaloneFirst);
             EXPECT_TRUE(p.timeoutFallback);
         }},
        {"@resultVar= a b ",
         [](auto& p) {
             // The name is taken as it stands, with its outer spaces.
             EXPECT_EQ(p.resultVariable, " a b ");
         }},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        OCRClickPayload p = OCRClickPayload::decode(c.text);
        c.check(p);
        // Every row is made of header lines alone, so none of them may leak into the search text,
        // even where the value was bad.
        EXPECT_EQ(p.searchText, "");
    }
}

TEST(OCRClickPayload, HeaderEndsAtPlainLinesAndUnknownKeys)
{
    // The first line that is not a known "@key=value" ends the header, and it and everything after
    // it is search text. So "@foo=1" keeps the later "@fuzzy=0" from being read, and a blank line
    // stays as the leading line break of the text.
    struct Case
    {
        const char* text;
        const char* searchText;
        // True is the default, so false proves that the "@fuzzy=0" line was read as a header line.
        bool fuzzy;
    } cases[] = {
        {"OK\n\nnext", "OK\n\nnext", true},
        {"@foo=1\n@fuzzy=0\nOK", "@foo=1\n@fuzzy=0\nOK", true},
        {"@fuzzy=0\n@=x\nOK", "@=x\nOK", false},
        {"@fuzzy=0\n\n@timeout=3", "\n@timeout=3", false},
        {" @fuzzy=0", " @fuzzy=0", true},
        {"@fuzzy\nOK", "@fuzzy\nOK", true},
        {"@fuzzy=0\n", "", false},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        OCRClickPayload p = OCRClickPayload::decode(c.text);
        EXPECT_EQ(p.searchText, c.searchText);
        EXPECT_EQ(p.fuzzy, c.fuzzy);
    }
}

TEST(OCRClickPayload, FilterLinesAreReadInsideTheHeader)
{
    // Filter keys may be mixed with the payload's own keys. "@filterC" applies to the filter
    // selected above it, so 30 goes to the colour filter.
    OCRClickPayload p = OCRClickPayload::decode("@filter=colorHSV\n@filterColor=#ff0080\n@fuzzy=0\n@filterC=30\nOK");
    // An assertion, because the next line reads through the optional.
    ASSERT_TRUE(p.filters.selected);
    EXPECT_EQ(*p.filters.selected, OCRFilterKind::colorPickHSV);
    EXPECT_EQ(p.filters.pickedColor, (OCRColor{255, 0, 128}));
    EXPECT_EQ(p.filters.contrastOf(OCRFilterKind::colorPickHSV), 30);
    EXPECT_FALSE(p.fuzzy);
    EXPECT_EQ(p.searchText, "OK");
}

TEST(OCRClickPayload, WritesItsLinesInOrderWithDefaultsLeftOut)
{
    // Some lines come in groups: a change to one offset writes both of the pair, and a unit in
    // minutes writes the number too, even at its default. Fractions keep six significant digits,
    // so 12345.678 is written as 12345.7.
    struct Case
    {
        std::function<void(OCRClickPayload&)> change;
        const char* text;
    } cases[] = {
        {[](auto& p) { p.searchText = "a\nb"; }, "a\nb"},
        {[](auto& p) { p.offsetY = 5; }, "@offsetX=0\n@offsetY=5\n"},
        {[](auto& p) { p.startOffsetX = -2; }, "@startOffsetX=-2\n@startOffsetY=0\n"},
        {[](auto& p) { p.timeoutIsMinutes = true; }, "@timeout=15\n@timeoutUnit=min\n"},
        {[](auto& p) {
             // The unit flag does not scale the number: 900 stays 900.
             p.timeout = 900;
             p.timeoutIsMinutes = true;
         },
         "@timeout=900\n@timeoutUnit=min\n"},
        {[](auto& p) { p.timeout = 2.5; }, "@timeout=2.5\n"},
        {[](auto& p) { p.timeout = 12345.678; }, "@timeout=12345.7\n"},
        {[](auto& p) { p.postScanIsMinutes = true; }, "@postScan=0\n@postScanUnit=min\n"},
        {[](auto& p) { p.postScan = 1.5; }, "@postScan=1.5\n"},
        {[](auto& p) {
             // The fields are set in the reverse of the written order, which shows that the order
             // comes from encode.
             p.timeoutFallback = true;
             p.standaloneFirst = true;
             p.exactLength = true;
             p.assumePresent = true;
             p.fuzzy = false;
         },
         "@fuzzy=0\n@assume=1\n@exactLen=1\n@standalone=1\n@timeoutFallback=1\n"},
        {[](auto& p) {
             p.filters.contrast[OCRFilterKind::binary] = 3;  // not selected: dropped
             p.resultVariable = "v";
         },
         "@resultVar=v\n"},
    };

    for (const auto& c : cases) {
        // A fresh payload per row keeps one change from showing up in the next row's text.
        OCRClickPayload p;
        c.change(p);
        EXPECT_EQ(p.encode(), c.text);
    }
}

TEST(OCRClickPayload, WritesTheFullExampleAndReadsItBack)
{
    OCRClickPayload p;
    p.searchText = "OK,확인";
    p.offsetX = 10;
    p.timeout = 120;
    p.timeoutIsMinutes = true;
    p.fuzzy = false;
    p.resultVariable = "hit";
    p.filters.selected = OCRFilterKind::binary;
    p.filters.contrast[OCRFilterKind::binary] = 2;
    // "@offsetY=0" is there because offsetX is set. The start offsets and post-scan are at their
    // defaults and write nothing. The filter lines close the header, just before the search text.
    const std::string text = "@offsetX=10\n@offsetY=0\n@timeout=120\n@timeoutUnit=min\n@fuzzy=0\n@resultVar=hit\n"
                             "@filter=binary\n@filterC=2\nOK,확인";
    EXPECT_EQ(p.encode(), text);
    OCRClickPayload back = OCRClickPayload::decode(text);
    EXPECT_EQ(back, p);
    EXPECT_EQ(back.encode(), text);
}

TEST(OCRClickPayload, EncodeAfterDecodeGivesTheSameText)
{
    // Each text is already in the written form, with keys in encode's order and no default spelled
    // out. A line such as "@timeout=15" alone would be dropped and not come back.
    const char* texts[] = {
        "",
        "just text",
        "@offsetX=1\n@offsetY=2\n@startOffsetX=3\n@startOffsetY=4\n@timeout=20\n@postScan=2\n@postScanUnit=min\nOK",
        "@timeout=12345.7\n",
        "@fuzzy=0\n@filter=colorHSV\n@filterColor=00FF00\n@filterShape=1\n@filterOrig=1\n@filterC=50\nline1\nline2",
        "@assume=1\n@timeoutFallback=1\n@resultVar=x\n",
    };
    for (const char* text : texts)
        EXPECT_EQ(OCRClickPayload::decode(text).encode(), text);
}

TEST(OCRClickPayload, SearchTextThatLooksLikeAHeaderLineIsReadAsOne)
{
    OCRClickPayload p;
    // Search text is written without any escape, so a first line shaped like a known key is taken
    // for the header on the way back.
    p.searchText = "@fuzzy=0";
    OCRClickPayload back = OCRClickPayload::decode(p.encode());
    EXPECT_FALSE(back.fuzzy);
    EXPECT_EQ(back.searchText, "");
}

TEST(OCRClickSetters, DecodeChangeOneFieldAndEncode)
{
    // Setters clamp as decoding does: a timeout of 0 becomes 1, and NaN the upper bound. A value
    // that lands on its default removes its line, as when a post-scan of -1 becomes 0. Contrast is
    // limited to 12 for binary and cannot go below 0 for the colour filter; for a filter that is
    // not selected it is not written.
    struct Case
    {
        const char* before;
        std::function<void(AutoAction&)> set;
        const char* after;
    } cases[] = {
        {"@fuzzy=0\nold", [](auto& a) { setOCRClickSearchText(a, "new\ntext"); }, "@fuzzy=0\nnew\ntext"},
        {"OK", [](auto& a) { setOCRClickOffsetX(a, -3); }, "@offsetX=-3\n@offsetY=0\nOK"},
        {"@offsetX=-3\n@offsetY=0\nOK", [](auto& a) { setOCRClickOffsetX(a, 0); }, "OK"},
        {"OK", [](auto& a) { setOCRClickOffsetY(a, 4); }, "@offsetX=0\n@offsetY=4\nOK"},
        {"OK", [](auto& a) { setOCRClickTimeout(a, 0); }, "@timeout=1\nOK"},
        {"OK", [](auto& a) { setOCRClickTimeout(a, 1e9); }, "@timeout=86400\nOK"},
        {"OK", [](auto& a) { setOCRClickTimeout(a, std::nan("")); }, "@timeout=86400\nOK"},
        {"OK", [](auto& a) { setOCRClickTimeoutIsMinutes(a, true); }, "@timeout=15\n@timeoutUnit=min\nOK"},
        {"OK", [](auto& a) { setOCRClickPostScan(a, -1); }, "OK"},
        {"OK", [](auto& a) { setOCRClickPostScan(a, 7200); }, "@postScan=3600\nOK"},
        {"OK", [](auto& a) { setOCRClickPostScanIsMinutes(a, true); }, "@postScan=0\n@postScanUnit=min\nOK"},
        {"OK", [](auto& a) { setOCRClickFuzzy(a, false); }, "@fuzzy=0\nOK"},
        {"OK", [](auto& a) { setOCRClickAssumePresent(a, true); }, "@assume=1\nOK"},
        {"OK", [](auto& a) { setOCRClickExactLength(a, true); }, "@exactLen=1\nOK"},
        {"OK", [](auto& a) { setOCRClickStandaloneFirst(a, true); }, "@standalone=1\nOK"},
        {"OK", [](auto& a) { setOCRClickTimeoutFallback(a, true); }, "@timeoutFallback=1\nOK"},
        {"OK", [](auto& a) { setOCRClickResultVariable(a, " v "); }, "@resultVar= v \nOK"},
        {"OK", [](auto& a) { setOCRClickFilterSelected(a, OCRFilterKind::binary); }, "@filter=binary\nOK"},
        {"@filter=binary\nOK",
         [](auto& a) { setOCRClickFilterContrast(a, OCRFilterKind::binary, 50); },
         "@filter=binary\n@filterC=12\nOK"},
        {"@filter=binary\nOK",
         [](auto& a) { setOCRClickFilterContrast(a, OCRFilterKind::binary, std::nan("")); },
         "@filter=binary\n@filterC=12\nOK"},
        {"@filter=colorHSV\nOK",
         [](auto& a) { setOCRClickFilterContrast(a, OCRFilterKind::colorPickHSV, -5); },
         "@filter=colorHSV\n@filterC=0\nOK"},
        {"@filter=binary\nOK",
         [](auto& a) { setOCRClickFilterContrast(a, OCRFilterKind::colorPickHSV, 50); },
         "@filter=binary\nOK"},
        {"@filter=colorHSV\nOK",
         [](auto& a) {
             // Colours are written as six upper-case hex digits, so 1, 2, 255 gives 0102FF.
             setOCRClickFilterColor(a, OCRColor{1, 2, 255});
         },
         "@filter=colorHSV\n@filterColor=0102FF\nOK"},
        {"@filter=colorHSV\n@filterColor=0102FF\nOK",
         [](auto& a) { setOCRClickFilterColor(a, std::nullopt); },
         "@filter=colorHSV\nOK"},
        {"@filter=colorHSV\nOK",
         [](auto& a) { setOCRClickFilterShape(a, true); },
         "@filter=colorHSV\n@filterShape=1\nOK"},
        {"@filter=binary\nOK",
         [](auto& a) { setOCRClickFilterAlsoOriginal(a, true); },
         "@filter=binary\n@filterOrig=1\nOK"},
    };

    for (const auto& c : cases) {
        auto action = ocrAction(OCRMode::click, c.before);
        c.set(*action);
        EXPECT_EQ(action->currentText(), c.after) << c.before;
        // A setter rewrites the text and must leave the type as it was.
        EXPECT_EQ(action->type(), ActionType::ocr(OCRMode::click));
    }
}

TEST(OCRClickSetters, PublishEvenWhenNothingChangesAndIgnoreTheType)
{
    // A plain click action on purpose: the setters go by the text and do not ask for an OCR type.
    auto action = AutoAction::create(ActionType::plain(ActionType::Kind::click), "c");
    // Pushed before the subscription, so this text is not counted.
    action->text.push("OK");
    int published = 0;
    auto sub = action->text.subscribeChanges([&](const std::string&) { ++published; });
    // Fuzzy is already on, so the text stays "OK", yet subscribers are still told once.
    setOCRClickFuzzy(*action, true);
    EXPECT_EQ(published, 1);
    EXPECT_EQ(action->currentText(), "OK");
    EXPECT_EQ(action->type(), ActionType::plain(ActionType::Kind::click));
    // The callback refers to the local counter, so the subscription ends while that still exists.
    sub.dispose();
}

TEST(OCRSearchText, DependsOnTheCurrentMode)
{
    // The mode decides where the search text is found: after the header for click, in the first
    // trigger's first field for scenarioMove, and in "@find" for script. Save mode and types that
    // are not OCR have none, so their text is not returned.
    struct Case
    {
        ActionType type;
        const char* text;
        const char* search;
    } cases[] = {
        {ActionType::ocr(OCRMode::click), "@fuzzy=0\nFind me", "Find me"},
        {ActionType::ocr(OCRMode::scenarioMove), "First|S|\nSecond|T|", "First"},
        {ActionType::ocr(OCRMode::scenarioMove), "@interval=1", ""},
        {ActionType::ocr(OCRMode::script), "@find=Go\nrun()", "Go"},
        {ActionType::ocr(OCRMode::saveVariable), "@varName=x", ""},
        {ActionType::plain(ActionType::Kind::ocrScroll), "Next", ""},
    };

    for (const auto& c : cases) {
        auto action = zemblaro::testing::actionWithText(c.type, "a", c.text);
        EXPECT_EQ(ocrSearchText(*action), c.search) << c.text;
    }
}

TEST(ChangeOCRModeToClick, KeepsSearchTextFuzzyAndFiltersOnly)
{
    // From a switch: the first trigger's text, its fuzzy flag and filters; the rest is default.
    auto fromSwitch = ocrAction(OCRMode::scenarioMove,
                                "@interval=2\n@timeout=50\n@intervalUnit=sec\n@timeoutUnit=sec\n@fuzzy=0\n"
                                "@filter=binary\n@filterC=3\nDone|S|M\nOther|T|");
    // Interval, timeout and the second trigger are lost, and of "Done|S|M" just "Done" is carried
    // over.
    changeOCRModeToClick(*fromSwitch);
    EXPECT_EQ(fromSwitch->type(), ActionType::ocr(OCRMode::click));
    EXPECT_EQ(fromSwitch->currentText(), "@fuzzy=0\n@filter=binary\n@filterC=3\nDone");

    // Already a click action: everything but the three carried values returns to default.
    auto fromClick = ocrAction(OCRMode::click, "@offsetX=3\n@offsetY=1\n@timeout=40\n@assume=1\n@resultVar=r\nOK");
    changeOCRModeToClick(*fromClick);
    EXPECT_EQ(fromClick->currentText(), "OK");

    // From save mode: fuzzy is on, the filters are carried, there is no search text.
    auto fromSave = ocrAction(OCRMode::saveVariable, "@varName=v\n@timeout=15\n@filter=colorHSV");
    changeOCRModeToClick(*fromSave);
    // The line break ends the header; the empty search text follows it.
    EXPECT_EQ(fromSave->currentText(), "@filter=colorHSV\n");

    // From another kind: defaults.
    auto other = AutoAction::create(ActionType::plain(ActionType::Kind::click), "c");
    other->text.push("right|cmd");
    changeOCRModeToClick(*other);
    EXPECT_EQ(other->type(), ActionType::ocr(OCRMode::click));
    // "right|cmd" belongs to the old type and must not turn into search text.
    EXPECT_EQ(other->currentText(), "");
}

/*
 * Pins the text form of the payload that scrolls until a text is found: three lines that are
 * always written, optional lines for values that differ from their defaults, then the search text.
 * The decoding tests cover clamping, fallbacks and the point where the header ends. The encoding
 * tests fix the line order and check that a full payload comes back equal. The setter tests apply
 * one change to an action and compare its whole text.
 */
#include "core/OCRScrollPayload.h"

#include "ActionWithText.h"

#include "core/AutoAction.h"

#include <gtest/gtest.h>

#include <functional>

using namespace zemblaro;

namespace {

// Direction, ticks and retries are written even at their defaults, so most expected texts below
// start with this prefix.
const std::string kDefaultHeader = "@dir=down\n@ticks=3\n@maxRetries=100";

std::shared_ptr<AutoAction> ocrScrollAction(std::string text)
{
    // Scrolling is an action kind of its own, not an OCR mode, hence plain() instead of ocr().
    return zemblaro::testing::actionWithText(ActionType::plain(ActionType::Kind::ocrScroll), "scroll", std::move(text));
}

}  // namespace

TEST(OCRScrollPayload, DefaultsWriteThreeLinesAndTheSearchText)
{
    EXPECT_EQ(OCRScrollPayload::decode(""), OCRScrollPayload{});
    // The line break after the header is written even without a search text.
    EXPECT_EQ(OCRScrollPayload{}.encode(), kDefaultHeader + "\n");
    OCRScrollPayload next;
    next.searchText = "Next";
    EXPECT_EQ(next.encode(), kDefaultHeader + "\nNext");
}

TEST(OCRScrollPayload, ReadsMalformedValuesAsTheKeyTableSays)
{
    struct Case
    {
        const char* text;
        std::function<void(const OCRScrollPayload&)> check;
    } cases[] = {
        {"@dir=Up",
         [](auto& p) {
             // The direction is matched without regard to case; a word that names no direction
             // gives down, as the next case shows.
             EXPECT_EQ(p.direction, ScrollDirection::up);
         }},
        {"@dir=sideways",
         [](auto& p) {
             EXPECT_EQ(p.direction, ScrollDirection::down);
         }},
        {"@ticks=0",
         [](auto& p) {
             EXPECT_EQ(p.ticksPerScroll, 1);
         }},
        {"@ticks=80",
         [](auto& p) {
             // Ticks are held between 1 and 50, so 80 becomes 50 and the 0 above becomes 1.
             EXPECT_EQ(p.ticksPerScroll, 50);
         }},
        {"@ticks=abc",
         [](auto& p) {
             EXPECT_EQ(p.ticksPerScroll, 3);
         }},
        {"@ticks=4\n@ticks=",
         [](auto& p) {
             // A repeated key normally replaces the earlier value, but an empty value is not a
             // number and leaves the 4 in place instead of restoring 3.
             EXPECT_EQ(p.ticksPerScroll, 4);
         }},
        {"@maxRetries=500",
         [](auto& p) {
             EXPECT_EQ(p.maxRetries, 200);
         }},
        {"@clickDelay=-1",
         [](auto& p) {
             EXPECT_EQ(p.clickDelayMs, 0);
         }},
        {"@scanDelay=-1",
         [](auto& p) {
             EXPECT_EQ(p.scanDelayMs, 0);
         }},
        {"@scanDelay=9000",
         [](auto& p) {
             // A number outside the range goes to the nearest bound, 0 or 5000, while text that is
             // no number gives the default of 500.
             EXPECT_EQ(p.scanDelayMs, 5000);
         }},
        {"@scanDelay=x",
         [](auto& p) {
             EXPECT_EQ(p.scanDelayMs, 500);
         }},
        {"@offsetX=abc\n@startOffsetY=7",
         [](auto& p) {
             // An unreadable offset leaves 0 and does not end the header, so the next line still
             // counts.
             EXPECT_EQ(p.offsetX, 0);
             EXPECT_EQ(p.startOffsetY, 7);
         }},
        {"@fuzzy=no\n@reverse=0\n@resultVar=r",
         [](auto& p) {
             // The word "no" does not switch fuzzy off, whereas "0" does switch off the reverse
             // flag.
             EXPECT_TRUE(p.fuzzy);
             EXPECT_FALSE(p.reverseAtEdge);
             EXPECT_EQ(p.resultVariable, "r");
         }},
        {"@filter=binary\n@filterC=6\n@ticks=5\nFind",
         [](auto& p) {
             EXPECT_EQ(p.filters.selected, OCRFilterKind::binary);
             EXPECT_EQ(p.filters.contrastOf(OCRFilterKind::binary), 6);
             // The ticks line after the filter lines is still read, so filter keys may stand
             // anywhere in the header.
             EXPECT_EQ(p.ticksPerScroll, 5);
             EXPECT_EQ(p.searchText, "Find");
         }},
        {"@ticks=5\n@mystery=1\n@ticks=9",
         [](auto& p) {
             // The unknown key ends the header. The second "@ticks" therefore belongs to the
             // search text and does not replace the 5.
             EXPECT_EQ(p.ticksPerScroll, 5);
             EXPECT_EQ(p.searchText, "@mystery=1\n@ticks=9");
         }},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        c.check(OCRScrollPayload::decode(c.text));
    }
}

TEST(OCRScrollPayload, WritesEachLineOnItsOwnInOrder)
{
    OCRScrollPayload only;
    only.offsetY = 6;
    // 500 equals the default, so assigning it must not add a "@scanDelay" line.
    only.scanDelayMs = 500;
    EXPECT_EQ(only.encode(), kDefaultHeader + "\n@offsetY=6\n");

    OCRScrollPayload all;
    // The search text comes last and may span several lines, because decoding takes everything
    // after the header.
    all.searchText = "Next\nPage";
    all.direction = ScrollDirection::up;
    all.ticksPerScroll = 2;
    all.maxRetries = 9;
    all.clickDelayMs = 100;
    // Zero differs from the default delay of 500 and therefore has to be written, not treated as
    // unset.
    all.scanDelayMs = 0;
    all.offsetX = 1;
    all.offsetY = -2;
    all.startOffsetX = 3;
    all.startOffsetY = 4;
    all.fuzzy = false;
    all.reverseAtEdge = false;
    all.resultVariable = "hit";
    all.filters.selected = OCRFilterKind::colorPickHSV;
    all.filters.pickedColor = OCRColor{0xAB, 0xCD, 0xEF};
    const std::string text
        = "@dir=up\n@ticks=2\n@maxRetries=9\n@clickDelay=100\n@scanDelay=0\n@offsetX=1\n@offsetY=-2\n"
          "@startOffsetX=3\n@startOffsetY=4\n@fuzzy=0\n@reverse=0\n@resultVar=hit\n"
          "@filter=colorHSV\n@filterColor=ABCDEF\nNext\nPage";
    EXPECT_EQ(all.encode(), text);
    // Comparing whole payloads catches a field that is written but not read back; the next check
    // catches one that is read but written differently.
    EXPECT_EQ(OCRScrollPayload::decode(text), all);
    EXPECT_EQ(OCRScrollPayload::decode(text).encode(), text);

    // A search text that looks like a known header line is read as one.
    OCRScrollPayload tricky;
    tricky.searchText = "@dir=up";
    // The encoded text holds "@dir=down" and later "@dir=up". The later line wins, and nothing is
    // left over as search text.
    OCRScrollPayload back = OCRScrollPayload::decode(tricky.encode());
    EXPECT_EQ(back.direction, ScrollDirection::up);
    EXPECT_EQ(back.searchText, "");
}

TEST(OCRScrollSetters, ClampAndChangeOneField)
{
    // The limits apply when setting as well as when decoding: 0 ticks become 1, 1000 retries
    // become 200, a click delay of 7000 becomes 5000 and a scan delay of -3 becomes 0.
    struct Case
    {
        std::function<void(AutoAction&)> set;
        std::string after;
    } cases[] = {
        {[](auto& a) { setOCRScrollSearchText(a, "Other"); }, kDefaultHeader + "\nOther"},
        {[](auto& a) { setOCRScrollDirection(a, ScrollDirection::right); },
         "@dir=right\n@ticks=3\n@maxRetries=100\nGo"},
        {[](auto& a) { setOCRScrollTicksPerScroll(a, 0); }, "@dir=down\n@ticks=1\n@maxRetries=100\nGo"},
        {[](auto& a) { setOCRScrollMaxRetries(a, 1000); }, "@dir=down\n@ticks=3\n@maxRetries=200\nGo"},
        {[](auto& a) { setOCRScrollClickDelayMs(a, 7000); }, kDefaultHeader + "\n@clickDelay=5000\nGo"},
        {[](auto& a) { setOCRScrollScanDelayMs(a, -3); }, kDefaultHeader + "\n@scanDelay=0\nGo"},
        {[](auto& a) { setOCRScrollFuzzy(a, false); }, kDefaultHeader + "\n@fuzzy=0\nGo"},
        {[](auto& a) { setOCRScrollReverseAtEdge(a, false); }, kDefaultHeader + "\n@reverse=0\nGo"},
        {[](auto& a) { setOCRScrollResultVariable(a, "v"); }, kDefaultHeader + "\n@resultVar=v\nGo"},
        {[](auto& a) { setOCRScrollOffsetX(a, 5); }, kDefaultHeader + "\n@offsetX=5\nGo"},
        {[](auto& a) { setOCRScrollOffsetY(a, -5); }, kDefaultHeader + "\n@offsetY=-5\nGo"},
        {[](auto& a) {
             // The contrast is set before the colour yet written after it, since the order of the
             // lines comes from encoding and not from the calls.
             setOCRScrollFilterSelected(a, OCRFilterKind::colorPickHSV);
             setOCRScrollFilterContrast(a, OCRFilterKind::colorPickHSV, 25);
             setOCRScrollFilterColor(a, OCRColor{1, 1, 1});
             setOCRScrollFilterShape(a, true);
             setOCRScrollFilterAlsoOriginal(a, true);
         },
         kDefaultHeader + "\n@filter=colorHSV\n@filterColor=010101\n@filterShape=1\n@filterOrig=1\n@filterC=25\nGo"},
    };

    for (const auto& c : cases) {
        // The search text "Go" is in every starting text, so a setter that loses the part after
        // the header fails here.
        auto action = ocrScrollAction(kDefaultHeader + "\nGo");
        c.set(*action);
        EXPECT_EQ(action->currentText(), c.after);
    }
}

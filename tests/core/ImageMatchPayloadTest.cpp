/*
 * Pins down the text form that holds image match settings: @key=value header lines followed by a
 * free script body. The encode() and decode() cases compare against literal strings, so a changed
 * key, line order or number format shows up as a mismatch. The setter cases edit the text of an
 * AutoAction and read it back with decode(), which ties the setters to the same form. The cases
 * share no state; each builds its own payload or action.
 */
#include "core/ImageMatchPayload.h"

#include <gtest/gtest.h>

#include <cmath>

namespace zemblaro {
namespace {

TEST(ImageMatchPayload, EmptyTextIsTheDefaultsAndTheDefaultsAreEmpty)
{
    ImageMatchPayload p = ImageMatchPayload::decode("");
    EXPECT_EQ(p, ImageMatchPayload{});
    EXPECT_EQ(p.threshold, 0.85);
    EXPECT_EQ(p.timeout, 15);
    EXPECT_FALSE(p.timeoutIsMinutes);
    EXPECT_EQ(p.templateScale, 0);
    EXPECT_EQ(p.script, "");
    EXPECT_EQ(p.filters, OCRFilterSettings::none());
    // Fields at their default leave no line, so a default payload is the empty string and a
    // payload with nothing but a script is that script, line breaks included.
    EXPECT_EQ(ImageMatchPayload{}.encode(), "");
    ImageMatchPayload withScript;
    withScript.script = "click()\nnext()";
    EXPECT_EQ(withScript.encode(), "click()\nnext()");
}

TEST(ImageMatchPayload, EncodesEveryFieldInOrderAndReadsItBack)
{
    ImageMatchPayload p;
    p.threshold = 0.9;
    p.offsetX = 5;
    p.offsetY = -3;
    p.timeout = 2;
    p.timeoutIsMinutes = true;
    p.templateScale = 2;
    p.filters.selected = OCRFilterKind::binary;
    p.filters.alsoOriginal = true;
    p.script = "go";
    const std::string text = "@threshold=0.9\n@offsetX=5\n@offsetY=-3\n@timeout=2\n@timeoutUnit=min\n"
                             "@templateScale=2\n@filter=binary\n@filterOrig=1\ngo";
    EXPECT_EQ(p.encode(), text);
    EXPECT_EQ(ImageMatchPayload::decode(text), p);

    ImageMatchPayload starts;
    starts.startOffsetX = 4;
    EXPECT_EQ(starts.encode(), "@startOffsetX=4\n@startOffsetY=0");
    EXPECT_EQ(ImageMatchPayload::decode(starts.encode()), starts);
}

// Some lines depend on a second field. One nonzero offset writes both, so (0, 7) also gives
// @offsetX=0, and minutes bring out the timeout even at its default of 15. In seconds the same 15
// leaves neither line. encode() does not clamp: 0.5 goes out as it is, although decode() raises a
// 0 to 1.
TEST(ImageMatchPayload, WritesPairsAndUnitsTogether)
{
    const struct
    {
        std::int64_t offsetX, offsetY;
        double timeout;
        bool minutes;
        const char* text;
    } cases[] = {
        {0, 7, 15, false, "@offsetX=0\n@offsetY=7"},
        {0, 0, 15, true, "@timeout=15\n@timeoutUnit=min"},
        {0, 0, 15, false, ""},
        {0, 0, 0.5, false, "@timeout=0.5"},
    };

    for (const auto& c : cases) {
        ImageMatchPayload p;
        p.offsetX = c.offsetX;
        p.offsetY = c.offsetY;
        p.timeout = c.timeout;
        p.timeoutIsMinutes = c.minutes;
        EXPECT_EQ(p.encode(), c.text);
    }
}

// An unreadable value is treated by key: @threshold=x keeps the 0.5 read before it and a bad scale
// keeps the earlier 3, but @offsetX=abc discards the 9 and gives 0. Numbers out of range are
// clamped instead, the threshold to 0.3..1 and the timeout to 1..86400, and a NaN threshold ends
// at 1. The bad line is still consumed, so it does not turn up in the script.
TEST(ImageMatchPayload, ReadsValuesByTheirFormsAndClamps)
{
    // The header ends at the first line that does not start with a known key, and the rest is
    // script. So @foo=1 stops the reading: the threshold stays 0.6 and the later @threshold=0.9
    // belongs to the script. A blank line ends the header too and is kept in the script. Keys and
    // the unit min are case-sensitive, and neither a leading space nor a carriage return is
    // trimmed from a value.
    const struct
    {
        const char* text;
        double threshold;
        std::int64_t offsetX;
        double timeout;
        bool minutes;
        double scale;
        const char* script;
    } cases[] = {
        {"@threshold=0.1", 0.3, 0, 15, false, 0, ""},
        {"@threshold=2", 1, 0, 15, false, 0, ""},
        {"@threshold=nan", 1, 0, 15, false, 0, ""},
        {"@threshold=0.9\r", 0.85, 0, 15, false, 0, ""},
        {"@threshold=0.5\n@threshold=x", 0.5, 0, 15, false, 0, ""},
        {"@threshold=0.5\n@threshold=0.7", 0.7, 0, 15, false, 0, ""},
        {"@timeout=0", 0.85, 0, 1, false, 0, ""},
        {"@timeout=100000", 0.85, 0, 86400, false, 0, ""},
        {"@timeout=abc", 0.85, 0, 15, false, 0, ""},
        {"@timeout=1e3", 0.85, 0, 1000, false, 0, ""},
        {"@offsetX=9\n@offsetX=abc", 0.85, 0, 15, false, 0, ""},
        {"@offsetX=", 0.85, 0, 15, false, 0, ""},
        {"@offsetX=-12", 0.85, -12, 15, false, 0, ""},
        {"@offsetX=99999999999999999999", 0.85, 0, 15, false, 0, ""},
        {"@templateScale=0", 0.85, 0, 15, false, 0, ""},
        {"@templateScale=3\n@templateScale=-2", 0.85, 0, 15, false, 3, ""},
        {"@templateScale=0x1p-1", 0.85, 0, 15, false, 0.5, ""},
        {"@templateScale=inf", 0.85, 0, 15, false, 0, ""},
        {"@templateScale=2\n@templateScale=nan", 0.85, 0, 15, false, 2, ""},
        {"@timeoutUnit=MIN", 0.85, 0, 15, false, 0, ""},
        {"@timeoutUnit=min", 0.85, 0, 15, true, 0, ""},
        {"hello\n@threshold=0.5", 0.85, 0, 15, false, 0, "hello\n@threshold=0.5"},
        {"@threshold=0.5\n\na", 0.5, 0, 15, false, 0, "\na"},
        {" @threshold=0.5", 0.85, 0, 15, false, 0, " @threshold=0.5"},
        {"@threshold= 0.5", 0.85, 0, 15, false, 0, ""},
        {"@Threshold=0.5", 0.85, 0, 15, false, 0, "@Threshold=0.5"},
        {"@=x\nrest", 0.85, 0, 15, false, 0, "@=x\nrest"},
        {"@threshold=0.6\n@foo=1\n@threshold=0.9", 0.6, 0, 15, false, 0, "@foo=1\n@threshold=0.9"},
        {"@threshold=0.6\n", 0.6, 0, 15, false, 0, ""},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto p = ImageMatchPayload::decode(c.text);
        EXPECT_EQ(p.threshold, c.threshold);
        EXPECT_EQ(p.offsetX, c.offsetX);
        EXPECT_EQ(p.timeout, c.timeout);
        EXPECT_EQ(p.timeoutIsMinutes, c.minutes);
        EXPECT_EQ(p.templateScale, c.scale);
        EXPECT_EQ(p.script, c.script);
    }
}

// The body is not escaped, so the round trip does not hold for a script whose first line is a
// valid header line: its text moves into the threshold and the script comes back empty.
TEST(ImageMatchPayload, AHeaderLikeBodyReadsBackAsHeader)
{
    ImageMatchPayload p;
    p.script = "@threshold=0.5";
    auto back = ImageMatchPayload::decode(p.encode());
    EXPECT_EQ(back.threshold, 0.5);
    EXPECT_EQ(back.script, "");
}

TEST(ImageMatchPayload, SettersEditOneFieldAndClamp)
{
    auto action = AutoAction::create(ActionType::imageMatch(ImageMatchMode::click), "m");
    action->text.push("@offsetX=1\n@offsetY=2\nold script");
    // Replaces the body alone; the two offset lines stay in front of the new script.
    setImageMatchScript(*action, "new");
    EXPECT_EQ(action->currentText(), "@offsetX=1\n@offsetY=2\nnew");

    setImageMatchThreshold(*action, 0.1);
    EXPECT_EQ(ImageMatchPayload::decode(action->currentText()).threshold, 0.3);
    setImageMatchThreshold(*action, NAN);
    EXPECT_EQ(ImageMatchPayload::decode(action->currentText()).threshold, 1.0);
    setImageMatchTimeout(*action, 1e9);
    EXPECT_EQ(ImageMatchPayload::decode(action->currentText()).timeout, 86400);
    setImageMatchTimeoutIsMinutes(*action, true);
    setImageMatchOffsetX(*action, -4);
    setImageMatchOffsetY(*action, 0);
    // Negative, NaN and infinite scales do not get in: each leaves the 0 that an absent line also
    // gives.
    setImageMatchTemplateScale(*action, -1);
    EXPECT_EQ(ImageMatchPayload::decode(action->currentText()).templateScale, 0);
    setImageMatchTemplateScale(*action, NAN);
    EXPECT_EQ(ImageMatchPayload::decode(action->currentText()).templateScale, 0);
    setImageMatchTemplateScale(*action, INFINITY);
    EXPECT_EQ(ImageMatchPayload::decode(action->currentText()).templateScale, 0);
    setImageMatchTemplateScale(*action, 1.5);
    setImageMatchFilterSelected(*action, OCRFilterKind::binary);
    setImageMatchFilterAlsoOriginal(*action, true);

    // Read after the last setter, so these checks also show that no later edit undid an earlier
    // one, such as the offsets or the script set at the start.
    auto p = ImageMatchPayload::decode(action->currentText());
    EXPECT_EQ(p.offsetX, -4);
    EXPECT_EQ(p.offsetY, 0);
    EXPECT_TRUE(p.timeoutIsMinutes);
    EXPECT_EQ(p.templateScale, 1.5);
    EXPECT_EQ(p.filters.selected, OCRFilterKind::binary);
    EXPECT_TRUE(p.filters.alsoOriginal);
    EXPECT_EQ(p.script, "new");
    // The setters do not look at the kind.
    EXPECT_TRUE(action->type().isImageMatch(ImageMatchMode::click));
}

TEST(ImageMatchPayload, FilterSettersRoundTrip)
{
    auto action = AutoAction::create(ActionType::imageMatch(ImageMatchMode::script), "m");
    setImageMatchFilterSelected(*action, OCRFilterKind::colorPickHSV);
    setImageMatchFilterContrast(*action, OCRFilterKind::colorPickHSV, 500);
    setImageMatchFilterColor(*action, OCRColor{1, 2, 3});
    setImageMatchFilterShape(*action, true);
    auto p = ImageMatchPayload::decode(action->currentText());
    EXPECT_EQ(p.filters.selected, OCRFilterKind::colorPickHSV);
    EXPECT_EQ(p.filters.contrastOf(OCRFilterKind::colorPickHSV), 500);
    EXPECT_EQ(p.filters.pickedColor, (OCRColor{1, 2, 3}));
    EXPECT_TRUE(p.filters.shapeFilter);
    // nullopt is how a selection is taken back; the text then decodes to no selected filter.
    setImageMatchFilterSelected(*action, std::nullopt);
    EXPECT_EQ(ImageMatchPayload::decode(action->currentText()).filters.selected, std::nullopt);
}

}  // namespace
}  // namespace zemblaro

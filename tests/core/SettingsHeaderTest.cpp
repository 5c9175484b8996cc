/*
 * Checks how settings are kept as "@key=value" lines above a free body, and how they are read
 * back. The sample reader splits the text at line feeds, applies lines until one is not a header
 * line or has an unknown key, and joins the rest into the body. Plain tests cover the line and
 * value functions; the parameterized ones repeat reading and writing under the test locales, where
 * numbers must keep their decimal point. The writer's output follows the order of its calls, so
 * the body is added last.
 */
#include "core/SettingsHeader.h"

#include "CompactStringCases.h"
#include "LocaleFixture.h"

#include "core/NumberText.h"
#include "core/OCRFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace zemblaro;

namespace {

// A small header reader in the shape every kind's reader takes: decimal keys "threshold"
// (clamped to 0.3...1.0) and "timeout", the integer key "offsetX" (an unreadable value makes it
// 0), filter lines, unknown keys end the header, the rest is the body.
struct Sample
{
    double threshold = 0.8;
    double timeout = 10;
    // The default 7 differs from the 0 of an unreadable value, so a test can tell a missing line
    // from a bad one.
    std::int64_t offsetX = 7;
    OCRFilterSettings filters = OCRFilterSettings::none();
    std::string body;
};

Sample readSample(std::string_view text)
{
    Sample s;
    OCRFilterHeaderParser filter;
    auto lines = header::splitLines(text);
    // The index outlives the loop: it stops on the first line not consumed, and the body starts
    // there, that line included. When every line is a header line it equals the line count and the
    // body is empty.
    std::size_t i = 0;
    for (; i < lines.size(); ++i) {
        auto line = header::parseHeaderLine(lines[i]);
        if (!line)
            break;
        if (line->key == "threshold") {
            // An unreadable decimal leaves the field alone, so "0.5" followed by "x" still gives
            // 0.5.
            if (auto v = header::decimal(line->value))
                s.threshold = header::clampDecimal(*v, 0.3, 1.0);
        } else if (line->key == "timeout") {
            if (auto v = header::decimal(line->value))
                s.timeout = *v;
        } else if (line->key == "offsetX") {
            // Unlike the decimals, a bad integer also discards what an earlier line had set.
            s.offsetX = header::integer(line->value).value_or(0);
        } else if (!filter.apply(line->key, line->value)) {
            // The filter parser is asked last and its refusal ends the header. Known keys below
            // this line are then body text, not settings.
            break;
        }
    }
    s.filters = filter.settings();
    s.body = header::joinLines(lines, i);
    return s;
}

// The empty subclass gives these tests a suite name of their own, which the instantiation at the
// end refers to.
class SettingsHeaderText : public UnderLocale
{};

}  // namespace

TEST(SettingsHeaderLines, SplitAtEveryLineFeedOnly)
{
    using V = std::vector<std::string_view>;
    // Empty text is one empty line, not zero lines.
    EXPECT_EQ(header::splitLines(""), V{""});
    EXPECT_EQ(header::splitLines("a"), V{"a"});
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments. A final line feed yields a last empty line, so joining can restore it.
    EXPECT_EQ(header::splitLines("a\n"), (V{"a", ""}));
    EXPECT_EQ(header::splitLines("a\r\nb"), (V{"a\r", "b"}));
    EXPECT_EQ(header::splitLines("\n\n"), (V{"", "", ""}));
    auto lines = header::splitLines("x\ny\n\nz");
    EXPECT_EQ(header::joinLines(lines, 0), "x\ny\n\nz");
    EXPECT_EQ(header::joinLines(lines, 2), "\nz");
    // A start equal to the line count is valid; the sample reader passes it when no body follows.
    EXPECT_EQ(header::joinLines(lines, 4), "");
}

TEST(SettingsHeaderLines, AHeaderLineIsAtFirstAndAnEqualsSign)
{
    // The split is at the first equals sign, and nothing is trimmed, so a carriage return stays in
    // the value. An empty key still parses here; it ends the header only because no reader knows
    // it.
    struct Case
    {
        std::string_view line;
        bool isHeader;
        std::string_view key;
        std::string_view value;
    } cases[] = {
        {"@threshold=0.9", true, "threshold", "0.9"},
        {"@a=b=c", true, "a", "b=c"},
        {"@=x", true, "", "x"},
        {"@key=", true, "key", ""},
        {"@k= v @|x ", true, "k", " v @|x "},
        {"@threshold=0.9\r", true, "threshold", "0.9\r"},
        {"@Threshold=1", true, "Threshold", "1"},
        {" @threshold=0.5", false, "", ""},
        {"@threshold", false, "", ""},
        {"threshold=0.5", false, "", ""},
        {"", false, "", ""},
    };

    for (const auto& c : cases) {
        auto line = header::parseHeaderLine(c.line);
        ASSERT_EQ(line.has_value(), c.isHeader) << c.line;
        if (line) {
            EXPECT_EQ(line->key, c.key) << c.line;
            EXPECT_EQ(line->value, c.value) << c.line;
        }
    }
}

TEST(SettingsHeaderLines, ValueFormsAreStrict)
{
    EXPECT_EQ(header::decimal("1e3"), 1000.0);
    // Hexadecimal floating point: 1 times 2 to the power -1 is 0.5.
    EXPECT_EQ(header::decimal("0x1p-1"), 0.5);
    EXPECT_EQ(header::decimal("-.5"), -0.5);
    EXPECT_EQ(header::decimal("+2"), 2.0);
    EXPECT_TRUE(std::isinf(*header::decimal("inf")));
    EXPECT_TRUE(std::isinf(*header::decimal("-Infinity")));
    EXPECT_TRUE(std::isnan(*header::decimal("nan")));
    // One stray character rejects the whole value; "1e" is not read as 1.
    for (std::string_view bad : {"", "0.5 ", " 0.5", "\t1", "0,5", "abc", "1e", "0.9\r", "1 2"})
        EXPECT_FALSE(header::decimal(bad)) << '"' << bad << '"';

    EXPECT_EQ(header::integer("42"), 42);
    EXPECT_EQ(header::integer("+42"), 42);
    EXPECT_EQ(header::integer("-0042"), -42);
    // The largest 64-bit value is accepted, and one more is rejected below, not clamped.
    EXPECT_EQ(header::integer("9223372036854775807"), std::numeric_limits<std::int64_t>::max());
    for (std::string_view bad : {"", "+", "-", " 1", "1 ", "1.0", "1e3", "0x10", "9223372036854775808", "abc"})
        EXPECT_FALSE(header::integer(bad)) << '"' << bad << '"';

    EXPECT_TRUE(header::unitIsMinutes("min"));
    EXPECT_FALSE(header::unitIsMinutes("sec"));
    EXPECT_FALSE(header::unitIsMinutes("Min"));
    // The two switches treat odd text in opposite ways: "false" counts as on for the first, and
    // "true" as off for the second.
    EXPECT_FALSE(header::switchOnUnlessZero("0"));
    EXPECT_TRUE(header::switchOnUnlessZero(""));
    EXPECT_TRUE(header::switchOnUnlessZero("false"));
    EXPECT_TRUE(header::switchOnOnlyIfOne("1"));
    EXPECT_FALSE(header::switchOnOnlyIfOne("true"));
    EXPECT_FALSE(header::switchOnOnlyIfOne(" 1"));
}

TEST(SettingsHeaderLines, ClampTakesTheOtherOperandOfANaN)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    EXPECT_EQ(header::clampDecimal(0.5, 0.3, 1.0), 0.5);
    EXPECT_EQ(header::clampDecimal(0.1, 0.3, 1.0), 0.3);
    EXPECT_EQ(header::clampDecimal(2.0, 0.3, 1.0), 1.0);
    // The upper bound has to be applied first: NaN against 1.0 gives 1.0, which 0.3 leaves alone.
    // The other order would give 0.3.
    EXPECT_EQ(header::clampDecimal(nan, 0.3, 1.0), 1.0);
    EXPECT_EQ(header::clampDecimal(inf, 0.3, 1.0), 1.0);
    EXPECT_EQ(header::clampDecimal(-inf, 0.3, 1.0), 0.3);
    // A NaN bound sets no limit on its side.
    EXPECT_EQ(header::clampDecimal(0.5, nan, 1.0), 0.5);
    EXPECT_EQ(header::clampDecimal(0.5, 0.3, nan), 0.5);
}

TEST_P(SettingsHeaderText, ReadsHeaderLinesByTheirValueForms)
{
    // Columns holding 0.8, 10 and 7 mean the field kept its default. In the CR LF row, "0.9" with
    // its carriage return is no decimal, so the threshold stays 0.8, while the next line still
    // sets the timeout to 5.
    struct Case
    {
        const char* what;
        std::string_view text;
        double threshold;
        double timeout;
        std::int64_t offsetX;
        std::string_view body;
    } cases[] = {
        {"empty text", "", 0.8, 10, 7, ""},
        {"CR LF keeps CR in the value", "@threshold=0.9\r\n@timeout=5", 0.8, 5, 7, ""},
        {"not a decimal", "@timeout=abc", 0.8, 10, 7, ""},
        {"unreadable integer", "@offsetX=abc", 0.8, 10, 0, ""},
        {"empty integer", "@offsetX=", 0.8, 10, 0, ""},
        {"signed integer", "@offsetX=-12", 0.8, 10, -12, ""},
        {"blank line ends the header", "@timeout=3\n\n@threshold=0.5", 0.8, 3, 7, "\n@threshold=0.5"},
        {"empty key ends the header", "@=x\n@timeout=3", 0.8, 10, 7, "@=x\n@timeout=3"},
        {"keys are case-sensitive", "@Threshold=0.9", 0.8, 10, 7, "@Threshold=0.9"},
        {"leading space: not a header line", " @threshold=0.5", 0.8, 10, 7, " @threshold=0.5"},
        {"space before the number", "@threshold= 0.5", 0.8, 10, 7, ""},
        {"exponent", "@timeout=1e3", 0.8, 1000, 7, ""},
        {"hexadecimal", "@timeout=0x1p-1", 0.8, 0.5, 7, ""},
        {"trailing space", "@timeout=0.5 ", 0.8, 10, 7, ""},
        {"empty decimal", "@timeout=", 0.8, 10, 7, ""},
        {"nan clamps to the upper bound", "@threshold=nan", 1.0, 10, 7, ""},
        {"below the lower bound", "@threshold=0.1", 0.3, 10, 7, ""},
        {"last accepted line wins", "@threshold=0.5\n@threshold=0.7", 0.7, 10, 7, ""},
        {"rejected line keeps the earlier value", "@threshold=0.5\n@threshold=x", 0.5, 10, 7, ""},
        {"german comma is not a number", "@threshold=0,5", 0.8, 10, 7, ""},
        {"body after the header", "@timeout=2\nrun()\n@timeout=4\n", 0.8, 2, 7, "run()\n@timeout=4\n"},
    };

    for (const auto& c : cases) {
        Sample s = readSample(c.text);
        EXPECT_EQ(s.threshold, c.threshold) << c.what;
        EXPECT_EQ(s.timeout, c.timeout) << c.what;
        EXPECT_EQ(s.offsetX, c.offsetX) << c.what;
        EXPECT_EQ(s.body, c.body) << c.what;
    }
}

TEST_P(SettingsHeaderText, FilterLinesJoinTheHeaderAndUnknownKeysEndIt)
{
    // Both filter lines are consumed, then "@foo=1" stops the reader, so the timeout below it
    // stays at 10.
    Sample s = readSample("@threshold=0.9\n@filter=binary\n@filterC=2.5\n@foo=1\n@timeout=3");
    EXPECT_EQ(s.threshold, 0.9);
    EXPECT_EQ(s.filters.selected, OCRFilterKind::binary);
    EXPECT_EQ(s.filters.contrastOf(OCRFilterKind::binary), 2.5);
    EXPECT_EQ(s.timeout, 10);
    EXPECT_EQ(s.body, "@foo=1\n@timeout=3");

    // Without filter lines the filters are the initial settings.
    EXPECT_EQ(readSample("@threshold=0.9").filters, OCRFilterSettings::none());
}

TEST_P(SettingsHeaderText, WritesKeysThenFilterLinesThenTheBodyWithoutATrailingLineFeed)
{
    OCRFilterSettings filters = OCRFilterSettings::none();
    filters.selected = OCRFilterKind::colorPickHSV;
    // Each channel becomes two hexadecimal digits: 10, 11 and 255 give 0A0BFF.
    filters.pickedColor = OCRColor{10, 11, 255};
    filters.contrast[OCRFilterKind::colorPickHSV] = 25.5;

    header::Writer w;
    w.addDecimal("threshold", 0.85);
    w.addDecimal("timeout", 86400);
    w.add("timeoutUnit", "min");
    w.addInteger("offsetX", -3);
    // Six significant digits are kept, so 1234567.5 is written as 1.23457e+06 and would read back
    // as 1234570.
    w.addDecimal("scale", 1234567.5);
    w.addDecimal("tiny", 1e-05);
    w.addLines(filters.headerLines());
    // The "@x=1" inside the body stays body text on reading, because "click()" has already ended
    // the header.
    w.addBody("click()\n\n@x=1");
    EXPECT_EQ(w.text(),
              "@threshold=0.85\n@timeout=86400\n@timeoutUnit=min\n@offsetX=-3\n@scale=1.23457e+06\n@tiny=1e-05\n"
              "@filter=colorHSV\n@filterColor=0A0BFF\n@filterC=25.5\nclick()\n\n@x=1");

    // Adding an empty body leaves the writer empty, with no stray line feed.
    header::Writer empty;
    empty.addBody("");
    EXPECT_TRUE(empty.empty());
    EXPECT_EQ(empty.text(), "");

    header::Writer bodyOnly;
    bodyOnly.addBody("return 1");
    EXPECT_EQ(bodyOnly.text(), "return 1");
}

// Nothing marks where the body begins, so a first body line with a known key is taken as a
// setting. A body that opens with a blank line or an unknown key would stay whole.
TEST_P(SettingsHeaderText, ABodyThatLooksLikeAHeaderLineIsReadAsOne)
{
    header::Writer w;
    w.addDecimal("timeout", 3);
    w.addBody("@threshold=0.5");
    Sample s = readSample(w.text());
    EXPECT_EQ(s.timeout, 3);
    EXPECT_EQ(s.threshold, 0.5);
    EXPECT_EQ(s.body, "");
}

TEST_P(SettingsHeaderText, NumberTextIsIntegerDigitsOrPercentG)
{
    for (const auto& c : zemblaro::testing::kCompactStringCases)
        EXPECT_EQ(compactString(c.value), c.text) << c.text;
    // No digit grouping may appear, whichever locale is active.
    EXPECT_EQ(integerText(-42), "-42");
    EXPECT_EQ(integerText(1234567), "1234567");
    EXPECT_EQ(parseDecimal("0.85"), 0.85);
}

// Parameterized tests run only once their suite is instantiated, so this line has to stay.
ZEMBLARO_UNDER_TEST_LOCALES(SettingsHeaderText);

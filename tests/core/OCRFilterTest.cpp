/*
 * Checks the filter part of the OCR header: the names of the filter kinds, the lines that settings
 * write, and the parser that reads them. The parser takes key and value pairs one by one, and
 * settings() then fills the gaps with defaults and settles older keys against newer ones. The
 * codec tests run once per test locale, because contrast values must be written and read with a
 * decimal point whatever the process locale is.
 */
#include "core/OCRFilter.h"

#include "LocaleFixture.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace zemblaro;

namespace {

using Lines = std::vector<std::string>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// Feeds the pairs in the order given, which matters for some keys. apply answers whether the key
// is known, so it must return true even where the value is bad and gets ignored.
OCRFilterSettings parse(const Pairs& pairs)
{
    OCRFilterHeaderParser parser;
    for (const auto& [key, value] : pairs)
        EXPECT_TRUE(parser.apply(key, value)) << key;
    return parser.settings();
}

// Starts from none(), so both contrast entries are present at their defaults and a case changes
// just what it names.
OCRFilterSettings with(std::optional<OCRFilterKind> selected)
{
    OCRFilterSettings s = OCRFilterSettings::none();
    s.selected = selected;
    return s;
}

class FilterCodec : public UnderLocale
{};

}  // namespace

TEST(OCRFilterKinds, RawTextsAndConstants)
{
    EXPECT_EQ(ocrFilterKindFromRaw("binary"), OCRFilterKind::binary);
    EXPECT_EQ(ocrFilterKindFromRaw("colorHSV"), OCRFilterKind::colorPickHSV);
    // "gray" is no raw name, though the header parser further down does accept it as a value for
    // binary.
    EXPECT_EQ(ocrFilterKindFromRaw("gray"), std::nullopt);
    // The stored name is "colorHSV", not the name of the enumerator, and case counts.
    EXPECT_EQ(ocrFilterKindFromRaw("colorPickHSV"), std::nullopt);
    EXPECT_EQ(ocrFilterKindFromRaw("Binary"), std::nullopt);
    EXPECT_EQ(rawValue(OCRFilterKind::colorPickHSV), "colorHSV");

    const auto& none = OCRFilterSettings::none();
    EXPECT_EQ(none.selected, std::nullopt);
    // Both kinds have an entry from the start, each with its own default.
    EXPECT_EQ(none.contrast,
              (std::map<OCRFilterKind, double>{{OCRFilterKind::binary, 1.2}, {OCRFilterKind::colorPickHSV, 20}}));
    EXPECT_EQ(none.pickedColor, std::nullopt);
    EXPECT_FALSE(none.shapeFilter);
    EXPECT_FALSE(none.alsoOriginal);
    EXPECT_EQ(OCRFilterSettings::defaults(), none);
    EXPECT_TRUE(none.headerLines().empty());
}

TEST_P(FilterCodec, HeaderLinesFollowTheSelectedKind)
{
    struct Case
    {
        const char* what;
        OCRFilterSettings settings;
        Lines lines;
    };

    std::vector<Case> cases;
    {
        // Every other field is set here to show that without a selected kind none of them is
        // written.
        OCRFilterSettings s = with(std::nullopt);
        s.pickedColor = OCRColor{1, 2, 3};
        s.shapeFilter = s.alsoOriginal = true;
        s.contrast[OCRFilterKind::binary] = 9;
        cases.push_back({"nothing selected writes nothing", s, {}});
    }
    cases.push_back({"binary at its default", with(OCRFilterKind::binary), {"@filter=binary"}});
    {
        // Colour and shape belong to the colour filter, so binary drops them, and the 33 set for
        // the other kind is dropped too.
        OCRFilterSettings s = with(OCRFilterKind::binary);
        s.pickedColor = OCRColor{1, 2, 3};
        s.shapeFilter = true;
        s.alsoOriginal = true;
        // Under the German locale printf would write "1,5", so this row catches a writer that
        // follows the locale.
        s.contrast[OCRFilterKind::binary] = 1.5;
        s.contrast[OCRFilterKind::colorPickHSV] = 33;
        cases.push_back({"binary drops colour and shape", s, {"@filter=binary", "@filterOrig=1", "@filterC=1.5"}});
    }
    {
        OCRFilterSettings s = with(OCRFilterKind::colorPickHSV);
        // Hex digits are upper-case with no hash: 10, 11, 255 gives 0A0BFF. The contrast is still
        // 20, the default, so no "@filterC" line appears.
        s.pickedColor = OCRColor{10, 11, 255};
        s.shapeFilter = true;
        s.alsoOriginal = true;
        cases.push_back(
            {"colour pick in full", s, {"@filter=colorHSV", "@filterColor=0A0BFF", "@filterShape=1", "@filterOrig=1"}});
    }
    {
        OCRFilterSettings s = with(OCRFilterKind::colorPickHSV);
        // A whole number, but far too large for a 64-bit integer, so it has to take the exponent
        // form and not the integer one.
        s.contrast[OCRFilterKind::colorPickHSV] = 1e300;
        cases.push_back({"huge whole contrast", s, {"@filter=colorHSV", "@filterC=1e+300"}});
    }
    {
        OCRFilterSettings s = with(OCRFilterKind::colorPickHSV);
        s.contrast[OCRFilterKind::colorPickHSV] = 35;
        cases.push_back({"whole contrast as digits", s, {"@filter=colorHSV", "@filterC=35"}});
    }
    {
        OCRFilterSettings s = with(OCRFilterKind::binary);
        // A kind without an entry counts as being at its default, so no contrast line is written.
        s.contrast.clear();
        cases.push_back({"no contrast entry", s, {"@filter=binary"}});
    }
    for (const auto& c : cases)
        EXPECT_EQ(c.settings.headerLines(), c.lines) << c.what;
}

TEST_P(FilterCodec, ParserReadsEachFilterKey)
{
    // What a case leaves out reads as the settings of an empty header.
    struct Case
    {
        const char* what;
        // Order matters: "filterC" goes to the kind selected so far and is ignored before any
        // "filter". An explicit "filter" wins over "grayOn" and "binaryOn" on either side of it,
        // even when its value selects none.
        Pairs pairs;
        std::optional<OCRFilterKind> selected = std::nullopt;
        // "binaryC" wins over "grayC", and of two "grayC" values the first stays, so 4 then 5
        // reads as 4.
        double binaryContrast = 1.2;
        // The parser does not clamp, so -400 comes through as it is.
        double colorContrast = 20;
        // After trimming and dropping one hash, exactly six hex digits must remain: " #a0B1c2 "
        // gives 160, 177, 194. A bad value clears an earlier colour instead of keeping it.
        std::optional<OCRColor> color = std::nullopt;
        // Any value but "0" turns these two flags on, even an empty one.
        bool shape = false;
        bool original = false;
    } cases[] = {
        {.what = "nothing", .pairs = {}},
        {.what = "gray selects binary", .pairs = {{"filter", "gray"}}, .selected = OCRFilterKind::binary},
        {.what = "preprocess colorPick",
         .pairs = {{"preprocess", "colorPick"}},
         .selected = OCRFilterKind::colorPickHSV},
        {.what = "unknown value selects none", .pairs = {{"filter", "binary"}, {"filter", "Binary"}}},
        {.what = "filterC before filter is ignored",
         .pairs = {{"filterC", "5"}, {"filter", "binary"}},
         .selected = OCRFilterKind::binary},
        {.what = "filterC after filter, unclamped",
         .pairs = {{"filter", "colorHSV"}, {"filterC", "-400"}},
         .selected = OCRFilterKind::colorPickHSV,
         .colorContrast = -400},
        {.what = "filterC not a number",
         .pairs = {{"filter", "binary"}, {"filterC", " 5"}},
         .selected = OCRFilterKind::binary},
        {.what = "colour trimmed, hash dropped",
         .pairs = {{"filterColor", " #a0B1c2 "}},
         .color = OCRColor{160, 177, 194}},
        {.what = "colour without hash", .pairs = {{"filterColor", "FF0001"}}, .color = OCRColor{255, 0, 1}},
        {.what = "tab and no-break space trimmed",
         .pairs = {{"filterColor", "\t\xC2\xA0#0000ff"}},
         .color = OCRColor{0, 0, 255}},
        {.what = "a CR is not white space", .pairs = {{"filterColor", "#0000FF\r"}}},
        {.what = "five digits", .pairs = {{"filterColor", "#12345"}}},
        {.what = "seven digits", .pairs = {{"filterColor", "1234567"}}},
        {.what = "two hashes", .pairs = {{"filterColor", "##12345"}}},
        {.what = "bad colour clears", .pairs = {{"filterColor", "123456"}, {"filterColor", "zz0000"}}},
        {.what = "shape and original on",
         .pairs = {{"filterShape", ""}, {"filterOrig", "yes"}},
         .shape = true,
         .original = true},
        {.what = "shape and original off", .pairs = {{"filterShape", "1"}, {"filterShape", "0"}, {"filterOrig", "0"}}},
        {.what = "binaryC", .pairs = {{"binaryC", "3"}}, .binaryContrast = 3},
        {.what = "grayC yields to binaryC", .pairs = {{"binaryC", "3"}, {"grayC", "4"}}, .binaryContrast = 3},
        {.what = "grayC alone", .pairs = {{"grayC", "4"}, {"grayC", "5"}}, .binaryContrast = 4},
        {.what = "binaryC not a number", .pairs = {{"binaryC", "x"}}},
        {.what = "legacy grayOn", .pairs = {{"grayOn", "1"}}, .selected = OCRFilterKind::binary},
        {.what = "legacy binaryOn off", .pairs = {{"binaryOn", "0"}}},
        {.what = "explicit filter wins over legacy",
         .pairs = {{"grayOn", "1"}, {"filter", "colorHSV"}},
         .selected = OCRFilterKind::colorPickHSV},
        {.what = "explicit none wins over legacy", .pairs = {{"filter", "none"}, {"binaryOn", "1"}}},
        {.what = "invert keys change nothing", .pairs = {{"invertC", "3"}, {"invertOn", "1"}}},
    };

    for (const auto& c : cases) {
        OCRFilterSettings s = parse(c.pairs);
        EXPECT_EQ(s.selected, c.selected) << c.what;
        EXPECT_EQ(s.contrastOf(OCRFilterKind::binary), c.binaryContrast) << c.what;
        EXPECT_EQ(s.contrastOf(OCRFilterKind::colorPickHSV), c.colorContrast) << c.what;
        // Reading a contrast for one kind must not lose the default of the other.
        EXPECT_EQ(s.contrast.size(), 2u) << c.what;
        EXPECT_EQ(s.pickedColor, c.color) << c.what;
        EXPECT_EQ(s.shapeFilter, c.shape) << c.what;
        EXPECT_EQ(s.alsoOriginal, c.original) << c.what;
    }
}

TEST_P(FilterCodec, OtherKeysAreRefusedAndChangeNothing)
{
    OCRFilterHeaderParser parser;
    // "binary" would be a good value for "filter", so a refusal here is due to the key alone. Keys
    // must match exactly, in case and with no trailing space.
    for (const char* key : {"threshold", "Filter", "filter ", "", "filterc", "binaryc"})
        EXPECT_FALSE(parser.apply(key, "binary")) << key;
    // Looks at the parser's own state, since settings() fills in defaults and could hide a stray
    // change.
    EXPECT_EQ(parser.selected, std::nullopt);
    EXPECT_FALSE(parser.selectedExplicit);
    EXPECT_TRUE(parser.contrast.empty());
    EXPECT_FALSE(parser.legacyEnabled);
    EXPECT_EQ(parser.settings(), OCRFilterSettings::none());
}

TEST_P(FilterCodec, WrittenLinesReadBackToTheSameSettings)
{
    OCRFilterSettings s = with(OCRFilterKind::colorPickHSV);
    s.pickedColor = OCRColor{0, 128, 7};
    s.shapeFilter = true;
    s.alsoOriginal = true;
    // 12.75 has few enough digits to be written in full; a longer fraction would be rounded and
    // not compare equal.
    s.contrast[OCRFilterKind::colorPickHSV] = 12.75;
    OCRFilterHeaderParser parser;
    for (const auto& line : s.headerLines()) {
        // Cuts "@filterC=12.75" into "filterC" and "12.75", without the "@". The "@filter" line
        // comes first, as the contrast line needs a selected kind.
        auto eq = line.find('=');
        ASSERT_TRUE(parser.apply(std::string_view(line).substr(1, eq - 1), std::string_view(line).substr(eq + 1)));
    }
    EXPECT_EQ(parser.settings(), s);
}

// The TEST_P cases above run through this line, once for each locale in kTestLocales.
ZEMBLARO_UNDER_TEST_LOCALES(FilterCodec);

#include "core/OCRFilter.h"

#include "LocaleFixture.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

using namespace zemblaro;

namespace {

using Lines = std::vector<std::string>;
using Pairs = std::vector<std::pair<std::string, std::string>>;

OCRFilterSettings parse(const Pairs& pairs)
{
    OCRFilterHeaderParser parser;
    for (const auto& [key, value] : pairs)
        EXPECT_TRUE(parser.apply(key, value)) << key;
    return parser.settings();
}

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
    EXPECT_EQ(ocrFilterKindFromRaw("gray"), std::nullopt);
    EXPECT_EQ(ocrFilterKindFromRaw("colorPickHSV"), std::nullopt);
    EXPECT_EQ(ocrFilterKindFromRaw("Binary"), std::nullopt);
    EXPECT_EQ(rawValue(OCRFilterKind::colorPickHSV), "colorHSV");

    const auto& none = OCRFilterSettings::none();
    EXPECT_EQ(none.selected, std::nullopt);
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
        OCRFilterSettings s = with(std::nullopt);
        s.pickedColor = OCRColor{1, 2, 3};
        s.shapeFilter = s.alsoOriginal = true;
        s.contrast[OCRFilterKind::binary] = 9;
        cases.push_back({"nothing selected writes nothing", s, {}});
    }
    cases.push_back({"binary at its default", with(OCRFilterKind::binary), {"@filter=binary"}});
    {
        OCRFilterSettings s = with(OCRFilterKind::binary);
        s.pickedColor = OCRColor{1, 2, 3};
        s.shapeFilter = true;
        s.alsoOriginal = true;
        s.contrast[OCRFilterKind::binary] = 1.5;
        s.contrast[OCRFilterKind::colorPickHSV] = 33;
        cases.push_back({"binary drops colour and shape", s, {"@filter=binary", "@filterOrig=1", "@filterC=1.5"}});
    }
    {
        OCRFilterSettings s = with(OCRFilterKind::colorPickHSV);
        s.pickedColor = OCRColor{10, 11, 255};
        s.shapeFilter = true;
        s.alsoOriginal = true;
        cases.push_back(
            {"colour pick in full", s, {"@filter=colorHSV", "@filterColor=0A0BFF", "@filterShape=1", "@filterOrig=1"}});
    }
    {
        OCRFilterSettings s = with(OCRFilterKind::colorPickHSV);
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
        s.contrast.clear();
        cases.push_back({"no contrast entry", s, {"@filter=binary"}});
    }
    for (const auto& c : cases)
        EXPECT_EQ(c.settings.headerLines(), c.lines) << c.what;
}

TEST_P(FilterCodec, ParserReadsEachFilterKey)
{
    struct Case
    {
        const char* what;
        Pairs pairs;
        std::optional<OCRFilterKind> selected;
        double binaryContrast;
        double colorContrast;
        std::optional<OCRColor> color;
        bool shape;
        bool original;
    } cases[] = {
        {"nothing", {}, std::nullopt, 1.2, 20, std::nullopt, false, false},
        {"gray selects binary", {{"filter", "gray"}}, OCRFilterKind::binary, 1.2, 20, std::nullopt, false, false},
        {"preprocess colorPick",
         {{"preprocess", "colorPick"}},
         OCRFilterKind::colorPickHSV,
         1.2,
         20,
         std::nullopt,
         false,
         false},
        {"unknown value selects none",
         {{"filter", "binary"}, {"filter", "Binary"}},
         std::nullopt,
         1.2,
         20,
         std::nullopt,
         false,
         false},
        {"filterC before filter is ignored",
         {{"filterC", "5"}, {"filter", "binary"}},
         OCRFilterKind::binary,
         1.2,
         20,
         std::nullopt,
         false,
         false},
        {"filterC after filter, unclamped",
         {{"filter", "colorHSV"}, {"filterC", "-400"}},
         OCRFilterKind::colorPickHSV,
         1.2,
         -400,
         std::nullopt,
         false,
         false},
        {"filterC not a number",
         {{"filter", "binary"}, {"filterC", " 5"}},
         OCRFilterKind::binary,
         1.2,
         20,
         std::nullopt,
         false,
         false},
        {"colour trimmed, hash dropped",
         {{"filterColor", " #a0B1c2 "}},
         std::nullopt,
         1.2,
         20,
         OCRColor{160, 177, 194},
         false,
         false},
        {"colour without hash", {{"filterColor", "FF0001"}}, std::nullopt, 1.2, 20, OCRColor{255, 0, 1}, false, false},
        {"tab and no-break space trimmed",
         {{"filterColor", "\t\xC2\xA0#0000ff"}},
         std::nullopt,
         1.2,
         20,
         OCRColor{0, 0, 255},
         false,
         false},
        {"a CR is not white space", {{"filterColor", "#0000FF\r"}}, std::nullopt, 1.2, 20, std::nullopt, false, false},
        {"five digits", {{"filterColor", "#12345"}}, std::nullopt, 1.2, 20, std::nullopt, false, false},
        {"seven digits", {{"filterColor", "1234567"}}, std::nullopt, 1.2, 20, std::nullopt, false, false},
        {"two hashes", {{"filterColor", "##12345"}}, std::nullopt, 1.2, 20, std::nullopt, false, false},
        {"bad colour clears",
         {{"filterColor", "123456"}, {"filterColor", "zz0000"}},
         std::nullopt,
         1.2,
         20,
         std::nullopt,
         false,
         false},
        {"shape and original on",
         {{"filterShape", ""}, {"filterOrig", "yes"}},
         std::nullopt,
         1.2,
         20,
         std::nullopt,
         true,
         true},
        {"shape and original off",
         {{"filterShape", "1"}, {"filterShape", "0"}, {"filterOrig", "0"}},
         std::nullopt,
         1.2,
         20,
         std::nullopt,
         false,
         false},
        {"binaryC", {{"binaryC", "3"}}, std::nullopt, 3, 20, std::nullopt, false, false},
        {"grayC yields to binaryC",
         {{"binaryC", "3"}, {"grayC", "4"}},
         std::nullopt,
         3,
         20,
         std::nullopt,
         false,
         false},
        {"grayC alone", {{"grayC", "4"}, {"grayC", "5"}}, std::nullopt, 4, 20, std::nullopt, false, false},
        {"binaryC not a number", {{"binaryC", "x"}}, std::nullopt, 1.2, 20, std::nullopt, false, false},
        {"legacy grayOn", {{"grayOn", "1"}}, OCRFilterKind::binary, 1.2, 20, std::nullopt, false, false},
        {"legacy binaryOn off", {{"binaryOn", "0"}}, std::nullopt, 1.2, 20, std::nullopt, false, false},
        {"explicit filter wins over legacy",
         {{"grayOn", "1"}, {"filter", "colorHSV"}},
         OCRFilterKind::colorPickHSV,
         1.2,
         20,
         std::nullopt,
         false,
         false},
        {"explicit none wins over legacy",
         {{"filter", "none"}, {"binaryOn", "1"}},
         std::nullopt,
         1.2,
         20,
         std::nullopt,
         false,
         false},
        {"invert keys change nothing",
         {{"invertC", "3"}, {"invertOn", "1"}},
         std::nullopt,
         1.2,
         20,
         std::nullopt,
         false,
         false},
    };

    for (const auto& c : cases) {
        OCRFilterSettings s = parse(c.pairs);
        EXPECT_EQ(s.selected, c.selected) << c.what;
        EXPECT_EQ(s.contrastOf(OCRFilterKind::binary), c.binaryContrast) << c.what;
        EXPECT_EQ(s.contrastOf(OCRFilterKind::colorPickHSV), c.colorContrast) << c.what;
        EXPECT_EQ(s.contrast.size(), 2u) << c.what;
        EXPECT_EQ(s.pickedColor, c.color) << c.what;
        EXPECT_EQ(s.shapeFilter, c.shape) << c.what;
        EXPECT_EQ(s.alsoOriginal, c.original) << c.what;
    }
}

TEST_P(FilterCodec, OtherKeysAreRefusedAndChangeNothing)
{
    OCRFilterHeaderParser parser;
    for (const char* key : {"threshold", "Filter", "filter ", "", "filterc", "binaryc"})
        EXPECT_FALSE(parser.apply(key, "binary")) << key;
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
    s.contrast[OCRFilterKind::colorPickHSV] = 12.75;
    OCRFilterHeaderParser parser;
    for (const auto& line : s.headerLines()) {
        auto eq = line.find('=');
        ASSERT_TRUE(parser.apply(std::string_view(line).substr(1, eq - 1), std::string_view(line).substr(eq + 1)));
    }
    EXPECT_EQ(parser.settings(), s);
}

ZEMBLARO_UNDER_TEST_LOCALES(FilterCodec);

/*
 * Checks the conversions between numbers and text: compact writing, strict reading of decimals and
 * integers, and byte sizes for people to read. The readers give no value unless the whole text is
 * a number.
 */
#include "core/NumberText.h"

#include "CompactStringCases.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace zemblaro;

TEST(CompactString, WritesWholeNumbersAsIntegersAndTheRestWithPercentG)
{
    for (const auto& c : zemblaro::testing::kCompactStringCases)
        EXPECT_EQ(compactString(c.value), c.text) << c.value;
}

TEST(ParseDecimal, AcceptsTheStrtodFormsOnlyWhenTheWholeTextIsTheNumber)
{
    EXPECT_EQ(parseDecimal("1e3"), 1000.0);
    EXPECT_EQ(parseDecimal("0x1p-1"), 0.5);
    // NaN is not equal to itself, so isnan has to do the comparison.
    EXPECT_TRUE(std::isnan(*parseDecimal("nan")));
    EXPECT_EQ(parseDecimal("-2.5"), -2.5);
    EXPECT_FALSE(parseDecimal("0.5 "));
    // strtod itself skips leading white space, so this needs a check of its own.
    EXPECT_FALSE(parseDecimal(" 0.5"));
    EXPECT_FALSE(parseDecimal(""));
    EXPECT_FALSE(parseDecimal("0.9\r"));
    EXPECT_FALSE(parseDecimal("abc"));
}

TEST(ParseInteger, AcceptsSignedDigitsWithinSixtyFourBits)
{
    EXPECT_EQ(parseInteger("+12"), 12);
    EXPECT_EQ(parseInteger("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
    // One past the largest signed 64-bit value is refused, not wrapped or clamped.
    EXPECT_FALSE(parseInteger("9223372036854775808"));
    EXPECT_FALSE(parseInteger("1.0"));
    EXPECT_FALSE(parseInteger("-"));
    EXPECT_FALSE(parseInteger(" 1"));
}

TEST(ByteSizeText, RoundsUpToATenthOfTheLargestUnit)
{
    // 1025 bytes are just over 1 KiB and round up to 1.1. The unit is chosen before rounding, so
    // one byte short of 1 MiB reads "1024 KiB", and MiB is the largest unit.
    struct Case
    {
        std::uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0 bytes"},
        {1, "1 byte"},
        {1023, "1023 bytes"},
        {1024, "1 KiB"},
        {1025, "1.1 KiB"},
        {40 * 1024, "40 KiB"},
        {1024 * 1024 - 1, "1024 KiB"},
        {1024 * 1024, "1 MiB"},
        {16 * 1024 * 1024 + 1, "16.1 MiB"},
        {1536 * 1024, "1.5 MiB"},
        {std::uint64_t{1} << 30, "1024 MiB"},
    };

    for (const auto& c : cases)
        EXPECT_EQ(byteSizeText(c.bytes), c.text) << c.bytes;
}

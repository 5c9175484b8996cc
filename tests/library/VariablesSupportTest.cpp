/*
 * Tests the text helpers behind the variables window on plain values, without a window or a store:
 * numbers, placeholders, free names, and checks on characters.
 */
#include "library/VariablesWindowSupport.h"

#include <gtest/gtest.h>

namespace zemblaro::library {
namespace {

TEST(VariablesSupport, NumbersAreNormalisedWithTheFallbackAndOnlyFiniteValues)
{
    struct Case
    {
        const char* text;
        const char* fallback;
        const char* expected;
    };

    // A text that is no finite number gives way to the fallback, and if that fails too the result
    // is "0". 1e400 is too large for a double and fails. "1,000" reads as 1.000 and gives 1, while
    // "1.000,5" would have two points, so the fallback 3 is used.
    for (const Case& c : {Case{"12.0", "", "12"},     Case{" 7 ", "", "7"},          Case{"3.50", "", "3.5"},
                          Case{"1e3", "", "1000"},    Case{"abc", "", "0"},          Case{"abc", "42", "42"},
                          Case{"abc", " 42", "0"},  // the fallback is read untrimmed
                          Case{"-0.25", "", "-0.25"}, Case{"\n8\t", "", "8"},        Case{"inf", "", "0"},
                          Case{"nan", "5", "5"},      Case{"-infinity", "nan", "0"}, Case{"1e400", "", "0"},
                          Case{"0.1", "", "0.1"},     Case{"7,25", "", "7.25"},  // a decimal comma is the point
                          Case{" -0,5 ", "", "-0.5"}, Case{"1,000", "", "1"},        Case{"1.000,5", "3", "3"},
                          Case{"1,2,3", "", "0"},     Case{"inf,0", "4", "4"},       Case{"", "", "0"}})
        EXPECT_EQ(normalisedNumberText(c.text, c.fallback), c.expected) << c.text << " / " << c.fallback;
}

TEST(VariablesSupport, FormattingFillsEachPlaceholderOnceSoNamesStayAsTyped)
{
    EXPECT_EQ(formatText("%@ — %d variable(s) inside will be moved out of the group.", {"Logins", "3"}),
              "Logins — 3 variable(s) inside will be moved out of the group.");
    // The inserted name holds markers itself. The 2 must go to the format's own %d, not to the one
    // in the name.
    EXPECT_EQ(formatText("%@ — %d variable(s) inside", {"a %d b %@ %1", "2"}), "a %d b %@ %1 — 2 variable(s) inside");
    EXPECT_EQ(formatText("%d%%", {"5"}), "5%");
    // A placeholder without an argument is filled with nothing.
    EXPECT_EQ(formatText("%@ (empty group)", {}), " (empty group)");
}

TEST(VariablesSupport, FreeNamesCountUpFromTwo)
{
    std::vector<std::string> taken = {"New Variable", "New Variable 2"};
    // Captures the list by reference, so the new list below is used too.
    auto isTaken = [&](const std::string& n) {
        return std::find(taken.begin(), taken.end(), n) != taken.end();
    };
    EXPECT_EQ(firstFreeName("New Variable", isTaken), "New Variable 3");
    // The plain name is tried first, even when a numbered one is taken.
    taken = {"New Variable 2"};
    EXPECT_EQ(firstFreeName("New Variable", isTaken), "New Variable");
}

TEST(VariablesSupport, NumericFirstCharactersOfAnyScript)
{
    // Not only ASCII digits count: other scripts, superscripts, fractions and Roman numeral signs
    // do too.
    for (const char* text : {"1abc", "٣x", "²x", "½", "Ⅻ", "９"})
        EXPECT_TRUE(startsWithNumeric(text)) << text;
    // Only the first character matters, so "x²" passes as not numeric.
    for (const char* text : {"", "a1", "_1", "x²", "é"})
        EXPECT_FALSE(startsWithNumeric(text)) << text;
    EXPECT_TRUE(containsLineBreak("a\nb"));
    // U+2028 is the Unicode line separator.
    EXPECT_TRUE(containsLineBreak("a\u2028b"));
    EXPECT_FALSE(containsLineBreak("a b"));
}

}  // namespace
}  // namespace zemblaro::library

/*
 * Checks the replacement of {...} in text by variable values or by the result of arithmetic on
 * them. The content of the braces is first looked up as a variable name, then evaluated as an
 * expression, and if neither works the text stays as it was, braces included. Results are written
 * as formatNumber writes them, which has its own test at the end. The fixture gives each test a
 * fresh store with three variables, to which tests add more through set.
 */
#include "stores/Placeholders.h"

#include "support/TempDir.h"

#include "stores/ImageStores.h"
#include "stores/VariableStore.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

namespace zemblaro {
namespace {

using testing::TempDir;

// The order of the fields matters: the store is built from a directory and the image store, and
// the image store from its own directory, so each must be declared after what it uses.
class PlaceholdersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The values cover three situations: a plain number, text that is a number once its spaces
        // are trimmed, and text that is no number.
        m_store.replaceTree({Variable{"AAAAAAAA-0000-4000-8000-000000000001", "a", "5", VariableType::number, false},
                             Variable{"AAAAAAAA-0000-4000-8000-000000000002", "b", " 2 ", VariableType::text, false},
                             Variable{"AAAAAAAA-0000-4000-8000-000000000003", "t", "hi", VariableType::text, false}});
    }

    // Values go in as text even when they look like numbers, so the tests exercise the conversion
    // from text.
    void set(const std::string& key, const std::string& value) { m_store.setValue(key, value, VariableType::text); }

    std::string expand(const std::string& text) { return substitutePlaceholders(text, m_store); }

    TempDir m_dir;
    TempDir m_imageDir;
    VariableImageStore m_images{m_imageDir.path()};
    VariableStore m_store{m_dir.path(), m_images};
};

TEST_F(PlaceholdersTest, EveryCaseGivesItsText)
{
    struct Case
    {
        const char* text;
        const char* expected;
    };

    // With a = 5 and b = 2, {a*2+b} gives 12 and {2--a} gives 2 - (-5) = 7. Equal operators group
    // from the left, so {8-3-2} is 3 and {16/4/2} is 2. Division follows floating point, giving
    // inf or nan instead of failing. A number written in an expression takes no exponent, so {1e3}
    // stays. The Korean case splits its literal before the 5, which would otherwise be read as
    // part of the hex escape.
    const Case cases[] = {
        {"x{a}y", "x5y"},
        {"{ a }", "5"},
        {"{t}", "hi"},
        {"{t+1}", "{t+1}"},
        {"{a*2+b}", "12"},
        {"{a*(2+b)}", "20"},
        {"{-a}", "-5"},
        {"{2--a}", "7"},
        {"{10/4}", "2.5"},
        {"{a/0}", "inf"},
        {"{-a/0}", "-inf"},
        {"{0/0}", "nan"},
        {"{0*-1}", "-0"},
        {"{missing}", "{missing}"},
        {"{a b}", "{a b}"},
        {"{}", "{}"},
        {"{ \n }", "{ \n }"},
        {"{1e3}", "{1e3}"},
        {"{.5*2}", "1"},
        {"{a", "{a"},
        {"a}", "a}"},
        {"{{a}}", "{{a}}"},
        {"{ (a) }", "5"},
        {"{\ta\t*\t2 }", "10"},
        {"{+-+a}", "-5"},
        {"{1.2.3}", "{1.2.3}"},
        {"{.}", "{.}"},
        {"{(1+2}", "{(1+2}"},
        {"{1+}", "{1+}"},
        {"{2*3)}", "{2*3)}"},
        {"{1\n+1}", "{1\n+1}"},  // a line break inside an expression
        {"{0.1+0.2}", "0.30000000000000004"},
        {"{8-3-2}", "3"},
        {"{16/4/2}", "2"},
        {"{_x}", "{_x}"},
        {"{\xD9\xA1+1}", "{\xD9\xA1+1}"},  // digits of another script do not convert
        {"{a}{b}{t} {a}", "5 2 hi 5"},
        {"\xED\x95\x9C{a}\xEA\xB8\x80",
         "\xED\x95\x9C"
         "5\xEA\xB8\x80"},
        {"no braces at all", "no braces at all"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(expand(c.text), c.expected) << c.text;
}

// Evaluated, {a+1} would be 6, so getting the stored text shows that the name was tried first. The
// inserted {a} stays as it is, so a value cannot start a chain or a loop of replacements.
TEST_F(PlaceholdersTest, KeyLookupComesBeforeEvaluationAndValuesAreNotExpandedAgain)
{
    set("a+1", "key wins");
    set("inner", "{a}");
    EXPECT_EQ(expand("{a+1}"), "key wins");
    EXPECT_EQ(expand("{inner}"), "{a}");
    EXPECT_EQ(expand("{ inner\n}"), "{a}");
}

TEST_F(PlaceholdersTest, VariableValuesConvertAsNumbersWholeOrNotAtAll)
{
    struct Case
    {
        const char* value;
        const char* expected;
    };

    // Surrounding blanks and line breaks are ignored, but one leftover character spoils the whole
    // value: 12abc is not taken as 12. Unlike numbers written in an expression, values may have an
    // exponent: 1e2 + 1 is 101.
    const Case cases[] = {
        {"\n 3.5 \t", "4.5"},
        {"-2", "-1"},
        {"+2", "3"},
        {"1e2", "101"},
        {"1,000", "{n+1}"},
        {"", "{n+1}"},
        {"12abc", "{n+1}"},
        {"0x10", "17"},  // strtod reads hexadecimal
    };
    for (const auto& c : cases) {
        set("n", c.value);
        EXPECT_EQ(expand("{n+1}"), c.expected) << c.value;
    }
    // Names may hold letters of any script, digits and "_".
    set("\xEA\xB0\x92_2", "4");
    EXPECT_EQ(expand("{\xEA\xB0\x92_2*2}"), "8");
}

// A parser that recursed for each bracket or sign without a limit could run out of stack at 100000
// levels. Past its limit the text has to come back untouched, whether the brackets are closed or
// not.
TEST_F(PlaceholdersTest, DeepNestingIsLeftUnchanged)
{
    std::string parens = "{" + std::string(100000, '(') + "1" + std::string(100000, ')') + "}";
    EXPECT_EQ(expand(parens), parens);
    std::string signs = "{" + std::string(100000, '-') + "1}";
    EXPECT_EQ(expand(signs), signs);
    std::string unclosed = "{" + std::string(100000, '(') + "}";
    EXPECT_EQ(expand(unclosed), unclosed);
    // Moderate nesting still works.
    EXPECT_EQ(expand("{" + std::string(50, '(') + "2" + std::string(50, ')') + "*-----3}"), "-6");
}

// German writes a decimal comma, so a conversion that followed the locale would stop at the point
// in 2.5 or print 0,25.
TEST_F(PlaceholdersTest, ResultsDoNotDependOnTheProcessLocale)
{
    const char* old = std::setlocale(LC_ALL, nullptr);
    // The text setlocale returns may be overwritten by the next call, so it is copied before the
    // locale changes.
    std::string saved = old ? old : "C";
    // A failed call leaves the locale as it was, so skipping here needs no restore.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8"))
        GTEST_SKIP() << "no German locale";
    set("d", "2.5");
    EXPECT_EQ(expand("{d*3}"), "7.5");
    EXPECT_EQ(formatNumber(0.25), "0.25");
    // The locale belongs to the whole process and would leak into later tests.
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(FormatNumberTest, WholeValuesBelow1e15AreIntegersEverythingElseShortest)
{
    struct Case
    {
        double value;
        const char* expected;
    };

    // 999999999999999 is the last whole value written out in full; from 1e15 on the exponent form
    // takes over. Shortest means the fewest digits that read back as the same double, which for
    // 0.1 + 0.2 takes 17. Negative zero keeps its sign, while nan loses it.
    const Case cases[] = {
        {3, "3"},
        {-3, "-3"},
        {0, "0"},
        {-0.0, "-0"},
        {2.5, "2.5"},
        {-0.5, "-0.5"},
        {0.1 + 0.2, "0.30000000000000004"},
        {999999999999999, "999999999999999"},
        {-999999999999999, "-999999999999999"},
        {1e15, "1e+15"},
        {1e300, "1e+300"},
        {1e-7, "1e-07"},
        {std::numeric_limits<double>::infinity(), "inf"},
        {-std::numeric_limits<double>::infinity(), "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), "nan"},
        {-std::numeric_limits<double>::quiet_NaN(), "nan"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(formatNumber(c.value), c.expected) << c.expected;
}

}  // namespace
}  // namespace zemblaro

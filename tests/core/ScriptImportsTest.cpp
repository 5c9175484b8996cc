/*
 * Checks how import lines such as "//@import Utils" are found, added and removed in a script's
 * source text. All three operations must agree on what such a line is, and must leave the rest of
 * the source byte for byte as it was. Very long lines show that the matching copes with large
 * input, and a random comparison holds the shared pattern to a simpler one with the same meaning.
 */
#include "core/ScriptImports.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <unicode/regex.h>

namespace zemblaro {
namespace {

using namespace ScriptImports;
using Names = std::vector<std::string>;

TEST(ScriptImportsTest, ReadsNamesFromEveryLineInOrderEachOnce)
{
    const std::string source = "//@import Utils\n"
                               "const a = 1;\n"
                               "\n"
                               "function f() {}\n"
                               "   //   @import   Math Tools  \t\n"
                               "f();\n"
                               "//@import Utils\n";
    // Utils is imported twice but listed once, at its first place. Blanks around a name are cut
    // off, while those inside "Math Tools" belong to it.
    EXPECT_EQ(scriptImports(source), (Names{"Utils", "Math Tools"}));
}

TEST(ScriptImportsTest, RecognisesOnlyImportLines)
{
    struct Case
    {
        // Blanks may stand before the slashes and before @import, but nothing else may. The
        // keyword is matched with its case, and a blank and a name must follow it.
        const char* line;
        Names expected;
    };

    // A line ends not only at \n or \r\n but also at a vertical tab, a form feed, U+0085, U+2028
    // and U+2029; the last three appear here as UTF-8 bytes.
    const Case cases[] = {
        {"//@importUtils", {}},
        {"/* //@import Utils */", {}},
        {"//@IMPORT Utils", {}},
        {"// @Import Utils", {}},
        {"x //@import Utils", {}},
        {"/ /@import Utils", {}},
        {"//@import   ", {}},
        {"//@import", {}},
        {"\t//\t@import\tTab Name\t", {"Tab Name"}},
        {"//@import a  b", {"a  b"}},
        {"//@import \xED\x95\x9C\xEA\xB8\x80 lib", {"\xED\x95\x9C\xEA\xB8\x80 lib"}},
        {"//@import Utils\r\n//@import Math", {"Utils", "Math"}},
        {"//@import A\x0B//@import B\x0C//@import C", {"A", "B", "C"}},
        {"//@import A\xC2\x85//@import B\xE2\x80\xA8//@import C\xE2\x80\xA9//@import D", {"A", "B", "C", "D"}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scriptImports(c.line), c.expected) << c.line;
}

TEST(ScriptImportsTest, AddsAfterTheLeadingImportLines)
{
    struct Case
    {
        // The new line goes behind the unbroken run of import lines at the very top. An empty
        // first line already ends that run, so Math goes in front of it. If the last import has no
        // line break, one is put before the new line and none after it. The added break is \n even
        // where the source uses \r\n.
        const char* source;
        const char* expected;
    };

    const Case cases[] = {
        {"//@import A\n//@import B\ncode();", "//@import A\n//@import B\n//@import Math\ncode();"},
        {"code();\n//@import A", "//@import Math\ncode();\n//@import A"},
        {"", "//@import Math\n"},
        {"//@import A", "//@import A\n//@import Math"},
        {"\n//@import A", "//@import Math\n\n//@import A"},
        {"code();\n//@import Math", "code();\n//@import Math"},  // already imported further down
        {"  // @import   Math  \nx", "  // @import   Math  \nx"},
        {"//@import A\r\ncode();", "//@import A\r\n//@import Math\ncode();"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(addScriptImport("Math", c.source), c.expected) << c.source;
    // Names are compared with their case, so Math does not count as math.
    EXPECT_EQ(addScriptImport("math", "//@import Math"), "//@import Math\n//@import math");
}

TEST(ScriptImportsTest, RemovesEveryImportLineOfTheName)
{
    const std::string source = "//@import Utils\n//@import Math\ncode();\n  //  @import Utils  \n// Utils\n";
    // An import line goes together with its line break, so no empty line stays behind. "// Utils"
    // merely mentions the name and is kept.
    EXPECT_EQ(removeScriptImport("Utils", source), "//@import Math\ncode();\n// Utils\n");
    EXPECT_EQ(removeScriptImport("utils", source), source);
    EXPECT_EQ(removeScriptImport("Math", "//@import Math"), "");
}

TEST(ScriptImportsTest, VeryLongLinesWork)
{
    // These lengths put the pattern to the test: one that tries the following blanks anew at each
    // character needs time that grows with the square of the length, or runs out of matching
    // stack.
    std::string longName(1'000'000, 'n');
    EXPECT_EQ(scriptImports("//@import " + longName + "   \ncode();"), Names{longName});

    // Long runs of inner spaces: the name still runs to the last non-space character.
    std::string spaced = "a" + std::string(200'000, ' ') + "b";
    EXPECT_EQ(scriptImports("//@import " + spaced + std::string(100'000, ' ')), Names{spaced});

    // A long line that only looks like the start of one.
    std::string notImport = "//@import " + std::string(300'000, 'x') + "\r" + std::string(300'000, ' ') + "y";
    // The \r ends the first line, so its name is 300,000 times x. Removing "x" must compare whole
    // names and not beginnings.
    EXPECT_EQ(removeScriptImport("x", notImport), notImport);

    std::string minified = "var a=1;" + std::string(2'000'000, ';');
    EXPECT_EQ(addScriptImport("Lib", minified), "//@import Lib\n" + minified);
}

// The pattern in its plain form: the shared pattern must capture exactly what this captures.
std::optional<std::string> plainMatch(const icu::RegexPattern& plain, const icu::UnicodeString& line)
{
    UErrorCode status = U_ZERO_ERROR;
    // The matcher belongs to the caller and keeps referring to line instead of copying it, so line
    // must outlive it.
    std::unique_ptr<icu::RegexMatcher> m(plain.matcher(line, status));
    if (!m->find(0, status))
        return std::nullopt;
    std::string out;
    // toUTF8String appends to its argument, so out has to start empty.
    m->group(1, status).toUTF8String(out);
    return out;
}

TEST(ScriptImportsTest, TheSharedPatternCapturesWhatThePlainPatternCaptures)
{
    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    std::unique_ptr<icu::RegexPattern> plain(icu::RegexPattern::compile(
        icu::UnicodeString::fromUTF8(R"(^\s*//\s*@import\s+(\S.*?)\s*$)"), 0, parseError, status));
    ASSERT_TRUE(U_SUCCESS(status));
    // Holds what the two patterns might treat differently: blanks outside ASCII, line ends that
    // the dot does not match, and the characters that could begin a second import.
    const char16_t alphabet[] = {u' ', u'\t', u'a', u'/', u'@', u'\r', u'\u00A0', u'\u2028', u'b', u'\u3000'};
    // The seed is fixed, so a line that fails comes up again in the next run.
    std::mt19937 random(7);
    for (int i = 0; i < 20000; ++i) {
        icu::UnicodeString line;
        // Only the first two entries, blank and tab, may stand before the slashes, and at most two
        // of them. The tail further down draws up to 11 characters from all ten.
        for (unsigned k = random() % 3; k > 0; --k)
            line += alphabet[random() % 2];
        line += u"//";
        if (random() % 2)
            line += u' ';
        line += u"@import";
        for (unsigned k = random() % 12; k > 0; --k)
            line += alphabet[random() % 10];
        std::unique_ptr<icu::RegexMatcher> shared(scriptImportRegex().matcher(line, status));
        std::optional<std::string> got;
        if (shared->find(0, status)) {
            got.emplace();
            shared->group(1, status).toUTF8String(*got);
        }
        std::string text;
        line.toUTF8String(text);
        // Comparing optionals also catches a line that only one of the two patterns matches.
        ASSERT_EQ(got, plainMatch(*plain, line)) << text;
    }
}

}  // namespace
}  // namespace zemblaro

/*
 * Checks a scan over raw JSON text that tracks nesting and counts values, and the parse that
 * relies on it. The helpers build texts right at a bound and just past it, so an error of one
 * shows up on either side. parseBoundedJson reports a refused text as a discarded value, and
 * malformed text ends the same way.
 */
#include "core/JsonDepth.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace zemblaro;

namespace {

// Repeats open, then close, so nested(3) gives "[[[]]]". An open string with two brackets in it
// adds two levels per repeat.
std::string nested(std::size_t depth, const std::string& open = "[", const std::string& close = "]")
{
    std::string text;
    for (std::size_t i = 0; i < depth; ++i)
        text += open;
    for (std::size_t i = 0; i < depth; ++i)
        text += close;
    return text;
}

}  // namespace

TEST(JsonDepth, CountsOnlyBracketsThatNest)
{
    // In the mixed case each repeat opens an object and a list, so kMaxJsonDepth / 2 + 1 repeats
    // pass the bound whether it is even or odd.
    struct Case
    {
        std::string what;
        std::string text;
        bool within;
    } cases[] = {
        {"scalar", "42", true},
        {"empty", "", true},
        {"at the bound", nested(kMaxJsonDepth), true},
        {"one past the bound", nested(kMaxJsonDepth + 1), false},
        {"objects past the bound", nested(kMaxJsonDepth + 1, "{\"a\":", "}"), false},
        {"objects and arrays mixed", nested(kMaxJsonDepth / 2 + 1, "{\"a\":[", "]}"), false},
        {"many lists side by side", "[" + std::string(10000, '.') + "]", true},
        {"siblings do not add up",
         "[" +
             [] {
                 std::string s;
                 // These siblings open 10000 brackets in total, yet with the outer list the text
                 // is 11 deep at most. It passes because closing a bracket gives its level back.
                 for (int i = 0; i < 1000; ++i)
                     s += (i ? "," : "") + nested(10);
                 return s;
             }()
             + "]",
         true},
        {"brackets inside a text", "[\"" + std::string(1000, '[') + "\"]", true},
        {"an escaped quote keeps the text open", "[\"\\\"" + std::string(1000, '{') + "\"]", true},
        {"an escaped backslash ends before the quote", "[\"\\\\\"" + nested(kMaxJsonDepth) + "]", false},
        {"stray closing brackets", std::string(1000, ']') + nested(kMaxJsonDepth + 1), false},
    };

    // The stray-bracket row needs a depth that does not sink below zero: 1000 unmatched closers
    // would otherwise hide the levels that follow. In the escaped-backslash row the string has
    // ended, so the outer list plus kMaxJsonDepth more is one too deep.
    for (const auto& c : cases)
        EXPECT_EQ(jsonDepthWithin(c.text), c.within) << c.what;
}

TEST(JsonDepth, ParsingRefusesDeepTextsWithoutBuildingThem)
{
    // Each level dumps as one "[" and one "]", so the size proves that every level was built.
    EXPECT_EQ(parseBoundedJson<nlohmann::json>(nested(kMaxJsonDepth)).dump().size(), 2 * kMaxJsonDepth);
    for (std::size_t depth : {kMaxJsonDepth + 1, std::size_t{100000}}) {
        EXPECT_TRUE(parseBoundedJson<nlohmann::json>(nested(depth)).is_discarded()) << depth;
        EXPECT_TRUE(parseBoundedJson<nlohmann::ordered_json>(nested(depth, "{\"k\":", "}")).is_discarded()) << depth;
    }
    EXPECT_TRUE(parseBoundedJson<nlohmann::json>("{ not json").is_discarded());
    EXPECT_EQ(parseBoundedJson<nlohmann::json>(R"({"a": [1, "[["]})")["a"][1], "[[");
}

// Every value counts once, the outermost included, wherever it stands; what a text holds in its
// strings never does.
TEST(JsonDepth, CountsTheValuesATextWouldBuild)
{
    struct Case
    {
        std::string what;
        std::string text;
        // Keys are not values: the members row counts the object, 1, the list, true, null and {},
        // which makes 6.
        std::size_t values;
    } cases[] = {
        {"a scalar", "42", 1},
        {"an empty list", "[]", 1},
        {"an empty list with spaces", "[ \n ]", 1},
        {"lists of empty lists", "[[],[],{}]", 4},
        {"members", R"({"a": 1, "b": [true, null], "c": {}})", 6},
        {"an indented file", "[\n  {\n    \"kind\": \"scenario\",\n    \"actions\": []\n  }\n]\n", 4},
        {"commas and brackets inside texts", R"(["[1,2,{3}]", "\"[,]\"", "\\"])", 4},
    };

    for (const auto& c : cases) {
        JsonScan scan = scanJson(c.text);
        EXPECT_TRUE(scan.within()) << c.what;
        EXPECT_EQ(scan.values, c.values) << c.what;
    }
}

// A 48 MB file of empty lists once took more than 3 GB to import; the count refuses such a text
// before anything is built, whatever its size in bytes.
TEST(JsonDepth, RefusesTextsOfMoreValuesThanTheBound)
{
    // Gives count empty lists inside one outer list, thus count + 1 values. The text takes 3 *
    // count + 1 bytes, or 2 when count is 0, so the reserve covers it.
    auto lists = [](std::size_t count) {
        std::string text = "[";
        text.reserve(count * 3 + 2);
        for (std::size_t i = 0; i < count; ++i)
            text += i ? ",[]" : "[]";
        return text + "]";
    };
    // 999 lists and the outer one make 1000 values, which is still within; one more list passes
    // the bound.
    EXPECT_TRUE(scanJson(lists(999), kMaxJsonDepth, 1000).within());
    JsonScan over = scanJson(lists(1000), kMaxJsonDepth, 1000);
    EXPECT_TRUE(over.tooManyNodes);
    // The two limits are reported apart, and this text is just two levels deep.
    EXPECT_FALSE(over.tooDeep);
    EXPECT_TRUE(scanJson("[1, 2, 3]", kMaxJsonDepth, 3).tooManyNodes);
    EXPECT_TRUE(scanJson("[1, 2, 3]", kMaxJsonDepth, 4).within());

    // The program's own bound, on a text of 30 MB.
    const std::string big = lists(kMaxJsonNodes);
    EXPECT_TRUE(scanJson(big).tooManyNodes);
    EXPECT_TRUE(parseBoundedJson<nlohmann::json>(big).is_discarded());
    EXPECT_TRUE(mayHoldMoreNodes(big.size()));
    EXPECT_TRUE(scanJson(lists(kMaxJsonNodes - 1)).within());

    // Each value past the first takes two bytes at least, so a text shorter than twice the bound
    // cannot pass it and need not be counted.
    auto densest = [](std::size_t values) {
        // Packs values into the fewest bytes: a lone "0", or a list of zeros such as "[0,0,0]" for
        // 4. The length is 2 * values - 1.
        std::string text = values == 1 ? "0" : "[";
        for (std::size_t i = 1; i < values; ++i)
            text += i + 1 < values ? "0," : "0]";
        return text;
    };
    for (std::size_t bound : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{1000}}) {
        const std::string at = densest(bound);
        const std::string past = densest(bound + 1);
        // For a bound of 7 the text at the bound has 13 bytes and the one past it 15. The size
        // test must answer false for the first and true for the second.
        EXPECT_FALSE(mayHoldMoreNodes(at.size(), bound)) << at;
        EXPECT_TRUE(scanJson(at, kMaxJsonDepth, bound).within()) << at;
        EXPECT_TRUE(mayHoldMoreNodes(past.size(), bound)) << past;
        EXPECT_TRUE(scanJson(past, kMaxJsonDepth, bound).tooManyNodes) << past;
    }
}

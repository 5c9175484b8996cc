#include "core/JsonDepth.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace zemblaro;

namespace {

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

    for (const auto& c : cases)
        EXPECT_EQ(jsonDepthWithin(c.text), c.within) << c.what;
}

TEST(JsonDepth, ParsingRefusesDeepTextsWithoutBuildingThem)
{
    EXPECT_EQ(parseBoundedJson<nlohmann::json>(nested(kMaxJsonDepth)).dump().size(), 2 * kMaxJsonDepth);
    for (std::size_t depth : {kMaxJsonDepth + 1, std::size_t{100000}}) {
        EXPECT_TRUE(parseBoundedJson<nlohmann::json>(nested(depth)).is_discarded()) << depth;
        EXPECT_TRUE(parseBoundedJson<nlohmann::ordered_json>(nested(depth, "{\"k\":", "}")).is_discarded()) << depth;
    }
    EXPECT_TRUE(parseBoundedJson<nlohmann::json>("{ not json").is_discarded());
    EXPECT_EQ(parseBoundedJson<nlohmann::json>(R"({"a": [1, "[["]})")["a"][1], "[[");
}

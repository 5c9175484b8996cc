/*
 * Checks base64 in both directions with standard padding, and that the decoder gives no value for
 * malformed text.
 */
#include "core/Base64.h"

#include <gtest/gtest.h>

namespace zemblaro {
namespace {

TEST(Base64, EncodesAndDecodesTheStandardAlphabet)
{
    // The last row states its length, since a plain C string would end at its zero byte.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {std::string("\xFB\xFF\x00", 3), "+/8A"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(base64Encode(bytes), text);
        EXPECT_EQ(base64Decode(text), bytes);
    }
}

TEST(Base64, RejectsWhatIsNotStrictBase64)
{
    for (const char* text : {"Zg=", "Zg", "Z===", "Zg==Zg==", "Zm9v\n", "Zm-v", "Zm_v", "=Zm9", "Z=g="})
        EXPECT_FALSE(base64Decode(text)) << text;
}

}  // namespace
}  // namespace zemblaro

/*
 * Checks the text helpers on short literals, many written as byte escapes so that the exact
 * composed, decomposed or broken sequence is visible.
 */
#include "core/Unicode.h"

#include <gtest/gtest.h>

using namespace zemblaro;

TEST(UnicodeText, NormalisesAndCutsIntoUserPerceivedCharacters)
{
    EXPECT_EQ(unicode::nfc("e\xCC\x81"), "\xC3\xA9");
    EXPECT_EQ(unicode::nfc("\xE1\x84\x92\xE1\x85\xA1\xE1\x86\xAB"), "한");
    // A byte that is not UTF-8 passes through nfc unchanged, while codePoints turns it into
    // U+FFFD.
    EXPECT_EQ(unicode::nfc("\xFF"), "\xFF");
    using V = std::vector<std::string>;
    EXPECT_EQ(unicode::graphemeClusters("ae\xCC\x81한"), (V{"a", "e\xCC\x81", "한"}));
    EXPECT_EQ(unicode::graphemeClusters("👍🏽!"), (V{"👍🏽", "!"}));
    EXPECT_EQ(unicode::graphemeClusters("\r\n"), V{"\r\n"});
    EXPECT_TRUE(unicode::graphemeClusters("").empty());
    EXPECT_EQ(unicode::codePoints("a\xFF"), std::u32string(U"a\uFFFD"));
    EXPECT_EQ(unicode::utf8(U"한✓"), "한✓");
    EXPECT_TRUE(unicode::isValidUtf8("한"));
    // These bytes would encode the surrogate U+D800, which UTF-8 does not allow.
    EXPECT_FALSE(unicode::isValidUtf8("\xED\xA0\x80"));
}

TEST(UnicodeText, TrimsTheTwoWhiteSpaceSets)
{
    EXPECT_EQ(unicode::trimmed(" \t\n\r\xC2\xA0x y\xE2\x80\xA8\n"), "x y");
    // Line breaks are not in this set, so the final newline also shields the space before it.
    EXPECT_EQ(unicode::trimmedSpaces(" \t\xC2\xA0x y \n"), "x y \n");
    EXPECT_EQ(unicode::trimmedSpaces("\rx\t"), "\rx");
    EXPECT_TRUE(unicode::isWhitespace(U'\t'));
    EXPECT_FALSE(unicode::isWhitespace(U'\n'));
    EXPECT_TRUE(unicode::isWhitespaceOrNewline(U'\n'));
    EXPECT_TRUE(unicode::isNewline(0x2028));
    EXPECT_EQ(unicode::lowercased("ÄBC İ"), "äbc i̇");
    EXPECT_EQ(unicode::lowercased("COMMAND"), "command");
}

#include "vision/FuzzyOCRMatch.h"

#include <gtest/gtest.h>

using namespace zemblaro;
using namespace zemblaro::FuzzyOCRMatch;

TEST(FuzzyOCRMatch, DecomposesHangulIntoJamoCodes)
{
    EXPECT_EQ(jamoCodes("가"), (std::vector<int>{0, 100}));
    EXPECT_EQ(jamoCodes("각"), (std::vector<int>{0, 100, 201}));
    EXPECT_EQ(jamoCodes("힣"), (std::vector<int>{18, 120, 227}));
    EXPECT_EQ(jamoCodes("a 1\t"), (std::vector<int>{1097, 1049}));
    EXPECT_TRUE(jamoCodes(" \n").empty());
    // White space with a combining mark on it is still one white-space character.
    EXPECT_EQ(jamoCodes("a \u0301b"), (std::vector<int>{1097, 1098}));
    // A syllable with a combining mark is not a bare syllable: one code per scalar.
    EXPECT_EQ(jamoCodes("가\u0301"), (std::vector<int>{0xAC00 + 1000, 0x301 + 1000}));
    EXPECT_EQ(confusionCosts().size(), 53u);
}

TEST(FuzzyOCRMatch, FindsANeedleWithOneSyllableOffByOneComponent)
{
    struct Case
    {
        const char* needle;
        const char* haystack;
        std::optional<Range> range;
    } cases[] = {
        {"가나", "다가너라", Range{1, 3}},
        {"가나", "다거너라", std::nullopt},
        {"각", "가", Range{0, 1}},
        {"abc", "abd", std::nullopt},
        {"", "abc", Range{0, 0}},
        {"abcd", "abc", std::nullopt},
        {"bc", "abc", Range{1, 3}},
    };

    for (const auto& c : cases)
        EXPECT_EQ(findRange(c.needle, c.haystack), c.range) << c.needle << " in " << c.haystack;
}

TEST(FuzzyOCRMatch, WeighsLookAlikesAndSilentConsonants)
{
    auto cost = [](const char* a, const char* b) {
        return weightedDistance(jamoCodes(a), jamoCodes(b));
    };
    EXPECT_DOUBLE_EQ(cost("아이", "이"), 1.4);
    EXPECT_DOUBLE_EQ(similarity("아이", "이"), 1 - 1.4 / 4);
    EXPECT_DOUBLE_EQ(cost("O", "o"), 0.1);
    EXPECT_DOUBLE_EQ(cost("0", "o"), 0.25);
    EXPECT_DOUBLE_EQ(cost("l", "1"), 0.2);
    EXPECT_DOUBLE_EQ(cost("c", "e"), 0.4);
    EXPECT_DOUBLE_EQ(cost("D", "d"), 0.1);
    EXPECT_DOUBLE_EQ(cost("A", "B"), 1.0);
    // A vowel never stands for a consonant, nor a Hangul part for a Latin letter.
    EXPECT_DOUBLE_EQ(weightedDistance({100}, {0}), 1.0);
    EXPECT_DOUBLE_EQ(weightedDistance({0}, {1097}), 1.0);
    EXPECT_DOUBLE_EQ(weightedDistance({}, {11, 221, 5}), 1.9);
    EXPECT_DOUBLE_EQ(weightedDistance({}, {}), 0);
    EXPECT_DOUBLE_EQ(similarity("", ""), 1);
    EXPECT_DOUBLE_EQ(similarity("a", ""), 0);
}

TEST(FuzzyOCRMatch, ScoresTheBestWindowAroundTheTargetLength)
{
    auto [exact, exactRange] = score("확인", "확인");
    EXPECT_DOUBLE_EQ(exact, 1);
    EXPECT_EQ(exactRange, (Range{0, 2}));

    auto [spaced, spacedRange] = score("확 인", "확인");
    EXPECT_DOUBLE_EQ(spaced, 1);
    EXPECT_EQ(spacedRange, (Range{0, 2}));

    // The two-character windows all fall short; the first three-character window is exact.
    auto [login, loginRange] = score("로그인하기", "로그인");
    EXPECT_DOUBLE_EQ(login, 1);
    EXPECT_EQ(loginRange, (Range{0, 3}));

    auto [inside, insideRange] = score("xx확인xx", "확인");
    EXPECT_DOUBLE_EQ(inside, 1);
    EXPECT_EQ(insideRange, (Range{2, 4}));

    // Equal scores keep the earlier window: "ab" at 0 beats "ab" at 3 and "abX" at 0.
    auto [tied, tiedRange] = score("abXab", "abc");
    EXPECT_DOUBLE_EQ(tied, 1 - 1.0 / 3);
    EXPECT_EQ(tiedRange, (Range{0, 2}));

    EXPECT_EQ(score("abc", "").first, 0);
    EXPECT_EQ(score("abc", "").second, (Range{0, 0}));
    EXPECT_EQ(score("   ", "확인").first, 0);
    EXPECT_EQ(score("\t\n", "확인").first, 0);
}

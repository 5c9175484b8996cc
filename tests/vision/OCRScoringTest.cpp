/*
 * Pins down how recognised text becomes scored candidates, from splitting the search text through
 * scoring, merging and choosing to the final jittered click area. The matching tests feed
 * hand-made observations with boxes in pixels, y growing downwards, so the expected values can be
 * worked out by hand. `obs` builds that input, `texts` flattens results for comparison, and
 * `candidate` skips the scoring to hand ready scores to the chooser. Where one loop serves a whole
 * table, a label or the search text is printed on failure to tell the cases apart.
 */
#include "vision/OCRScoring.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace zemblaro::testing {
namespace {

using namespace OCRScoring;
using FuzzyOCRMatch::Range;
using ::testing::ElementsAre;

// One reading per observation: the inner braces make the candidate list with `text` as its single
// entry.
OCRObservation obs(std::string text, Rect box)
{
    return OCRObservation{{std::move(text)}, box};
}

// Takes the first candidate of each observation and an empty string where there is none, so the
// output has as many entries as the input.
std::vector<std::string> texts(const std::vector<OCRObservation>& observations)
{
    std::vector<std::string> out;
    for (const auto& o : observations)
        out.push_back(o.candidates.empty() ? std::string() : o.candidates.front());
    return out;
}

// Both the ASCII comma and the full-width one separate keywords, and blank pieces are dropped. If
// nothing is left after that, the whole search text comes back unsplit, so the list has an entry
// even for an empty search.
TEST(OCRScoring, SplitsSearchTextsIntoKeywords)
{
    struct Case
    {
        std::string search;
        std::vector<std::string> keywords;
    };

    const Case cases[] = {
        {"확인, OK，시작", {"확인", "OK", "시작"}},
        {" , ", {" , "}},                   // nothing left after trimming: the text as written
        {"", {""}},                         // the empty keyword
        {",,", {",,"}},                     // only commas
        {"\tLog in \u3000, ", {"Log in"}},  // tabs and other space separators are trimmed
        {"a,,b", {"a", "b"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ocrKeywords(c.search), c.keywords) << c.search;
    // Unlike `ocrKeywords`, `splitSearchTerms` keeps a blank term: the space between the two
    // commas survives as an entry of its own.
    EXPECT_THAT(splitSearchTerms("a, ，b"), ElementsAre("a", " ", "b"));
    // Characters are counted, not bytes: two Hangul syllables and two letters give 4, although
    // each syllable takes three bytes in UTF-8.
    EXPECT_EQ(nonSpaceCharacterCount("확 인 OK"), 4u);
}

// Scores one observation at a time, so nothing can merge and exactly one candidate comes back.
// `extraLength` counts the non-space characters beyond the keyword: "Press OK now" has 10, less 2
// for "OK", which gives 8. When no keyword is found nothing is subtracted, as "Cancel" with its 6
// shows.
TEST(OCRScoring, ScoresSingleReadings)
{
    struct Case
    {
        const char* what;
        std::string text;
        std::string search;
        bool fuzzy;
        bool exactLength;
        double score;
        std::size_t extraLength;
        bool standalone;
        double matchX;  // the match box's x and width in a box at x 100, 200 wide
        double matchWidth;
    };

    // The match box is cut out of the observation's box in proportion to character positions,
    // spaces included. "확인 버튼" has 5 characters and the keyword covers the first 2, so the width
    // is 200 * 2 / 5 = 80. The exact-length veto sets the score to 0 but leaves this box as it
    // was; without a match the full box is kept.
    const Case cases[] = {
        {"a space inside the reading", "로그 인", "로그인", false, false, 1, 0, true, 100, 200},
        {"a longer reading", "확인 버튼", "확인", false, false, 1, 2, false, 100, 80},
        {"exact length vetoes the longer reading", "확인 버튼", "확인", false, true, 0, 2, false, 100, 80},
        {"exact length ignores spaces", "확 인", "확인", false, true, 1, 0, true, 100, 200},
        {"the keyword in the middle",
         "Press OK now",
         "OK",
         false,
         false,
         1,
         8,
         false,
         100 + 200 * 6.0 / 12,
         200 * 2.0 / 12},
        {"not found without fuzzy", "Cancel", "OK", false, false, 0, 6, false, 100, 200},
        {"one component off with fuzzy", "확인", "획인", true, false, 1, 0, true, 100, 200},
        {"empty search, fuzzy off", "Anything", "", false, false, 0, 8, false, 100, 200},
        {"empty search, fuzzy on", "Anything", "", true, false, 1, 8, false, 100, 200},
    };
    for (const Case& c : cases) {
        const auto candidates
            = scoredOCRCandidates({obs(c.text, {100, 50, 200, 20})}, c.search, c.fuzzy, c.exactLength);
        // Ends the test on a wrong count, because `front()` on an empty vector is undefined.
        ASSERT_EQ(candidates.size(), 1u) << c.what;
        const ScoredOCRCandidate& s = candidates.front();
        EXPECT_DOUBLE_EQ(s.score, c.score) << c.what;
        EXPECT_EQ(s.extraLength, c.extraLength) << c.what;
        EXPECT_EQ(s.standalone, c.standalone) << c.what;
        EXPECT_FALSE(s.merged) << c.what;
        EXPECT_DOUBLE_EQ(s.matchBox.x, c.matchX) << c.what;
        EXPECT_DOUBLE_EQ(s.matchBox.width, c.matchWidth) << c.what;
        EXPECT_EQ(s.matchBox.y, 50) << c.what;
        EXPECT_EQ(s.matchBox.height, 20) << c.what;
        EXPECT_EQ(s.box, (Rect{100, 50, 200, 20})) << c.what;
    }
}

// Between equal scores the order in the search text decides, not the order in the reading: "OK
// Yes" gives "Yes" when "Yes" is listed first.
TEST(OCRScoring, TheEarlierOfEquallyGoodKeywordsWins)
{
    EXPECT_EQ(bestKeywordMatch("OK Yes", "Yes, OK", false).keyword, "Yes");
    EXPECT_EQ(bestKeywordMatch("OK Yes", "OK, Yes", false).keyword, "OK");
    // A better later keyword replaces the first.
    const KeywordMatch m = bestKeywordMatch("Yes", "OK, Yes", false);
    EXPECT_EQ(m.keyword, "Yes");
    EXPECT_EQ(m.score, 1);
    EXPECT_EQ(m.range, (Range{0, 3}));
    // A keyword of spaces finds nothing exactly.
    EXPECT_EQ(exactKeywordMatch("abc", "  ").score, 0);
    EXPECT_FALSE(exactKeywordMatch("abc", "  ").range);
    // A keyword longer than the reading cannot be contained in it, even when the reading is its
    // beginning.
    EXPECT_EQ(exactKeywordMatch("ab", "abc").score, 0);
}

// The single boxes keep their own candidates and the merged run is appended after them. Neither
// half contains the keyword, so both score 0 and only the joined text can win.
TEST(OCRScoring, MergesNeighbouringBoxesOnALine)
{
    // 확 and 인, 20 high, 4 pixels apart.
    const std::vector<OCRObservation> pair{obs("확", {100, 50, 20, 20}), obs("인", {124, 50, 20, 20})};
    const auto candidates = scoredOCRCandidates(pair, "확인", false, false);
    ASSERT_EQ(candidates.size(), 3u);
    EXPECT_EQ(candidates[0].score, 0);
    EXPECT_EQ(candidates[1].score, 0);
    EXPECT_FALSE(candidates[0].standalone);  // a neighbour continues it
    const ScoredOCRCandidate& merged = candidates[2];
    EXPECT_TRUE(merged.merged);
    EXPECT_EQ(merged.text, "확인");
    EXPECT_EQ(merged.score, 1);
    // The merged box is the union of the two: from x 100 to 124 + 20 = 144, so 44 wide. The
    // keyword is the whole joined text, which makes the match box equal to it.
    EXPECT_EQ(merged.box, (Rect{100, 50, 44, 20}));
    EXPECT_EQ(merged.matchBox, merged.box);
    EXPECT_TRUE(merged.standalone);
    ASSERT_TRUE(bestOCRCandidate(candidates));
    EXPECT_TRUE(bestOCRCandidate(candidates)->merged);

    // A third box continuing the line makes the two-box run not stand-alone, and adds a run of
    // three; a fourth is never merged in.
    const std::vector<OCRObservation> four{obs("확", {100, 50, 20, 20}),
                                           obs("인", {124, 50, 20, 20}),
                                           obs("버", {148, 50, 20, 20}),
                                           obs("튼", {172, 50, 20, 20})};
    // Runs come out by their starting box, the shorter first. None is stand-alone, because each
    // leaves out a neighbour on at least one side, such as "확" before "인버튼".
    std::vector<std::string> runs;
    for (const auto& c : scoredOCRCandidates(four, "확인", false, false))
        if (c.merged)
            runs.push_back(c.text + (c.standalone ? " standalone" : ""));
    EXPECT_THAT(runs, ElementsAre("확인", "확인버", "인버", "인버튼", "버튼"));
}

// The test has a direction: it asks whether b continues a to the right. The gap may reach twice
// the height, and some overlap is allowed: the identical boxes have a gap of 0 - 50 = -50 and
// pass, while the b that starts first has 0 - 110 = -110 and fails. For height 20 the limit on the
// distance of the centres lies between 13 and 15.
TEST(OCRScoring, TellsAdjacentBoxes)
{
    struct Case
    {
        const char* what;
        Rect a;
        Rect b;
        bool adjacent;
    };

    const Case cases[] = {
        {"4 pixels apart", {0, 0, 50, 20}, {54, 0, 50, 20}, true},
        {"40 pixels apart (twice the height)", {0, 0, 50, 20}, {90, 0, 50, 20}, true},
        {"50 pixels apart", {0, 0, 50, 20}, {100, 0, 50, 20}, false},
        {"centres 15 apart on height 20", {0, 0, 50, 20}, {54, 15, 50, 20}, false},
        {"centres 13 apart on height 20", {0, 0, 50, 20}, {54, 13, 50, 20}, true},
        {"overlapping by a's width", {0, 0, 50, 20}, {0, 0, 50, 20}, true},
        {"b starts before a", {60, 0, 50, 20}, {0, 0, 50, 20}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(adjacent(c.a, c.b), c.adjacent) << c.what;
}

// Sets `box` and `matchBox` to the same rectangle, so a tie-break by place gives the same answer
// whichever of them it reads. Fields not set here keep their defaults.
ScoredOCRCandidate candidate(std::string text, double score, bool standalone, std::size_t extra, Rect matchBox)
{
    ScoredOCRCandidate c;
    c.text = std::move(text);
    c.score = score;
    c.standalone = standalone;
    c.extraLength = extra;
    c.box = c.matchBox = matchBox;
    return c;
}

// Nearly equal scores count as a tie: 0.0002 apart still decides, 0.00005 does not. In a tie,
// being stand-alone or having fewer extra characters each beats a better place; place follows
// reading order, and the first in the list wins what is still undecided.
TEST(OCRScoring, PicksTheBestCandidateByItsTieBreaks)
{
    const Rect left{10, 10, 50, 20}, right{100, 10, 50, 20}, below{10, 60, 50, 20};

    struct Case
    {
        const char* what;
        std::vector<ScoredOCRCandidate> candidates;
        std::string best;
    };

    const std::vector<Case> cases{
        {"0.80 and 0.8002: the higher score",
         {candidate("a", 0.80, true, 0, left), candidate("b", 0.8002, false, 3, right)},
         "b"},
        {"0.80 and 0.80005 tie: stand-alone decides",
         {candidate("a", 0.80005, false, 0, left), candidate("b", 0.80, true, 0, right)},
         "b"},
        {"tie, both stand-alone: fewer extra characters",
         {candidate("a", 0.9, false, 2, left), candidate("b", 0.9, false, 1, right)},
         "b"},
        {"full tie but place: the one read first",
         {candidate("a", 0.9, false, 1, right), candidate("b", 0.9, false, 1, left)},
         "b"},
        {"the upper line first", {candidate("a", 0.9, false, 1, below), candidate("b", 0.9, false, 1, right)}, "b"},
        {"complete tie keeps the earlier",
         {candidate("a", 0.9, true, 0, left), candidate("b", 0.9, true, 0, left)},
         "a"},
        {"equal scores, the stand-alone one comes later",
         {candidate("a", 1, false, 0, left), candidate("b", 1, false, 0, right), candidate("c", 1, true, 0, below)},
         "c"},
    };
    for (const Case& c : cases) {
        auto best = bestOCRCandidate(c.candidates);
        ASSERT_TRUE(best) << c.what;
        EXPECT_EQ(best->text, c.best) << c.what;
    }
    // No candidates means no result, so a caller has to test the return value before it
    // dereferences it.
    EXPECT_FALSE(bestOCRCandidate({}));
}

// Compares the result for each input order with that of the first. The two observations with
// identical boxes cannot be told apart by place, so their order must not come from the input
// either.
TEST(OCRScoring, ReadingOrderIsTheSameWhateverTheInputOrder)
{
    // Two lines, the second slanted so that its boxes are pairwise "on one line" with their
    // neighbours but not end to end (a plain sort by the pairwise rule depends on the input).
    const std::vector<OCRObservation> boxes{
        obs("Title", {10, 10, 80, 20}),
        obs("Help", {200, 12, 40, 20}),
        obs("one", {10, 60, 40, 20}),
        obs("two", {60, 68, 40, 20}),
        obs("three", {110, 76, 40, 20}),
        obs("four", {160, 84, 40, 20}),
        obs("same box", {300, 60, 40, 20}),
        obs("same box too", {300, 60, 40, 20}),
    };
    std::vector<std::size_t> order(boxes.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::vector<std::string> first;
    int permutations = 0;
    // `order` starts ascending, which is where `next_permutation` begins its full cycle. The
    // counter ends the loop after 5000 of the 8! = 40320 orders.
    do {
        std::vector<OCRObservation> shuffled;
        for (std::size_t i : order)
            shuffled.push_back(boxes[i]);
        const auto sorted = texts(inReadingOrder(shuffled));
        if (first.empty())
            first = sorted;
        // A fatal check, so one unstable order is reported once and not again for thousands of
        // permutations.
        ASSERT_EQ(sorted, first);
        ++permutations;
    } while (std::next_permutation(order.begin(), order.end()) && permutations < 5000);
    // Title and Help share a line; "one" opens the next, whose boxes after "two" drift too far down
    // from it and form a line of their own.
    EXPECT_THAT(first, ElementsAre("Title", "Help", "one", "two", "same box", "same box too", "three", "four"));
}

// After the fuzzy flag come the demand for a stand-alone match and the demand for an exact length.
// "OK" inside "OK Cancel" passes with both off and fails as soon as either is on.
TEST(OCRScoring, PredicatesStopRecognitionOnlyForAcceptableMatches)
{
    const std::vector<OCRObservation> line{obs("OK Cancel", {10, 10, 100, 20})};
    EXPECT_TRUE(hasAcceptableOCRMatch(line, "OK", false, false, false));
    EXPECT_FALSE(hasAcceptableOCRMatch(line, "OK", false, true, false));  // embedded, not stand-alone
    EXPECT_FALSE(hasAcceptableOCRMatch(line, "OK", false, false, true));  // exact length
    EXPECT_TRUE(containsOCRMatch(line, "Cancel", false));
    EXPECT_FALSE(containsOCRMatch(line, "Start", true));
    // One matching trigger is enough, and without observations nothing matches, even with fuzzy
    // on.
    EXPECT_TRUE(anyTriggerTextMatches(line, {"Start", "Cancel"}, false));
    EXPECT_FALSE(anyTriggerTextMatches(line, {"Start"}, false));
    EXPECT_FALSE(anyTriggerTextMatches({}, {"Start"}, true));
}

// The random source is passed in, so 0, 0.5 and 1 reach both ends and the middle of the range. The
// shift is at most 5% of each side: 5 across and 1 down for a 100 by 20 box, whose size stays the
// same. A box without width is not moved at all, not even vertically.
TEST(OCRScoring, JittersWithinFivePercent)
{
    const Rect box{100, 200, 100, 20};
    EXPECT_EQ(jitteredClickRect(box, [] { return 0.0; }), (Rect{95, 199, 100, 20}));
    EXPECT_EQ(jitteredClickRect(box, [] { return 1.0; }), (Rect{105, 201, 100, 20}));
    EXPECT_EQ(jitteredClickRect(box, [] { return 0.5; }), box);
    EXPECT_EQ(jitteredClickRect(Rect{100, 200, 0, 20}, [] { return 0.0; }), (Rect{100, 200, 0, 20}));
}

// The upper 150 of 300 rows are black and the rest white. Values are stored from the top row down,
// so the first falls in the black half and the last in the white one.
TEST(OCRScoring, MakesATinyGreyThumbnail)
{
    cv::Mat picture(300, 400, CV_8UC4, cv::Scalar(255, 255, 255, 255));
    picture(cv::Rect(0, 0, 400, 150)).setTo(cv::Scalar(0, 0, 0, 255));
    const auto thumbnail = grayscaleThumbnail(picture);
    ASSERT_TRUE(thumbnail);
    ASSERT_EQ(thumbnail->size(), 1024u);
    EXPECT_EQ((*thumbnail)[0], 0);       // top row black
    EXPECT_EQ((*thumbnail)[1023], 255);  // bottom row white
    // An empty picture gives no thumbnail, not one of length zero.
    EXPECT_FALSE(grayscaleThumbnail(cv::Mat()));
}

}  // namespace
}  // namespace zemblaro::testing

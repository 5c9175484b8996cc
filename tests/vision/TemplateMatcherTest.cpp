#include "vision/TemplateMatcher.h"

#include "NoisePicture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>
#include <vector>

using namespace zemblaro;
using ::testing::ElementsAreArray;
using zemblaro::testing::noisePicture;

namespace {

cv::Mat flat(int width, int height, int level)
{
    return cv::Mat(height, width, CV_8UC4, cv::Scalar(level, level, level, 255));
}

// The correlation exactly as written down: every sum over the template's rows and columns in
// order, for each window, in double precision.
std::optional<WindowMatch>
literalCorrelation(const GrayBuffer& image, const GrayBuffer& t, int x0, int x1, int y0, int y1)
{
    // Both bounds of a range are inclusive and are not checked here: the caller keeps x1 + t.width
    // and y1 + t.height within the image. For a template {0, 10} and a window {20, 40}, vT = 100 -
    // 50 = 50, vW = 2000 - 1800 = 200 and the numerator is 400 - 10 * 60 / 2 = 100, so the score
    // is 100 / sqrt(50 * 200) = 1: brightness and contrast drop out.
    const double n = static_cast<double>(t.width) * t.height;
    double sT = 0, sTT = 0;
    for (float v : t.values) {
        sT += v;
        sTT += static_cast<double>(v) * v;
    }
    const double vT = sTT - sT * sT / n;
    // A template of one level has no variance, and the score would divide by zero. The small
    // threshold also catches what rounding leaves over.
    if (vT <= 1e-6)
        return std::nullopt;
    std::optional<WindowMatch> best;
    for (int y = y0; y <= y1; ++y) {
        for (int x = x0; x <= x1; ++x) {
            double sW = 0, sWW = 0, sWT = 0;
            for (int r = 0; r < t.height; ++r) {
                for (int c = 0; c < t.width; ++c) {
                    const double w = image.values[static_cast<std::size_t>(y + r) * image.width + x + c];
                    const double tv = t.values[static_cast<std::size_t>(r) * t.width + c];
                    sW += w;
                    sWW += w * w;
                    sWT += w * tv;
                }
            }
            const double vW = sWW - sW * sW / n;
            // A flat window has no score and is passed over; if the whole range is flat, best
            // stays empty and the caller gets no result.
            if (vW <= 1e-6)
                continue;
            const double score = (sWT - sT * sW / n) / (std::sqrt(vT) * std::sqrt(vW));
            // Strictly greater keeps the first of equal scores. As rows are walked from the top
            // and columns from the left, a tie goes to the upper window, then to the left one.
            if (!best || score > best->score)
                best = WindowMatch{x, y, score};
        }
    }
    // Clamped after the search, so negative scores still rank among each other while the best is
    // chosen; a best of -0.3 is returned as 0.
    if (best)
        best->score = std::clamp(best->score, 0.0, 1.0);
    return best;
}

// The pyramid search composed step by step from the public pieces, every level downsampled from
// full resolution and searched literally.
std::optional<TemplateMatch> literalSearch(const cv::Mat& templ, const cv::Mat& image)
{
    auto T = grayscaleBuffer(templ);
    auto I = grayscaleBuffer(image);
    if (!T || !I || I->width < T->width || I->height < T->height)
        return std::nullopt;
    // The factors run from the coarsest to 1. The first level is searched over the full image, the
    // later ones just around the place found so far.
    const auto levels = TemplateMatcher::factors(T->width, T->height);
    GrayBuffer t0 = boxDownsample(*T, levels[0]);
    GrayBuffer i0 = boxDownsample(*I, levels[0]);
    if (t0.width < 1 || t0.height < 1 || i0.width < t0.width || i0.height < t0.height)
        return std::nullopt;
    auto coarse = literalCorrelation(i0, t0, 0, i0.width - t0.width, 0, i0.height - t0.height);
    if (!coarse)
        return std::nullopt;
    // The place is carried in full-resolution pixels, so that a level that is skipped leaves it
    // valid for the next one.
    int bx = coarse->x * levels[0], by = coarse->y * levels[0];
    double score = coarse->score;
    for (std::size_t k = 1; k < levels.size(); ++k) {
        const int cur = levels[k];
        GrayBuffer tc = boxDownsample(*T, cur);
        GrayBuffer ic = boxDownsample(*I, cur);
        if (tc.width < 1 || tc.height < 1 || ic.width < tc.width || ic.height < tc.height)
            continue;
        const int r = TemplateMatcher::refinementRadius(levels[k - 1], cur);
        // For a 64 x 64 template the factors are 4, 2, 1. A coarse hit at x 10 gives bx = 40; at
        // factor 2 that is cx = 20 with radius 5, so x 15 to 25 is tried. A hit at 21 gives bx =
        // 42, and the last level tries 36 to 48.
        const int cx = bx / cur, cy = by / cur;
        // The range is cut to the windows that fit in the image, which literalCorrelation relies
        // on.
        const int x0 = std::max(0, cx - r), x1 = std::min(cx + r, ic.width - tc.width);
        const int y0 = std::max(0, cy - r), y1 = std::min(cy + r, ic.height - tc.height);
        if (x1 < x0 || y1 < y0)
            continue;
        // If the windows in range are all flat at this level, the place and the score of the
        // previous level stand.
        if (auto found = literalCorrelation(ic, tc, x0, x1, y0, y1)) {
            bx = found->x * cur;
            by = found->y * cur;
            score = found->score;
        }
    }
    // Dividing by 2.0 keeps the half pixel of odd sides: a template 31 wide at x 37 has its centre
    // at 52.5.
    return TemplateMatch{T->width / 2.0 + bx, T->height / 2.0 + by, score};
}

}  // namespace

TEST(TemplateMatcherPyramid, FactorListsFollowTheTemplatesSmallerSide)
{
    struct Case
    {
        int width, height;
        std::vector<int> factors;
    };

    // The first factor in these lists is the smaller side divided by 16, rounded down but at least
    // 1; each next one is half of the one before, rounded down, until 1. So 100 gives 6, 3, 1 and
    // 95 gives 5, 2, 1. Pairs such as 47 and 48 stand on both sides of a step.
    const std::vector<Case> cases{
        {31, 31, {1}},
        {31, 200, {1}},
        {200, 31, {1}},
        {32, 32, {2, 1}},
        {47, 90, {2, 1}},
        {48, 48, {3, 1}},
        {63, 63, {3, 1}},
        {64, 64, {4, 2, 1}},
        {79, 79, {4, 2, 1}},
        {80, 80, {5, 2, 1}},
        {95, 95, {5, 2, 1}},
        {100, 100, {6, 3, 1}},
        {128, 128, {8, 4, 2, 1}},
        {256, 300, {16, 8, 4, 2, 1}},
        {1, 1, {1}},
    };
    for (const auto& c : cases)
        EXPECT_THAT(TemplateMatcher::factors(c.width, c.height), ElementsAreArray(c.factors))
            << c.width << "x" << c.height;
}

TEST(TemplateMatcherPyramid, RefinementRadiiWidenWithTheCoarserFactor)
{
    struct Case
    {
        int previous, current, radius;
    };

    // The radius is in pixels of the current level. These values fit (2 * previous + 2) / current,
    // rounded down: 5 -> 2 gives 12 / 2 = 6, and 8 -> 4 gives 18 / 4 = 4.
    for (const Case& c :
         std::vector<Case>{{4, 2, 5}, {2, 1, 6}, {6, 3, 4}, {3, 1, 8}, {16, 8, 4}, {8, 4, 4}, {5, 2, 6}})
        EXPECT_EQ(TemplateMatcher::refinementRadius(c.previous, c.current), c.radius)
            << c.previous << " -> " << c.current;
}

TEST(TemplateMatcherBoxDownsample, DropsTheRemainderAndAveragesBlocks)
{
    GrayBuffer buffer{100, 10, {}};
    for (int i = 0; i < 1000; ++i)
        buffer.values.push_back(static_cast<float>(i % 7) * 10.0f);

    // 100 / 3 leaves one column over and 10 / 3 one row; they belong to no block.
    const GrayBuffer by3 = boxDownsample(buffer, 3);
    EXPECT_EQ(by3.width, 33);
    EXPECT_EQ(by3.height, 3);
    ASSERT_EQ(by3.values.size(), 99u);
    // Block (1, 2): rows 6-8, columns 3-5.
    float sum = 0;
    for (int r = 6; r < 9; ++r)
        for (int c = 3; c < 6; ++c)
            sum += buffer.values[static_cast<std::size_t>(r) * 100 + c];
    // The nine values add up to 290. Whole numbers this small are exact in float, so the order of
    // adding cannot change the sum and the mean can be compared for equality.
    EXPECT_EQ(by3.values[2 * 33 + 1], sum / 9.0f);

    // No block of 11 fits in 10 rows. The width alone would allow 9 blocks, yet both sides are
    // expected as 0, so an empty result looks the same whichever side was too short.
    const GrayBuffer by11 = boxDownsample(buffer, 11);
    EXPECT_EQ(by11.width, 0);
    EXPECT_EQ(by11.height, 0);
    EXPECT_TRUE(by11.values.empty());

    // Factors of 1 and 0 give the buffer back unchanged.
    EXPECT_EQ(boxDownsample(buffer, 1), buffer);
    EXPECT_EQ(boxDownsample(buffer, 0), buffer);
}

TEST(TemplateMatcherGrey, ConvertsColourAndCompositesTransparencyOverBlack)
{
    cv::Mat bgra(1, 4, CV_8UC4);
    // The channels are in the order blue, green, red, alpha. The third pixel gives 200 * 128 /
    // 255, about 100; the fourth is pure red, 0.299 * 255, about 76.
    bgra.at<cv::Vec4b>(0, 0) = {255, 255, 255, 255};
    bgra.at<cv::Vec4b>(0, 1) = {255, 255, 255, 0};
    bgra.at<cv::Vec4b>(0, 2) = {200, 200, 200, 128};
    bgra.at<cv::Vec4b>(0, 3) = {0, 0, 255, 255};
    auto grey = grayscaleBuffer(bgra);
    ASSERT_TRUE(grey);
    EXPECT_EQ(grey->width, 4);
    EXPECT_EQ(grey->height, 1);
    EXPECT_EQ(grey->values[0], 255.0f);
    EXPECT_EQ(grey->values[1], 0.0f);
    EXPECT_NEAR(grey->values[2], 100.0f, 1.0f);
    EXPECT_NEAR(grey->values[3], 76.0f, 1.0f);  // red's luma

    cv::Mat bgr(2, 3, CV_8UC3, cv::Scalar(10, 20, 30));
    auto fromBGR = grayscaleBuffer(bgr);
    ASSERT_TRUE(fromBGR);
    EXPECT_EQ(fromBGR->values.size(), 6u);

    EXPECT_FALSE(grayscaleBuffer(cv::Mat()));
    // Two channels are neither a colour picture nor one with alpha that the conversion takes, so
    // there is no result.
    EXPECT_FALSE(grayscaleBuffer(cv::Mat(3, 3, CV_8UC2, cv::Scalar(1, 2))));
}

TEST(TemplateMatcherScaledImage, RoundsSidesHalfAwayAndSkipsNeedlessRescaling)
{
    const cv::Mat image = noisePicture(101, 51, 1);
    auto half = scaledImage(image, 0.5);
    ASSERT_TRUE(half);
    EXPECT_EQ(half->cols, 51);
    EXPECT_EQ(half->rows, 26);
    EXPECT_EQ(half->type(), CV_8UC4);

    auto tiny = scaledImage(noisePicture(100, 100, 2), 0.001);
    ASSERT_TRUE(tiny);
    EXPECT_EQ(tiny->cols, 1);
    EXPECT_EQ(tiny->rows, 1);

    auto doubled = scaledImage(noisePicture(10, 20, 3), 2.0);
    ASSERT_TRUE(doubled);
    EXPECT_EQ(doubled->cols, 20);
    EXPECT_EQ(doubled->rows, 40);

    for (double factor : {1.005, 0.995, 1.0, 0.0, -2.0, std::nan(""), 1e12, std::numeric_limits<double>::infinity()})
        EXPECT_FALSE(scaledImage(image, factor)) << factor;
    EXPECT_FALSE(scaledImage(cv::Mat(), 0.5));
}

TEST(TemplateMatcherSearch, FindsACutOutPatchAtItsExactPlace)
{
    const cv::Mat image = noisePicture(400, 300, 4);

    struct Case
    {
        int x, y, width, height;
    };

    // One pass at full resolution, two, three and four levels.
    for (const Case& c : std::vector<Case>{
             {37, 53, 31, 200}, {101, 9, 32, 32}, {250, 170, 64, 64}, {3, 211, 50, 70}, {271, 151, 128, 128}}) {
        const cv::Mat templ = image(cv::Rect(c.x, c.y, c.width, c.height)).clone();
        auto found = TemplateMatcher::findBestMatch(templ, image);
        ASSERT_TRUE(found) << c.width << "x" << c.height;
        EXPECT_DOUBLE_EQ(found->x, c.x + c.width / 2.0);
        EXPECT_DOUBLE_EQ(found->y, c.y + c.height / 2.0);
        EXPECT_NEAR(found->score, 1.0, 1e-9);
    }
}

TEST(TemplateMatcherSearch, GivesTheSameAnswerAsTheLiteralPyramid)
{
    // Templates that do not sit in the image: the best placements are close calls, so any slip in
    // a level, a range or a sum shows.
    struct Case
    {
        int width, height, seed;
    };

    for (const Case& c :
         std::vector<Case>{{31, 40, 5}, {32, 32, 6}, {48, 50, 7}, {64, 64, 8}, {80, 81, 9}, {100, 100, 10}}) {
        const cv::Mat image = noisePicture(260, 230, c.seed);
        cv::Mat templ = noisePicture(c.width, c.height, c.seed + 100);
        // Half of a real patch blended in, so the search has a place to go.
        cv::addWeighted(templ, 0.5, image(cv::Rect(90, 70, c.width, c.height)), 0.5, 0, templ);
        auto expected = literalSearch(templ, image);
        auto found = TemplateMatcher::findBestMatch(templ, image);
        ASSERT_TRUE(expected);
        ASSERT_TRUE(found);
        EXPECT_EQ(found->x, expected->x) << c.width << "x" << c.height;
        EXPECT_EQ(found->y, expected->y) << c.width << "x" << c.height;
        EXPECT_NEAR(found->score, expected->score, 1e-12) << c.width << "x" << c.height;
    }
}

TEST(TemplateMatcherSearch, FlatTemplatesAndFlatImagesGiveNoResult)
{
    EXPECT_FALSE(TemplateMatcher::findBestMatch(flat(40, 40, 128), noisePicture(200, 200, 11)));
    EXPECT_FALSE(TemplateMatcher::findBestMatch(flat(20, 20, 0), noisePicture(200, 200, 12)));
    EXPECT_FALSE(TemplateMatcher::findBestMatch(noisePicture(40, 40, 13), flat(200, 200, 77)));
    EXPECT_FALSE(TemplateMatcher::findBestMatch(noisePicture(10, 10, 14), flat(50, 50, 0)));
}

TEST(TemplateMatcherSearch, ImpossibleSizesGiveNoResult)
{
    EXPECT_FALSE(TemplateMatcher::findBestMatch(noisePicture(201, 50, 15), noisePicture(200, 200, 16)));
    EXPECT_FALSE(TemplateMatcher::findBestMatch(noisePicture(50, 201, 15), noisePicture(200, 200, 16)));
    EXPECT_FALSE(TemplateMatcher::findBestMatch(cv::Mat(), noisePicture(200, 200, 16)));
    EXPECT_FALSE(TemplateMatcher::findBestMatch(noisePicture(20, 20, 15), cv::Mat()));
}

TEST(TemplateMatcherSearch, ATemplateAsLargeAsTheImageHasOneWindow)
{
    const cv::Mat image = noisePicture(31, 45, 17);
    cv::Mat shifted = image.clone();
    shifted.at<cv::Vec4b>(3, 4) = {0, 0, 0, 255};
    auto found = TemplateMatcher::findBestMatch(shifted, image);
    ASSERT_TRUE(found);
    EXPECT_DOUBLE_EQ(found->x, 15.5);
    EXPECT_DOUBLE_EQ(found->y, 22.5);
    EXPECT_GT(found->score, 0.9);
    EXPECT_LT(found->score, 1.0);
}

TEST(TemplateMatcherSearch, InvertedContrastIsFoundWithScoreZero)
{
    // A two-level pattern: every window correlates negatively with its inverse or not at all.
    cv::Mat image(40, 40, CV_8UC4);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            image.at<cv::Vec4b>(y, x) = x < 20 ? cv::Vec4b(250, 250, 250, 255) : cv::Vec4b(5, 5, 5, 255);
    cv::Mat inverse;
    cv::bitwise_not(image(cv::Rect(0, 0, 40, 40)), inverse);
    // Inverting also turned alpha 255 into 0. Composited over black, such a template would be flat
    // and give no result instead of a score of 0.
    inverse.forEach<cv::Vec4b>([](cv::Vec4b& p, const int*) { p[3] = 255; });
    auto found = TemplateMatcher::findBestMatch(inverse, image);
    ASSERT_TRUE(found);
    // The only window correlates at about -1, and the clamp makes that 0. A match with score 0 is
    // still a match, so callers have to look at the score as well.
    EXPECT_EQ(found->score, 0.0);
}

TEST(TemplateMatcherSearch, TheUpperThenTheLeftCopyWins)
{
    const cv::Mat patch = noisePicture(36, 36, 18);

    struct Case
    {
        cv::Point first, second, expected;
    };

    // Copies on the coarse level's block grid (even places), so both score the same everywhere.
    const std::vector<Case> cases{
        {{150, 120}, {20, 40}, {20, 40}},   // the upper one, which is also the left one
        {{20, 120}, {150, 40}, {150, 40}},  // the upper one, though right of the other
        {{150, 60}, {30, 60}, {30, 60}},    // the same row: the left one
        {{30, 12}, {30, 150}, {30, 12}},
    };
    for (const auto& c : cases) {
        cv::Mat image = noisePicture(240, 220, 19);
        patch.copyTo(image(cv::Rect(c.first, patch.size())));
        patch.copyTo(image(cv::Rect(c.second, patch.size())));
        auto found = TemplateMatcher::findBestMatch(patch, image);
        ASSERT_TRUE(found);
        EXPECT_DOUBLE_EQ(found->x, c.expected.x + 18.0);
        EXPECT_DOUBLE_EQ(found->y, c.expected.y + 18.0);
    }
}

TEST(TemplateMatcherCorrelation, WorksOnTheGivenWindowRangeOnly)
{
    const cv::Mat image = noisePicture(60, 50, 20);
    auto I = grayscaleBuffer(image);
    auto T = grayscaleBuffer(image(cv::Rect(30, 20, 10, 8)).clone());
    ASSERT_TRUE(I && T);
    // The true place is inside the range: found exactly.
    auto inside = normalizedCrossCorrelation(I->width, I->values, T->width, T->height, T->values, 25, 35, 15, 25);
    ASSERT_TRUE(inside);
    EXPECT_EQ(inside->x, 30);
    EXPECT_EQ(inside->y, 20);
    EXPECT_NEAR(inside->score, 1.0, 1e-9);
    // Outside it: the best of the range, as the literal search finds it.
    auto outside = normalizedCrossCorrelation(I->width, I->values, T->width, T->height, T->values, 0, 10, 0, 5);
    auto literal = literalCorrelation(*I, *T, 0, 10, 0, 5);
    ASSERT_TRUE(outside && literal);
    EXPECT_EQ(outside->x, literal->x);
    EXPECT_EQ(outside->y, literal->y);
    EXPECT_NEAR(outside->score, literal->score, 1e-12);
    // A flat template and an empty one find nothing.
    std::vector<float> flatValues(80, 9.0f);
    EXPECT_FALSE(normalizedCrossCorrelation(I->width, I->values, 10, 8, flatValues, 0, 10, 0, 5));
    EXPECT_FALSE(normalizedCrossCorrelation(I->width, I->values, 0, 0, {}, 0, 10, 0, 5));
}

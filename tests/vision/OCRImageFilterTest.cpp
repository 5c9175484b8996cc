#include "vision/OCRImageFilter.h"

#include "core/OCRFilter.h"
#include "vision/FramePool.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>

using namespace zemblaro;

namespace {

cv::Mat solid(int b, int g, int r, int width = 4, int height = 4)
{
    return cv::Mat(height, width, CV_8UC4, cv::Scalar(b, g, r, 255));
}

cv::Vec4b at(const cv::Mat& m, int x = 0, int y = 0)
{
    return m.at<cv::Vec4b>(y, x);
}

}  // namespace

// The contrast works on linear light: a gamma-space filter would turn pure red into grey 54 and
// the mid grey into 128 at every contrast, which these values rule out.
TEST(ColorControls, GreysThroughLumaAndScalesContrastInLinearLight)
{
    struct Case
    {
        cv::Vec3b bgr;
        double contrast;
        int grey;
    } cases[] = {
        {{255, 255, 255}, 1.0, 255},
        {{0, 0, 0}, 1.0, 0},
        {{128, 128, 128}, 1.0, 128},
        {{0, 0, 255}, 1.0, 127},  // red: luma 0.2125 in linear light
        {{0, 0, 255}, 1.2, 110},  // (0.2125 - 0.5) * 1.2 + 0.5 = 0.155
        {{188, 188, 188}, 2.0, 189},
        {{0, 255, 0}, 1.0, 220},  // green: luma 0.7154
        {{30, 30, 30}, 3.0, 0},   // pushed below black and clamped
        {{230, 230, 230}, 3.0, 255},
    };

    for (const auto& c : cases) {
        auto out = OCRImageFilter::colorControls(solid(c.bgr[0], c.bgr[1], c.bgr[2]), 0, c.contrast, 0);
        ASSERT_TRUE(out);
        cv::Vec4b p = at(*out, 2, 3);
        EXPECT_NEAR(p[0], c.grey, 1) << int(c.bgr[0]) << "," << int(c.bgr[1]) << "," << int(c.bgr[2]) << " contrast "
                                     << c.contrast;
        EXPECT_EQ(p[0], p[1]);
        EXPECT_EQ(p[1], p[2]);
        EXPECT_EQ(p[3], 255);
    }
    EXPECT_FALSE(OCRImageFilter::colorControls(cv::Mat(), 0, 1.2, 0));
}

TEST(HSV, FollowsTheHueFormulaWithTiesToRedThenGreen)
{
    struct Case
    {
        int r, g, b;
        double h, s, v;
    } cases[] = {
        {255, 0, 0, 0, 1, 1},
        {0, 255, 0, 120, 1, 1},
        {0, 0, 255, 240, 1, 1},
        {255, 255, 0, 60, 1, 1},  // red and green tie: red's formula
        {255, 0, 255, 300, 1, 1},
        {0, 0, 0, 0, 0, 0},
        {128, 128, 128, 0, 0, 128 / 255.0},
    };

    for (const auto& c : cases) {
        auto hsv = OCRImageFilter::hsv(c.r, c.g, c.b);
        EXPECT_NEAR(hsv.h, c.h, 1e-9) << c.r << "," << c.g << "," << c.b;
        EXPECT_NEAR(hsv.s, c.s, 1e-9);
        EXPECT_NEAR(hsv.v, c.v, 1e-9);
    }
}

TEST(ColorPickHSV, KeepsPixelsInsideTheHueWindowOnly)
{
    // One pixel per hue step of 1 degree from the red target, fully saturated and bright.
    cv::Mat strip(1, 70, CV_8UC4);
    for (int i = 0; i < 70; ++i) {
        // Hue i degrees: red with green rising.
        double g = i / 60.0;
        strip.at<cv::Vec4b>(0, i) = i <= 60
            ? cv::Vec4b(0, static_cast<uchar>(std::lround(g * 255)), 255, 255)
            : cv::Vec4b(0, 255, static_cast<uchar>(std::lround((120 - i) / 60.0 * 255)), 255);
    }

    struct Case
    {
        double tolerance;
        int lastKept;  // degrees
    } cases[] = {{20, 12}, {150, 60}, {-5, 0}, {100, 60}};

    for (const auto& c : cases) {
        auto out = OCRImageFilter::colorPickHSV(strip, OCRColor{255, 0, 0}, true, false, c.tolerance);
        ASSERT_TRUE(out);
        int last = -1;
        for (int i = 0; i < 70; ++i) {
            bool kept = at(*out, i) != cv::Vec4b(255, 255, 255, 255);
            if (kept)
                last = i;
            else
                break;
        }
        EXPECT_EQ(last, c.lastKept) << "tolerance " << c.tolerance;
    }
}

TEST(ColorPickHSV, BackgroundAndDarkPixels)
{
    cv::Mat image(1, 3, CV_8UC4);
    image.at<cv::Vec4b>(0, 0) = cv::Vec4b(0, 0, 255, 255);   // red
    image.at<cv::Vec4b>(0, 1) = cv::Vec4b(20, 20, 20, 255);  // near black
    image.at<cv::Vec4b>(0, 2) = cv::Vec4b(255, 0, 0, 255);   // blue

    auto white = OCRImageFilter::colorPickHSV(image, OCRColor{255, 0, 0}, true, false, 20);
    ASSERT_TRUE(white);
    EXPECT_EQ(at(*white, 0), cv::Vec4b(0, 0, 255, 255));
    EXPECT_EQ(at(*white, 1), cv::Vec4b(255, 255, 255, 255));
    EXPECT_EQ(at(*white, 2), cv::Vec4b(255, 255, 255, 255));

    auto clear = OCRImageFilter::colorPickHSV(image, OCRColor{255, 0, 0}, false, false, 20);
    ASSERT_TRUE(clear);
    EXPECT_EQ(at(*clear, 2), cv::Vec4b(0, 0, 0, 0));

    // A black target still needs a value of at least 0.35: near-black pixels never stay.
    auto black = OCRImageFilter::colorPickHSV(image, OCRColor{0, 0, 0}, true, false, 150);
    ASSERT_TRUE(black);
    EXPECT_EQ(at(*black, 1), cv::Vec4b(255, 255, 255, 255));

    EXPECT_FALSE(OCRImageFilter::colorPickHSV(cv::Mat(), OCRColor{0, 0, 0}, true, false, 20));
}

TEST(ShapeFilter, RemovesBlobsThatCannotBeCharacters)
{
    const int w = 40, h = 20;
    std::vector<bool> mask(w * h, false);
    auto set = [&](int x, int y) {
        mask[static_cast<std::size_t>(y * w + x)] = true;
    };
    auto isSet = [&](int x, int y) {
        return static_cast<bool>(mask[static_cast<std::size_t>(y * w + x)]);
    };
    // A letter-sized blob: a 3 x 5 block, kept.
    for (int y = 2; y < 7; ++y)
        for (int x = 2; x < 5; ++x)
            set(x, y);
    // Five loose pixels in a diagonal line: one blob of 5 < 6, removed.
    for (int i = 0; i < 5; ++i)
        set(10 + i, 2 + i);
    // A horizontal rule wider than half the image and 2 high, removed.
    for (int x = 5; x < 30; ++x) {
        set(x, 15);
        set(x, 16);
    }
    // A vertical rule higher than half the image and 2 wide, removed.
    for (int y = 3; y < 15; ++y) {
        set(35, y);
        set(36, y);
    }
    OCRImageFilter::shapeFilter(mask, w, h);
    EXPECT_TRUE(isSet(3, 4));
    EXPECT_FALSE(isSet(12, 4));
    EXPECT_FALSE(isSet(10, 15));
    EXPECT_FALSE(isSet(35, 10));

    // A blob taller than 62 % of the image is removed even when it is thick.
    std::vector<bool> tall(10 * 10, false);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 3; ++x)
            tall[static_cast<std::size_t>(y * 10 + x)] = true;
    OCRImageFilter::shapeFilter(tall, 10, 10);
    EXPECT_FALSE(tall[0]);
}

// Frames of a whole screen are filtered on kept memory: what one frame left there never shows in
// the next, with or without the shape filter, and the first frame filtered again comes out the same.
TEST(ColorPickHSV, AFrameFilteredAfterAnotherShowsOnlyItsOwnPixels)
{
    const int w = 1280, h = 1024;
    cv::Mat letters = solid(200, 200, 200, w, h);
    for (int i = 0; i < 200; ++i)
        letters(cv::Rect(10 + (i % 40) * 30, 20 + (i / 40) * 150, 4, 9)).setTo(cv::Scalar(30, 30, 200, 255));
    const cv::Mat blank = solid(200, 200, 200, w, h);
    for (bool shape : {false, true}) {
        auto first = OCRImageFilter::colorPickHSV(letters, OCRColor{200, 30, 30}, true, shape, 20);
        ASSERT_TRUE(first);
        ASSERT_EQ(cv::countNonZero(cv::Mat(*first != 255).reshape(1)), 200 * 4 * 9 * 3)
            << "the red kept in three channels";
        const cv::Mat kept = first->clone();
        first.reset();
        const std::size_t reused = FramePool::shared().counts().reused;
        const auto next = OCRImageFilter::colorPickHSV(blank, OCRColor{200, 30, 30}, true, shape, 20);
        ASSERT_TRUE(next);
        EXPECT_EQ(cv::countNonZero(cv::Mat(*next != 255).reshape(1)), 0) << "shape filter " << shape;
        EXPECT_GT(FramePool::shared().counts().reused, reused) << "the frame went on kept memory";
        const auto again = OCRImageFilter::colorPickHSV(letters, OCRColor{200, 30, 30}, true, shape, 20);
        ASSERT_TRUE(again);
        EXPECT_EQ(cv::norm(*again, kept, cv::NORM_INF), 0) << "shape filter " << shape;
    }
}

TEST(ImageVariants, ListTheVariantsInTryingOrder)
{
    cv::Mat image = solid(0, 0, 255);
    auto names = [&](const OCRFilterSettings& s) {
        std::vector<std::string> out;
        for (const auto& v : imageVariants(s, image))
            out.push_back(v.name);
        return out;
    };
    OCRFilterSettings s = OCRFilterSettings::none();
    EXPECT_EQ(names(s), std::vector<std::string>{"orig"});
    s.selected = OCRFilterKind::binary;
    EXPECT_EQ(names(s), std::vector<std::string>{"binary"});
    s.alsoOriginal = true;
    EXPECT_EQ(names(s), (std::vector<std::string>{"orig", "binary"}));

    // A colour pick without a colour hands back the picture unfiltered.
    OCRFilterSettings pick = OCRFilterSettings::none();
    pick.selected = OCRFilterKind::colorPickHSV;
    auto variants = imageVariants(pick, image);
    ASSERT_EQ(variants.size(), 1u);
    EXPECT_EQ(variants[0].name, "colorHSV");
    auto out = variants[0].make();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->data, image.data);

    // With a colour, the variant filters with the kind's contrast as tolerance.
    pick.pickedColor = OCRColor{0, 0, 255};
    auto blue = imageVariants(pick, image)[0].make();
    ASSERT_TRUE(blue);
    EXPECT_EQ(at(*blue), cv::Vec4b(255, 255, 255, 255));
}

TEST(OCRColorHex, ParsesSixDigitsAfterTrimmingHorizontalSpace)
{
    EXPECT_EQ(ocrColorFromHex("#00ff7f"), (OCRColor{0, 255, 127}));
    EXPECT_EQ(ocrColorFromHex(" 00FF7F"), (OCRColor{0, 255, 127}));
    EXPECT_EQ(ocrColorFromHex("\t#FF0000\u00a0"), (OCRColor{255, 0, 0}));
    EXPECT_FALSE(ocrColorFromHex("fff"));
    EXPECT_FALSE(ocrColorFromHex("##FF0000"));
    EXPECT_FALSE(ocrColorFromHex("GG0000"));
}

TEST(SampleCenter, ReadsThePixelAtHalfWidthAndHalfHeight)
{
    cv::Mat m(3, 5, CV_8UC4, cv::Scalar(0, 0, 0, 255));
    m.at<cv::Vec4b>(1, 2) = cv::Vec4b(30, 20, 10, 255);
    EXPECT_EQ(OCRImageFilter::sampleCenter(m), (OCRColor{10, 20, 30}));
    EXPECT_FALSE(OCRImageFilter::sampleCenter(cv::Mat()));
}

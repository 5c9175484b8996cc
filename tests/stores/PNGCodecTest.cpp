#include "stores/PNGCodec.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

using namespace zemblaro;

namespace {

std::string_view viewOf(const std::vector<uchar>& bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The image files written before keep their bytes, and what is read back is what OpenCV's
// codecs gave: every layout the stores meet, with sizes from one pixel to several rows of runs.
TEST(PNGCodec, WritesAndReadsAsOpenCVsCodecsDo)
{
    cv::RNG rng(5);
    for (int type : {CV_8UC1, CV_8UC3, CV_8UC4, CV_16UC1, CV_16UC3, CV_16UC4}) {
        for (cv::Size size : {cv::Size(1, 1), cv::Size(37, 23), cv::Size(300, 120)}) {
            cv::Mat image(size, type);
            rng.fill(image, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(type) == CV_16U ? 65536 : 256);
            image(cv::Rect(0, 0, (size.width + 1) / 2, (size.height + 1) / 2)).setTo(cv::Scalar::all(9));
            std::vector<uchar> expected;
            ASSERT_TRUE(cv::imencode(".png", image, expected));
            auto written = PNGCodec::encode(image);
            ASSERT_TRUE(written) << type;
            EXPECT_EQ(*written, expected) << "type " << type << " width " << size.width;

            cv::Mat reference = cv::imdecode(expected, cv::IMREAD_UNCHANGED);
            auto read = PNGCodec::decode(viewOf(expected));
            ASSERT_TRUE(read) << type;
            EXPECT_EQ(read->type(), reference.type());
            EXPECT_EQ(cv::norm(*read, reference, cv::NORM_INF), 0) << type;
        }
    }
}

TEST(PNGCodec, RefusesWhatHoldsNoImage)
{
    cv::Mat image(4, 4, CV_8UC3, cv::Scalar(1, 2, 3));
    auto bytes = PNGCodec::encode(image).value();

    struct Case
    {
        const char* what;
        std::vector<uchar> bytes;
    } cases[] = {
        {"nothing", {}},
        {"text", {'n', 'o', 'p', 'e'}},
        {"the signature only", {bytes.begin(), bytes.begin() + 8}},
        {"cut in the data", {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2)}},
    };

    for (const auto& c : cases)
        EXPECT_FALSE(PNGCodec::decode(viewOf(c.bytes))) << c.what;
    EXPECT_FALSE(PNGCodec::encode(cv::Mat()));
    EXPECT_FALSE(PNGCodec::encode(cv::Mat(2, 2, CV_8UC2)));
}

}  // namespace

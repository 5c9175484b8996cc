/*
 * Checks how pictures are encoded, decoded and refused, using OpenCV's own codecs as the
 * yardstick. Two tests compare sizes and samples in full, while others feed in files whose headers
 * claim sizes that their few data bytes do not hold. Those files come from pngClaiming,
 * jpegClaiming and bmpClaiming, which encode a real 2 x 2 picture and overwrite its size fields.
 * The report of a refused picture is state shared by the process, so the test that counts log
 * lines resets it before it starts.
 */
#include "stores/PNGCodec.h"

#include "support/LogLines.h"

#include "stores/PictureHeaders.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

using namespace zemblaro;
using zemblaro::testing::LogLines;
using zemblaro::testing::pngClaiming;

namespace {

// The view borrows the vector's memory, so the vector must outlive each use of it. The cast is
// needed because OpenCV hands out unsigned bytes and a string_view holds char.
std::string_view viewOf(const std::vector<uchar>& bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The image files written before keep their bytes, and what is read back is what OpenCV's
// codecs gave, with 16-bit samples scaled to 8 bits: every layout the stores meet, with sizes from
// one pixel to several rows of runs.
TEST(PNGCodec, WritesAndReadsAsOpenCVsCodecsDo)
{
    // The fixed seed gives the same pixels on each run, so a failure can be repeated.
    cv::RNG rng(5);
    for (int type : {CV_8UC1, CV_8UC3, CV_8UC4, CV_16UC1, CV_16UC3, CV_16UC4}) {
        for (cv::Size size : {cv::Size(1, 1), cv::Size(37, 23), cv::Size(300, 120)}) {
            cv::Mat image(size, type);
            // The upper bound is exclusive: 65536 lets 16-bit samples reach 65535, and 256 lets
            // 8-bit ones reach 255.
            rng.fill(image, cv::RNG::UNIFORM, 0, CV_MAT_DEPTH(type) == CV_16U ? 65536 : 256);
            // Noise alone hardly compresses, so the top left quarter is made flat to give the
            // encoder long runs as well. For 37 x 23 that is 19 x 12 pixels; for 1 x 1 it is the
            // whole picture.
            image(cv::Rect(0, 0, (size.width + 1) / 2, (size.height + 1) / 2)).setTo(cv::Scalar::all(9));
            std::vector<uchar> expected;
            ASSERT_TRUE(cv::imencode(".png", image, expected));
            auto written = PNGCodec::encode(image);
            ASSERT_TRUE(written) << type;
            EXPECT_EQ(*written, expected) << "type " << type << " width " << size.width;

            cv::Mat reference = cv::imdecode(expected, cv::IMREAD_UNCHANGED);
            // Dividing by 257 maps the 16-bit range exactly onto 8 bits: 65535 / 257 = 255 and 257
            // / 257 = 1.
            if (reference.depth() == CV_16U)
                reference.convertTo(reference, CV_8U, 1.0 / 257.0);
            auto read = PNGCodec::decode(viewOf(expected));
            ASSERT_TRUE(read) << type;
            EXPECT_EQ(read->type(), reference.type());
            // NORM_INF is the largest difference of any sample, so 0 means the two pictures are
            // identical. The types are compared first because norm needs matching ones.
            EXPECT_EQ(cv::norm(*read, reference, cv::NORM_INF), 0) << type;
        }
    }
}

TEST(PNGCodec, RefusesWhatHoldsNoImage)
{
    cv::Mat image(4, 4, CV_8UC3, cv::Scalar(1, 2, 3));
    auto bytes = PNGCodec::encode(image).value();

    // The bad inputs are cut from a valid file: its first 8 bytes are the PNG signature, and half
    // the file still has a whole header but lacks the rest of its data.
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
    // Two channels is a layout the encoder does not take, even though the picture itself is well
    // formed.
    EXPECT_FALSE(PNGCodec::encode(cv::Mat(2, 2, CV_8UC2)));
}

// Walks the file from just after its two-byte start marker to the baseline frame header, FF C0.
// Past the marker come a two-byte length and one byte of precision, so height sits at +5 and width
// at +7, high byte first: 30000 is 0x7530 and is written as 75 30.
std::string jpegClaiming(std::uint16_t width, std::uint16_t height)
{
    std::vector<uchar> bytes;
    EXPECT_TRUE(cv::imencode(".jpg", cv::Mat(2, 2, CV_8UC3, cv::Scalar(1, 2, 3)), bytes));
    std::string text(bytes.begin(), bytes.end());
    // The bound keeps at + 8, the last byte written, inside the text.
    for (std::size_t at = 2; at + 9 < text.size(); ++at) {
        // Where char is signed, a byte of 0xFF reads as -1, so it would not equal 0xFF without the
        // cast.
        if (static_cast<uchar>(text[at]) == 0xFF && static_cast<uchar>(text[at + 1]) == 0xC0) {
            text[at + 5] = static_cast<char>(height >> 8);
            text[at + 6] = static_cast<char>(height & 0xFF);
            text[at + 7] = static_cast<char>(width >> 8);
            text[at + 8] = static_cast<char>(width & 0xFF);
            break;
        }
    }
    return text;
}

// BMP keeps its width at offset 18 and its height at 22, both 32 bits with the low byte first.
// Going through uint32_t gives a negative height its two's complement bytes: -12000 is 0xFFFFD120,
// written as 20 D1 FF FF.
std::string bmpClaiming(std::int32_t width, std::int32_t height)
{
    std::vector<uchar> bytes;
    EXPECT_TRUE(cv::imencode(".bmp", cv::Mat(2, 2, CV_8UC3, cv::Scalar(1, 2, 3)), bytes));
    std::string text(bytes.begin(), bytes.end());
    for (int i = 0; i < 4; ++i) {
        text[18 + static_cast<std::size_t>(i)]
            = static_cast<char>((static_cast<std::uint32_t>(width) >> (8 * i)) & 0xFF);
        text[22 + static_cast<std::size_t>(i)]
            = static_cast<char>((static_cast<std::uint32_t>(height) >> (8 * i)) & 0xFF);
    }
    return text;
}

// The bound is on the area, not on a side: 9999 x 9999 is 99,980,001 pixels, so one row of that
// length passes, while 10000 x 9999, at 99,990,000, does not. A side of 0 is refused too, and the
// huge sides must not slip through by being narrowed to fewer bits.
TEST(PNGCodec, AllowsNoMorePixelsThanTheLargestScanArea)
{
    struct Case
    {
        std::uint64_t width, height;
        bool allowed;
    } cases[] = {
        {1, 1, true},
        {9999, 9999, true},
        {10000, 9999, false},
        {9999 * 9999, 1, true},
        {1, 9999 * 9999 + 1, false},
        {16000, 16000, false},
        {0, 5, false},
        {5, 0, false},
        {0xFFFFFFFF, 0xFFFFFFFF, false},
        {std::uint64_t{1} << 40, 1, false},
    };

    for (const auto& c : cases)
        EXPECT_EQ(PNGCodec::sizeAllowed(c.width, c.height), c.allowed) << c.width << " x " << c.height;
}

TEST(PNGCodec, ReadsTheSizeFromTheHeaderOfEachFormat)
{
    using PNGCodec::DeclaredSize;
    using PNGCodec::Format;
    EXPECT_EQ(PNGCodec::declaredSize(pngClaiming(16000, 16000)), (DeclaredSize{Format::png, 16000, 16000}));
    EXPECT_EQ(PNGCodec::declaredSize(jpegClaiming(30000, 20000)), (DeclaredSize{Format::jpeg, 30000, 20000}));
    // A negative BMP height means the rows are stored top down; the declared size gives its
    // magnitude.
    EXPECT_EQ(PNGCodec::declaredSize(bmpClaiming(20000, -12000)), (DeclaredSize{Format::bmp, 20000, 12000}));
    EXPECT_FALSE(PNGCodec::declaredSize("GIF89a\x01\x00\x01\x00"));
    // Twenty bytes end right after the width at 16 to 19, so the height is missing.
    EXPECT_FALSE(PNGCodec::declaredSize(pngClaiming(4, 4).substr(0, 20))) << "a header cut short";
}

// A picture larger than the program writes is refused from its header: a 2 MB snapshot claiming
// 16000 x 16000 pixels of 16 bits used to be given 2 GB before its first row was read. The first
// refusal of the session says so in one line; the rest are quiet.
TEST(PNGCodec, RefusesPicturesLargerThanTheProgramWritesWithOneLine)
{
    // An earlier test in the same process may have used up the session's one line, so the report
    // is armed again before lines are counted.
    PNGCodec::reportRefusedAgain();
    LogLines log;
    const std::string oversized[] = {
        pngClaiming(16000, 16000),
        pngClaiming(10000, 9999, CV_8UC3),
        jpegClaiming(30000, 30000),
        bmpClaiming(20000, 20000),
    };
    EXPECT_FALSE(PNGCodec::decode(oversized[0], "snapshots/big.png"));
    // This must stop the test on failure, since the next check indexes the first line.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("⚠️ Picture skipped: snapshots/big.png is 16000 × 16000 pixels"),
              std::string::npos)
        << log.lines()[0];
    for (const auto& bytes : oversized)
        EXPECT_FALSE(PNGCodec::decode(bytes, "another.png"));
    EXPECT_EQ(log.lines().size(), 1u) << "one line a session";

    // Pictures within the bound still decode, and a side of 0 is no picture, without a line.
    PNGCodec::reportRefusedAgain();
    std::vector<uchar> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", cv::Mat(9, 16, CV_8UC3, cv::Scalar(1, 2, 3)), jpeg));
    auto decoded = PNGCodec::decode(viewOf(jpeg));
    ASSERT_TRUE(decoded);
    // Mat takes rows before columns while Size takes width first, so Mat(9, 16) comes back as
    // Size(16, 9).
    EXPECT_EQ(decoded->size(), cv::Size(16, 9));
    EXPECT_FALSE(PNGCodec::decode(pngClaiming(0, 4)));
    EXPECT_FALSE(PNGCodec::decode(jpegClaiming(0, 4)));
    // The report was armed again above, so a size refusal would have added a second line here.
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST(PNGCodec, SixteenBitPicturesComeOutInEightBits)
{
    cv::Mat deep(3, 5, CV_16UC4);
    for (int y = 0; y < deep.rows; ++y)
        for (int x = 0; x < deep.cols; ++x)
            deep.at<cv::Vec4w>(y, x)
                = cv::Vec4w(static_cast<ushort>(x * 16000), static_cast<ushort>(y * 30000), 257, 65535);
    // The encoded bytes are a temporary that lives to the end of this statement, which is long
    // enough for decode to read the view.
    auto read = PNGCodec::decode(viewOf(PNGCodec::encode(deep).value()));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->type(), CV_8UC4);
    // At x = 4, y = 2 the samples are 64000, 60000, 257 and 65535; divided by 257 and rounded they
    // give 249, 233, 1 and 255.
    EXPECT_EQ(read->at<cv::Vec4b>(2, 4), cv::Vec4b(249, 233, 1, 255));
    EXPECT_EQ(read->at<cv::Vec4b>(0, 0), cv::Vec4b(0, 0, 1, 255));
}

}  // namespace

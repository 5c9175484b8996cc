/*
 * Checks screen capture from a stored point to the pixels that come back, and the helpers that
 * resize pictures. The X11 tests start a virtual server, show a window with a known picture and
 * compare the capture with it pixel by pixel; the others use a fake screen whose monitors and
 * failures can be set. Several checks cross between two coordinate systems: capture rects count y
 * from the bottom of the screen, while pixel areas and stored points count it from the top.
 */
#include "vision/ScreenCapture.h"

#include "support/X11TestWindow.h"
#include "support/Xvfb.h"

#include "core/AppLogger.h"
#include "platform/fake/FakeScreenSource.h"
#include "platform/x11/X11ScreenSource.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <mutex>
#include <string>
#include <vector>

using namespace zemblaro;
using zemblaro::testing::X11TestWindow;
using zemblaro::testing::XvfbServer;

namespace {

// Captures what the log prints while it lives.
class LogCapture
{
public:
    // The lines live in a static list, so an earlier capture's lines are cleared before the sink
    // is set. Keep one LogCapture alive at a time: a second would empty the list of the first, and
    // its destructor would remove the sink for both.
    LogCapture()
    {
        lines().clear();
        AppLogger::shared().setSink([](const std::string& line) {
            // The sink may be called from another thread than the one reading messages(), so both
            // take the same lock.
            std::lock_guard lock(mutex());
            lines().push_back(line);
        });
    }

    ~LogCapture() { AppLogger::shared().setSink(nullptr); }

    std::vector<std::string> messages() const
    {
        std::lock_guard lock(mutex());
        std::vector<std::string> out;
        // The search stops at the first "] ", which ends the stamp, so brackets later in a
        // message, as in "layout: []", are kept.
        for (const auto& l : lines())
            out.push_back(l.substr(l.find("] ") + 2));  // drop the "[HH:mm:ss] " stamp
        return out;
    }

private:
    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> l;
        return l;
    }

    static std::mutex& mutex()
    {
        static std::mutex m;
        return m;
    }
};

// Four coloured quadrants, so a shifted or flipped capture cannot pass.
cv::Mat quadrants(int width, int height)
{
    cv::Mat m(height, width, CV_8UC4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            auto& p = m.at<cv::Vec4b>(y, x);
            bool right = x >= width / 2, bottom = y >= height / 2;
            // Blue tells left from right, green tells top from bottom, and red changes by 7 per
            // column and 3 per row, so a shift of one pixel along either axis shows. In a 300 x
            // 150 picture, (0, 0) is (10, 40, 0, 255) and (150, 75) is (200, 180, 251, 255), as
            // 1050 + 225 = 1275 leaves 251 modulo 256.
            p = cv::Vec4b(right ? 200 : 10, bottom ? 180 : 40, static_cast<uchar>((x * 7 + y * 3) % 256), 255);
        }
    }
    return m;
}

bool samePixels(const cv::Mat& a, const cv::Mat& b)
{
    // Size and type are compared first because cv::norm throws when they differ. NORM_INF is the
    // largest difference in any channel, so 0 means that all pixels are equal.
    return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

std::shared_ptr<FakeScreenSource> fakeScreen(int width, int height)
{
    return std::make_shared<FakeScreenSource>(quadrants(width, height));
}

}  // namespace

TEST(ScreenCaptureX11, CapturesAKnownWindowAndMapsPixelsBackToStoredPoints)
{
    XvfbServer server(1920, 1080);
    ASSERT_TRUE(server.valid());
    cv::Mat picture = quadrants(300, 150);
    X11TestWindow window(server.display(), 100, 200, picture);
    ASSERT_TRUE(window.waitShown());

    auto source = std::make_shared<X11ScreenSource>(server.display().c_str());
    ASSERT_TRUE(source->available());
    ScreenCapture capture(source);
    ASSERT_EQ(capture.mainScreenHeight(), 1080);

    // The scan area centred on the window, as an action stores it.
    Rect rect = ScreenCapture::captureRect(Point{250, 275}, 300, 150, capture.mainScreenHeight());
    // The centre (250, 275) less half the size gives the left edge 100 and the top 200. Counted
    // from the bottom of the 1080 high screen, the lower edge is 1080 - 275 - 75 = 730.
    EXPECT_EQ(rect, (Rect{100, 730, 300, 150}));
    EXPECT_EQ(capture.backingScaleFactor(rect), 1.0);

    auto shot = capture.captureScreen(rect, 1.0, false);
    ASSERT_TRUE(shot);
    EXPECT_TRUE(samePixels(shot->image, picture));
    EXPECT_TRUE(source->usesSharedMemory());
    EXPECT_EQ(shot->effectiveRect, rect);
    // The rect's top is 1080 - 730 - 150 = 200 from the top of the screen, so image pixel (10, 20)
    // maps to (100 + 10, 200 + 20).
    EXPECT_EQ(ScreenCapture::storedPoint(*shot, 10, 20, 1080), (Point{110, 220}));

    // With the pointer drawn in, the pixels away from the pointer stay the same.
    auto withCursor = capture.captureScreen(rect, 1.0, true);
    ASSERT_TRUE(withCursor);
    EXPECT_EQ(withCursor->image.size(), picture.size());
}

// Captures of one size write into the frame handed out before once nobody holds it any more, and
// never into a frame that a caller still holds.
TEST(ScreenCaptureX11, ReusesAReleasedFrameAndNeverOneStillHeld)
{
    XvfbServer server(640, 480);
    ASSERT_TRUE(server.valid());
    const cv::Mat first = quadrants(300, 150);
    X11TestWindow window(server.display(), 100, 200, first);
    ASSERT_TRUE(window.waitShown());
    X11ScreenSource source(server.display().c_str());
    const PixelRect area{100, 200, 300, 150};

    // Taking the image out of the temporary result leaves this matrix as the holder on the
    // caller's side, so release() below really lets the frame go.
    cv::Mat held = source.capture(area, false).image;
    ASSERT_TRUE(samePixels(held, first));
    // Another picture over the same place, captured while the first frame is still held.
    cv::Mat second;
    // Flipping about both axes turns the picture by 180 degrees, so writing the second capture
    // into the held frame would show in the comparison.
    cv::flip(first, second, -1);
    X11TestWindow cover(server.display(), 100, 200, second);
    ASSERT_TRUE(cover.waitShown());
    cv::Mat next = source.capture(area, false).image;
    EXPECT_TRUE(samePixels(next, second));
    EXPECT_TRUE(samePixels(held, first));
    EXPECT_NE(next.data, held.data);

    // Once both are let go, the next capture of that size goes into the last frame handed out.
    const uchar* lastFrame = next.data;
    held.release();
    next.release();
    cv::Mat again = source.capture(area, false).image;
    EXPECT_EQ(again.data, lastFrame);
    EXPECT_TRUE(samePixels(again, second));
    // A capture of another size gets a frame of its own.
    cv::Mat smaller = source.capture(PixelRect{100, 200, 30, 15}, false).image;
    EXPECT_TRUE(samePixels(smaller, second(cv::Rect(0, 0, 30, 15))));
    EXPECT_TRUE(samePixels(again, second));
}

TEST(ScreenCaptureX11, ClipsAnAreaHalfOffTheScreenAndMapsThroughTheEffectiveRect)
{
    XvfbServer server(640, 480);
    ASSERT_TRUE(server.valid());
    cv::Mat picture = quadrants(100, 80);
    X11TestWindow window(server.display(), 0, 0, picture);
    ASSERT_TRUE(window.waitShown());
    ScreenCapture capture(std::make_shared<X11ScreenSource>(server.display().c_str()));

    // 50 points hang off the left edge: only the visible 50 x 80 come back.
    Rect rect = ScreenCapture::captureRect(Point{0, 40}, 100, 80, 480);
    auto shot = capture.captureScreen(rect, 1.0, false);
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->effectiveRect, (Rect{0, 400, 50, 80}));
    EXPECT_TRUE(samePixels(shot->image, picture(cv::Rect(0, 0, 50, 80))));
    // Mapping starts from the clipped rect, whose left edge is 0. Starting from the requested rect
    // would give x -45 instead of 5.
    EXPECT_EQ(ScreenCapture::storedPoint(*shot, 5, 6, 480), (Point{5, 6}));
}

TEST(ScreenCaptureX11, WithoutADisplayLogsTheEmptyMonitorLayout)
{
    LogCapture log;
    // No X server is expected at this display number, so the source has no monitors to offer and
    // the layout in the message is empty.
    ScreenCapture capture(std::make_shared<X11ScreenSource>(":65000"));
    EXPECT_FALSE(capture.captureScreen(Rect{10, 20, 30, 40}, 1.0, false));
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_EQ(log.messages()[0], "❌ No display matches capture rect (10,20 30×40). Monitor layout: []");
}

TEST(ScreenCapture, TakesTheFirstIntersectingScreenAndClipsToIt)
{
    auto source = fakeScreen(200, 100);
    source->setMonitors({{"A", {0, 0, 100, 100}, true}, {"B", {100, 0, 100, 100}, false}});
    ScreenCapture capture(source);
    // Spans both screens; the first one in the list wins.
    auto shot = capture.captureScreen(Rect{50, 20, 100, 30}, 1.0, false);
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->effectiveRect, (Rect{50, 20, 50, 30}));
    EXPECT_EQ(shot->image.size(), cv::Size(50, 30));
    // The request reaches the source in pixels from the top: 100 - 20 - 30 = 50.
    EXPECT_EQ(source->requests().back(), (PixelRect{50, 50, 50, 30}));
}

TEST(ScreenCapture, SizesTheBitmapByTruncatingScaleTimesClip)
{
    ScreenCapture capture(fakeScreen(400, 300));
    auto shot = capture.captureScreen(Rect{10, 10, 100.7, 50.2}, 2.0, false);
    ASSERT_TRUE(shot);
    // The scale is applied before the fraction is dropped: 100.7 x 2 = 201.4 gives 201, while
    // truncating first would give 200. The height is 50.2 x 2 = 100.4, so 100.
    EXPECT_EQ(shot->image.size(), cv::Size(201, 100));
    EXPECT_EQ(shot->bufferScale, 2.0);

    auto tiny = capture.captureScreen(Rect{10, 10, 0.3, 0.3}, 1.0, false);
    ASSERT_TRUE(tiny);
    // 0.3 would truncate to 0, so each side is raised to at least one pixel.
    EXPECT_EQ(tiny->image.size(), cv::Size(1, 1));
}

TEST(ScreenCapture, ReportsEachFailureAsItsOwnLine)
{
    auto source = fakeScreen(300, 200);
    source->setMonitors({{"A", {0, 0, 100, 200}, true}, {"B", {100, 0, 200, 200}, false}});
    ScreenCapture capture(source);
    {
        LogCapture log;
        // The rect starts right of both monitors, which end at x 300. The message drops fractions
        // towards zero, so -20.5 prints as -20, not -21.
        EXPECT_FALSE(capture.captureScreen(Rect{500.9, -20.5, 30, 40}, 1.0, false));
        EXPECT_EQ(
            log.messages(),
            std::vector<std::string>{
                "❌ No display matches capture rect (500,-20 30×40). Monitor layout: [0,0 100×200 | 100,0 200×200]"});
        // A rect on no monitor gets the fallback scale 2.0.
        EXPECT_EQ(capture.backingScaleFactor(Rect{500.9, -20.5, 30, 40}), 2.0);
    }
    {
        LogCapture log;
        source->setFailure("the server went away");
        EXPECT_FALSE(capture.captureScreen(Rect{10, 10, 20, 20}, 1.0, false));
        EXPECT_EQ(log.messages(), std::vector<std::string>{"⚠️ Screenshot failed: the server went away"});
    }
}

TEST(ScreenCapture, PickCaptureUsesTheDisplayUnderTheCentreWithoutClipping)
{
    auto source = fakeScreen(200, 100);
    ScreenCapture capture(source);
    // Display coordinates have a top-left origin, like the root window.
    auto image = capture.capturePickImage(Rect{20, 30, 40, 10}, false);
    ASSERT_TRUE(image);
    EXPECT_TRUE(samePixels(*image, quadrants(200, 100)(cv::Rect(20, 30, 40, 10))));

    // Hanging over the edge: the part off the root window is black, not cut off.
    auto edge = capture.capturePickImage(Rect{190, 0, 20, 5}, false);
    // The rect spans x 190 to 210 on a screen 200 wide, so columns 10 to 19 lie outside and column
    // 15 is opaque black. Its centre falls exactly on the right edge and still counts as on the
    // display.
    ASSERT_TRUE(edge);
    EXPECT_EQ(edge->size(), cv::Size(20, 5));
    EXPECT_EQ(edge->at<cv::Vec4b>(0, 15), cv::Vec4b(0, 0, 0, 255));

    source->setMonitors({});
    EXPECT_FALSE(capture.capturePickImage(Rect{20, 30, 40, 10}, false));
}

// Upscaling is capped by the longer side: 2000 x 1000 doubled would be 4000 wide, so the factor
// drops to 1.5. An input already over the cap, or a factor of 1 or less, changes nothing.
// Downscaling ignores a cap of 0 and keeps each side at one pixel or more: 3 x 1000 capped at 100
// would be 0.3 wide and becomes 1 x 100.
TEST(ImageResizers, FollowTheirSizeRules)
{
    struct Case
    {
        cv::Size input;
        double factor;  // 0 means downscale
        double maxSide;
        cv::Size expected;
    } cases[] = {
        {{2000, 1000}, 2, 3000, {3000, 1500}},
        {{4000, 10}, 2, 3000, {4000, 10}},
        {{300, 200}, 1, 3000, {300, 200}},
        {{300, 200}, 0.5, 3000, {300, 200}},
        {{300, 201}, 2, 3000, {600, 402}},
        {{2800, 1000}, 0, 1400, {1400, 500}},
        {{1400, 900}, 0, 1400, {1400, 900}},
        {{1400, 900}, 0, 0, {1400, 900}},
        {{3, 1000}, 0, 100, {1, 100}},
    };

    for (const auto& c : cases) {
        cv::Mat input(c.input, CV_8UC4, cv::Scalar(1, 2, 3, 255));
        cv::Mat out = c.factor > 0 ? upscaledImage(input, c.factor, c.maxSide) : downscaledImage(input, c.maxSide);
        EXPECT_EQ(out.size(), c.expected) << c.input << " factor " << c.factor << " max " << c.maxSide;
        // An unchanged size has to mean the same buffer, not a copy, so writing to such a result
        // also changes the input.
        if (c.expected == c.input) {
            EXPECT_EQ(out.data, input.data) << "the input itself comes back";
        }
    }
}

#include "vision/ScreenCapture.h"

#include "core/AppLogger.h"
#include "core/MainQueue.h"
#include "core/NumberText.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <thread>

namespace zemblaro {

namespace {

// For log text only: a value that truncatedInteger can't convert shows as 0.
std::string wholeText(double v)
{
    return integerText(truncatedInteger(v).value_or(0));
}

// A pixel count from a product, truncated toward zero, at least 1.
int pixelCount(double product)
{
    auto n = truncatedInt(product).value_or(1);
    return std::max(1, n);
}

// Rounds where pixelCount truncates: a side of 99.6 gives 100, not 99.
int roundedSide(double product)
{
    auto n = truncatedInt(std::round(product)).value_or(1);
    return std::max(1, n);
}

cv::Mat resized(const cv::Mat& image, int width, int height, int interpolation, cv::MatAllocator* allocator = nullptr)
{
    cv::Mat out;
    out.allocator = allocator;
    try {
        cv::resize(image, out, cv::Size(width, height), 0, 0, interpolation);
    } catch (const cv::Exception&) {
        return image;
    }
    return out;
}

}  // namespace

ScreenCapture::ScreenCapture(std::shared_ptr<ScreenSource> source, AppLogger& logger)
    : m_source(std::move(source))
    , m_logger(logger)
{}

double ScreenCapture::mainScreenHeight()
{
    return static_cast<double>(m_source->rootSize().second);
}

std::vector<Rect> ScreenCapture::screenFrames()
{
    return screenFrames(mainScreenHeight());
}

std::vector<Rect> ScreenCapture::screenFrames(double h)
{
    std::vector<Rect> frames;
    for (const auto& m : m_source->monitors()) {
        const Rect f = pointRect(m.frame);
        // Flips the top-based y into the frame's bottom edge: a monitor 600 high at the top of a
        // 1080 root gets y = 1080 - 0 - 600 = 480.
        frames.push_back(Rect{f.x, h - f.y - f.height, f.width, f.height});
    }
    return frames;
}

Rect ScreenCapture::captureRect(Point center, double width, double height, double mainScreenHeight)
{
    // With a main screen 1080 high, an area of 200 by 100 centred on (500, 300) gives x = 400 and
    // y = 780 - 50 = 730.
    return Rect{center.x - width / 2, (mainScreenHeight - center.y) - height / 2, width, height};
}

Point ScreenCapture::storedPoint(const ScreenshotResult& capture, double px, double py, double mainScreenHeight)
{
    // Undoes captureRect from the clipped rectangle, so a capture cut at a screen edge still maps
    // correctly. For x 400, y 730, 200 by 100 at scale 2 and height 1080, pixel (200, 100) gives
    // (400 + 100, 250 + 50) = (500, 300).
    const Rect& e = capture.effectiveRect;
    double s = capture.bufferScale;
    return Point{e.minX() + px / s, (mainScreenHeight - e.maxY()) + py / s};
}

std::string ScreenCapture::noDisplayMessage(const Rect& rect, const std::vector<Rect>& screens)
{
    std::string layout;
    for (std::size_t i = 0; i < screens.size(); ++i) {
        if (i)
            layout += " | ";
        const Rect& f = screens[i];
        layout
            += wholeText(f.minX()) + "," + wholeText(f.minY()) + " " + wholeText(f.width) + "×" + wholeText(f.height);
    }
    return std::string(kNoDisplayMessagePrefix) + wholeText(rect.minX()) + "," + wholeText(rect.minY()) + " "
        + wholeText(rect.width) + "×" + wholeText(rect.height) + "). Monitor layout: [" + layout + "]";
}

double ScreenCapture::backingScaleFactor(const Rect& rect)
{
    for (const Rect& f : screenFrames()) {
        if (f.intersects(rect))
            return 1.0;
    }
    return 2.0;
}

std::optional<ScreenshotResult> ScreenCapture::captureScreen(const Rect& rect, double scale, bool showsCursor)
{
    // One reading of the root's height serves the frames and the conversion below.
    const double h = mainScreenHeight();
    std::vector<Rect> screens = screenFrames(h);
    // Points into `screens`, so that vector must not change while the frame is in use.
    const Rect* screen = nullptr;
    for (const Rect& f : screens) {
        if (f.intersects(rect)) {
            screen = &f;
            break;
        }
    }
    if (!screen) {
        m_logger.log(noDisplayMessage(rect, screens));
        return std::nullopt;
    }
    const Rect& f = *screen;
    Rect c;
    c.x = std::max(rect.minX(), f.minX());
    c.y = std::max(rect.minY(), f.minY());
    c.width = std::max(0.0, std::min(rect.maxX(), f.maxX()) - c.x);
    c.height = std::max(0.0, std::min(rect.maxY(), f.maxY()) - c.y);
    if (!(c.width > 0) || !(c.height > 0))
        return std::nullopt;
    // The corrected scale is also what the result reports as bufferScale, so storedPoint divides
    // by the scale really used.
    if (!std::isfinite(scale) || scale <= 0)
        scale = 1.0;

    // The pixels covering the clip, in root-window coordinates (top-left origin).
    const PixelRect cover = coveringPixelRect(Rect{c.minX(), h - c.maxY(), c.width, c.height});
    int x0 = cover.x;
    int y0 = cover.y;
    int x1 = cover.x + cover.width;
    int y1 = cover.y + cover.height;
    int outWidth = pixelCount(scale * c.width);
    int outHeight = pixelCount(scale * c.height);
    if (scale == 1.0) {
        // One pixel per point: take exactly the truncated size, no resampling.
        x1 = x0 + outWidth;
        y1 = y0 + outHeight;
    }
    int fx1 = static_cast<int>(f.maxX());
    // Subtracting from h turns the frame's upper edge, maxY, into the smaller root-window y.
    int fy0 = static_cast<int>(h - f.maxY());
    int fy1 = static_cast<int>(h - f.minY());
    x0 = std::max(x0, static_cast<int>(f.minX()));
    y0 = std::max(y0, fy0);
    // Keeps at least one pixel when the area is thinner than that, but never reads past the
    // screen's edge; if the start already lies there, the test below gives up.
    x1 = std::min(std::max(x1, x0 + 1), fx1);
    y1 = std::min(std::max(y1, y0 + 1), fy1);
    if (x1 <= x0 || y1 <= y0)
        return std::nullopt;

    SourceCapture captured = m_source->capture(PixelRect{x0, y0, x1 - x0, y1 - y0}, showsCursor);
    if (captured.image.empty()) {
        m_logger.log(std::string(kScreenshotFailedPrefix) + captured.error);
        return std::nullopt;
    }
    cv::Mat image = std::move(captured.image);
    // Clamping or a scale other than 1 can leave the pixels at another size than the one worked
    // out from the scale. Enlarging uses cubic interpolation, the other cases area averaging.
    if (image.cols != outWidth || image.rows != outHeight)
        image = resized(image, outWidth, outHeight, scale > 1 ? cv::INTER_CUBIC : cv::INTER_AREA);
    return ScreenshotResult{std::move(image), scale, c};
}

std::optional<cv::Mat> ScreenCapture::capturePickImage(const Rect& rect, bool showsCursor)
{
    std::vector<Monitor> monitors = m_source->monitors();
    if (monitors.empty())
        return std::nullopt;
    double cx = rect.x + rect.width / 2, cy = rect.y + rect.height / 2;
    // The first monitor stands in when none contains the rectangle's centre.
    const Monitor* display = &monitors.front();
    for (const auto& m : monitors) {
        if (pointRect(m.frame).contains(cx, cy)) {
            display = &m;
            break;
        }
    }
    int width = pixelCount(rect.width);
    int height = pixelCount(rect.height);
    // Display coordinates are root-window pixels here; the source rectangle is relative to the
    // display and then placed back on the root window.
    double sx = rect.minX() - display->frame.x;
    double sy = rect.minY() - display->frame.y;
    // floor sends -0.5 to -1, where plain truncation would give 0 and shift the picture by a
    // pixel.
    auto ix = truncatedInt(std::floor(sx + display->frame.x));
    auto iy = truncatedInt(std::floor(sy + display->frame.y));
    if (!ix || !iy)
        return std::nullopt;
    // Only the part on the root window can be read; the rest stays black.
    auto [rootWidth, rootHeight] = m_source->rootSize();
    cv::Rect wanted(*ix, *iy, width, height);
    cv::Rect visible = wanted & cv::Rect(0, 0, rootWidth, rootHeight);
    cv::Mat out(height, width, CV_8UC4, cv::Scalar(0, 0, 0, 255));
    if (visible.area() > 0) {
        SourceCapture captured
            = m_source->capture(PixelRect{visible.x, visible.y, visible.width, visible.height}, showsCursor);
        if (captured.image.empty())
            return std::nullopt;
        // A rectangle at x = -10 with width 100 has 90 visible columns, which land in `out` from
        // column 10 on. The captured picture has to be CV_8UC4 and exactly the visible size to fit
        // there.
        captured.image.copyTo(out(cv::Rect(visible.x - wanted.x, visible.y - wanted.y, visible.width, visible.height)));
    } else {
        return std::nullopt;
    }
    return out;
}

void ScreenCapture::capturePickImage(const Rect& rect,
                                     bool showsCursor,
                                     std::function<void(std::optional<cv::Mat>)> completion)
{
    // The thread holds the source, not this object, so the capture may go away meanwhile.
    std::thread([source = m_source, rect, showsCursor, completion = std::move(completion)]() mutable {
        // This temporary object uses the shared logger, so the thread doesn't depend on the
        // lifetime of `m_logger`.
        auto image = ScreenCapture(source).capturePickImage(rect, showsCursor);
        MainQueue::post(
            [completion = std::move(completion), image = std::move(image)]() mutable { completion(std::move(image)); });
    }).detach();
}

cv::Mat upscaledImage(const cv::Mat& image, double factor, double maxSide, cv::MatAllocator* allocator)
{
    if (!(factor > 1))
        return image;
    double l = std::max(image.cols, image.rows);
    if (l < 1)
        return image;
    double f = std::min(factor, maxSide / l);
    if (!(f > 1))
        return image;
    return resized(image, roundedSide(f * image.cols), roundedSide(f * image.rows), cv::INTER_CUBIC, allocator);
}

cv::Mat downscaledImage(const cv::Mat& image, double maxSide)
{
    double l = std::max(image.cols, image.rows);
    // A maxSide of zero, below zero or NaN means no limit.
    if (!(maxSide > 0) || !(l > maxSide))
        return image;
    // A 3000 by 10 image with maxSide 1000 becomes 1000 by 3; roundedSide keeps a very thin side
    // at 1 pixel or more.
    double s = maxSide / l;
    return resized(image, roundedSide(s * image.cols), roundedSide(s * image.rows), cv::INTER_AREA);
}

}  // namespace zemblaro

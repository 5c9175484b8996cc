#pragma once

#include "core/AppLogger.h"
#include "core/Geometry.h"
#include "platform/ScreenSource.h"

#include <opencv2/core/mat.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zemblaro {

// A captured bitmap with the scale it was taken at and the rectangle really captured.
struct ScreenshotResult
{
    cv::Mat image;       // CV_8UC4, B G R A
    double bufferScale;  // pixels of `image` per point
    Rect effectiveRect;  // window-system coordinates: the request clipped to the captured screen
};

// Captures of scan areas and picker rectangles. On X11 every backing scale is 1 and stored
// points are root-window pixels, so the conversions between stored and window-system coordinates
// use the root window's height as the main screen's height. Safe from any thread.
class ScreenCapture
{
public:
    static constexpr const char* kNoDisplayMessagePrefix = "❌ No display matches capture rect (";
    static constexpr const char* kScreenshotFailedPrefix = "⚠️ Screenshot failed: ";

    // Failures are logged on `logger`, which must outlive the capture.
    explicit ScreenCapture(std::shared_ptr<ScreenSource> source, AppLogger& logger = AppLogger::shared());

    // The screens' frames in window-system coordinates, main screen first.
    std::vector<Rect> screenFrames();
    // The main screen's height (the root window's), 0 without a display.
    double mainScreenHeight();

    // Captures `rect` (window-system coordinates) at `scale` pixels per point from the first
    // screen that intersects it, clipped to that screen. Nothing on failure (logged, except an
    // empty clip).
    std::optional<ScreenshotResult> captureScreen(const Rect& rect, double scale, bool showsCursor);

    // The scale of the first screen that intersects `rect`; 2.0 when none does.
    double backingScaleFactor(const Rect& rect);

    // A picker's capture of `rect` in display coordinates (top-left origin), one pixel per
    // point, not clipped. Nothing on failure, never logged.
    std::optional<cv::Mat> capturePickImage(const Rect& rect, bool showsCursor);
    // The same on a background thread, with `completion` called on the main queue.
    void capturePickImage(const Rect& rect, bool showsCursor, std::function<void(std::optional<cv::Mat>)> completion);

    // The capture rectangle (window-system coordinates) of a scan area centred on `center`
    // (stored coordinates) with the given size.
    static Rect captureRect(Point center, double width, double height, double mainScreenHeight);
    // The stored point of a pixel position in a capture.
    static Point storedPoint(const ScreenshotResult& capture, double px, double py, double mainScreenHeight);

    // The no-display line for `rect` with the given screen frames.
    static std::string noDisplayMessage(const Rect& rect, const std::vector<Rect>& screens);

private:
    // The frames for a main screen of height `h`.
    std::vector<Rect> screenFrames(double h);

    std::shared_ptr<ScreenSource> m_source;
    AppLogger& m_logger;
};

// Enlarges by `factor`, at most to `maxSide` pixels on the longer side; the input itself when
// nothing is to be done. The enlarged picture's memory comes from `allocator` (OpenCV's own when
// null).
cv::Mat upscaledImage(const cv::Mat& image, double factor, double maxSide, cv::MatAllocator* allocator = nullptr);
// Shrinks so that the longer side is at most `maxSide`; the input itself when it already fits.
cv::Mat downscaledImage(const cv::Mat& image, double maxSide);

}  // namespace zemblaro

#pragma once

#include "core/Geometry.h"

#include <opencv2/core/mat.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zemblaro {

// One monitor of the desktop, in root-window pixels.
struct Monitor
{
    std::string name;
    PixelRect frame;
    bool primary = false;
};

// What a capture delivers: the BGRA pixels of the rectangle, or the reason it failed.
struct SourceCapture
{
    cv::Mat image;      // CV_8UC4, B G R A, alpha 255
    std::string error;  // empty on success
};

// The screen as the window system has it: the monitor layout and pixel captures of the root
// window. Implementations are safe to call from any thread; captures may block for the time one
// frame takes to copy.
class ScreenSource
{
public:
    virtual ~ScreenSource() = default;

    // False when no display can be reached (then every other call fails too).
    virtual bool available() const = 0;

    // The monitors, the primary one first, then the others in the window system's order. Empty
    // when the layout cannot be read.
    virtual std::vector<Monitor> monitors() = 0;

    // Width and height of the root window in pixels (0, 0 when unavailable).
    virtual std::pair<int, int> rootSize() = 0;

    // Captures `rect`, which must lie inside the root window, optionally with the pointer drawn in.
    virtual SourceCapture capture(const PixelRect& rect, bool showsCursor) = 0;
};

}  // namespace zemblaro

#pragma once

#include <opencv2/core/mat.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zemblaro::testing {

// A plain window of the test's own that takes the keyboard focus and records the button, motion
// and key events it receives, in order. Override-redirect, so it sits exactly where asked.
class X11InputWindow
{
public:
    struct Received
    {
        enum class Kind
        {
            buttonPress,
            buttonRelease,
            motion,
            keyPress,
            keyRelease,
        };
        Kind kind;
        int x = 0;  // root coordinates
        int y = 0;
        unsigned int button = 0;   // the X button of presses and releases
        unsigned int state = 0;    // the X modifier and button state before the event
        unsigned long keysym = 0;  // of key events, read with the state and the current mapping
    };

    X11InputWindow(const std::string& display, int x, int y, int width, int height);
    ~X11InputWindow();

    bool valid() const;
    // Waits until the window is mapped and has the keyboard focus.
    bool waitShown();
    // Shows `picture` (CV_8UC4, B G R A; give it the window's size, a smaller one is tiled) as
    // the window's background, which the server itself redraws.
    void paint(const cv::Mat& picture);
    // Reads what has arrived until `done` holds for the whole record or `timeout` passes.
    bool waitFor(const std::function<bool(const std::vector<Received>&)>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(5));
    std::vector<Received> received() const;

    // True when no key and no mouse button of the server is down.
    bool nothingHeld() const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace zemblaro::testing

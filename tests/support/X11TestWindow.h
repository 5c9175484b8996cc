#pragma once

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <memory>
#include <string>

namespace zemblaro::testing {

// A window of the test's own on a test X server, painted with a picture the test chooses. It is
// override-redirect, so it sits exactly where asked whatever window manager runs.
class X11TestWindow
{
public:
    // `picture` is CV_8UC4 (B G R A); the window has its size and stands at (x, y) of the root.
    X11TestWindow(const std::string& display, int x, int y, const cv::Mat& picture);
    ~X11TestWindow();

    bool valid() const;
    // Waits until the window is mapped and painted.
    bool waitShown();

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace zemblaro::testing

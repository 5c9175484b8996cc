/*
 * Shows a fixed picture in a top-level window over its own X connection. The constructor copies
 * the picture into a client-side image, uploads it as the window's background and maps the window
 * without waiting. waitShown() then handles events until the window is exposed, and draws the
 * image once more. All handles live in Impl and keep their null defaults when the display cannot
 * be opened, which the other methods check before using them.
 */
#include "support/X11TestWindow.h"

#include "support/Xvfb.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <vector>

namespace zemblaro::testing {

struct X11TestWindow::Impl
{
    Display* display = nullptr;
    Window window = 0;
    GC gc = nullptr;
    // Points into `pixels` and does not own them, so the vector must not be resized while the
    // image exists.
    XImage* image = nullptr;
    std::vector<char> pixels;
    int width = 0;
    int height = 0;
};

X11TestWindow::X11TestWindow(const std::string& display, int x, int y, const cv::Mat& picture)
    : m_impl(std::make_unique<Impl>())
{
    auto& m = *m_impl;
    m.display = XOpenDisplay(display.c_str());
    if (!m.display)
        return;
    m.width = picture.cols;
    m.height = picture.rows;
    int screen = DefaultScreen(m.display);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = BlackPixel(m.display, screen);
    m.window = XCreateWindow(m.display,
                             RootWindow(m.display, screen),
                             x,
                             y,
                             static_cast<unsigned>(m.width),
                             static_cast<unsigned>(m.height),
                             0,
                             CopyFromParent,
                             InputOutput,
                             CopyFromParent,
                             CWOverrideRedirect | CWBackPixel,
                             &attributes);
    // Events are selected before the window is mapped, otherwise the first Expose, which
    // waitShown() waits for, could be missed.
    XSelectInput(m.display, m.window, ExposureMask | StructureNotifyMask);
    m.gc = XCreateGC(m.display, m.window, 0, nullptr);
    // A 24-bit TrueColor server takes 32-bit B G R X pixels.
    m.pixels.resize(static_cast<std::size_t>(m.width) * static_cast<std::size_t>(m.height) * 4);
    // Rows are copied one by one because a cv::Mat may have padding between them, while the image
    // expects exactly width * 4 bytes a row. At width 600, row 2 starts at byte 4800.
    for (int row = 0; row < m.height; ++row)
        std::memcpy(&m.pixels[static_cast<std::size_t>(row) * static_cast<std::size_t>(m.width) * 4],
                    picture.ptr<std::uint8_t>(row),
                    static_cast<std::size_t>(m.width) * 4);
    m.image = XCreateImage(m.display,
                           DefaultVisual(m.display, screen),
                           24,
                           ZPixmap,
                           0,
                           m.pixels.data(),
                           static_cast<unsigned>(m.width),
                           static_cast<unsigned>(m.height),
                           32,
                           m.width * 4);
    // The picture is also the window's background, so that the server itself repaints it after
    // another window (an overlay, a hidden main window) has covered it: nobody here answers
    // exposures.
    Pixmap background = XCreatePixmap(m.display,
                                      m.window,
                                      static_cast<unsigned>(m.width),
                                      static_cast<unsigned>(m.height),
                                      static_cast<unsigned>(DefaultDepth(m.display, screen)));
    XPutImage(m.display,
              background,
              m.gc,
              m.image,
              0,
              0,
              0,
              0,
              static_cast<unsigned>(m.width),
              static_cast<unsigned>(m.height));
    // This replaces the black background pixel set at creation. It comes before mapping, so the
    // server already fills the first exposure with the picture.
    XSetWindowBackgroundPixmap(m.display, m.window, background);
    // The server keeps the pixmap's contents for as long as the window uses them as background, so
    // the client's handle can go at once.
    XFreePixmap(m.display, background);
    XMapRaised(m.display, m.window);
    // Xlib buffers requests. The flush sends them off, so the window appears even if the test does
    // not call waitShown().
    XFlush(m.display);
}

X11TestWindow::~X11TestWindow()
{
    // Image, graphics context and window are released while the connection is still open, since
    // freeing the last two sends requests over it.
    auto& m = *m_impl;
    if (!m.display)
        return;
    if (m.image) {
        m.image->data = nullptr;  // the pixels belong to the vector
        XDestroyImage(m.image);
    }
    if (m.gc)
        XFreeGC(m.display, m.gc);
    if (m.window)
        XDestroyWindow(m.display, m.window);
    XCloseDisplay(m.display);
}

bool X11TestWindow::valid() const
{
    // XCreateWindow hands out the id on the client side without a reply, so a nonzero window does
    // not yet prove that the server created it.
    return m_impl->display && m_impl->window;
}

bool X11TestWindow::waitShown()
{
    auto& m = *m_impl;
    if (!valid())
        return false;
    bool exposed = false;
    // XPending sends buffered requests and reports queued events without blocking, so XNextEvent
    // runs only when one is there and waitUntil's timeout holds. The Expose is consumed here, so a
    // later call needs a fresh one to succeed.
    bool ok = waitUntil([&] {
        while (XPending(m.display)) {
            XEvent event;
            XNextEvent(m.display, &event);
            if (event.type == Expose)
                exposed = true;
        }
        return exposed;
    });
    if (!ok)
        return false;
    XPutImage(m.display,
              m.window,
              m.gc,
              m.image,
              0,
              0,
              0,
              0,
              static_cast<unsigned>(m.width),
              static_cast<unsigned>(m.height));
    // The round trip means the server has processed the drawing before this returns, so a test can
    // read the screen straight away. False keeps queued events.
    XSync(m.display, False);
    return true;
}

}  // namespace zemblaro::testing

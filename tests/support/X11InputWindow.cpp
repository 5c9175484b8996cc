/*
 * Opens a window on a connection of its own, shows a picture in it and records the input it gets.
 * Events pile up in the Xlib queue until drain() turns them into records, which waitFor() and
 * received() do on demand; no thread reads them. waitShown() comes first: it gives the window the
 * focus and empties the record, so what follows is the test's own input. Methods that read events
 * or query the server need a window that is valid().
 */
#include "support/X11InputWindow.h"

#include "support/Xvfb.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace zemblaro::testing {

struct X11InputWindow::Impl
{
    Display* display = nullptr;
    Window window = 0;
    std::vector<Received> received;

    void drain()
    {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            switch (event.type) {
            case MappingNotify:
                // Typing remaps spare keycodes; read keys with the mapping of the moment.
                XRefreshKeyboardMapping(&event.xmapping);
                break;
            case ButtonPress:
            case ButtonRelease:
                received.push_back(
                    {event.type == ButtonPress ? Received::Kind::buttonPress : Received::Kind::buttonRelease,
                     event.xbutton.x_root,
                     event.xbutton.y_root,
                     event.xbutton.button,
                     event.xbutton.state,
                     0});
                break;
            case MotionNotify:
                received.push_back(
                    {Received::Kind::motion, event.xmotion.x_root, event.xmotion.y_root, 0, event.xmotion.state, 0});
                break;
            case KeyPress:
            case KeyRelease: {
                char text[32];
                KeySym keysym = NoSymbol;
                // Only the keysym is used; the text is dropped. The lookup applies the modifiers
                // in the event, so the A key with Shift held usually records the keysym of "A",
                // not "a". The state is from before the event: pressing Shift alone does not show
                // ShiftMask yet, while releasing it does.
                XLookupString(&event.xkey, text, sizeof text, &keysym, nullptr);
                received.push_back({event.type == KeyPress ? Received::Kind::keyPress : Received::Kind::keyRelease,
                                    event.xkey.x_root,
                                    event.xkey.y_root,
                                    0,
                                    event.xkey.state,
                                    keysym});
                break;
            }
            default:
                break;
            }
        }
    }
};

X11InputWindow::X11InputWindow(const std::string& display, int x, int y, int width, int height)
    : m_impl(std::make_unique<Impl>())
{
    auto& m = *m_impl;
    m.display = XOpenDisplay(display.c_str());
    if (!m.display)
        return;
    int screen = DefaultScreen(m.display);
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    attributes.background_pixel = WhitePixel(m.display, screen);
    m.window = XCreateWindow(m.display,
                             RootWindow(m.display, screen),
                             x,
                             y,
                             static_cast<unsigned>(width),
                             static_cast<unsigned>(height),
                             0,
                             CopyFromParent,
                             InputOutput,
                             CopyFromParent,
                             CWOverrideRedirect | CWBackPixel,
                             &attributes);
    // ButtonMotionMask reports motion only while a button is down, so plain pointer moves leave no
    // record. Exposure and structure events are selected too, but drain() discards them.
    XSelectInput(m.display,
                 m.window,
                 ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask | ButtonMotionMask
                     | KeyPressMask | KeyReleaseMask);
    XMapRaised(m.display, m.window);
    // Xlib buffers requests, so without a flush the window might not appear until some later call.
    XFlush(m.display);
}

X11InputWindow::~X11InputWindow()
{
    auto& m = *m_impl;
    if (!m.display)
        return;
    if (m.window)
        XDestroyWindow(m.display, m.window);
    XCloseDisplay(m.display);
}

bool X11InputWindow::valid() const
{
    return m_impl->display && m_impl->window;
}

bool X11InputWindow::waitShown()
{
    auto& m = *m_impl;
    if (!valid())
        return false;
    // Setting the focus to a window that is not viewable is a BadMatch error, which by default
    // ends the program, so the map state is polled first.
    bool ok = waitUntil([&] {
        XWindowAttributes attributes;
        XGetWindowAttributes(m.display, m.window, &attributes);
        return attributes.map_state == IsViewable;
    });
    if (!ok)
        return false;
    XSetInputFocus(m.display, m.window, RevertToParent, CurrentTime);
    XSync(m.display, False);
    // The sync has brought in everything the server sent up to the focus change. Draining before
    // clearing keeps those early events from turning up in the record later, and still applies any
    // keyboard mapping change among them.
    m.drain();
    m.received.clear();
    return true;
}

void X11InputWindow::paint(const cv::Mat& picture)
{
    auto& m = *m_impl;
    if (!valid() || picture.empty() || picture.type() != CV_8UC4)
        return;
    const int screen = DefaultScreen(m.display);
    // A 24-bit TrueColor server takes 32-bit B G R X pixels.
    cv::Mat pixels = picture.isContinuous() ? picture : picture.clone();
    // The image borrows the matrix's memory and assumes rows without gaps, 4 bytes a pixel: 160
    // pixels make rows of 640 bytes. That is why a view into a larger picture is cloned above. Its
    // depth of 24 must equal the pixmap's, which is the screen's default, or XPutImage fails with
    // BadMatch.
    XImage* image = XCreateImage(m.display,
                                 DefaultVisual(m.display, screen),
                                 24,
                                 ZPixmap,
                                 0,
                                 reinterpret_cast<char*>(pixels.data),
                                 static_cast<unsigned>(pixels.cols),
                                 static_cast<unsigned>(pixels.rows),
                                 32,
                                 pixels.cols * 4);
    if (!image)
        return;
    Pixmap pixmap = XCreatePixmap(m.display,
                                  m.window,
                                  static_cast<unsigned>(pixels.cols),
                                  static_cast<unsigned>(pixels.rows),
                                  static_cast<unsigned>(DefaultDepth(m.display, screen)));
    GC gc = XCreateGC(m.display, pixmap, 0, nullptr);
    XPutImage(m.display,
              pixmap,
              gc,
              image,
              0,
              0,
              0,
              0,
              static_cast<unsigned>(pixels.cols),
              static_cast<unsigned>(pixels.rows));
    XFreeGC(m.display, gc);
    // XDestroyImage frees whatever `data` points to, so it must be null by then.
    image->data = nullptr;  // the pixels belong to the matrix
    XDestroyImage(image);
    XSetWindowBackgroundPixmap(m.display, m.window, pixmap);
    XFreePixmap(m.display, pixmap);  // the window keeps its own reference
    // Setting a background does not repaint anything; clearing the window makes the server draw it
    // now, and the sync waits until it has.
    XClearWindow(m.display, m.window);
    XSync(m.display, False);
}

bool X11InputWindow::waitFor(const std::function<bool(const std::vector<Received>&)>& done,
                             std::chrono::milliseconds timeout)
{
    return waitUntil(
        [&] {
            // `done` is called again on each try and sees the whole record since waitShown(), not
            // just new events, so a test waiting for a second click must count both.
            m_impl->drain();
            return done(m_impl->received);
        },
        timeout);
}

std::vector<X11InputWindow::Received> X11InputWindow::received() const
{
    // Reading is allowed in a const method because the record lives behind the pointer. Nothing is
    // removed, so repeated calls return a growing list.
    m_impl->drain();
    return m_impl->received;
}

bool X11InputWindow::nothingHeld() const
{
    auto& m = *m_impl;
    char keys[32];
    // This asks the server for its own key state, one bit per keycode in 32 bytes: keycode 38 is
    // bit 6 of byte 4. It therefore covers keys whose events went to other windows.
    XQueryKeymap(m.display, keys);
    for (char byte : keys) {
        if (byte != 0)
            return false;
    }
    Window root = 0;
    Window child = 0;
    int rx = 0;
    int ry = 0;
    int wx = 0;
    int wy = 0;
    unsigned int mask = 0;
    XQueryPointer(m.display, DefaultRootWindow(m.display), &root, &child, &rx, &ry, &wx, &wy, &mask);
    // The mask holds buttons and modifiers together. Caps Lock and Mod2, usually Num Lock, are
    // left out because they can stay on with no key down.
    return (mask
            & (Button1Mask | Button2Mask | Button3Mask | Button4Mask | Button5Mask | ShiftMask | ControlMask | Mod1Mask
               | Mod4Mask))
        == 0;
}

}  // namespace zemblaro::testing

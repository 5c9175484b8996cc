#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Xlib's Display, without its header.
struct _XDisplay;

namespace zemblaro::testing {

// A pager of the test's own on a test X server: reads the window manager's desktops, active window
// and window states from the server, and asks for changes the way a desktop's pager and taskbar
// do (EWMH client messages from a pager). Every read asks the server afresh; the requests wait
// until the window manager has carried them out.
class DesktopPager
{
public:
    // _NET_WM_DESKTOP's value for a window on every desktop.
    static constexpr unsigned long everyDesktop = 0xFFFFFFFFul;

    explicit DesktopPager(const std::string& display);
    ~DesktopPager();
    DesktopPager(const DesktopPager&) = delete;
    DesktopPager& operator=(const DesktopPager&) = delete;

    bool valid() const { return m_display != nullptr; }

    ::_XDisplay* display() const { return m_display; }

    // The root's _NET_CURRENT_DESKTOP; nothing when the window manager keeps no desktops.
    std::optional<unsigned long> currentDesktop();
    // The window's _NET_WM_DESKTOP; nothing when it has none.
    std::optional<unsigned long> desktopOf(unsigned long window);
    // The root's _NET_ACTIVE_WINDOW; 0 when none is.
    unsigned long activeWindow();
    // The root's _NET_CLIENT_LIST_STACKING: the managed windows, bottom to top.
    std::vector<unsigned long> stacking();
    // Whether the window's _NET_WM_STATE holds `state` ("_NET_WM_STATE_DEMANDS_ATTENTION", ...).
    bool hasState(unsigned long window, const std::string& state);
    // The window's _NET_WM_STATE, as atom names.
    std::vector<std::string> states(unsigned long window);

    // How many requests of `type` ("_NET_ACTIVE_WINDOW", ...) for `window` clients have sent the
    // window manager since this pager was made: it hears every request sent to the root window.
    std::size_t requests(const std::string& type, unsigned long window);

    // The user switches to `desktop`.
    bool switchTo(unsigned long desktop);
    // Moves the window to `desktop` (everyDesktop: onto every one).
    bool move(unsigned long window, unsigned long desktop);
    // Maximises the window both ways.
    bool maximise(unsigned long window);

private:
    std::vector<unsigned long> items(unsigned long window, const char* property, unsigned long type);
    void send(unsigned long window, const char* type, const std::vector<long>& data);

    ::_XDisplay* m_display;
    // By type and window.
    std::map<std::pair<unsigned long, unsigned long>, std::size_t> m_requests;
};

}  // namespace zemblaro::testing

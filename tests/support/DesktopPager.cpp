#include "support/DesktopPager.h"

#include "support/Xvfb.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>

namespace zemblaro::testing {

namespace {

constexpr long fromPager = 2;
constexpr long stateAdd = 1;

}  // namespace

DesktopPager::DesktopPager(const std::string& display)
    : m_display(XOpenDisplay(display.c_str()))
{
    // Requests go to the root with both substructure masks; the window manager redirects, and any
    // other client that selects the notify mask hears them too.
    if (m_display) {
        XSelectInput(m_display, DefaultRootWindow(m_display), SubstructureNotifyMask);
        XSync(m_display, False);
    }
}

std::size_t DesktopPager::requests(const std::string& type, unsigned long window)
{
    if (!m_display)
        return 0;
    XSync(m_display, False);
    while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        if (event.type == ClientMessage)
            ++m_requests[{event.xclient.message_type, event.xclient.window}];
    }
    const Atom atom = XInternAtom(m_display, type.c_str(), False);
    const auto found = m_requests.find({atom, window});
    return found == m_requests.end() ? 0 : found->second;
}

DesktopPager::~DesktopPager()
{
    if (m_display)
        XCloseDisplay(m_display);
}

std::vector<unsigned long> DesktopPager::items(unsigned long window, const char* property, unsigned long type)
{
    std::vector<unsigned long> values;
    if (!m_display)
        return values;
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // A window that has gone answers nothing rather than ending the test.
    auto* previous = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    const int status = XGetWindowProperty(m_display,
                                          window,
                                          XInternAtom(m_display, property, False),
                                          0,
                                          1024,
                                          False,
                                          type,
                                          &actualType,
                                          &format,
                                          &count,
                                          &after,
                                          &data);
    XSync(m_display, False);
    XSetErrorHandler(previous);
    if (status == Success && data && format == 32) {
        const auto* read = reinterpret_cast<const unsigned long*>(data);
        // Xlib hands 32-bit items out in longs: only their low 32 bits count.
        for (unsigned long i = 0; i < count; ++i)
            values.push_back(read[i] & 0xFFFFFFFFul);
    }
    if (data)
        XFree(data);
    return values;
}

std::optional<unsigned long> DesktopPager::currentDesktop()
{
    if (!m_display)
        return std::nullopt;
    const auto values = items(DefaultRootWindow(m_display), "_NET_CURRENT_DESKTOP", XA_CARDINAL);
    return values.empty() ? std::nullopt : std::optional<unsigned long>(values.front());
}

std::optional<unsigned long> DesktopPager::desktopOf(unsigned long window)
{
    const auto values = items(window, "_NET_WM_DESKTOP", XA_CARDINAL);
    return values.empty() ? std::nullopt : std::optional<unsigned long>(values.front());
}

unsigned long DesktopPager::activeWindow()
{
    if (!m_display)
        return 0;
    const auto values = items(DefaultRootWindow(m_display), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return values.empty() ? 0 : values.front();
}

std::vector<unsigned long> DesktopPager::stacking()
{
    if (!m_display)
        return {};
    return items(DefaultRootWindow(m_display), "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
}

std::vector<std::string> DesktopPager::states(unsigned long window)
{
    std::vector<std::string> names;
    for (unsigned long atom : items(window, "_NET_WM_STATE", XA_ATOM)) {
        char* name = XGetAtomName(m_display, atom);
        if (name) {
            names.emplace_back(name);
            XFree(name);
        }
    }
    return names;
}

bool DesktopPager::hasState(unsigned long window, const std::string& state)
{
    const auto names = states(window);
    return std::find(names.begin(), names.end(), state) != names.end();
}

void DesktopPager::send(unsigned long window, const char* type, const std::vector<long>& data)
{
    if (!m_display)
        return;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(m_display, type, False);
    event.xclient.format = 32;
    for (std::size_t i = 0; i < data.size() && i < 5; ++i)
        event.xclient.data.l[i] = data[i];
    XSendEvent(
        m_display, DefaultRootWindow(m_display), False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(m_display, False);
}

bool DesktopPager::switchTo(unsigned long desktop)
{
    if (!m_display)
        return false;
    send(DefaultRootWindow(m_display), "_NET_CURRENT_DESKTOP", {static_cast<long>(desktop), CurrentTime});
    return waitUntil([&] { return currentDesktop() == desktop; });
}

bool DesktopPager::move(unsigned long window, unsigned long desktop)
{
    send(window, "_NET_WM_DESKTOP", {static_cast<long>(desktop), fromPager});
    return waitUntil([&] { return desktopOf(window) == desktop; });
}

bool DesktopPager::maximise(unsigned long window)
{
    if (!m_display)
        return false;
    send(window,
         "_NET_WM_STATE",
         {stateAdd,
          static_cast<long>(XInternAtom(m_display, "_NET_WM_STATE_MAXIMIZED_HORZ", False)),
          static_cast<long>(XInternAtom(m_display, "_NET_WM_STATE_MAXIMIZED_VERT", False)),
          fromPager});
    return waitUntil([&] {
        return hasState(window, "_NET_WM_STATE_MAXIMIZED_HORZ") && hasState(window, "_NET_WM_STATE_MAXIMIZED_VERT");
    });
}

}  // namespace zemblaro::testing

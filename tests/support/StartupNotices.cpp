#include "support/StartupNotices.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <xcb/xcb.h>

namespace zemblaro::testing {

struct StartupNotices::Impl
{
    Display* display = nullptr;
    Window probe = None;
    Atom begin = None;
    Atom more = None;
    std::map<Window, std::string> partial;  // by sender, until its NUL comes
    std::vector<std::string> whole;
    std::vector<bool> fromWindowManager;  // beside each whole message
    unsigned long resourceMask = 0;

    // Whether `sender` is a window of the window manager's client: ids of one client share the
    // bits above the server's resource mask, and the manager's check window is its own.
    bool windowManagersWindow(Window sender)
    {
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        Window check = None;
        if (XGetWindowProperty(display,
                               DefaultRootWindow(display),
                               XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False),
                               0,
                               1,
                               False,
                               XA_WINDOW,
                               &type,
                               &format,
                               &count,
                               &after,
                               &data)
                == Success
            && data && format == 32 && count == 1)
            check = *reinterpret_cast<const unsigned long*>(data);
        if (data)
            XFree(data);
        return check != None && resourceMask != 0 && (check & ~resourceMask) == (sender & ~resourceMask);
    }

    void read()
    {
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type != ClientMessage || event.xclient.format != 8)
                continue;
            const bool first = event.xclient.message_type == begin;
            if (!first && event.xclient.message_type != more)
                continue;
            std::string& text = partial[event.xclient.window];
            if (first)
                text.clear();
            for (char c : event.xclient.data.b) {
                if (c == '\0') {
                    whole.push_back(text);
                    fromWindowManager.push_back(windowManagersWindow(event.xclient.window));
                    partial.erase(event.xclient.window);
                    break;
                }
                text += c;
            }
        }
    }
};

StartupNotices::StartupNotices(const std::string& display)
    : m_impl(std::make_unique<Impl>())
{
    m_impl->display = XOpenDisplay(display.c_str());
    if (!m_impl->display)
        return;
    Display* d = m_impl->display;
    // The server gives every client the same mask (a connection of its own tells it).
    if (xcb_connection_t* probe = xcb_connect(display.c_str(), nullptr); probe) {
        if (!xcb_connection_has_error(probe))
            m_impl->resourceMask = xcb_get_setup(probe)->resource_id_mask;
        xcb_disconnect(probe);
    }
    XSelectInput(d, DefaultRootWindow(d), PropertyChangeMask);
    m_impl->begin = XInternAtom(d, "_NET_STARTUP_INFO_BEGIN", False);
    m_impl->more = XInternAtom(d, "_NET_STARTUP_INFO", False);
    XSetWindowAttributes attributes{};
    attributes.event_mask = PropertyChangeMask;
    attributes.override_redirect = True;
    m_impl->probe = XCreateWindow(d,
                                  DefaultRootWindow(d),
                                  -1,
                                  -1,
                                  1,
                                  1,
                                  0,
                                  0,
                                  InputOnly,
                                  CopyFromParent,
                                  CWEventMask | CWOverrideRedirect,
                                  &attributes);
    XSync(d, False);
}

StartupNotices::~StartupNotices()
{
    if (m_impl->display)
        XCloseDisplay(m_impl->display);
}

bool StartupNotices::valid() const
{
    return m_impl->display != nullptr;
}

std::vector<std::string> StartupNotices::messages()
{
    if (!m_impl->display)
        return {};
    XSync(m_impl->display, False);
    m_impl->read();
    return m_impl->whole;
}

std::vector<std::string> StartupNotices::messagesOfClients()
{
    std::vector<std::string> found;
    const auto all = messages();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (!m_impl->fromWindowManager[i])
            found.push_back(all[i]);
    return found;
}

unsigned long StartupNotices::serverTime()
{
    if (!m_impl->display)
        return 0;
    Display* d = m_impl->display;
    const Atom property = XInternAtom(d, "_TEST_TIME_PROBE", False);
    // Appending zero bytes leaves the property's value alone but still makes the server send a
    // PropertyNotify with its time. The sync returns once that event is in the local queue.
    XChangeProperty(d, m_impl->probe, property, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XSync(d, False);
    XEvent event;
    unsigned long time = 0;
    while (XCheckTypedWindowEvent(d, m_impl->probe, PropertyNotify, &event))
        time = event.xproperty.time;
    return time;
}

bool StartupNotices::send(const std::string& message)
{
    if (!m_impl->display)
        return false;
    Display* d = m_impl->display;
    // The message and its NUL, 20 bytes an event: the first one begins it.
    const std::string bytes = message + '\0';
    for (std::size_t at = 0; at < bytes.size(); at += 20) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = m_impl->probe;
        event.xclient.message_type = at == 0 ? m_impl->begin : m_impl->more;
        event.xclient.format = 8;
        std::memcpy(event.xclient.data.b, bytes.data() + at, std::min<std::size_t>(20, bytes.size() - at));
        if (!XSendEvent(d, DefaultRootWindow(d), False, PropertyChangeMask, &event))
            return false;
    }
    XSync(d, False);
    return true;
}

}  // namespace zemblaro::testing

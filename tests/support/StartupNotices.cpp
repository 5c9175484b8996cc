/*
 * Listens on the root window of an X display and joins the 20-byte client messages of the startup
 * notification protocol into whole texts. The constructor selects for them, and messages() syncs
 * and lets read() sort the queued events into unfinished and finished texts. serverTime() shares
 * that connection but takes only the events of its own unmapped window, so messages that arrive
 * meanwhile stay queued for read().
 */
#include "support/StartupNotices.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <map>

namespace zemblaro::testing {

struct StartupNotices::Impl
{
    Display* display = nullptr;
    Window probe = None;
    Atom begin = None;
    Atom more = None;
    std::map<Window, std::string> partial;  // by sender, until its NUL comes
    std::vector<std::string> whole;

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
            // A begin message drops whatever the same sender left unfinished.
            if (first)
                text.clear();
            // The NUL ends the text and the bytes after it are padding. A text of 45 characters
            // comes as 20, 20 and 5 with the NUL: one begin event and two more. `text` refers into
            // the map, so it is copied out before the erase.
            for (char c : event.xclient.data.b) {
                if (c == '\0') {
                    whole.push_back(text);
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
    // Startup messages are sent to the root window with this event mask; without it none would
    // arrive.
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

}  // namespace zemblaro::testing

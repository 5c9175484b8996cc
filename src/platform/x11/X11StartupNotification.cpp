/*
 * Tells the desktop that a launch is complete by broadcasting a text to the root window in client
 * messages. The id is checked before a connection is opened, then the text is built, cut into
 * pieces and sent in order from a temporary window that ties the pieces together.
 */
#include "platform/x11/X11StartupNotification.h"

#include "platform/x11/X11Display.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cstring>

namespace zemblaro {

// An id of a b becomes remove: ID="a b", while abc is appended bare.
std::string startupRemoveMessage(const std::string& startupId)
{
    std::string message = "remove: ID=";
    if (startupId.find_first_of(" \"\\") == std::string::npos)
        return message + startupId;
    message += '"';
    for (char c : startupId) {
        if (c == '"' || c == '\\')
            message += '\\';
        message += c;
    }
    return message + '"';
}

bool completeStartupNotification(const std::string& startupId, const std::string& display)
{
    if (startupId.empty() || startupId.size() > kMaxNotifiedStartupIdBytes)
        return false;
    x11::Connection connection(display.empty() ? nullptr : display.c_str());
    if (!connection.valid())
        return false;
    auto lock = connection.lock();
    Display* d = connection.display();
    x11::ErrorTrap trap(d);
    const Window root = DefaultRootWindow(d);
    // The messages name a window of the sender's own, which lives while they are sent.
    XSetWindowAttributes attributes{};
    attributes.override_redirect = True;
    const Window sender
        = XCreateWindow(d, root, -100, -100, 1, 1, 0, 0, InputOnly, CopyFromParent, CWOverrideRedirect, &attributes);
    const Atom begin = XInternAtom(d, "_NET_STARTUP_INFO_BEGIN", False);
    const Atom more = XInternAtom(d, "_NET_STARTUP_INFO", False);
    // Twenty bytes a message, the first of type BEGIN; the text's final NUL goes too.
    const std::string message = startupRemoveMessage(startupId);
    // The prefix has 11 bytes, so a 9-byte id makes 20, and 21 with the NUL: two messages, the
    // second carrying just the NUL.
    const std::size_t length = message.size() + 1;
    for (std::size_t at = 0; at < length; at += 20) {
        // Zeroing the event for each piece keeps a short last one padded with NULs.
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.display = d;
        event.xclient.window = sender;
        event.xclient.message_type = at == 0 ? begin : more;
        event.xclient.format = 8;
        std::memcpy(event.xclient.data.b, message.c_str() + at, std::min<std::size_t>(20, length - at));
        XSendEvent(d, root, False, PropertyChangeMask, &event);
    }
    XDestroyWindow(d, sender);
    return !trap.failed();
}

}  // namespace zemblaro

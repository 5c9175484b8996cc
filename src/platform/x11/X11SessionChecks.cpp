/*
 * Finds out what the session permits by trying it: extensions are queried and one pixel is read,
 * rather than trusting settings. session() opens a connection for the call and fills a
 * SessionState step by step, so an unreachable display returns early with the later fields as
 * SessionState initialises them. The session type comes from the environment alone and is filled
 * in even then.
 */
#include "platform/x11/X11SessionChecks.h"

#include "platform/x11/SecretServiceStore.h"
#include "platform/x11/X11Display.h"

#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace zemblaro {

X11SessionChecks::X11SessionChecks(std::string display, Environment environment)
    : m_display(std::move(display))
    , m_environment(environment ? std::move(environment)
                                : Environment([](const char* name) { return std::getenv(name); }))
{}

bool X11SessionChecks::isWaylandSession(const Environment& environment)
{
    const char* type = environment("XDG_SESSION_TYPE");
    if (type && std::string_view(type) == "wayland")
        return true;
    const char* wayland = environment("WAYLAND_DISPLAY");
    return wayland && *wayland;
}

SessionState X11SessionChecks::session()
{
    SessionState state;
    state.x11Session = !isWaylandSession(m_environment);
    x11::Connection connection(m_display.empty() ? nullptr : m_display.c_str());
    if (!connection.valid())
        return state;
    state.display = true;
    Display* d = connection.display();
    auto lock = connection.lock();

    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    state.inputPosting = XTestQueryExtension(d, &eventBase, &errorBase, &major, &minor);

    int opcode = 0;
    // XIQueryVersion takes the client's version in major and minor and writes back the server's,
    // so both are set to 2.2 first. A reply of 2.0 fails the test, 2.2 passes.
    if (XQueryExtension(d, "XInputExtension", &opcode, &eventBase, &errorBase)) {
        major = 2;
        minor = 2;
        state.inputListening
            = XIQueryVersion(d, &major, &minor) == Success && (major > 2 || (major == 2 && minor >= 2));
    }

    // A server that keeps its pixels from clients (a security policy, an untrusted connection)
    // answers the read with an error.
    x11::ErrorTrap trap(d);
    // XGetImage waits for its reply, so a refusal reaches the trap, set just before, by the time
    // the result is judged.
    XImage* pixel = XGetImage(d, DefaultRootWindow(d), 0, 0, 1, 1, AllPlanes, ZPixmap);
    state.screenCapture = pixel != nullptr && !trap.failed();
    if (pixel)
        XDestroyImage(pixel);
    return state;
}

bool X11SessionChecks::keyringAvailable()
{
    return secretServiceReachable();
}

Disposable X11SessionChecks::whenDisplayLost(std::function<void()> handler)
{
    // Several connections may be lost, but exchange() lets the first caller alone run the handler.
    // The flag is shared because std::function needs a copyable callable, which an atomic member
    // would prevent.
    auto told = std::make_shared<std::atomic<bool>>(false);
    const std::uint64_t id = x11::addLossListener([handler = std::move(handler), told](const std::string&) {
        if (!told->exchange(true))
            handler();
    });
    return Disposable([id] { x11::removeLossListener(id); });
}

}  // namespace zemblaro

/*
 * Runs a trayer process on a given display and follows it through the owner of the tray selection,
 * since a started process is not yet a working tray. The constructor waits for an owner to appear,
 * and stop() ends the process and waits for the owner to vanish. The check does not tell whose
 * tray it is, so the display should have no other.
 */
#include "support/TrayHost.h"

#include "support/Xvfb.h"

#include <X11/Xlib.h>

using namespace std::chrono_literals;

namespace zemblaro::testing {

bool TrayHost::trayOwned(const std::string& display)
{
    // Each call uses a connection of its own, and a display that cannot be opened counts as having
    // no tray.
    Display* d = XOpenDisplay(display.c_str());
    if (!d)
        return false;
    const Atom selection = XInternAtom(d, "_NET_SYSTEM_TRAY_S0", False);
    const bool owned = XGetSelectionOwner(d, selection) != None;
    XCloseDisplay(d);
    return owned;
}

TrayHost::TrayHost(const std::string& display)
    : m_display(display)
{
    m_process = std::make_unique<ChildProcess>(std::vector<std::string>{"trayer",
                                                                        "--edge",
                                                                        "top",
                                                                        "--align",
                                                                        "right",
                                                                        "--widthtype",
                                                                        "pixel",
                                                                        "--width",
                                                                        "160",
                                                                        "--heighttype",
                                                                        "pixel",
                                                                        "--height",
                                                                        "30",
                                                                        "--SetDockType",
                                                                        "true",
                                                                        "--transparent",
                                                                        "false"},
                                               std::map<std::string, std::optional<std::string>>{{"DISPLAY", display}});
    // A failed spawn skips the wait, so a machine without trayer gets an invalid host at once
    // instead of after 10 seconds.
    m_valid = m_process->started() && waitUntil([&] { return trayOwned(m_display); }, 10s);
}

TrayHost::~TrayHost()
{
    stop();
}

void TrayHost::stop()
{
    // The pointer is empty after the first call, so the destructor does nothing after an explicit
    // stop().
    if (!m_process)
        return;
    m_process->stop();
    m_process.reset();
    // The server gives up the selection when it notices the closed connection, which can be a
    // moment after the process is gone. Without this wait, a tray started next could take the old
    // owner for its own.
    waitUntil([&] { return !trayOwned(m_display); }, 5s);
    m_valid = false;
}

}  // namespace zemblaro::testing

#pragma once

#include "platform/WindowSystem.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zemblaro {

namespace x11 {
class Connection;
}

// The window tree of an X display through Xlib and the window manager's EWMH hints. Elements are
// X window ids; a window is a client window that carries WM_STATE (a window the window manager
// manages), and its process is its _NET_WM_PID. Positions and sizes are those of the outer
// frame (the client plus _NET_FRAME_EXTENTS); changes go to the window manager as
// _NET_MOVERESIZE_WINDOW requests, or straight to the window when no window manager runs.
class X11WindowSystem final : public WindowSystem
{
public:
    // Opens $DISPLAY, or `displayName`.
    explicit X11WindowSystem(std::optional<std::string> displayName = std::nullopt);
    ~X11WindowSystem() override;

    bool available() const;

    std::optional<WindowElement> elementAt(float x, float y) override;
    std::optional<WindowElement> windowOf(WindowElement element) override;
    std::optional<std::string> role(WindowElement element) override;
    std::optional<WindowElement> parent(WindowElement element) override;
    std::optional<pid_t> processId(WindowElement element) override;
    bool activateApplication(WindowElement window) override;
    bool raise(WindowElement window) override;
    // Sends _NET_ACTIVE_WINDOW as the application's own request (source indication 1) with the
    // id's time or a fresh server time (the time stamp of a zero-length property change on a
    // small window of this connection's own); without a window manager, sets the focus itself.
    bool presentWindow(WindowElement window, const std::string& startupId) override;
    // A _NET_WM_DESKTOP request with the root's _NET_CURRENT_DESKTOP, from a pager (source
    // indication 2), for a window whose _NET_WM_DESKTOP names another desktop.
    bool moveToCurrentDesktop(WindowElement window) override;
    // A _NET_WM_STATE request that adds _NET_WM_STATE_DEMANDS_ATTENTION; false without a window
    // manager, which alone keeps that state.
    bool demandAttention(WindowElement window) override;

    // The time a startup notification id carries ("..._TIME12345"), as the toolkits read it:
    // the digits after its last "_TIME"; nothing when there are none, or for 0 or a value
    // beyond 32 bits.
    static std::optional<unsigned long> startupIdTime(std::string_view startupId);
    std::optional<FrontApplication> frontmostApplication() override;
    std::optional<WindowElement> mainWindow(const FrontApplication& application) override;
    std::optional<std::pair<double, double>> position(WindowElement window) override;
    std::optional<std::pair<double, double>> size(WindowElement window) override;
    bool setSize(WindowElement window, int width, int height) override;
    bool setPosition(WindowElement window, int x, int y) override;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace zemblaro

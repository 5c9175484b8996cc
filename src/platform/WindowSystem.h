#pragma once

#include "core/Geometry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>

namespace zemblaro {

// A window's outer frame in root-window pixels, origin at the top-left of the main screen,
// y downwards: the program's point rectangle under the name window code knows it by.
using WindowFrame = Rect;

// An element of the desktop's window tree (on X11 a window id); 0 is none.
using WindowElement = std::uint64_t;

// The application that is frontmost: the one owning the active window.
struct FrontApplication
{
    std::optional<pid_t> pid;
    WindowElement focusedWindow = 0;  // 0 when it has no focused window
};

// The window-tree services window access is built on: elements at a point, their window, role,
// parent and owning process, the frontmost application, and the position and size of windows.
// Implementations are safe to call from any thread; every call reports failure by its result
// (nothing, false) and never throws or logs.
class WindowSystem
{
public:
    static constexpr const char* windowRole = "AXWindow";

    virtual ~WindowSystem() = default;

    // The deepest element under the point; nothing over the bare desktop or on failure.
    virtual std::optional<WindowElement> elementAt(float x, float y) = 0;
    // The window an element belongs to, when the element knows it.
    virtual std::optional<WindowElement> windowOf(WindowElement element) = 0;
    // windowRole for a top-level window of an application; another text otherwise.
    virtual std::optional<std::string> role(WindowElement element) = 0;
    virtual std::optional<WindowElement> parent(WindowElement element) = 0;
    // The process that owns the element's window.
    virtual std::optional<pid_t> processId(WindowElement element) = 0;
    // Makes the window's application the active one; false when the system does not know it.
    virtual bool activateApplication(WindowElement window) = 0;
    // Brings the window above the others; false when that could not be asked.
    virtual bool raise(WindowElement window) = 0;
    // Asks that a window of this program come back from the taskbar, in front and with the focus,
    // for the user's request made elsewhere (a later launch of the program). The toolkit's own
    // request carries the time of the last event the program saw, which a window manager that
    // prevents focus stealing refuses once the user has used another window since. This one
    // carries the time of the user's launch, taken from `startupId` (the launch's startup
    // notification id, "..._TIME<time>"), so the window manager can still judge it; without such
    // an id, the current time. The window must be managed already: mapped, or kept unmapped on
    // another desktop (where a window manager may switch to it, or mark it). false when it could
    // not be asked.
    virtual bool presentWindow(WindowElement window, const std::string& startupId) = 0;
    // Asks the window manager to move a window of this program to the virtual desktop the user is
    // on, as a pager does, when it is on another one: a window there is never shown, so it cannot
    // be presented where it is. Nothing is asked for a window on every desktop (sticky), for one
    // on no desktop yet (unmapped, or not managed yet), or when the window manager keeps no
    // desktops. true when it was asked.
    virtual bool moveToCurrentDesktop(WindowElement window) = 0;
    // Asks the window manager to mark a window as demanding the user's attention, for a request to
    // present it that it did not carry out. Window managers take the mark off once the window is
    // active, and set none on the active window. false when it could not be asked.
    virtual bool demandAttention(WindowElement window) = 0;

    virtual std::optional<FrontApplication> frontmostApplication() = 0;
    // The application's main window (its topmost one) when it has one.
    virtual std::optional<WindowElement> mainWindow(const FrontApplication& application) = 0;

    // The window's outer frame (decorations included) top-left corner and size.
    virtual std::optional<std::pair<double, double>> position(WindowElement window) = 0;
    virtual std::optional<std::pair<double, double>> size(WindowElement window) = 0;
    // Asks for a new outer size or top-left corner; the window manager may apply it later.
    virtual bool setSize(WindowElement window, int width, int height) = 0;
    virtual bool setPosition(WindowElement window, int x, int y) = 0;
};

}  // namespace zemblaro

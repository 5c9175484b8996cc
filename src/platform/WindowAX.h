#pragma once

#include "core/Geometry.h"
#include "platform/WindowSystem.h"

#include <optional>
#include <sys/types.h>

namespace zemblaro {

// Reads, moves, resizes and raises windows of other applications. Points and frames are in
// root-window pixels with a top-left origin; a frame is a window's outer top-left corner and
// size. Every operation reports failure only by its result; none logs or retries. It keeps no
// state besides the window system it is built on, which must outlive it.
class WindowAX
{
public:
    // `ownProcess` is the program's process (getpid() by default); its windows are never raised.
    explicit WindowAX(WindowSystem& system, std::optional<pid_t> ownProcess = std::nullopt);

    // The element's window: the one it names, else the first of itself and its ancestors whose
    // role is a window.
    std::optional<WindowElement> windowElement(WindowElement element) const;
    // Raises the window under the point when it belongs to another application.
    bool raiseWindow(Point point) const;
    // Sets the size, then the position; false only when the values cannot be expressed.
    bool setFrame(WindowElement window, Point origin, double width, double height) const;
    // Sets the frame of the frontmost application's focused window (its main window without one).
    bool setFrontWindowFrame(const WindowFrame& frame) const;
    std::optional<WindowFrame> frame(WindowElement window) const;
    // The frame of the window under the point (of the element itself when it has no window). The
    // program's own windows count too.
    std::optional<WindowFrame> windowFrame(Point point) const;
    // The same for a window of another application only: nothing over one of the program's own.
    std::optional<WindowFrame> otherApplicationWindowFrame(Point point) const;
    bool setWindowFrame(Point point, const WindowFrame& frame) const;

private:
    std::optional<WindowElement> elementAt(Point point) const;

    WindowSystem& m_system;
    pid_t m_ownProcess;
};

}  // namespace zemblaro

/*
 * Resolves a point on the desktop to a window, then reads or changes that window through the
 * window system. The point operations share one path: elementAt finds what lies there,
 * windowElement climbs to its window, and the raise or frame step acts on it. Changes stop when no
 * window is found, while the point-based reads fall back to the element itself.
 */
#include "platform/WindowAX.h"

#include "core/NumberText.h"

#include <cmath>
#include <set>
#include <unistd.h>

namespace zemblaro {

namespace {

// Window coordinates are whole pixels; a value that has no 32-bit pixel form cannot be set.
std::optional<int> pixel(double value)
{
    // NaN and infinity are refused before rounding. Other values go to the nearest pixel, halves
    // away from zero: 10.5 becomes 11 and -10.5 becomes -11.
    if (!std::isfinite(value))
        return std::nullopt;
    return truncatedInt(std::round(value));
}

}  // namespace

WindowAX::WindowAX(WindowSystem& system, std::optional<pid_t> ownProcess)
    : m_system(system)
    , m_ownProcess(ownProcess.value_or(getpid()))
{}

std::optional<WindowElement> WindowAX::elementAt(Point point) const
{
    // The element lookup takes single-precision coordinates.
    return m_system.elementAt(static_cast<float>(point.x), static_cast<float>(point.y));
}

std::optional<WindowElement> WindowAX::windowElement(WindowElement element) const
{
    if (auto window = m_system.windowOf(element); window && *window != 0)
        return window;
    // A broken tree must not loop forever.
    std::set<WindowElement> seen;
    std::optional<WindowElement> current = element;
    // A handle of 0 ends the climb like a missing parent. insert reports false for an element met
    // before, so a chain A, B, A stops at the second A and gives nothing.
    while (current && *current != 0 && seen.insert(*current).second) {
        if (m_system.role(*current) == std::string(WindowSystem::windowRole))
            return current;
        current = m_system.parent(*current);
    }
    return std::nullopt;
}

bool WindowAX::raiseWindow(Point point) const
{
    const auto element = elementAt(point);
    if (!element)
        return false;
    const auto window = windowElement(*element);
    if (!window)
        return false;
    const auto pid = m_system.processId(*window);
    // An unknown owner is refused as well, so nothing is activated unless the window is known to
    // belong to another process.
    if (!pid || *pid == m_ownProcess)
        return false;
    m_system.activateApplication(*window);
    m_system.raise(*window);
    return true;
}

bool WindowAX::setFrame(WindowElement window, Point origin, double width, double height) const
{
    // All four values are converted before the first call, so one bad number leaves the window
    // untouched instead of half changed.
    const auto x = pixel(origin.x);
    const auto y = pixel(origin.y);
    const auto w = pixel(width);
    const auto h = pixel(height);
    if (!x || !y || !w || !h)
        return false;
    // Size first: a window moved first could be pushed back by its old size at a screen edge.
    m_system.setSize(window, *w, *h);
    m_system.setPosition(window, *x, *y);
    return true;
}

bool WindowAX::setFrontWindowFrame(const WindowFrame& frame) const
{
    const auto application = m_system.frontmostApplication();
    if (!application)
        return false;
    // 0 here means no focused window; the main window then stands in.
    WindowElement window = application->focusedWindow;
    if (window == 0) {
        const auto main = m_system.mainWindow(*application);
        if (!main || *main == 0)
            return false;
        window = *main;
    }
    return setFrame(window, {frame.x, frame.y}, frame.width, frame.height);
}

std::optional<WindowFrame> WindowAX::frame(WindowElement window) const
{
    const auto position = m_system.position(window);
    if (!position)
        return std::nullopt;
    const auto size = m_system.size(window);
    if (!size)
        return std::nullopt;
    return WindowFrame{position->first, position->second, size->first, size->second};
}

std::optional<WindowFrame> WindowAX::windowFrame(Point point) const
{
    const auto element = elementAt(point);
    if (!element)
        return std::nullopt;
    return frame(windowElement(*element).value_or(*element));
}

std::optional<WindowFrame> WindowAX::otherApplicationWindowFrame(Point point) const
{
    const auto element = elementAt(point);
    if (!element)
        return std::nullopt;
    const WindowElement window = windowElement(*element).value_or(*element);
    // Unlike in raiseWindow, a window with an unknown owner passes; just a confirmed match with
    // the own process is held back.
    if (const auto pid = m_system.processId(window); pid && *pid == m_ownProcess)
        return std::nullopt;
    return frame(window);
}

bool WindowAX::setWindowFrame(Point point, const WindowFrame& frame) const
{
    const auto element = elementAt(point);
    if (!element)
        return false;
    const auto window = windowElement(*element);
    if (!window)
        return false;
    return setFrame(*window, {frame.x, frame.y}, frame.width, frame.height);
}

}  // namespace zemblaro

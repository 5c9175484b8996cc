#include "platform/fake/FakeWindowSystem.h"

namespace zemblaro {

void FakeWindowSystem::add(WindowElement id, Element element)
{
    std::lock_guard lock(m_mutex);
    m_elements[id] = std::move(element);
    // The latest addition lies on top. Adding a known id replaces its element and gives it a
    // further, higher place in the stack.
    m_stack.push_back(id);
}

void FakeWindowSystem::setFrontmost(std::optional<FrontApplication> application)
{
    std::lock_guard lock(m_mutex);
    m_frontmost = application;
}

void FakeWindowSystem::setMainWindow(std::optional<WindowElement> window)
{
    std::lock_guard lock(m_mutex);
    m_mainWindow = window;
}

std::vector<std::string> FakeWindowSystem::requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::optional<FakeWindowSystem::Element> FakeWindowSystem::element(WindowElement id) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_elements.find(id);
    if (it == m_elements.end())
        return std::nullopt;
    return it->second;
}

std::optional<WindowElement> FakeWindowSystem::elementAt(float x, float y)
{
    std::lock_guard lock(m_mutex);
    // Walks from the top of the stack down, so where areas overlap the element added last wins.
    for (auto it = m_stack.rbegin(); it != m_stack.rend(); ++it) {
        const WindowFrame& hit = m_elements[*it].hit;
        // Left and top edges are inside, right and bottom are not: an area at x 100 with width 200
        // takes 299 but not 300. An area without width or height is never hit.
        if (x >= hit.x && y >= hit.y && x < hit.x + hit.width && y < hit.y + hit.height)
            return *it;
    }
    return std::nullopt;
}

std::optional<WindowElement> FakeWindowSystem::windowOf(WindowElement element)
{
    std::lock_guard lock(m_mutex);
    auto it = m_elements.find(element);
    // Nothing can mean either an unknown id or an element whose window was left unset; the role,
    // parent, process, position and size queries work the same way.
    return it == m_elements.end() ? std::nullopt : it->second.window;
}

std::optional<std::string> FakeWindowSystem::role(WindowElement element)
{
    std::lock_guard lock(m_mutex);
    auto it = m_elements.find(element);
    return it == m_elements.end() ? std::nullopt : it->second.role;
}

std::optional<WindowElement> FakeWindowSystem::parent(WindowElement element)
{
    std::lock_guard lock(m_mutex);
    auto it = m_elements.find(element);
    return it == m_elements.end() ? std::nullopt : it->second.parent;
}

std::optional<pid_t> FakeWindowSystem::processId(WindowElement element)
{
    std::lock_guard lock(m_mutex);
    auto it = m_elements.find(element);
    return it == m_elements.end() ? std::nullopt : it->second.pid;
}

bool FakeWindowSystem::activateApplication(WindowElement window)
{
    std::lock_guard lock(m_mutex);
    m_requests.push_back("activate " + std::to_string(window));
    return true;
}

bool FakeWindowSystem::raise(WindowElement window)
{
    std::lock_guard lock(m_mutex);
    m_requests.push_back("raise " + std::to_string(window));
    return true;
}

bool FakeWindowSystem::presentWindow(WindowElement window, const std::string& startupId)
{
    std::lock_guard lock(m_mutex);
    // The startup id is appended only when there is one: window 7 gives "present 7", or "present 7
    // abc" with the id "abc".
    m_requests.push_back("present " + std::to_string(window) + (startupId.empty() ? "" : " " + startupId));
    return true;
}

bool FakeWindowSystem::moveToCurrentDesktop(WindowElement window)
{
    std::lock_guard lock(m_mutex);
    m_requests.push_back("desktop " + std::to_string(window));
    return true;
}

bool FakeWindowSystem::demandAttention(WindowElement window)
{
    std::lock_guard lock(m_mutex);
    m_requests.push_back("attention " + std::to_string(window));
    return true;
}

std::optional<FrontApplication> FakeWindowSystem::frontmostApplication()
{
    std::lock_guard lock(m_mutex);
    return m_frontmost;
}

// The application is ignored; the answer is whatever setMainWindow() stored last.
std::optional<WindowElement> FakeWindowSystem::mainWindow(const FrontApplication&)
{
    std::lock_guard lock(m_mutex);
    return m_mainWindow;
}

std::optional<std::pair<double, double>> FakeWindowSystem::position(WindowElement window)
{
    std::lock_guard lock(m_mutex);
    auto it = m_elements.find(window);
    return it == m_elements.end() ? std::nullopt : it->second.position;
}

std::optional<std::pair<double, double>> FakeWindowSystem::size(WindowElement window)
{
    std::lock_guard lock(m_mutex);
    auto it = m_elements.find(window);
    return it == m_elements.end() ? std::nullopt : it->second.size;
}

bool FakeWindowSystem::setSize(WindowElement window, int width, int height)
{
    std::lock_guard lock(m_mutex);
    // Logged before the checks, so a refused request shows up too, for example "size 5 800x600".
    m_requests.push_back("size " + std::to_string(window) + " " + std::to_string(width) + "x" + std::to_string(height));
    auto it = m_elements.find(window);
    // An unknown window, or one whose applySets is false, answers false and keeps its size.
    if (it == m_elements.end() || !it->second.applySets)
        return false;
    it->second.size = std::pair<double, double>(width, height);
    return true;
}

bool FakeWindowSystem::setPosition(WindowElement window, int x, int y)
{
    std::lock_guard lock(m_mutex);
    m_requests.push_back("position " + std::to_string(window) + " " + std::to_string(x) + "," + std::to_string(y));
    auto it = m_elements.find(window);
    if (it == m_elements.end() || !it->second.applySets)
        return false;
    // Only the reported position changes; the hit area elementAt() uses stays where it was, so a
    // test that moves a window must set that itself.
    it->second.position = std::pair<double, double>(x, y);
    return true;
}

}  // namespace zemblaro

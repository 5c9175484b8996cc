#pragma once

#include "platform/WindowSystem.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zemblaro {

// A window tree for tests: elements with a hit rectangle, stacked in the order they are added
// (the last one on top), with the answers each read should give. Records every request as text
// ("activate 3", "raise 3", "present 3 <startup id>", "desktop 3", "attention 3", "size 3 640x480",
// "position 3 10,20").
class FakeWindowSystem final : public WindowSystem
{
public:
    struct Element
    {
        WindowFrame hit;                      // where elementAt finds it
        std::optional<WindowElement> window;  // what windowOf answers
        std::optional<std::string> role;
        std::optional<WindowElement> parent;
        std::optional<pid_t> pid;
        std::optional<std::pair<double, double>> position;
        std::optional<std::pair<double, double>> size;
        bool applySets = true;  // a set request changes position and size
    };

    void add(WindowElement id, Element element);
    void setFrontmost(std::optional<FrontApplication> application);
    void setMainWindow(std::optional<WindowElement> window);

    std::vector<std::string> requests() const;
    std::optional<Element> element(WindowElement id) const;

    std::optional<WindowElement> elementAt(float x, float y) override;
    std::optional<WindowElement> windowOf(WindowElement element) override;
    std::optional<std::string> role(WindowElement element) override;
    std::optional<WindowElement> parent(WindowElement element) override;
    std::optional<pid_t> processId(WindowElement element) override;
    bool activateApplication(WindowElement window) override;
    bool raise(WindowElement window) override;
    bool presentWindow(WindowElement window, const std::string& startupId) override;
    bool moveToCurrentDesktop(WindowElement window) override;
    bool demandAttention(WindowElement window) override;
    std::optional<FrontApplication> frontmostApplication() override;
    std::optional<WindowElement> mainWindow(const FrontApplication& application) override;
    std::optional<std::pair<double, double>> position(WindowElement window) override;
    std::optional<std::pair<double, double>> size(WindowElement window) override;
    bool setSize(WindowElement window, int width, int height) override;
    bool setPosition(WindowElement window, int x, int y) override;

private:
    mutable std::mutex m_mutex;
    std::map<WindowElement, Element> m_elements;
    std::vector<WindowElement> m_stack;
    std::optional<FrontApplication> m_frontmost;
    std::optional<WindowElement> m_mainWindow;
    std::vector<std::string> m_requests;
};

}  // namespace zemblaro

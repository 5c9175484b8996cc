#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>

namespace zemblaro::testing {

// An X server of the test's own: Xvfb on a free display, started in the constructor and ended in
// the destructor. valid() is false when Xvfb cannot be started (the test should then fail).
class XvfbServer
{
public:
    explicit XvfbServer(int width = 1920, int height = 1080, bool withWindowManager = false);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool valid() const { return !m_display.empty(); }

    // ":N"
    const std::string& display() const { return m_display; }

private:
    std::string m_display;
    pid_t m_server = -1;
    pid_t m_windowManager = -1;
};

// Polls `condition` until it holds or `timeout` passes; answers whether it held.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace zemblaro::testing

#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zemblaro::testing {

// One monitor of a server's root window, in root-window pixels.
struct XvfbMonitor
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// The window managers a server can run: openbox, which most tests use, and GNOME's mutter, which
// prevents focus stealing and keeps minimised windows mapped (started without a session bus, so
// that it claims no names on the tests' one).
enum class WindowManager
{
    none,
    openbox,
    mutter,
};

// An X server of the test's own: Xvfb on a free display, started in the constructor and ended in
// the destructor. valid() is false when Xvfb cannot be started (the test should then fail), or
// when the window manager asked for does not start.
class XvfbServer
{
public:
    // `serverArguments` go to Xvfb after the screen's (such as "-extension", "XTEST" to leave one out).
    explicit XvfbServer(int width = 1920,
                        int height = 1080,
                        bool withWindowManager = false,
                        const std::vector<std::string>& serverArguments = {});
    XvfbServer(int width, int height, WindowManager windowManager);
    // One root window spanning `monitors` (the first is the primary), declared as RandR monitors,
    // so that clients see as many screens side by side as a desk with several displays has.
    explicit XvfbServer(const std::vector<XvfbMonitor>& monitors, bool withWindowManager = false);
    ~XvfbServer();
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    bool valid() const { return !m_display.empty(); }

    // ":N"
    const std::string& display() const { return m_display; }

    // Ends the server at once (SIGKILL), as a crash or a closed remote display would, and then its
    // window manager; the display is gone when this returns.
    void kill();

private:
    void start(int width,
               int height,
               const std::vector<XvfbMonitor>& monitors,
               WindowManager windowManager,
               const std::vector<std::string>& serverArguments = {});

    std::string m_display;
    pid_t m_server = -1;
    pid_t m_windowManager = -1;
};

// A display name that no X server answers while this lives: a number far above the ones servers
// take, whose socket name this holds without listening, so that connecting to it is refused at
// once and no server started meanwhile can take it. (A stopped server's number is free for the
// next server to start, in this test or a parallel one.) `listening` makes it accept connections
// instead, for a test that plays the server itself.
class UnansweredDisplay
{
public:
    explicit UnansweredDisplay(bool listening = false);
    ~UnansweredDisplay();
    UnansweredDisplay(const UnansweredDisplay&) = delete;
    UnansweredDisplay& operator=(const UnansweredDisplay&) = delete;

    // ":N"; empty when no such name could be held.
    const std::string& display() const { return m_display; }

    // The socket, listening when asked for.
    int socket() const { return m_socket; }

private:
    int m_socket = -1;
    std::string m_display;
};

// Polls `condition` until it holds or `timeout` passes; answers whether it held.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace zemblaro::testing

#include "platform/x11/X11PowerAssertions.h"

#include <gtest/gtest.h>

// After gtest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace zemblaro;

extern char** environ;

namespace {

// An Xvfb of the test's own; it picks a free display itself and tells its number through a pipe.
class Xvfb
{
public:
    Xvfb()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        const std::string fd = std::to_string(fds[1]);
        const char* argv[]
            = {"Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten", "tcp", nullptr};
        if (posix_spawnp(&m_pid, "Xvfb", nullptr, nullptr, const_cast<char**>(argv), environ) != 0)
            m_pid = 0;
        close(fds[1]);
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (m_pid && poll(&p, 1, 10000) > 0) {
            char c;
            if (read(fds[0], &c, 1) != 1 || c == '\n')
                break;
            number.push_back(c);
        }
        close(fds[0]);
        if (!number.empty())
            m_name = ":" + number;
    }

    ~Xvfb()
    {
        if (m_pid) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }

    const std::optional<std::string>& name() const { return m_name; }

private:
    pid_t m_pid = 0;
    std::optional<std::string> m_name;
};

struct SaverState
{
    int state;
    unsigned long idleMs;
};

SaverState saverState(Display* display)
{
    XScreenSaverInfo* info = XScreenSaverAllocInfo();
    XScreenSaverQueryInfo(display, DefaultRootWindow(display), info);
    SaverState s{info->state, info->idle};
    XFree(info);
    return s;
}

bool eventually(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

}  // namespace

TEST(X11PowerAssertions, FailsWithACodeWhenThereIsNoDisplay)
{
    X11PowerAssertions power(std::string(":no-such-display"));
    const auto result = power.createNoDisplaySleep("Zemblaro automation in progress");
    EXPECT_EQ(result.id, 0u);
    EXPECT_EQ(result.errorCode, X11PowerAssertions::errorNoDisplay);
    power.release(0);
    power.release(17);
}

// The screen saver of a server idle past its timeout stays off exactly while the assertion is
// held, and comes on once it is released.
TEST(X11PowerAssertions, KeepsTheScreenSaverOffWhileHeld)
{
    Xvfb server;
    ASSERT_TRUE(server.name()) << "Xvfb did not start";
    Display* observer = XOpenDisplay(server.name()->c_str());
    ASSERT_NE(observer, nullptr);
    XSetScreenSaver(observer, 1, 0, DontPreferBlanking, AllowExposures);
    XSync(observer, False);

    X11PowerAssertions power(*server.name());
    const auto first = power.createNoDisplaySleep("Zemblaro automation in progress");
    const auto second = power.createNoDisplaySleep("Zemblaro automation in progress");
    ASSERT_NE(first.id, 0u);
    ASSERT_NE(second.id, 0u);
    EXPECT_NE(first.id, second.id);

    ASSERT_TRUE(eventually([&] { return saverState(observer).idleMs >= 1500; }));
    EXPECT_EQ(saverState(observer).state, ScreenSaverOff);

    // One of two holders letting go keeps the display awake.
    power.release(first.id);
    power.release(first.id);
    ASSERT_TRUE(eventually([&] { return saverState(observer).idleMs >= 1500; }));
    EXPECT_EQ(saverState(observer).state, ScreenSaverOff);

    power.release(second.id);
    EXPECT_TRUE(eventually([&] { return saverState(observer).state == ScreenSaverOn; }));
    XCloseDisplay(observer);
}

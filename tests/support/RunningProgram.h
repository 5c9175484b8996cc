#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zemblaro::testing {

// A program in a process of its own, with the environment of this process changed by `env`;
// killed if the test ends before it does.
class RunningProgram
{
public:
    RunningProgram(const std::string& path, const std::map<std::string, std::string>& env);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    bool started() const { return m_pid > 0; }

    pid_t pid() const { return m_pid; }

    // The exit status once it has ended within the deadline (-1 after a signal).
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);

    // The signal that ended it; 0 while it runs or when it exited by itself.
    int endingSignal() const { return m_signal; }

private:
    pid_t m_pid = -1;
    bool m_exited = false;
    int m_signal = 0;
};

// The environment of this process with `env` set over it, as "NAME=value" entries.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& env);

// The value of NAME in the "NAME=value" lines of xdotool's --shell output; -1 when missing.
int shellValue(const std::string& output, const std::string& name);

// A signed-out start shows the log-in sheet (460 wide) on the main window: waits for it, clicks
// its Skip button (bottom right, 24 in from the edges), and waits until it has gone.
// The first window id of what xdotool printed (one id a line); empty when there is none. The
// X errors it prints on the same output when a window goes while it looks are passed over.
std::string firstWindowId(const std::string& xdotoolOutput);

bool skipLoginSheet(pid_t pid, const std::map<std::string, std::optional<std::string>>& toolEnv);

// Saves a picture of the whole screen of `display` as `name` in `folder` (made when missing).
bool saveScreen(const std::string& display, const std::string& folder, const std::string& name);

}  // namespace zemblaro::testing

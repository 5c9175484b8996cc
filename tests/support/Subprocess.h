#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace zemblaro::testing {

struct ProcessResult
{
    bool started = false;   // false when the program could not be spawned
    bool finished = false;  // false when it was killed at the deadline
    int exitCode = -1;      // the exit status, or -1 after a signal
    std::string output;     // standard output and standard error, interleaved
};

// Runs `argv` (argv[0] looked up on PATH) in a process group of its own, with the environment of
// this process changed by `env` (a value of nothing unsets the variable), `input` on its standard
// input, and kills the whole group when it has not ended by the deadline. Never blocks longer.
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::optional<std::string>>& env,
                         const std::string& input,
                         std::chrono::milliseconds deadline);

// The path of the running test binary, for tests that run part of themselves in a child.
std::string selfExecutable();

// A program running beside the test: `argv` (argv[0] looked up on PATH) in a process group of its
// own, with the environment of this process changed by `env` as for runProcess, its standard
// output and error appended to `outputFile` (empty: discarded). Its whole group is killed when
// the object goes and the program has not ended.
class ChildProcess
{
public:
    ChildProcess(const std::vector<std::string>& argv,
                 const std::map<std::string, std::optional<std::string>>& env,
                 const std::string& outputFile = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool started() const { return m_pid > 0; }

    pid_t pid() const { return m_pid; }

    // Sends `signal` to the program alone.
    void signal(int signal);
    // Whether it has not ended yet.
    bool running();
    // The exit status once it has ended within the deadline (-1 after a signal).
    std::optional<int> waitForExit(std::chrono::milliseconds timeout);
    // Ends it (and its group) now, if it still runs.
    void stop();

private:
    bool reap(int options);

    pid_t m_pid = -1;
    bool m_exited = false;
    int m_exitCode = -1;
};

}  // namespace zemblaro::testing

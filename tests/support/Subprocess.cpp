/*
 * Spawns programs for tests with a changed environment and in process groups of their own, so that
 * one kill reaches their children too. runProcess feeds, reads and reaps one program in a single
 * loop bounded by the deadline. ChildProcess leaves its program running, and its methods go
 * through reap(), which records the end once. After that the pid is neither waited for nor
 * signalled again, since the system may have given it to another process.
 */
#include "support/Subprocess.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace zemblaro::testing {

namespace {

// `environ` changed by `env`: a value replaces the variable, nothing unsets it.
std::vector<std::string> changedEnvironment(const std::map<std::string, std::optional<std::string>>& env)
{
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        std::string name = entry.substr(0, entry.find('='));
        // Variables named in `env` are left out here whether they have a value or not. With
        // DISPLAY mapped to ":7" the inherited entry goes and "DISPLAY=:7" is added below; mapped
        // to nothing, it just goes.
        if (!env.count(name))
            entries.push_back(entry);
    }
    for (const auto& [name, value] : env) {
        if (value)
            entries.push_back(name + "=" + *value);
    }
    return entries;
}

std::vector<char*> pointers(std::vector<std::string>& texts)
{
    // The result points into `texts`, so the strings must outlive it and stay unchanged until the
    // spawn is done. The null at the end is what exec expects.
    std::vector<char*> p;
    for (auto& t : texts)
        p.push_back(t.data());
    p.push_back(nullptr);
    return p;
}

}  // namespace

std::string selfExecutable()
{
    // An unreadable link gives an empty string instead of an exception.
    std::error_code ec;
    return std::filesystem::read_symlink("/proc/self/exe", ec).string();
}

ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::optional<std::string>>& env,
                         const std::string& input,
                         std::chrono::milliseconds deadline)
{
    ProcessResult result;
    std::vector<std::string> envStrings = changedEnvironment(env);
    std::vector<char*> envp = pointers(envStrings);
    std::vector<std::string> args = argv;
    std::vector<char*> argp = pointers(args);

    // Close-on-exec keeps these ends out of other programs spawned meanwhile; the dup2 copies
    // below do not inherit the flag.
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0)
        return result;
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    // The child gets the standard descriptors only, never one a test holds.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's pid, which is what makes the kill of -pid
    // below hit the child and its descendants in that group.
    posix_spawnattr_setpgroup(&attr, 0);
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, argp[0], &actions, &attr, argp.data(), envp.data());
    // The child's pipe ends are closed here as well, or the read end of the output would never
    // report its end while this process held a writer.
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        return result;
    }
    result.started = true;

    // The input is small; a child that does not read it must not block us.
    ::fcntl(in[1], F_SETFL, O_NONBLOCK);
    // Writing to a child that has already closed its input would otherwise end this process with
    // SIGPIPE; now write() just fails. The setting is process-wide and stays.
    std::signal(SIGPIPE, SIG_IGN);
    if (!input.empty() && ::write(in[1], input.data(), input.size()) < 0) {
        // The child ignored its input; its exit status tells the rest.
    }
    ::close(in[1]);

    auto end = std::chrono::steady_clock::now() + deadline;
    bool outputOpen = true;
    int status = 0;
    bool reaped = false;
    while (!reaped) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        // After the kill the wait is short, and it leaves no zombie. `finished` stays false and
        // the exit code -1, but output already in the pipe is still collected below.
        if (left.count() <= 0) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            break;
        }
        if (outputOpen) {
            pollfd pfd{out[0], POLLIN, 0};
            // Waits at most 20 ms, or less near the deadline: with 7 ms left it waits 7. The cap
            // is needed because a descendant can hold the pipe open and silent after the child has
            // ended, and only waitpid notices that.
            if (::poll(&pfd, 1, static_cast<int>(std::min<long long>(left.count(), 20))) > 0) {
                char buf[4096];
                ssize_t n = ::read(out[0], buf, sizeof buf);
                if (n > 0)
                    result.output.append(buf, static_cast<std::size_t>(n));
                else if (n == 0)
                    outputOpen = false;
            }
        } else {
            // At end of file poll() would return at once each time and the loop would spin, so it
            // sleeps instead.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            reaped = true;
            result.finished = true;
            result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
    }
    // Whatever the child left in the pipe (daemons it started may keep it open, so never wait).
    ::fcntl(out[0], F_SETFL, O_NONBLOCK);
    char buf[4096];
    ssize_t n;
    while ((n = ::read(out[0], buf, sizeof buf)) > 0)
        result.output.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    return result;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::map<std::string, std::optional<std::string>>& env,
                           const std::string& outputFile)
{
    std::vector<std::string> envStrings = changedEnvironment(env);
    std::vector<char*> envp = pointers(envStrings);
    std::vector<std::string> args = argv;
    std::vector<char*> argp = pointers(args);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string output = outputFile.empty() ? std::string("/dev/null") : outputFile;
    // Standard error is then copied from this descriptor, so both streams append to one open file.
    // Standard input is not redirected and stays that of this process.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);
    if (::posix_spawnp(&m_pid, argp[0], &actions, &attr, argp.data(), envp.data()) != 0)
        m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
}

ChildProcess::~ChildProcess()
{
    stop();
}

bool ChildProcess::reap(int options)
{
    // Returns whether the end is known, without asking the system again. A failed spawn has no end
    // to report and gives false.
    if (m_pid <= 0 || m_exited)
        return m_exited;
    int status = 0;
    if (::waitpid(m_pid, &status, options) != m_pid)
        return false;
    m_exited = true;
    m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return true;
}

void ChildProcess::signal(int signal)
{
    // The pid check matters: kill() with -1 would signal every process this one may signal.
    if (m_pid > 0 && !m_exited)
        ::kill(m_pid, signal);
}

bool ChildProcess::running()
{
    return m_pid > 0 && !reap(WNOHANG);
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout)
{
    if (m_pid <= 0)
        return std::nullopt;
    auto end = std::chrono::steady_clock::now() + timeout;
    // Checks before looking at the clock, so even a timeout of zero notices a program that has
    // already ended. The 10 ms steps can overrun the timeout slightly.
    while (!reap(WNOHANG)) {
        if (std::chrono::steady_clock::now() > end)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return m_exitCode;
}

void ChildProcess::stop()
{
    if (m_pid <= 0 || m_exited)
        return;
    ::kill(-m_pid, SIGKILL);
    // Blocks until the killed program is collected, so its exit is on record when stop() returns.
    reap(0);
}

}  // namespace zemblaro::testing

/*
 * Starts a program under test, watches for its end, and drives its windows from outside through
 * command-line tools. RunningProgram owns the child process: the constructor spawns it,
 * waitForExit() collects its status, and the destructor kills it if that has not happened. The
 * free functions parse the text those tools print, and skipLoginSheet() combines them into a
 * search, a click and a check that the window has gone.
 */
#include "support/RunningProgram.h"

#include "support/Subprocess.h"
#include "support/Xvfb.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <utility>
#include <vector>

extern char** environ;

namespace zemblaro::testing {

using namespace std::chrono_literals;

std::vector<std::string> environmentWith(const std::map<std::string, std::string>& env)
{
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        // Inherited entries that `env` also names are left out, so that no name appears twice:
        // with HOME=/a inherited and HOME=/t in `env`, only HOME=/t remains.
        auto key = entry.substr(0, entry.find('='));
        if (!env.count(key))
            entries.push_back(entry);
    }
    for (const auto& [k, v] : env)
        entries.push_back(k + "=" + v);
    return entries;
}

RunningProgram::RunningProgram(const std::string& path, const std::map<std::string, std::string>& env)
{
    // envp points into these strings, so they must stay alive and unchanged until posix_spawn()
    // has returned.
    auto entries = environmentWith(env);
    std::vector<char*> envp;
    for (auto& e : entries)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = path;
    char* argv[] = {program.data(), nullptr};
    // In a process group of its own, with this process as its link to the session: a test that
    // stops it (SIGSTOP) must not leave a stopped member in the test's own group, which the kernel
    // ends with SIGHUP once that group loses its last parent outside (the shell that started the
    // test run returning is enough).
    // It inherits the standard descriptors only, as a program started from a desktop would.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group whose id is the child's own pid.
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addclosefrom_np(&files, 3);
    // posix_spawn() returns its error number. With -1 kept as the pid, started() is false and the
    // destructor has nothing to kill.
    if (posix_spawn(&m_pid, program.c_str(), &files, &attributes, argv, envp.data()) != 0)
        m_pid = -1;
    posix_spawn_file_actions_destroy(&files);
    posix_spawnattr_destroy(&attributes);
}

RunningProgram::~RunningProgram()
{
    // Once waitForExit() has collected the child, its pid may belong to another process and must
    // not be signalled. The waitpid() after the kill keeps a zombie from staying behind.
    if (m_pid > 0 && !m_exited) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
}

std::optional<int> RunningProgram::waitForExit(std::chrono::milliseconds timeout)
{
    std::optional<int> code;
    waitUntil(
        [&] {
            int status = 0;
            // WNOHANG answers 0 while the child still runs, which makes waitUntil() ask again.
            if (waitpid(m_pid, &status, WNOHANG) != m_pid)
                return false;
            m_exited = true;
            // A child ended by a signal has no exit status: the code is then -1 and endingSignal()
            // tells which signal it was.
            code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            m_signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
            return true;
        },
        timeout);
    return code;
}

int shellValue(const std::string& output, const std::string& name)
{
    // For "WIDTH=460\nHEIGHT=300" and WIDTH, atoi() starts after the "=" and stops at the line
    // break, giving 460.
    auto at = output.find(name + "=");
    return at == std::string::npos ? -1 : std::atoi(output.c_str() + at + name.size() + 1);
}

std::string firstWindowId(const std::string& xdotoolOutput)
{
    std::istringstream lines(xdotoolOutput);
    for (std::string line; std::getline(lines, line);) {
        // all_of() is true for an empty range, so an empty line has to be ruled out first.
        if (!line.empty() && std::all_of(line.begin(), line.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return line;
    }
    return {};
}

bool skipLoginSheet(pid_t pid, const std::map<std::string, std::optional<std::string>>& toolEnv)
{
    auto sheet = [&]() -> std::optional<std::pair<std::string, std::string>> {
        auto found = runProcess({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}, toolEnv, "", 2s);
        if (!found.finished || found.exitCode != 0)
            return std::nullopt;
        std::istringstream ids(found.output);
        for (std::string id; std::getline(ids, id);) {
            auto geometry = runProcess({"xdotool", "getwindowgeometry", "--shell", id}, toolEnv, "", 2s);
            // The width is what tells the sheet from the program's other windows. A window that
            // closes during the search yields -1 or another failure here and is passed over.
            if (geometry.finished && shellValue(geometry.output, "WIDTH") == 460)
                return std::make_pair(id, geometry.output);
        }
        return std::nullopt;
    };
    std::pair<std::string, std::string> found;
    if (!waitUntil(
            [&] {
                auto shown = sheet();
                if (shown)
                    found = *shown;
                return shown.has_value();
            },
            15s))
        return false;
    // Named, not structured bindings: clang 14 cannot capture those in the lambda below.
    const std::string& id = found.first;
    const std::string& geometry = found.second;
    // The point lies past the 24 margin and a little into the button, relative to the window: a
    // sheet of 460 by 300 is clicked at 460 - 24 - 20 = 416 and 300 - 24 - 8 = 268.
    const int x = shellValue(geometry, "WIDTH") - 24 - 20;
    const int y = shellValue(geometry, "HEIGHT") - 24 - 8;
    // Each round clicks and gives the sheet 2 s to go; if it is still there, the next round clicks
    // again, as long as the 10 s last.
    return waitUntil(
        [&] {
            runProcess({"xdotool", "mousemove", "--window", id, std::to_string(x), std::to_string(y), "click", "1"},
                       toolEnv,
                       "",
                       5s);
            return waitUntil([&] { return !sheet(); }, 2s);
        },
        10s);
}

bool saveScreen(const std::string& display, const std::string& folder, const std::string& name)
{
    std::filesystem::create_directories(folder);
    auto grab = runProcess({"import", "-window", "root", folder + "/" + name}, {{"DISPLAY", display}}, "", 10s);
    return grab.finished && grab.exitCode == 0;
}

}  // namespace zemblaro::testing

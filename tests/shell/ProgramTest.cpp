#include "support/FakeService.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/Xvfb.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace zemblaro::testing;

extern char** environ;

namespace {

// The program in a process of its own; killed if the test ends before it does.
class RunningProgram
{
public:
    RunningProgram(const std::string& path, const std::map<std::string, std::string>& env)
    {
        std::vector<std::string> entries;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            auto key = entry.substr(0, entry.find('='));
            if (!env.count(key))
                entries.push_back(entry);
        }
        for (const auto& [k, v] : env)
            entries.push_back(k + "=" + v);
        std::vector<char*> envp;
        for (auto& e : entries)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string program = path;
        char* argv[] = {program.data(), nullptr};
        if (posix_spawn(&m_pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
            m_pid = -1;
    }

    ~RunningProgram()
    {
        if (m_pid > 0 && !m_exited) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    bool started() const { return m_pid > 0; }

    pid_t pid() const { return m_pid; }

    // The exit status once it has ended within the deadline.
    std::optional<int> waitForExit(std::chrono::milliseconds timeout)
    {
        std::optional<int> code;
        waitUntil(
            [&] {
                int status = 0;
                if (waitpid(m_pid, &status, WNOHANG) != m_pid)
                    return false;
                m_exited = true;
                code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return true;
            },
            timeout);
        return code;
    }

private:
    pid_t m_pid = -1;
    bool m_exited = false;
};

// The value of NAME in the "NAME=value" lines of xdotool's --shell output; -1 when missing.
int shellValue(const std::string& output, const std::string& name)
{
    auto at = output.find(name + "=");
    return at == std::string::npos ? -1 : std::atoi(output.c_str() + at + name.size() + 1);
}

// A signed-out start shows the log-in sheet (460 wide) on the main window: waits for it, clicks
// its Skip button (bottom right, 24 in from the edges), and waits until it has gone.
bool skipLoginSheet(pid_t pid, const std::map<std::string, std::optional<std::string>>& toolEnv)
{
    auto sheet = [&]() -> std::optional<std::pair<std::string, std::string>> {
        auto found = runProcess({"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid)}, toolEnv, "", 2s);
        if (!found.finished || found.exitCode != 0)
            return std::nullopt;
        std::istringstream ids(found.output);
        for (std::string id; std::getline(ids, id);) {
            auto geometry = runProcess({"xdotool", "getwindowgeometry", "--shell", id}, toolEnv, "", 2s);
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
    const int x = shellValue(geometry, "WIDTH") - 24 - 20;
    const int y = shellValue(geometry, "HEIGHT") - 24 - 8;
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

nlohmann::json readPreferences(const std::filesystem::path& home)
{
    std::ifstream file(home / "config" / "Kestrix" / "preferences.json");
    return nlohmann::json::parse(file, nullptr, false);
}

// Starts the program, waits for its active main window, presses `keys` in it and quits it with
// Ctrl+Q; answers the exit status.
std::optional<int>
startPressAndQuit(const XvfbServer& server, const std::filesystem::path& home, const std::vector<std::string>& keys)
{
    // The launch's release check reaches a service of the test's own, never the real one.
    FakeService service;
    std::map<std::string, std::string> env = {
        {"ZEMBLARO_TEST_SERVER", service.baseAddress()},
        {"DISPLAY", server.display()},
        {"XDG_DATA_HOME", (home / "data").string()},
        {"XDG_CONFIG_HOME", (home / "config").string()},
        {"QT_QPA_PLATFORM", "xcb"},
    };
    std::map<std::string, std::optional<std::string>> toolEnv = {{"DISPLAY", server.display()}};
    RunningProgram program(ZEMBLARO_PROGRAM, env);
    if (!program.started() || !skipLoginSheet(program.pid(), toolEnv))
        return std::nullopt;
    std::string windowId;
    bool shown = waitUntil(
        [&] {
            auto found = runProcess({"xdotool", "search", "--onlyvisible", "--name", "^Zemblaro$"}, toolEnv, "", 2s);
            if (!found.finished || found.exitCode != 0 || found.output.empty())
                return false;
            windowId = found.output.substr(0, found.output.find('\n'));
            auto active = runProcess({"xdotool", "getactivewindow"}, toolEnv, "", 2s);
            return active.finished && active.output.substr(0, active.output.find('\n')) == windowId;
        },
        15s);
    if (!shown)
        return std::nullopt;
    for (const auto& k : keys)
        runProcess({"xdotool", "key", "--clearmodifiers", k}, toolEnv, "", 5s);
    runProcess({"xdotool", "key", "--clearmodifiers", "ctrl+q"}, toolEnv, "", 5s);
    return program.waitForExit(10s);
}

TEST(Program, StartsOnAFreshDataFolderWithOneRunnerTabAndQuitsCleanly)
{
    XvfbServer server(1920, 1080, true);
    ASSERT_TRUE(server.valid());
    TempDir home;
    FakeService service;
    service.setLatestRelease({{"version", ZEMBLARO_VERSION}, {"url", "https://127.0.0.1/none.zip"}, {"sha256", ""}});
    std::map<std::string, std::string> env = {
        {"ZEMBLARO_TEST_SERVER", service.baseAddress()},
        {"DISPLAY", server.display()},
        {"XDG_DATA_HOME", (home.path() / "data").string()},
        {"XDG_CONFIG_HOME", (home.path() / "config").string()},
        {"QT_QPA_PLATFORM", "xcb"},
    };
    std::map<std::string, std::optional<std::string>> toolEnv = {{"DISPLAY", server.display()}};
    RunningProgram program(ZEMBLARO_PROGRAM, env);
    ASSERT_TRUE(program.started());
    // Nobody is signed in: the log-in sheet comes first; a picture of it is kept.
    ASSERT_TRUE(skipLoginSheet(program.pid(), toolEnv));

    std::string windowId;
    ASSERT_TRUE(waitUntil(
        [&] {
            auto found = runProcess({"xdotool", "search", "--onlyvisible", "--name", "^Zemblaro$"}, toolEnv, "", 2s);
            if (!found.finished || found.exitCode != 0 || found.output.empty())
                return false;
            windowId = found.output.substr(0, found.output.find('\n'));
            return true;
        },
        15s));
    // The window is drawn once it is active; then a picture of the whole screen is kept.
    ASSERT_TRUE(waitUntil(
        [&] {
            auto active = runProcess({"xdotool", "getactivewindow"}, toolEnv, "", 2s);
            return active.finished && active.output.substr(0, active.output.find('\n')) == windowId;
        },
        10s));
    std::filesystem::create_directories(ZEMBLARO_SCREENSHOT_DIR);
    std::string shot = std::string(ZEMBLARO_SCREENSHOT_DIR) + "/program-first-start.png";
    ASSERT_TRUE(waitUntil(
        [&] {
            auto grab = runProcess({"import", "-window", "root", shot}, toolEnv, "", 10s);
            return grab.finished && grab.exitCode == 0;
        },
        10s));

    // The launch asked once for the latest release, without a sign-in; this one is current.
    ASSERT_TRUE(waitUntil([&] { return service.count("GET", "/v1/apps/releases/latest") == 1; }, 10s));
    EXPECT_FALSE(service.requestsTo("GET", "/v1/apps/releases/latest")[0].header("authorization"));

    auto quit = runProcess({"xdotool", "key", "--clearmodifiers", "ctrl+q"}, toolEnv, "", 5s);
    ASSERT_EQ(quit.exitCode, 0) << quit.output;
    auto code = program.waitForExit(10s);
    ASSERT_TRUE(code) << "the program did not quit";
    EXPECT_EQ(*code, 0);

    // Quitting kept the one open tab and the window's frame.
    std::ifstream file(home.path() / "config" / "Kestrix" / "preferences.json");
    auto prefs = nlohmann::json::parse(file, nullptr, false);
    ASSERT_TRUE(prefs.is_object());
    ASSERT_TRUE(prefs["openRunners.v1"].is_array());
    ASSERT_EQ(prefs["openRunners.v1"].size(), 1u);
    EXPECT_EQ(prefs["openRunners.v1"][0]["runnerNumber"], 1);
    EXPECT_TRUE(prefs["mainWindow.frame.v1"].is_string());
    EXPECT_TRUE(std::filesystem::exists(home.path() / "data" / "Kestrix" / "scenarios.json"));
}

TEST(Program, OpenTabsComeBackAtTheNextStart)
{
    XvfbServer server(1920, 1080, true);
    ASSERT_TRUE(server.valid());
    TempDir home;
    // Two more tabs; the program then quits.
    ASSERT_EQ(startPressAndQuit(server, home.path(), {"ctrl+t", "ctrl+t"}), 0);
    auto first = readPreferences(home.path());
    ASSERT_EQ(first["openRunners.v1"].size(), 3u);

    // A start without any key: quitting saves what the start restored.
    ASSERT_EQ(startPressAndQuit(server, home.path(), {}), 0);
    auto second = readPreferences(home.path());
    ASSERT_EQ(second["openRunners.v1"].size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(second["openRunners.v1"][i]["runnerId"], first["openRunners.v1"][i]["runnerId"]) << i;
        EXPECT_EQ(second["openRunners.v1"][i]["runnerNumber"], static_cast<int>(i) + 1) << i;
    }
    EXPECT_EQ(second["mainWindow.frame.v1"], first["mainWindow.frame.v1"]) << "the frame comes back too";
}

}  // namespace

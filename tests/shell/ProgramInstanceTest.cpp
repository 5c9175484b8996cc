#include "support/FakeService.h"
#include "support/RunningProgram.h"
#include "support/SocketNeighbours.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/Xvfb.h"

#include "core/SingleInstance.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace zemblaro;
using namespace zemblaro::testing;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using ToolEnv = std::map<std::string, std::optional<std::string>>;

std::string firstLine(const std::string& text)
{
    return text.substr(0, text.find('\n'));
}

bool isViewable(const std::string& window, const ToolEnv& toolEnv)
{
    auto visible = runProcess({"xdotool", "search", "--onlyvisible", "--name", "^Zemblaro$"}, toolEnv, "", 2s);
    return visible.finished && visible.output.find(window + "\n") != std::string::npos;
}

bool isActive(const std::string& window, const ToolEnv& toolEnv)
{
    auto active = runProcess({"xdotool", "getactivewindow"}, toolEnv, "", 2s);
    return active.finished && firstLine(active.output) == window;
}

// Launches the program once more on the same folders, without a display: a later launch needs
// none, since it never opens a window. Answers its result and how long it took.
std::pair<ProcessResult, Clock::duration> launchAgain(const std::map<std::string, std::string>& env)
{
    ToolEnv launchEnv;
    for (const auto& [k, v] : env)
        launchEnv[k] = v;
    launchEnv["DISPLAY"] = std::nullopt;
    const auto start = Clock::now();
    auto result = runProcess({ZEMBLARO_PROGRAM}, launchEnv, "", 20s);
    return {result, Clock::now() - start};
}

// The same, with the display kept: a second copy would open its window there and not end.
std::pair<ProcessResult, Clock::duration> launchAgainWithDisplay(const ToolEnv& env)
{
    const auto start = Clock::now();
    auto result = runProcess({ZEMBLARO_PROGRAM}, env, "", 20s);
    return {result, Clock::now() - start};
}

int openDescriptors(pid_t pid)
{
    std::error_code ec;
    int count = 0;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end; it.increment(ec))
        ++count;
    return count;
}

// The socket the running copy notes in the data folder's lock file.
fs::path notedSocket(const fs::path& home)
{
    const std::string text = readFile(home / "data" / "Kestrix" / SingleInstance::kLockFileName);
    return text.substr(0, text.find('\n'));
}

std::size_t scenarioCount(const fs::path& home)
{
    std::ifstream file(home / "data" / "Kestrix" / "scenarios.json");
    const auto tree = nlohmann::json::parse(file, nullptr, false);
    return tree.is_array() ? tree.size() : 0;
}

// The program's visible main windows.
std::vector<std::string> mainWindows(const ToolEnv& toolEnv)
{
    auto found = runProcess({"xdotool", "search", "--onlyvisible", "--name", "^Zemblaro$"}, toolEnv, "", 2s);
    std::vector<std::string> ids;
    std::istringstream lines(found.output);
    for (std::string id; std::getline(lines, id);)
        if (!id.empty())
            ids.push_back(id);
    return ids;
}

// The program's main window once it is visible and active; empty when it does not come.
std::string activeMainWindow(const ToolEnv& toolEnv)
{
    std::string window;
    const bool found = waitUntil(
        [&] {
            const auto ids = mainWindows(toolEnv);
            if (ids.empty())
                return false;
            window = ids.front();
            return isActive(window, toolEnv);
        },
        15s);
    return found ? window : std::string();
}

// A user starts the program, minimises its window, starts it again from a menu or a terminal:
// the first copy's window comes back, and the second copy ends at once.
TEST(ProgramInstance, ALaterLaunchBringsTheRunningWindowBackAndEnds)
{
    XvfbServer server(1920, 1080, true);
    ASSERT_TRUE(server.valid());
    TempDir home;
    FakeService service;
    const std::map<std::string, std::string> env = {
        {"ZEMBLARO_TEST_SERVER", service.baseAddress()},
        {"DISPLAY", server.display()},
        {"XDG_DATA_HOME", (home.path() / "data").string()},
        {"XDG_CONFIG_HOME", (home.path() / "config").string()},
        {"QT_QPA_PLATFORM", "xcb"},
    };
    const ToolEnv toolEnv = {{"DISPLAY", server.display()}};
    RunningProgram first(ZEMBLARO_PROGRAM, env);
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(skipLoginSheet(first.pid(), toolEnv));
    std::string window;
    ASSERT_TRUE(waitUntil(
        [&] {
            auto found = runProcess({"xdotool", "search", "--onlyvisible", "--name", "^Zemblaro$"}, toolEnv, "", 2s);
            window = firstLine(found.output);
            return found.exitCode == 0 && !window.empty() && isActive(window, toolEnv);
        },
        15s));

    runProcess({"xdotool", "windowminimize", window}, toolEnv, "", 5s);
    ASSERT_TRUE(waitUntil([&] { return !isViewable(window, toolEnv); }, 10s)) << "the window was not minimised";
    const auto [shown, took] = launchAgain(env);
    ASSERT_TRUE(shown.finished) << shown.output;
    EXPECT_EQ(shown.exitCode, 0) << shown.output;
    EXPECT_NE(shown.output.find(std::string(SingleInstance::kShownText) + "\n"), std::string::npos) << shown.output;
    // Without a display it could open no window: it ended before the application was built.
    EXPECT_LT(took, 2s);
    EXPECT_TRUE(waitUntil([&] { return isViewable(window, toolEnv) && isActive(window, toolEnv); }, 10s))
        << "the first copy's window did not come back";

    // A first copy that does not answer (stopped here) keeps the later one out, which says so.
    ASSERT_FALSE(first.waitForExit(0ms)) << "the first copy ended, by signal " << first.endingSignal();
    ASSERT_EQ(::kill(first.pid(), SIGSTOP), 0);
    const auto [refused, waited] = launchAgain(env);
    ::kill(first.pid(), SIGCONT);
    ASSERT_TRUE(refused.finished) << refused.output;
    EXPECT_EQ(refused.exitCode, 1) << refused.output;
    EXPECT_NE(refused.output.find(std::string(SingleInstance::kNoAnswerText)), std::string::npos) << refused.output;
    EXPECT_EQ(refused.output.find(std::string(SingleInstance::kShownText)), std::string::npos) << refused.output;
    EXPECT_LT(waited, 5s);

    // The picture comes late: the window manager animates a window's way back from the taskbar.
    ASSERT_TRUE(waitUntil([&] { return isActive(window, toolEnv); }, 10s));
    saveScreen(server.display(), ZEMBLARO_SCREENSHOT_DIR, "program-second-launch.png");
    runProcess({"xdotool", "key", "--clearmodifiers", "ctrl+q"}, toolEnv, "", 5s);
    const auto code = first.waitForExit(15s);
    ASSERT_TRUE(code) << "the first copy did not quit";
    EXPECT_EQ(*code, 0) << "signal " << first.endingSignal();

    // Once it has gone, a launch is the first again.
    RunningProgram next(ZEMBLARO_PROGRAM, env);
    ASSERT_TRUE(next.started());
    EXPECT_TRUE(skipLoginSheet(next.pid(), toolEnv));
}

// Neighbours that connect and never say a word, then four threads that ask the first copy to show
// its window over and over and never read the answer: a launch behind them still brings the
// window back and ends with status 0, and the first copy, with a desktop session's 1,024
// descriptors, keeps saving and gets its descriptors back once the flood stops.
TEST(ProgramInstance, SilentOrFloodingNeighboursNeitherKeepALaunchOutNorStopTheFirstCopysSaves)
{
    XvfbServer server(1920, 1080, true);
    ASSERT_TRUE(server.valid());
    TempDir home;
    FakeService service;
    const ToolEnv env = {
        {"ZEMBLARO_TEST_SERVER", service.baseAddress()},
        {"DISPLAY", server.display()},
        {"XDG_DATA_HOME", (home.path() / "data").string()},
        {"XDG_CONFIG_HOME", (home.path() / "config").string()},
        {"QT_QPA_PLATFORM", "xcb"},
    };
    ToolEnv withoutDisplay = env;
    withoutDisplay["DISPLAY"] = std::nullopt;
    const ToolEnv toolEnv = {{"DISPLAY", server.display()}};
    const fs::path printed = home.path() / "printed.txt";
    ChildProcess first({"prlimit", "--nofile=1024", "--", ZEMBLARO_PROGRAM}, env, printed.string());
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(skipLoginSheet(first.pid(), toolEnv));
    const std::string window = activeMainWindow(toolEnv);
    ASSERT_FALSE(window.empty());
    const fs::path socket = notedSocket(home.path());
    ASSERT_FALSE(socket.empty());
    const int before = openDescriptors(first.pid());
    ASSERT_GT(before, 0);

    runProcess({"xdotool", "windowminimize", window}, toolEnv, "", 5s);
    ASSERT_TRUE(waitUntil([&] { return !isViewable(window, toolEnv); }, 10s)) << "the window was not minimised";
    {
        SilentClients silent(socket, 40, false);
        ASSERT_TRUE(waitUntil([&] { return silent.connects() >= 40; }, 10s));
        const auto [shown, took] = launchAgainWithDisplay(withoutDisplay);
        ASSERT_TRUE(shown.finished) << shown.output;
        EXPECT_EQ(shown.exitCode, 0) << shown.output;
        EXPECT_NE(shown.output.find(std::string(SingleInstance::kShownText) + "\n"), std::string::npos) << shown.output;
        EXPECT_TRUE(waitUntil([&] { return isViewable(window, toolEnv) && isActive(window, toolEnv); }, 10s))
            << "the first copy's window did not come back";
    }

    {
        FloodClients flood(socket, "show\n", 4, 64);
        int most = 0;
        ASSERT_TRUE(waitUntil(
            [&] {
                most = std::max(most, openDescriptors(first.pid()));
                return flood.sent() >= 1500;
            },
            30s))
            << flood.sent() << " requests sent, the copy holding " << most << " descriptors";
        EXPECT_LE(most, before + 48);

        // A save: a new scenario, written to scenarios.json.
        ASSERT_TRUE(waitUntil([&] { return isActive(window, toolEnv); }, 10s));
        runProcess({"xdotool", "key", "--clearmodifiers", "ctrl+n"}, toolEnv, "", 5s);
        EXPECT_TRUE(waitUntil(
            [&] {
                most = std::max(most, openDescriptors(first.pid()));
                return scenarioCount(home.path()) == 2;
            },
            10s))
            << readFile(printed);
        const auto [shown, took] = launchAgainWithDisplay(withoutDisplay);
        ASSERT_TRUE(shown.finished) << shown.output;
        EXPECT_EQ(shown.exitCode, 0) << shown.output;
        EXPECT_NE(shown.output.find(std::string(SingleInstance::kShownText) + "\n"), std::string::npos) << shown.output;
        most = std::max(most, openDescriptors(first.pid()));
        EXPECT_LE(most, before + 48);
        EXPECT_EQ(readFile(printed).find("Not saved"), std::string::npos) << readFile(printed);
    }
    EXPECT_TRUE(waitUntil([&] { return openDescriptors(first.pid()) <= before + 2; }, 10s))
        << openDescriptors(first.pid()) << " descriptors open, " << before << " before the flood";

    ASSERT_TRUE(waitUntil([&] { return isActive(window, toolEnv); }, 10s));
    runProcess({"xdotool", "key", "--clearmodifiers", "ctrl+q"}, toolEnv, "", 5s);
    const auto code = first.waitForExit(15s);
    ASSERT_TRUE(code) << "the first copy did not quit";
    EXPECT_EQ(*code, 0);
}

// Without XDG_RUNTIME_DIR, with the usual socket folder's name in the temporary folder taken by
// a file, and with the lock files deleted while the first copy runs: a launch with the display
// still shows the first copy's window and ends, and no second main window opens.
TEST(ProgramInstance, LostLockFilesAndATakenSocketFolderNeverGiveASecondCopy)
{
    XvfbServer server(1920, 1080, true);
    ASSERT_TRUE(server.valid());
    TempDir home;
    FakeService service;
    const fs::path temporary = home.path() / "tmp";
    fs::create_directories(temporary);
    writeFile(temporary / ("zemblaro-" + std::to_string(::geteuid())), "taken\n");
    const ToolEnv env = {
        {"ZEMBLARO_TEST_SERVER", service.baseAddress()},
        {"DISPLAY", server.display()},
        {"XDG_DATA_HOME", (home.path() / "data").string()},
        {"XDG_CONFIG_HOME", (home.path() / "config").string()},
        {"XDG_RUNTIME_DIR", std::nullopt},
        {"TMPDIR", temporary.string()},
        {"QT_QPA_PLATFORM", "xcb"},
    };
    const ToolEnv toolEnv = {{"DISPLAY", server.display()}};
    const fs::path printed = home.path() / "printed.txt";
    ChildProcess first({ZEMBLARO_PROGRAM}, env, printed.string());
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(skipLoginSheet(first.pid(), toolEnv));
    const std::string window = activeMainWindow(toolEnv);
    ASSERT_FALSE(window.empty());
    EXPECT_EQ(notedSocket(home.path()).parent_path().parent_path(), temporary);

    fs::remove(home.path() / "data" / "Kestrix" / SingleInstance::kLockFileName);
    fs::remove(home.path() / "config" / "Kestrix" / SingleInstance::kLockFileName);
    runProcess({"xdotool", "windowminimize", window}, toolEnv, "", 5s);
    ASSERT_TRUE(waitUntil([&] { return !isViewable(window, toolEnv); }, 10s)) << "the window was not minimised";
    const auto [shown, took] = launchAgainWithDisplay(env);
    ASSERT_TRUE(shown.finished) << "a second copy started: " << shown.output;
    EXPECT_EQ(shown.exitCode, 0) << shown.output;
    EXPECT_NE(shown.output.find(std::string(SingleInstance::kShownText) + "\n"), std::string::npos) << shown.output;
    EXPECT_TRUE(waitUntil([&] { return isViewable(window, toolEnv) && isActive(window, toolEnv); }, 10s))
        << "the first copy's window did not come back";
    EXPECT_EQ(mainWindows(toolEnv), std::vector<std::string>{window});
    EXPECT_EQ(readFile(printed).find("cannot reach this copy"), std::string::npos) << readFile(printed);

    runProcess({"xdotool", "key", "--clearmodifiers", "ctrl+q"}, toolEnv, "", 5s);
    const auto code = first.waitForExit(15s);
    ASSERT_TRUE(code) << "the first copy did not quit";
    EXPECT_EQ(*code, 0);
}

// Without XDG_RUNTIME_DIR and with the usual socket folder's name in the temporary folder taken,
// each copy answers from a fresh folder. One killed (kill -9, the out-of-memory killer, a crash)
// leaves its folder and socket; the next launch removes them and answers from a folder of its
// own.
TEST(ProgramInstance, TheNextLaunchRemovesTheSocketFolderOfAKilledCopy)
{
    XvfbServer server(1920, 1080, false);
    ASSERT_TRUE(server.valid());
    TempDir home;
    FakeService service;
    const fs::path temporary = home.path() / "tmp";
    fs::create_directories(temporary);
    writeFile(temporary / ("zemblaro-" + std::to_string(::geteuid())), "taken\n");
    const ToolEnv env = {
        {"ZEMBLARO_TEST_SERVER", service.baseAddress()},
        {"DISPLAY", server.display()},
        {"XDG_DATA_HOME", (home.path() / "data").string()},
        {"XDG_CONFIG_HOME", (home.path() / "config").string()},
        {"XDG_RUNTIME_DIR", std::nullopt},
        {"TMPDIR", temporary.string()},
        {"QT_QPA_PLATFORM", "xcb"},
    };
    // The socket a copy answers on, once it does.
    auto answering = [&](const fs::path& other) {
        fs::path socket;
        const bool found = waitUntil(
            [&] {
                socket = notedSocket(home.path());
                return !socket.empty() && socket != other && fs::is_socket(socket);
            },
            30s);
        return found ? socket : fs::path();
    };

    ChildProcess killed({ZEMBLARO_PROGRAM}, env, (home.path() / "killed.txt").string());
    ASSERT_TRUE(killed.started());
    const fs::path killedSocket = answering({});
    ASSERT_FALSE(killedSocket.empty()) << readFile(home.path() / "killed.txt");
    ASSERT_EQ(killedSocket.parent_path().parent_path(), temporary);
    killed.signal(SIGKILL);
    ASSERT_TRUE(killed.waitForExit(10s));
    ASSERT_TRUE(fs::is_socket(killedSocket)) << "the killed copy took its socket with it";

    const fs::path printed = home.path() / "next.txt";
    ChildProcess next({ZEMBLARO_PROGRAM}, env, printed.string());
    ASSERT_TRUE(next.started());
    const fs::path nextSocket = answering(killedSocket);
    ASSERT_FALSE(nextSocket.empty()) << readFile(printed);
    EXPECT_TRUE(waitUntil([&] { return !fs::exists(fs::symlink_status(killedSocket.parent_path())); }, 10s))
        << "the killed copy's socket folder is still there";
    EXPECT_NE(nextSocket.parent_path(), killedSocket.parent_path());
    EXPECT_TRUE(fs::is_socket(nextSocket));
}

}  // namespace

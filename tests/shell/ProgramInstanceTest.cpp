#include "support/FakeService.h"
#include "support/RunningProgram.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/Xvfb.h"

#include "core/SingleInstance.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>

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
    EXPECT_EQ(*code, 0);

    // Once it has gone, a launch is the first again.
    RunningProgram next(ZEMBLARO_PROGRAM, env);
    ASSERT_TRUE(next.started());
    EXPECT_TRUE(skipLoginSheet(next.pid(), toolEnv));
}

}  // namespace

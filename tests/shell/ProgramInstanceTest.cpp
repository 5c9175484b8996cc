#include "shell/ProgramInstall.h"
#include "support/DesktopEntry.h"
#include "support/DesktopPager.h"
#include "support/FakeService.h"
#include "support/RunningProgram.h"
#include "support/SocketNeighbours.h"
#include "support/StartupNotices.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/TrayHost.h"
#include "support/X11WindowClose.h"
#include "support/Xvfb.h"

#include "platform/posix/SingleInstance.h"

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

// The program's environment without XDG_RUNTIME_DIR, its temporary folder `temporary` (made here)
// holding a file by the usual socket folder's name: each copy answers from a fresh folder.
ToolEnv withATakenSocketFolder(const XvfbServer& server,
                               const fs::path& home,
                               const FakeService& service,
                               const fs::path& temporary)
{
    fs::create_directories(temporary);
    writeFile(temporary / ("zemblaro-" + std::to_string(::geteuid())), "taken\n");
    return {
        {"ZEMBLARO_TEST_SERVER", service.baseAddress()},
        {"DISPLAY", server.display()},
        {"XDG_DATA_HOME", (home / "data").string()},
        {"XDG_CONFIG_HOME", (home / "config").string()},
        {"XDG_RUNTIME_DIR", std::nullopt},
        {"TMPDIR", temporary.string()},
        {"QT_QPA_PLATFORM", "xcb"},
    };
}

bool isViewable(const std::string& window, const ToolEnv& toolEnv)
{
    auto visible = runProcess({"xdotool", "search", "--onlyvisible", "--name", "^Zemblaro$"}, toolEnv, "", 2s);
    return visible.finished && visible.output.find(window + "\n") != std::string::npos;
}

bool isActive(const std::string& window, const ToolEnv& toolEnv)
{
    auto active = runProcess({"xdotool", "getactivewindow"}, toolEnv, "", 2s);
    return active.finished && firstWindowId(active.output) == window;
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
            window = firstWindowId(found.output);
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

// What the window manager says of a window: its ICCCM state ("Normal", "Iconic") and whether its
// _NET_WM_STATE holds _NET_WM_STATE_HIDDEN (which mutter sets on a minimised window that it keeps
// mapped).
std::string windowState(const std::string& window, const ToolEnv& toolEnv)
{
    auto state = runProcess({"xprop", "-id", window, "WM_STATE", "_NET_WM_STATE"}, toolEnv, "", 2s);
    std::string text;
    if (state.output.find("window state: Normal") != std::string::npos)
        text = "Normal";
    else if (state.output.find("window state: Iconic") != std::string::npos)
        text = "Iconic";
    else
        text = "Withdrawn";
    if (state.output.find("_NET_WM_STATE_HIDDEN") != std::string::npos)
        text += " hidden";
    return text;
}

// Whether the screen shows the window: the white of its action list (left of its middle), not the
// desktop's blue or another window's.
bool paintedOnScreen(const std::string& window, const ToolEnv& toolEnv)
{
    auto geometry = runProcess({"xdotool", "getwindowgeometry", "--shell", window}, toolEnv, "", 2s);
    const int x = shellValue(geometry.output, "X") + shellValue(geometry.output, "WIDTH") / 4;
    const int y = shellValue(geometry.output, "Y") + shellValue(geometry.output, "HEIGHT") / 2;
    auto pixel = runProcess({"import",
                             "-window",
                             "root",
                             "-crop",
                             "1x1+" + std::to_string(x) + "+" + std::to_string(y),
                             "-depth",
                             "8",
                             "txt:-"},
                            toolEnv,
                            "",
                            5s);
    // After the header line ("# ImageMagick pixel enumeration: ..."): "0,0: (r,g,b)  #RRGGBB  ...".
    const auto line = pixel.output.find("0,0:");
    const auto hash = line == std::string::npos ? line : pixel.output.find('#', line);
    if (!pixel.finished || hash == std::string::npos || hash + 7 > pixel.output.size())
        return false;
    const unsigned long rgb = std::stoul(pixel.output.substr(hash + 1, 6), nullptr, 16);
    const auto r = (rgb >> 16) & 0xff, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
    return r > 200 && g > 200 && b > 200 && std::max({r, g, b}) - std::min({r, g, b}) < 16;
}

// Another program's window (a GTK one, as most of a GNOME desktop's are), in which the user
// clicks and types: GTK notes the time of each key press for the window manager, which refuses a
// later request of the program's that carries an older time. The program never sees those times.
struct OtherWindow
{
    explicit OtherWindow(const ToolEnv& toolEnv)
        : env(toolEnv)
        , program({"zenity", "--entry", "--title", "Other window", "--text", "Type here"}, withGtkOnX11(toolEnv))
    {}

    // On X11, away from the tests' session bus (GTK needs none).
    static ToolEnv withGtkOnX11(ToolEnv toolEnv)
    {
        toolEnv["GDK_BACKEND"] = "x11";
        toolEnv["NO_AT_BRIDGE"] = "1";
        toolEnv["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=/nonexistent/bus";
        return toolEnv;
    }

    // Brings the window up, clicks into it and types there; false with the step that failed in
    // `failure`.
    bool useIt()
    {
        if (!waitUntil(
                [&] {
                    auto found
                        = runProcess({"xdotool", "search", "--onlyvisible", "--name", "^Other window$"}, env, "", 2s);
                    id = firstWindowId(found.output);
                    return !id.empty();
                },
                15s)) {
            failure = "the other window did not show";
            return false;
        }
        if (!waitUntil(
                [&] {
                    runProcess({"xdotool", "mousemove", "--window", id, "40", "40", "click", "1"}, env, "", 5s);
                    return waitUntil([&] { return isActive(id, env); }, 1s);
                },
                10s)) {
            failure = "a click did not make the other window active";
            return false;
        }
        // Real key presses (XTest), some time after the click.
        const auto typed = runProcess({"xdotool", "type", "--delay", "50", "some text"}, env, "", 5s);
        if (!typed.finished || typed.exitCode != 0) {
            failure = "typing failed: " + typed.output;
            return false;
        }
        return true;
    }

    ToolEnv env;
    ChildProcess program;
    std::string id;
    std::string failure;
};

// The program on its own X server under a window manager (mutter unless said), signed-out
// start's sheet skipped.
struct DesktopSession
{
    explicit DesktopSession(WindowManager manager = WindowManager::mutter)
        : server(1920, 1080, manager)
    {
        env = {
            {"ZEMBLARO_TEST_SERVER", service.baseAddress()},
            {"DISPLAY", server.display()},
            {"XDG_DATA_HOME", (home.path() / "data").string()},
            {"XDG_CONFIG_HOME", (home.path() / "config").string()},
            {"QT_QPA_PLATFORM", "xcb"},
        };
        toolEnv = {{"DISPLAY", server.display()}};
    }

    bool start()
    {
        first = std::make_unique<RunningProgram>(ZEMBLARO_PROGRAM, env);
        return first->started() && skipLoginSheet(first->pid(), toolEnv);
    }

    // A later launch from a desktop's menu: with the desktop's startup id, on the display.
    ProcessResult launchWithStartupId(const std::string& id)
    {
        ToolEnv launch;
        for (const auto& [k, v] : env)
            launch[k] = v;
        launch["DESKTOP_STARTUP_ID"] = id;
        return launchAgainWithDisplay(launch).first;
    }

    bool activeAndShown(const std::string& window)
    {
        return windowState(window, toolEnv) == "Normal" && isActive(window, toolEnv);
    }

    XvfbServer server;
    TempDir home;
    FakeService service;
    std::map<std::string, std::string> env;
    ToolEnv toolEnv;
    std::unique_ptr<RunningProgram> first;
};

// GNOME's window manager prevents focus stealing and keeps a minimised window mapped. A user
// minimises the window, works in another program, then starts this one again from a terminal or
// a desktop's menu: the window comes back from the taskbar, in front and active, not only
// "demanding attention". The menu's launch is told complete, which ends the desktop's busy pointer.
TEST(ProgramInstance, UnderMutterALaterLaunchBringsBackAMinimisedWindowAfterAnotherWasUsed)
{
    DesktopSession desktop;
    ASSERT_TRUE(desktop.server.valid()) << "mutter did not start (scripts/setup installs it)";
    const ToolEnv& toolEnv = desktop.toolEnv;
    StartupNotices notices(desktop.server.display());
    ASSERT_TRUE(notices.valid());
    ASSERT_TRUE(desktop.start());
    const std::string window = activeMainWindow(toolEnv);
    ASSERT_FALSE(window.empty()) << "the main window did not show";
    OtherWindow other(toolEnv);
    auto minimiseAndWorkElsewhere = [&] {
        runProcess({"xdotool", "windowminimize", window}, toolEnv, "", 5s);
        return waitUntil([&] { return windowState(window, toolEnv) == "Iconic hidden"; }, 10s) && other.useIt();
    };

    // From a terminal: no startup id.
    ASSERT_TRUE(minimiseAndWorkElsewhere()) << windowState(window, toolEnv);
    const auto [shown, took] = launchAgain(desktop.env);
    ASSERT_TRUE(shown.finished) << shown.output;
    EXPECT_EQ(shown.exitCode, 0) << shown.output;
    EXPECT_NE(shown.output.find(std::string(SingleInstance::kShownText) + "\n"), std::string::npos) << shown.output;
    EXPECT_TRUE(waitUntil([&] { return desktop.activeAndShown(window); }, 10s))
        << windowState(window, toolEnv)
        << ", active: " << runProcess({"xdotool", "getactivewindow"}, toolEnv, "", 2s).output;
    // Mutter animates the way back from the taskbar: the picture once the window's middle shows.
    EXPECT_TRUE(waitUntil([&] { return paintedOnScreen(window, toolEnv); }, 10s));
    saveScreen(desktop.server.display(), ZEMBLARO_SCREENSHOT_DIR, "program-second-launch-mutter.png");

    // From a menu, after the user went on working elsewhere: the window manager weighs the
    // launch's own time, and refuses what the user did not ask for last.
    const unsigned long beforeWork = notices.serverTime();
    ASSERT_TRUE(minimiseAndWorkElsewhere()) << windowState(window, toolEnv);
    const std::string stale = "menu/zemblaro/1-1-host_TIME" + std::to_string(beforeWork);
    const ProcessResult late = desktop.launchWithStartupId(stale);
    ASSERT_TRUE(late.finished) << late.output;
    EXPECT_EQ(late.exitCode, 0) << late.output;
    EXPECT_TRUE(waitUntil(
        [&] {
            auto state = runProcess({"xprop", "-id", window, "_NET_WM_STATE"}, toolEnv, "", 2s);
            return state.output.find("_NET_WM_STATE_DEMANDS_ATTENTION") != std::string::npos;
        },
        10s));
    EXPECT_EQ(windowState(window, toolEnv), "Iconic hidden") << "a launch older than the user's work";
    EXPECT_TRUE(isActive(other.id, toolEnv));

    // A launch after that work comes to the front.
    const std::string fresh = "menu/zemblaro/1-2-host_TIME" + std::to_string(notices.serverTime());
    const ProcessResult launched = desktop.launchWithStartupId(fresh);
    ASSERT_TRUE(launched.finished) << launched.output;
    EXPECT_EQ(launched.exitCode, 0) << launched.output;
    EXPECT_TRUE(waitUntil([&] { return desktop.activeAndShown(window); }, 10s)) << windowState(window, toolEnv);
    EXPECT_TRUE(waitUntil([&] { return notices.messages().size() >= 2; }, 5s));
    EXPECT_EQ(notices.messages(), (std::vector<std::string>{"remove: ID=" + stale, "remove: ID=" + fresh}))
        << "each launch ended its own notification, also the refused one";
}

// With a tray, closing the window hides it there; a later launch under mutter, after the user
// worked in another program, brings it back in front and active.
TEST(ProgramInstance, UnderMutterALaterLaunchBringsBackAWindowHiddenToTheTray)
{
    DesktopSession desktop;
    ASSERT_TRUE(desktop.server.valid()) << "mutter did not start (scripts/setup installs it)";
    TrayHost tray(desktop.server.display());
    ASSERT_TRUE(tray.valid());
    const ToolEnv& toolEnv = desktop.toolEnv;
    ASSERT_TRUE(desktop.start());
    const std::string window = activeMainWindow(toolEnv);
    ASSERT_FALSE(window.empty()) << "the main window did not show";
    // Once the item is docked, closing the window only hides it.
    ASSERT_TRUE(waitUntil(
        [&] {
            closeLikeTheWindowManager(desktop.server.display(), std::stoul(window));
            return waitUntil([&] { return mainWindows(toolEnv).empty(); }, 1s);
        },
        15s));
    ASSERT_FALSE(desktop.first->waitForExit(0ms)) << "closing the window ended the program";
    OtherWindow other(toolEnv);
    ASSERT_TRUE(other.useIt()) << other.failure;

    const auto [shown, took] = launchAgain(desktop.env);
    ASSERT_TRUE(shown.finished) << shown.output;
    EXPECT_EQ(shown.exitCode, 0) << shown.output;
    // (Qt makes a new X window for a widget that was closed.)
    const std::string back = activeMainWindow(toolEnv);
    ASSERT_FALSE(back.empty()) << "the window did not come back active";
    EXPECT_EQ(windowState(back, toolEnv), "Normal");
    EXPECT_TRUE(waitUntil([&] { return paintedOnScreen(back, toolEnv); }, 10s));
    saveScreen(desktop.server.display(), ZEMBLARO_SCREENSHOT_DIR, "program-second-launch-mutter-tray.png");
}

const char* windowManagerName(WindowManager manager)
{
    return manager == WindowManager::openbox ? "openbox" : "mutter";
}

// What the window manager says of the program's window and the user's desktop, for a failure.
std::string desktopState(DesktopPager& pager, unsigned long window)
{
    std::ostringstream text;
    text << "window on desktop " << pager.desktopOf(window).value_or(99) << ", user on "
         << pager.currentDesktop().value_or(99) << ", active " << pager.activeWindow() << ", states:";
    for (const std::string& state : pager.states(window))
        text << " " << state;
    text << "; stacked, bottom to top:";
    for (unsigned long stacked : pager.stacking())
        text << " " << stacked;
    return text.str();
}

// A user leaves the maximised window on another virtual desktop and works in a program on the
// desktop in front of them, then starts this one again: the window comes to their desktop, in
// front, active and still maximised, and their desktop stays the one they are on. A window on
// every desktop stays on every one. A launch older than the user's work is the window manager's
// to judge (mutter always refuses it; openbox only while the user typed in the last half second):
// the window still comes to the user's desktop, in front or marked as demanding attention.
TEST(ProgramInstance, ALaterLaunchBringsTheWindowFromAnotherDesktopToTheUsersOne)
{
    struct Case
    {
        WindowManager manager;
        bool refusesStaleLaunches;
    };

    for (const Case& c : {Case{WindowManager::openbox, false}, Case{WindowManager::mutter, true}}) {
        SCOPED_TRACE(windowManagerName(c.manager));
        DesktopSession desktop(c.manager);
        ASSERT_TRUE(desktop.server.valid()) << "the window manager did not start (scripts/setup installs it)";
        const ToolEnv& toolEnv = desktop.toolEnv;
        DesktopPager pager(desktop.server.display());
        StartupNotices notices(desktop.server.display());
        ASSERT_TRUE(pager.valid() && notices.valid());
        ASSERT_TRUE(desktop.start());
        const std::string shownWindow = activeMainWindow(toolEnv);
        ASSERT_FALSE(shownWindow.empty()) << "the main window did not show";
        const unsigned long window = std::stoul(shownWindow);
        ASSERT_EQ(pager.currentDesktop(), 0ul);
        ASSERT_TRUE(pager.maximise(window)) << desktopState(pager, window);
        ASSERT_TRUE(pager.move(window, 2)) << desktopState(pager, window);
        OtherWindow other(toolEnv);
        ASSERT_TRUE(other.useIt()) << other.failure;

        // The window manager hears the request (the toolkit's own would never be sent for a
        // window on another desktop).
        const std::string activation = "_NET_ACTIVE_WINDOW";
        std::size_t asked = pager.requests(activation, window);
        const auto [shown, took] = launchAgain(desktop.env);
        ASSERT_TRUE(shown.finished) << shown.output;
        EXPECT_EQ(shown.exitCode, 0) << shown.output;
        EXPECT_NE(shown.output.find(std::string(SingleInstance::kShownText) + "\n"), std::string::npos) << shown.output;
        EXPECT_TRUE(waitUntil(
            [&] {
                return pager.requests(activation, window) > asked && pager.desktopOf(window) == 0ul
                    && pager.activeWindow() == window;
            },
            10s))
            << desktopState(pager, window);
        EXPECT_EQ(pager.currentDesktop(), 0ul) << "the user's desktop changed";
        auto maximised = [&] {
            return pager.hasState(window, "_NET_WM_STATE_MAXIMIZED_HORZ")
                && pager.hasState(window, "_NET_WM_STATE_MAXIMIZED_VERT");
        };
        EXPECT_TRUE(maximised()) << desktopState(pager, window);
        EXPECT_TRUE(waitUntil([&] { return paintedOnScreen(shownWindow, toolEnv); }, 10s));
        saveScreen(desktop.server.display(),
                   ZEMBLARO_SCREENSHOT_DIR,
                   std::string("program-second-launch-other-desktop-") + windowManagerName(c.manager) + ".png");

        // On every desktop, minimised, seen from another desktop: it comes back there, and stays
        // on every one.
        ASSERT_TRUE(pager.move(window, DesktopPager::everyDesktop)) << desktopState(pager, window);
        ASSERT_TRUE(pager.switchTo(3));
        runProcess({"xdotool", "windowminimize", shownWindow}, toolEnv, "", 5s);
        ASSERT_TRUE(waitUntil([&] { return pager.activeWindow() != window; }, 10s)) << desktopState(pager, window);
        asked = pager.requests(activation, window);
        ASSERT_EQ(launchAgain(desktop.env).first.exitCode, 0);
        EXPECT_TRUE(waitUntil(
            [&] { return pager.requests(activation, window) > asked && pager.activeWindow() == window; }, 10s))
            << desktopState(pager, window);
        EXPECT_EQ(pager.desktopOf(window), DesktopPager::everyDesktop) << desktopState(pager, window);
        EXPECT_EQ(pager.currentDesktop(), 3ul);
        EXPECT_TRUE(maximised()) << "back from the taskbar: " << desktopState(pager, window);

        // From a menu whose launch the user has worked past. (Taken off every desktop where the
        // user is first: mutter follows the focused window it takes off every desktop.)
        ASSERT_TRUE(pager.move(window, 3)) << desktopState(pager, window);
        ASSERT_TRUE(pager.switchTo(0));
        ASSERT_TRUE(pager.move(window, 1)) << desktopState(pager, window);
        const unsigned long beforeWork = notices.serverTime();
        ASSERT_TRUE(other.useIt()) << other.failure;
        asked = pager.requests(activation, window);
        const ProcessResult late
            = desktop.launchWithStartupId("menu/zemblaro/1-1-host_TIME" + std::to_string(beforeWork));
        ASSERT_TRUE(late.finished) << late.output;
        EXPECT_EQ(late.exitCode, 0) << late.output;
        // Refused, it is marked while another window covers it (mutter marks none in full view).
        auto inSight = [&] {
            const auto stacked = pager.stacking();
            return pager.hasState(window, "_NET_WM_STATE_DEMANDS_ATTENTION")
                || (!stacked.empty() && stacked.back() == window)
                || (!c.refusesStaleLaunches && pager.activeWindow() == window);
        };
        EXPECT_TRUE(waitUntil(
            [&] { return pager.requests(activation, window) > asked && pager.desktopOf(window) == 0ul && inSight(); },
            10s))
            << desktopState(pager, window);
        if (c.refusesStaleLaunches) {
            EXPECT_EQ(pager.activeWindow(), std::stoul(other.id)) << desktopState(pager, window);
        }
        EXPECT_EQ(pager.currentDesktop(), 0ul);
    }
}

// The process whose window is active; 0 when none is, or it names none.
pid_t activeWindowProcess(const ToolEnv& toolEnv)
{
    auto active = runProcess({"xdotool", "getactivewindow", "getwindowpid"}, toolEnv, "", 2s);
    return active.finished && active.exitCode == 0 ? std::atoi(active.output.c_str()) : 0;
}

// The messages that ended a launch's notification, of those the desktop heard from clients.
std::vector<std::string> removeMessages(StartupNotices& notices)
{
    std::vector<std::string> removes;
    for (const std::string& message : notices.messagesOfClients())
        if (message.rfind("remove:", 0) == 0)
            removes.push_back(message);
    return removes;
}

// A launch from GNOME's menu, as every GLib and GTK launcher makes it for an entry that asks for
// startup notification: the notification begun with an id that carries the time of the user's
// click, the id handed over in DESKTOP_STARTUP_ID, the entry's Exec line run; the desktop shows a
// busy pointer until the program ends the notification. The program installed as the README
// says, started through its entry where menus look after the user worked in another program: its
// first window comes up active and that launch's notification ends. A second launch through the
// entry, after more work elsewhere, brings the window back active and ends its own.
TEST(ProgramInstance, ALaunchThroughTheInstalledEntryEndsItsStartupNotificationTheFirstTimeAndLater)
{
    DesktopSession desktop;
    ASSERT_TRUE(desktop.server.valid()) << "mutter did not start (scripts/setup installs it)";
    const ToolEnv& toolEnv = desktop.toolEnv;
    const fs::path menus = desktop.home.path() / "share";
    // A quote and spaces in the path, which the entry's Exec line quotes.
    const auto installed = installInto(desktop.home.path() / "Jo's \"menu\" apps" / "zemblaro", menus);
    ASSERT_EQ(installed.exitCode, 0) << installed.output;
    const auto entry = readDesktopEntry(menus / "applications" / "zemblaro.desktop");
    ASSERT_TRUE(entry) << "the installed entry cannot be launched";
    ASSERT_TRUE(entry->startupNotify) << "without StartupNotify=true a launcher hands over no startup id";
    StartupNotices notices(desktop.server.display());
    ASSERT_TRUE(notices.valid());
    OtherWindow other(toolEnv);
    ASSERT_TRUE(other.useIt()) << other.failure;

    int sequence = 0;
    auto launch = [&](const std::string& id, const fs::path& output) {
        EXPECT_TRUE(notices.send(startupNewMessage(id, *entry)));
        ToolEnv env;
        for (const auto& [k, v] : desktop.env)
            env[k] = v;
        env["DESKTOP_STARTUP_ID"] = id;
        return std::make_unique<ChildProcess>(entry->exec, env, output.string());
    };
    const std::string firstId = launchStartupId(*entry, notices.serverTime(), ++sequence);
    const fs::path firstOutput = desktop.home.path() / "first.txt";
    auto first = launch(firstId, firstOutput);
    ASSERT_TRUE(first->started());
    // Signed out, its first window is the log-in sheet on the main window.
    EXPECT_TRUE(waitUntil([&] { return activeWindowProcess(toolEnv) == first->pid(); }, 15s))
        << "active: " << activeWindowProcess(toolEnv) << ", " << readFile(firstOutput);
    EXPECT_TRUE(waitUntil([&] { return !removeMessages(notices).empty(); }, 15s));
    EXPECT_EQ(removeMessages(notices), std::vector<std::string>{"remove: ID=" + firstId});
    ASSERT_TRUE(skipLoginSheet(first->pid(), toolEnv));
    const std::string window = activeMainWindow(toolEnv);
    ASSERT_FALSE(window.empty()) << "the main window did not show";

    // The user minimises it and works elsewhere, then picks it from the menu again.
    runProcess({"xdotool", "windowminimize", window}, toolEnv, "", 5s);
    ASSERT_TRUE(waitUntil([&] { return windowState(window, toolEnv) == "Iconic hidden"; }, 10s))
        << windowState(window, toolEnv);
    ASSERT_TRUE(other.useIt()) << other.failure;
    const std::string laterId = launchStartupId(*entry, notices.serverTime(), ++sequence);
    const fs::path laterOutput = desktop.home.path() / "later.txt";
    auto later = launch(laterId, laterOutput);
    const auto code = later->waitForExit(20s);
    ASSERT_TRUE(code) << "a second copy started: " << readFile(laterOutput);
    EXPECT_EQ(*code, 0) << readFile(laterOutput);
    EXPECT_NE(readFile(laterOutput).find(std::string(SingleInstance::kShownText) + "\n"), std::string::npos)
        << readFile(laterOutput);
    EXPECT_TRUE(waitUntil([&] { return desktop.activeAndShown(window); }, 10s)) << windowState(window, toolEnv);
    EXPECT_TRUE(waitUntil([&] { return removeMessages(notices).size() >= 2; }, 10s));
    EXPECT_EQ(removeMessages(notices), (std::vector<std::string>{"remove: ID=" + firstId, "remove: ID=" + laterId}))
        << "each launch ended its own notification, once";
    EXPECT_TRUE(waitUntil([&] { return paintedOnScreen(window, toolEnv); }, 10s));
    saveScreen(desktop.server.display(), ZEMBLARO_SCREENSHOT_DIR, "program-entry-launch-mutter.png");
    ASSERT_TRUE(first->running());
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
    const ToolEnv env = withATakenSocketFolder(server, home.path(), service, temporary);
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
    const ToolEnv env = withATakenSocketFolder(server, home.path(), service, temporary);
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

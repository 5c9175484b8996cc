#include "shell/DisplayLoss.h"
#include "shell/MainWindowController.h"
#include "support/FakeService.h"
#include "support/ProbeReport.h"
#include "support/RunningProgram.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/TrayHost.h"
#include "support/X11WindowClose.h"
#include "support/Xvfb.h"

#include "core/SaveReporter.h"
#include "editor/ActionListViews.h"
#include "platform/posix/SingleInstance.h"
#include "stores/ActionStore.h"
#include "stores/DatabasePath.h"
#include "stores/ScenarioStore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace zemblaro::testing;

namespace {

using Environment = std::map<std::string, std::optional<std::string>>;

nlohmann::json readPreferences(const std::filesystem::path& home)
{
    std::ifstream file(home / "config" / "Kestrix" / "preferences.json");
    return nlohmann::json::parse(file, nullptr, false);
}

// The program's environment on the test's server, with its folders under `home` and its service
// calls going to `service`.
Environment programEnvironment(const XvfbServer& server, const std::filesystem::path& home, const FakeService& service)
{
    return {
        {"ZEMBLARO_TEST_SERVER", service.baseAddress()},
        {"DISPLAY", server.display()},
        {"XDG_DATA_HOME", (home / "data").string()},
        {"XDG_CONFIG_HOME", (home / "config").string()},
        {"QT_QPA_PLATFORM", "xcb"},
    };
}

// The id of the program's visible main window once it is the active one; empty when it does not
// come within the deadline.
std::string activeMainWindow(const Environment& toolEnv, std::chrono::milliseconds timeout = 15s)
{
    std::string windowId;
    bool shown = waitUntil(
        [&] {
            auto found = runProcess({"xdotool", "search", "--onlyvisible", "--name", "^Zemblaro$"}, toolEnv, "", 2s);
            if (!found.finished || found.exitCode != 0 || found.output.empty())
                return false;
            windowId = firstWindowId(found.output);
            auto active = runProcess({"xdotool", "getactivewindow"}, toolEnv, "", 2s);
            return !windowId.empty() && active.finished && firstWindowId(active.output) == windowId;
        },
        timeout);
    return shown ? windowId : std::string();
}

// The program on the test's server with its folders under `home`, signed out: started, its log-in
// sheet skipped and its main window active. Its release check reaches a service of the test's
// own, never the real one.
struct Launch
{
    FakeService service;
    Environment toolEnv;
    std::unique_ptr<ChildProcess> program;
    std::string windowId;

    Launch(const XvfbServer& server,
           const std::filesystem::path& home,
           const Environment& extra = {},
           const std::string& outputFile = {})
        : toolEnv{{"DISPLAY", server.display()}}
    {
        Environment env = programEnvironment(server, home, service);
        for (const auto& [k, v] : extra)
            env[k] = v;
        program = std::make_unique<ChildProcess>(std::vector<std::string>{ZEMBLARO_PROGRAM}, env, outputFile);
        if (program->started() && skipLoginSheet(program->pid(), toolEnv))
            windowId = activeMainWindow(toolEnv);
    }

    bool shown() const { return !windowId.empty(); }

    bool press(const std::string& keys) const
    {
        auto result = runProcess({"xdotool", "key", "--clearmodifiers", keys}, toolEnv, "", 5s);
        return result.finished && result.exitCode == 0;
    }

    // "x y width height" of a window as xdotool reads it.
    std::string geometry(const std::string& id) const
    {
        auto g = runProcess({"xdotool", "getwindowgeometry", "--shell", id}, toolEnv, "", 2s);
        return std::to_string(shellValue(g.output, "X")) + " " + std::to_string(shellValue(g.output, "Y")) + " "
            + std::to_string(shellValue(g.output, "WIDTH")) + " " + std::to_string(shellValue(g.output, "HEIGHT"));
    }
};

// Starts the program, waits for its active main window, presses `keys` in it and quits it with
// Ctrl+Q; answers the exit status.
std::optional<int>
startPressAndQuit(const XvfbServer& server, const std::filesystem::path& home, const std::vector<std::string>& keys)
{
    Launch launch(server, home);
    if (!launch.shown())
        return std::nullopt;
    for (const auto& k : keys)
        launch.press(k);
    launch.press("ctrl+q");
    return launch.program->waitForExit(10s);
}

TEST(Program, StartsOnAFreshDataFolderWithOneRunnerTabAndQuitsCleanly)
{
    XvfbServer server(1920, 1080, true);
    ASSERT_TRUE(server.valid());
    TempDir home;
    FakeService service;
    service.setLatestRelease({{"version", ZEMBLARO_VERSION}, {"url", "https://127.0.0.1/none.zip"}, {"sha256", ""}});
    Environment env = programEnvironment(server, home.path(), service);
    std::map<std::string, std::optional<std::string>> toolEnv = {{"DISPLAY", server.display()}};
    ChildProcess program({ZEMBLARO_PROGRAM}, env);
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

TEST(Program, ClosingTheWindowWithoutATrayEndsTheProgram)
{
    XvfbServer server(1920, 1080, true);
    ASSERT_TRUE(server.valid());
    TempDir home;
    Launch launch(server, home.path());
    ASSERT_TRUE(launch.shown());
    // As the window manager asks when its close button is clicked. (Openbox's own Alt+F4 can
    // reach the window as plain keys while openbox sets its key grabs up again.)
    ASSERT_TRUE(closeLikeTheWindowManager(server.display(), std::stoul(launch.windowId)));
    auto code = launch.program->waitForExit(10s);
    ASSERT_TRUE(code) << "the program went on without a way back to its window";
    EXPECT_EQ(*code, 0);
    EXPECT_EQ(readPreferences(home.path())["openRunners.v1"].size(), 1u) << "it quit as Quit does";
}

TEST(Program, WithATrayTheWindowClosesIntoItAndComesBack)
{
    XvfbServer server(1920, 1080, true);
    ASSERT_TRUE(server.valid());
    TrayHost tray(server.display());
    ASSERT_TRUE(tray.valid());
    TempDir home;
    const auto printed = home.path() / "printed.txt";
    Launch launch(server, home.path(), {}, printed.string());
    ASSERT_TRUE(launch.shown()) << readFile(printed);
    const pid_t pid = launch.program->pid();

    // The item's window is the program's small one docked in the tray.
    std::string icon;
    ASSERT_TRUE(waitUntil(
        [&] {
            auto found = runProcess({"xdotool", "search", "--pid", std::to_string(pid)}, launch.toolEnv, "", 2s);
            std::istringstream ids(found.output);
            for (std::string id; std::getline(ids, id);) {
                auto g = runProcess({"xdotool", "getwindowgeometry", "--shell", id}, launch.toolEnv, "", 2s);
                const int width = shellValue(g.output, "WIDTH");
                const int y = shellValue(g.output, "Y");
                if (width > 0 && width <= 40 && y >= 0 && y < 30 && shellValue(g.output, "X") > 1920 - 160) {
                    icon = id;
                    return true;
                }
            }
            return false;
        },
        15s));
    auto iconGeometry = runProcess({"xdotool", "getwindowgeometry", "--shell", icon}, launch.toolEnv, "", 2s);
    const std::string x
        = std::to_string(shellValue(iconGeometry.output, "X") + shellValue(iconGeometry.output, "WIDTH") / 2);
    const std::string y
        = std::to_string(shellValue(iconGeometry.output, "Y") + shellValue(iconGeometry.output, "HEIGHT") / 2);

    ASSERT_TRUE(closeLikeTheWindowManager(server.display(), std::stoul(launch.windowId)));
    ASSERT_TRUE(waitUntil(
        [&] {
            auto found
                = runProcess({"xdotool", "search", "--onlyvisible", "--name", "^Zemblaro$"}, launch.toolEnv, "", 2s);
            return found.finished && found.output.empty();
        },
        10s))
        << readFile(printed);
    EXPECT_TRUE(launch.program->running()) << "with a tray, closing the window leaves the program running";

    // A click on the item shows the window again.
    runProcess({"xdotool", "mousemove", x, y, "click", "1"}, launch.toolEnv, "", 5s);
    // (Qt makes a new X window for a widget that was closed, so the id is not the same.)
    EXPECT_FALSE(activeMainWindow(launch.toolEnv).empty()) << "the window comes back";

    // Its menu, opened with a right click; Up from the top reaches its last item, Quit.
    runProcess({"xdotool", "mousemove", x, y, "click", "3"}, launch.toolEnv, "", 5s);
    std::filesystem::create_directories(ZEMBLARO_SCREENSHOT_DIR);
    const std::string shot = std::string(ZEMBLARO_SCREENSHOT_DIR) + "/program-tray-menu.png";
    ASSERT_TRUE(waitUntil(
        [&] {
            auto menus = runProcess(
                {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid), "--class", "zemblaro"},
                launch.toolEnv,
                "",
                2s);
            int small = 0;
            std::istringstream ids(menus.output);
            for (std::string id; std::getline(ids, id);) {
                auto g = runProcess({"xdotool", "getwindowgeometry", "--shell", id}, launch.toolEnv, "", 2s);
                const int height = shellValue(g.output, "HEIGHT");
                if (height > 40 && height < 200 && shellValue(g.output, "WIDTH") < 300)
                    ++small;
            }
            return small > 0;
        },
        10s));
    runProcess({"import", "-window", "root", "-crop", "480x200+1440+0", shot}, launch.toolEnv, "", 10s);
    ASSERT_TRUE(launch.press("Up"));
    ASSERT_TRUE(launch.press("Return"));
    auto code = launch.program->waitForExit(10s);
    ASSERT_TRUE(code) << "Quit in the tray menu did not end the program";
    EXPECT_EQ(*code, 0);
}

TEST(Program, APermissionsWindowOpensInAWaylandSessionAndLogsItsLines)
{
    XvfbServer server(1920, 1080, true);
    ASSERT_TRUE(server.valid());
    TempDir home;
    const std::string output = (home.path() / "output.txt").string();
    FakeService service;
    Environment env = programEnvironment(server, home.path(), service);
    env["XDG_SESSION_TYPE"] = "wayland";
    // Qt would pick its Wayland plugin here: the program asks for xcb itself.
    env["QT_QPA_PLATFORM"] = std::nullopt;
    Environment toolEnv = {{"DISPLAY", server.display()}};
    ChildProcess program({ZEMBLARO_PROGRAM}, env, output);
    ASSERT_TRUE(program.started());

    std::string window;
    ASSERT_TRUE(waitUntil(
        [&] {
            auto found = runProcess(
                {"xdotool", "search", "--onlyvisible", "--name", "^Zemblaro Permissions$"}, toolEnv, "", 2s);
            window = found.output.substr(0, found.output.find('\n'));
            return !window.empty();
        },
        15s));
    ASSERT_TRUE(
        waitUntil([&] { return readFile(output).find("🔐 Permissions missing: X11 session") != std::string::npos; }));
    // A picture of the screen once the window is drawn (its list is light, not the black of a
    // window still waiting for its first paint).
    std::filesystem::create_directories(ZEMBLARO_SCREENSHOT_DIR);
    const std::string shot = std::string(ZEMBLARO_SCREENSHOT_DIR) + "/program-permissions-wayland.png";
    EXPECT_TRUE(waitUntil(
        [&] {
            auto grab = runProcess({"import", "-window", "root", shot}, toolEnv, "", 10s);
            cv::Mat picture = cv::imread(shot);
            auto g = runProcess({"xdotool", "getwindowgeometry", "--shell", window}, toolEnv, "", 2s);
            const cv::Rect inside(shellValue(g.output, "X") + 30, shellValue(g.output, "Y") + 150, 200, 100);
            return grab.finished && grab.exitCode == 0 && !picture.empty()
                && (cv::Rect(0, 0, picture.cols, picture.rows) & inside) == inside
                && cv::mean(picture(inside))[0] > 100;
        },
        10s));

    // "Continue Anyway" sits at the window's bottom right, 24 and 20 in from its edges.
    auto geometry = runProcess({"xdotool", "getwindowgeometry", "--shell", window}, toolEnv, "", 2s);
    const int x = shellValue(geometry.output, "WIDTH") - 24 - 40;
    const int y = shellValue(geometry.output, "HEIGHT") - 20 - 10;
    runProcess({"xdotool", "mousemove", "--window", window, std::to_string(x), std::to_string(y), "click", "1"},
               toolEnv,
               "",
               5s);
    EXPECT_TRUE(waitUntil(
        [&] {
            auto found = runProcess(
                {"xdotool", "search", "--onlyvisible", "--name", "^Zemblaro Permissions$"}, toolEnv, "", 2s);
            return found.finished && found.output.empty();
        },
        10s));
    EXPECT_TRUE(program.running()) << "the program goes on after Continue Anyway";
    EXPECT_EQ(readFile(output).find("🔐 Permissions granted"), std::string::npos);
}

TEST(Program, TheWindowComesBackAtItsFrameAfterARestartAndAfterSigterm)
{
    XvfbServer server(1920, 1080, true);
    ASSERT_TRUE(server.valid());
    TempDir home;
    std::string before;
    {
        Launch first(server, home.path());
        ASSERT_TRUE(first.shown());
        // The first frame: centred, so the form beside the list has its width.
        const std::string centred = first.geometry(first.windowId);
        runProcess({"xdotool", "windowsize", first.windowId, "1000", "700"}, first.toolEnv, "", 5s);
        runProcess({"xdotool", "windowmove", first.windowId, "150", "120"}, first.toolEnv, "", 5s);
        ASSERT_TRUE(waitUntil([&] { return first.geometry(first.windowId) != centred; }, 5s));
        before = first.geometry(first.windowId);
        // Saved a moment after the change, not only at quit: a killed program keeps it.
        const auto frame = [&] {
            return readPreferences(home.path())["mainWindow.frame.v1"];
        };
        ASSERT_TRUE(waitUntil(
            [&] { return frame().is_string() && frame().get<std::string>().find("{1000, 700}") != std::string::npos; },
            5s))
            << frame();
        first.program->signal(SIGTERM);
        ASSERT_TRUE(first.program->waitForExit(10s));
    }
    {
        Launch second(server, home.path());
        ASSERT_TRUE(second.shown());
        EXPECT_EQ(second.geometry(second.windowId), before) << "after SIGTERM";
        second.press("ctrl+q");
        ASSERT_EQ(second.program->waitForExit(10s), 0);
    }
    Launch third(server, home.path());
    ASSERT_TRUE(third.shown());
    EXPECT_EQ(third.geometry(third.windowId), before) << "after a restart";
    third.press("ctrl+q");
    EXPECT_EQ(third.program->waitForExit(10s), 0);
}

}  // namespace

namespace {

TEST(Program, ATerminationQuitsWithoutAskingAfterOneLastAttemptToWrite)
{
    XvfbServer server(1920, 1080, true);
    ASSERT_TRUE(server.valid());
    TempDir home;
    FakeService service;
    Environment env = programEnvironment(server, home.path(), service);
    Environment toolEnv = {{"DISPLAY", server.display()}};
    const auto printed = home.path() / "printed.txt";
    ChildProcess program({ZEMBLARO_PROGRAM}, env, printed.string());
    ASSERT_TRUE(program.started());
    ASSERT_TRUE(skipLoginSheet(program.pid(), toolEnv));
    ASSERT_FALSE(activeMainWindow(toolEnv).empty());

    // A folder in the scenario file's place: the new scenario cannot be written.
    const auto file = home.path() / "data" / "Kestrix" / "scenarios.json";
    std::filesystem::remove(file);
    std::filesystem::create_directories(file / "in the way");
    runProcess({"xdotool", "key", "--clearmodifiers", "ctrl+n"}, toolEnv, "", 5s);
    ASSERT_TRUE(
        waitUntil([&] { return readFile(printed).find("⚠️ Not saved: scenarios.json") != std::string::npos; }, 10s))
        << readFile(printed);

    // Nothing is asked: the program ends, and its last attempt writes what the way now allows.
    std::filesystem::remove_all(file);
    program.signal(SIGTERM);
    auto code = program.waitForExit(15s);
    ASSERT_TRUE(code) << "the program did not end on SIGTERM";
    EXPECT_EQ(*code, 0);
    ASSERT_TRUE(std::filesystem::is_regular_file(file));
    std::ifstream written(file);
    auto tree = nlohmann::json::parse(written, nullptr, false);
    ASSERT_TRUE(tree.is_array());
    EXPECT_EQ(tree.size(), 2u) << "the first scenario and the one added while the file was in the way";
}

// A data folder holding one scenario of one click action, written by the stores themselves.
void seedOneAction(const std::filesystem::path& home, const std::string& actionId)
{
    const auto data = home / "data" / "Kestrix";
    std::filesystem::create_directories(data);
    std::filesystem::create_directories(home / "config" / "Kestrix");
    zemblaro::ActionFields fields;
    fields.point = zemblaro::Point{400, 300};
    fields.delay = 5;
    auto action = std::make_shared<zemblaro::AutoAction>(
        actionId, zemblaro::ActionType::plain(zemblaro::ActionType::Kind::click), "Click", fields);
    zemblaro::ActionStore rows(data / zemblaro::ActionStore::kFileName);
    rows.save(*action);
    zemblaro::Scenario scenario{"5CE0A000-0000-4000-8000-000000000001", "Daily", {action}};
    zemblaro::ScenarioStore store(data / zemblaro::ScenarioStore::kFileName);
    std::vector<zemblaro::ScenarioNode> tree;
    tree.emplace_back(std::move(scenario));
    store.setTree(std::move(tree));
    store.save();
}

// Reports of the program's probe, each newer than the one before.
struct Probe
{
    pid_t pid;
    std::filesystem::path file;
    long last = 0;

    std::optional<ProbeReport> until(const std::function<bool(const ProbeReport&)>& condition)
    {
        std::optional<ProbeReport> shown;
        waitUntil(
            [&] {
                auto report = requestProbeReport(pid, file, last, 5s);
                if (!report)
                    return false;
                last = report->number;
                if (condition(*report))
                    shown = report;
                return shown.has_value();
            },
            20s);
        return shown;
    }
};

bool xdotool(const Environment& toolEnv, const std::vector<std::string>& arguments)
{
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    auto result = runProcess(argv, toolEnv, "", 10s);
    return result.finished && result.exitCode == 0;
}

// Clicks a field of the program, selects what it holds and types `text` over it; true once the
// program's probe shows the field holding the whole text.
bool typeIntoField(const Environment& toolEnv, Probe& probe, const char* field, const std::string& text)
{
    auto form = probe.until([&](const ProbeReport& r) { return r.shows(field); });
    if (!form)
        return false;
    const ProbeWidget at = form->widgets.at(field);
    return xdotool(toolEnv,
                   {"mousemove",
                    std::to_string(at.centreX()),
                    std::to_string(at.centreY()),
                    "click",
                    "1",
                    "key",
                    "ctrl+a",
                    "type",
                    "--delay",
                    "20",
                    text})
        && probe.until([&](const ProbeReport& r) { return r.shows(field) && r.widgets.at(field).title == text; });
}

// Clicks the first row of the action list, as a person selects the action to edit it.
bool selectFirstAction(const Environment& toolEnv, Probe& probe)
{
    auto list = probe.until([](const ProbeReport& r) { return r.shows("tableView"); });
    if (!list)
        return false;
    const ProbeWidget rows = list->widgets.at("tableView");
    const int rowY = rows.y + 2 + zemblaro::ActionRowGeometry::kRowHeight / 2;
    return xdotool(toolEnv, {"mousemove", std::to_string(rows.x + 60), std::to_string(rowY), "click", "1"});
}

// The X server goes while the user types: the program ends by itself, once, on its main thread,
// with a non-zero status and nothing torn, and what was typed (the name saved at once, the delay
// still held back in its save window) is on disk for the next start. Several times over, since the
// threads that find the server gone race each other.
TEST(Program, ALostDisplayEndsItOnceAndKeepsWhatWasJustTyped)
{
    for (int round = 1; round <= 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        XvfbServer server(1920, 1080, true);
        ASSERT_TRUE(server.valid());
        TempDir home;
        const std::string actionId = "AC710000-0000-4000-8000-000000000001";
        seedOneAction(home.path(), actionId);
        const auto probeFile = home.path() / "probe.txt";
        const auto printed = home.path() / "printed.txt";
        Launch launch(server,
                      home.path(),
                      {{"ZEMBLARO_EVENT_LOOP_PROBE", probeFile.string()},
                       {"ZEMBLARO_EVENT_LOOP_PROBE_WIDGETS", "tableView,nameField,delayField"}},
                      printed.string());
        ASSERT_TRUE(launch.shown()) << readFile(printed);
        ChildProcess& program = *launch.program;

        Probe probe{program.pid(), probeFile};
        ASSERT_TRUE(selectFirstAction(launch.toolEnv, probe)) << readFile(printed);
        ASSERT_TRUE(typeIntoField(launch.toolEnv, probe, "nameField", "Renamed")) << "the typed name did not arrive\n"
                                                                                  << readFile(printed);
        // Once the program has the whole text, and within the delay's save window: its "2" is
        // still held back (a slower round here only writes it before the display goes).
        ASSERT_TRUE(typeIntoField(launch.toolEnv, probe, "delayField", "12")) << "the typed delay did not arrive\n"
                                                                              << readFile(printed);
        server.kill();

        // Its last attempt writes to disk, which a busy machine can hold up for seconds: it gets
        // the time that a program's quit has in the other tests here.
        auto code = program.waitForExit(15s);
        const std::string output = readFile(printed);
        ASSERT_TRUE(code) << "the program did not end after its display went\n" << output;
        EXPECT_EQ(*code, zemblaro::DisplayLoss::kExitStatus) << output;
        for (const char* torn : {"Sanitizer",
                                 "runtime error",
                                 "double free",
                                 "corrupted",
                                 "Timers cannot be stopped from another thread",
                                 "from another thread"})
            EXPECT_EQ(output.find(torn), std::string::npos) << torn << "\n" << output;
        EXPECT_NE(output.find(zemblaro::DisplayLoss::kLogLine), std::string::npos) << output;

        zemblaro::ActionStore stored(home.path() / "data" / "Kestrix" / zemblaro::ActionStore::kFileName);
        zemblaro::AutoAction row(actionId, zemblaro::ActionType::plain(zemblaro::ActionType::Kind::click), "");
        ASSERT_TRUE(stored.restore(row));
        EXPECT_EQ(row.name(), "Renamed");
        EXPECT_EQ(row.currentDelay(), 12);
    }
}

// A home reached through links, as on Fedora's Atomic desktops (/home -> /var/home), and the data
// folder reached another way at each launch: XDG_DATA_HOME a link, the data folder itself a link.
// An edit is saved through one way and shown after a relaunch through another, and a second
// launch through a third finds the running copy.
TEST(Program, ADataFolderReachedThroughLinksKeepsAnEditAcrossLaunches)
{
    namespace fs = std::filesystem;
    XvfbServer server(1920, 1080, true);
    ASSERT_TRUE(server.valid());
    TempDir root;
    const fs::path realHome = root.path() / "var" / "home" / "user";
    const std::string actionId = "AC710000-0000-4000-8000-000000000002";
    seedOneAction(realHome, actionId);
    const fs::path realData = realHome / "data" / "Kestrix";
    fs::create_directory_symlink(root.path() / "var" / "home", root.path() / "home");
    fs::create_directory_symlink(realHome / "data", root.path() / "share");
    fs::create_directories(root.path() / "disk");
    fs::create_directory_symlink(realData, root.path() / "disk" / "Kestrix");
    const fs::path linkedHome = root.path() / "home" / "user";
    FakeService service;
    Environment toolEnv = {{"DISPLAY", server.display()}};
    // Each launch reports to a file of its own: the reports of one are never taken for the next's.
    auto environment = [&](const fs::path& dataHome, const fs::path& probeFile) {
        Environment env = programEnvironment(server, linkedHome, service);
        env["XDG_DATA_HOME"] = dataHome.string();
        env["ZEMBLARO_EVENT_LOOP_PROBE"] = probeFile.string();
        env["ZEMBLARO_EVENT_LOOP_PROBE_WIDGETS"] = "tableView,nameField";
        return env;
    };

    {
        SCOPED_TRACE("a link in a middle component");
        const auto printed = root.path() / "first.txt";
        const auto probeFile = root.path() / "first-probe.txt";
        ChildProcess program({ZEMBLARO_PROGRAM}, environment(linkedHome / "data", probeFile), printed.string());
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(skipLoginSheet(program.pid(), toolEnv));
        ASSERT_FALSE(activeMainWindow(toolEnv).empty());
        Probe probe{program.pid(), probeFile};
        ASSERT_TRUE(selectFirstAction(toolEnv, probe));
        ASSERT_TRUE(typeIntoField(toolEnv, probe, "nameField", "Through links")) << readFile(printed);

        // A second launch with XDG_DATA_HOME a link: the same folder, so the running copy shows.
        auto second = runProcess(
            {ZEMBLARO_PROGRAM}, environment(root.path() / "share", root.path() / "second-probe.txt"), "", 20s);
        ASSERT_TRUE(second.finished) << second.output;
        EXPECT_EQ(second.exitCode, 0) << second.output;
        EXPECT_NE(second.output.find(zemblaro::SingleInstance::kShownText), std::string::npos) << second.output;

        ASSERT_FALSE(activeMainWindow(toolEnv).empty());
        ASSERT_TRUE(xdotool(toolEnv, {"key", "--clearmodifiers", "ctrl+q"}));
        auto code = program.waitForExit(15s);
        ASSERT_TRUE(code) << readFile(printed);
        EXPECT_EQ(*code, 0);
        EXPECT_EQ(readFile(printed).find(zemblaro::SaveReporter::kNotSavedPrefix), std::string::npos)
            << readFile(printed);
    }
    zemblaro::ActionStore stored(realData / zemblaro::ActionStore::kFileName);
    zemblaro::AutoAction row(actionId, zemblaro::ActionType::plain(zemblaro::ActionType::Kind::click), "");
    ASSERT_TRUE(stored.restore(row));
    EXPECT_EQ(row.name(), "Through links");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(realData / zemblaro::ActionStore::kFileName)));

    {
        SCOPED_TRACE("the data folder itself a link");
        const auto printed = root.path() / "again.txt";
        const auto probeFile = root.path() / "again-probe.txt";
        ChildProcess program({ZEMBLARO_PROGRAM}, environment(root.path() / "disk", probeFile), printed.string());
        ASSERT_TRUE(program.started());
        ASSERT_TRUE(skipLoginSheet(program.pid(), toolEnv));
        ASSERT_FALSE(activeMainWindow(toolEnv).empty());
        Probe probe{program.pid(), probeFile};
        ASSERT_TRUE(selectFirstAction(toolEnv, probe));
        EXPECT_TRUE(probe.until([](const ProbeReport& r) {
            return r.shows("nameField") && r.widgets.at("nameField").title == "Through links";
        })) << readFile(printed);
        ASSERT_TRUE(xdotool(toolEnv, {"key", "--clearmodifiers", "ctrl+q"}));
        auto code = program.waitForExit(15s);
        ASSERT_TRUE(code) << readFile(printed);
        EXPECT_EQ(*code, 0);
    }
}

// A data folder whose path is too long for the databases (SQLite measures the real path): the
// window says so from the start, with the path's length and the longest that works, and so does
// the log, before anything is edited.
TEST(Program, ADataFolderPathTooLongForTheDatabasesIsSaidAtStart)
{
    XvfbServer server(1920, 1080, true);
    ASSERT_TRUE(server.valid());
    TempDir home;
    const std::size_t below = std::string("/tables/table_").size() + 36 + std::string(".sqlite").size();
    const std::size_t longest = zemblaro::storedb::databasePathLimit() - below;
    const std::size_t length = longest + 40;
    const auto dataHome = folderOfLength(home.path(), length - std::string("/Kestrix").size());
    FakeService service;
    Environment env = programEnvironment(server, home.path(), service);
    env["XDG_DATA_HOME"] = dataHome.string();
    const auto probeFile = home.path() / "probe.txt";
    env["ZEMBLARO_EVENT_LOOP_PROBE"] = probeFile.string();
    env["ZEMBLARO_EVENT_LOOP_PROBE_WIDGETS"] = zemblaro::MainWindowController::kDataFolderTextName;
    Environment toolEnv = {{"DISPLAY", server.display()}};
    const auto printed = home.path() / "printed.txt";
    ChildProcess program({ZEMBLARO_PROGRAM}, env, printed.string());
    ASSERT_TRUE(program.started());

    ASSERT_TRUE(skipLoginSheet(program.pid(), toolEnv));
    ASSERT_FALSE(activeMainWindow(toolEnv).empty());
    Probe probe{program.pid(), probeFile};
    const auto said = probe.until(
        [](const ProbeReport& r) { return r.shows(zemblaro::MainWindowController::kDataFolderTextName); });
    ASSERT_TRUE(said) << readFile(printed);
    const std::string text = said->widgets.at(zemblaro::MainWindowController::kDataFolderTextName).title;
    EXPECT_NE(text.find("The data folder's path is too long"), std::string::npos) << text;
    EXPECT_NE(text.find("it is " + std::to_string(length) + " bytes long"), std::string::npos) << text;
    EXPECT_NE(text.find("at most " + std::to_string(longest) + " bytes"), std::string::npos) << text;
    EXPECT_NE(readFile(printed).find("⚠️ The data folder's path is too long for its databases: " + dataHome.string()
                                     + "/Kestrix is " + std::to_string(length) + " bytes long"),
              std::string::npos)
        << readFile(printed);
    ASSERT_TRUE(saveScreen(server.display(), ZEMBLARO_SCREENSHOT_DIR, "program-data-folder-too-long.png"));
    program.signal(SIGTERM);
    auto code = program.waitForExit(15s);
    ASSERT_TRUE(code) << readFile(printed);
    EXPECT_EQ(*code, 0);
}

// Ctrl-C in the terminal that started the program, and that terminal closing, right after a Delay
// was typed: the delay is still held back in its save window, and the ending writes it as the
// termination does.
TEST(Program, CtrlCOrAClosedTerminalRightAfterTypingKeepsTheDelayJustTyped)
{
    for (int signal : {SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        XvfbServer server(1920, 1080, true);
        ASSERT_TRUE(server.valid());
        TempDir home;
        const std::string actionId = "AC710000-0000-4000-8000-000000000002";
        seedOneAction(home.path(), actionId);
        const auto probeFile = home.path() / "probe.txt";
        const auto printed = home.path() / "printed.txt";
        Launch launch(server,
                      home.path(),
                      {{"ZEMBLARO_EVENT_LOOP_PROBE", probeFile.string()},
                       {"ZEMBLARO_EVENT_LOOP_PROBE_WIDGETS", "tableView,delayField"}},
                      printed.string());
        ASSERT_TRUE(launch.shown()) << readFile(printed);
        ChildProcess& program = *launch.program;

        Probe probe{program.pid(), probeFile};
        ASSERT_TRUE(selectFirstAction(launch.toolEnv, probe)) << readFile(printed);
        ASSERT_TRUE(typeIntoField(launch.toolEnv, probe, "delayField", "7.25")) << "the typed delay did not arrive";
        program.signal(signal);

        auto code = program.waitForExit(15s);
        ASSERT_TRUE(code) << "the program did not end\n" << readFile(printed);
        EXPECT_EQ(*code, 0) << readFile(printed);
        zemblaro::ActionStore stored(home.path() / "data" / "Kestrix" / zemblaro::ActionStore::kFileName);
        zemblaro::AutoAction row(actionId, zemblaro::ActionType::plain(zemblaro::ActionType::Kind::click), "");
        ASSERT_TRUE(stored.restore(row));
        EXPECT_EQ(row.currentDelay(), 7.25);
    }
}

}  // namespace

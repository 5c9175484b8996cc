// The whole program as a user meets it: `zemblaro` started on an X server of its own with a window
// manager, on data folders seeded with 0, 10,000 (10 x 1,000) and 100,000 (100 x 1,000) click
// actions written by the scenario store itself. Prints, beside the goals:
// - start to main window (launch until the window is mapped and viewable);
// - CPU (user + system) in the 10 s after the window shows;
// - resident memory 10 s after the window shows, above the empty start, per action;
// - the longest the main thread's event loop was blocked, from the program's own probe
//   (ZEMBLARO_EVENT_LOOP_PROBE), during the start and during a switch between two 1,000-action
//   scenarios made with real clicks in the Scenario Manager;
// - whether the start, the switches and the quit (Ctrl+Q) left actions.sqlite3 byte for byte as
//   it was, and whether the program quit cleanly;
// - a full-screen capture beside a memcpy of the frame into a kept buffer.
// Sizes are started in turn, --repeats times each (3 by default); medians print. Run it inside
// dbus-run-session (see the README), so that the program never reaches a desktop's keyring.
#include "support/ProbeReport.h"
#include "support/RunningProgram.h"
#include "support/TempDir.h"
#include "support/Xvfb.h"

#include "platform/x11/X11ScreenSource.h"
#include "stores/ActionStore.h"
#include "stores/ScenarioStore.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace zemblaro;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kActionsPerScenario = 1000;
constexpr auto kIdleWindow = 10s;
// How long the program gets for a step before the run is given up (the figures of a program
// that freezes for minutes are then reported as "timed out"); --deadline changes it.
Clock::duration g_stepDeadline = 300s;
// Deferred work of a switch (timers, throttled saves) is awaited this long after it shows.
constexpr auto kSwitchSettle = 1500ms;
bool g_verbose = false;

void phase(const char* what)
{
    if (g_verbose)
        std::fprintf(stderr, "  %s\n", what);
}

constexpr const char* kProbeWidgets = "skipButton,scenarioButton,scenarioLabel,outlineView";

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double median(std::vector<double> values)
{
    values.erase(std::remove_if(values.begin(), values.end(), [](double v) { return v < 0; }), values.end());
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::uint64_t fileHash(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::uint64_t hash = 1469598103934665603ull;  // FNV-1a
    char buffer[1 << 16];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
        for (std::streamsize i = 0; i < in.gcount(); ++i)
            hash = (hash ^ static_cast<unsigned char>(buffer[i])) * 1099511628211ull;
    }
    return hash;
}

// Each file under the folders with its size and modification time: what a write changes.
std::map<std::string, std::pair<std::uintmax_t, std::filesystem::file_time_type>>
stamps(const std::vector<std::filesystem::path>& folders)
{
    std::map<std::string, std::pair<std::uintmax_t, std::filesystem::file_time_type>> out;
    for (const auto& folder : folders) {
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
             !ec && it != std::filesystem::recursive_directory_iterator();
             it.increment(ec)) {
            std::error_code fileError;
            if (!it->is_regular_file(fileError))
                continue;
            out[it->path().string()] = {it->file_size(fileError), it->last_write_time(fileError)};
        }
    }
    return out;
}

// The names of the files written (changed, made or removed) between two stampings.
std::vector<std::string>
written(const std::map<std::string, std::pair<std::uintmax_t, std::filesystem::file_time_type>>& before,
        const std::map<std::string, std::pair<std::uintmax_t, std::filesystem::file_time_type>>& after)
{
    std::vector<std::string> names;
    for (const auto& [path, stamp] : after) {
        auto it = before.find(path);
        if (it == before.end() || it->second != stamp)
            names.push_back(std::filesystem::path(path).filename().string());
    }
    for (const auto& [path, stamp] : before) {
        if (after.count(path) == 0)
            names.push_back(std::filesystem::path(path).filename().string() + " (removed)");
    }
    return names;
}

// --- The seeded library

struct Library
{
    explicit Library(int scenarios)
        : scenarioCount(scenarios)
    {}

    int scenarioCount;
    testing::TempDir home;

    std::filesystem::path dataFolder() const { return home.path() / "data" / "Kestrix"; }

    std::filesystem::path actionsFile() const { return dataFolder() / ActionStore::kFileName; }

    std::vector<std::filesystem::path> folders() const { return {home.path() / "data", home.path() / "config"}; }

    std::string scenarioName(int index) const { return "Scenario " + std::to_string(index + 1); }

    // scenarios.json through the store's own writer, and actions.sqlite3 holding the rows of the
    // first two scenarios, as the side table of a user who has shown them has.
    void seed() const
    {
        std::filesystem::create_directories(dataFolder());
        std::filesystem::create_directories(home.path() / "config" / "Kestrix");
        ActionStore rows(actionsFile());
        if (scenarioCount == 0)
            return;
        std::vector<ScenarioNode> tree;
        for (int s = 0; s < scenarioCount; ++s) {
            Scenario scenario{"", scenarioName(s), {}};
            char id[40];
            std::snprintf(id, sizeof id, "5CE0A000-0000-4000-8000-%012d", s + 1);
            scenario.id = id;
            for (int a = 0; a < kActionsPerScenario; ++a) {
                ActionFields fields;
                fields.point
                    = Point{static_cast<double>(100 + (a * 37) % 1700), static_cast<double>(80 + (a * 53) % 900)};
                fields.delay = 0.2;
                auto action = AutoAction::create(
                    ActionType::plain(ActionType::Kind::click), "Click the target " + std::to_string(a + 1), fields);
                if (s < 2)
                    rows.save(*action);
                scenario.actions.push_back(std::move(action));
            }
            tree.emplace_back(std::move(scenario));
        }
        ScenarioStore store(dataFolder() / ScenarioStore::kFileName);
        store.setTree(std::move(tree));
        store.save();
    }
};

// --- The X server, seen and driven from outside the program

class Desktop
{
public:
    explicit Desktop(const std::string& display)
        : m_display(XOpenDisplay(display.c_str()))
    {
        // A window the program closes between listing it and reading its properties gives an X
        // error; it reads as no property instead of ending the benchmark.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    }

    ~Desktop()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }

    bool valid() const { return m_display != nullptr; }

    // The program's viewable top-level window titled "Zemblaro", if there is one.
    std::optional<Window> mainWindow(pid_t pid)
    {
        Window root = DefaultRootWindow(m_display);
        std::optional<Window> found;
        for (Window w : property(root, "_NET_CLIENT_LIST")) {
            auto pids = property(w, "_NET_WM_PID");
            if (pids.empty() || static_cast<pid_t>(pids[0]) != pid)
                continue;
            char* name = nullptr;
            bool titled = XFetchName(m_display, w, &name) && name && std::strcmp(name, "Zemblaro") == 0;
            if (name)
                XFree(name);
            XWindowAttributes attributes;
            if (titled && XGetWindowAttributes(m_display, w, &attributes) && attributes.map_state == IsViewable)
                found = w;
        }
        return found;
    }

    void click(int x, int y)
    {
        XTestFakeMotionEvent(m_display, -1, x, y, 0);
        XTestFakeButtonEvent(m_display, 1, True, 0);
        XTestFakeButtonEvent(m_display, 1, False, 0);
        XFlush(m_display);
    }

    void keyWithControl(KeySym key)
    {
        KeyCode control = XKeysymToKeycode(m_display, XK_Control_L);
        KeyCode code = XKeysymToKeycode(m_display, key);
        XTestFakeKeyEvent(m_display, control, True, 0);
        XTestFakeKeyEvent(m_display, code, True, 0);
        XTestFakeKeyEvent(m_display, code, False, 0);
        XTestFakeKeyEvent(m_display, control, False, 0);
        XFlush(m_display);
    }

private:
    std::vector<unsigned long> property(Window w, const char* name)
    {
        std::vector<unsigned long> values;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(m_display,
                               w,
                               XInternAtom(m_display, name, False),
                               0,
                               4096,
                               False,
                               AnyPropertyType,
                               &type,
                               &format,
                               &count,
                               &after,
                               &data)
                == Success
            && data && format == 32) {
            auto* longs = reinterpret_cast<unsigned long*>(data);
            values.assign(longs, longs + count);
        }
        if (data)
            XFree(data);
        return values;
    }

    Display* m_display;
};

// --- The program under test

using testing::ProbeReport;
using testing::ProbeWidget;

class Program
{
public:
    Program(const Library& library, const std::string& display)
        : m_probe(library.home.path() / "probe.txt")
    {
        std::filesystem::remove(m_probe);
        std::map<std::string, std::string> env = {
            {"DISPLAY", display},
            {"XDG_DATA_HOME", (library.home.path() / "data").string()},
            {"XDG_CONFIG_HOME", (library.home.path() / "config").string()},
            {"QT_QPA_PLATFORM", "xcb"},
            // The launch's release check and sign-in reach a closed port, never the real service.
            {"ZEMBLARO_TEST_SERVER", "http://127.0.0.1:9"},
            {"ZEMBLARO_EVENT_LOOP_PROBE", m_probe.string()},
            {"ZEMBLARO_EVENT_LOOP_PROBE_WIDGETS", kProbeWidgets},
        };
        auto entries = testing::environmentWith(env);
        std::vector<char*> envp;
        for (auto& e : entries)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        const std::string log = (library.home.path() / "program.log").string();
        posix_spawn_file_actions_addopen(&files, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&files, STDOUT_FILENO, STDERR_FILENO);
        std::string path = ZEMBLARO_PROGRAM;
        char* argv[] = {path.data(), nullptr};
        m_launched = Clock::now();
        if (posix_spawn(&m_pid, path.c_str(), &files, nullptr, argv, envp.data()) != 0)
            m_pid = -1;
        posix_spawn_file_actions_destroy(&files);
    }

    ~Program()
    {
        if (m_pid > 0 && !m_exited) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

    pid_t pid() const { return m_pid; }

    Clock::time_point launched() const { return m_launched; }

    bool running()
    {
        if (m_pid <= 0 || m_exited)
            return false;
        int status = 0;
        if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_exited = true;
            m_status = status;
            return false;
        }
        return true;
    }

    // The exit status once the program has ended by the deadline; -1 after a signal.
    std::optional<int> waitForExit(Clock::duration timeout)
    {
        const auto deadline = Clock::now() + timeout;
        while (running() && Clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        if (!m_exited)
            return std::nullopt;
        return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
    }

    // user + system seconds so far, from /proc.
    double cpuSeconds() const
    {
        std::ifstream in("/proc/" + std::to_string(m_pid) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto close = text.rfind(')');
        if (close == std::string::npos)
            return -1;
        std::istringstream fields(text.substr(close + 2));
        std::string field;
        unsigned long long user = 0, system = 0;
        // Fields 3 to 13 come before utime (14) and stime (15).
        for (int i = 3; i <= 13; ++i)
            fields >> field;
        fields >> user >> system;
        return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }

    double residentKiB() const
    {
        std::ifstream in("/proc/" + std::to_string(m_pid) + "/status");
        for (std::string line; std::getline(in, line);) {
            if (line.rfind("VmRSS:", 0) == 0)
                return std::atof(line.c_str() + 6);
        }
        return -1;
    }

    // Asks the probe for a report and waits for it; the worst lateness of every report a phase
    // gets is kept in `worst`.
    std::optional<ProbeReport> report(double& worst, Clock::duration timeout = g_stepDeadline)
    {
        if (!running())
            return std::nullopt;
        kill(m_pid, SIGUSR1);
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline && running()) {
            auto r = testing::readProbeReport(m_probe);
            if (r && r->number > m_lastReport) {
                m_lastReport = r->number;
                worst = std::max(worst, r->worstLateMs);
                return r;
            }
            std::this_thread::sleep_for(2ms);
        }
        return std::nullopt;
    }

    // Reports until `condition` holds for one of them; the last report, or nothing at the deadline.
    std::optional<ProbeReport> reportUntil(const std::function<bool(const ProbeReport&)>& condition,
                                           double& worst,
                                           Clock::duration timeout = g_stepDeadline)
    {
        const auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            auto r = report(worst, deadline - Clock::now());
            if (!r)
                return std::nullopt;
            if (condition(*r))
                return r;
            std::this_thread::sleep_for(50ms);
        }
        return std::nullopt;
    }

private:
    std::filesystem::path m_probe;
    pid_t m_pid = -1;
    bool m_exited = false;
    int m_status = 0;
    long m_lastReport = 0;
    Clock::time_point m_launched;
};

// --- One start

struct RunFigures
{
    double startSeconds = -1;
    double idleCpuSeconds = -1;
    double residentKiB = -1;
    double startWorstMs = -1;
    double switchWorstMs = -1;
    double switchSeconds = -1;  // the slower of the two switches, click to the new title
    double idleWrites = -1;     // files of the data and preferences folders written in the 10 s
    std::string idleWritten;    // their names
    bool switched = false;
    bool sqliteUnchanged = false;
    bool quitCleanly = false;
    std::string failure;
};

// Skips the log-in sheet of a signed-out start whenever it shows (it may come late, once the
// window is exposed), as a user would. Answers the first report of a settled window: the editor
// shown and no sheet for a second (the probe looks for a widget it has not found yet at most every
// 200 ms, so one report without the sheet proves nothing).
std::optional<ProbeReport> settle(Program& program, Desktop& desktop, double& worst)
{
    auto quietSince = Clock::now();
    const auto deadline = Clock::now() + g_stepDeadline;
    while (Clock::now() < deadline) {
        auto r = program.report(worst, deadline - Clock::now());
        if (!r)
            return std::nullopt;
        if (auto skip = r->widgets.find("skipButton"); skip != r->widgets.end()) {
            phase("skipping the log-in sheet");
            desktop.click(skip->second.centreX(), skip->second.centreY());
            quietSince = Clock::now();
        } else if (!r->shows("scenarioButton")) {
            quietSince = Clock::now();
        } else if (Clock::now() - quietSince >= 1s) {
            return r;
        }
        std::this_thread::sleep_for(100ms);
    }
    return std::nullopt;
}

// Clicks a row of the Scenario Manager's list and waits until the editor shows that scenario.
bool switchTo(Program& program,
              Desktop& desktop,
              const ProbeWidget& list,
              int row,
              const std::string& title,
              RunFigures& figures)
{
    // The list's rows are 22 pixels high from its top edge (inside a frame of a pixel or two).
    phase(("switching to " + title).c_str());
    const auto clicked = Clock::now();
    desktop.click(list.x + 40, list.y + 2 + row * 22 + 11);
    double worst = 0;
    auto shown = program.reportUntil(
        [&](const ProbeReport& r) {
            auto it = r.widgets.find("scenarioButton");
            return it != r.widgets.end() && it->second.title == title;
        },
        worst);
    if (!shown)
        return false;
    figures.switchSeconds = std::max(figures.switchSeconds, seconds(Clock::now() - clicked));
    const auto settled = Clock::now() + kSwitchSettle;
    while (Clock::now() < settled) {
        if (!program.report(worst))
            return false;
        std::this_thread::sleep_for(100ms);
    }
    figures.switchWorstMs = std::max(figures.switchWorstMs, worst);
    return true;
}

// The steps of one start, from the launch to the quit; a step that fails ends them.
void drive(const Library& library, Desktop& desktop, Program& program, RunFigures& figures)
{
    if (program.pid() <= 0) {
        figures.failure = "the program did not start";
        return;
    }
    phase("waiting for the main window");
    std::optional<Window> window;
    const auto deadline = program.launched() + g_stepDeadline;
    while (!(window = desktop.mainWindow(program.pid())) && program.running() && Clock::now() < deadline)
        std::this_thread::sleep_for(2ms);
    if (!window) {
        figures.failure = "no main window";
        return;
    }
    const auto shown = Clock::now();
    figures.startSeconds = seconds(shown - program.launched());
    const double cpuAtShow = program.cpuSeconds();
    const auto filesAtShow = stamps(library.folders());
    std::this_thread::sleep_for(kIdleWindow - (Clock::now() - shown));
    figures.idleCpuSeconds = program.cpuSeconds() - cpuAtShow;
    const auto names = written(filesAtShow, stamps(library.folders()));
    figures.idleWrites = static_cast<double>(names.size());
    for (const auto& name : names)
        figures.idleWritten += (figures.idleWritten.empty() ? "" : ", ") + name;
    figures.residentKiB = program.residentKiB();

    phase("asking the probe");
    double startWorst = 0;
    auto report = program.report(startWorst);
    if (!report) {
        figures.failure = "the probe did not answer after the start";
        return;
    }
    report = settle(program, desktop, startWorst);
    if (!report) {
        figures.failure = "the window did not settle";
        return;
    }
    figures.startWorstMs = startWorst;

    if (library.scenarioCount >= 2) {
        double ignored = 0;
        std::optional<ProbeReport> manager;
        // A log-in sheet that comes late takes the click; it is skipped and the click made again.
        for (int attempt = 0; attempt < 3 && !manager; ++attempt) {
            const ProbeWidget button = report->widgets["scenarioButton"];
            phase("opening the Scenario Manager");
            desktop.click(button.centreX(), button.centreY());
            auto opened = program.reportUntil(
                [](const ProbeReport& r) { return r.shows("outlineView") || r.shows("skipButton"); }, ignored);
            if (opened && opened->shows("outlineView"))
                manager = opened;
            else if (!opened || !(report = settle(program, desktop, ignored)))
                break;
        }
        if (!manager) {
            figures.failure = "the Scenario Manager did not open";
            return;
        }
        const ProbeWidget list = manager->widgets["outlineView"];
        // One report first, so that the switch's period starts now.
        program.report(ignored);
        figures.switchWorstMs = 0;
        figures.switched = switchTo(program, desktop, list, 1, library.scenarioName(1), figures)
            && switchTo(program, desktop, list, 0, library.scenarioName(0), figures);
        if (!figures.switched) {
            figures.failure = "a switch did not show";
            return;
        }
        report = program.report(ignored);
    }

    // Back to the main window (a click on a label there), then Ctrl+Q.
    if (!report || !report->shows("scenarioLabel")) {
        figures.failure = "no main window label to click";
        return;
    }
    const ProbeWidget label = report->widgets["scenarioLabel"];
    desktop.click(label.centreX(), label.centreY());
    phase("quitting");
    // The window manager hands the focus back to the main window a moment after the click; a
    // Ctrl+Q that still reached the Scenario Manager is pressed again.
    std::optional<int> status;
    for (int attempt = 0; attempt < 3 && !status; ++attempt) {
        desktop.keyWithControl(XK_q);
        status = program.waitForExit(5s);
    }
    if (!status)
        status = program.waitForExit(g_stepDeadline);
    figures.quitCleanly = status && *status == 0;
    if (!status)
        figures.failure = "the program did not quit";
}

RunFigures startOnce(const Library& library, Desktop& desktop, const std::string& display)
{
    RunFigures figures;
    const std::uint64_t before = fileHash(library.actionsFile());
    {
        // A program still running when the steps end is killed here.
        Program program(library, display);
        drive(library, desktop, program, figures);
    }
    figures.sqliteUnchanged = fileHash(library.actionsFile()) == before;
    return figures;
}

// --- Capture beside memcpy

template <typename Work> double medianMs(Work&& work, int runs = 41)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return median(times);
}

std::pair<double, double> captureBesideMemcpy(const std::string& display)
{
    X11ScreenSource source(display.c_str());
    auto [width, height] = source.rootSize();
    const PixelRect full{0, 0, width, height};
    source.capture(full, false);
    const double capture = medianMs([&] {
        auto shot = source.capture(full, false);
        if (shot.image.empty())
            std::fprintf(stderr, "capture failed: %s\n", shot.error.c_str());
    });
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;
    std::vector<unsigned char> from(bytes, 7), kept(bytes, 0);
    const double copy = medianMs([&] {
        std::memcpy(kept.data(), from.data(), bytes);
        asm volatile("" : : "r"(kept.data()) : "memory");
    });
    return {capture, copy};
}

// --- Printing

std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

std::string figure(double v, const char* format)
{
    if (v < 0)
        return "timed out";
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

const char* verdict(bool held)
{
    return held ? "holds" : "MISSED";
}

}  // namespace

int main(int argc, char** argv)
{
    int repeats = 3;
    std::vector<int> scenarioCounts = {0, 1, 10, 100};
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--repeats") == 0 && i + 1 < argc)
            repeats = std::max(1, std::atoi(argv[++i]));
        else if (std::strcmp(argv[i], "--small") == 0)
            scenarioCounts = {0, 1, 10};
        else if (std::strcmp(argv[i], "--deadline") == 0 && i + 1 < argc)
            g_stepDeadline = std::chrono::seconds(std::max(1, std::atoi(argv[++i])));
        else if (std::strcmp(argv[i], "--verbose") == 0)
            g_verbose = true;
        else {
            std::fprintf(stderr, "usage: %s [--repeats N] [--small] [--deadline SECONDS] [--verbose]\n", argv[0]);
            return 2;
        }
    }
    std::printf("load average before: %s\n", loadAverage().c_str());
    std::fflush(stdout);

    std::vector<std::unique_ptr<Library>> libraries;
    for (int count : scenarioCounts) {
        const auto start = Clock::now();
        libraries.push_back(std::make_unique<Library>(count));
        libraries.back()->seed();
        std::printf(
            "seeded %d actions (scenarios.json %s bytes) in %.1f s\n",
            count * kActionsPerScenario,
            count
                ? std::to_string(std::filesystem::file_size(libraries.back()->dataFolder() / "scenarios.json")).c_str()
                : "no",
            seconds(Clock::now() - start));
        std::fflush(stdout);
    }

    testing::XvfbServer server(1920, 1080, true);
    if (!server.valid()) {
        std::fprintf(stderr, "Xvfb could not be started\n");
        return 1;
    }
    Desktop desktop(server.display());
    if (!desktop.valid()) {
        std::fprintf(stderr, "cannot open %s\n", server.display().c_str());
        return 1;
    }

    std::vector<std::vector<RunFigures>> runs(libraries.size());
    for (int r = 0; r < repeats; ++r) {
        for (std::size_t i = 0; i < libraries.size(); ++i) {
            RunFigures f = startOnce(*libraries[i], desktop, server.display());
            std::printf(
                "run %d, %6d actions: start %s s, CPU %s s, RSS %s MiB, idle writes %s, start block %s ms, "
                "switch block %s ms, switch %s s, actions.sqlite3 %s, quit %s%s%s\n",
                r + 1,
                libraries[i]->scenarioCount * kActionsPerScenario,
                figure(f.startSeconds, "%.2f").c_str(),
                figure(f.idleCpuSeconds, "%.2f").c_str(),
                figure(f.residentKiB / 1024, "%.0f").c_str(),
                (figure(f.idleWrites, "%.0f") + (f.idleWritten.empty() ? "" : " (" + f.idleWritten + ")")).c_str(),
                figure(f.startWorstMs, "%.0f").c_str(),
                libraries[i]->scenarioCount >= 2 ? figure(f.switchWorstMs, "%.0f").c_str() : "-",
                libraries[i]->scenarioCount >= 2 ? figure(f.switchSeconds, "%.2f").c_str() : "-",
                f.sqliteUnchanged ? "unchanged" : "CHANGED",
                f.quitCleanly ? "clean" : "NOT clean",
                f.failure.empty() ? "" : "; ",
                f.failure.c_str());
            std::fflush(stdout);
            runs[i].push_back(std::move(f));
        }
    }
    const auto [captureMs, memcpyMs] = captureBesideMemcpy(server.display());

    auto medianOf = [&](std::size_t i, double RunFigures::*field) {
        std::vector<double> values;
        for (const auto& f : runs[i])
            values.push_back(f.*field);
        return median(values);
    };
    auto allOf = [&](std::size_t i, bool RunFigures::*field) {
        return std::all_of(runs[i].begin(), runs[i].end(), [&](const RunFigures& f) { return f.*field; });
    };

    std::printf("\nmedians of %d runs; load average after: %s\n", repeats, loadAverage().c_str());
    const double emptyStart = medianOf(0, &RunFigures::startSeconds);
    const double emptyResident = medianOf(0, &RunFigures::residentKiB);
    // A column per library size; the goals name the column they apply to.
    auto actionsOf = [&](std::size_t i) {
        return libraries[i]->scenarioCount * kActionsPerScenario;
    };
    auto columnOf = [&](int actions) -> std::optional<std::size_t> {
        for (std::size_t i = 0; i < runs.size(); ++i) {
            if (actionsOf(i) == actions)
                return i;
        }
        return std::nullopt;
    };
    std::printf("%-44s", "");
    for (std::size_t i = 0; i < runs.size(); ++i) {
        std::string name = actionsOf(i) ? std::to_string(actionsOf(i)) : "empty";
        if (name.size() > 3 && name != "empty")
            name.insert(name.size() - 3, ",");
        if (name.size() > 7 && name != "empty")
            name.insert(name.size() - 7, ",");
        std::printf(" %12s", name.c_str());
    }
    std::printf("   goal\n");
    // `cell` gives the text of column i, or nothing for "-".
    auto line = [&](const char* name, const std::function<std::string(std::size_t)>& cell, const char* goal) {
        std::printf("%-44s", name);
        for (std::size_t i = 0; i < runs.size(); ++i) {
            std::string text = cell(i);
            std::printf(" %12s", text.empty() ? "-" : text.c_str());
        }
        std::printf("   %s\n", goal);
    };
    auto row = [&](const char* name, double RunFigures::*field, const char* format, double scale, const char* goal) {
        line(
            name,
            [&](std::size_t i) {
                double v = medianOf(i, field);
                return figure(v < 0 ? v : v * scale, format);
            },
            goal);
    };
    auto switched = [&](std::size_t i) {
        return libraries[i]->scenarioCount >= 2;
    };
    row("start to main window (s)",
        &RunFigures::startSeconds,
        "%.2f",
        1,
        "empty + 0.5 s at 10,000, + 1.5 s at 100,000");
    row("CPU in the 10 s after the window shows (s)",
        &RunFigures::idleCpuSeconds,
        "%.2f",
        1,
        "at most 0.3 s at 10,000");
    row("files written in those 10 s", &RunFigures::idleWrites, "%.0f", 1, "none");
    row("resident memory after those 10 s (MiB)", &RunFigures::residentKiB, "%.0f", 1.0 / 1024, "");
    line(
        "memory above the empty start per action (KB)",
        [&](std::size_t i) -> std::string {
            if (actionsOf(i) == 0)
                return {};
            double v = medianOf(i, &RunFigures::residentKiB);
            return figure(v < 0 || emptyResident < 0 ? -1 : (v - emptyResident) * 1024 / 1000 / actionsOf(i), "%.2f");
        },
        "at most 2.5 KB");
    row("longest event-loop block in the start (ms)", &RunFigures::startWorstMs, "%.0f", 1, "at most 200 ms at 10,000");
    line(
        "longest event-loop block in a switch (ms)",
        [&](std::size_t i) {
            return switched(i) ? figure(medianOf(i, &RunFigures::switchWorstMs), "%.0f") : std::string();
        },
        "at most 200 ms");
    line(
        "switch, click to the new title shown (s)",
        [&](std::size_t i) {
            return switched(i) ? figure(medianOf(i, &RunFigures::switchSeconds), "%.2f") : std::string();
        },
        "(100 ms of main thread)");
    line(
        "actions.sqlite3 unchanged by start+switch+quit",
        [&](std::size_t i) { return std::string(allOf(i, &RunFigures::sqliteUnchanged) ? "yes" : "NO"); },
        "byte for byte");
    line(
        "quit cleanly (exit status 0)",
        [&](std::size_t i) { return std::string(allOf(i, &RunFigures::quitCleanly) ? "yes" : "NO"); },
        "");
    std::printf("full-screen capture %.2f ms, memcpy of the frame into a kept buffer %.2f ms: %.2fx   at most 3x\n",
                captureMs,
                memcpyMs,
                captureMs / memcpyMs);

    const auto tenThousand = columnOf(10000), hundredThousand = columnOf(100000);
    std::printf("\ngoals:");
    if (tenThousand) {
        const double at10k = medianOf(*tenThousand, &RunFigures::startSeconds);
        std::printf(" start at 10,000 %s,", verdict(at10k >= 0 && at10k <= emptyStart + 0.5));
    }
    if (hundredThousand) {
        const double at100k = medianOf(*hundredThousand, &RunFigures::startSeconds);
        std::printf(" start at 100,000 %s,", verdict(at100k >= 0 && at100k <= emptyStart + 1.5));
        const double r = medianOf(*hundredThousand, &RunFigures::residentKiB);
        std::printf(" memory %s,", verdict(r >= 0 && (r - emptyResident) * 1024 / 100000 <= 2500));
    }
    if (tenThousand) {
        const double cpu = medianOf(*tenThousand, &RunFigures::idleCpuSeconds);
        std::printf(" CPU %s,", verdict(cpu >= 0 && cpu <= 0.3));
        // The loop must never block that long: the worst run counts, and a timed-out one fails.
        double startBlock = 0, switchBlock = 0;
        for (const auto& f : runs[*tenThousand]) {
            startBlock = f.startWorstMs < 0 || startBlock < 0 ? -1 : std::max(startBlock, f.startWorstMs);
            switchBlock = f.switchWorstMs < 0 || switchBlock < 0 ? -1 : std::max(switchBlock, f.switchWorstMs);
        }
        std::printf(" blocks (worst %s ms in a start, %s ms in a switch) %s,",
                    figure(startBlock, "%.0f").c_str(),
                    figure(switchBlock, "%.0f").c_str(),
                    verdict(startBlock >= 0 && startBlock <= 200 && switchBlock >= 0 && switchBlock <= 200));
    }
    bool unchanged = true, quiet = true;
    for (std::size_t i = 0; i < runs.size(); ++i) {
        unchanged = unchanged && allOf(i, &RunFigures::sqliteUnchanged);
        for (const auto& f : runs[i])
            quiet = quiet && f.idleWrites == 0;
    }
    std::printf(" actions.sqlite3 %s, no writes while idle %s,", verdict(unchanged), verdict(quiet));
    std::printf(" capture %s\n", verdict(captureMs <= 3 * memcpyMs));
    return 0;
}

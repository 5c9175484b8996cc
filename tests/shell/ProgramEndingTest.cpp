// The real program ended the ways a user ends it from outside (Ctrl-C, a closed terminal, kill -9)
// while a run holds a mouse button and types through a remapped spare keycode: what it held is let
// go and its last edits are kept, by its own ending or, after a kill, by the next launch.
#include "support/FakeService.h"
#include "support/ProbeReport.h"
#include "support/RunningProgram.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/X11ServerState.h"
#include "support/Xvfb.h"

#include "platform/x11/HeldInputRecord.h"
#include "stores/ActionStore.h"
#include "stores/ScenarioStore.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

// After gtest: Xlib defines None and Bool as macros.
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <sys/stat.h>

using namespace std::chrono_literals;
using namespace zemblaro::testing;
namespace fs = std::filesystem;

namespace {

using Environment = std::map<std::string, std::optional<std::string>>;

// The scenario the tests run: a script that holds the left button on the empty desktop, then types
// accented letters (which the test server's layout has no key for) until it is stopped.
constexpr const char* kHoldScript = "mouseDown(1900, 1060);\nrunAction(\"Accents\");\nsleep(600000);\n";

void seedHoldingScenario(const fs::path& home)
{
    const auto data = home / "data" / "Kestrix";
    fs::create_directories(data);
    fs::create_directories(home / "config" / "Kestrix");
    zemblaro::ActionFields script;
    script.text = kHoldScript;
    auto hold = std::make_shared<zemblaro::AutoAction>("A0000000-0000-4000-8000-0000000000E1",
                                                       zemblaro::ActionType::plain(zemblaro::ActionType::Kind::script),
                                                       "Hold",
                                                       script);
    zemblaro::ActionFields typing;
    std::string accents;
    for (int i = 0; i < 80; ++i)
        accents += "é";
    typing.text = "T::" + accents;
    auto type = std::make_shared<zemblaro::AutoAction>("A0000000-0000-4000-8000-0000000000E2",
                                                       zemblaro::ActionType::plain(zemblaro::ActionType::Kind::key),
                                                       "Accents",
                                                       typing);
    zemblaro::ActionStore rows(data / zemblaro::ActionStore::kFileName);
    rows.save(*hold);
    rows.save(*type);
    zemblaro::Scenario scenario{"5CE0A000-0000-4000-8000-0000000000E0", "Ending", {hold, type}};
    zemblaro::ScenarioStore store(data / zemblaro::ScenarioStore::kFileName);
    std::vector<zemblaro::ScenarioNode> tree;
    tree.emplace_back(std::move(scenario));
    store.setTree(std::move(tree));
    store.save();
}

// The test server as a client of its own sees it: buttons and keys down, the keyboard mapping.
class ServerView : public X11ServerState
{
public:
    using X11ServerState::X11ServerState;

    bool mapsAccent() { return accentCode() != 0; }

    // The keycode mapped to the accent, 0 when none is.
    unsigned int accentCode() { return codeOf(XK_eacute); }
};

// The program on the test's server with its folders (and its runtime folder, which holds the
// record of held input) under `home`, signed out, its main window shown, its probe reporting the
// action list and the Start button. `paths` changes its environment's folders.
struct Launch
{
    FakeService service;
    Environment toolEnv;
    fs::path probeFile;
    std::unique_ptr<ChildProcess> program;
    std::string windowId;

    Launch(const XvfbServer& server, const fs::path& home, const fs::path& output, const Environment& paths = {})
        : toolEnv{{"DISPLAY", server.display()}}
        , probeFile(home / "probe.txt")
    {
        fs::create_directories(home / "runtime");
        fs::permissions(home / "runtime", fs::perms::owner_all);
        Environment env{
            {"ZEMBLARO_TEST_SERVER", service.baseAddress()},
            {"DISPLAY", server.display()},
            {"XDG_DATA_HOME", (home / "data").string()},
            {"XDG_CONFIG_HOME", (home / "config").string()},
            {"XDG_RUNTIME_DIR", (home / "runtime").string()},
            {"QT_QPA_PLATFORM", "xcb"},
            {"ZEMBLARO_EVENT_LOOP_PROBE", probeFile.string()},
            {"ZEMBLARO_EVENT_LOOP_PROBE_WIDGETS", "tableView,startButton"},
        };
        for (const auto& [name, value] : paths)
            env[name] = value;
        program = std::make_unique<ChildProcess>(std::vector<std::string>{ZEMBLARO_PROGRAM}, env, output.string());
        if (!program->started() || !skipLoginSheet(program->pid(), toolEnv))
            return;
        waitUntil(
            [&] {
                auto found
                    = runProcess({"xdotool", "search", "--onlyvisible", "--name", "^Zemblaro$"}, toolEnv, "", 2s);
                if (found.finished && found.exitCode == 0)
                    windowId = firstWindowId(found.output);
                return !windowId.empty();
            },
            20s);
    }

    bool shown() const { return !windowId.empty(); }

    bool xdotool(const std::vector<std::string>& arguments) const
    {
        std::vector<std::string> argv{"xdotool"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        auto result = runProcess(argv, toolEnv, "", 10s);
        return result.finished && result.exitCode == 0;
    }

    // Clicks Start once the probe shows it.
    bool start()
    {
        std::optional<ProbeWidget> button;
        long last = 0;
        waitUntil(
            [&] {
                auto report = requestProbeReport(program->pid(), probeFile, last, 5s);
                if (report) {
                    last = report->number;
                    if (report->shows("startButton"))
                        button = report->widgets.at("startButton");
                }
                return button.has_value();
            },
            20s);
        return button
            && xdotool(
                   {"mousemove", std::to_string(button->centreX()), std::to_string(button->centreY()), "click", "1"});
    }

    std::string width() const
    {
        auto g = runProcess({"xdotool", "getwindowgeometry", "--shell", windowId}, toolEnv, "", 2s);
        return std::to_string(shellValue(g.output, "WIDTH")) + " " + std::to_string(shellValue(g.output, "HEIGHT"));
    }
};

std::string frameOnDisk(const fs::path& home)
{
    std::ifstream file(home / "config" / "Kestrix" / "preferences.json");
    const auto preferences = nlohmann::json::parse(file, nullptr, false);
    const auto frame = preferences.is_object() ? preferences.value("mainWindow.frame.v1", nlohmann::json()) : nullptr;
    return frame.is_string() ? frame.get<std::string>() : std::string();
}

std::vector<fs::path> recordsIn(const fs::path& runtime)
{
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(runtime / "zemblaro", ec)) {
        if (entry.path().filename().string().find(zemblaro::x11::kHeldInputPrefix) != std::string::npos)
            found.push_back(entry.path());
    }
    return found;
}

// Starts the run and waits until the server has the button down and the accent's key too: while
// that key is down, and for half a second after it comes up, the spare keycode stays mapped.
bool holdAndType(Launch& launch, ServerView& view)
{
    return launch.start()
        && waitUntil(
               [&] {
                   if (!(view.buttons() & Button1Mask))
                       return false;
                   const unsigned int accent = view.accentCode();
                   return accent != 0 && view.keyDown(accent);
               },
               20s);
}

// Ctrl-C (SIGINT), a closed terminal (SIGHUP) or SIGQUIT while the run holds the button and types
// through a spare keycode, a moment after the window was resized: the program ends as a SIGTERM
// ends it, with status 0, the run stopped and its button released, nothing down on the server,
// the keyboard mapping as it was, the new frame on disk and no record of held input left.
void endsInOrderOn(int signal)
{
    XvfbServer server(1920, 1080, true);
    ASSERT_TRUE(server.valid());
    ServerView view(server.display());
    ASSERT_TRUE(view.valid());
    const std::vector<KeySym> mappingBefore = view.mapping();
    TempDir home;
    seedHoldingScenario(home.path());
    const fs::path output = home.path() / "printed.txt";
    Launch launch(server, home.path(), output);
    ASSERT_TRUE(launch.shown()) << readFile(output);
    ASSERT_TRUE(holdAndType(launch, view)) << readFile(output);
    ASSERT_EQ(recordsIn(home.path() / "runtime").size(), 1u);

    // Resized a moment before the signal: the frame is still held back for its save.
    const std::string before = launch.width();
    ASSERT_TRUE(launch.xdotool({"windowsize", launch.windowId, "1010", "690"}));
    ASSERT_TRUE(waitUntil([&] { return launch.width() != before; }, 5s));
    launch.program->signal(signal);

    const auto code = launch.program->waitForExit(30s);
    const std::string printed = readFile(output);
    ASSERT_TRUE(code) << "the program did not end\n" << printed;
    EXPECT_EQ(*code, 0) << printed;
    EXPECT_NE(printed.find("released held mouse button"), std::string::npos) << printed;
    EXPECT_EQ(view.buttons(), 0u);
    EXPECT_EQ(view.keysDown(), "");
    EXPECT_TRUE(view.mapping() == mappingBefore) << "the keyboard mapping was left changed";
    EXPECT_NE(frameOnDisk(home.path()).find("{1010, 690}"), std::string::npos) << frameOnDisk(home.path());
    EXPECT_TRUE(recordsIn(home.path() / "runtime").empty());
}

TEST(Program, EndsInOrderOnCtrlCLettingGoOfEverythingAndKeepingTheLastEdit)
{
    endsInOrderOn(SIGINT);
}

TEST(Program, EndsInOrderWhenItsTerminalClosesLettingGoOfEverythingAndKeepingTheLastEdit)
{
    endsInOrderOn(SIGHUP);
}

TEST(Program, EndsInOrderOnSigquitLettingGoOfEverythingAndKeepingTheLastEdit)
{
    endsInOrderOn(SIGQUIT);
}

// The scheduling state of a process ('T' while stopped).
char processState(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

// What the record of held input in the runtime folder lists; nothing without a whole record.
std::optional<zemblaro::x11::HeldInput> listedIn(const fs::path& runtime)
{
    const auto records = recordsIn(runtime);
    if (records.size() != 1)
        return std::nullopt;
    return zemblaro::x11::decodeHeldInput(readFile(records.front()));
}

// Ctrl-Z in the terminal that started it (SIGTSTP) while a run holds the left button over the
// desktop, where the window manager takes the press, and types through a spare keycode: while the
// program is stopped nothing is down on the server, the keyboard mapping is as it was, another
// program can grab the pointer, and the record lists nothing. Continued by its shell (SIGCONT),
// the run goes on: the button goes down again where the script put it, although the pointer was
// moved meanwhile. Its ending then lets go of everything.
TEST(Program, CtrlZStopsItHoldingNothingAndTheRunGoesOnWhenContinued)
{
    XvfbServer server(1920, 1080, true);
    ASSERT_TRUE(server.valid());
    ServerView view(server.display());
    ASSERT_TRUE(view.valid());
    const std::vector<KeySym> mappingBefore = view.mapping();
    TempDir home;
    seedHoldingScenario(home.path());
    const fs::path output = home.path() / "printed.txt";
    Launch launch(server, home.path(), output);
    ASSERT_TRUE(launch.shown()) << readFile(output);
    ASSERT_TRUE(holdAndType(launch, view)) << readFile(output);
    EXPECT_FALSE(view.canGrabPointer()) << "the held button should keep the pointer grabbed";

    launch.program->signal(SIGTSTP);
    ASSERT_TRUE(waitUntil([&] { return processState(launch.program->pid()) == 'T'; }, 20s)) << readFile(output);
    EXPECT_EQ(view.buttons(), 0u);
    EXPECT_EQ(view.keysDown(), "");
    EXPECT_TRUE(view.mapping() == mappingBefore) << "the keyboard mapping was left changed";
    EXPECT_TRUE(view.canGrabPointer());
    const auto stopped = listedIn(home.path() / "runtime");
    ASSERT_TRUE(stopped);
    EXPECT_TRUE(stopped->holdsNothing()) << zemblaro::x11::encodeHeldInput(*stopped);
    EXPECT_NE(readFile(output).find("Stopped: "), std::string::npos) << readFile(output);

    // The user works elsewhere meanwhile.
    view.warpPointer(100, 100);
    launch.program->signal(SIGCONT);
    ASSERT_TRUE(waitUntil([&] { return (view.buttons() & Button1Mask) != 0; }, 20s)) << readFile(output);
    EXPECT_EQ(view.pointer(), std::pair(1900, 1060));
    EXPECT_NE(processState(launch.program->pid()), 'T');
    const auto continued = listedIn(home.path() / "runtime");
    ASSERT_TRUE(continued);
    EXPECT_TRUE(continued->buttons.count(1)) << zemblaro::x11::encodeHeldInput(*continued);
    EXPECT_TRUE(waitUntil([&] { return readFile(output).find("Continued: ") != std::string::npos; }))
        << readFile(output);

    launch.program->signal(SIGTERM);
    const auto code = launch.program->waitForExit(30s);
    const std::string printed = readFile(output);
    ASSERT_TRUE(code) << "the program did not end\n" << printed;
    EXPECT_EQ(*code, 0) << printed;
    EXPECT_EQ(view.buttons(), 0u);
    EXPECT_EQ(view.keysDown(), "");
    EXPECT_TRUE(view.mapping() == mappingBefore) << "the keyboard mapping was left changed";
    EXPECT_TRUE(recordsIn(home.path() / "runtime").empty());
}

// A kill (the out-of-memory killer, kill -9, a crash) lets nothing run in the process: the button
// stays down and the spare keycode mapped until the next launch, which lets go of both from the
// record the killed copy kept, says so, and removes the record.
TEST(Program, ALaunchLetsGoOfWhatAKilledCopyHeldAndMapsTheKeycodeBack)
{
    XvfbServer server(1920, 1080, true);
    ASSERT_TRUE(server.valid());
    ServerView view(server.display());
    ASSERT_TRUE(view.valid());
    const std::vector<KeySym> mappingBefore = view.mapping();
    TempDir home;
    seedHoldingScenario(home.path());
    {
        const fs::path output = home.path() / "killed.txt";
        Launch killed(server, home.path(), output);
        ASSERT_TRUE(killed.shown()) << readFile(output);
        ASSERT_TRUE(holdAndType(killed, view)) << readFile(output);
        killed.program->signal(SIGKILL);
        ASSERT_TRUE(killed.program->waitForExit(10s));
    }
    EXPECT_TRUE(view.buttons() & Button1Mask) << "the kill let go of the button by itself";
    EXPECT_TRUE(view.mapsAccent());
    ASSERT_EQ(recordsIn(home.path() / "runtime").size(), 1u);

    const fs::path output = home.path() / "next.txt";
    Launch next(server, home.path(), output);
    ASSERT_TRUE(next.shown()) << readFile(output);
    const std::string printed = readFile(output);
    const auto line = printed.find(std::string(zemblaro::x11::kLetGoLine) + server.display() + ": ");
    ASSERT_NE(line, std::string::npos) << printed;
    const std::string said = printed.substr(line, printed.find('\n', line) - line);
    EXPECT_NE(said.find("button 1"), std::string::npos) << said;
    EXPECT_NE(said.find("key "), std::string::npos) << said;
    EXPECT_NE(said.find("(eacute) mapped back"), std::string::npos) << said;
    EXPECT_EQ(view.buttons(), 0u);
    EXPECT_EQ(view.keysDown(), "");
    EXPECT_TRUE(view.mapping() == mappingBefore) << "the keyboard mapping was left changed";
    EXPECT_TRUE(recordsIn(home.path() / "runtime").empty());

    ASSERT_TRUE(next.xdotool({"key", "--clearmodifiers", "ctrl+q"}));
    EXPECT_EQ(next.program->waitForExit(20s), 0);
}

// A folder of this user's alone at exactly `length` bytes of path, under `base`.
fs::path privateFolderOfLength(const fs::path& base, std::size_t length)
{
    const fs::path folder = base / std::string(length - base.string().size() - 1, 'd');
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace);
    return folder;
}

// The records of held input in the fresh folders of `temporary`.
std::vector<fs::path> recordsInFreshFolders(const fs::path& temporary)
{
    const std::string fresh = "zemblaro-" + std::to_string(::geteuid()) + "-";
    std::vector<fs::path> found;
    std::error_code ec;
    for (const auto& folder : fs::directory_iterator(temporary, ec)) {
        if (!folder.path().filename().string().starts_with(fresh))
            continue;
        for (const auto& entry : fs::directory_iterator(folder.path(), ec)) {
            if (entry.path().filename().string().find(zemblaro::x11::kHeldInputPrefix) != std::string::npos)
                found.push_back(entry.path());
        }
    }
    return found;
}

// Runtime folders and temporary folders too deep for the instance socket (200 bytes of path), or a
// usual name that another entry holds: a copy killed while its run holds the button and types
// through a spare keycode kept its record all the same, and the next launch lets go of both, maps
// the keycode back and removes the record, from the runtime folder or from the killed copy's fresh
// folder.
TEST(Program, ALaunchLetsGoOfWhatAKilledCopyHeldWhereverItsRuntimeFolderIs)
{
    XvfbServer server(1920, 1080, true);
    ASSERT_TRUE(server.valid());
    ServerView view(server.display());
    ASSERT_TRUE(view.valid());
    const std::vector<KeySym> mappingBefore = view.mapping();

    struct Row
    {
        const char* what;
        std::function<Environment(const fs::path& home)> paths;
        std::function<std::vector<fs::path>(const fs::path& home)> records;
    };

    auto deep = [](const fs::path& home, const char* name) {
        return privateFolderOfLength(home / name, 200);
    };
    const std::string user = "zemblaro-" + std::to_string(::geteuid());
    const std::vector<Row> rows = {
        {"a runtime directory and a temporary folder of 200 bytes",
         [&](const fs::path& home) {
             return Environment{{"XDG_RUNTIME_DIR", deep(home, "r").string()}, {"TMPDIR", deep(home, "t").string()}};
         },
         [&](const fs::path& home) {
             return recordsIn(deep(home, "r"));
         }},
        {"no runtime directory and a temporary folder of 200 bytes",
         [&](const fs::path& home) {
             return Environment{{"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", deep(home, "t").string()}};
         },
         [&](const fs::path& home) {
             std::vector<fs::path> found;
             for (const auto& entry : fs::directory_iterator(deep(home, "t") / user)) {
                 if (entry.path().filename().string().find(zemblaro::x11::kHeldInputPrefix) != std::string::npos)
                     found.push_back(entry.path());
             }
             return found;
         }},
        {"no runtime directory and the usual name in the temporary folder taken",
         [&](const fs::path& home) {
             fs::create_directories(home / "tmp");
             writeFile(home / "tmp" / user, "taken\n");
             return Environment{{"XDG_RUNTIME_DIR", std::nullopt}, {"TMPDIR", (home / "tmp").string()}};
         },
         [&](const fs::path& home) {
             return recordsInFreshFolders(home / "tmp");
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TempDir home;
        seedHoldingScenario(home.path());
        const Environment paths = row.paths(home.path());
        {
            const fs::path output = home.path() / "killed.txt";
            Launch killed(server, home.path(), output, paths);
            ASSERT_TRUE(killed.shown()) << readFile(output);
            ASSERT_TRUE(holdAndType(killed, view)) << readFile(output);
            EXPECT_EQ(readFile(output).find(zemblaro::x11::kNotKeptLine), std::string::npos) << readFile(output);
            killed.program->signal(SIGKILL);
            ASSERT_TRUE(killed.program->waitForExit(10s));
        }
        EXPECT_TRUE(view.buttons() & Button1Mask) << "the kill let go of the button by itself";
        EXPECT_TRUE(view.mapsAccent());
        ASSERT_EQ(row.records(home.path()).size(), 1u);

        const fs::path output = home.path() / "next.txt";
        Launch next(server, home.path(), output, paths);
        ASSERT_TRUE(next.shown()) << readFile(output);
        const std::string printed = readFile(output);
        EXPECT_NE(printed.find(std::string(zemblaro::x11::kLetGoLine) + server.display() + ": "), std::string::npos)
            << printed;
        EXPECT_EQ(view.buttons(), 0u);
        EXPECT_EQ(view.keysDown(), "");
        EXPECT_TRUE(view.mapping() == mappingBefore) << "the keyboard mapping was left changed";
        EXPECT_TRUE(row.records(home.path()).empty());

        ASSERT_TRUE(next.xdotool({"key", "--clearmodifiers", "ctrl+q"}));
        EXPECT_EQ(next.program->waitForExit(20s), 0);
    }
}

}  // namespace

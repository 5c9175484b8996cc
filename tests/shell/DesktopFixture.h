#pragma once

#include "shell/ShellServices.h"
#include "support/ManualScheduler.h"
#include "support/TempDir.h"
#include "support/Xvfb.h"

#include "core/SaveReporter.h"
#include "detail/ActionDetailServices.h"
#include "editor/EditorServices.h"
#include "engine/ActionDispatcher.h"
#include "engine/OCRDebugWindow.h"
#include "platform/fake/FakePowerAssertions.h"
#include "stores/ScenarioSnapshots.h"
#include "stores/TableCaptureStore.h"

#include <QApplication>
#include <QLineEdit>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>

namespace zemblaro::testing {

// The QApplication of the test process, on an X server of its own with a window manager.
QApplication& desktopApplication();

// Runs the Qt loop until `condition` holds or the deadline passes; answers whether it held.
bool pumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(5));
// Runs what the Qt loop has queued now.
void pumpEvents();

// Types `text` over the whole text of `field` with real key presses through the X server, as a
// person selects a field's text and types; answers whether the field then shows the text.
bool typeOverField(QLineEdit& field, const std::string& text);

// Saves a picture of the widget's window under the build's screenshot folder; answers its path.
// A shown window must show every text whole (see cutTexts), in whatever font the machine has:
// it is given a moment to settle (a window that grows waits for the window manager), then the
// texts still cut fail the test.
std::filesystem::path saveScreenshot(QWidget& widget, const std::string& name);

// A listener that does nothing, for runners whose runs only wait.
class QuietListener final : public RunListener
{
public:
    void start() override {}

    void stop() override {}
};

// Stores in a temporary folder and the services of the shell on them. Timers of the editors run
// on `scheduler`, which the test advances.
struct DesktopFixture
{
    DesktopFixture();

    TempDir dir;
    // Where the stores report the files they cannot write; retries come quicker than in the program.
    SaveReporter saveReporter{{}, std::chrono::milliseconds(250)};
    Preferences preferences{dir.path() / "preferences.json", &saveReporter};
    ActionStore actions{dir.path() / "actions.sqlite3", &saveReporter};
    OCRSnapshotStore snapshots{dir.path() / "snapshots", &saveReporter};
    TemplateImageStore templates{dir.path() / "templates", &saveReporter};
    ScenarioStore scenarios{dir.path() / "scenarios.json",
                            ScenarioSideStores{&actions, &snapshots, &templates},
                            &saveReporter};
    FlowModeStore flowModes{dir.path() / "flowModes.json", &saveReporter};
    TableCaptureStore captures{dir.path() / "tables", &saveReporter};
    TableStore tables{dir.path(), TableStoreLinks{&captures, &snapshots, &templates, &actions}, &saveReporter};
    RunCoordinator runCoordinator;
    ManualScheduler scheduler;
    RunnerRegistry registry{preferences};
    // One writer of undo states for every tab, as the program has.
    ScenarioSnapshotWriter undoStates{scenarios};
    ActionDispatcher dispatcher;
    OCRDebugWindow debugWindow;
    std::shared_ptr<FakePowerAssertions> power = std::make_shared<FakePowerAssertions>();
    // The tabs' runs; after everything they use, so that they have ended before it goes.
    RunThreads runs;

    // Makes the key listener of each new runner; a quiet one when empty.
    std::function<std::shared_ptr<RunListener>()> keyListenerFactory;

    EditorServices editorServices();

    ShellServices shellServices()
    {
        ShellServices services{editorServices(), nullptr, nullptr};
        services.saveReporter = &saveReporter;
        return services;
    }

    // Click actions run until they are stopped: `entered` turns true when one starts, `left` once
    // its stop has ended it.
    void runClicksUntilStopped(std::atomic<bool>& entered, std::atomic<bool>& left);
    // What a detail pane of these stores works with: the action store, the scenarios and flow
    // modes its forms list, and the default notification centre.
    ActionDetailServices detailServices();

    // A scenario of click actions with these names, added at the end of the tree and saved.
    Scenario addScenario(const std::string& name, const std::vector<std::string>& actionNames);
    // The saved row of an action, read back into a probe; nothing without a row.
    std::optional<Dictionary> savedRow(const std::string& actionId);
};

}  // namespace zemblaro::testing

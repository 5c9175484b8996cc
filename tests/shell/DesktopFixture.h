#pragma once

#include "shell/ShellServices.h"
#include "support/ManualScheduler.h"
#include "support/TempDir.h"
#include "support/Xvfb.h"

#include "editor/EditorServices.h"
#include "engine/ActionDispatcher.h"
#include "platform/fake/FakePowerAssertions.h"
#include "stores/ScenarioSnapshots.h"
#include "stores/TableCaptureStore.h"

#include <QApplication>
#include <QWidget>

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

// Saves a picture of the widget's window under the build's screenshot folder; answers its path.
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
    Preferences preferences{dir.path() / "preferences.json"};
    ActionStore actions{dir.path() / "actions.sqlite3"};
    OCRSnapshotStore snapshots{dir.path() / "snapshots"};
    TemplateImageStore templates{dir.path() / "templates"};
    ScenarioStore scenarios{dir.path() / "scenarios.json", ScenarioSideStores{&actions, &snapshots, &templates}};
    FlowModeStore flowModes{dir.path() / "flowModes.json"};
    TableCaptureStore captures{dir.path() / "tables"};
    TableStore tables{dir.path(), TableStoreLinks{&captures, &snapshots, &templates, &actions}};
    RunCoordinator runCoordinator;
    ManualScheduler scheduler;
    RunnerRegistry registry{preferences};
    // One writer of undo states for every tab, as the program has.
    ScenarioSnapshotWriter undoStates{scenarios};
    ActionDispatcher dispatcher;
    std::shared_ptr<FakePowerAssertions> power = std::make_shared<FakePowerAssertions>();

    // Makes the key listener of each new runner; a quiet one when empty.
    std::function<std::shared_ptr<RunListener>()> keyListenerFactory;

    EditorServices editorServices();

    ShellServices shellServices() { return ShellServices{editorServices(), nullptr, nullptr}; }

    // A scenario of click actions with these names, added at the end of the tree and saved.
    Scenario addScenario(const std::string& name, const std::vector<std::string>& actionNames);
    // The saved row of an action, read back into a probe; nothing without a row.
    std::optional<Dictionary> savedRow(const std::string& actionId);
};

}  // namespace zemblaro::testing

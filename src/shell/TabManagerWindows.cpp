#include "shell/TabManagerWindows.h"

#include "editor/ViewController.h"
#include "library/FlowModeManagerWindow.h"
#include "library/ScenarioManagerWindow.h"

#include <QPointer>
#include <QTimer>

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace zemblaro {

namespace {

struct TabWindows
{
    QPointer<ScenarioListEditorWindowController> scenarioManager;
    QPointer<FlowModeListEditorWindowController> flowModeManager;
    // The scenario the manager chose, not yet made the tab's own.
    std::optional<std::string> pendingScenario;
};

// Making a scenario current starts the tab's undo history afresh, so a change the manager made
// is recorded first; a choice without a change follows on the main queue.
void takePendingScenario(TabWindows& windows, ViewController& tab)
{
    if (auto id = std::exchange(windows.pendingScenario, std::nullopt))
        tab.selectScenarioFromManager(*id);
}

}  // namespace

void attachManagerWindows(ViewController* editor, const ShellServices& services)
{
    auto windows = std::make_shared<TabWindows>();
    QPointer<ViewController> tab(editor);
    EditorServices e = services.editor;

    editor->onShowScenarioManager = [windows, tab, e] {
        if (!tab)
            return;
        if (!windows->scenarioManager) {
            auto* window = new ScenarioListEditorWindowController(
                ScenarioManagerServices{
                    e.scenarios, e.notifications, e.logger, e.preferences, e.snapshots, e.templates, &e.tables},
                tab);
            window->onScenarioSelected = [windows, tab](const std::string& id) {
                windows->pendingScenario = id;
                QTimer::singleShot(0, tab, [windows, tab] {
                    if (tab)
                        takePendingScenario(*windows, *tab);
                });
            };
            window->onMutated = [windows, tab] {
                if (!tab)
                    return;
                tab->undoHistory().coordinator().recordChange();
                takePendingScenario(*windows, *tab);
            };
            // The window has closed itself; the recording goes into a new scenario of this tab.
            window->onBeginSequenceRecording = [tab] {
                if (tab)
                    tab->sequenceRecording().beginSequenceRecording();
            };
            windows->scenarioManager = window;
        }
        windows->scenarioManager->showSelecting(tab->currentScenarioIndex());
    };

    editor->onShowFlowModeManager = [windows, tab, e] {
        if (!tab)
            return;
        if (!windows->flowModeManager) {
            auto* window = new FlowModeListEditorWindowController(
                FlowModeManagerServices{e.flowModes, e.notifications, e.logger, e.preferences}, tab);
            window->onFlowModeSelected = [tab](const std::string& id) {
                if (tab)
                    tab->selectFlowMode(id);
            };
            window->onMutated = [tab] {
                if (tab)
                    tab->showDetailForSelection();
            };
            windows->flowModeManager = window;
        }
        windows->flowModeManager->showSelectingIndex(tab->currentFlowModeIndex());
    };
}

}  // namespace zemblaro

#pragma once

#include "core/Observable.h"
#include "core/UndoCoordinator.h"
#include "editor/ActionKinds.h"
#include "editor/ActionListEditing.h"
#include "editor/EditorServices.h"
#include "editor/EditorUndo.h"
#include "editor/LogText.h"
#include "editor/PositionShift.h"
#include "editor/RunControl.h"
#include "editor/ScenarioTransfer.h"
#include "editor/SequenceRecordingControl.h"
#include "stores/RunnerRegistry.h"
#include "stores/ScenarioSnapshots.h"

#include <QColor>
#include <QDateTime>
#include <QPalette>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTabBar;
class QToolButton;
class QVBoxLayout;

namespace zemblaro {

class ActionDetailBuilder;
class ShiftPositionsSheet;
class ActionListItemModel;
class ActionTableView;
class AppearanceAwareContainer;
struct BoundAction;

// Where a tab reports the end of a run that the web service started. Called on the main thread;
// the reporter sends on its own and never makes the tab wait.
class RemoteRunReporter
{
public:
    virtual ~RemoteRunReporter() = default;
    virtual void
    reportTriggerStatus(const std::string& id, const std::string& status, const std::optional<std::string>& error)
        = 0;
    virtual void reportScriptStatus(const std::string& id,
                                    const std::string& status,
                                    const std::optional<std::string>& error,
                                    const std::optional<std::string>& result)
        = 0;
};

// One Runner tab's editor of its scenario: the toolbar, the action list, the detail pane and the
// log pane. It binds the current scenario's actions so that every edit is saved, and records
// undo steps of whole states. Main thread only.
class ViewController final : public QWidget, public RunnerRegistry::Runner
{
public:
    static constexpr std::chrono::milliseconds kSaveWindow{500};

    explicit ViewController(EditorServices services, QWidget* parent = nullptr);
    ~ViewController() override;

    // The action list's current value: the working list of the current scenario.
    Observable<std::vector<AutoActionPtr>> actions;
    Observable<bool> isRunning{false};

    std::int64_t currentScenarioIndex() const { return m_currentScenarioIndex; }

    std::int64_t currentFlowModeIndex() const { return m_currentFlowModeIndex; }

    std::optional<std::string> currentScenarioId() const override;

    // The tab's undo history: the states it records, Undo and Redo.
    EditorUndo& undoHistory() { return m_undo; }

    const std::string& runnerKey() const { return m_runnerKey; }

    // A new key gives the tab a new runner that logs under it, unless a run is under way.
    void setRunnerKey(std::string key);

    // Makes the scenario with this identifier current; nothing when there is none.
    void selectScenario(const std::string& id);
    void selectScenarioFromManager(const std::string& id);
    void saveLastScenarioId();
    void restoreLastScenario();
    void refreshScenarioButtonTitle();
    void refreshFlowModeButtonTitle();
    // Makes the current scenario's actions the working list. Binding only reads: the actions are
    // brought up to date from the action store, and from then on each real change of an observed
    // field is saved (the first at once, then the latest once per save window) and recorded as
    // an undo step once the event that made it is over.
    void bindCurrentScenarioActions(std::optional<std::int64_t> selectingRow = std::nullopt);
    // Shows the rows of `actions` afresh; the selection is cleared.
    void reloadTable();
    void actionFieldsDidChange(const AutoActionPtr& action);
    // Saves now every change still held in its save window and records the undo step of an edit
    // still waiting for the end of its event.
    void flushPendingSaves();

    void addEmptyScenario();
    void duplicateCurrentScenario();
    std::string uniqueCopyName(const std::string& name) const;

    // The operations on the action list: insert, delete, duplicate, copy, paste, toggle, reorder.
    ActionListEditing& listEditing() { return *m_listEditing; }

    // The import and export of scenarios.
    ScenarioTransfer& transfer() { return *m_transfer; }

    // True while the slot is held for the scenario this tab shows: the list may not change.
    bool isLockedByOtherRunner() const;

    // The tab's runs: starting, stopping, the queue and the state shown.
    RunControl& runControl() { return *m_runControl; }

    // Stops every running tab of the registry, logging the reason in each.
    void stopAllRunners(const std::string& reason);
    bool isSelectedTab() const;
    // Makes the scenario with this identifier current for a move; false when it does not exist.
    bool switchToScenario(const std::string& id);

    bool editLocked() const { return m_detailLockOverlay != nullptr; }

    // Set by the tab bar: whether this tab is the one its window shows, and a tab to show.
    std::function<bool(const ViewController*)> isSelectedInContainer;
    std::function<void(int index)> selectTabInContainer;
    // Receives the reports of remote runs; nothing sends them without it.
    RemoteRunReporter* remoteReporter = nullptr;

    // The tab's sequence recording and its Shift Positions.
    SequenceRecordingControl& sequenceRecording() { return *m_sequenceRecording; }

    PositionShift& positionShift() { return *m_positionShift; }

    // Whether the local puzzle solver answered its health check; process-wide, main thread.
    static inline bool puzzleSolverAvailable = false;

    // Fills `menu` with one item per insertable kind, each appending an action to this tab.
    static void fillInsertMenu(QMenu* menu, bool puzzleAvailable, const std::function<void(const ActionType&)>& choose);

    // The index of the action the tab's run executes; its row is tinted and shows the delay ring.
    std::optional<std::int64_t> currentRunningIndex() const { return m_currentRunningIndex; }

    void setCurrentRunningIndex(std::optional<std::int64_t> index);

    std::int64_t selectedRow() const;
    void selectRow(std::int64_t row);
    bool isLogOpen() const;
    void setLogOpen(bool open);

    // Called whenever the enabled state of the tab's menu items may have changed.
    std::function<void()> onMenuStateChanged;
    // Called after this tab recorded a step that changed the named scenarios.
    std::function<void(const std::set<std::string>& scenarioIds)> onScenariosEdited;
    // Asked to open the settings window.
    std::function<void()> onSettings;
    // Asked to open the Variables and the Shared Scripts windows.
    std::function<void()> onVariables;
    std::function<void()> onSharedScripts;
    // Asked to open the tab's Scenario Manager and Flow Mode Manager (the scenario and flow-mode
    // buttons); without them the buttons list the scenarios and modes to choose from.
    std::function<void()> onShowScenarioManager;
    std::function<void()> onShowFlowModeManager;

    // Makes the flow mode with this identifier the tab's current one; nothing when there is none.
    void selectFlowMode(const std::string& id);
    // Rebuilds the detail pane of the selected action.
    void showDetailForSelection();

private:
    void buildInterface();
    void buildToolbar(QVBoxLayout& root);
    void buildPanes(QVBoxLayout& root);
    void setupScenarioButton();
    void styleSettingsButton();
    void setupIconButtons();
    void setupFlowModeButton();
    void setupActionList();
    void setupLogPane();
    void showScenarioMenu();
    void setupContextMenu();
    void showContextMenu(const QPoint& position);
    void refillInsertMenus();
    void showFlowModeMenu();
    void scenarioStoreDidChange(bool causedHere);
    void flowModeStoreDidChange();
    ActionDetailBuilder& detailBuilder();
    void reloadRow(std::int64_t row);
    // Brings the rows' names, kinds and dimming in line with the actions, keeping the selection.
    void refreshRows();
    // What the run control and the list operations read of the tab and ask of it.
    RunControl::Tab runControlTab();
    ActionListEditing::Tab listEditingTab();
    SequenceRecordingControl::Tab sequenceRecorderTab();
    PositionShift::Tab positionShiftTab();
    EditorUndo::Tab undoTab();
    void showRunningRow(std::optional<std::int64_t> index);
    void updateEditLock(const std::optional<std::string>& activeScenarioId);
    void setEditLocked(bool locked);
    void showLog(const std::string& text);
    void subscribeRunCoordinator();
    // Saves the scenario store, marking the change as this editor's own.
    void saveScenarioStore();
    // Runs a change of the scenario store marked as this editor's own.
    void changeAsOwn(const std::function<void()>& change);
    std::vector<std::int64_t> selectedRows() const;
    // Binds the current scenario again, keeping the rows selected, and shows the selection.
    void bindKeepingSelection();
    // A bound action's observed fields were pushed; only a real change is saved and recorded.
    void boundFieldsChanged(BoundAction& bound);
    // Records an edit of the bound actions or of the detail form: a step of its own, or part of
    // the step of the edit group still open.
    void recordEdit();
    // Ends the edit group: what changed since its step joins that step.
    void closeEditGroup();
    // Makes the scenario at `index` current and binds it; the caller resets the baseline or not.
    void makeScenarioCurrent(std::int64_t index);
    // Making another scenario current is an undo step when it has actions (before the caller
    // resets the baseline); nothing when the bound scenario is still `previousScenarioId`.
    void recordScenarioSwitch(const std::string& previousScenarioId);

    EditorServices m_services;
    std::string m_runnerKey;
    std::int64_t m_currentScenarioIndex = 0;
    std::int64_t m_currentFlowModeIndex = 0;
    std::string m_boundScenarioId;
    EditorUndo m_undo;

    std::unique_ptr<DisposeBag> m_actionsBag;
    std::vector<std::shared_ptr<BoundAction>> m_bound;
    // From an edit's step to the end of the event that made it: one user operation changes
    // several fields or actions one by one (a pick sets a point and then an area, a mode change a
    // text and then a count), and every change of it belongs to that one step.
    bool m_editGroupOpen = false;
    // While above zero, changes of the bound actions are taken in without a save or a step: the
    // operation under way saves what it changes and records its own step.
    int m_bindingSignalsHeld = 0;
    DisposeBag m_bag;

    QTabBar* m_groupTab = nullptr;
    QPushButton* m_scenarioButton = nullptr;
    QToolButton* m_settingsButton = nullptr;
    QToolButton* m_variablesButton = nullptr;
    QToolButton* m_tablesButton = nullptr;
    QToolButton* m_sharedScriptsButton = nullptr;
    QPushButton* m_flowModeButton = nullptr;
    ActionTableView* m_tableView = nullptr;
    ActionListItemModel* m_rows = nullptr;
    AppearanceAwareContainer* m_detailContainer = nullptr;
    QPointer<QWidget> m_detailContent;
    std::unique_ptr<DisposeBag> m_detailBag;
    // The newly inserted action whose form starts its point or area pick once it is shown.
    std::optional<std::string> m_automaticPickFor;
    std::unique_ptr<ActionDetailBuilder> m_detailBuilder;
    QWidget* m_detailLockOverlay = nullptr;
    QToolButton* m_logToggleButton = nullptr;
    QPlainTextEdit* m_logTextView = nullptr;
    QMenu* m_contextMenu = nullptr;
    std::vector<std::pair<QMenu*, std::function<std::int64_t()>>> m_insertMenus;
    std::int64_t m_clickedRow = -1;
    std::optional<std::int64_t> m_currentRunningIndex;

    std::unique_ptr<RunControl> m_runControl;
    std::unique_ptr<ScenarioTransfer> m_transfer;
    std::unique_ptr<ActionListEditing> m_listEditing;
    std::unique_ptr<SequenceRecordingControl> m_sequenceRecording;
    std::unique_ptr<PositionShift> m_positionShift;
};

}  // namespace zemblaro

#pragma once

#include "core/Observable.h"
#include "core/UndoCoordinator.h"
#include "editor/ActionKinds.h"
#include "editor/EditorServices.h"
#include "editor/SequenceRecording.h"
#include "engine/RunCoordinator.h"
#include "engine/RunSlotClient.h"
#include "engine/WallClockScheduler.h"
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
#include <thread>
#include <vector>

class QLabel;
class QProgressBar;
class QTimer;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTabBar;
class QToolButton;

namespace zemblaro {

class ActionDetailBuilder;
class ShiftPositionsSheet;
class ActionListItemModel;
class ActionTableView;
class AppearanceAwareContainer;
class DateTimePickerControl;
struct BoundAction;
struct KeyPress;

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

// One piece of the log pane's text: the colour is empty for the line feeds between lines.
struct LogRun
{
    QString text;
    std::optional<QColor> color;
};

// One Runner tab's editor of its scenario: the toolbar, the action list, the detail pane and the
// log pane. It binds the current scenario's actions so that every edit is saved, and records
// undo steps of whole states. Main thread only.
class ViewController final : public QWidget, public UndoSnapshotTarget, public RunnerRegistry::Runner
{
public:
    static constexpr const char* kLastScenarioIdKey = "lastScenarioId";
    static constexpr const char* kIsLogOpenKey = "isLogOpen";
    static constexpr std::chrono::milliseconds kSaveWindow{500};

    static constexpr const char* kScenarioLabel = "Scenario";
    static constexpr const char* kManageScenarios = "Manage scenarios";
    static constexpr const char* kFlowModeLabel = "모드";
    static constexpr const char* kManageFlowModes = "Manage flow modes";
    static constexpr const char* kSettingsTooltip = "Settings";
    static constexpr const char* kSettingsDescription = "설정";
    static constexpr const char* kDatePickerTooltip = "Auto-start time — sequence runs when this time is reached";
    static constexpr const char* kDefaultScenarioBase = "Scenario";
    static constexpr const char* kNewScenarioPrefix = "New ";
    static constexpr const char* kCopyFormat = "%1 copy";
    static constexpr const char* kScenarioAddedLog = "➕ Scenario added: ";
    static constexpr const char* kScenarioDuplicatedLog = "➕ Scenario duplicated: ";
    static constexpr const char* kActionAddedLog = "➕ Action added: ";
    static constexpr const char* kActionsDeletedLog = "🗑 Actions deleted: ";
    static constexpr const char* kInsertAboveItem = "Insert Above";
    static constexpr const char* kInsertBelowItem = "Insert Below";
    static constexpr const char* kAddActionItem = "Add Action";
    static constexpr const char* kCopyItem = "Copy";
    static constexpr const char* kPasteItem = "Paste";
    static constexpr const char* kDuplicateItem = "Duplicate";
    static constexpr const char* kDeleteItem = "Delete";
    static constexpr const char* kToggleDisableItem = "Toggle Disable";
    static constexpr const char* kActionsPastedLog = "📋 Actions pasted: ";
    static constexpr const char* kPasteRefusedLog = "⚠️ The clipboard holds no actions to paste";
    static constexpr const char* kAutomationStoppedLog = "⏹ Automation stopped";
    static constexpr const char* kNewScenarioItem = "New Scenario";
    static constexpr const char* kDuplicateScenarioItem = "Duplicate Scenario";
    static constexpr const char* kImportItem = "Import Scenarios…";
    static constexpr const char* kExportAllItem = "Export All Scenarios…";
    static constexpr const char* kScenariosExportedLog = "💾 Scenarios exported: ";
    static constexpr const char* kExportFailedLog = "⚠️ Export failed: ";
    static constexpr const char* kScenarioImportedLog = "📥 Scenario imported: ";
    static constexpr const char* kScenariosImportedLog = "📥 Scenarios imported: ";
    static constexpr const char* kImportFailedLog = "⚠️ Import failed: ";
    static constexpr const char* kCannotWriteFile = "The file could not be written.";
    static constexpr const char* kReplaceAllMessage = "Replace all scenarios?";
    static constexpr const char* kReplaceAllInformative
        = "The import replaces every scenario, flow mode and table with those of the file. A copy of the "
          "current scenario file is kept beside it.";
    static constexpr const char* kReplaceVariablesText = "It also replaces all variables: ";
    static constexpr const char* kKeepVariablesText = "The file carries no variables, so the variables here are kept (";
    // The informative text of the question: what goes, with the variables counted (`incoming`:
    // how many the file carries, nothing when it carries no list of them).
    static std::string replaceAllInformative(std::size_t current, std::optional<std::size_t> incoming);
    static constexpr const char* kReplaceAllButton = "Replace";
    static constexpr const char* kReplaceAllCancelButton = "Cancel";
    static constexpr const char* kStartTitle = "Start";
    static constexpr const char* kStopTitle = "Stop";
    static constexpr const char* kReadyText = "Ready";
    static constexpr const char* kDoneText = "✓ Done";
    static constexpr const char* kFailedText = "⚠️ Failed";
    static constexpr const char* kScheduledPrefix = "⏰ 예약: ";
    static constexpr const char* kScheduledStartLog = "▶ Automation start (scheduled: ";
    static constexpr const char* kTargetInPastLine = "Target time is in the past!";
    static constexpr const char* kRunningPrefix = "▶ ";
    static constexpr const char* kErrorPrefix = "⚠️ ";
    static constexpr const char* kEditLockText = "🔒 다른 창에서 실행 중 — 편집 잠금";
    static constexpr const char* kEscReason = "Aborted via ESC key";
    static constexpr const char* kStopLinePrefix = "⏹ ";
    static constexpr const char* kScenarioSwitchLog = "➡️ Scenario switch: ";
    static constexpr const char* kScenarioMissingLog = "⚠️ Scenario not found (id=";
    static constexpr const char* kScenarioMissingEnd = ") — ending automation";
    static constexpr const char* kStatusSucceeded = "succeeded";
    static constexpr const char* kStatusFailed = "failed";
    static constexpr const char* kStoppedError = "stopped";
    static constexpr int kTickMs = 100;
    static constexpr int kProgressSteps = 1000;

    // Key codes of the number row and the keys the running tab reacts to.
    static constexpr int kReturnKey = 36;
    static constexpr int kKeypadEnterKey = 76;
    static constexpr int kEscapeKey = 53;
    // The tab index (0-8) of a number key 1-9; nothing for other keys.
    static std::optional<int> tabIndexForKeyCode(int keyCode);

    static constexpr const char* kRecordingStartLog = "⏺ Sequence recording start: ";
    static constexpr const char* kRecordingStartSuffix = " — ESC to stop";
    static constexpr const char* kRecordingEndLog = "⏹ Sequence recording end — ";
    static constexpr const char* kRecordingEndSuffix = " actions";
    static constexpr const char* kShiftLockedLog = "🔒 Running in another window — cannot shift positions";
    static constexpr const char* kShiftLocked = "Cannot edit — this scenario is running in another window.";
    static constexpr const char* kShiftZero = "Offset is (0, 0) — nothing to move.";
    static constexpr const char* kShiftNothing = "No actions with coordinates to shift.";
    static constexpr const char* kShiftedFormat = "Shifted %1 action(s) by (%2, %3).";
    static constexpr const char* kShiftedLogPrefix = "↔️ ";

    explicit ViewController(EditorServices services, QWidget* parent = nullptr);
    ~ViewController() override;

    // The action list's current value: the working list of the current scenario.
    Observable<std::vector<AutoActionPtr>> actions;
    Observable<bool> isRunning{false};

    std::int64_t currentScenarioIndex() const { return m_currentScenarioIndex; }

    std::int64_t currentFlowModeIndex() const { return m_currentFlowModeIndex; }

    std::optional<std::string> currentScenarioId() const override;

    UndoCoordinator& undoCoordinator() { return m_undoCoordinator; }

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
    // Adds a new action of `type` after the selected row (at the end without one).
    void appendAction(const ActionType& type);
    // Adds a new action of `type` at `position` (clamped to the list) and selects it.
    void insertAction(const ActionType& type, std::int64_t position);
    // The rows an operation on `clickedRow` acts on: the selection when the row is part of it,
    // else the row alone; nothing for a row outside the list.
    std::vector<std::int64_t> rowsForClick(std::int64_t clickedRow) const;
    void deleteActions(const std::vector<std::int64_t>& rows);
    void duplicateAction(std::int64_t row);
    // Inserts copies of the rows' actions, under fresh identifiers, after the last of them.
    void duplicateActions(const std::vector<std::int64_t>& rows);
    void toggleDisabled(const std::vector<std::int64_t>& rows);
    // Puts the rows' actions on the clipboard with their images.
    void copyActions(const std::vector<std::int64_t>& rows);
    // Inserts the clipboard's actions at `position` (clamped), each under a fresh identifier.
    void pasteActions(std::int64_t position);
    // Writes every scenario, flow mode and table with their images to `file`; false on failure.
    bool exportAllScenarios(const std::filesystem::path& file);
    // Reads a full export (replacing the tree after a confirmation) or a single-scenario export
    // (added as a new scenario); the undo history starts afresh. False when nothing was imported.
    bool importScenarios(const std::filesystem::path& file);
    // Moves the dragged rows after the user confirmed; false when nothing moved.
    bool acceptDrop(const std::vector<std::string>& items, std::int64_t dropRow);

    // True while the slot is held for the scenario this tab shows: the list may not change.
    bool isLockedByOtherRunner() const;

    // Stops a run or withdraws the wait for the run slot; the tab is closing.
    void teardownRun();
    // The Start button: a stop while running, else a start at the picker's minute.
    void onStart();
    // Starts at once, as the Start button does with a time that has come.
    void startNow();
    void startFromTrigger(const std::string& scenarioId,
                          const std::optional<std::string>& flowModeId,
                          const std::string& triggerId);
    void startSharedScript(const std::string& id, const std::string& source);
    // Stops every running tab of the registry, logging the reason in each.
    void stopAllRunners(const std::string& reason);
    void handleGlobalKey(const KeyPress& key);
    bool isSelectedTab() const;
    void startCountdown(const QDateTime& target);
    // Makes the scenario with this identifier current for a move; false when it does not exist.
    bool switchToScenario(const std::string& id);

    const std::shared_ptr<AutomationRunner>& runner() const { return m_runner; }

    RunCoordinator::TokenRef coordinatorToken() const { return m_slot ? m_slot->token() : nullptr; }

    const std::optional<std::string>& pendingTriggerId() const { return m_pendingTriggerId; }

    const std::optional<std::string>& pendingScriptId() const { return m_pendingScriptId; }

    // How many run tasks this tab has begun, and whether one is still under way.
    std::uint64_t beganRuns() const { return m_beganRuns; }

    bool runTaskActive() const { return m_runTaskActive; }

    bool editLocked() const { return m_detailLockOverlay != nullptr; }

    DateTimePickerControl* datePicker() const { return m_datePicker; }

    static std::vector<LogRun> attributedLog(const std::string& text, const QPalette& palette);
    static QColor logLineColor(const QString& text, const QPalette& palette);

    // Set by the tab bar: whether this tab is the one its window shows, and a tab to show.
    std::function<bool(const ViewController*)> isSelectedInContainer;
    std::function<void(int index)> selectTabInContainer;
    // Receives the reports of remote runs; nothing sends them without it.
    RemoteRunReporter* remoteReporter = nullptr;

    // Starts the sequence recorder for a new scenario; makes it through `sequenceRecorderFactory`,
    // set by the owner. One recording per tab.
    SequenceRecorderFactory sequenceRecorderFactory;
    void beginSequenceRecording();
    void appendRecordedAction(const AutoActionPtr& action);
    void finishSequenceRecording();

    bool isRecordingSequence() const { return m_sequenceRecorder != nullptr; }

    QWidget* recordingBanner() const;

    // Moves every coordinate of the current scenario; answers the message the sheet shows.
    std::string applyShift(std::int64_t dx, std::int64_t dy);
    // Opens the Shift Positions sheet on this tab's window; nothing while one is open.
    void presentShiftPositionsSheet();
    ShiftPositionsSheet* shiftPositionsSheet() const;

    bool canUndo() const { return m_undoCoordinator.canUndo(); }

    bool canRedo() const { return m_undoCoordinator.canRedo(); }

    bool canCopy() const;
    bool canPaste() const;
    void undo();
    void redo();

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
    // Answers whether a full import may replace every scenario; none: the editor asks the user.
    std::function<bool()> confirmFullImport;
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

    UndoSnapshot makeUndoSnapshot() override;
    void applyUndoSnapshot(const UndoSnapshot& snapshot, const UndoSnapshot& inverse) override;

private:
    void buildInterface();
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
    void applyRunningState(bool running);
    void requestRunSlotAndStart();
    void beginRun(std::uint64_t generation);
    void startRunTask(std::uint64_t generation);
    void runTaskReturned(std::uint64_t generation, std::optional<std::string> failure);
    void runDidFinish();
    void runDidFail(const std::string& message);
    void finishPendingTrigger(const std::optional<std::string>& error);
    void finishPendingScript(const std::optional<std::string>& error);
    void setFlowModeFromRun(const std::string& flowModeId);
    void showRunningRow(std::optional<std::int64_t> index);
    void showRunProgress(std::optional<std::int64_t> index, std::int64_t total, const std::string& name);
    void showLastError(const std::optional<std::string>& error);
    void updateQueueWaitLabel();
    void updateEditLock(const std::optional<std::string>& activeScenarioId);
    void setEditLocked(bool locked);
    void showLog(const std::string& text);
    void subscribeRunner();
    void subscribeRunCoordinator();
    bool askToReplaceAll(std::optional<std::size_t> incomingVariables);
    // Saves the scenario store, marking the change as this editor's own.
    void saveScenarioStore();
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
    std::shared_ptr<int> m_owner = std::make_shared<int>(0);  // the run slot's owner token
    std::string m_runnerKey;
    std::int64_t m_currentScenarioIndex = 0;
    std::int64_t m_currentFlowModeIndex = 0;
    std::string m_boundScenarioId;
    UndoCoordinator m_undoCoordinator;

    std::unique_ptr<ScenarioSnapshotWriter> m_ownSnapshotWriter;
    ScenarioSnapshotWriter* m_snapshotWriter = nullptr;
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
    QPointer<ShiftPositionsSheet> m_shiftPositionsSheet;
    std::unique_ptr<SequenceRecordingSession> m_sequenceRecorder;
    std::unique_ptr<RecordingBanner> m_recordingHUD;
    bool m_recordingHidWindow = false;
    AppearanceAwareContainer* m_detailContainer = nullptr;
    QPointer<QWidget> m_detailContent;
    std::unique_ptr<DisposeBag> m_detailBag;
    // The newly inserted action whose form starts its point or area pick once it is shown.
    std::optional<std::string> m_automaticPickFor;
    std::unique_ptr<ActionDetailBuilder> m_detailBuilder;
    QPushButton* m_startButton = nullptr;
    DateTimePickerControl* m_datePicker = nullptr;
    QLabel* m_progressLabel = nullptr;
    QLabel* m_errorLabel = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QWidget* m_detailLockOverlay = nullptr;
    QToolButton* m_logToggleButton = nullptr;
    QPlainTextEdit* m_logTextView = nullptr;
    QLabel* m_statusLabel = nullptr;
    QMenu* m_contextMenu = nullptr;
    std::vector<std::pair<QMenu*, std::function<std::int64_t()>>> m_insertMenus;
    std::int64_t m_clickedRow = -1;
    std::optional<std::int64_t> m_currentRunningIndex;

    std::shared_ptr<AutomationRunner> m_runner;
    std::unique_ptr<DisposeBag> m_runnerBag;
    std::unique_ptr<RunSlotClient> m_slot;
    std::optional<std::string> m_pendingTriggerId;
    std::optional<std::string> m_pendingScriptId;
    std::optional<std::string> m_pendingScriptSource;
    std::unique_ptr<WallClockScheduler> m_timer;
    QTimer* m_countdownTick = nullptr;
    QTimer* m_elapsedTick = nullptr;
    QTimer* m_moveTimer = nullptr;
    // Every start attempt and every stop draws a new generation; a grant, a run's end or a move
    // delay of an older generation never acts on the tab's current run.
    std::uint64_t m_runGeneration = 0;
    // The run task's thread; the next run begins only once it has returned.
    std::unique_ptr<std::jthread> m_runThread;
    bool m_runTaskActive = false;
    std::optional<std::uint64_t> m_beginWhenIdle;
    std::uint64_t m_beganRuns = 0;
    bool m_applyingSnapshot = false;
};

}  // namespace zemblaro

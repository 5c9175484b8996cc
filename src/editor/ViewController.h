#pragma once

#include "core/Observable.h"
#include "core/UndoCoordinator.h"
#include "editor/ActionKinds.h"
#include "editor/EditorServices.h"
#include "editor/SequenceRecording.h"
#include "engine/RunCoordinator.h"
#include "stores/RunnerRegistry.h"

#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

class QDateTimeEdit;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTabBar;
class QTableWidget;
class QToolButton;

namespace zemblaro {

class ActionDetailBuilder;
class ShiftPositionsSheet;
class ActionTableView;
class AppearanceAwareContainer;
class LatestThrottle;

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
    static constexpr const char* kReplaceAllButton = "Replace";
    static constexpr const char* kReplaceAllCancelButton = "Cancel";
    static constexpr const char* kStartTitle = "Start";
    static constexpr const char* kStopTitle = "Stop";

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

    void setRunnerKey(std::string key) { m_runnerKey = std::move(key); }

    // Makes the scenario with this identifier current; nothing when there is none.
    void selectScenario(const std::string& id);
    void selectScenarioFromManager(const std::string& id);
    void saveLastScenarioId();
    void restoreLastScenario();
    void refreshScenarioButtonTitle();
    void refreshFlowModeButtonTitle();
    void bindCurrentScenarioActions(std::optional<std::int64_t> selectingRow = std::nullopt);
    void actionFieldsDidChange(const AutoActionPtr& action);
    // Saves now every change still held in its save window.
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
    void onStart();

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
    void showDetailForSelection();
    ActionDetailBuilder& detailBuilder();
    void reloadTable();
    void reloadRow(std::int64_t row);
    // Brings the rows' names, kinds and dimming in line with the actions, keeping the selection.
    void refreshRows();
    void applyRunningState(bool running);
    void requestRunSlotAndStart();
    void runEnded();
    bool askToReplaceAll();
    // Saves the scenario store, marking the change as this editor's own.
    void saveScenarioStore();

    EditorServices m_services;
    std::shared_ptr<int> m_owner = std::make_shared<int>(0);  // the run slot's owner token
    std::string m_runnerKey;
    std::int64_t m_currentScenarioIndex = 0;
    std::int64_t m_currentFlowModeIndex = 0;
    std::string m_boundScenarioId;
    UndoCoordinator m_undoCoordinator;

    std::unique_ptr<DisposeBag> m_actionsBag;
    std::vector<std::shared_ptr<LatestThrottle>> m_throttles;
    DisposeBag m_bag;

    QTabBar* m_groupTab = nullptr;
    QPushButton* m_scenarioButton = nullptr;
    QToolButton* m_settingsButton = nullptr;
    QToolButton* m_variablesButton = nullptr;
    QToolButton* m_tablesButton = nullptr;
    QToolButton* m_sharedScriptsButton = nullptr;
    QPushButton* m_flowModeButton = nullptr;
    ActionTableView* m_tableView = nullptr;
    QPointer<ShiftPositionsSheet> m_shiftPositionsSheet;
    std::unique_ptr<SequenceRecordingSession> m_sequenceRecorder;
    std::unique_ptr<RecordingBanner> m_recordingHUD;
    bool m_recordingHidWindow = false;
    AppearanceAwareContainer* m_detailContainer = nullptr;
    QPointer<QWidget> m_detailContent;
    std::unique_ptr<DisposeBag> m_detailBag;
    std::unique_ptr<ActionDetailBuilder> m_detailBuilder;
    QPushButton* m_startButton = nullptr;
    QDateTimeEdit* m_datePicker = nullptr;
    QToolButton* m_logToggleButton = nullptr;
    QPlainTextEdit* m_logTextView = nullptr;
    QLabel* m_statusLabel = nullptr;
    QMenu* m_contextMenu = nullptr;
    std::vector<std::pair<QMenu*, std::function<std::int64_t()>>> m_insertMenus;
    std::int64_t m_clickedRow = -1;
    std::optional<std::int64_t> m_currentRunningIndex;

    std::shared_ptr<AutomationRunner> m_runner;
    RunCoordinator::TokenRef m_token;
    std::unique_ptr<std::jthread> m_runThread;
    bool m_applyingSnapshot = false;
    bool m_binding = false;
};

}  // namespace zemblaro

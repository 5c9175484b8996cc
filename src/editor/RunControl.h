#pragma once

#include "core/Observable.h"
#include "editor/EditorServices.h"
#include "engine/RunCoordinator.h"
#include "engine/RunSlotClient.h"
#include "engine/RunThreads.h"
#include "engine/WallClockScheduler.h"

#include <QDateTime>
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;
class QWidget;

namespace zemblaro {

class DateTimePickerControl;
class RemoteRunReporter;
struct KeyPress;

// A Runner tab's side of its runs: the running flag's stop steps, the run slot, the run on the
// program's run threads, the end of a run, the remote runs' reports, the countdown and the elapsed
// time, the displays of the run's state and the keys a run listens to. Main thread only.
class RunControl final : public QObject
{
public:
    static constexpr int kTickMs = 100;
    static constexpr int kProgressSteps = 1000;
    // Key codes of the keys the running tab reacts to.
    static constexpr int kReturnKey = 36;
    static constexpr int kKeypadEnterKey = 76;
    static constexpr int kEscapeKey = 53;
    // The tab index (0-8) of a number key 1-9; nothing for other keys.
    static std::optional<int> tabIndexForKeyCode(int keyCode);

    // What the run control reads of its tab and asks of it.
    struct Tab
    {
        Observable<bool>& isRunning;
        std::function<std::optional<std::string>()> currentScenarioId;
        std::function<std::int64_t()> currentScenarioIndex;
        std::function<std::int64_t()> currentFlowModeIndex;
        // The working list that a run runs.
        std::function<std::vector<AutoActionPtr>()> actions;
        std::function<const std::string&()> runnerKey;
        // Makes a scenario current as the manager's choice does; for a remote trigger.
        std::function<void(const std::string& id)> selectScenarioFromManager;
        // Makes a scenario current for a run's move on to it; false when it does not exist.
        std::function<bool(const std::string& id)> switchToScenario;
        std::function<void(const std::string& id)> selectFlowMode;
        // Shows which row the run executes (none: no row).
        std::function<void(std::optional<std::int64_t> index)> showRunningRow;
        // Whether the tab is the one its window shows, and a tab of that window to show.
        std::function<bool()> isSelectedTab;
        std::function<void(int index)> selectTab;
        // Where the ends of remote runs are reported; nothing is sent while it answers none.
        std::function<RemoteRunReporter*()> reporter;
        // Stops every running tab of the program, logging the reason in each (the ESC key).
        std::function<void(const std::string& reason)> stopAllRunners;
    };

    // Builds the controls of the run's state with `parent` as their parent; the tab lays them out
    // and destroys this before them.
    RunControl(EditorServices& services, Tab tab, QWidget* parent);
    ~RunControl() override;

    QPushButton* startButton() const { return m_startButton; }

    DateTimePickerControl* datePicker() const { return m_datePicker; }

    QLabel* statusLabel() const { return m_statusLabel; }

    QLabel* progressLabel() const { return m_progressLabel; }

    QLabel* errorLabel() const { return m_errorLabel; }

    QProgressBar* progressBar() const { return m_progressBar; }

    // Subscribes the stop steps to the running flag; they run at once with its value.
    void attach();

    // A new key gives the tab a new runner that logs under it, unless a run is under way.
    void useRunnerKey(const std::string& key);

    const std::shared_ptr<AutomationRunner>& runner() const { return m_runner; }

    RunCoordinator::TokenRef coordinatorToken() const { return m_slot ? m_slot->token() : nullptr; }

    const std::optional<std::string>& pendingTriggerId() const { return m_pendingTriggerId; }

    const std::optional<std::string>& pendingScriptId() const { return m_pendingScriptId; }

    // How many runs this tab has begun, and whether one is still under way.
    std::uint64_t beganRuns() const { return m_beganRuns; }

    bool runTaskActive() const { return m_runId.has_value(); }

    // The Start button: a stop while running, else a start at the picker's minute.
    void onStart();
    // Starts at once, as the Start button does with a time that has come.
    void startNow();
    void startFromTrigger(const std::string& scenarioId,
                          const std::optional<std::string>& flowModeId,
                          const std::string& triggerId);
    void startSharedScript(const std::string& id, const std::string& source);
    void startCountdown(const QDateTime& target);
    // Stops a run or withdraws the wait for the run slot; the tab is closing.
    void teardownRun();
    void handleGlobalKey(const KeyPress& key);

private:
    void buildControls(QWidget* parent);
    void subscribeRunner();
    void applyRunningState(bool running);
    void requestRunSlotAndStart();
    void beginRun(std::uint64_t generation);
    void prepareRunner();
    void startRunTask(std::uint64_t generation);
    void runTaskReturned(std::uint64_t generation, const std::optional<std::string>& failure);
    void runDidFinish();
    void moveOn(double delaySeconds);
    void runDidFail(const std::string& message);
    void reportPending(const std::optional<std::string>& error);
    void finishPendingTrigger(const std::optional<std::string>& error);
    void finishPendingScript(const std::optional<std::string>& error);
    void showRunProgress(std::optional<std::int64_t> index, std::int64_t total, const std::string& name);
    void showLastError(const std::optional<std::string>& error);
    void updateQueueWaitLabel();

    EditorServices& m_services;
    Tab m_tab;
    std::shared_ptr<int> m_owner = std::make_shared<int>(0);  // the run slot's owner token

    QPushButton* m_startButton = nullptr;
    DateTimePickerControl* m_datePicker = nullptr;
    QLabel* m_statusLabel = nullptr;
    QLabel* m_progressLabel = nullptr;
    QLabel* m_errorLabel = nullptr;
    QProgressBar* m_progressBar = nullptr;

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
    // The run under way on the run threads; the next run begins only once it has returned.
    std::optional<RunThreads::RunId> m_runId;
    std::optional<std::uint64_t> m_beginWhenIdle;
    std::uint64_t m_beganRuns = 0;
    DisposeBag m_bag;
};

}  // namespace zemblaro

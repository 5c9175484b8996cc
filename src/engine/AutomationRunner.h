#pragma once

#include "core/AppLogger.h"
#include "core/AutoAction.h"
#include "core/NotificationCenter.h"
#include "core/Observable.h"
#include "core/Preferences.h"
#include "engine/ActionDispatcher.h"
#include "engine/InterruptibleSleep.h"
#include "engine/OCRDebugWindow.h"
#include "engine/RunListener.h"
#include "engine/SyntheticPointer.h"
#include "platform/PowerAssertions.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace zemblaro {

// The name under which a run keeps the display awake.
inline constexpr const char* displaySleepAssertionName = "Zemblaro automation in progress";

// What a runner is built on. The dispatcher, the preferences and the text-recognition debug
// window are the application's and must be given; the sleeper, the log and the notification
// centre are the process's own unless a test gives others. Without a power backend keeping the
// display awake fails and is logged. Everything given must outlive the runner.
struct RunnerServices
{
    ActionDispatcher& dispatcher;
    Preferences& preferences;
    OCRDebugWindow& debugWindow;  // hidden when a run is stopped
    std::shared_ptr<PowerAssertions> power = {};
    Sleeper& sleeper = MonotonicSleeper::shared();
    AppLogger& logger = AppLogger::shared();  // every line of the run and its handlers
    NotificationCenter& notifications = NotificationCenter::defaultCenter();
    std::shared_ptr<SyntheticPointer> pointer = {};  // releases a button a script still holds
    std::function<void()> hideApplication = {};      // "hideWindowOnRun": run on the main queue, awaited
    std::function<std::uint64_t()> jitterDraw = {};  // an integer from 0 to 2^53 inclusive
};

// Runs one scenario's action list for a Runner tab. One runner per tab; one run at a time.
//
// Threads: run() executes on the run's own background thread and is cancelled through its
// std::stop_token; stop() comes from the main thread at any time. The editor sets the fields
// marked "editor" before it starts the run's thread and leaves them alone while it runs. Flags
// are atomics; the script engine's state is guarded by the runner's lock.
class AutomationRunner final
{
public:
    struct NextScenarioRequest
    {
        std::string id;
        double delaySeconds = 0;
        bool operator==(const NextScenarioRequest&) const = default;
    };

    // `key` is the stable runner identifier text under which its lines are logged; empty draws
    // a new one.
    AutomationRunner(std::shared_ptr<RunListener> mouseListener,
                     std::shared_ptr<RunListener> keyboardListener,
                     RunnerServices services,
                     std::string key = {});

    AutomationRunner(const AutomationRunner&) = delete;
    AutomationRunner& operator=(const AutomationRunner&) = delete;

    const std::string& key() const { return m_key; }

    const std::shared_ptr<RunListener>& mouseListener() const { return m_mouseListener; }

    const std::shared_ptr<RunListener>& keyboardListener() const { return m_keyboardListener; }

    // Runs the list once on the calling thread, which must not be the main thread (hiding the
    // application waits for it). Returns normally at the end of the list, after an exit or
    // next-scenario request, after a stop and after a failed wait for the run slot; throws
    // CancellationError only when stopped in the pause after hiding the application or in the
    // lead-in pause.
    void run(const std::vector<AutoActionPtr>& actions, std::stop_token stop);

    // Stops a run from outside; the editor requests the run's stop just before. Harmless twice.
    void stop();

    // One action's step: the "→ " line, giving the slot up, the delay and jitter, the handler.
    // Also used by the script engine for named actions and sub-scenarios.
    void executeAction(const AutoActionPtr& action, std::stop_token stop);
    // The handler of the action's kind alone, without line, delay or jitter (transient actions
    // of the script functions). Throws HandlerUnavailableError for an unregistered kind.
    void runHandler(const AutoActionPtr& action, std::stop_token stop);
    void runAI(const AutoActionPtr& action, std::stop_token stop);
    void runPuzzle(const AutoActionPtr& action, std::stop_token stop);
    void runTableCapture(const AutoActionPtr& action, std::stop_token stop);

    // Whether the action's skip condition holds (a blank or failing condition never does); also
    // used by the script engine's sub-scenarios.
    bool skipConditionHolds(const AutoAction& action);

    bool actionAllowsExternalTriggers(const AutoAction& action) const;
    bool firstEnabledActionAllowsTriggers(const std::vector<AutoActionPtr>& actions) const;
    bool shouldYieldSlot(const AutoAction& action) const;

    // Runner-side tasks of script host functions, cancelled by stop(). Answers the task's id.
    std::string registerScriptTask(std::stop_source task);
    void removeScriptTask(const std::string& id);
    void cancelScriptTasks();

    // Logs with the runner's key.
    void log(std::string_view message) const;

    // The log the runner writes to; handlers print their standard-output lines through it.
    AppLogger& logger() const { return m_logger; }

    Sleeper& sleeper() const { return m_sleeper; }

    // The text-recognition debug window, which the OCR actions hide when they end.
    OCRDebugWindow& ocrDebugWindow() const { return m_debugWindow; }

    // The input synthesis's pointer, for a script's raw mouse events; nullptr without one.
    const std::shared_ptr<SyntheticPointer>& pointer() const { return m_pointer; }

    // Progress, published from the run's thread; subscribers move to the main thread themselves.
    Observable<std::optional<std::int64_t>> currentIndex{std::nullopt};
    Observable<std::int64_t> totalCount{0};
    Observable<std::string> currentName{std::string()};
    Observable<std::optional<std::string>> lastError{std::nullopt};

    // Editor fields.
    std::optional<std::string> currentScenarioId;
    std::optional<std::string> currentScenarioName;
    std::optional<std::string> currentFlowModeId;
    std::function<void(const std::string& flowModeId)> onSetFlowMode;
    // Gives the run slot up; returns once it is given up (or was not held).
    std::function<void()> releaseSlot;
    // Waits until the slot is held again: true then, false when the run was stopped meanwhile.
    std::function<bool(std::stop_token)> reacquireSlot;

    // Flags read between steps and by the handlers.
    std::atomic<bool> waitDone{false};
    std::atomic<bool> scriptStopRequested{false};
    std::atomic<bool> scenarioExitRequested{false};
    std::atomic<bool> scriptSlotYielded{false};
    // The display-sleep assertion held during a run; 0 means none.
    std::atomic<std::uint32_t> displaySleepAssertion{0};

    // Script engine state (guarded).
    std::optional<NextScenarioRequest> nextScenarioRequest() const;
    void setNextScenarioRequest(std::optional<NextScenarioRequest> request);
    std::optional<std::string> currentScriptActionId() const;
    void setCurrentScriptActionId(std::optional<std::string> id);
    std::optional<std::string> lastScriptOutput() const;
    void setLastScriptOutput(std::optional<std::string> output);
    std::vector<std::string> scriptSubScenarioStack() const;
    void setScriptSubScenarioStack(std::vector<std::string> stack);
    Point scriptCoordOrigin() const;
    double scriptCoordScaleX() const;
    double scriptCoordScaleY() const;
    void setScriptCoordinates(Point origin, double scaleX, double scaleY);
    // The button a script's mouse-down holds, and where it went down.
    std::optional<SyntheticPointer::Button> scriptHeldMouseButton() const;
    Point scriptHeldMousePoint() const;
    void setScriptHeldMouseButton(std::optional<SyntheticPointer::Button> button, Point point = {});
    // Releases the button a script still holds (a tagged button-up where it went down), clears
    // it and logs the release; answers whether a button was released. Safe from any thread.
    bool releaseScriptHeldButton();

private:
    void dispatch(const AutoActionPtr& action, std::stop_token stop);
    void invoke(const ActionType& type, const AutoActionPtr& action, std::stop_token stop, std::string argument);
    void waitForEnter(std::stop_token stop);
    std::int64_t jitterMilliseconds();
    void hideApplicationOnMainThread(std::stop_token stop);
    void acquireDisplayAssertion();
    void releaseDisplayAssertion();
    void endRun(const std::string& name);

    const std::string m_key;
    const std::shared_ptr<RunListener> m_mouseListener;
    const std::shared_ptr<RunListener> m_keyboardListener;
    ActionDispatcher& m_dispatcher;
    Preferences& m_preferences;
    OCRDebugWindow& m_debugWindow;
    std::shared_ptr<PowerAssertions> m_power;
    Sleeper& m_sleeper;
    AppLogger& m_logger;
    NotificationCenter& m_notifications;
    std::shared_ptr<SyntheticPointer> m_pointer;
    std::function<void()> m_hideApplication;
    std::function<std::uint64_t()> m_jitterDraw;

    mutable std::mutex m_mutex;
    std::optional<NextScenarioRequest> m_nextScenarioRequest;
    std::optional<std::string> m_currentScriptActionId;
    std::optional<std::string> m_lastScriptOutput;
    std::vector<std::string> m_scriptSubScenarioStack;
    Point m_scriptCoordOrigin{};
    double m_scriptCoordScaleX = 1.0;
    double m_scriptCoordScaleY = 1.0;
    std::optional<SyntheticPointer::Button> m_scriptHeldMouseButton;
    Point m_scriptHeldMousePoint{};

    std::mutex m_scriptTasksMutex;
    std::map<std::string, std::stop_source> m_scriptTasks;
};

}  // namespace zemblaro

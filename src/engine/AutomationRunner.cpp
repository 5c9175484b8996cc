/*
 * Runs a list of actions in order on the calling thread and keeps the state that scripts and
 * handlers share with the run. run() prepares logging, display, slot and keyboard listener, clears
 * the flags of the previous run, then hands each action that is not skipped to executeAction() and
 * checks afterwards for an exit or jump request. stop() cancels script tasks and lets go of held
 * resources, but the loop itself ends through the stop token passed to run(). One mutex guards the
 * script state and the jump request, another the script tasks.
 */
#include "engine/AutomationRunner.h"

#include "core/Constants.h"
#include "core/Identifier.h"
#include "core/MainQueue.h"
#include "core/Unicode.h"
#include "engine/CancellationError.h"

#include <condition_variable>
#include <random>

namespace zemblaro {

namespace {

constexpr const char* defaultRunName = "Scenario";
constexpr const char* startPrefix = "▶️ Start: ";
constexpr const char* endPrefix = "⏹ End: ";
constexpr const char* displaySleepFailurePrefix = "⚠️ Failed to prevent display sleep (err=";
constexpr const char* startWithoutSlotLine
    = "⏸ First action allows external triggers — starting without the run slot";
constexpr const char* skippedDisabledPrefix = "⏭ Skipped (disabled): ";
constexpr const char* skippedConditionPrefix = "⏭ Skipped (condition true): ";
constexpr const char* stoppedWaitingForSlotLine = "⏹ Stopped while waiting for the run slot";
constexpr const char* stoppedPrefix = "⏹ Stopped: ";
constexpr const char* failurePrefix = "⚠️ ";
constexpr const char* failureInfix = " failed: ";
constexpr const char* exitScenarioLine
    = "⏹ exitScenario — 남은 액션을 건너뛰고 시나리오를 종료합니다";
constexpr const char* releasedHeldButtonLine = "🖱 Script: released held mouse button";
constexpr const char* skipConditionErrorPrefix = "⚠️ Skip condition error: ";
constexpr const char* skipConditionUnavailablePrefix
    = "⚠️ Skip condition not evaluated (no script engine), running: ";
constexpr const char* unknownErrorText = "unknown error";

constexpr std::chrono::milliseconds hidePause{150};
constexpr std::chrono::milliseconds leadInPause{100};

// Without a backend there is nothing to keep the display awake with; logged like a failure.
constexpr int noPowerBackendCode = -1;

// Each thread has its own generator, seeded once, so drawing needs no lock. Both bounds are
// included, so the jitter can reach exactly zero and exactly its maximum.
std::uint64_t drawJitterInteger()
{
    thread_local std::mt19937_64 generator{std::random_device{}()};
    std::uniform_int_distribution<std::uint64_t> distribution(0, std::uint64_t{1} << 53);
    return distribution(generator);
}

}  // namespace

// An empty key is replaced by a new identifier, because log lines, capturing and skip conditions
// are all tied to the key. Without a supplied jitter draw, the random one above is used.
AutomationRunner::AutomationRunner(std::shared_ptr<RunListener> mouseListener,
                                   std::shared_ptr<RunListener> keyboardListener,
                                   RunnerServices services,
                                   std::string key)
    : m_key(key.empty() ? newIdentifier() : std::move(key))
    , m_mouseListener(std::move(mouseListener))
    , m_keyboardListener(std::move(keyboardListener))
    , m_dispatcher(services.dispatcher)
    , m_preferences(services.preferences)
    , m_debugWindow(services.debugWindow)
    , m_power(std::move(services.power))
    , m_sleeper(services.sleeper)
    , m_logger(services.logger)
    , m_notifications(services.notifications)
    , m_pointer(std::move(services.pointer))
    , m_hideApplication(std::move(services.hideApplication))
    , m_jitterDraw(services.jitterDraw ? std::move(services.jitterDraw) : drawJitterInteger)
{}

void AutomationRunner::log(std::string_view message) const
{
    m_logger.log(message, m_key);
}

void AutomationRunner::acquireDisplayAssertion()
{
    // Zero means that nothing is held. Returning early keeps a held id from being overwritten,
    // after which it could no longer be released.
    if (displaySleepAssertion.load() != 0)
        return;
    const PowerAssertionResult result = m_power ? m_power->createNoDisplaySleep(displaySleepAssertionName)
                                                : PowerAssertionResult{0, noPowerBackendCode};
    // Failure is only logged: the run goes on and the display may sleep during it.
    if (result.id == 0) {
        log(std::string(displaySleepFailurePrefix) + std::to_string(result.errorCode) + ")");
        return;
    }
    displaySleepAssertion.store(result.id);
}

void AutomationRunner::releaseDisplayAssertion()
{
    // exchange: a stop and the run's own end never release the same assertion twice.
    const std::uint32_t id = displaySleepAssertion.exchange(0);
    if (id != 0 && m_power)
        m_power->release(id);
}

// The common end of a run that reached the action loop, whether it finished, jumped or was stopped
// there. The cancelled exits before the loop do their own, smaller clean-up.
void AutomationRunner::endRun(const std::string& name)
{
    currentIndex.push(std::nullopt);
    currentName.push(std::string());
    totalCount.push(0);
    if (m_keyboardListener)
        m_keyboardListener->stop();
    releaseDisplayAssertion();
    log(endPrefix + name);
    // Comes last so that the end line is still logged while capturing is on.
    m_logger.setCapturing(m_key, false);
}

bool AutomationRunner::skipConditionHolds(const AutoAction& action)
{
    const std::string expression = action.currentDisableExpr();
    if (expression.empty())
        return false;
    const SkipConditionEvaluator evaluator = m_dispatcher.skipConditionEvaluator();
    if (!evaluator) {
        // A condition never stops an action: with nothing to evaluate it, the action runs. A blank
        // expression needs no engine to answer false, so it stays silent as it would with one.
        if (!unicode::trimmed(expression).empty())
            log(skipConditionUnavailablePrefix + action.name());
        return false;
    }
    // An evaluator that throws counts as answering false, so a broken condition makes the action
    // run rather than drop out.
    try {
        return evaluator(expression, m_key);
    } catch (const std::exception& e) {
        log(std::string(skipConditionErrorPrefix) + e.what());
    } catch (...) {
        log(std::string(skipConditionErrorPrefix) + "?");
    }
    return false;
}

// Blocks until the posted block has run or a stop arrives. It must not be called on the thread
// that serves the main queue, since the block could not run while that thread waits here.
void AutomationRunner::hideApplicationOnMainThread(std::stop_token stop)
{
    if (!m_hideApplication)
        return;

    // The pause after hiding counts from the hide itself, so the first action's input never
    // lands on our own window. A stop ends the wait; the pause then notices it.
    struct Hop
    {
        std::mutex mutex;
        std::condition_variable_any done;
        bool hidden = false;
    };

    // Shared with the posted block: after a stop this function returns while the block may still
    // be queued, and it would otherwise lock a destroyed mutex.
    auto hop = std::make_shared<Hop>();
    MainQueue::post([hop, hide = m_hideApplication] {
        // Runs without the lock; only the flag needs it. Setting the flag under the mutex keeps
        // the waiter from missing the notification between its check and its sleep.
        hide();
        std::lock_guard lock(hop->mutex);
        hop->hidden = true;
        hop->done.notify_all();
    });
    std::unique_lock lock(hop->mutex);
    // The predicate also covers a hide that finished before the wait began. The result is ignored
    // because run() sleeps on the same token next.
    hop->done.wait(lock, stop, [&] { return hop->hidden; });
}

void AutomationRunner::run(const std::vector<AutoActionPtr>& actions, std::stop_token stop)
{
    // Switched on before the first log line; both cancelled exits below and endRun() switch it off
    // again.
    m_logger.setCapturing(m_key, true);

    // A missing or blank scenario name becomes "Scenario" in the start and end lines.
    std::string name = unicode::trimmed(currentScenarioName.value_or(std::string()));
    if (name.empty())
        name = defaultRunName;
    log(startPrefix + name);

    acquireDisplayAssertion();

    bool startedWithoutSlot = false;
    if (releaseSlot && reacquireSlot && firstEnabledActionAllowsTriggers(actions)) {
        log(startWithoutSlotLine);
        releaseSlot();
        startedWithoutSlot = true;
    }

    if (Constants::hideWindowOnRun(m_preferences)) {
        hideApplicationOnMainThread(stop);
        // A stop here comes before the listener is started and progress is published, so only the
        // display assertion and capturing have to be undone.
        if (!m_sleeper.sleepFor(hidePause, stop)) {
            releaseDisplayAssertion();
            log(endPrefix + name);
            m_logger.setCapturing(m_key, false);
            throw CancellationError();
        }
    }

    m_notifications.post(actionSequenceWillStartNotification, this);

    if (m_keyboardListener) {
        // Stopping first means a listener still active from earlier is restarted instead of
        // started a second time.
        m_keyboardListener->stop();
        m_keyboardListener->start();
    }

    totalCount.push(static_cast<std::int64_t>(actions.size()));
    lastError.push(std::nullopt);
    // A request left from the previous run would end this one right after its first executed
    // action.
    setNextScenarioRequest(std::nullopt);
    // stop() leaves this flag set; without the reset, registerScriptTask() would cancel each new
    // task as soon as it was added.
    scriptStopRequested.store(false);
    scenarioExitRequested.store(false);

    // The listener may be active by now, so this exit stops it in addition to the clean-up of the
    // earlier one.
    if (!m_sleeper.sleepFor(leadInPause, stop)) {
        if (m_keyboardListener)
            m_keyboardListener->stop();
        releaseDisplayAssertion();
        log(endPrefix + name);
        m_logger.setCapturing(m_key, false);
        throw CancellationError();
    }

    bool executedAny = false;
    for (std::size_t i = 0; i < actions.size(); ++i) {
        // A stop noticed from here on leads to endRun() and a normal return, while the stops
        // before the loop throw CancellationError. Callers have to expect both.
        if (stop.stop_requested())
            break;
        const AutoActionPtr& action = actions[i];
        const std::string actionName = action->name();
        // Published before the skip checks, so observers see skipped actions pass too. The index
        // starts at 0.
        currentIndex.push(static_cast<std::int64_t>(i));
        currentName.push(actionName);

        if (action->currentDisabled()) {
            log(skippedDisabledPrefix + actionName);
            continue;
        }
        if (skipConditionHolds(*action)) {
            log(skippedConditionPrefix + actionName);
            continue;
        }
        // A run that started without the slot takes it back before its first executed action,
        // unless that action lets other runs in too. Later actions that let others in take the
        // slot back themselves or end the run with a jump.
        if (!executedAny && startedWithoutSlot && !actionAllowsExternalTriggers(*action) && reacquireSlot) {
            // On false the loop ends before the action executes, as the action would otherwise run
            // without the slot.
            if (!reacquireSlot(stop)) {
                log(stoppedWaitingForSlotLine);
                break;
            }
        }
        // Set even if the action then fails, so the slot check above is settled by the first
        // action that executes. If action 0 is skipped, action 1 is the one checked.
        executedAny = true;

        std::optional<std::string> failure;
        // A cancellation ends the loop, while any other exception becomes text and the loop
        // continues. An action "Open" that throws "no window" leaves "Open failed: no window" in
        // lastError.
        try {
            executeAction(action, stop);
        } catch (const CancellationError&) {
            log(stoppedPrefix + actionName);
            break;
        } catch (const std::exception& e) {
            failure = actionName + failureInfix + e.what();
        } catch (...) {
            failure = actionName + failureInfix + unknownErrorText;
        }
        if (failure) {
            log(failurePrefix + *failure);
            lastError.push(*failure);
        }

        // Checked after failures as well, since a handler may have asked for the exit before it
        // threw. The exchange clears the request as it is read.
        if (scenarioExitRequested.exchange(false)) {
            log(exitScenarioLine);
            break;
        }
        // The jump request is not cleared, so it can still be read after run() returns. The next
        // run resets it.
        if (nextScenarioRequest())
            break;
    }

    endRun(name);
}

void AutomationRunner::stop()
{
    // Set before the tasks are cancelled, so a task registered after the list was copied still
    // finds the flag and is stopped.
    scriptStopRequested.store(true);
    cancelScriptTasks();
    if (m_mouseListener)
        m_mouseListener->stop();
    if (m_keyboardListener)
        m_keyboardListener->stop();
    m_debugWindow.hide();
    releaseScriptHeldButton();
    releaseDisplayAssertion();
}

bool AutomationRunner::releaseScriptHeldButton()
{
    std::optional<SyntheticPointer::Button> held;
    Point heldPoint;
    {
        std::lock_guard lock(m_mutex);
        // Taking the button and clearing it in one step under the lock means that two callers at
        // once send only one button-up. The event and the log line follow after the lock is
        // released.
        held = std::exchange(m_scriptHeldMouseButton, std::nullopt);
        heldPoint = m_scriptHeldMousePoint;
    }
    // Only the input synthesis can press a button, so without it nothing is held.
    if (!held || !m_pointer)
        return false;
    m_pointer->postOwnButtonUp(*held == SyntheticPointer::Button::right ? SyntheticPointer::Button::right
                                                                        : SyntheticPointer::Button::left,
                               heldPoint);
    log(releasedHeldButtonLine);
    return true;
}

std::string AutomationRunner::registerScriptTask(std::stop_source task)
{
    std::string id = newIdentifier();
    {
        std::lock_guard lock(m_scriptTasksMutex);
        m_scriptTasks.emplace(id, task);
    }
    // Checked after the insert, in the reverse order of stop(). A task added before stop() copies
    // the map is in the copy, and one added later sees the flag here. Being asked to stop twice
    // does no harm.
    if (scriptStopRequested.load())
        task.request_stop();
    return id;
}

// Finishing tasks must be taken out here, because cancelling leaves them in the map. An unknown id
// is ignored.
void AutomationRunner::removeScriptTask(const std::string& id)
{
    std::lock_guard lock(m_scriptTasksMutex);
    m_scriptTasks.erase(id);
}

void AutomationRunner::cancelScriptTasks()
{
    std::vector<std::stop_source> tasks;
    {
        std::lock_guard lock(m_scriptTasksMutex);
        // Copies of a stop source share one stop state, so a request made on a copy reaches the
        // task even if its entry has been erased meanwhile.
        for (auto& [id, task] : m_scriptTasks)
            tasks.push_back(task);
    }
    // Cancelled outside the lock: a task's stop callback may remove itself.
    for (auto& task : tasks)
        task.request_stop();
}

std::optional<AutomationRunner::NextScenarioRequest> AutomationRunner::nextScenarioRequest() const
{
    std::lock_guard lock(m_mutex);
    return m_nextScenarioRequest;
}

void AutomationRunner::setNextScenarioRequest(std::optional<NextScenarioRequest> request)
{
    std::lock_guard lock(m_mutex);
    m_nextScenarioRequest = std::move(request);
}

// While this holds a value, shouldYieldSlot() refuses to release the slot for a script action.
std::optional<std::string> AutomationRunner::currentScriptActionId() const
{
    std::lock_guard lock(m_mutex);
    return m_currentScriptActionId;
}

void AutomationRunner::setCurrentScriptActionId(std::optional<std::string> id)
{
    std::lock_guard lock(m_mutex);
    m_currentScriptActionId = std::move(id);
}

std::optional<std::string> AutomationRunner::lastScriptOutput() const
{
    std::lock_guard lock(m_mutex);
    return m_lastScriptOutput;
}

void AutomationRunner::setLastScriptOutput(std::optional<std::string> output)
{
    std::lock_guard lock(m_mutex);
    m_lastScriptOutput = std::move(output);
}

std::vector<std::string> AutomationRunner::scriptSubScenarioStack() const
{
    std::lock_guard lock(m_mutex);
    return m_scriptSubScenarioStack;
}

// Replaces the whole stack. Reading it, changing the copy and writing it back takes two separate
// locks, so such updates should come from one thread at a time.
void AutomationRunner::setScriptSubScenarioStack(std::vector<std::string> stack)
{
    std::lock_guard lock(m_mutex);
    m_scriptSubScenarioStack = std::move(stack);
}

Point AutomationRunner::scriptCoordOrigin() const
{
    std::lock_guard lock(m_mutex);
    return m_scriptCoordOrigin;
}

double AutomationRunner::scriptCoordScaleX() const
{
    std::lock_guard lock(m_mutex);
    return m_scriptCoordScaleX;
}

double AutomationRunner::scriptCoordScaleY() const
{
    std::lock_guard lock(m_mutex);
    return m_scriptCoordScaleY;
}

// Origin and scales change together under one lock, but each getter locks separately. Code that
// needs a matching set should read it when no other thread is setting it.
void AutomationRunner::setScriptCoordinates(Point origin, double scaleX, double scaleY)
{
    std::lock_guard lock(m_mutex);
    m_scriptCoordOrigin = origin;
    m_scriptCoordScaleX = scaleX;
    m_scriptCoordScaleY = scaleY;
}

std::optional<SyntheticPointer::Button> AutomationRunner::scriptHeldMouseButton() const
{
    std::lock_guard lock(m_mutex);
    return m_scriptHeldMouseButton;
}

// Meaningful only while a button is held: releasing clears the button and leaves the last point in
// place.
Point AutomationRunner::scriptHeldMousePoint() const
{
    std::lock_guard lock(m_mutex);
    return m_scriptHeldMousePoint;
}

// Button and point are stored together so that releaseScriptHeldButton() sends the button-up at
// the point belonging to that press. An empty button records that nothing is held.
void AutomationRunner::setScriptHeldMouseButton(std::optional<SyntheticPointer::Button> button, Point point)
{
    std::lock_guard lock(m_mutex);
    m_scriptHeldMouseButton = button;
    m_scriptHeldMousePoint = point;
}

}  // namespace zemblaro

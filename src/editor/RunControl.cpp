/*
 * Drives a tab's runs from a start to the run's end. A start sets the running flag and asks for
 * the run slot; the grant leads to beginRun(), which prepares the runner and hands the actions to
 * the run threads, and runTaskReturned() receives the end. Setting the flag to false is the one
 * way to stop: applyRunningState() then cleans up, whoever set it. Callbacks that may come late
 * carry the generation they were made for and are dropped when it is no longer current.
 */
#include "editor/RunControl.h"

#include "ui/Bindings.h"

#include "core/MainQueue.h"
#include "detail/DateTimePickerControl.h"
#include "detail/FormParts.h"
#include "editor/EditorTexts.h"
#include "editor/ScenarioLookup.h"
#include "editor/ViewController.h"
#include "engine/InputListeners.h"

#include <QFontDatabase>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

#include <chrono>

namespace zemblaro {

using namespace EditorTexts;

namespace {

constexpr const char* kCountdownDateFormat = "yyyy-MM-dd HH:mm";

// The keys of the number row, 1 to 9, by their key codes.
constexpr int kNumberKeys[] = {18, 19, 20, 21, 23, 22, 26, 28, 25};

// "%0<width>.2f" of a value that is not negative. The process locale (which Qt sets from the
// user's) would give "T+0,11s"; the window writes every number with a point.
QString hundredths(double value, int width = 0)
{
    // The width counts the point and the decimals: 5.5 at width 5 is "5.50" padded to "05.50".
    QString text = formparts::fixed(value, 2);
    if (text.size() < width)
        text.prepend(QString(width - text.size(), QLatin1Char('0')));
    return text;
}

void setButtonColour(QPushButton* button, const QColor& colour)
{
    QPalette palette = button->palette();
    palette.setColor(QPalette::Button, colour);
    palette.setColor(QPalette::ButtonText, Qt::black);
    button->setPalette(palette);
    button->update();
}

}  // namespace

std::optional<int> RunControl::tabIndexForKeyCode(int keyCode)
{
    // The position in the table is the answer, not the order of the codes: 23 gives index 4 and 22
    // gives index 5.
    for (int i = 0; i < 9; ++i)
        if (kNumberKeys[i] == keyCode)
            return i;
    return std::nullopt;
}

RunControl::RunControl(EditorServices& services, Tab tab, QWidget* parent)
    : QObject(nullptr)
    , m_services(services)
    , m_tab(std::move(tab))
{
    // Without a runner factory m_runner stays null, and requestRunSlotAndStart() then takes the
    // running flag back.
    if (m_services.makeRunner)
        m_runner = m_services.makeRunner(m_tab.runnerKey());
    m_slot = std::make_unique<RunSlotClient>(
        m_services.runCoordinator, m_owner, [current = m_tab.currentScenarioId] { return current(); });
    buildControls(parent);
}

RunControl::~RunControl()
{
    // The stop has to come before m_bag is emptied: pushing false reaches applyRunningState()
    // through a subscription held in that bag.
    teardownRun();
    m_bag.disposeAll();
    m_runnerBag.reset();
    // The run was stopped; the tab waits until it has returned, and its end finds the tab gone.
    if (m_runId)
        m_services.runs.wait(*std::exchange(m_runId, std::nullopt));
}

void RunControl::buildControls(QWidget* parent)
{
    m_datePicker = new DateTimePickerControl(parent);
    m_datePicker->setObjectName("datePicker");
    m_datePicker->dateValue = QDateTime::currentDateTime();
    m_datePicker->showsPastAsNow = true;
    m_datePicker->update();
    m_datePicker->setToolTip(QString::fromUtf8(kDatePickerTooltip));

    m_startButton = new QPushButton(QString::fromUtf8(kStartTitle), parent);
    m_startButton->setObjectName("startButton");
    m_startButton->setMinimumWidth(90);
    connect(m_startButton, &QPushButton::clicked, this, [this] { onStart(); });
    m_startButton->setAutoFillBackground(true);
    m_statusLabel = new QLabel(parent);
    m_statusLabel->setObjectName("statusLabel");
    m_statusLabel->setMinimumWidth(120);
    m_progressLabel = new QLabel(parent);
    m_progressLabel->setObjectName("progressLabel");
    m_progressLabel->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_progressLabel->setMinimumWidth(90);

    m_progressBar = new QProgressBar(parent);
    m_progressBar->setObjectName("progressBar");
    m_progressBar->setRange(0, kProgressSteps);
    m_progressBar->setTextVisible(false);
    m_progressBar->setFixedHeight(6);
    m_progressBar->hide();
    m_errorLabel = new QLabel(parent);
    m_errorLabel->setObjectName("errorLabel");
    m_errorLabel->setWordWrap(true);
    QPalette errorPalette = m_errorLabel->palette();
    errorPalette.setColor(QPalette::WindowText, QColor(255, 59, 48));
    m_errorLabel->setPalette(errorPalette);
    m_errorLabel->hide();
}

// --- Subscriptions

void RunControl::attach()
{
    // Every write comes from the main thread: the start paths, a stop and the end of a run. The
    // first call with false shows "Start" and "Ready".
    m_bag.insert(m_tab.isRunning.subscribe([this](const bool& running) { applyRunningState(running); }));
    subscribeRunner();
    // The pointer is tested again inside the posted call, because the control may be destroyed
    // between the post and its turn on the main queue.
    QPointer<RunControl> weak(this);
    m_bag.insert(m_services.runCoordinator.queueDidChange.subscribe([weak] {
        MainQueue::post([weak] {
            if (weak)
                weak->updateQueueWaitLabel();
        });
    }));
}

void RunControl::useRunnerKey(const std::string& key)
{
    // The runner logs under the tab's key, so a new key gets a new runner; a tab gets its key
    // from the registry before its first run.
    if (m_services.makeRunner && !m_tab.isRunning.valueOr(false) && !m_runId) {
        // The new runner has to be subscribed to at once, else the displays would go on following
        // the old one.
        m_runner = m_services.makeRunner(key);
        subscribeRunner();
    }
}

void RunControl::subscribeRunner()
{
    // A fresh bag replaces the old one, so the subscriptions to a former runner end before those
    // to the new one are made.
    m_runnerBag = std::make_unique<DisposeBag>();
    if (!m_runner)
        return;
    auto& bag = *m_runnerBag;
    auto runner = m_runner;
    bag.insert(observeOnMain<std::optional<std::int64_t>, RunControl>(
        runner->currentIndex, this, [this](const std::optional<std::int64_t>& index) { m_tab.showRunningRow(index); }));
    // Any of the three values gives a new triple, read whole on the main thread.
    auto progress = [this, runner] {
        showRunProgress(runner->currentIndex.valueOr(std::nullopt),
                        runner->totalCount.valueOr(0),
                        runner->currentName.valueOr(std::string()));
    };
    QPointer<RunControl> weak(this);
    auto onMain = [weak, progress] {
        MainQueue::post([weak, progress] {
            if (weak)
                progress();
        });
    };
    // One subscription that delivers its current value at once is enough for the first display, as
    // the posted call reads all three values; the other two report changes only.
    bag.insert(runner->currentIndex.subscribe([onMain](const std::optional<std::int64_t>&) { onMain(); }));
    bag.insert(runner->totalCount.subscribeChanges([onMain](const std::int64_t&) { onMain(); }));
    bag.insert(runner->currentName.subscribeChanges([onMain](const std::string&) { onMain(); }));
    bag.insert(observeOnMain<std::optional<std::string>, RunControl>(
        runner->lastError, this, [this](const std::optional<std::string>& error) { showLastError(error); }));
    // The key listener runs only during this tab's runs; its presses come on the input thread.
    if (auto keys = std::dynamic_pointer_cast<GlobalKeyListener>(runner->keyboardListener())) {
        bag.insert(keys->keyRelay.subscribeChanges([weak](const KeyPress& key) {
            MainQueue::post([weak, key] {
                if (weak)
                    weak->handleGlobalKey(key);
            });
        }));
    }
}

// --- Starting

void RunControl::onStart()
{
    // While a countdown, a wait for the slot or a run is under way, the flag is true and the same
    // button means stop.
    if (m_tab.isRunning.valueOr(false)) {
        m_services.logger.log(kAutomationStoppedLog);
        m_tab.isRunning.push(false);
        return;
    }
    // The picker's value cut to the minute.
    QDateTime picked = m_datePicker->dateValue;
    // With 14:05 picked at 14:05:42 the target is 14:05:00, which is no longer ahead, so the run
    // starts without a timer.
    QDateTime target(picked.date(), QTime(picked.time().hour(), picked.time().minute()));
    if (!target.isValid())
        return;
    m_services.logger.log(std::string(kScheduledStartLog)
                          + target.toString(QString::fromUtf8(kCountdownDateFormat)).toStdString() + ")");
    m_tab.isRunning.push(true);
    m_errorLabel->hide();
    startCountdown(target);
    if (target > QDateTime::currentDateTime()) {
        QPointer<RunControl> weak(this);
        // A stop draws a new generation. If the tab is stopped and started again while this
        // timer's call is on its way, the flag is true again but the generation differs, so the
        // old call starts nothing.
        const std::uint64_t generation = m_runGeneration;
        auto due = std::chrono::system_clock::time_point(std::chrono::milliseconds(target.toMSecsSinceEpoch()));
        m_timer = std::make_unique<WallClockScheduler>(due, [weak, generation] {
            if (weak && weak->m_tab.isRunning.valueOr(false) && weak->m_runGeneration == generation)
                weak->requestRunSlotAndStart();
        });
        return;
    }
    m_services.logger.debug(kTargetInPastLine);
    requestRunSlotAndStart();
}

void RunControl::startNow()
{
    if (m_tab.isRunning.valueOr(false))
        return;
    m_errorLabel->hide();
    m_tab.isRunning.push(true);
    requestRunSlotAndStart();
}

void RunControl::startFromTrigger(const std::string& scenarioId,
                                  const std::optional<std::string>& flowModeId,
                                  const std::string& triggerId)
{
    // The scenario is made current first, because requestRunSlotAndStart() reads the id of the
    // current one.
    m_tab.selectScenarioFromManager(scenarioId);
    if (flowModeId)
        m_tab.selectFlowMode(*flowModeId);
    // The id is kept before the start, so that a start that fails at once can still be reported to
    // whoever triggered it.
    m_pendingTriggerId = triggerId;
    m_errorLabel->hide();
    m_tab.isRunning.push(true);
    requestRunSlotAndStart();
}

void RunControl::startSharedScript(const std::string& id, const std::string& source)
{
    // Id and source are set together: the source makes startRunTask() run the script in place of
    // the tab's actions, and the id is what finishPendingScript() reports.
    m_pendingScriptId = id;
    m_pendingScriptSource = source;
    m_errorLabel->hide();
    m_tab.isRunning.push(true);
    requestRunSlotAndStart();
}

void RunControl::startCountdown(const QDateTime& target)
{
    const QString shown = target.toString(QString::fromUtf8(kCountdownDateFormat));
    // An earlier countdown is removed first, as two timers would write different times to the same
    // labels.
    delete m_countdownTick;
    m_countdownTick = new QTimer(this);
    m_countdownTick->setInterval(kTickMs);
    QTimer* tick = m_countdownTick;
    connect(tick, &QTimer::timeout, this, [this, tick, target, shown] {
        // The time left is worked out anew from the clock on every tick, so late ticks add up to
        // no error.
        double remaining = static_cast<double>(QDateTime::currentDateTime().msecsTo(target)) / 1000.0;
        if (remaining <= 0) {
            tick->stop();
            return;
        }
        // With 125.5 seconds left this gives 2 minutes and 5.5 seconds, shown as "T-2:05.50".
        const auto minutes = static_cast<std::int64_t>(remaining) / 60;
        const double seconds = remaining - 60.0 * static_cast<double>(minutes);
        m_statusLabel->setText(QString::fromUtf8(kScheduledPrefix) + shown);
        m_progressLabel->setText(QString::fromUtf8("T-") + QString::number(minutes) + ":" + hundredths(seconds, 5));
    });
    tick->start();
}

// --- The run slot

void RunControl::requestRunSlotAndStart()
{
    // A new attempt: whatever an older attempt still has on its way is not for this one.
    const std::uint64_t generation = ++m_runGeneration;
    auto id = m_tab.currentScenarioId();
    // Nothing can run without a current scenario or a runner. Taking the flag back also runs the
    // stop steps, which report a pending remote run as stopped.
    if (!id || !m_runner) {
        m_tab.isRunning.push(false);
        return;
    }
    // The tab's first action decides whether the slot is needed, but only when those actions are
    // what will run; a pending script does not ask them.
    bool withoutSlot = false;
    if (!m_pendingScriptSource)
        withoutSlot = m_runner->firstEnabledActionAllowsTriggers(m_tab.actions());
    QPointer<RunControl> weak(this);
    auto position = m_slot->start(*id, withoutSlot, [weak, generation] {
        if (weak)
            weak->beginRun(generation);
    });
    // The waiting text is shown at once here; later moves in the queue reach the label through
    // queueDidChange.
    if (position)
        updateQueueWaitLabel();
}

void RunControl::beginRun(std::uint64_t generation)
{
    // A grant that arrives after a stop or a newer start is dropped; a stop already withdrew it.
    if (generation != m_runGeneration || !m_tab.isRunning.valueOr(false))
        return;
    // The runner serves one run at a time: a stopped run that has not returned yet goes first.
    if (m_runId) {
        // Only the newest waiting start is kept. runTaskReturned() takes it up when the old run
        // has ended, and a stop clears it.
        m_beginWhenIdle = generation;
        return;
    }
    // The countdown has to go before the elapsed time starts, because both write to
    // m_progressLabel.
    delete m_countdownTick;
    m_countdownTick = nullptr;

    delete m_elapsedTick;
    m_elapsedTick = new QTimer(this);
    m_elapsedTick->setInterval(kTickMs);
    // The steady clock keeps the elapsed time right when the system time is changed during a run;
    // the countdown uses the system time because its target is a time of day.
    const auto started = std::chrono::steady_clock::now();
    connect(m_elapsedTick, &QTimer::timeout, this, [this, started] {
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        m_progressLabel->setText(QString::fromUtf8("T+") + hundredths(elapsed) + "s");
    });
    m_elapsedTick->start();
    // The runner's fields and callbacks are set before the run is handed to the run threads, so
    // the run finds them in place from its first action.
    prepareRunner();
    startRunTask(generation);
}

void RunControl::prepareRunner()
{
    // The ids are cleared when there is no scenario, as the runner is used again and would
    // otherwise keep those of an earlier run.
    if (auto current = m_services.scenarios.scenarioAt(m_tab.currentScenarioIndex())) {
        m_runner->currentScenarioId = current->id;
        m_runner->currentScenarioName = current->name;
    } else {
        m_runner->currentScenarioId.reset();
        m_runner->currentScenarioName.reset();
    }
    auto modes = m_services.flowModes.flowModes();
    const std::int64_t mode = m_tab.currentFlowModeIndex();
    // An index of -1, or one past the end of the list, means no flow mode and clears the runner's
    // id.
    if (mode >= 0 && mode < static_cast<std::int64_t>(modes.size()))
        m_runner->currentFlowModeId = modes[static_cast<std::size_t>(mode)]->id();
    else
        m_runner->currentFlowModeId.reset();

    QPointer<RunControl> weak(this);
    // The change is posted to the main queue, since the tab may be touched from the main thread
    // only.
    m_runner->onSetFlowMode = [weak](const std::string& flowModeId) {
        MainQueue::post([weak, flowModeId] {
            if (weak)
                weak->m_tab.selectFlowMode(flowModeId);
        });
    };
    // The slot client is owned here; the callbacks reach it only while it lives, and the
    // destructor stops the run before the client goes.
    RunSlotClient* slot = m_slot.get();
    std::weak_ptr<int> alive = m_owner;
    m_runner->releaseSlot = [slot, alive] {
        if (!alive.expired())
            slot->releaseSlot();
    };
    m_runner->reacquireSlot = [slot, alive](std::stop_token stop) {
        if (alive.expired())
            return false;
        return slot->reacquireSlot(stop);
    };
}

void RunControl::startRunTask(std::uint64_t generation)
{
    std::vector<AutoActionPtr> list;
    // A shared script becomes a list of one script action. The source stays set until
    // finishPendingScript() clears it.
    if (m_pendingScriptSource) {
        ActionFields fields;
        fields.text = *m_pendingScriptSource;
        list.push_back(AutoAction::create(ActionType::plain(ActionType::Kind::script), "", fields));
    } else {
        list = m_tab.actions();
    }
    QPointer<RunControl> weak(this);
    m_runId = m_services.runs.start(m_runner, std::move(list), [weak, generation](const auto& failure) {
        if (weak)
            weak->runTaskReturned(generation, failure);
    });
    if (!m_runId) {
        // The program is ending and takes no new run: the start failed, and says so.
        runDidFail(kRunNotStartedError);
        return;
    }
    // Counted only once the run threads have accepted the run; each scenario that a run moves on
    // to counts as a run of its own.
    ++m_beganRuns;
}

void RunControl::runTaskReturned(std::uint64_t generation, const std::optional<std::string>& failure)
{
    // Cleared before anything else: the stop steps would otherwise stop a run that has returned,
    // and beginRun() would wait for it again.
    m_runId.reset();
    if (generation == m_runGeneration && m_tab.isRunning.valueOr(false)) {
        if (failure)
            runDidFail(*failure);
        else
            runDidFinish();
        return;
    }
    // The run was stopped or replaced: its end touches nothing of the tab's current run. A start
    // that waited for it to return begins now.
    if (m_beginWhenIdle) {
        // The stored start is taken out before it begins, and beginRun() still checks that its
        // generation is the current one.
        auto waiting = *std::exchange(m_beginWhenIdle, std::nullopt);
        beginRun(waiting);
    }
}

void RunControl::runDidFinish()
{
    auto request = m_runner->nextScenarioRequest();
    // The switch is tried last because it changes the tab. When the requested scenario does not
    // exist, the run ends normally below.
    if (request && m_tab.isRunning.valueOr(false) && m_tab.switchToScenario(request->id)) {
        if (m_pendingTriggerId) {
            auto id = *std::exchange(m_pendingTriggerId, std::nullopt);
            if (auto* reporter = m_tab.reporter())
                reporter->reportTriggerStatus(id, kStatusSucceeded, std::nullopt);
        }
        // This has to come before moveOn(): a script source left in place would make the next
        // start run the script again instead of the new scenario's actions.
        finishPendingScript(std::nullopt);
        moveOn(request->delaySeconds);
        return;
    }
    // The order matters: the slot is finished and the remote run reported as succeeded before the
    // flag falls, because the stop steps would report it as stopped. The "done" text comes last,
    // as those steps write the "ready" text.
    m_slot->finish();
    reportPending(std::nullopt);
    m_tab.isRunning.push(false);
    m_statusLabel->setText(QString::fromUtf8(kDoneText));
}

void RunControl::moveOn(double delaySeconds)
{
    // The running flag stays true through the move, so the button still stops the tab during the
    // delay.
    m_slot->releaseForMove(delaySeconds);
    if (delaySeconds <= 0) {
        requestRunSlotAndStart();
        return;
    }
    // The delay gets a generation of its own, so a stop or a newer start makes its timeout do
    // nothing.
    const std::uint64_t generation = ++m_runGeneration;
    delete m_moveTimer;
    m_moveTimer = new QTimer(this);
    m_moveTimer->setSingleShot(true);
    connect(m_moveTimer, &QTimer::timeout, this, [this, generation] {
        if (generation != m_runGeneration)
            return;
        if (m_tab.isRunning.valueOr(false))
            requestRunSlotAndStart();
        else
            m_services.runCoordinator.unregisterSlotFreeScanner(m_owner);
    });
    // The timer counts whole milliseconds: a delay of 1.5 seconds becomes 1500.
    m_moveTimer->start(static_cast<int>(delaySeconds * 1000.0));
}

void RunControl::runDidFail(const std::string& message)
{
    // The same order as in runDidFinish(): the failure is reported while the ids are still
    // pending, and its text is written after the stop steps.
    m_slot->finish();
    reportPending(message);
    m_tab.isRunning.push(false);
    m_statusLabel->setText(QString::fromUtf8(kFailedText));
}

void RunControl::reportPending(const std::optional<std::string>& error)
{
    finishPendingTrigger(error);
    finishPendingScript(error);
}

void RunControl::finishPendingTrigger(const std::optional<std::string>& error)
{
    if (!m_pendingTriggerId)
        return;
    // The id is taken out before the report, so a later call finds none and one trigger is
    // reported at most once. Without a reporter it is dropped.
    auto id = *std::exchange(m_pendingTriggerId, std::nullopt);
    if (auto* reporter = m_tab.reporter())
        reporter->reportTriggerStatus(id, error ? kStatusFailed : kStatusSucceeded, error);
}

void RunControl::finishPendingScript(const std::optional<std::string>& error)
{
    if (!m_pendingScriptId)
        return;
    auto id = *std::exchange(m_pendingScriptId, std::nullopt);
    // With the source gone, the next run takes the tab's own actions again.
    m_pendingScriptSource.reset();
    std::optional<std::string> result;
    // The script's output is read only after a success; a failed or stopped script is reported
    // with its error and no result.
    if (!error && m_runner)
        result = m_runner->lastScriptOutput();
    if (auto* reporter = m_tab.reporter())
        reporter->reportScriptStatus(id, error ? kStatusFailed : kStatusSucceeded, error, result);
}

// --- The running flag

void RunControl::applyRunningState(bool running)
{
    // A rising flag changes only the button; the start paths do the rest themselves.
    if (running) {
        m_startButton->setText(QString::fromUtf8(kStopTitle));
        setButtonColour(m_startButton, QColor(255, 59, 48));
        return;
    }
    m_startButton->setText(QString::fromUtf8(kStartTitle));
    setButtonColour(m_startButton, QColor(52, 199, 89));
    // From here on nothing of the stopped run may act on the tab: a grant on its way, the end of
    // the run and a move delay all carry an older generation.
    ++m_runGeneration;
    m_beginWhenIdle.reset();
    // This only asks the run to stop. m_runId stays set until runTaskReturned(), which is what
    // makes a quick new start wait in beginRun().
    if (m_runId)
        m_services.runs.stop(*m_runId);
    if (m_timer) {
        m_timer->cancel();
        m_timer.reset();
    }
    delete m_countdownTick;
    m_countdownTick = nullptr;
    delete m_elapsedTick;
    m_elapsedTick = nullptr;
    delete m_moveTimer;
    m_moveTimer = nullptr;
    if (m_runner)
        m_runner->stop();
    // After a normal end or a failure, finish() has already been called on the slot; on a stop by
    // the user this is the call that gives it up or leaves the queue.
    m_slot->stop();
    // Whatever remote run is still pending was stopped.
    reportPending(std::string(kStoppedError));
    m_statusLabel->setText(QString::fromUtf8(kReadyText));
    m_progressLabel->clear();
    m_progressBar->setValue(0);
    m_progressBar->hide();
}

void RunControl::teardownRun()
{
    // While the tab runs, the stop steps already include the slot's stop; when it is idle they
    // would not be needed, so only the slot is stopped.
    if (m_tab.isRunning.valueOr(false))
        m_tab.isRunning.push(false);
    else
        m_slot->stop();
}

// --- Displays

void RunControl::showRunProgress(std::optional<std::int64_t> index, std::int64_t total, const std::string& name)
{
    // Without an index the last text stays, and the division below never meets a total of 0.
    if (!index || total < 1)
        return;
    m_statusLabel->setText(QString::fromUtf8(kRunningPrefix) + QString::number(*index + 1) + " / "
                           + QString::number(total) + "  " + QString::fromStdString(name));
    m_progressBar->show();
    // The index counts from 0: index 2 of 8 actions shows "3 / 8" and sets the bar to 1000 * 3 / 8
    // = 375.
    m_progressBar->setValue(static_cast<int>(static_cast<double>(kProgressSteps) * static_cast<double>(*index + 1)
                                             / static_cast<double>(total)));
}

void RunControl::showLastError(const std::optional<std::string>& error)
{
    m_errorLabel->setText(error ? QString::fromUtf8(kErrorPrefix) + QString::fromStdString(*error) : QString());
    m_errorLabel->setVisible(error.has_value());
}

void RunControl::updateQueueWaitLabel()
{
    auto token = m_slot->token();
    if (!token)
        return;
    // There is a position only while the tab waits in the queue; without one the label keeps its
    // text.
    if (auto position = m_services.runCoordinator.queuePosition(token))
        m_statusLabel->setText(QString::fromStdString(RunSlotClient::waitingInQueueText(*position)));
}

// --- Keys

void RunControl::handleGlobalKey(const KeyPress& key)
{
    // Keys are listened to only during this tab's runs; one that arrives after a stop is dropped,
    // so no key ever changes an action while the tab is idle.
    if (!m_tab.isRunning.valueOr(false))
        return;
    if (key.option) {
        // Option with a number key ends here even when this tab is not the selected one: several
        // tabs may run and hear the same press, and only the selected one may switch. Option with
        // another key goes on to the checks below.
        if (auto index = tabIndexForKeyCode(key.keyCode)) {
            if (m_tab.isSelectedTab())
                m_tab.selectTab(*index);
            return;
        }
    }
    if (key.keyCode == kReturnKey || key.keyCode == kKeypadEnterKey) {
        // Return and the keypad's Enter set this flag on the runner and leave the running flag as
        // it is, so the run goes on.
        if (m_runner)
            m_runner->waitDone = true;
        return;
    }
    if (key.keyCode == kEscapeKey)
        m_tab.stopAllRunners(kEscReason);
}

}  // namespace zemblaro

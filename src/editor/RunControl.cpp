// A Runner tab's side of a run: the running flag and its stop steps, the run slot, the run task,
// the end of a run, the displays of the run's state, the edit lock and the global keys.

#include "ui/AppearanceAwareContainer.h"
#include "ui/Bindings.h"

#include "core/MainQueue.h"
#include "core/NumberText.h"
#include "detail/DateTimePickerControl.h"
#include "editor/ActionTableView.h"
#include "editor/ScenarioLookup.h"
#include "editor/ViewController.h"
#include "engine/CancellationError.h"
#include "engine/InputListeners.h"

#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QVBoxLayout>

#include <chrono>
#include <cstdio>
#include <exception>
#include <iostream>

namespace zemblaro {

namespace {

constexpr const char* kCountdownDateFormat = "yyyy-MM-dd HH:mm";

// The keys of the number row, 1 to 9, by their key codes.
constexpr int kNumberKeys[] = {18, 19, 20, 21, 23, 22, 26, 28, 25};

QString formatted(const char* format, double value)
{
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return QString::fromUtf8(buffer);
}

void setButtonColour(QPushButton* button, const QColor& colour)
{
    QPalette palette = button->palette();
    palette.setColor(QPalette::Button, colour);
    palette.setColor(QPalette::ButtonText, Qt::black);
    button->setPalette(palette);
    button->update();
}

// Keeps a cover on the whole of the widget it watches; it lives as long as the cover.
class CoverFollower final : public QObject
{
public:
    explicit CoverFollower(QWidget* cover)
        : QObject(cover)
        , m_cover(cover)
    {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded) {
            if (auto* widget = qobject_cast<QWidget*>(watched)) {
                m_cover->setGeometry(widget->rect());
                m_cover->raise();
            }
        }
        return false;
    }

private:
    QWidget* m_cover;
};

}  // namespace

std::optional<int> ViewController::tabIndexForKeyCode(int keyCode)
{
    for (int i = 0; i < 9; ++i)
        if (kNumberKeys[i] == keyCode)
            return i;
    return std::nullopt;
}

// --- Subscriptions

void ViewController::setRunnerKey(std::string key)
{
    if (key == m_runnerKey)
        return;
    m_runnerKey = std::move(key);
    // The runner logs under the tab's key, so a new key gets a new runner; a tab gets its key
    // from the registry before its first run.
    if (m_services.makeRunner && !isRunning.valueOr(false) && !m_runTaskActive) {
        m_runner = m_services.makeRunner(m_runnerKey);
        subscribeRunner();
    }
}

void ViewController::subscribeRunner()
{
    m_runnerBag = std::make_unique<DisposeBag>();
    if (m_runner) {
        auto& bag = *m_runnerBag;
        auto runner = m_runner;
        bag.insert(observeOnMain<std::optional<std::int64_t>, ViewController>(
            runner->currentIndex, this, [this](const std::optional<std::int64_t>& index) { showRunningRow(index); }));
        // Any of the three values gives a new triple, read whole on the main thread.
        auto progress = [this, runner] {
            showRunProgress(runner->currentIndex.valueOr(std::nullopt),
                            runner->totalCount.valueOr(0),
                            runner->currentName.valueOr(std::string()));
        };
        QPointer<ViewController> weak(this);
        auto onMain = [weak, progress] {
            MainQueue::post([weak, progress] {
                if (weak)
                    progress();
            });
        };
        bag.insert(runner->currentIndex.subscribe([onMain](const std::optional<std::int64_t>&) { onMain(); }));
        bag.insert(runner->totalCount.subscribeChanges([onMain](const std::int64_t&) { onMain(); }));
        bag.insert(runner->currentName.subscribeChanges([onMain](const std::string&) { onMain(); }));
        bag.insert(observeOnMain<std::optional<std::string>, ViewController>(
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
}

void ViewController::subscribeRunCoordinator()
{
    auto& coordinator = m_services.runCoordinator;
    m_bag.insert(observeOnMain<std::optional<std::string>, ViewController>(
        coordinator.activeScenarioId, this, [this](const std::optional<std::string>& id) { updateEditLock(id); }));
    QPointer<ViewController> weak(this);
    m_bag.insert(coordinator.queueDidChange.subscribe([weak] {
        MainQueue::post([weak] {
            if (weak)
                weak->updateQueueWaitLabel();
        });
    }));
}

// --- Starting

void ViewController::onStart()
{
    if (isRunning.valueOr(false)) {
        m_services.logger.log(kAutomationStoppedLog);
        isRunning.push(false);
        return;
    }
    // The picker's value cut to the minute.
    QDateTime picked = m_datePicker->dateValue;
    QDateTime target(picked.date(), QTime(picked.time().hour(), picked.time().minute()));
    if (!target.isValid())
        return;
    m_services.logger.log(std::string(kScheduledStartLog)
                          + target.toString(QString::fromUtf8(kCountdownDateFormat)).toStdString() + ")");
    isRunning.push(true);
    m_errorLabel->hide();
    startCountdown(target);
    if (target > QDateTime::currentDateTime()) {
        QPointer<ViewController> weak(this);
        const std::uint64_t generation = m_runGeneration;
        auto due = std::chrono::system_clock::time_point(std::chrono::milliseconds(target.toMSecsSinceEpoch()));
        m_timer = std::make_unique<WallClockScheduler>(due, [weak, generation] {
            if (weak && weak->isRunning.valueOr(false) && weak->m_runGeneration == generation)
                weak->requestRunSlotAndStart();
        });
        return;
    }
    m_services.logger.debug(kTargetInPastLine);
    requestRunSlotAndStart();
}

void ViewController::startNow()
{
    if (isRunning.valueOr(false))
        return;
    m_errorLabel->hide();
    isRunning.push(true);
    requestRunSlotAndStart();
}

void ViewController::startFromTrigger(const std::string& scenarioId,
                                      const std::optional<std::string>& flowModeId,
                                      const std::string& triggerId)
{
    selectScenarioFromManager(scenarioId);
    if (flowModeId) {
        auto modes = m_services.flowModes.flowModes();
        for (std::size_t i = 0; i < modes.size(); ++i)
            if (modes[i]->id() == *flowModeId) {
                m_currentFlowModeIndex = static_cast<std::int64_t>(i);
                refreshFlowModeButtonTitle();
                break;
            }
    }
    m_pendingTriggerId = triggerId;
    m_errorLabel->hide();
    isRunning.push(true);
    requestRunSlotAndStart();
}

void ViewController::startSharedScript(const std::string& id, const std::string& source)
{
    m_pendingScriptId = id;
    m_pendingScriptSource = source;
    m_errorLabel->hide();
    isRunning.push(true);
    requestRunSlotAndStart();
}

void ViewController::startCountdown(const QDateTime& target)
{
    const QString shown = target.toString(QString::fromUtf8(kCountdownDateFormat));
    delete m_countdownTick;
    m_countdownTick = new QTimer(this);
    m_countdownTick->setInterval(kTickMs);
    QTimer* tick = m_countdownTick;
    connect(tick, &QTimer::timeout, this, [this, tick, target, shown] {
        double remaining = static_cast<double>(QDateTime::currentDateTime().msecsTo(target)) / 1000.0;
        if (remaining <= 0) {
            tick->stop();
            return;
        }
        const auto minutes = static_cast<std::int64_t>(remaining) / 60;
        const double seconds = remaining - 60.0 * static_cast<double>(minutes);
        m_statusLabel->setText(QString::fromUtf8(kScheduledPrefix) + shown);
        m_progressLabel->setText(QString::fromUtf8("T-") + QString::number(minutes) + ":"
                                 + formatted("%05.2f", seconds));
    });
    tick->start();
}

// --- The run slot

void ViewController::requestRunSlotAndStart()
{
    // A new attempt: whatever an older attempt still has on its way is not for this one.
    const std::uint64_t generation = ++m_runGeneration;
    auto id = currentScenarioId();
    if (!id || !m_runner) {
        isRunning.push(false);
        return;
    }
    bool withoutSlot = false;
    if (!m_pendingScriptSource)
        withoutSlot = m_runner->firstEnabledActionAllowsTriggers(actions.valueOr({}));
    QPointer<ViewController> weak(this);
    auto position = m_slot->start(*id, withoutSlot, [weak, generation] {
        if (weak)
            weak->beginRun(generation);
    });
    if (position)
        updateQueueWaitLabel();
}

void ViewController::beginRun(std::uint64_t generation)
{
    // A grant that arrives after a stop or a newer start is dropped; a stop already withdrew it.
    if (generation != m_runGeneration || !isRunning.valueOr(false))
        return;
    // The runner serves one run at a time: a stopped run that has not returned yet goes first.
    if (m_runTaskActive) {
        m_beginWhenIdle = generation;
        return;
    }
    delete m_countdownTick;
    m_countdownTick = nullptr;

    delete m_elapsedTick;
    m_elapsedTick = new QTimer(this);
    m_elapsedTick->setInterval(kTickMs);
    const auto started = std::chrono::steady_clock::now();
    connect(m_elapsedTick, &QTimer::timeout, this, [this, started] {
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        m_progressLabel->setText(QString::fromUtf8("T+") + formatted("%.2f", elapsed) + "s");
    });
    m_elapsedTick->start();

    if (auto current = m_services.scenarios.scenarioAt(m_currentScenarioIndex)) {
        m_runner->currentScenarioId = current->id;
        m_runner->currentScenarioName = current->name;
    } else {
        m_runner->currentScenarioId.reset();
        m_runner->currentScenarioName.reset();
    }
    auto modes = m_services.flowModes.flowModes();
    if (m_currentFlowModeIndex >= 0 && m_currentFlowModeIndex < static_cast<std::int64_t>(modes.size()))
        m_runner->currentFlowModeId = modes[static_cast<std::size_t>(m_currentFlowModeIndex)]->id();
    else
        m_runner->currentFlowModeId.reset();

    QPointer<ViewController> weak(this);
    m_runner->onSetFlowMode = [weak](const std::string& flowModeId) {
        MainQueue::post([weak, flowModeId] {
            if (weak)
                weak->setFlowModeFromRun(flowModeId);
        });
    };
    // The slot client is owned by the tab; the callbacks reach it only while the tab lives, and the
    // tab's destructor stops the run before the client goes.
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
    startRunTask(generation);
}

void ViewController::startRunTask(std::uint64_t generation)
{
    std::vector<AutoActionPtr> list;
    if (m_pendingScriptSource) {
        ActionFields fields;
        fields.text = *m_pendingScriptSource;
        list.push_back(AutoAction::create(ActionType::plain(ActionType::Kind::script), "", fields));
    } else {
        list = actions.valueOr({});
    }
    if (m_runThread)
        m_runThread.reset();
    m_runTaskActive = true;
    ++m_beganRuns;
    auto runner = m_runner;
    QPointer<ViewController> weak(this);
    m_runThread = std::make_unique<std::jthread>([runner, list, weak, generation](std::stop_token stop) {
        std::optional<std::string> failure;
        try {
            runner->run(list, stop);
        } catch (const std::exception& error) {
            failure = error.what();
        } catch (...) {
            failure = "Unknown error";
        }
        MainQueue::post([weak, generation, failure] {
            if (weak)
                weak->runTaskReturned(generation, failure);
        });
    });
}

void ViewController::runTaskReturned(std::uint64_t generation, std::optional<std::string> failure)
{
    m_runTaskActive = false;
    if (m_runThread)
        m_runThread.reset();  // it has returned; the join is immediate
    if (generation == m_runGeneration && isRunning.valueOr(false)) {
        if (failure)
            runDidFail(*failure);
        else
            runDidFinish();
        return;
    }
    // The run was stopped or replaced: its end touches nothing of the tab's current run. A start
    // that waited for it to return begins now.
    if (m_beginWhenIdle) {
        auto waiting = *std::exchange(m_beginWhenIdle, std::nullopt);
        beginRun(waiting);
    }
}

void ViewController::runDidFinish()
{
    auto request = m_runner->nextScenarioRequest();
    if (request && isRunning.valueOr(false) && switchToScenario(request->id)) {
        if (m_pendingTriggerId) {
            auto id = *std::exchange(m_pendingTriggerId, std::nullopt);
            if (remoteReporter)
                remoteReporter->reportTriggerStatus(id, kStatusSucceeded, std::nullopt);
        }
        finishPendingScript(std::nullopt);
        const double delay = request->delaySeconds;
        m_slot->releaseForMove(delay);
        if (delay > 0) {
            const std::uint64_t generation = ++m_runGeneration;
            delete m_moveTimer;
            m_moveTimer = new QTimer(this);
            m_moveTimer->setSingleShot(true);
            connect(m_moveTimer, &QTimer::timeout, this, [this, generation] {
                if (generation != m_runGeneration)
                    return;
                if (isRunning.valueOr(false))
                    requestRunSlotAndStart();
                else
                    m_services.runCoordinator.unregisterSlotFreeScanner(m_owner);
            });
            m_moveTimer->start(static_cast<int>(delay * 1000.0));
            return;
        }
        requestRunSlotAndStart();
        return;
    }
    m_slot->finish();
    finishPendingTrigger(std::nullopt);
    finishPendingScript(std::nullopt);
    isRunning.push(false);
    m_statusLabel->setText(QString::fromUtf8(kDoneText));
}

void ViewController::runDidFail(const std::string& message)
{
    m_slot->finish();
    finishPendingTrigger(message);
    finishPendingScript(message);
    isRunning.push(false);
    m_statusLabel->setText(QString::fromUtf8(kFailedText));
}

bool ViewController::switchToScenario(const std::string& id)
{
    auto index = flatIndexOf(m_services.scenarios, id);
    auto target = index ? headingAt(m_services.scenarios, *index) : std::nullopt;
    if (!target) {
        m_services.logger.log(kScenarioMissingLog + id + kScenarioMissingEnd, m_runnerKey);
        return false;
    }
    // The switch is a step of its own and the history stays.
    makeScenarioCurrent(*index);
    m_services.logger.log(kScenarioSwitchLog + target->name, m_runnerKey);
    return true;
}

void ViewController::finishPendingTrigger(const std::optional<std::string>& error)
{
    if (!m_pendingTriggerId)
        return;
    auto id = *std::exchange(m_pendingTriggerId, std::nullopt);
    if (remoteReporter)
        remoteReporter->reportTriggerStatus(id, error ? kStatusFailed : kStatusSucceeded, error);
}

void ViewController::finishPendingScript(const std::optional<std::string>& error)
{
    if (!m_pendingScriptId)
        return;
    auto id = *std::exchange(m_pendingScriptId, std::nullopt);
    m_pendingScriptSource.reset();
    std::optional<std::string> result;
    if (!error && m_runner)
        result = m_runner->lastScriptOutput();
    if (remoteReporter)
        remoteReporter->reportScriptStatus(id, error ? kStatusFailed : kStatusSucceeded, error, result);
}

void ViewController::setFlowModeFromRun(const std::string& flowModeId)
{
    auto modes = m_services.flowModes.flowModes();
    for (std::size_t i = 0; i < modes.size(); ++i)
        if (modes[i]->id() == flowModeId) {
            m_currentFlowModeIndex = static_cast<std::int64_t>(i);
            refreshFlowModeButtonTitle();
            return;
        }
}

// --- The running flag

void ViewController::applyRunningState(bool running)
{
    if (running) {
        m_startButton->setText(QString::fromUtf8(kStopTitle));
        setButtonColour(m_startButton, QColor(255, 59, 48));
        return;
    }
    m_startButton->setText(QString::fromUtf8(kStartTitle));
    setButtonColour(m_startButton, QColor(52, 199, 89));
    // From here on nothing of the stopped run may act on the tab: a grant on its way, the end of
    // the run task and a move delay all carry an older generation.
    ++m_runGeneration;
    m_beginWhenIdle.reset();
    if (m_runThread)
        m_runThread->request_stop();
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
    m_slot->stop();
    if (m_pendingTriggerId) {
        auto id = *std::exchange(m_pendingTriggerId, std::nullopt);
        if (remoteReporter)
            remoteReporter->reportTriggerStatus(id, kStatusFailed, std::string(kStoppedError));
    }
    if (m_pendingScriptId) {
        auto id = *std::exchange(m_pendingScriptId, std::nullopt);
        m_pendingScriptSource.reset();
        if (remoteReporter)
            remoteReporter->reportScriptStatus(id, kStatusFailed, std::string(kStoppedError), std::nullopt);
    }
    m_statusLabel->setText(QString::fromUtf8(kReadyText));
    m_progressLabel->clear();
    m_progressBar->setValue(0);
    m_progressBar->hide();
}

void ViewController::teardownRun()
{
    if (isRunning.valueOr(false))
        isRunning.push(false);
    else
        m_slot->stop();
}

void ViewController::stopAllRunners(const std::string& reason)
{
    for (auto* entry : m_services.registry.runners()) {
        auto* tab = dynamic_cast<ViewController*>(entry);
        if (!tab || !tab->isRunning.valueOr(false))
            continue;
        m_services.logger.log(kStopLinePrefix + reason + ": " + m_services.registry.displayName(tab), tab->m_runnerKey);
        tab->isRunning.push(false);
    }
}

// --- Displays

void ViewController::showRunningRow(std::optional<std::int64_t> index)
{
    setCurrentRunningIndex(index);
    if (index) {
        const int row = static_cast<int>(std::min<std::int64_t>(*index, m_tableView->rowCount() - 1));
        if (row >= 0)
            m_tableView->scrollTo(m_tableView->model()->index(row, 0));
    }
}

void ViewController::showRunProgress(std::optional<std::int64_t> index, std::int64_t total, const std::string& name)
{
    if (!index || total < 1)
        return;
    m_statusLabel->setText(QString::fromUtf8(kRunningPrefix) + QString::number(*index + 1) + " / "
                           + QString::number(total) + "  " + QString::fromStdString(name));
    m_progressBar->show();
    m_progressBar->setValue(static_cast<int>(static_cast<double>(kProgressSteps) * static_cast<double>(*index + 1)
                                             / static_cast<double>(total)));
}

void ViewController::showLastError(const std::optional<std::string>& error)
{
    m_errorLabel->setText(error ? QString::fromUtf8(kErrorPrefix) + QString::fromStdString(*error) : QString());
    m_errorLabel->setVisible(error.has_value());
}

void ViewController::updateQueueWaitLabel()
{
    auto token = m_slot->token();
    if (!token)
        return;
    if (auto position = m_services.runCoordinator.queuePosition(token))
        m_statusLabel->setText(QString::fromStdString(RunSlotClient::waitingInQueueText(*position)));
}

void ViewController::updateEditLock(const std::optional<std::string>& activeScenarioId)
{
    auto current = currentScenarioId();
    setEditLocked(activeScenarioId && current && *activeScenarioId == *current);
}

void ViewController::setEditLocked(bool locked)
{
    if (!locked) {
        if (m_detailLockOverlay) {
            m_detailLockOverlay->hide();
            m_detailLockOverlay->deleteLater();
            m_detailLockOverlay = nullptr;
        }
        return;
    }
    if (m_detailLockOverlay || !m_detailContainer)
        return;
    // A translucent cover over the whole pane, above every other child of it.
    auto* overlay = new QFrame(m_detailContainer);
    overlay->setObjectName("detailLockOverlay");
    overlay->setAutoFillBackground(true);
    QPalette palette = overlay->palette();
    QColor cover = palette.color(QPalette::Window);
    cover.setAlphaF(0.86f);
    palette.setColor(QPalette::Window, cover);
    overlay->setPalette(palette);
    auto* layout = new QVBoxLayout(overlay);
    auto* label = new QLabel(QString::fromUtf8(kEditLockText), overlay);
    label->setObjectName("detailLockLabel");
    QFont font = label->font();
    font.setPixelSize(13);
    font.setWeight(QFont::Medium);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    overlay->setGeometry(m_detailContainer->rect());
    m_detailContainer->installEventFilter(new CoverFollower(overlay));
    overlay->raise();
    overlay->show();
    m_detailLockOverlay = overlay;
}

// --- Keys

bool ViewController::isSelectedTab() const
{
    return isSelectedInContainer && isSelectedInContainer(this);
}

void ViewController::handleGlobalKey(const KeyPress& key)
{
    // Keys are listened to only during this tab's runs; one that arrives after a stop is dropped,
    // so no key ever changes an action while the tab is idle.
    if (!isRunning.valueOr(false))
        return;
    if (key.option) {
        if (auto index = tabIndexForKeyCode(key.keyCode)) {
            if (isSelectedTab() && selectTabInContainer)
                selectTabInContainer(*index);
            return;
        }
    }
    if (key.keyCode == kReturnKey || key.keyCode == kKeypadEnterKey) {
        if (m_runner)
            m_runner->waitDone = true;
        return;
    }
    if (key.keyCode == kEscapeKey)
        stopAllRunners(kEscReason);
}

// --- Log view

QColor ViewController::logLineColor(const QString& text, const QPalette& palette)
{
    QString t = text;
    while (!t.isEmpty() && (t.front() == ' ' || t.front() == '\t'))
        t.remove(0, 1);
    while (!t.isEmpty() && (t.back() == ' ' || t.back() == '\t'))
        t.chop(1);
    auto starts = [&t](std::initializer_list<const char*> prefixes) {
        for (const char* p : prefixes)
            if (t.startsWith(QString::fromUtf8(p)))
                return true;
        return false;
    };
    QColor secondary = palette.color(QPalette::WindowText);
    secondary.setAlphaF(0.55f);
    if (starts({"▶", "✓", "✅"}))
        return QColor(40, 180, 75);
    if (starts({"⏹"}))
        return secondary;
    if (starts({"⚠️", "⚠", "⏱"}))
        return QColor(255, 149, 0);
    if (starts({"❌"}))
        return QColor(255, 59, 48);
    if (starts({"🔐", "🪟", "🔍", "🆕", "🌐", "➕"}))
        return QColor(0, 122, 255);
    if (starts({"🗑"}))
        return secondary;
    return palette.color(QPalette::Text);
}

std::vector<LogRun> ViewController::attributedLog(const std::string& text, const QPalette& palette)
{
    std::vector<LogRun> runs;
    QColor tertiary = palette.color(QPalette::WindowText);
    tertiary.setAlphaF(0.3f);
    const QStringList lines = QString::fromStdString(text).split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (line.size() >= 11 && line[0] == '[' && line[9] == ']' && line[10] == ' ') {
            runs.push_back({line.left(11), tertiary});
            line = line.mid(11);
        }
        if (!line.isEmpty())
            runs.push_back({line, logLineColor(line, palette)});
        if (i + 1 < lines.size())
            runs.push_back({QStringLiteral("\n"), std::nullopt});
    }
    return runs;
}

void ViewController::showLog(const std::string& text)
{
    // Every value replaces the whole text.
    m_logTextView->clear();
    QTextCursor cursor(m_logTextView->document());
    QTextCharFormat plain;
    plain.setFont(m_logTextView->font());
    for (const auto& run : attributedLog(text, m_logTextView->palette())) {
        QTextCharFormat format = plain;
        if (run.color)
            format.setForeground(*run.color);
        if (run.text == "\n")
            cursor.insertBlock();
        else
            cursor.insertText(run.text, format);
    }
    m_logTextView->verticalScrollBar()->setValue(m_logTextView->verticalScrollBar()->maximum());
}

}  // namespace zemblaro

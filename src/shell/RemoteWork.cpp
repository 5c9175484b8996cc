/*
 * Carries out remote requests on the main window's tabs and on the stores. A trigger or script is
 * given to a tab, its running status goes to the service, and the tab later reports the outcome
 * through the reporter interface that the constructor registers with the container. Tabs made for
 * a single run are closed again by watching their isRunning value. Other calls describe or stop
 * tabs by runner id, apply scenario edits, and deliver a scaled picture of a table or of the
 * screen.
 */
#include "shell/RemoteWork.h"

#include "shell/MainContainerViewController.h"
#include "ui/ScreenPixels.h"

#include "core/AppLogger.h"
#include "core/Identifier.h"
#include "core/MainQueue.h"
#include "core/TableCaptureSettings.h"
#include "stores/ImageStores.h"
#include "stores/TableStore.h"
#include "vision/ScreenCapture.h"

#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include <future>

namespace zemblaro {

// Returns a function that asks the main thread for the screen's rectangle through a promise and
// then captures on its own thread. It holds the capture by reference, so the capture must outlive
// it; the window is held weakly and may go earlier.
RemoteWork::ScreenCapturer
RemoteWork::screenOfWindow(ScreenCapture& capture, QWidget* window, std::chrono::milliseconds mainThreadWait)
{
    return [&capture, shown = QPointer<QWidget>(window), mainThreadWait]() -> std::optional<cv::Mat> {
        // Shared with the posted task, which may run after the wait below has timed out and must
        // still have a promise to fill.
        auto answer = std::make_shared<std::promise<std::optional<Rect>>>();
        auto rectFuture = answer->get_future();
        MainQueue::post([answer, shown] {
            QScreen* screen = shown && shown->screen() ? shown->screen() : QGuiApplication::primaryScreen();
            if (!screen) {
                answer->set_value(std::nullopt);
                return;
            }
            // The screen's pixels, in stored (top-left) coordinates.
            answer->set_value(ScreenPixels::pixelFrame(ScreenPixels::scaleOf(*screen)));
        });
        if (rectFuture.wait_for(mainThreadWait) != std::future_status::ready)
            return std::nullopt;
        // Example of the flip below: with a main screen 1080 high, a frame from y 200 to maxY 1000
        // gets the capture y 1080 - 1000 = 80.
        const std::optional<Rect> frame = rectFuture.get();
        if (!frame)
            return std::nullopt;
        // The capture takes window-system coordinates: flipped with the root window's height.
        const Rect rect{frame->x, capture.mainScreenHeight() - frame->maxY(), frame->width, frame->height};
        auto shot = capture.captureScreen(rect, capture.backingScaleFactor(rect), true);
        if (!shot)
            return std::nullopt;
        return shot->image;
    };
}

RemoteWork::RemoteWork(MainContainerViewController& container,
                       TriggerService& service,
                       RemoteEditStores stores,
                       std::function<void()> sync,
                       ScreenCapturer captureScreen)
    : m_container(container)
    , m_service(service)
    , m_stores(stores)
    , m_sync(std::move(sync))
    , m_captureScreen(std::move(captureScreen))
{
    m_container.setRemoteReporter(this);
}

RemoteWork::~RemoteWork()
{
    // The container outlives this object and must not keep a pointer to it. The subscriptions
    // still in m_closing belong to tabs whose end was not handled yet, and their callbacks capture
    // this object too.
    m_container.setRemoteReporter(nullptr);
    for (auto& [tab, subscription] : m_closing)
        subscription.dispose();
}

// Searches the registry's runners one by one. The result is null for an unknown id and also when
// the matching runner is not a ViewController.
ViewController* RemoteWork::tabWithRunnerId(const std::string& runnerId) const
{
    auto& registry = m_container.registry();
    for (auto* runner : registry.runners()) {
        const auto* entry = registry.entry(runner);
        if (entry && entry->runnerId == runnerId)
            return dynamic_cast<ViewController*>(runner);
    }
    return nullptr;
}

// Returns true once the run has been handed to a tab, and false, with a log line, when it was
// refused. The scenario is looked up first, so an unknown one does not leave a new empty tab
// behind.
bool RemoteWork::runRemoteTrigger(const ClaimedTrigger& trigger)
{
    auto& logger = m_container.logger();
    auto scenario = m_container.scenarioStore().scenario(trigger.scenarioId);
    if (!scenario) {
        logger.log(kScenarioNotFound + trigger.scenarioId + kNotFound);
        return false;
    }
    ViewController* tab = nullptr;
    bool made = false;
    // A trigger that names a runner gets exactly that tab or is refused: no other tab stands in
    // when it is gone or busy. Without a runner id a new tab is made.
    if (trigger.runnerId) {
        tab = tabWithRunnerId(*trigger.runnerId);
        if (!tab) {
            logger.log(kRunnerNotFound + *trigger.runnerId + kIgnored);
            return false;
        }
        if (tab->isRunning.valueOr(false)) {
            logger.log(kTriggerPrefix + m_container.registry().displayName(tab) + kAlreadyRunning);
            return false;
        }
    } else {
        tab = m_container.addRunner();
        if (!tab) {
            logger.log(kTriggerNoRunner);
            return false;
        }
        made = true;
        tab->selectScenario(trigger.scenarioId);
    }
    auto index = m_container.registry().indexOf(tab);
    if (index)
        m_container.selectTab(static_cast<int>(*index));
    logger.log(kTriggerRunning + (scenario->name.empty() ? std::string("?") : scenario->name) + kIn
               + m_container.registry().displayName(tab));
    // Sent before the start, so that an outcome the tab reports while starting cannot be overtaken
    // by the running status.
    m_service.reportTriggerStatus(trigger.id, TriggerTexts::kRunning, std::nullopt);
    tab->runControl().startFromTrigger(trigger.scenarioId, trigger.flowModeId, trigger.id);
    // Only a tab made here may be closed; one named by the trigger was there before and stays.
    // This must follow the start, because closeAfterRun reads isRunning to tell whether a run
    // began.
    if (made && trigger.closeRunner)
        closeAfterRun(tab);
    return true;
}

// A script gets a new tab each time, which is closed after the run. The order is that of
// runRemoteTrigger: status, start, then closeAfterRun.
bool RemoteWork::runRemoteScript(const std::string& id, const std::string& source)
{
    auto& logger = m_container.logger();
    ViewController* tab = m_container.addRunner();
    if (!tab) {
        logger.log(kScriptNoRunner);
        return false;
    }
    logger.log(kScriptRunning + m_container.registry().displayName(tab));
    m_service.reportScriptStatus(id, TriggerTexts::kRunning, std::nullopt, std::nullopt);
    tab->runControl().startSharedScript(id, source);
    closeAfterRun(tab);
    return true;
}

// Call this right after the start. If the tab is not running by then, its closing is queued at
// once; otherwise a subscription waits for isRunning to become false.
void RemoteWork::closeAfterRun(ViewController* tab)
{
    if (!tab->isRunning.valueOr(false)) {
        // The run ended before it began (no scenario); the tab goes at once.
        QPointer<ViewController> weak(tab);
        // The tab may be deleted, or its position may change, before the queue gets here, so the
        // pointer is weak and the index is looked up only now.
        MainQueue::post([this, weak] {
            if (weak && !m_container.registry().isTerminating()) {
                if (auto index = m_container.registry().indexOf(weak.data())) {
                    m_container.logger().log(kClosing + m_container.registry().displayName(weak.data()));
                    m_container.closeTab(static_cast<int>(*index));
                }
            }
        });
        return;
    }
    QPointer<ViewController> weak(tab);
    // The map keeps the subscription until the run ends, keyed by the tab so that the posted task
    // can find and dispose it.
    m_closing[tab] = tab->isRunning.subscribeChanges([this, weak](const bool& running) {
        if (running)
            return;
        // Closed from the main queue: the tab is still inside its own stop steps here.
        MainQueue::post([this, weak] {
            if (!weak)
                return;
            ViewController* closing = weak.data();
            // Disposed before the tab is closed, so that changes of isRunning during the closing
            // do not queue another one. The lookup tolerates a missing entry, as when two stops
            // were queued and the first task removed it.
            if (auto it = m_closing.find(closing); it != m_closing.end()) {
                it->second.dispose();
                m_closing.erase(it);
            }
            // While the registry is terminating the tab is not closed from here; only the
            // subscription has been dropped.
            if (m_container.registry().isTerminating())
                return;
            if (auto index = m_container.registry().indexOf(closing)) {
                m_container.logger().log(kClosing + m_container.registry().displayName(closing));
                m_container.closeTab(static_cast<int>(*index));
            }
        });
    });
}

std::vector<RunnerState> RemoteWork::runnerStates()
{
    std::vector<RunnerState> states;
    auto& registry = m_container.registry();
    auto all = m_container.scenarioStore().allScenarios();
    for (auto* runner : registry.runners()) {
        auto* tab = dynamic_cast<ViewController*>(runner);
        const auto* entry = registry.entry(runner);
        if (!tab || !entry)
            continue;
        RunnerState state;
        state.runnerId = entry->runnerId;
        state.name = registry.displayName(runner);
        state.isRunning = tab->isRunning.valueOr(false);
        // The scenario of the tab's runner and the one selected in the tab are reported
        // separately, as they can differ. The first pair stays unset when the tab has no runner
        // object.
        if (tab->runControl().runner()) {
            state.scenarioId = tab->runControl().runner()->currentScenarioId;
            state.scenarioName = tab->runControl().runner()->currentScenarioName;
        }
        // The index is a position in the list read above. It is compared as a signed number before
        // the cast, since -1 as size_t would be a huge index; out of range leaves the selection
        // unset.
        const auto index = tab->currentScenarioIndex();
        if (index >= 0 && index < static_cast<std::int64_t>(all.size())) {
            state.selectedScenarioId = all[static_cast<std::size_t>(index)].id;
            state.selectedScenarioName = all[static_cast<std::size_t>(index)].name;
        }
        states.push_back(std::move(state));
    }
    return states;
}

std::optional<std::string> RemoteWork::displayNameOf(const std::string& runnerId)
{
    if (auto* tab = tabWithRunnerId(runnerId))
        return m_container.registry().displayName(tab);
    return std::nullopt;
}

// Pushes false to the same value that closeAfterRun watches, so stopping a tab made for a single
// run also leads to its closing. An unknown id does nothing.
void RemoteWork::stopRunner(const std::string& runnerId)
{
    if (auto* tab = tabWithRunnerId(runnerId))
        tab->isRunning.push(false);
}

// Each operation passes through JSON text to become a Dictionary, and the result comes back the
// same way. A string in the answer means failure, and it is empty when the outcome carried no
// message.
std::variant<nlohmann::json, std::string> RemoteWork::applyRemoteOps(const std::vector<nlohmann::json>& ops)
{
    std::vector<Dictionary> batch;
    for (const auto& op : ops)
        batch.push_back(Dictionary::parse(op.dump()));
    // The qualified name is needed: this method hides the free function of the same name.
    auto outcome = zemblaro::applyRemoteOps(batch, m_stores);
    if (!outcome.success)
        return outcome.message.value_or(std::string());
    return nlohmann::json::parse(outcome.result.dump());
}

void RemoteWork::syncScenarios()
{
    if (m_sync)
        m_sync();
}

// An identifier wins over a table name, and a name over an action id. Among actions the first that
// yields a table counts, as the check of id skips the later ones.
std::optional<std::string> RemoteWork::previewTableId(const std::string& actionId) const
{
    std::optional<std::string> id;
    if (auto table = m_stores.tables.tableWithIdString(actionId))
        id = table->id;
    else if (auto named = m_stores.tables.tableNamed(actionId))
        id = named->id;
    else
        for (const auto& scenario : m_stores.scenarios.allScenarios())
            for (const auto& action : scenario.actions)
                if (!id && action->type().kind == ActionType::Kind::tableCapture && action->id() == actionId)
                    id = tableCaptureTableId(*action);
    // The identifier names a file: only a canonical one of a table that exists.
    if (!id || !isSafeIdentifier(*id) || !m_stores.tables.table(*id))
        return std::nullopt;
    return id;
}

std::variant<cv::Mat, std::string> RemoteWork::screenshotImage(const std::optional<std::string>& actionId)
{
    // A request for an action's picture does not fall back to the screen: without a table or a
    // stored image it answers with the error text.
    if (actionId) {
        auto table = previewTableId(*actionId);
        auto image = table ? m_stores.snapshots.image(*table) : std::nullopt;
        if (!image || image->empty())
            return std::string(TriggerTexts::kNoPreview);
        return downscaledImage(*image, TriggerTexts::kScreenshotMaxSide);
    }
    if (!m_captureScreen)
        return std::string(TriggerTexts::kNoScreen);
    auto screen = m_captureScreen();
    if (!screen || screen->empty())
        return std::string(TriggerTexts::kCaptureFailed);
    return downscaledImage(*screen, TriggerTexts::kScreenshotMaxSide);
}

// Outcomes from the tabs come through here and reportScriptStatus; the running status at the start
// is sent by the run methods themselves.
void RemoteWork::reportTriggerStatus(const std::string& id,
                                     const std::string& status,
                                     const std::optional<std::string>& error)
{
    m_service.reportTriggerStatus(id, status, error);
}

void RemoteWork::reportScriptStatus(const std::string& id,
                                    const std::string& status,
                                    const std::optional<std::string>& error,
                                    const std::optional<std::string>& result)
{
    m_service.reportScriptStatus(id, status, error, result);
}

}  // namespace zemblaro

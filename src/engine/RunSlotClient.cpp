/*
 * Moves one tab between holding or waiting with a token, running under a slot-free mark, and
 * neither. The token sits in m_token under m_mutex, and methods that give it up take it out first,
 * so two threads ending the same run cannot both release it. Calls to the coordinator are made
 * outside m_mutex, because they fire events whose observers may call back into this client.
 * reacquireSlot() links the main queue and the run's thread through a shared ProceedBox.
 */
#include "engine/RunSlotClient.h"

#include "core/MainQueue.h"
#include "core/NumberText.h"

#include <chrono>
#include <condition_variable>
#include <utility>

namespace zemblaro {

namespace {

// The grant of a request made while a run waits for the slot. fire() runs on the main queue while
// the wait looks at it from the run's thread.
class ProceedBox
{
public:
    void fire()
    {
        std::lock_guard lock(m_lock);
        m_fired = true;
    }

    bool fired() const
    {
        std::lock_guard lock(m_lock);
        return m_fired;
    }

private:
    mutable std::mutex m_lock;
    bool m_fired = false;
};

}  // namespace

std::string RunSlotClient::waitingInQueueText(int position)
{
    std::string text = waitingInQueueFormat;
    const std::string marker = "%d";
    // The format must contain the marker: find() would otherwise give npos and replace() would
    // throw.
    text.replace(text.find(marker), marker.size(), integerText(position));
    return text;
}

RunSlotClient::RunSlotClient(RunCoordinator& coordinator,
                             std::weak_ptr<void> owner,
                             std::function<std::optional<std::string>()> currentScenarioId)
    : m_coordinator(coordinator)
    , m_owner(std::move(owner))
    , m_currentScenarioId(std::move(currentScenarioId))
{}

RunCoordinator::TokenRef RunSlotClient::takeToken()
{
    std::lock_guard lock(m_mutex);
    return std::exchange(m_token, nullptr);
}

RunCoordinator::TokenRef RunSlotClient::token() const
{
    std::lock_guard lock(m_mutex);
    return m_token;
}

std::optional<int>
RunSlotClient::start(const std::string& scenarioId, bool startWithoutSlot, std::function<void()> begin)
{
    auto owner = lockedOwner();
    if (!owner)
        return std::nullopt;
    if (startWithoutSlot) {
        takeToken();
        m_coordinator.registerSlotFreeScanner(owner);
        MainQueue::post(std::move(begin));
        return std::nullopt;
    }
    // The grant is only posted, so with start() on the main thread the token is stored before
    // begin can run, even when the slot is free.
    auto token = m_coordinator.request(scenarioId, owner, std::move(begin));
    {
        std::lock_guard lock(m_mutex);
        m_token = token;
    }
    return m_coordinator.queuePosition(token);
}

void RunSlotClient::releaseSlot()
{
    auto owner = lockedOwner();
    auto token = takeToken();
    if (!token)
        return;
    // Marked before the release, so observers of the release still see the tab as running.
    if (owner)
        m_coordinator.registerSlotFreeScanner(owner);
    m_coordinator.release(token);
}

bool RunSlotClient::reacquireSlot(std::stop_token stop)
{
    auto owner = lockedOwner();
    if (!owner)
        return false;
    if (token())
        return true;
    auto scenarioId = m_currentScenarioId ? m_currentScenarioId() : std::nullopt;
    if (!scenarioId)
        return false;

    // Shared with the grant callback, which may still run after this wait has given up.
    auto box = std::make_shared<ProceedBox>();
    auto token = m_coordinator.request(*scenarioId, owner, [box] { box->fire(); });
    // Only the run's own thread waits here; the owner is not kept alive by the wait.
    owner.reset();

    std::mutex sleepMutex;
    std::condition_variable_any sleeper;
    for (;;) {
        if (box->fired()) {
            {
                // Until the grant the token is known only to this call, so token() does not report
                // a request queued here.
                std::lock_guard lock(m_mutex);
                m_token = token;
            }
            if (auto alive = lockedOwner())
                m_coordinator.unregisterSlotFreeScanner(alive);
            return true;
        }
        // A tab that has gone will never be granted the slot.
        if (stop.stop_requested() || m_owner.expired()) {
            m_coordinator.cancel(token);
            return false;
        }
        // Nobody notifies the sleeper: each wait ends after 80 ms or at once on a stop, and the
        // loop then looks at the grant first.
        std::unique_lock lock(sleepMutex);
        sleeper.wait_for(lock, stop, std::chrono::milliseconds(reacquirePollMs), [] { return false; });
    }
}

void RunSlotClient::releaseForMove(double delaySeconds)
{
    auto owner = lockedOwner();
    if (owner)
        m_coordinator.unregisterSlotFreeScanner(owner);
    if (auto token = takeToken())
        m_coordinator.release(token);
    if (owner && delaySeconds > 0)
        m_coordinator.registerSlotFreeScanner(owner);
}

void RunSlotClient::finish()
{
    if (auto token = takeToken())
        m_coordinator.release(token);
    if (auto owner = lockedOwner())
        m_coordinator.unregisterSlotFreeScanner(owner);
}

void RunSlotClient::stop()
{
    // cancel() rather than release(), which would leave a queued token in the queue.
    if (auto token = takeToken())
        m_coordinator.cancel(token);
    if (auto owner = lockedOwner())
        m_coordinator.unregisterSlotFreeScanner(owner);
}

}  // namespace zemblaro

/*
 * Waits on a thread for the target time, then posts a closure that takes the action out of a
 * shared State and runs it. The scheduler holds the State; the thread and the closure keep only
 * weak references, so a posted closure finds nothing once the scheduler is gone. The State's mutex
 * settles whether cancel() or take() comes first.
 */
#include "engine/WallClockScheduler.h"

#include "core/MainQueue.h"

#include <mutex>
#include <utility>

namespace zemblaro {

struct WallClockScheduler::State
{
    std::mutex mutex;
    Action action;
    bool armed = false;
    bool cancelled = false;

    // Takes the action out unless the scheduler was cancelled; whoever takes it runs it.
    Action take()
    {
        std::lock_guard lock(mutex);
        armed = false;
        if (cancelled || !action)
            return nullptr;
        // Marks the action as used up, so a second take() gives nothing. The caller runs it after
        // the lock is released, so the action may call cancel() itself.
        cancelled = true;
        return std::exchange(action, nullptr);
    }
};

WallClockScheduler::WallClockScheduler(TimePoint target, Action action, std::shared_ptr<WallClock> clock)
    : m_target(target)
    , m_clock(clock ? std::move(clock) : WallClock::system())
    , m_state(std::make_shared<State>())
{
    m_state->action = std::move(action);
    arm();
}

WallClockScheduler::~WallClockScheduler()
{
    cancel();
}

void WallClockScheduler::arm()
{
    if (m_clock->now() >= m_target) {
        if (auto action = m_state->take())
            action();
        return;
    }
    {
        // Set before the thread starts; afterwards it could overwrite the thread's own false.
        std::lock_guard lock(m_state->mutex);
        m_state->armed = true;
    }
    std::weak_ptr<State> weak = m_state;
    m_thread = std::jthread([weak, clock = m_clock, target = m_target](std::stop_token stop) {
        while (!stop.stop_requested()) {
            // Measured afresh after every wake-up: a resume or a clock change moves "now".
            if (clock->now() >= target) {
                if (auto state = weak.lock()) {
                    std::lock_guard lock(state->mutex);
                    state->armed = false;
                }
                MainQueue::post([weak] {
                    if (auto state = weak.lock()) {
                        if (auto action = state->take())
                            action();
                    }
                });
                return;
            }
            clock->waitUntil(target, stop);
        }
    });
}

void WallClockScheduler::cancel()
{
    {
        // Released before the join, because the waiting thread may need this mutex to clear armed.
        std::lock_guard lock(m_state->mutex);
        m_state->cancelled = true;
        m_state->armed = false;
    }
    if (m_thread.joinable()) {
        m_thread.request_stop();
        // A thread cannot join itself.
        if (m_thread.get_id() != std::this_thread::get_id())
            m_thread.join();
        else
            m_thread.detach();
    }
}

bool WallClockScheduler::isArmed() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->armed;
}

}  // namespace zemblaro

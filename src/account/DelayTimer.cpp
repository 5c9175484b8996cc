/*
 * Posts blocks to the main queue after a delay, and merges bursts of triggers into one action. A
 * single thread sleeps until the earliest deadline among the entries in m_state, whose mutex also
 * guards additions and removals. The debouncer builds on such a timer: each trigger cancels the
 * pending block and schedules a new one.
 */
#include "account/DelayTimer.h"

#include "core/MainQueue.h"

namespace zemblaro {

MainQueueTimer::MainQueueTimer()
    : m_thread([this] { run(); })
{}

MainQueueTimer::~MainQueueTimer()
{
    {
        std::lock_guard lock(m_state->mutex);
        // Set under the mutex, so the thread cannot miss the wake-up between testing the flag and
        // starting to wait.
        m_state->stopping = true;
        m_state->entries.clear();
    }
    m_state->changed.notify_all();
    m_thread.join();
}

Disposable MainQueueTimer::after(std::chrono::milliseconds delay, Block block)
{
    std::uint64_t id;
    {
        std::lock_guard lock(m_state->mutex);
        // Once stopping, the block is dropped and the handle is empty.
        if (m_state->stopping)
            return {};
        id = m_state->nextId++;
        m_state->entries.emplace(id, Entry{Clock::now() + delay, std::move(block)});
    }
    m_state->changed.notify_all();
    // A weak reference lets the handle outlive the timer; disposing it then does nothing.
    std::weak_ptr<State> weak = m_state;
    return Disposable([weak, id] {
        if (auto state = weak.lock()) {
            std::lock_guard lock(state->mutex);
            state->entries.erase(id);
        }
    });
}

void MainQueueTimer::run()
{
    std::unique_lock lock(m_state->mutex);
    while (!m_state->stopping) {
        if (m_state->entries.empty()) {
            m_state->changed.wait(lock);
            continue;
        }
        auto earliest = m_state->entries.begin();
        for (auto it = m_state->entries.begin(); it != m_state->entries.end(); ++it) {
            if (it->second.deadline < earliest->second.deadline)
                earliest = it;
        }
        // The wait takes a copy: while it waits the lock is free, and `after`'s handle or the
        // destructor may erase the entry that holds the deadline.
        const Clock::time_point deadline = earliest->second.deadline;
        if (Clock::now() < deadline) {
            m_state->changed.wait_until(lock, deadline);
            // Starts over after each wake-up, since a shorter delay may have been added: 100 ms
            // added during a 500 ms wait goes first.
            continue;
        }
        Block block = std::move(earliest->second.block);
        m_state->entries.erase(earliest);
        MainQueue::post(std::move(block));
    }
}

Debouncer::Debouncer(DelayTimer& timer, std::chrono::milliseconds delay, std::function<void()> action)
    : m_timer(timer)
    , m_delay(delay)
    , m_action(std::move(action))
{}

Debouncer::~Debouncer()
{
    cancel();
}

// With a delay of 300 ms, triggers at 0, 100 and 200 ms run the action once, at about 500 ms.
void Debouncer::trigger()
{
    std::lock_guard lock(m_mutex);
    m_pending.dispose();
    // The block holds a handle of its own: once disposed, a block already queued does nothing.
    auto live = std::make_shared<std::atomic<bool>>(true);
    Disposable timer = m_timer.after(m_delay, [this, live] {
        // The exchange tests and clears the flag in one step, so a block runs the action at most
        // once.
        if (live->exchange(false))
            m_action();
    });
    m_pending = Disposable([live, timer]() mutable {
        live->store(false);
        timer.dispose();
    });
}

void Debouncer::cancel()
{
    std::lock_guard lock(m_mutex);
    m_pending.dispose();
}

}  // namespace zemblaro

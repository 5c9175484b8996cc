#pragma once

#include "core/Observable.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace zemblaro {

// Runs a block on the main queue after a delay. Tests give the services a timer they advance by
// hand; the program uses MainQueueTimer.
class DelayTimer
{
public:
    using Block = std::function<void()>;

    virtual ~DelayTimer() = default;

    // Queues `block` on the main queue once `delay` has passed. Disposing of the handle before
    // then drops it. Safe from any thread.
    virtual Disposable after(std::chrono::milliseconds delay, Block block) = 0;
};

// The real-time timer: one thread of its own waits for the earliest deadline. The destructor
// drops what is still waiting.
class MainQueueTimer : public DelayTimer
{
public:
    MainQueueTimer();
    ~MainQueueTimer() override;
    MainQueueTimer(const MainQueueTimer&) = delete;
    MainQueueTimer& operator=(const MainQueueTimer&) = delete;

    Disposable after(std::chrono::milliseconds delay, Block block) override;

private:
    using Clock = std::chrono::steady_clock;

    struct Entry
    {
        Clock::time_point deadline;
        Block block;
    };

    void run();

    struct State
    {
        std::mutex mutex;
        std::condition_variable changed;
        std::map<std::uint64_t, Entry> entries;
        std::uint64_t nextId = 0;
        bool stopping = false;
    };

    std::shared_ptr<State> m_state = std::make_shared<State>();
    std::thread m_thread;
};

// Calls its action on the main queue `delay` after the last of a burst of triggers: each
// trigger restarts the wait. Safe from any thread.
class Debouncer
{
public:
    Debouncer(DelayTimer& timer, std::chrono::milliseconds delay, std::function<void()> action);
    ~Debouncer();
    Debouncer(const Debouncer&) = delete;
    Debouncer& operator=(const Debouncer&) = delete;

    void trigger();
    // Drops a wait under way; later triggers still work.
    void cancel();

private:
    DelayTimer& m_timer;
    std::chrono::milliseconds m_delay;
    std::function<void()> m_action;
    std::mutex m_mutex;
    Disposable m_pending;
};

}  // namespace zemblaro

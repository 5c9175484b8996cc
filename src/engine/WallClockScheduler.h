#pragma once

#include "engine/WallClock.h"

#include <functional>
#include <memory>
#include <thread>

namespace zemblaro {

// Runs one callback at a wall-clock date, also when the machine slept through the date or the
// clock was changed meanwhile: a thread of its own waits for the wall-clock deadline and looks at
// the clock again after every wake-up. The action runs at most once, on the main queue, and never
// after cancel().
//
// Create, cancel and destroy it on the main thread; its action is called on the main thread.
class WallClockScheduler
{
public:
    using TimePoint = WallClock::TimePoint;
    using Action = std::function<void()>;

    // A target that is already due calls the action right here, and nothing is armed.
    WallClockScheduler(TimePoint target, Action action, std::shared_ptr<WallClock> clock = WallClock::system());
    ~WallClockScheduler();

    WallClockScheduler(const WallClockScheduler&) = delete;
    WallClockScheduler& operator=(const WallClockScheduler&) = delete;

    // Stops the wait; the action does not run afterwards, even when its run was already posted.
    void cancel();

    TimePoint target() const { return m_target; }

    // True while the scheduler still waits for its date.
    bool isArmed() const;

private:
    struct State;

    void arm();

    const TimePoint m_target;
    const std::shared_ptr<WallClock> m_clock;
    std::shared_ptr<State> m_state;
    std::jthread m_thread;
};

}  // namespace zemblaro

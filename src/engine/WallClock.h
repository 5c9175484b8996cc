#pragma once

#include <chrono>
#include <memory>
#include <stop_token>

namespace zemblaro {

// The wall clock, with a wait that keeps to wall-clock deadlines across system sleep and clock
// changes. Injectable so tests can step the clock.
class WallClock
{
public:
    using TimePoint = std::chrono::system_clock::time_point;

    virtual ~WallClock() = default;

    virtual TimePoint now() const = 0;

    // Blocks until the clock reaches `deadline`, the clock is set or stepped (a resume from
    // sleep included), or `stop` is requested. May return early; callers look at now() again.
    // Safe to call from several threads at once.
    virtual void waitUntil(TimePoint deadline, std::stop_token stop) = 0;

    // The system's real-time clock: a CLOCK_REALTIME timerfd with an absolute deadline that is
    // also woken when the clock is set (TFD_TIMER_CANCEL_ON_SET).
    static std::shared_ptr<WallClock> system();
};

}  // namespace zemblaro

#include "engine/InterruptibleSleep.h"

#include "engine/CancellationError.h"

#include <condition_variable>
#include <mutex>

namespace zemblaro {

bool MonotonicSleeper::sleepFor(std::chrono::milliseconds duration, std::stop_token stop)
{
    if (stop.stop_requested())
        return false;
    if (duration.count() <= 0)
        return true;
    // Beyond this the deadline would overflow the clock's nanoseconds; it is a wait for ever anyway.
    constexpr std::chrono::milliseconds longest = std::chrono::hours(24 * 365 * 100);
    if (duration > longest)
        duration = longest;
    // A fresh mutex and condition per wait: the stop callback of this token wakes exactly us.
    std::mutex mutex;
    std::condition_variable_any condition;
    const auto deadline = std::chrono::steady_clock::now() + duration;
    std::unique_lock lock(mutex);
    condition.wait_until(lock, stop, deadline, [] { return false; });
    return !stop.stop_requested();
}

MonotonicSleeper& MonotonicSleeper::shared()
{
    static MonotonicSleeper sleeper;
    return sleeper;
}

void pauseOrThrow(Sleeper& sleeper, std::chrono::milliseconds duration, std::stop_token stop)
{
    if (!sleeper.sleepFor(duration, stop))
        throw CancellationError();
}

}  // namespace zemblaro

#pragma once

#include <chrono>
#include <stop_token>

namespace zemblaro {

// Pauses of a run. Every pause waits on the monotonic clock and ends early as soon as the run's
// stop is requested, so a stop is honoured from any wait. Tests inject their own sleeper to see
// the exact durations without waiting.
class Sleeper
{
public:
    virtual ~Sleeper() = default;

    // Waits `duration` (nothing for zero or less). Answers false when `stop` was requested before
    // or during the wait, true when the whole duration passed. Safe from any thread.
    virtual bool sleepFor(std::chrono::milliseconds duration, std::stop_token stop) = 0;
};

// The real sleeper: a condition wait on the steady clock, woken by the stop request.
class MonotonicSleeper final : public Sleeper
{
public:
    bool sleepFor(std::chrono::milliseconds duration, std::stop_token stop) override;

    // One process-wide instance; it holds no state.
    static MonotonicSleeper& shared();
};

// Sleeps through `sleeper` and throws CancellationError when the stop was requested.
void pauseOrThrow(Sleeper& sleeper, std::chrono::milliseconds duration, std::stop_token stop);

}  // namespace zemblaro

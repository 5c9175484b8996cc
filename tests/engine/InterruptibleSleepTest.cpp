/*
 * Checks that the sleeper answers true when a wait runs its full length and false when a stop ends
 * it, and that pauseOrThrow turns a stop into a CancellationError.
 */
#include "engine/InterruptibleSleep.h"

#include "engine/CancellationError.h"

#include <gtest/gtest.h>

#include <thread>

using namespace zemblaro;
using namespace std::chrono_literals;

TEST(MonotonicSleeper, WaitsTheWholeDurationWithoutAStop)
{
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(MonotonicSleeper::shared().sleepFor(20ms, std::stop_token()));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
    EXPECT_TRUE(MonotonicSleeper::shared().sleepFor(0ms, std::stop_token()));
    // Zero and negative durations count as already waited, so both answer true.
    EXPECT_TRUE(MonotonicSleeper::shared().sleepFor(-5ms, std::stop_token()));
}

TEST(MonotonicSleeper, AStopEndsTheWaitAtOnce)
{
    std::stop_source stop;
    stop.request_stop();
    EXPECT_FALSE(MonotonicSleeper::shared().sleepFor(1h, stop.get_token()));
    EXPECT_THROW(pauseOrThrow(MonotonicSleeper::shared(), 0ms, stop.get_token()), CancellationError);

    // From another thread, during a wait that would outlast the test run.
    std::stop_source later;
    bool answer = true;
    std::thread sleeper(
        [&] { answer = MonotonicSleeper::shared().sleepFor(std::chrono::hours(24 * 365 * 1000), later.get_token()); });
    // The stop may land before the sleep begins or during it; both must give false. The join makes
    // reading `answer` free of a race.
    later.request_stop();
    sleeper.join();
    EXPECT_FALSE(answer);
}

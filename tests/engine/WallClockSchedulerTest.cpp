/*
 * Tests a one-shot scheduler against a clock set by hand and then against the system clock, and
 * also the text form of scan rectangles and the digits of key codes. The scheduler waits for its
 * date off the test thread and sends the action through the main queue, so a test moves the clock
 * and then drains until `fired` changes. The manual clock counts the waits it has seen, which lets
 * a test know that the scheduler is really waiting before the time changes.
 */
#include "engine/WallClockScheduler.h"

#include "core/MainQueue.h"
#include "engine/RectText.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace zemblaro;
using namespace std::chrono_literals;

namespace {

// A wall clock the test sets by hand. Setting it wakes every waiter, as a resume from sleep or a
// clock change wakes a CANCEL_ON_SET timer.
class ManualClock final : public WallClock
{
public:
    explicit ManualClock(TimePoint start)
        : m_now(start)
    {}

    TimePoint now() const override
    {
        std::lock_guard lock(m_mutex);
        return m_now;
    }

    // Returns at the deadline, on a stop or after any set, so a return does not prove that the
    // date has come; the caller has to read now() again.
    void waitUntil(TimePoint deadline, std::stop_token stop) override
    {
        std::unique_lock lock(m_mutex);
        // Counted under the lock that is then held until the wait itself gives it up. A test that
        // has seen the new count therefore cannot call set in the gap before the wait.
        ++m_waits;
        m_changed.notify_all();
        // Setting the clock back leaves it short of the deadline, and only the changed generation
        // ends the wait then.
        auto generation = m_generation;
        m_changed.wait(lock, stop, [&] { return m_now >= deadline || m_generation != generation; });
    }

    void set(TimePoint t)
    {
        std::lock_guard lock(m_mutex);
        m_now = t;
        ++m_generation;
        m_changed.notify_all();
    }

    // Blocks until a waiter has entered waitUntil more than `count` times in all.
    bool waitForWaits(int count)
    {
        std::unique_lock lock(m_mutex);
        // Pass the count read before the change: with 1 wait seen so far, this returns true at the
        // second and false if none comes within 5 seconds.
        return m_changed.wait_for(lock, 5s, [&] { return m_waits > count; });
    }

    int waits() const
    {
        std::lock_guard lock(m_mutex);
        return m_waits;
    }

private:
    mutable std::mutex m_mutex;
    // The plain condition_variable has no wait that takes a stop_token.
    std::condition_variable_any m_changed;
    TimePoint m_now;
    int m_generation = 0;
    int m_waits = 0;
};

// Drains the main queue until `done` holds or a few seconds have passed.
template <typename Predicate> bool drainUntil(Predicate done)
{
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!done()) {
        MainQueue::drain();
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// A fixed start, 50 times 365 days after the epoch, so results do not depend on the real date and
// there is room for times before it.
const WallClock::TimePoint t0 = WallClock::TimePoint{} + std::chrono::hours(24 * 365 * 50);

class WallClockSchedulerTest : public ::testing::Test
{
protected:
    void SetUp() override { MainQueue::drain(); }

    void TearDown() override { MainQueue::drain(); }

    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(t0);
    int fired = 0;
};

TEST_F(WallClockSchedulerTest, PastTargetRunsDuringConstructionAndArmsNothing)
{
    WallClockScheduler scheduler(
        t0 - 1s, [&] { ++fired; }, clock);
    // The action ran on this thread before the constructor returned, without a drain, so it must
    // not use the scheduler variable it is given to.
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(scheduler.isArmed());
    EXPECT_EQ(clock->waits(), 0);
    WallClockScheduler due(
        t0, [&] { ++fired; }, clock);
    EXPECT_EQ(fired, 2) << "a target of exactly now is due";
}

TEST_F(WallClockSchedulerTest, FiresOnceOnTheMainQueueAtItsDate)
{
    WallClockScheduler scheduler(
        t0 + 10min, [&] { ++fired; }, clock);
    ASSERT_TRUE(clock->waitForWaits(0));
    EXPECT_TRUE(scheduler.isArmed());
    clock->set(t0 + 10min);
    ASSERT_TRUE(drainUntil([&] { return fired > 0; }));
    EXPECT_FALSE(scheduler.isArmed());
    // Moving the clock on again must not bring a second run.
    clock->set(t0 + 20min);
    MainQueue::drain();
    EXPECT_EQ(fired, 1);
}

TEST_F(WallClockSchedulerTest, SleepOverTheDateRunsOnceOnWake)
{
    WallClockScheduler scheduler(
        t0 + 1h, [&] { ++fired; }, clock);
    ASSERT_TRUE(clock->waitForWaits(0));
    // The machine slept through the date: on wake the clock stands two hours later.
    clock->set(t0 + 3h);
    ASSERT_TRUE(drainUntil([&] { return fired > 0; }));
    clock->set(t0 + 4h);
    MainQueue::drain();
    EXPECT_EQ(fired, 1);
}

TEST_F(WallClockSchedulerTest, ClockSetBackDelaysTheRunToTheWallClockDate)
{
    WallClockScheduler scheduler(
        t0 + 10min, [&] { ++fired; }, clock);
    ASSERT_TRUE(clock->waitForWaits(0));
    // Read before the clock moves; read afterwards, it might already include the renewed wait, and
    // waitForWaits would look for one more.
    int before = clock->waits();
    clock->set(t0 - 1h);
    // The scheduler looked at the clock again and went back to waiting.
    ASSERT_TRUE(clock->waitForWaits(before));
    MainQueue::drain();
    EXPECT_EQ(fired, 0);
    EXPECT_TRUE(scheduler.isArmed());
    before = clock->waits();
    // Ten minutes is the target, so this wakes the scheduler one minute short and it has to wait
    // again.
    clock->set(t0 + 9min);
    ASSERT_TRUE(clock->waitForWaits(before));
    MainQueue::drain();
    EXPECT_EQ(fired, 0);
    clock->set(t0 + 10min + 1s);
    ASSERT_TRUE(drainUntil([&] { return fired > 0; }));
    EXPECT_EQ(fired, 1);
}

TEST_F(WallClockSchedulerTest, CancelledSchedulerNeverRuns)
{
    {
        WallClockScheduler scheduler(
            t0 + 1min, [&] { ++fired; }, clock);
        ASSERT_TRUE(clock->waitForWaits(0));
        scheduler.cancel();
        EXPECT_FALSE(scheduler.isArmed());
        clock->set(t0 + 2min);
        MainQueue::drain();
        scheduler.cancel();
    }
    // Cancelled after the date came but before the main queue ran the action.
    {
        // The clock stands at t0 + 2min here. The target has to lie beyond that, or the
        // constructor would run the action at once; the block below moves on to 5min for the same
        // reason.
        WallClockScheduler scheduler(
            t0 + 3min, [&] { ++fired; }, clock);
        clock->set(t0 + 4min);
        auto deadline = std::chrono::steady_clock::now() + 5s;
        // No drain is needed for this to turn false, as the waiting side notices the date by
        // itself.
        while (scheduler.isArmed())
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
        scheduler.cancel();
        MainQueue::drain();
    }
    // Destroyed before its date, with the run of another scheduler still to come.
    {
        auto scheduler = std::make_unique<WallClockScheduler>(
            t0 + 5min, [&] { ++fired; }, clock);
        scheduler.reset();
        clock->set(t0 + 6min);
        MainQueue::drain();
    }
    EXPECT_EQ(fired, 0);
}

TEST_F(WallClockSchedulerTest, SystemClockFiresAtItsWallClockTime)
{
    auto target = std::chrono::system_clock::now() + 120ms;
    WallClock::TimePoint firedAt{};
    // Without a clock argument the scheduler follows the system clock.
    WallClockScheduler scheduler(target, [&] {
        firedAt = std::chrono::system_clock::now();
        ++fired;
    });
    EXPECT_TRUE(scheduler.isArmed());
    ASSERT_TRUE(drainUntil([&] { return fired > 0; }));
    EXPECT_GE(firedAt, target);
    EXPECT_EQ(fired, 1);

    // A stop ends the real wait at once.
    WallClockScheduler later(std::chrono::system_clock::now() + 1h, [&] { ++fired; });
    auto start = std::chrono::steady_clock::now();
    later.cancel();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
    MainQueue::drain();
    EXPECT_EQ(fired, 1);
}

TEST(RectText, Reading)
{
    struct Case
    {
        const char* text;
        std::optional<Rect> rect;
    };

    // Empty pieces between commas are dropped before the count, so "10,,20,300,400" still has its
    // four numbers while ",,," has none. Exactly four must remain, and a space or a letter such as
    // in "4px" rejects the whole text.
    const Case cases[] = {
        {"10,20,300,400", Rect{10, 20, 300, 400}},
        {"10,20,300", std::nullopt},
        {"10, 20,300,400", std::nullopt},
        {"10,20,300,400 ", std::nullopt},
        {"10,,20,300,400", Rect{10, 20, 300, 400}},
        {",10,20,300,400,", Rect{10, 20, 300, 400}},
        {"1.5,2,3,4", Rect{1.5, 2, 3, 4}},
        {"-5,-6,-7,-8", Rect{-5, -6, -7, -8}},
        {"1e2,2,3,4", Rect{100, 2, 3, 4}},
        {"10,20,300,400,5", std::nullopt},
        {"a,20,300,400", std::nullopt},
        {"1,2,3,4px", std::nullopt},
        {"", std::nullopt},
        {",,,", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rectFromScanAreaText(c.text), c.rect) << c.text;
}

TEST(RectText, Writing)
{
    // Fractions are cut toward zero: 10.7 becomes 10 and -3.2 becomes -3, not -4.
    EXPECT_EQ(scanAreaText({10.7, -3.2, 300.9, 200}), "10,-3,300,200");
    // A negative size loses its sign, but the origin stays at 0 and does not move to -300.
    EXPECT_EQ(scanAreaText({0, 0, -300.5, -20}), "0,0,300,20");
    EXPECT_EQ(scanAreaText({-0.5, 1920, 0, 0}), "0,1920,0,0");
    auto back = rectFromScanAreaText(scanAreaText({4, 5, 6, 7}));
    EXPECT_EQ(back, (Rect{4, 5, 6, 7}));
}

TEST(DigitKeys, NumberRowOnly)
{
    // The codes do not follow the digits: 23 is 5, 22 is 6 and 25 is 9, so arithmetic on the code
    // would give wrong digits.
    const std::pair<int, const char*> table[] = {
        {18, "1"}, {19, "2"}, {20, "3"}, {21, "4"}, {23, "5"}, {22, "6"}, {26, "7"}, {28, "8"}, {25, "9"}, {29, "0"}};
    for (auto [code, digit] : table)
        EXPECT_EQ(digitForKeyCode(code), std::optional<std::string>(digit)) << code;
    // 24 and 27 lie among the digit codes and 17 and 30 just outside them, so a range check would
    // not do.
    for (int code : {24, 27, 17, 30, 0, -1, 82})
        EXPECT_FALSE(digitForKeyCode(code)) << code;
}

}  // namespace

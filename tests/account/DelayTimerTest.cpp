#include "account/DelayTimer.h"

#include "core/MainQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

using namespace zemblaro;
using namespace std::chrono_literals;

namespace {

template <typename Predicate> bool drainUntil(Predicate done, std::chrono::milliseconds deadline = 10s)
{
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        MainQueue::drain();
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

}  // namespace

// The timer thread waits for the earliest deadline with the lock released; the entry holding
// that deadline may be disposed of meanwhile, from any thread, and the next entry wakes the thread.
// Entries disposed of never run, and the ones kept still run.
TEST(MainQueueTimer, EntriesDisposedOfWhileItWaitsNeverRunAndTheOthersStillDo)
{
    MainQueueTimer timer;
    std::atomic<int> disposedRan{0};
    std::atomic<int> kept{0};
    std::mutex keptMutex;
    std::vector<Disposable> keptHandles;

    auto churn = [&] {
        for (int i = 0; i < 300; ++i) {
            Disposable handle = timer.after(1h, [&] { ++disposedRan; });
            std::this_thread::yield();
            handle.dispose();
            if (i % 10 == 0) {
                Disposable keeper = timer.after(2ms, [&] { ++kept; });
                std::lock_guard lock(keptMutex);
                keptHandles.push_back(std::move(keeper));
            }
        }
    };
    std::thread other(churn);
    churn();
    other.join();

    EXPECT_TRUE(drainUntil([&] { return kept == 60; })) << kept;
    EXPECT_EQ(disposedRan, 0);
}

// A burst of triggers from several threads gives one call, the delay after the last of them;
// a cancel drops the wait and a later trigger works again.
TEST(Debouncer, ABurstFromSeveralThreadsGivesOneCallAndCancelDropsIt)
{
    MainQueueTimer timer;
    std::atomic<int> calls{0};
    Debouncer debouncer(timer, 20ms, [&] { ++calls; });

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i)
                debouncer.trigger();
        });
    for (auto& t : threads)
        t.join();
    ASSERT_TRUE(drainUntil([&] { return calls >= 1; }));
    drainUntil([] { return false; }, 100ms);
    EXPECT_EQ(calls, 1);

    debouncer.trigger();
    debouncer.cancel();
    drainUntil([] { return false; }, 100ms);
    EXPECT_EQ(calls, 1);

    debouncer.trigger();
    EXPECT_TRUE(drainUntil([&] { return calls == 2; }));
}

// Destroying the timer with entries still waiting drops them, and a debouncer destroyed after
// its block reached the main queue does not call its action when the block runs.
TEST(MainQueueTimer, DestroyedWithWaitingEntriesRunsNone)
{
    std::mutex mutex;
    std::vector<MainQueue::Block> posted;
    MainQueue::setDispatcher([&](MainQueue::Block block) {
        std::lock_guard lock(mutex);
        posted.push_back(std::move(block));
    });
    auto postedCount = [&] {
        std::lock_guard lock(mutex);
        return posted.size();
    };

    std::atomic<int> ran{0};
    {
        MainQueueTimer timer;
        for (int i = 0; i < 50; ++i)
            timer.after(1h, [&] { ++ran; });
        auto debouncer = std::make_unique<Debouncer>(timer, 0ms, [&] { ++ran; });
        debouncer->trigger();
        EXPECT_TRUE(drainUntil([&] { return postedCount() == 1; }));
        debouncer.reset();
    }
    MainQueue::setDispatcher(nullptr);
    for (auto& block : posted)
        block();
    EXPECT_EQ(posted.size(), 1u);
    EXPECT_EQ(ran, 0);
}

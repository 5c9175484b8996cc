/*
 * Tests a lock that its owning thread may take repeatedly and that must give waiting threads their
 * turn. Ownership belongs to a thread, so the tests probe from short-lived threads and join them
 * before reading the result.
 */
#include "stores/FairRecursiveLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace zemblaro {
namespace {

TEST(FairRecursiveLockTest, TheOwnerMayTakeItAgainOthersWaitUntilItIsFullyReleased)
{
    FairRecursiveLock lock;
    lock.lock();
    lock.lock();
    EXPECT_TRUE(lock.try_lock());
    bool other = true;
    std::thread([&] { other = lock.try_lock(); }).join();
    EXPECT_FALSE(other);
    lock.unlock();
    lock.unlock();
    std::thread([&] { other = lock.try_lock(); }).join();
    EXPECT_FALSE(other);  // still held once
    lock.unlock();
    std::thread([&] {
        other = lock.try_lock();
        // The thread that took the lock has to release it, so this happens before the thread ends.
        if (other)
            lock.unlock();
    }).join();
    EXPECT_TRUE(other);
}

TEST(FairRecursiveLockTest, AWaitingThreadGetsItsTurnAgainstAGreedyOne)
{
    FairRecursiveLock lock;
    std::atomic<bool> stop{false};
    std::atomic<bool> greedyRunning{false};
    long counter = 0;
    // The greedy thread takes the lock again right after each release.
    std::thread greedy([&] {
        while (!stop) {
            std::lock_guard guard(lock);
            greedyRunning = true;
            ++counter;
        }
    });
    // Waits until the greedy thread has held the lock, so the loop below competes with a running
    // rival.
    while (!greedyRunning)
        std::this_thread::yield();
    for (int i = 0; i < 1000; ++i) {
        std::lock_guard guard(lock);
        ++counter;
    }
    stop = true;
    greedy.join();
    EXPECT_GE(counter, 1000);
}

}  // namespace
}  // namespace zemblaro

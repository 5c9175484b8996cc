#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace zemblaro {

// A plain mutex that knows which thread holds it. Taking it again on the holding thread would
// hang that thread for good; it ends the program with a message instead, so the mistake shows
// at once in a test. `heldByCurrentThread` lets operations that expect the caller to hold the
// lock check that it does.
class OwnedMutex
{
public:
    OwnedMutex() = default;
    OwnedMutex(const OwnedMutex&) = delete;
    OwnedMutex& operator=(const OwnedMutex&) = delete;

    void lock()
    {
        if (heldByCurrentThread())
            fail("lock taken again by the thread that holds it");
        m_mutex.lock();
        m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }

    bool try_lock()
    {
        if (heldByCurrentThread())
            fail("lock taken again by the thread that holds it");
        if (!m_mutex.try_lock())
            return false;
        m_owner.store(std::this_thread::get_id(), std::memory_order_relaxed);
        return true;
    }

    void unlock()
    {
        m_owner.store(std::thread::id(), std::memory_order_relaxed);
        m_mutex.unlock();
    }

    // Only the holder's own thread ever reads its id here, so the relaxed order suffices.
    bool heldByCurrentThread() const { return m_owner.load(std::memory_order_relaxed) == std::this_thread::get_id(); }

    // Ends the program unless the calling thread holds the lock.
    void expectHeld() const
    {
        if (!heldByCurrentThread())
            fail("operation needs the lock, which the caller does not hold");
    }

private:
    [[noreturn]] static void fail(const char* what)
    {
        std::fprintf(stderr, "OwnedMutex: %s\n", what);
        std::abort();
    }

    std::mutex m_mutex;
    std::atomic<std::thread::id> m_owner{};
};

}  // namespace zemblaro

#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace zemblaro {

// A recursive lock that serves waiting threads in the order they came. A thread that keeps
// setting values (each holding the lock across a database write) would otherwise take a plain
// mutex again before a waiting reader wakes, and starve it.
class FairRecursiveLock
{
public:
    FairRecursiveLock() = default;
    FairRecursiveLock(const FairRecursiveLock&) = delete;
    FairRecursiveLock& operator=(const FairRecursiveLock&) = delete;

    void lock()
    {
        const auto self = std::this_thread::get_id();
        std::unique_lock guard(m_mutex);
        if (m_depth > 0 && m_owner == self) {
            ++m_depth;
            return;
        }
        const std::uint64_t ticket = m_nextTicket++;
        m_turn.wait(guard, [&] { return m_depth == 0 && m_serving == ticket; });
        m_owner = self;
        m_depth = 1;
    }

    bool try_lock()
    {
        const auto self = std::this_thread::get_id();
        std::lock_guard guard(m_mutex);
        if (m_depth > 0 && m_owner == self) {
            ++m_depth;
            return true;
        }
        if (m_depth > 0 || m_serving != m_nextTicket)
            return false;
        ++m_nextTicket;
        m_owner = self;
        m_depth = 1;
        return true;
    }

    void unlock()
    {
        {
            std::lock_guard guard(m_mutex);
            if (--m_depth > 0)
                return;
            m_owner = std::thread::id();
            ++m_serving;
        }
        m_turn.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_turn;
    std::thread::id m_owner;
    std::uint64_t m_depth = 0;
    std::uint64_t m_nextTicket = 0;
    std::uint64_t m_serving = 0;
};

}  // namespace zemblaro

#pragma once

#include <atomic>
#include <cstdint>

namespace zemblaro {

// A count of changes that only grows, so that a reader tells whether anything it counts changed
// by comparing two readings instead of comparing the values. Raising a counter raises its parent
// too, which so counts the changes of all its children together.
//
// Threads: safe from any thread. A reader that sees a raised count also sees the change made
// before the raise; a change that raised nothing yet may or may not be seen.
class RevisionCounter
{
public:
    explicit RevisionCounter(RevisionCounter* parent = nullptr)
        : m_parent(parent)
    {}

    RevisionCounter(const RevisionCounter&) = delete;
    RevisionCounter& operator=(const RevisionCounter&) = delete;

    void raise()
    {
        m_count.fetch_add(1, std::memory_order_release);
        if (m_parent)
            m_parent->raise();
    }

    std::uint64_t count() const { return m_count.load(std::memory_order_acquire); }

private:
    std::atomic<std::uint64_t> m_count{0};
    RevisionCounter* const m_parent;
};

}  // namespace zemblaro

#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace zemblaro {

// Counts the raises of many counters together and keeps the owners of the latest ones, so that a
// reader learns which of many owners changed since an earlier reading without looking at them all.
//
// Threads: safe from any thread. A raise is noted after its counter went up: a reader that learns
// of it from here also sees the counter raised, and the change made before the raise.
class RevisionJournal
{
public:
    static constexpr std::size_t kCapacity = 4096;

    // How many raises were noted so far.
    std::uint64_t count() const
    {
        std::lock_guard lock(m_mutex);
        return m_count;
    }

    // The owners of the raises noted since count() answered `since` (in order, repeats kept), or
    // nothing when more raises came since than the journal keeps.
    std::optional<std::vector<const void*>> ownersRaisedSince(std::uint64_t since) const
    {
        std::lock_guard lock(m_mutex);
        if (since > m_count || m_count - since > kCapacity)
            return std::nullopt;
        std::vector<const void*> owners;
        owners.reserve(static_cast<std::size_t>(m_count - since));
        for (std::uint64_t i = since; i < m_count; ++i)
            owners.push_back(m_owners[static_cast<std::size_t>(i % kCapacity)]);
        return owners;
    }

    void note(const void* owner)
    {
        std::lock_guard lock(m_mutex);
        m_owners[static_cast<std::size_t>(m_count % kCapacity)] = owner;
        ++m_count;
    }

private:
    mutable std::mutex m_mutex;
    std::uint64_t m_count = 0;
    std::vector<const void*> m_owners = std::vector<const void*>(kCapacity, nullptr);
};

// A count of changes that only grows, so that a reader tells whether anything it counts changed
// by comparing two readings instead of comparing the values. With a journal, every raise is also
// noted there under the counter's owner.
//
// Threads: safe from any thread. A reader that sees a raised count also sees the change made
// before the raise; a change that raised nothing yet may or may not be seen.
class RevisionCounter
{
public:
    explicit RevisionCounter(RevisionJournal* journal = nullptr, const void* owner = nullptr)
        : m_journal(journal)
        , m_owner(owner)
    {}

    RevisionCounter(const RevisionCounter&) = delete;
    RevisionCounter& operator=(const RevisionCounter&) = delete;

    void raise()
    {
        m_count.fetch_add(1, std::memory_order_release);
        if (m_journal)
            m_journal->note(m_owner);
    }

    std::uint64_t count() const { return m_count.load(std::memory_order_acquire); }

private:
    std::atomic<std::uint64_t> m_count{0};
    RevisionJournal* const m_journal;
    const void* const m_owner;
};

}  // namespace zemblaro

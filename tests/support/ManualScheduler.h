/*
 * Holds the waiting blocks in a map sorted by due time, and runs them on the caller's thread only
 * inside advance(), which is also the only thing that moves the clock.
 */
#pragma once

#include "core/Scheduler.h"

#include <chrono>
#include <map>
#include <memory>

namespace zemblaro::testing {

// A scheduler on a clock of the test's own: advance() runs the due blocks in time order.
class ManualScheduler final : public Scheduler
{
public:
    Disposable after(std::chrono::milliseconds delay, Block block) override
    {
        // The counter keeps keys unique and runs blocks due at the same time in the order they
        // were added.
        auto key = std::make_pair(m_now + delay, m_next++);
        m_blocks->emplace(key, std::move(block));
        // Held weakly, so cancelling after the scheduler has gone does nothing.
        std::weak_ptr<Blocks> weak = m_blocks;
        return Disposable([weak, key] {
            if (auto blocks = weak.lock())
                blocks->erase(key);
        });
    }

    void advance(std::chrono::milliseconds by)
    {
        auto end = m_now + by;
        while (!m_blocks->empty() && m_blocks->begin()->first.first <= end) {
            auto it = m_blocks->begin();
            // With blocks due at 10 and 20, advance(25) runs them with now() at 10 and 20, then
            // stops at 25.
            m_now = it->first.first;
            Block block = std::move(it->second);
            // Erased before it runs, so the block may itself add or cancel others.
            m_blocks->erase(it);
            block();
        }
        m_now = end;
    }

    std::size_t pending() const { return m_blocks->size(); }

    std::chrono::milliseconds now() const { return m_now; }

private:
    using Blocks = std::map<std::pair<std::chrono::milliseconds, std::uint64_t>, Block>;
    std::shared_ptr<Blocks> m_blocks = std::make_shared<Blocks>();
    std::chrono::milliseconds m_now{0};
    std::uint64_t m_next = 0;
};

}  // namespace zemblaro::testing

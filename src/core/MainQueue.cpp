/*
 * Passes blocks to a dispatcher when one is installed and otherwise queues them for drain(), which
 * runs them in posting order. One mutex guards dispatcher and queue, and is released before either
 * kind of callback runs.
 */
#include "core/MainQueue.h"

#include <deque>
#include <mutex>

namespace zemblaro {

namespace {

struct QueueState
{
    std::mutex mutex;
    MainQueue::Dispatcher dispatcher;
    std::deque<MainQueue::Block> blocks;
};

QueueState& state()
{
    static QueueState s;
    return s;
}

}  // namespace

void MainQueue::post(Block block)
{
    auto& s = state();
    Dispatcher dispatcher;
    {
        std::lock_guard lock(s.mutex);
        if (!s.dispatcher) {
            s.blocks.push_back(std::move(block));
            return;
        }
        // Copied under the lock, so that the call below keeps its target even if setDispatcher()
        // replaces it meanwhile.
        dispatcher = s.dispatcher;
    }
    dispatcher(std::move(block));
}

void MainQueue::setDispatcher(Dispatcher dispatcher)
{
    auto& s = state();
    std::lock_guard lock(s.mutex);
    s.dispatcher = std::move(dispatcher);
}

int MainQueue::drain()
{
    auto& s = state();
    int ran = 0;
    for (;;) {
        Block block;
        {
            std::lock_guard lock(s.mutex);
            if (s.blocks.empty())
                return ran;
            block = std::move(s.blocks.front());
            s.blocks.pop_front();
        }
        // Runs unlocked, since a block may post() and the mutex is not recursive.
        block();
        ++ran;
    }
}

}  // namespace zemblaro

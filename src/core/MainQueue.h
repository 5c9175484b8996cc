#pragma once

#include <functional>

namespace zemblaro {

// The one way to reach the main thread. The application installs a dispatcher backed by its
// event loop; until then (and in tests) blocks wait in a queue that drain() runs.
class MainQueue
{
public:
    using Block = std::function<void()>;
    using Dispatcher = std::function<void(Block)>;

    // Runs `block` later on the main thread. Safe from any thread.
    static void post(Block block);

    // Installs the dispatcher (nullptr returns to the queue). Call before other threads start.
    static void setDispatcher(Dispatcher dispatcher);

    // Runs the queued blocks, including blocks they queue, until the queue is empty; answers how
    // many ran. Only meaningful without a dispatcher.
    static int drain();
};

}  // namespace zemblaro

#pragma once

#include "core/MainQueue.h"
#include "core/Scheduler.h"

namespace zemblaro {

// Backs the main queue with the Qt event loop of the running QApplication. Call once, on the
// main thread, after the QApplication exists and before other threads start.
void installQtMainQueue();
// What installQtMainQueue() installs: a block posted to the running QApplication's event loop.
MainQueue::Dispatcher qtMainQueueDispatcher();

// Timers on the Qt event loop of the calling (main) thread.
class QtScheduler final : public Scheduler
{
public:
    Disposable after(std::chrono::milliseconds delay, Block block) override;
};

}  // namespace zemblaro

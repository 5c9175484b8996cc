#pragma once

#include "core/Observable.h"

#include <chrono>
#include <functional>

namespace zemblaro {

// Runs blocks later on the main thread. The application backs it with its event loop; tests
// step a clock of their own. Disposing of the answer cancels a block that has not run yet.
class Scheduler
{
public:
    using Block = std::function<void()>;

    virtual ~Scheduler() = default;
    virtual Disposable after(std::chrono::milliseconds delay, Block block) = 0;
};

// Delivers the first signal at once and then at most one per window: signals that arrive while
// a window is open are held, and only the latest is delivered when the window ends (which opens
// the next window). Main thread only.
class LatestThrottle
{
public:
    LatestThrottle(Scheduler& scheduler, std::chrono::milliseconds window, std::function<void()> deliver);
    ~LatestThrottle();
    LatestThrottle(const LatestThrottle&) = delete;
    LatestThrottle& operator=(const LatestThrottle&) = delete;

    void signal();
    // Delivers a held signal now, so that nothing waits in the window; the window stays open.
    void flush();

    bool holdsSignal() const { return m_held; }

private:
    void openWindow();
    void windowEnded();

    Scheduler& m_scheduler;
    const std::chrono::milliseconds m_window;
    std::function<void()> m_deliver;
    bool m_windowOpen = false;
    bool m_held = false;
    Disposable m_timer;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace zemblaro

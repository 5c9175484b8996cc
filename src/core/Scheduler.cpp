/*
 * Limits how often a delivery runs: signal() delivers at once when no window is open and otherwise
 * only sets a flag, which flush() or the timer's windowEnded() turns into a single delivery.
 */
#include "core/Scheduler.h"

namespace zemblaro {

LatestThrottle::LatestThrottle(Scheduler& scheduler, std::chrono::milliseconds window, std::function<void()> deliver)
    : m_scheduler(scheduler)
    , m_window(window)
    , m_deliver(std::move(deliver))
{}

LatestThrottle::~LatestThrottle()
{
    *m_alive = false;
    m_timer.dispose();
}

void LatestThrottle::signal()
{
    if (m_windowOpen) {
        m_held = true;
        return;
    }
    // Opened before delivering, so a signal raised by the delivery itself is held. The callback
    // runs from a local copy because it may destroy this object.
    openWindow();
    auto deliver = m_deliver;
    deliver();
}

void LatestThrottle::flush()
{
    if (!m_held)
        return;
    m_held = false;
    auto deliver = m_deliver;
    deliver();
}

void LatestThrottle::openWindow()
{
    m_windowOpen = true;
    std::weak_ptr<bool> alive = m_alive;
    m_timer = m_scheduler.after(m_window, [this, alive] {
        if (auto a = alive.lock(); a && *a)
            windowEnded();
    });
}

void LatestThrottle::windowEnded()
{
    m_windowOpen = false;
    if (!m_held)
        return;
    m_held = false;
    openWindow();
    // The delivery may end this throttle (a save that rebinds); nothing is touched afterwards.
    auto deliver = m_deliver;
    deliver();
}

}  // namespace zemblaro

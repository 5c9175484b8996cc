/*
 * Polls the window system on a timer and keeps the latest frontmost application that has a known
 * process other than this one; other answers leave the kept one in place.
 */
#include "shell/PreviousAppTracker.h"

namespace zemblaro {

PreviousAppTracker::PreviousAppTracker(WindowSystem& windows, pid_t ownProcess, QObject* parent)
    : QObject(parent)
    , m_windows(windows)
    , m_ownProcess(ownProcess)
{
    m_timer.setInterval(kPollIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, [this] { update(); });
}

void PreviousAppTracker::start()
{
    // Read at once, since the timer first fires after a full interval.
    update();
    m_timer.start();
}

void PreviousAppTracker::stop()
{
    m_timer.stop();
}

void PreviousAppTracker::update()
{
    auto front = m_windows.frontmostApplication();
    if (!front || !front->pid || *front->pid == m_ownProcess)
        return;
    m_previousApp = *front;
}

}  // namespace zemblaro

#pragma once

#include "platform/WindowSystem.h"

#include <QObject>
#include <QTimer>

#include <optional>
#include <sys/types.h>

namespace zemblaro {

// Keeps the last application other than this one that was frontmost, so that windows hidden
// for a pick can give the focus back. The window system has no activation events to observe, so
// the tracker looks at the frontmost application twice a second. Main thread only.
class PreviousAppTracker : public QObject
{
public:
    static constexpr int kPollIntervalMs = 500;

    PreviousAppTracker(WindowSystem& windows, pid_t ownProcess, QObject* parent = nullptr);

    void start();
    void stop();
    // Reads the frontmost application once.
    void update();

    const std::optional<FrontApplication>& previousApp() const { return m_previousApp; }

private:
    WindowSystem& m_windows;
    const pid_t m_ownProcess;
    QTimer m_timer;
    std::optional<FrontApplication> m_previousApp;
};

}  // namespace zemblaro

#pragma once

#include "core/Observable.h"

#include <atomic>
#include <functional>

namespace zemblaro {

class AppLogger;
class SessionChecks;

// Ends the program once, on the main thread, when its X server goes away (a logout, a crashed
// server, a remote display that closed): after one last attempt to write what is unsaved, as a
// termination makes, the process exits with kExitStatus without going back to the event loop.
//
// The loss is heard in two ways, whichever comes first: the platform's notice that a connection of
// the program's own was lost (posted to the main thread), and the toolkit's own, which would end
// the process at once without a last attempt. Only one instance at a time; make it on the main
// thread after the event loop's application.
class DisplayLoss final
{
public:
    static constexpr int kExitStatus = 1;
    static constexpr const char* kLogLine
        = "The X display is gone: ending after a last attempt to write what is unsaved";

    // `lastAttempt` runs on the main thread before the process ends; it never runs twice. The
    // ending is logged to `logger` first.
    DisplayLoss(SessionChecks& checks, AppLogger& logger, std::function<void()> lastAttempt);
    ~DisplayLoss();

    DisplayLoss(const DisplayLoss&) = delete;
    DisplayLoss& operator=(const DisplayLoss&) = delete;

    // Whether `message`, a warning of the toolkit's, says that its connection to the server broke.
    static bool saysConnectionBroke(const char* message);

    // The ending, on the main thread: never returns.
    [[noreturn]] void end();

private:
    AppLogger& m_logger;
    std::function<void()> m_lastAttempt;
    std::atomic<bool> m_ending{false};
    Disposable m_notice;
};

}  // namespace zemblaro

#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace zemblaro::x11 {

// An owned Xlib connection. Xlib connections are not thread-safe by themselves: every use goes
// through lock(), and each subsystem that needs a thread of its own (listening) opens its own.
//
// A server that goes away (its end, a logout, a closed remote display) would make Xlib end the
// process from whichever thread first read from it. A connection instead marks itself lost and
// tells the loss listeners; from then on valid() is false and Xlib's calls on it fail at once, so
// each caller answers its failure value. Closing a lost connection is safe from any thread.
class Connection
{
public:
    // Opens $DISPLAY (or `name`). Check valid() before use.
    explicit Connection(const char* name = nullptr);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Opened, and its server not lost.
    bool valid() const { return m_display != nullptr && !lost(); }

    // Whether the server went away while this was open. Safe from any thread.
    bool lost() const { return m_lost.load(std::memory_order_acquire); }

    Display* display() const { return m_display; }

    std::unique_lock<std::recursive_mutex> lock() const { return std::unique_lock(m_mutex); }

private:
    static void onLost(Display* display, void* connection);

    Display* m_display = nullptr;
    std::atomic<bool> m_lost{false};
    mutable std::recursive_mutex m_mutex;
};

// Gives a connection opened elsewhere (the toolkit's) the same treatment: a lost server tells the
// loss listeners instead of ending the process from the thread that found it.
void keepProcessOnLoss(Display* display);

// Called with the display's name, once per lost connection, on the thread that found it lost and
// inside the Xlib call that did: a listener only hands the news on and returns. Answers the
// listener's number for removeLossListener().
std::uint64_t addLossListener(std::function<void(const std::string& display)> listener);
// Once this returns, the listener is not running and is never called again.
void removeLossListener(std::uint64_t id);

// Catches the X protocol errors of the requests made while it lives, on this thread, instead of
// letting Xlib's default handler end the process. Syncs on destruction (or on failed()) so that
// errors of the covered requests have arrived, unless the server has answered them all already.
class ErrorTrap
{
public:
    explicit ErrorTrap(Display* display);
    ~ErrorTrap();
    ErrorTrap(const ErrorTrap&) = delete;
    ErrorTrap& operator=(const ErrorTrap&) = delete;

    // Syncs (when requests are unanswered) and answers whether an error arrived since the trap
    // was set.
    bool failed();
    // The error code of the first error (0 when none).
    int errorCode() const;

private:
    Display* m_display;
    void* m_previous;
};

}  // namespace zemblaro::x11

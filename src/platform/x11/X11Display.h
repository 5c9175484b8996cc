#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <mutex>
#include <string>

namespace zemblaro::x11 {

// An owned Xlib connection. Xlib connections are not thread-safe by themselves: every use goes
// through lock(), and each subsystem that needs a thread of its own (listening) opens its own.
class Connection
{
public:
    // Opens $DISPLAY (or `name`). Check valid() before use.
    explicit Connection(const char* name = nullptr);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool valid() const { return m_display != nullptr; }

    Display* display() const { return m_display; }

    std::unique_lock<std::recursive_mutex> lock() const { return std::unique_lock(m_mutex); }

private:
    Display* m_display = nullptr;
    mutable std::recursive_mutex m_mutex;
};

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

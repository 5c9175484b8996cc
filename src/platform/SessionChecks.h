#pragma once

#include "core/Observable.h"

#include <functional>
#include <string>

namespace zemblaro {

// What the automation needs of the desktop session, each read at one moment.
struct SessionState
{
    bool display = false;         // an X server answers on the display
    bool inputPosting = false;    // it has the XTEST extension
    bool inputListening = false;  // it has XInput 2.2 or later
    bool screenCapture = false;   // its root window can be read
    // Not a Wayland session: there the program runs through XWayland and can neither see nor
    // drive the windows of other applications.
    bool x11Session = false;

    bool automationHolds() const { return display && inputPosting && inputListening && screenCapture && x11Session; }

    bool operator==(const SessionState&) const = default;
};

// The checks of the session's needs and of the keyring. Safe from any thread; each call reads the
// state anew.
class SessionChecks
{
public:
    virtual ~SessionChecks() = default;

    // Opens a connection of its own to the display for a few round trips; quick, but blocks while
    // a display that does not answer keeps it waiting.
    virtual SessionState session() = 0;
    // Whether the desktop's Secret Service answers (where the sign-in keeps its token). May start
    // the service through the session bus and wait for it: call it off the main thread.
    virtual bool keyringAvailable() = 0;
    // Calls `handler` once, when a connection of the program's own to the display is found lost
    // (the X server ended, or the link to it broke). It runs on the thread that found it, inside
    // that thread's call: it only hands the news on. Disposing of the answer waits for a call in
    // progress on another thread; no call follows it.
    [[nodiscard]] virtual Disposable whenDisplayLost(std::function<void()> handler) = 0;
};

}  // namespace zemblaro

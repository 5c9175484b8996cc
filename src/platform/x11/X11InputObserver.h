#pragma once

#include "platform/InputObserver.h"

#include <memory>
#include <string>

namespace zemblaro {

// Watches the desktop's buttons and keys through XInput2 raw events, which name the device they
// came from, on a connection and thread of its own. An event from an XTEST device for which the
// own-event ledger holds a note is this process's own (with the note's user data); every other
// event, from a real device or from another program's XTest, is the user's. The application makes
// one observer and shares it between all listeners.
//
// Holding clicks puts a synchronous passive grab on buttons 1 and 3 of every master pointer: each
// press waits on the observer's thread until the handlers have answered, then goes on to its
// window (replayed) or is swallowed with its release. Another client's grab of those buttons on
// the root window makes the hold ineffective (presses then always pass). A stop of the process
// lifts every grab until it continues.
//
// Threads: handlers run on the observer's thread. A registration disposed from another thread
// waits for a handler call in progress to end, so its owner may be destroyed right after.
class X11InputObserver final : public InputObserver
{
public:
    explicit X11InputObserver(const std::string& display = {});
    ~X11InputObserver() override;
    X11InputObserver(const X11InputObserver&) = delete;
    X11InputObserver& operator=(const X11InputObserver&) = delete;

    // False without a display or without XInput 2.2, and once the display is lost; observe() then
    // answers none.
    bool valid() const;
    // Whether the server went away: the observer's thread has then ended (or is ending) and no
    // handler is called again. Nothing exits.
    bool displayLost() const;

    using InputObserver::observe;
    std::optional<Disposable> observe(Handler handler, InputInterest interest) override;
    Disposable holdClicks() override;
    std::optional<Disposable> holdKey(int keyCode) override;
    void suspendForStop() override;
    void resumeAfterStop() override;

private:
    struct Impl;
    std::shared_ptr<Impl> m_impl;
};

}  // namespace zemblaro

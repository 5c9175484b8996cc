#pragma once

#include "platform/InputEvent.h"

#include <optional>

namespace zemblaro {

// Posts input events where hardware input enters the window system, so that every application,
// the program included, receives them like the user's own input.
//
// Threads: post() and pointerLocation() are safe from any thread; events posted from one thread
// arrive in the order they were posted. A failure (no display, an event the backend cannot
// express) drops that event silently: posting has no error path.
class InputPoster
{
public:
    virtual ~InputPoster() = default;

    virtual void post(const InputEvent& event) = 0;
    // The pointer's current position in root pixels, none when it cannot be read.
    virtual std::optional<Point> pointerLocation() = 0;

    // The process is about to stop (Ctrl-Z): every button and key this poster holds goes up and
    // every keycode it remapped is mapped back, so that nothing stays held while it is stopped, and
    // every later post waits until resumeAfterStop(). Answers whether anything was held. Blocking
    // (a round trip to the window system); call it on one thread, then resumeAfterStop() there. A
    // poster that holds nothing on a window system of its own does nothing.
    virtual bool suspendForStop() { return false; }

    // The process continues: with `pressAgain`, what suspendForStop() let go of is pressed again
    // (the keycodes remapped again, the buttons where the pointer was at the stop) before any post
    // that waited goes out; without, it is forgotten, as when the process is ending anyway.
    virtual void resumeAfterStop(bool pressAgain) { (void)pressAgain; }
};

}  // namespace zemblaro

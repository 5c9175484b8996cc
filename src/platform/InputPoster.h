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
};

}  // namespace zemblaro

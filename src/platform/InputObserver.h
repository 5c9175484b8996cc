#pragma once

#include "core/Geometry.h"
#include "core/ModifierFlags.h"
#include "core/Observable.h"
#include "platform/InputEvent.h"

#include <cstdint>
#include <functional>
#include <optional>

namespace zemblaro {

// A button or key event seen on the desktop, from any device. Mouse types are the presses and
// releases of InputEventType; key types are keyDown and keyUp, and flagsChanged for the presses
// and releases of modifier keys (command, shift, option, control, caps lock).
struct ObservedInput
{
    InputEventType type = InputEventType::keyDown;
    Point location{};  // the pointer's position when the event was seen (root pixels)
    int mouseButton = leftMouseButton;
    int keyCode = 0;      // the program's virtual key code; -1 for a key it has no code for
    ModifierFlags flags;  // modifiers held with the event
    // True when this process posted the event; `userData` is then the user data it was posted
    // with (the own-event tag or 0). Always false and 0 for the user's input.
    bool fromThisProcess = false;
    std::uint64_t userData = 0;
};

enum class InputDisposition
{
    pass,
    swallow,
};

// Watches all button and key input of the desktop and hands every event to each registered
// handler.
//
// Threads: handlers run on the observer's own thread, one event at a time, in the order the
// events happened; they must return quickly. observe() and holdClicks() are safe from any thread,
// and disposing a registration from inside a handler is allowed.
class InputObserver
{
public:
    using Handler = std::function<InputDisposition(const ObservedInput&)>;

    virtual ~InputObserver() = default;

    // Registers a handler. None when the desktop's input cannot be observed (no display, no
    // input extension); the handler is then never called.
    virtual std::optional<Disposable> observe(Handler handler) = 0;

    // While at least one hold is in place, a handler's swallow answer for a left or right button
    // press keeps that press (and its release) from every application. Without a hold presses
    // always reach their target, whatever the handlers answer. Holding may cost each press a
    // round trip to the observer's thread, so hold only while swallowing is wanted.
    virtual Disposable holdClicks() = 0;
};

}  // namespace zemblaro

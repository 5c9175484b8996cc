#pragma once

#include "core/Geometry.h"
#include "core/ModifierFlags.h"
#include "core/Observable.h"
#include "platform/InputEvent.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace zemblaro {

// One wheel click scrolls this many lines in X clients; the program's scroll tick is one click.
inline constexpr double linesPerWheelClick = 3.0;

// A button or key event seen on the desktop, from any device. Mouse types are the presses and
// releases of InputEventType; key types are keyDown and keyUp, and flagsChanged for the presses
// and releases of modifier keys (command, shift, option, control, caps lock). Handlers that ask
// for them also get pointer moves (mouseMoved, or leftMouseDragged and rightMouseDragged while
// that button is down) and scrollWheel events.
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
    // scrollWheel only: lines scrolled, vertical (up positive) and horizontal (left positive).
    double scrollLinesY = 0;
    double scrollLinesX = 0;
};

// What a handler gets besides buttons and keys. Pointer moves are many; ask only while needed.
struct InputInterest
{
    bool pointerMotion = false;
    bool scrollWheel = false;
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

    // Registers a handler for buttons and keys, and for what `interest` adds. None when the
    // desktop's input cannot be observed (no display, no input extension); the handler is then
    // never called.
    virtual std::optional<Disposable> observe(Handler handler, InputInterest interest) = 0;

    std::optional<Disposable> observe(Handler handler) { return observe(std::move(handler), InputInterest{}); }

    // While at least one hold is in place, a handler's swallow answer for a left or right button
    // press keeps that press (and its release) from every application. Without a hold presses
    // always reach their target, whatever the handlers answer. Holding may cost each press a
    // round trip to the observer's thread, so hold only while swallowing is wanted.
    virtual Disposable holdClicks() = 0;

    // The same for the presses of one key (the program's virtual key code): while held, a
    // handler's swallow answer keeps the press (and its release) from every application. None
    // when the key cannot be held (no display, no such key, another client holds it).
    virtual std::optional<Disposable> holdKey(int keyCode) = 0;

    // The process is about to stop (Ctrl-Z): the holds let go of their grabs until
    // resumeAfterStop(), since a stopped process could never answer a press they caught, and the
    // pointer or keyboard would wait for it. Blocking for at most a second; call it on one thread,
    // then resumeAfterStop() there. An observer without grabs of its own does nothing.
    virtual void suspendForStop() {}

    // The process continues: the holds take their grabs again. Blocking for at most a second.
    virtual void resumeAfterStop() {}
};

}  // namespace zemblaro

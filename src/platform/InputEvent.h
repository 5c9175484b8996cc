#pragma once

#include "core/Geometry.h"
#include "core/ModifierFlags.h"

#include <cstdint>
#include <string>

namespace zemblaro {

// Event types of the program's input events. The values are the program's own, fixed numbers;
// only the X11 backend translates them.
enum class InputEventType : int
{
    leftMouseDown = 1,
    leftMouseUp = 2,
    rightMouseDown = 3,
    rightMouseUp = 4,
    mouseMoved = 5,
    leftMouseDragged = 6,
    rightMouseDragged = 7,
    keyDown = 10,
    keyUp = 11,
    flagsChanged = 12,  // a modifier key went down or up; observed only, never posted
    scrollWheel = 22,
    otherMouseDown = 25,
    otherMouseUp = 26,
};

// Mouse buttons of mouse events.
inline constexpr int leftMouseButton = 0;
inline constexpr int rightMouseButton = 1;
inline constexpr int centerMouseButton = 2;

// Where an event comes from. Tagged sources stamp the own-event tag as user data; the others
// leave it at 0. Plain and combined differ only in the modifier state they start from, which the
// backends here do not keep; the kind is recorded so that the event sequence can be checked.
enum class EventSourceKind
{
    none,
    tagged,
    plain,
    combined,
};

// The value by which the program recognises its own mouse events: "ZEMBLARO" in ASCII.
inline constexpr std::uint64_t ownEventTag = 0x5A454D424C41524FULL;

// One input event to post. Mouse events use `location` (root pixels, top-left origin),
// `mouseButton` and `clickState`; key events use `keyCode` (the program's virtual key codes) and
// `text` (UTF-8; when set, the event types that text instead of the key's own character); scroll
// events use the two wheel amounts in lines (wheel 1 vertical, up positive; wheel 2 horizontal,
// left positive) and go out at the pointer's current position.
struct InputEvent
{
    InputEventType type = InputEventType::mouseMoved;
    Point location{};
    int mouseButton = leftMouseButton;
    std::int64_t clickState = 0;
    ModifierFlags flags;
    int keyCode = 0;
    std::string text;
    int wheel1 = 0;
    int wheel2 = 0;
    EventSourceKind source = EventSourceKind::none;
    std::uint64_t userData = 0;

    bool operator==(const InputEvent&) const = default;
};

}  // namespace zemblaro

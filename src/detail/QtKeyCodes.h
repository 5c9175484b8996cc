#pragma once

#include "core/ModifierFlags.h"

#include <Qt>

#include <optional>

class QKeyEvent;

namespace zemblaro {

// The one place where Qt's key events become the program's virtual key codes and modifier bits.
// command = Meta (Super), control = Control, option = Alt, shift = Shift, as the X11 backend.

// The four modifier bits the program records; Caps Lock and the keypad flag never count.
ModifierFlags modifierFlagsFromQt(Qt::KeyboardModifiers modifiers);

// The virtual key code of a key event: keypad Enter is 76, letters, digits and punctuation map
// by the US key position of their unshifted character; nothing for a key without a code.
std::optional<int> virtualKeyCodeFromQt(const QKeyEvent& event);

}  // namespace zemblaro

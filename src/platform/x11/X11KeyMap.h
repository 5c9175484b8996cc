#pragma once

#include "core/ModifierFlags.h"

#include <X11/Xlib.h>

#include <map>
#include <optional>
#include <vector>

namespace zemblaro::x11 {

// The program's virtual key codes and modifier bits against X keysyms and modifier masks.
// command = Super (Mod4), control = Control, option = Alt (Mod1), shift = Shift.

// The keysym a virtual key code presses; none for a code without an X key.
std::optional<KeySym> keysymForKeyCode(int keyCode);
// The keysym that types `scalar` (Latin-1 keysyms equal their code points; every other character
// has the Unicode keysym 0x01000000 + code point; line feed and tab are their keys).
KeySym keysymForCharacter(char32_t scalar);
// The character a keysym types, or none (used when reading what a window received).
std::optional<char32_t> characterForKeysym(KeySym keysym);

ModifierFlags modifierFlagsForState(unsigned int state);
// The keysyms of the left-hand modifier keys of the four used bits, in the order command, shift,
// option, control, for the bits `flags` contains.
std::vector<KeySym> modifierKeysyms(ModifierFlags flags);
bool isModifierKeyCode(int keyCode);

// X keycode -> virtual key code for one keyboard layout. Keys map by their unshifted keysym, the
// number row by key position (so "1" is 18 whatever the layout prints on it) and keypad Enter to
// 76. Build it again after the keyboard mapping changes.
class KeyCodeTable
{
public:
    explicit KeyCodeTable(Display* display);
    // -1 for a key without a virtual code.
    int virtualKeyCode(unsigned int xKeycode) const;

private:
    std::map<unsigned int, int> m_codes;
};

}  // namespace zemblaro::x11

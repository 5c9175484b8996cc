#pragma once

#include "core/ModifierFlags.h"

#include <string>
#include <string_view>

namespace zemblaro {

class AutoAction;

enum class ClickButton
{
    left,
    right
};

std::string_view rawValue(ClickButton button);  // "left", "right"

// What a click action's text holds: the button, the modifier keys held (command, shift, control
// and option only) and whether the click only moves the pointer.
struct ClickText
{
    ClickButton button = ClickButton::left;
    ModifierFlags modifiers;
    bool moveOnly = false;

    bool operator==(const ClickText&) const = default;
};

// "" for a plain left click, "right", "<button>|<mods>" or "<button>|<mods>|move".
std::string encodeClickText(ClickButton button, ModifierFlags modifiers, bool moveOnly);
// Never fails: unknown words are ignored, anything but "right" is the left button.
ClickText decodeClickText(std::string_view text);

// Adds or removes one modifier (command, shift, control or option), keeping button and move flag;
// publishes even when nothing changes.
void setClickModifier(AutoAction& action, ModifierFlags flag, bool on);

}  // namespace zemblaro

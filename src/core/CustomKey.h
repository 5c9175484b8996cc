#pragma once

#include "core/ModifierFlags.h"

#include <string>
#include <string_view>

namespace zemblaro {

// What a key action presses or types: a key with modifiers, or a text to type. Its text form, the
// key spec, is the whole settings text of a key action ("cmd,shift:s", ":enter", "T::hello").
struct CustomKey
{
    ModifierFlags modifiers;
    std::string key;
    bool isText = false;

    // The key spec. Only command, shift, control and option are written, in that order.
    std::string serialized() const;

    // Reads a key spec; never fails (unknown modifier words are ignored, no ":" means a bare key).
    static CustomKey fromSerialized(std::string_view text);

    bool operator==(const CustomKey&) const = default;
};

}  // namespace zemblaro

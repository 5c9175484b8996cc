#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zemblaro {

// Reads a UUID in its 36-character text form (8-4-4-4-12 hexadecimal digits with hyphens, either
// letter case) and answers it in the canonical upper-case form; anything else gives nothing.
std::optional<std::string> canonicalUUID(std::string_view text);

}  // namespace zemblaro

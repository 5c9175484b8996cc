#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zemblaro {

// Reads a UUID written in its 36-character form (8-4-4-4-12 hexadecimal digits, letters of
// either case) and gives its canonical upper-case text; nothing for any other text.
std::optional<std::string> canonicalUUIDText(std::string_view text);

}  // namespace zemblaro

#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zemblaro {

// Standard Base64 (RFC 4648 alphabet with "+" and "/", "=" padding, no line breaks).
std::string base64Encode(std::string_view bytes);

// Strict reading: the length must be a multiple of four, every character must be of the alphabet,
// and "=" may only pad the end. Anything else gives nothing. The empty text gives empty bytes.
std::optional<std::string> base64Decode(std::string_view text);

}  // namespace zemblaro

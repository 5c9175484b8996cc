#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zemblaro {

// The digest of a file, read in 1 MiB chunks, as 64 lower-case hexadecimal digits; nothing when
// the file cannot be read, with the system's description in `error`.
std::optional<std::string> sha256Hex(const std::filesystem::path& file, std::string* error = nullptr);

// Case-insensitive, and nothing is trimmed: an announced digest with a stray space never matches.
bool digestsMatch(std::string_view computed, std::string_view announced);

using PublicKey = std::array<unsigned char, 32>;

// Reads 64 hexadecimal digits (either case) as a key; anything else gives nothing.
std::optional<PublicKey> publicKeyFromHex(std::string_view hex);

// The key built into the program; nothing when the build has none, and then it must not update.
std::optional<PublicKey> builtInPublicKey();

// True when `signatureBase64` is a valid Ed25519 signature by `key` over the digest given in hex.
bool signatureMatches(const PublicKey& key, std::string_view digestHex, std::string_view signatureBase64);

}  // namespace zemblaro

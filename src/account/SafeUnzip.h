#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace zemblaro {

// The most an archive may unpack to, whatever its own size.
inline constexpr std::uintmax_t unpackedCeilingBytes = std::uintmax_t{4} * 1024 * 1024 * 1024;

// Unpacks a zip archive into `destination` (created when missing). Every entry is checked before
// anything is written: the archive must hold exactly one top-level folder, and no entry may be
// absolute, climb with "..", be anything but a file, folder or link, or be a link that points
// outside its folder; the sizes the entries declare may add up neither to more than `maxBytes`
// nor to more than the free space where they go. No entry is written past its declared size, and
// the bytes are counted again as they are written: the unpacking stops before it would write past
// `maxBytes`.
// Modes are masked and set as masked, whatever the umask: nothing unpacked is writable by group
// or others or keeps a set-id or sticky bit, the owner can read every file and use every folder,
// and a folder the archive holds only as part of its entries' paths is 0755. The archive is read
// through its central directory; one without is refused. Answers nothing on success, else why the
// archive was refused, naming the entry when one was at fault; what a refusal while writing leaves
// in `destination` is for the caller to remove.
std::optional<std::string> unzipSafely(const std::filesystem::path& archive,
                                       const std::filesystem::path& destination,
                                       std::uintmax_t maxBytes = unpackedCeilingBytes);

// The first direct entry of `folder` that is an install folder (a folder carrying the install
// marker at its root); nothing when there is none or the folder cannot be listed.
std::optional<std::filesystem::path> findApp(const std::filesystem::path& folder);

}  // namespace zemblaro

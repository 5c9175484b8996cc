#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zemblaro {

// Unpacks a zip archive into `destination` (created when missing). Every entry is checked before
// anything is written: the archive must hold exactly one top-level folder, and no entry may be
// absolute, climb with "..", be anything but a file, folder or link, or be a link that points
// outside its folder. Answers nothing on success, else why the archive was refused.
std::optional<std::string> unzipSafely(const std::filesystem::path& archive, const std::filesystem::path& destination);

// The first direct entry of `folder` that is an install folder (a folder carrying the install
// marker at its root); nothing when there is none or the folder cannot be listed.
std::optional<std::filesystem::path> findApp(const std::filesystem::path& folder);

}  // namespace zemblaro

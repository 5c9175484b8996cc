#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zemblaro::StoreFile {

// What reading a store's JSON file found.
enum class ReadState
{
    missing,     // no file: a first start
    unreadable,  // the file exists but could not be read, parsed or understood
    read,        // the file was read; some entries may have been dropped
};

// The whole file, or nothing when it is missing (`state` tells which failure it was).
std::optional<std::string> readWhole(const std::filesystem::path& path, ReadState& state);

// Renames an unreadable file beside itself ("<name>.unreadable", then "-2", "-3", ...) so that the
// next save cannot replace it. Answers the new path, or nothing when the rename failed.
std::optional<std::filesystem::path> setAside(const std::filesystem::path& path);

// Writes `bytes` beside the file as "<name>.backup" (then "-2", "-3", ...; an existing backup is
// never replaced). Used once, before a save drops entries that could not be read.
std::optional<std::filesystem::path> keepBackup(const std::filesystem::path& path, const std::string& bytes);

}  // namespace zemblaro::StoreFile

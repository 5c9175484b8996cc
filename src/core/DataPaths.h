#pragma once

#include <filesystem>
#include <string_view>

namespace zemblaro {

// Where the user's data lives: $XDG_DATA_HOME/Kestrix (default ~/.local/share/Kestrix), and the
// preferences under $XDG_CONFIG_HOME/Kestrix (default ~/.config/Kestrix). Both are read from the
// environment on every call, so tests can point them at a temporary folder.
namespace DataPaths {

// The data folder, created (0700, with missing parents) when missing; a failure is ignored.
std::filesystem::path dataFolder();
// A subfolder of the data folder ("snapshots", "tables", ...), created the same way.
std::filesystem::path subfolder(std::string_view name);
// The preferences folder, created the same way.
std::filesystem::path configFolder();

// Creates `dir` and its missing parents with mode 0700; answers whether it exists afterwards.
bool ensureFolder(const std::filesystem::path& dir);

// Writes `bytes` to `path` atomically (a temporary file in the same folder, fsync, rename) with
// mode 0600. Answers false, leaving the old file untouched, on any failure.
bool writeFileAtomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace DataPaths

}  // namespace zemblaro

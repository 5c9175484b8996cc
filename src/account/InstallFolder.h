#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemblaro {

// A self-contained install is a folder of Zemblaro's own, made by `cmake --install` into an empty
// folder (cmake/InstallFinish.cmake). At its root it carries the marker: comment lines starting
// with "#", then the path of every file the install wrote, relative to the root, one a line. Only
// such a folder, holding nothing its marker does not list, is replaced by an update: whatever else
// a folder holds may be someone else's, and the swap would take it away.
inline constexpr std::string_view installMarkerName = "zemblaro-install.txt";
// The program of an install, which the relaunch after an update starts.
inline constexpr std::string_view installedProgramPath = "bin/zemblaro";
inline constexpr std::string_view installedDesktopEntryPath = "share/applications/zemblaro.desktop";
inline constexpr std::string_view installedIconPath = "share/icons/hicolor/scalable/apps/zemblaro.svg";

// The root of the install `program` belongs to: the folder above its "bin" folder; nothing when
// the program does not sit in a folder of that name.
std::optional<std::filesystem::path> installRootOf(const std::filesystem::path& program);

// Why `root` may not be replaced by an update; nothing when it may: it carries the marker, the
// marker lists the program, and the folder holds nothing the marker does not list (folders on the
// way to listed files aside). A folder that is, or holds, one of `kept` (the data and preferences
// folders) is never replaced. Reads at most a bounded marker, whose lines are no longer than a
// path (4096 bytes) and no deeper than 64 components, and a bounded number of entries.
std::optional<std::string> whyNotReplaceable(const std::filesystem::path& root,
                                             const std::vector<std::filesystem::path>& kept = {});

// `path` as one argument of a desktop entry's Exec line: double-quoted, with the characters that
// line reserves escaped. Nothing for a path with control characters, which the line cannot hold.
std::optional<std::string> desktopExecArgument(std::string_view path);

// Points the desktop entry of the install at `root` to the program and icon as they will stand
// once the install has moved to `destination`. An install without a desktop entry needs nothing.
// Answers the failure's description.
std::optional<std::string> retargetDesktopEntry(const std::filesystem::path& root,
                                                const std::filesystem::path& destination);

}  // namespace zemblaro

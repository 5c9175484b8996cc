#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zemblaro::testing {

// The keys of a desktop entry's [Desktop Entry] group that a launcher acts on, read as GLib reads
// them. `exec` is the Exec line split into its arguments, quotes and escapes undone and field
// codes expanded (%i, %c, %k, %%) or dropped (the file and URL ones: nothing is opened).
struct DesktopEntry
{
    std::filesystem::path file;
    std::string name;
    std::string icon;
    std::string wmClass;
    std::vector<std::string> exec;
    bool startupNotify = false;
};

// Nothing when the file cannot be read, has no [Desktop Entry] group or no Exec, or its Exec
// cannot be split (an open quote, an unknown escape).
std::optional<DesktopEntry> readDesktopEntry(const std::filesystem::path& file);

// The Exec line's arguments, from the value as it stands in the file.
std::optional<std::vector<std::string>> desktopExecArguments(const std::string& value,
                                                             const std::string& name = {},
                                                             const std::string& icon = {},
                                                             const std::string& file = {});

// The startup notification id a GTK launcher makes for its `sequence`th launch of the entry, at
// the server time `time` of the user's click: "<launcher>-<pid>-<host>-<program>-<n>_TIME<time>".
std::string launchStartupId(const DesktopEntry& entry, unsigned long time, int sequence);

// The message that begins the launch's notification: "new: ID=<id> NAME=... SCREEN=0 ...".
std::string startupNewMessage(const std::string& id, const DesktopEntry& entry);

}  // namespace zemblaro::testing

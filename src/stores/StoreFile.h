#pragma once

#include "core/ActionType.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>

namespace zemblaro::StoreFile {

// What reading a store's JSON file found.
enum class ReadState
{
    missing,     // no file: a first start
    unreadable,  // the file exists but could not be read, parsed or understood
    tooLarge,    // the file holds more bytes or JSON values than the store reads; it was not read
    read,        // the file was read; some entries may have been dropped
};

inline constexpr std::size_t kNoSizeLimit = std::numeric_limits<std::size_t>::max();

// The whole file, or nothing when it is missing, cannot be read or holds more than `maxBytes`
// (`state` tells which failure it was). A file over the limit is not read at all.
std::optional<std::string>
readWhole(const std::filesystem::path& path, ReadState& state, std::size_t maxBytes = kNoSizeLimit);

// Renames an unreadable file beside itself ("<name>.unreadable", then "-2", "-3", ...) so that the
// next save cannot replace it. Answers the new path, or nothing when the rename failed.
std::optional<std::filesystem::path> setAside(const std::filesystem::path& path);
// The same, with the description of what failed in `failure` when it answers nothing. A file that
// has gone meanwhile is no failure: `failure` stays empty.
std::optional<std::filesystem::path> setAside(const std::filesystem::path& path, std::string& failure);

// Writes `bytes` beside the file as "<name>.backup" (then "-2", "-3", ...; an existing backup is
// never replaced). Used once, before a save drops entries that could not be read.
std::optional<std::filesystem::path> keepBackup(const std::filesystem::path& path, const std::string& bytes);

// What readEntries found.
struct EntriesRead
{
    ReadState state = ReadState::missing;
    std::size_t dropped = 0;
    std::string droppedBytes;  // the file as read when anything was dropped, for keepBackup
};

// Reads a file that holds a JSON array of objects and hands each entry to `readEntry`, which
// answers whether it kept the entry; it may add parts it dropped inside an entry to `dropped`.
// A file that is no such array, nests deeper than kMaxJsonDepth, or whose entries were all
// refused, is unreadable; one of more than `maxBytes` bytes or kMaxJsonNodes values is too large.
using EntryReader = std::function<bool(const Dictionary& entry, std::size_t& dropped)>;
EntriesRead readEntries(const std::filesystem::path& path, std::size_t maxBytes, const EntryReader& readEntry);
// readEntries on bytes already read from the file.
EntriesRead parseEntries(std::string bytes, const EntryReader& readEntry);

// Before the start-up save rewrites the file, what it could not read must survive elsewhere: an
// unreadable or too large file is set aside, one with dropped entries is backed up, and
// `droppedBytes` is released. Setting aside a file for its size logs one line that gives the size
// and `maxBytes`. Answers the description of what failed: the file must then not be written, and
// `droppedBytes` is kept for the next attempt.
std::optional<std::string> keepUnread(const std::filesystem::path& path,
                                      ReadState state,
                                      std::string& droppedBytes,
                                      std::size_t maxBytes = kNoSizeLimit);

// The text a store writes: the document indented by two spaces with a final newline, text that is
// not valid UTF-8 given replacement characters (rather than failing every save from then on).
// Nothing when the document cannot be serialised.
std::optional<std::string> jsonText(const Dictionary& root);

}  // namespace zemblaro::StoreFile

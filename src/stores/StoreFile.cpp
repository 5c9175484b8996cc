/*
 * Loads a store's JSON file in one pass, offers each entry to the caller's reader and preserves on
 * disk what could not be used. readEntries feeds the bytes of readWhole to parseEntries; the
 * resulting state and droppedBytes are the inputs keepUnread needs to choose between renaming the
 * file and writing a copy. The functions share no state, so the caller carries those two values
 * from the read to the first save.
 */
#include "stores/StoreFile.h"

#include "core/AppLogger.h"
#include "core/DataPaths.h"
#include "core/JsonDepth.h"
#include "core/NumberText.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace zemblaro::StoreFile {

namespace fs = std::filesystem;

namespace {

// The line logged when a file too large to read is set aside.
std::string
tooLargeLine(const fs::path& path, std::uint64_t size, std::size_t maxBytes, const std::optional<fs::path>& aside)
{
    std::string line
        = "⚠️ Not read: " + path.filename().string() + " is too large (" + byteSizeText(size) + "; at most ";
    // The state does not tell which limit was hit, so both are named; without a byte limit only
    // the value count is.
    if (maxBytes != kNoSizeLimit)
        line += byteSizeText(maxBytes) + " and ";
    line += std::to_string(kMaxJsonNodes) + " JSON values are read)";
    if (aside)
        line += " — set aside as " + aside->filename().string();
    else
        line += " — it could not be set aside";
    return line;
}

constexpr const char* kNoFreeName = "no free name is left for a copy beside it";

}  // namespace

std::optional<std::string> readWhole(const fs::path& path, ReadState& state, std::size_t maxBytes)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // Only ENOENT counts as missing. A permission error, for example, gives unreadable, so an
        // existing file is not taken for a first start.
        state = errno == ENOENT ? ReadState::missing : ReadState::unreadable;
        return std::nullopt;
    }
    // One read of the size the file has, straight into the result; the loop only goes on when the
    // file grew meanwhile or the read came back short.
    struct stat info;
    // A failed fstat or a reported size of 0 starts with a one-byte buffer, which the loop doubles
    // as data arrives.
    std::size_t expected = ::fstat(fd, &info) == 0 && info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
    if (expected > maxBytes) {
        ::close(fd);
        state = ReadState::tooLarge;
        return std::nullopt;
    }
    // The spare byte lets end of file show without growing the buffer: 100 bytes fill 100 of 101,
    // and the next read returns 0.
    std::string bytes(expected + 1, '\0');
    std::size_t filled = 0;
    while (true) {
        if (filled > maxBytes) {
            // It grew past the limit while it was read.
            ::close(fd);
            state = ReadState::tooLarge;
            return std::nullopt;
        }
        // Growth stops one byte past the limit, enough to prove the file too large. kNoSizeLimit
        // is the largest size_t, so adding one to it would wrap to 0.
        if (filled == bytes.size())
            bytes.resize(std::min(bytes.size() * 2, maxBytes == kNoSizeLimit ? maxBytes : maxBytes + 1));
        ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ::close(fd);
            state = ReadState::unreadable;
            return std::nullopt;
        }
        if (n == 0)
            break;
        filled += static_cast<std::size_t>(n);
    }
    bytes.resize(filled);
    ::close(fd);
    state = ReadState::read;
    return bytes;
}

std::optional<fs::path> setAside(const fs::path& path)
{
    std::string failure;
    return setAside(path, failure);
}

std::optional<fs::path> setAside(const fs::path& path, std::string& failure)
{
    failure.clear();
    auto target = DataPaths::freeName(path, ".unreadable");
    if (!target) {
        failure = kNoFreeName;
        return std::nullopt;
    }
    // rename() moves a symbolic link itself, never the file it points to.
    if (::rename(path.c_str(), target->c_str()) != 0) {
        // ENOENT leaves `failure` empty, which keepUnread takes as nothing left to preserve.
        if (errno != ENOENT)
            failure = DataPaths::errorText(errno);
        return std::nullopt;
    }
    return target;
}

std::optional<fs::path> keepBackup(const fs::path& path, const std::string& bytes)
{
    auto target = DataPaths::freeName(path, ".backup");
    if (!target || !DataPaths::writeFileAtomically(*target, bytes))
        return std::nullopt;
    return target;
}

EntriesRead readEntries(const fs::path& path, std::size_t maxBytes, const EntryReader& readEntry)
{
    ReadState state = ReadState::missing;
    auto bytes = readWhole(path, state, maxBytes);
    if (!bytes) {
        EntriesRead result;
        result.state = state;
        return result;
    }
    return parseEntries(std::move(*bytes), readEntry);
}

EntriesRead parseEntries(std::string bytes, const EntryReader& readEntry)
{
    EntriesRead result;
    result.state = ReadState::read;
    // Depth and value count are checked on the raw text, before a tree is built from it.
    const JsonScan scan = scanJson(bytes);
    if (scan.tooManyNodes) {
        result.state = ReadState::tooLarge;
        return result;
    }
    // With exceptions off, malformed text also yields a discarded value, so it fails the array
    // test below just as too deep nesting does.
    Dictionary root
        = scan.within() ? Dictionary::parse(bytes, nullptr, false) : Dictionary(Dictionary::value_t::discarded);
    // An empty array passes, since all_of is true for no elements; it ends as read with nothing
    // dropped.
    bool arrayOfObjects
        = root.is_array() && std::all_of(root.begin(), root.end(), [](const Dictionary& e) { return e.is_object(); });
    if (!arrayOfObjects) {
        result.state = ReadState::unreadable;
        return result;
    }
    std::size_t kept = 0;
    for (const auto& entry : root) {
        // `dropped` can grow for a kept entry too: one entry refused and another kept minus two
        // parts gives 3.
        if (readEntry(entry, result.dropped))
            ++kept;
        else
            ++result.dropped;
    }
    // A file with entries of which none could be read is as good as unreadable.
    if (kept == 0 && !root.empty())
        result.state = ReadState::unreadable;
    else if (result.dropped > 0)
        result.droppedBytes = std::move(bytes);
    // An unreadable result carries no droppedBytes, because keepUnread renames the whole file
    // instead.
    return result;
}

std::optional<std::string>
keepUnread(const fs::path& path, ReadState state, std::string& droppedBytes, std::size_t maxBytes)
{
    if (state == ReadState::tooLarge || state == ReadState::unreadable) {
        std::error_code ec;
        // The size is taken before the rename, after which `path` no longer names the file.
        const std::uint64_t size = state == ReadState::tooLarge ? fs::file_size(path, ec) : 0;
        std::string failure;
        auto aside = setAside(path, failure);
        if (state == ReadState::tooLarge)
            AppLogger::shared().log(tooLargeLine(path, ec ? 0 : size, maxBytes, aside));
        if (!aside && !failure.empty())
            return failure;
    } else if (!droppedBytes.empty()) {
        auto target = DataPaths::freeName(path, ".backup");
        if (!target)
            return std::string(kNoFreeName);
        if (auto failure = DataPaths::writeFileAtomicallyReporting(*target, droppedBytes))
            return failure;
    }
    // Reached only once the data is preserved or the file is gone; clear() alone would keep the
    // capacity allocated.
    droppedBytes.clear();
    droppedBytes.shrink_to_fit();
    return std::nullopt;
}

std::optional<std::string> jsonText(const Dictionary& root)
{
    std::string bytes;
    try {
        bytes = root.dump(2, ' ', false, Dictionary::error_handler_t::replace);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    bytes += '\n';
    return bytes;
}

}  // namespace zemblaro::StoreFile

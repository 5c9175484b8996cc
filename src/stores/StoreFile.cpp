#include "stores/StoreFile.h"

#include "core/DataPaths.h"
#include "core/JsonDepth.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace zemblaro::StoreFile {

namespace fs = std::filesystem;

std::optional<std::string> readWhole(const fs::path& path, ReadState& state)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        state = errno == ENOENT ? ReadState::missing : ReadState::unreadable;
        return std::nullopt;
    }
    // One read of the size the file has, straight into the result; the loop only goes on when the
    // file grew meanwhile or the read came back short.
    struct stat info;
    std::size_t expected = ::fstat(fd, &info) == 0 && info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
    std::string bytes(expected + 1, '\0');
    std::size_t filled = 0;
    while (true) {
        if (filled == bytes.size())
            bytes.resize(bytes.size() * 2);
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
    auto target = DataPaths::freeName(path, ".unreadable");
    if (!target)
        return std::nullopt;
    std::error_code ec;
    fs::rename(path, *target, ec);
    if (ec)
        return std::nullopt;
    return target;
}

std::optional<fs::path> keepBackup(const fs::path& path, const std::string& bytes)
{
    auto target = DataPaths::freeName(path, ".backup");
    if (!target || !DataPaths::writeFileAtomically(*target, bytes))
        return std::nullopt;
    return target;
}

EntriesRead readEntries(const fs::path& path,
                        const std::function<bool(const Dictionary& entry, std::size_t& dropped)>& readEntry)
{
    EntriesRead result;
    auto bytes = readWhole(path, result.state);
    if (!bytes)
        return result;
    Dictionary root = parseBoundedJson<Dictionary>(*bytes);
    bool arrayOfObjects
        = root.is_array() && std::all_of(root.begin(), root.end(), [](const Dictionary& e) { return e.is_object(); });
    if (!arrayOfObjects) {
        result.state = ReadState::unreadable;
        return result;
    }
    std::size_t kept = 0;
    for (const auto& entry : root) {
        if (readEntry(entry, result.dropped))
            ++kept;
        else
            ++result.dropped;
    }
    // A file with entries of which none could be read is as good as unreadable.
    if (kept == 0 && !root.empty())
        result.state = ReadState::unreadable;
    else if (result.dropped > 0)
        result.droppedBytes = std::move(*bytes);
    return result;
}

EntriesRead streamEntries(const fs::path& path,
                          const std::function<bool(const Dictionary& entry, std::size_t& dropped)>& readEntry,
                          const std::function<void()>& forget)
{
    EntriesRead result;
    auto bytes = readWhole(path, result.state);
    if (!bytes)
        return result;
    if (!jsonDepthWithin(*bytes)) {
        result.state = ReadState::unreadable;
        return result;
    }
    enum class Root
    {
        unknown,
        array,
        other
    };
    Root root = Root::unknown;
    bool allObjects = true;
    bool handedOver = false;
    std::size_t entries = 0, kept = 0;
    // Depth 0 is the document itself, depth 1 its entries.
    auto onEvent = [&](int depth, Dictionary::parse_event_t event, Dictionary& parsed) {
        using Event = Dictionary::parse_event_t;
        if (depth == 0) {
            if (root == Root::unknown)
                root = event == Event::array_start ? Root::array : Root::other;
            return true;
        }
        if (depth != 1 || root != Root::array)
            return true;
        if (event == Event::object_end) {
            ++entries;
            if (allObjects) {
                handedOver = true;
                if (readEntry(parsed, result.dropped))
                    ++kept;
                else
                    ++result.dropped;
            }
            return false;
        }
        if (event == Event::value || event == Event::array_end) {
            ++entries;
            allObjects = false;
            return false;
        }
        return true;
    };
    Dictionary document = Dictionary::parse(*bytes, onEvent, false);
    if (document.is_discarded() || root != Root::array || !allObjects) {
        if (handedOver && forget)
            forget();
        result.state = ReadState::unreadable;
        result.dropped = 0;
        return result;
    }
    // A file with entries of which none could be read is as good as unreadable.
    if (kept == 0 && entries > 0)
        result.state = ReadState::unreadable;
    else if (result.dropped > 0)
        result.droppedBytes = std::move(*bytes);
    return result;
}

void keepUnread(const fs::path& path, ReadState state, std::string& droppedBytes)
{
    if (state == ReadState::unreadable)
        setAside(path);
    else if (!droppedBytes.empty())
        keepBackup(path, droppedBytes);
    droppedBytes.clear();
    droppedBytes.shrink_to_fit();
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

std::optional<std::string>
jsonArrayText(std::size_t count, const std::function<Dictionary(std::size_t index)>& entry, std::size_t sizeHint)
{
    if (count == 0)
        return jsonText(Dictionary::array());
    std::string bytes;
    bytes.reserve(sizeHint);
    bytes += '[';
    for (std::size_t i = 0; i < count; ++i) {
        std::string text;
        try {
            text = entry(i).dump(2, ' ', false, Dictionary::error_handler_t::replace);
        } catch (const std::exception&) {
            return std::nullopt;
        }
        // Dumped on its own, the entry is indented one level less than inside the array. Its text
        // holds no raw line break but those of the layout (strings escape theirs), so indenting
        // every line by two spaces gives the array's bytes.
        bytes += i == 0 ? "\n  " : ",\n  ";
        std::size_t from = 0;
        while (true) {
            std::size_t newline = text.find('\n', from);
            if (newline == std::string::npos) {
                bytes.append(text, from, std::string::npos);
                break;
            }
            bytes.append(text, from, newline + 1 - from);
            bytes += "  ";
            from = newline + 1;
        }
    }
    bytes += "\n]\n";
    return bytes;
}

}  // namespace zemblaro::StoreFile

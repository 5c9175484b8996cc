#include "account/InstallFolder.h"

#include "core/DataPaths.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <unordered_set>

namespace zemblaro {

namespace fs = std::filesystem;

namespace {

// Far above what an install writes (a few files), far below what would slow the check down.
constexpr std::size_t kMaxMarkerBytes = 4 * 1024 * 1024;
constexpr std::size_t kMaxEntries = 100000;
// A listed path is one the system can open, and no install nests this deep.
constexpr std::size_t kMaxLineBytes = 4096;
constexpr std::size_t kMaxComponents = 64;
constexpr std::uintmax_t kMaxDesktopEntryBytes = 64 * 1024;
// How much of a refused line a message quotes.
constexpr std::size_t kQuotedBytes = 80;

// The marker's text and what it lists. The sets view the text, so each listed path is held once
// and each folder on the way to one costs a view, not a copy: neither copy nor move a Listing.
struct Listing
{
    Listing() = default;
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;

    std::string text;
    std::unordered_set<std::string_view> files;
    std::unordered_set<std::string_view> folders;  // every folder on the way to a listed file
};

// A listed path: relative, in plain components, without "." or "..".
bool isListablePath(std::string_view path)
{
    if (path.empty() || path.front() == '/' || path.back() == '/')
        return false;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos)
            slash = path.size();
        const std::string_view part = path.substr(start, slash - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        start = slash + 1;
    }
    return std::none_of(path.begin(), path.end(), [](char c) { return c == '\0' || c == '\r'; });
}

// The start of a refused line, for a message that must stay short.
std::string excerpt(std::string_view line)
{
    if (line.size() <= kQuotedBytes)
        return std::string(line);
    return std::string(line.substr(0, kQuotedBytes)) + "…";
}

// Reads at most kMaxMarkerBytes of a regular file that is no link; a file that grows while it is
// read is refused like one that was too large from the start.
std::optional<std::string> readMarker(const fs::path& marker, std::string& text)
{
    const std::string missing = "it carries no install list (" + std::string(installMarkerName) + ")";
    // Without O_NONBLOCK, opening a named pipe put in its place would wait for a writer.
    const int fd = ::open(marker.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return missing;

    struct stat st
    {};

    std::optional<std::string> refused;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        refused = missing;
    else if (static_cast<std::uintmax_t>(st.st_size) > kMaxMarkerBytes)
        refused = "its install list is too large";
    if (!refused) {
        text.reserve(static_cast<std::size_t>(st.st_size));
        char buffer[16 * 1024];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                refused = "its install list cannot be read";
            if (n <= 0)
                break;
            text.append(buffer, static_cast<std::size_t>(n));
            if (text.size() > kMaxMarkerBytes) {
                refused = "its install list is too large";
                break;
            }
        }
    }
    ::close(fd);
    return refused;
}

std::optional<std::string> readListing(const fs::path& marker, Listing& listing)
{
    if (auto refused = readMarker(marker, listing.text))
        return refused;
    const std::string_view text = listing.text;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty() || line.front() == '#')
            continue;
        if (line.size() > kMaxLineBytes)
            return "its install list has a line of " + std::to_string(line.size()) + " bytes (\"" + excerpt(line)
                + "\"), longer than any path inside it can be";
        if (static_cast<std::size_t>(std::count(line.begin(), line.end(), '/')) >= kMaxComponents)
            return "its install list names \"" + excerpt(line) + "\", a path of more than "
                + std::to_string(kMaxComponents) + " components";
        if (!isListablePath(line))
            return "its install list names \"" + excerpt(line) + "\", which is no path inside it";
        if (listing.files.size() >= kMaxEntries)
            return "its install list is too long";
        listing.files.insert(line);
        // From the nearest folder up; once one is known, so is every folder above it.
        for (std::size_t slash = line.rfind('/'); slash != std::string_view::npos; slash = line.rfind('/', slash - 1)) {
            if (!listing.folders.insert(line.substr(0, slash)).second)
                break;
            if (listing.folders.size() > kMaxEntries)
                return "its install list names too many folders";
            if (slash == 0)
                break;
        }
    }
    return std::nullopt;
}

fs::path canonicalOrNormal(const fs::path& path)
{
    std::error_code ec;
    const fs::path canonical = fs::weakly_canonical(path, ec);
    return ec ? path.lexically_normal() : canonical;
}

bool isSameOrInside(const fs::path& inner, const fs::path& outer)
{
    auto o = outer.begin();
    auto i = inner.begin();
    for (; o != outer.end(); ++o, ++i) {
        if (i == inner.end() || *i != *o)
            return false;
    }
    return true;
}

// The desktop entry's escapes of a string value: a backslash is written twice.
std::optional<std::string> desktopString(std::string_view text)
{
    std::string out;
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return std::nullopt;
        if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

}  // namespace

std::optional<fs::path> installRootOf(const fs::path& program)
{
    const fs::path folder = program.parent_path();
    if (folder.filename() != "bin" || folder.parent_path().empty())
        return std::nullopt;
    return folder.parent_path();
}

std::optional<std::string> whyNotReplaceable(const fs::path& root, const std::vector<fs::path>& kept)
{
    std::error_code ec;
    const fs::path folder = fs::canonical(root, ec);
    if (ec || !fs::is_directory(folder, ec))
        return "it is not a folder";
    for (const fs::path& k : kept) {
        if (!k.empty() && isSameOrInside(canonicalOrNormal(k), folder))
            return "it holds " + k.string() + ", which must stay";
    }

    Listing listing;
    if (auto refused = readListing(folder / installMarkerName, listing))
        return refused;

    struct stat st
    {};

    const fs::path program = folder / installedProgramPath;
    if (!listing.files.count(installedProgramPath) || ::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return "its install list does not hold the program " + std::string(installedProgramPath);

    std::size_t seen = 0;
    fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (++seen > kMaxEntries)
            return "it holds too many files";
        const std::string relative = it->path().lexically_relative(folder).generic_string();
        const fs::file_type type = it->symlink_status(ec).type();
        if (ec)
            break;
        bool listed = false;
        if (type == fs::file_type::directory)
            listed = listing.folders.count(relative) > 0;
        else if (type == fs::file_type::regular || type == fs::file_type::symlink)
            listed = listing.files.count(relative) > 0 || relative == installMarkerName;
        if (!listed)
            return "it holds \"" + relative + "\", which its install list does not name";
    }
    if (ec)
        return "it cannot be listed: " + ec.message();
    return std::nullopt;
}

std::optional<std::string> desktopExecArgument(std::string_view path)
{
    // The Exec line's quoting escapes " ` $ and \ with a backslash; the entry's string escapes
    // then write each backslash twice. A literal "%" is "%%".
    std::string out = "\"";
    for (char c : path) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return std::nullopt;
        if (c == '"' || c == '`' || c == '$')
            out += std::string("\\\\") + c;
        else if (c == '\\')
            out += "\\\\\\\\";
        else if (c == '%')
            out += "%%";
        else
            out += c;
    }
    return out + "\"";
}

std::optional<std::string> retargetDesktopEntry(const fs::path& root, const fs::path& destination)
{
    const fs::path entry = root / installedDesktopEntryPath;

    struct stat st
    {};

    if (::lstat(entry.c_str(), &st) != 0)
        return std::nullopt;
    if (!S_ISREG(st.st_mode) || static_cast<std::uintmax_t>(st.st_size) > kMaxDesktopEntryBytes)
        return entry.string() + " is not a desktop entry";
    std::ifstream in(entry, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof())
        return entry.string() + " cannot be read";

    const auto exec = desktopExecArgument((destination / installedProgramPath).string());
    const auto tryExec = desktopString((destination / installedProgramPath).string());
    const auto icon = desktopString((destination / installedIconPath).string());
    if (!exec || !tryExec || !icon)
        return destination.string() + " cannot be named in a desktop entry";
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool lastLine = end == std::string::npos;
        if (lastLine)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (line.starts_with("Exec="))
            line = "Exec=" + *exec;
        else if (line.starts_with("TryExec="))
            line = "TryExec=" + *tryExec;
        else if (line.starts_with("Icon=/"))
            line = "Icon=" + *icon;
        out += line;
        if (!lastLine)
            out += '\n';
        start = end + 1;
    }
    if (out == text)
        return std::nullopt;
    return DataPaths::writeDocumentAtomically(entry, out);
}

}  // namespace zemblaro

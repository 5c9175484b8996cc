#include "account/SafeUnzip.h"

#include "account/InstallFolder.h"
#include "core/DataPaths.h"
#include "core/NumberText.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace zemblaro {

namespace {

// The mode bits an unpacked file or folder keeps: its owner's, and reading and running for the
// rest. The install is copied with its modes, so whatever the archive says must never make a
// file of it writable by others or set-id. The modes are set as masked, whatever the umask.
constexpr mode_t kKeptModeBits = 0755;
// What the owner always keeps: a file it can read, a folder it can list, enter and empty, so that
// the install can be copied and later replaced.
constexpr mode_t kOwnerFileBits = 0400;
constexpr mode_t kOwnerFolderBits = 0700;
// A folder that the archive holds only as part of the paths of its entries.
constexpr mode_t kImpliedFolderMode = 0755;
// Far more than an install holds; the install check afterwards takes no more either.
constexpr std::size_t kMaxEntries = 100000;
// What a folder or the end of a file takes beyond its bytes, for the free space check.
constexpr std::uintmax_t kEntryOverheadBytes = 4096;

struct ReaderFree
{
    void operator()(archive* a) const { archive_read_free(a); }
};

struct WriterFree
{
    void operator()(archive* a) const { archive_write_free(a); }
};

using Reader = std::unique_ptr<archive, ReaderFree>;

// Why `file` could not be opened as a zip archive.
std::string whyNotOpened(const std::filesystem::path& file, archive* reader)
{
    char start[4] = {};
    std::size_t read = 0;
    if (std::FILE* in = std::fopen(file.c_str(), "rbe")) {
        read = std::fread(start, 1, sizeof start, in);
        std::fclose(in);
    }
    if (read == sizeof start && std::memcmp(start, "PK\x03\x04", sizeof start) == 0)
        return "the archive has no central directory at its end: it is cut short or damaged";
    const char* text = archive_error_string(reader);
    return std::string("the archive cannot be opened") + (text ? std::string(": ") + text : "");
}

// Reads the archive through its central directory, the one list of what it holds, at its end:
// the headers before each entry may disagree with it, and an archive without one may have been cut
// short anywhere. Such an archive is refused rather than read entry by entry.
Reader openZip(const std::filesystem::path& file, std::string& error)
{
    Reader reader(archive_read_new());
    if (!reader) {
        error = "the archive cannot be opened";
        return nullptr;
    }
    archive_read_support_format_zip_seekable(reader.get());
    if (archive_read_open_filename(reader.get(), file.c_str(), 64 * 1024) != ARCHIVE_OK) {
        error = whyNotOpened(file, reader.get());
        return nullptr;
    }
    return reader;
}

// The path's components, or nothing when one of them is "..", the path is absolute or empty.
std::optional<std::vector<std::string>> relativeComponents(std::string_view path)
{
    if (path.empty() || path.front() == '/')
        return std::nullopt;
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string_view::npos)
            slash = path.size();
        const std::string_view part = path.substr(start, slash - start);
        if (part == "..")
            return std::nullopt;
        if (!part.empty() && part != ".")
            parts.emplace_back(part);
        start = slash + 1;
    }
    if (parts.empty())
        return std::nullopt;
    return parts;
}

// The entry's path; empty when it has none.
const char* entryPath(archive_entry* entry)
{
    const char* utf8 = archive_entry_pathname_utf8(entry);
    const char* raw = utf8 ? utf8 : archive_entry_pathname(entry);
    return raw ? raw : "";
}

// Checks one entry against the archive's single top-level folder, which the first entry names.
std::optional<std::string> checkEntry(archive_entry* entry, std::string& top)
{
    const std::string path = entryPath(entry);
    const auto parts = relativeComponents(path);
    if (!parts)
        return "the entry \"" + path + "\" leaves the folder";
    if (top.empty())
        top = (*parts)[0];
    else if ((*parts)[0] != top)
        return "more than one top-level entry (\"" + top + "\" and \"" + (*parts)[0] + "\")";
    if (archive_entry_hardlink(entry))
        return "the entry \"" + path + "\" is a hard link";
    const auto type = archive_entry_filetype(entry);
    if (parts->size() == 1 && type != AE_IFDIR)
        return "the top-level entry \"" + path + "\" is not a folder";
    if (type == AE_IFLNK) {
        const char* target = archive_entry_symlink(entry);
        // A link with ".." could climb out through another link, so only links down are taken.
        if (!target || !relativeComponents(target))
            return "the link \"" + path + "\" points outside its folder";
    } else if (type != AE_IFREG && type != AE_IFDIR) {
        return "the entry \"" + path + "\" is not a file, folder or link";
    }
    return std::nullopt;
}

// Why reading failed, in the entry at `path` when one was being read.
std::optional<std::string> readError(archive* a, std::string_view path = {})
{
    const char* text = archive_error_string(a);
    const std::string what = path.empty() ? "the archive" : "the entry \"" + std::string(path) + "\"";
    return what + " cannot be read" + (text ? std::string(": ") + text : " (no reason given)");
}

// What the writer said about `target`; a refusal to write must not read like a full disk when
// it is the archive's doing, so every one names what failed.
std::string writeError(std::string_view what, const std::filesystem::path& target, archive* writer)
{
    const char* text = archive_error_string(writer);
    return std::string(what) + " " + target.string() + (text ? std::string(": ") + text : "");
}

// The mode an entry is unpacked with: what the archive says, masked.
mode_t maskedMode(archive_entry* entry)
{
    const mode_t kept = archive_entry_perm(entry) & kKeptModeBits;
    return kept | (archive_entry_filetype(entry) == AE_IFDIR ? kOwnerFolderBits : kOwnerFileBits);
}

// Makes the folders on the way from `root` to the entry at `parts` that no earlier entry made,
// kImpliedFolderMode whatever the umask (the writer would make them 0777 less the umask). A name
// already there is left as it is: the writer refuses a link on the way, and a listed folder gets
// its own mode.
std::optional<std::string> makeImpliedFolders(const std::filesystem::path& root, const std::vector<std::string>& parts)
{
    std::filesystem::path at = root;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        at /= parts[i];
        if (::mkdir(at.c_str(), kOwnerFolderBits) != 0) {
            if (errno == EEXIST)
                continue;
            return "cannot make the folder " + at.string() + ": " + DataPaths::errorText(errno);
        }
        const int fd = ::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        const bool set = fd >= 0 && ::fchmod(fd, kImpliedFolderMode) == 0;
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        if (!set)
            return "cannot make the folder " + at.string() + ": " + DataPaths::errorText(error);
    }
    return std::nullopt;
}

std::string tooLarge(std::uintmax_t maxBytes)
{
    return "it unpacks to more than the " + byteSizeText(maxBytes) + " an update may take";
}

}  // namespace

std::optional<std::string>
unzipSafely(const std::filesystem::path& archivePath, const std::filesystem::path& destination, std::uintmax_t maxBytes)
{
    // First every entry is checked, so a hostile archive leaves nothing behind.
    std::uintmax_t declared = 0;
    std::size_t entries = 0;
    {
        std::string openError;
        Reader reader = openZip(archivePath, openError);
        if (!reader)
            return openError;
        std::string top;
        archive_entry* entry = nullptr;
        int status;
        while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
            if (auto refused = checkEntry(entry, top))
                return refused;
            if (++entries > kMaxEntries)
                return "it holds more than " + std::to_string(kMaxEntries) + " entries";
            if (archive_entry_size_is_set(entry)) {
                const auto size = static_cast<std::uintmax_t>(std::max<la_int64_t>(archive_entry_size(entry), 0));
                if (size > maxBytes - declared)
                    return tooLarge(maxBytes);
                declared += size;
            }
            if (archive_read_data_skip(reader.get()) != ARCHIVE_OK)
                return readError(reader.get(), entryPath(entry));
        }
        if (status != ARCHIVE_EOF)
            return readError(reader.get());
        if (top.empty())
            return "the archive is empty";
    }

    std::error_code ec;
    std::filesystem::create_directories(destination, ec);
    if (ec)
        return ec.message();
    // The writer refuses links anywhere on the path, so the folder is named without any.
    const std::filesystem::path root = std::filesystem::canonical(destination, ec);
    if (ec)
        return ec.message();
    const std::filesystem::space_info space = std::filesystem::space(root, ec);
    const std::uintmax_t needed = declared + entries * kEntryOverheadBytes;
    if (!ec && space.available < needed)
        return "there is not enough free space in " + root.string() + " to unpack it (" + byteSizeText(needed)
            + " needed, " + byteSizeText(space.available) + " free)";

    std::string openError;
    Reader reader = openZip(archivePath, openError);
    if (!reader)
        return openError;
    std::unique_ptr<archive, WriterFree> writer(archive_write_disk_new());
    // The writer also refuses ".." and to write through a link; the paths it gets are absolute.
    // The modes it sets are the masked ones as they are, never less the umask.
    archive_write_disk_set_options(writer.get(),
                                   ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_SECURE_SYMLINKS
                                       | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    std::string top;
    archive_entry* entry = nullptr;
    std::uintmax_t written = 0;  // by the entries before this one
    int status;
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        if (auto refused = checkEntry(entry, top))
            return refused;
        const std::string path = entryPath(entry);
        if (auto failed = makeImpliedFolders(root, *relativeComponents(path)))
            return failed;
        const std::filesystem::path target = root / path;
        archive_entry_set_pathname(entry, target.c_str());
        if (archive_entry_filetype(entry) != AE_IFLNK)
            archive_entry_set_perm(entry, maskedMode(entry));
        // The size the entry declares, which the writer holds it to.
        const bool sized = archive_entry_size_is_set(entry);
        const std::uintmax_t declaredSize
            = sized ? static_cast<std::uintmax_t>(std::max<la_int64_t>(archive_entry_size(entry), 0)) : 0;
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            return writeError("cannot write", target, writer.get());
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        std::uintmax_t extent = 0;  // of this entry's bytes so far
        int r;
        while ((r = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
            if (offset < 0)
                return readError(reader.get(), path);
            const std::uintmax_t end = static_cast<std::uintmax_t>(offset) + size;
            if (sized && end > declaredSize)
                return "the entry \"" + path + "\" holds more than the " + byteSizeText(declaredSize)
                    + " its header declares";
            if (end > extent) {
                if (end > maxBytes - written)
                    return tooLarge(maxBytes);
                extent = end;
            }
            if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK)
                return writeError("cannot write", target, writer.get());
        }
        if (r != ARCHIVE_EOF)
            return readError(reader.get(), path);
        written += extent;
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            return writeError("cannot finish", target, writer.get());
    }
    if (status != ARCHIVE_EOF)
        return readError(reader.get());
    if (archive_write_close(writer.get()) != ARCHIVE_OK) {
        const char* text = archive_error_string(writer.get());
        return std::string("the unpacked files cannot be completed") + (text ? std::string(": ") + text : "");
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> findApp(const std::filesystem::path& folder)
{
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code kind;
        if (it->symlink_status(kind).type() == std::filesystem::file_type::directory
            && std::filesystem::symlink_status(it->path() / installMarkerName, kind).type()
                == std::filesystem::file_type::regular)
            return it->path();
    }
    return std::nullopt;
}

}  // namespace zemblaro

#include "account/SafeUnzip.h"

#include "account/InstallFolder.h"
#include "core/NumberText.h"

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <memory>
#include <system_error>
#include <vector>

namespace zemblaro {

namespace {

// The mode bits an unpacked file or folder keeps: its owner's, and reading and running for the
// rest. The install is copied with its modes, so whatever the archive says must never make a
// file of it writable by others or set-id.
constexpr mode_t kKeptModeBits = 0755;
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

Reader openZip(const std::filesystem::path& file)
{
    Reader reader(archive_read_new());
    if (!reader)
        return nullptr;
    archive_read_support_format_zip(reader.get());
    if (archive_read_open_filename(reader.get(), file.c_str(), 64 * 1024) != ARCHIVE_OK)
        return nullptr;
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

const char* entryPath(archive_entry* entry)
{
    const char* utf8 = archive_entry_pathname_utf8(entry);
    return utf8 ? utf8 : archive_entry_pathname(entry);
}

// Checks one entry against the archive's single top-level folder, which the first entry names.
std::optional<std::string> checkEntry(archive_entry* entry, std::string& top)
{
    const char* raw = entryPath(entry);
    const std::string path = raw ? raw : "";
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

std::optional<std::string> readError(archive* a)
{
    const char* text = archive_error_string(a);
    return std::string("the archive cannot be read") + (text ? std::string(": ") + text : "");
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
        Reader reader = openZip(archivePath);
        if (!reader)
            return "the archive cannot be opened";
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
                return readError(reader.get());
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

    Reader reader = openZip(archivePath);
    if (!reader)
        return "the archive cannot be opened";
    std::unique_ptr<archive, WriterFree> writer(archive_write_disk_new());
    // The writer also refuses ".." and to write through a link; the paths it gets are absolute.
    archive_write_disk_set_options(
        writer.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
    std::string top;
    archive_entry* entry = nullptr;
    std::uintmax_t written = 0;  // by the entries before this one
    int status;
    while ((status = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK) {
        if (auto refused = checkEntry(entry, top))
            return refused;
        const std::filesystem::path target = root / entryPath(entry);
        archive_entry_set_pathname(entry, target.c_str());
        if (archive_entry_filetype(entry) != AE_IFLNK)
            archive_entry_set_perm(entry, archive_entry_perm(entry) & kKeptModeBits);
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
            return std::string("cannot write ") + target.string();
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        std::uintmax_t extent = 0;  // of this entry's bytes so far
        int r;
        while ((r = archive_read_data_block(reader.get(), &block, &size, &offset)) == ARCHIVE_OK) {
            if (offset < 0)
                return readError(reader.get());
            const std::uintmax_t end = static_cast<std::uintmax_t>(offset) + size;
            if (end > extent) {
                if (end > maxBytes - written)
                    return tooLarge(maxBytes);
                extent = end;
            }
            if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK)
                return std::string("cannot write ") + target.string();
        }
        if (r != ARCHIVE_EOF)
            return readError(reader.get());
        written += extent;
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
            return std::string("cannot finish ") + target.string();
    }
    if (status != ARCHIVE_EOF)
        return readError(reader.get());
    if (archive_write_close(writer.get()) != ARCHIVE_OK)
        return "the unpacked files cannot be completed";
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

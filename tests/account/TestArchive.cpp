/*
 * Builds the zip archives and unpacked installs that the tests work on, including damaged ones.
 * The functions file, folder and link make entries, appEntries combines them into a small install,
 * and writeZip or unpackEntries turns a list into an archive or a folder tree. The functions that
 * damage an archive edit the finished bytes directly, finding their way from the end record to the
 * central directory and from there to the local headers.
 */
#include "account/TestArchive.h"

#include "support/TempDir.h"

#include <archive.h>
#include <archive_entry.h>
#include <stdexcept>

namespace zemblaro::testing {

ArchiveEntry file(std::string path, std::string content, int mode)
{
    return {ArchiveEntry::Kind::File, std::move(path), std::move(content), mode};
}

ArchiveEntry folder(std::string path)
{
    return {ArchiveEntry::Kind::Folder, std::move(path), "", 0755};
}

ArchiveEntry link(std::string path, std::string target)
{
    return {ArchiveEntry::Kind::Link, std::move(path), std::move(target), 0777};
}

void writeZip(const std::filesystem::path& zip, const std::vector<ArchiveEntry>& entries)
{
    archive* a = archive_write_new();
    archive_write_set_format_zip(a);
    if (archive_write_open_filename(a, zip.c_str()) != ARCHIVE_OK)
        throw std::runtime_error("cannot write the test archive");
    for (const ArchiveEntry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.path.c_str());
        archive_entry_set_perm(entry, static_cast<mode_t>(e.mode));
        switch (e.kind) {
        case ArchiveEntry::Kind::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            // The size has to be known before the header is written, since libarchive accepts no
            // more data for an entry than its header declares.
            archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
            break;
        case ArchiveEntry::Kind::Folder:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case ArchiveEntry::Kind::Link:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.content.c_str());
            break;
        }
        archive_write_header(a, entry);
        // Only files have data; the target of a link already went into the header.
        if (e.kind == ArchiveEntry::Kind::File && !e.content.empty())
            archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
}

namespace {

// Reads `width` bytes with the lowest first, so the bytes 34 12 (hex) give 0x1234. The cast to
// unsigned char keeps a byte of 0x80 or more from being sign-extended over the higher bits. Throws
// when the field would pass the end.
std::uint32_t readLittle(const std::string& bytes, std::size_t at, int width)
{
    if (at + static_cast<std::size_t>(width) > bytes.size())
        throw std::runtime_error("the test archive is shorter than its headers say");
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return value;
}

// Overwrites four bytes in place, lowest first, so later offsets stay valid; at() throws when one
// lies past the end.
void writeLittle(std::string& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes.at(at + static_cast<std::size_t>(i)) = static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

void understateSizes(const std::filesystem::path& zip, std::uint32_t declared)
{
    std::string bytes = readFile(zip);
    // Searched from the back, because the record stands at the end of a zip and the data of an
    // entry could hold the same four bytes.
    const std::size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
    if (end == std::string::npos)
        throw std::runtime_error("the test archive has no end of central directory");
    const std::uint32_t entries = readLittle(bytes, end + 10, 2);
    std::size_t at = readLittle(bytes, end + 16, 4);
    for (std::uint32_t e = 0; e < entries; ++e) {
        if (bytes.compare(at, 4, "PK\x01\x02") != 0)
            throw std::runtime_error("the test archive's central directory is not where it says");
        // Bit 3 of these flags says that a data descriptor with the sizes follows the data.
        const std::uint32_t flags = readLittle(bytes, at + 8, 2);
        const std::uint32_t compressed = readLittle(bytes, at + 20, 4);
        const std::size_t local = readLittle(bytes, at + 42, 4);
        // Entries that declare zero bytes, such as folders and empty files, are left as they are.
        if (readLittle(bytes, at + 24, 4) != 0) {
            writeLittle(bytes, at + 24, declared);
            // The local header may hold 0 when the real size is left to the descriptor, and that 0
            // is kept.
            if (readLittle(bytes, local + 22, 4) != 0)
                writeLittle(bytes, local + 22, declared);
            // The descriptor starts after the 30 fixed bytes of the local header, the name, the
            // extra field and the compressed data. With a name of 5 bytes, no extra field and 7
            // bytes of data that is 42 bytes past the header.
            if (flags & 0x8) {
                // The descriptor follows the data; its signature is optional.
                std::size_t descriptor
                    = local + 30 + readLittle(bytes, local + 26, 2) + readLittle(bytes, local + 28, 2) + compressed;
                if (bytes.compare(descriptor, 4, "PK\x07\x08") == 0)
                    descriptor += 4;
                // The checksum and the compressed size, four bytes each, come before the unpacked
                // size.
                writeLittle(bytes, descriptor + 8, declared);
            }
        }
        // A directory record is 46 fixed bytes followed by a name, an extra field and a comment of
        // varying length.
        at += 46 + readLittle(bytes, at + 28, 2) + readLittle(bytes, at + 30, 2) + readLittle(bytes, at + 32, 2);
    }
    writeFile(zip, bytes);
}

void removeCentralDirectory(const std::filesystem::path& zip)
{
    const std::string bytes = readFile(zip);
    const std::size_t end = bytes.rfind(std::string("PK\x05\x06", 4));
    if (end == std::string::npos)
        throw std::runtime_error("the test archive has no end of central directory");
    // The end record lies behind the directory, so it is cut off as well; the local headers and
    // data remain.
    writeFile(zip, bytes.substr(0, readLittle(bytes, end + 16, 4)));
}

std::vector<ArchiveEntry> listingAppEntries(const std::string& word,
                                            const std::filesystem::path& markerFile,
                                            const std::filesystem::path& listedFile)
{
    std::vector<ArchiveEntry> entries = appEntries(word, markerFile);
    for (ArchiveEntry& e : entries) {
        // Appended after the line that writes the marker word, because exec replaces the shell and
        // nothing after it would run.
        if (e.path == "zemblaro/bin/zemblaro")
            e.content += "exec '" ZEMBLARO_DESCRIPTOR_LISTER "' '" + listedFile.string() + "'\n";
    }
    return entries;
}

// The list in zemblaro-install.txt is written by hand and names paths relative to "zemblaro/", so
// a new file has to be added in both places. Folders come before what they hold: unpackEntries
// creates missing parents for files, but not for links.
std::vector<ArchiveEntry> appEntries(const std::string& word, const std::filesystem::path& markerFile)
{
    return {
        folder("zemblaro/"),
        file("zemblaro/zemblaro-install.txt", "# A test install.\nbin/zemblaro\ncurrent\nlib/data.txt\n"),
        folder("zemblaro/bin/"),
        file("zemblaro/bin/zemblaro", "#!/bin/bash\necho " + word + " >> '" + markerFile.string() + "'\n", 0755),
        folder("zemblaro/lib/"),
        file("zemblaro/lib/data.txt", word),
        link("zemblaro/current", "lib/data.txt"),
    };
}

void unpackEntries(const std::vector<ArchiveEntry>& entries, const std::filesystem::path& into)
{
    namespace fs = std::filesystem;
    for (const auto& e : entries) {
        const fs::path p = into / e.path;
        if (e.kind == ArchiveEntry::Kind::Folder) {
            fs::create_directories(p);
        } else if (e.kind == ArchiveEntry::Kind::Link) {
            fs::create_symlink(e.content, p);
        } else {
            fs::create_directories(p.parent_path());
            writeFile(p, e.content);
            // Set last, since a mode without write permission could stop writeFile from filling
            // the file.
            fs::permissions(p, static_cast<fs::perms>(e.mode), fs::perm_options::replace);
        }
    }
}

bool holdsEntryStartingWith(const std::filesystem::path& folder, const std::string& prefix)
{
    // With the error code a missing folder reads as empty, so the answer is false instead of an
    // exception.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
        if (e.path().filename().string().starts_with(prefix))
            return true;
    return false;
}

void addListedFile(const std::filesystem::path& root, const std::string& relative, const std::string& content)
{
    std::filesystem::create_directories((root / relative).parent_path());
    writeFile(root / relative, content);
    // The name becomes a line of its own only because the existing list ends with a newline.
    writeFile(root / "zemblaro-install.txt", readFile(root / "zemblaro-install.txt") + relative + "\n");
}

}  // namespace zemblaro::testing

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
        if (e.kind == ArchiveEntry::Kind::File && !e.content.empty())
            archive_write_data(a, e.content.data(), e.content.size());
        archive_entry_free(entry);
    }
    archive_write_close(a);
    archive_write_free(a);
}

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
            fs::permissions(p, static_cast<fs::perms>(e.mode), fs::perm_options::replace);
        }
    }
}

bool holdsEntryStartingWith(const std::filesystem::path& folder, const std::string& prefix)
{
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
    writeFile(root / "zemblaro-install.txt", readFile(root / "zemblaro-install.txt") + relative + "\n");
}

}  // namespace zemblaro::testing

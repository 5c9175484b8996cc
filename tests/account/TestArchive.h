#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace zemblaro::testing {

// One entry of a zip archive a test builds.
struct ArchiveEntry
{
    enum class Kind
    {
        File,
        Folder,
        Link
    };
    Kind kind = Kind::File;
    std::string path;
    std::string content;  // a file's bytes, or a link's target
    int mode = 0644;
};

ArchiveEntry file(std::string path, std::string content, int mode = 0644);
ArchiveEntry folder(std::string path);
ArchiveEntry link(std::string path, std::string target);

// Writes the entries, in order, as a zip archive.
void writeZip(const std::filesystem::path& zip, const std::vector<ArchiveEntry>& entries);

// Rewrites every size the zip declares for what its entries unpack to (in the central directory,
// the local headers and the data descriptors) as `declared`: an archive that lies about its size.
void understateSizes(const std::filesystem::path& zip, std::uint32_t declared);

// Cuts the zip off where its central directory begins: an archive whose list of entries is gone.
void removeCentralDirectory(const std::filesystem::path& zip);

// A small self-contained install "zemblaro": its marker lists every file, and its program
// bin/zemblaro appends the word `word` to the file at `markerFile` when it starts.
std::vector<ArchiveEntry> appEntries(const std::string& word, const std::filesystem::path& markerFile);

// The same install, whose program then becomes ZEMBLARO_DESCRIPTOR_LISTER: it writes the
// descriptors it was started with to `listedFile` (see support/Descriptors.h).
std::vector<ArchiveEntry> listingAppEntries(const std::string& word,
                                            const std::filesystem::path& markerFile,
                                            const std::filesystem::path& listedFile);

// Writes the entries below `into` as files, folders and links, as unpacking them would.
void unpackEntries(const std::vector<ArchiveEntry>& entries, const std::filesystem::path& into);

// Whether `folder` has an entry whose name starts with `prefix` (a staging folder, a script).
bool holdsEntryStartingWith(const std::filesystem::path& folder, const std::string& prefix);

// Adds a file to the install at `root` and to the list its marker holds.
void addListedFile(const std::filesystem::path& root, const std::string& relative, const std::string& content);

}  // namespace zemblaro::testing

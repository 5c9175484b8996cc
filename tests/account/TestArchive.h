#pragma once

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

// A small application folder "Zemblaro.app" whose "zemblaro" program appends `marker` and the
// word `word` to the file at `markerFile` when it starts.
std::vector<ArchiveEntry> appEntries(const std::string& word, const std::filesystem::path& markerFile);

}  // namespace zemblaro::testing

#pragma once

#include <opencv2/core.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemblaro {

// What the scans of one failed OCR scroll search saw: one PNG per scan and "scan.txt", written
// into a folder of its own under "Kestrix/ocr-miss" when the search gives up. Only the newest
// 20 folders are kept.
//
// A dump belongs to the one search that made it and is not thread-safe. No operation reports an
// error or logs.
class OCRMissDump
{
public:
    static constexpr const char* kFolderName = "ocr-miss";
    static constexpr const char* kListFileName = "scan.txt";
    static constexpr int kKeptDumps = 20;

    // A dump that starts now and writes under the data folder's "ocr-miss" folder.
    OCRMissDump();
    // A dump with an explicit root folder and start time (tests).
    OCRMissDump(std::filesystem::path root, std::chrono::system_clock::time_point startedAt);

    // Appends one scan; an empty image (or one that cannot be encoded) keeps only the line.
    void add(const cv::Mat& image, std::string line);
    void add(std::string line);

    // Writes the dump's folder and prunes old dumps; nothing (and no pruning) when the dump has no
    // entries or its folder cannot be created. Flushing again rewrites the same folder.
    std::optional<std::filesystem::path> flush(std::string_view searchText,
                                               const std::vector<std::string>& headerLines);

    std::size_t entryCount() const { return m_entries.size(); }

    std::chrono::system_clock::time_point startedAt() const { return m_startedAt; }

    // The folder name of a dump: "yyyyMMdd-HHmmss-SSS" in local time, ASCII digits always.
    static std::string timeStamp(std::chrono::system_clock::time_point when);
    // The search text made safe for a folder name: control characters dropped, at most 24
    // characters and short enough in bytes for the stamped folder name to fit the file-system
    // limit; "target" when empty.
    static std::string sanitizeTarget(std::string_view searchText);
    // Removes every folder of `root` after the `keep` greatest names; files are left alone.
    static void pruneOldDumps(const std::filesystem::path& root, int keep);

private:
    struct Entry
    {
        std::optional<std::vector<unsigned char>> png;
        std::string line;
    };

    std::filesystem::path rootFolder() const;

    std::filesystem::path m_root;  // empty: the data folder's "ocr-miss"
    std::vector<Entry> m_entries;
    std::chrono::system_clock::time_point m_startedAt;
};

}  // namespace zemblaro

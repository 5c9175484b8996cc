#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Where a store's database is handed to SQLite, and how long a path SQLite takes.
namespace zemblaro::storedb {

// The longest path, in bytes, at which SQLite opens a database: its default file system's limit
// for a path, less the "-journal" it must be able to name beside the file (it refuses a longer
// path whatever the journal mode). SQLite measures the real path, every link resolved, so neither
// a short link to the folder nor a relative name gets past it.
std::size_t databasePathLimit();

// What a store gives SQLite for `file`: the real path of the file's folder, then the file's own
// name. SQLite refuses a link in any component of the path it is given when it is told not to
// follow one; with the folder resolved that refusal guards the file alone, where a link would be
// someone else's file, and never the user's own path to the folder. The path as given when the
// folder cannot be resolved (it is missing or cannot be searched).
std::filesystem::path databasePath(const std::filesystem::path& file);

// Why SQLite cannot open a database at `path` (as databasePath() answers it): "its path is N bytes
// long, over the M bytes SQLite can open". Nothing when the path fits.
std::optional<std::string> tooLongForDatabase(const std::filesystem::path& path);

// A folder whose real path leaves too little room for the databases kept below it.
struct FolderTooLong
{
    std::filesystem::path folder;
    std::size_t length = 0;  // the folder's path, in bytes
    std::size_t limit = 0;   // the longest folder path at which every one of its databases opens
};

// Whether the longest of `databases`, each a file below `folder` (a real path), is too long for
// SQLite; the folder's length and the longest that would do when it is.
std::optional<FolderTooLong> folderTooLong(const std::filesystem::path& folder,
                                           const std::vector<std::filesystem::path>& databases);

}  // namespace zemblaro::storedb

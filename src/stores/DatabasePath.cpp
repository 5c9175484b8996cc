/*
 * Resolves where a database file really lies and measures paths in bytes against what the SQLite
 * library in use accepts. databasePathLimit() supplies the bound for both checks, which count the
 * path as given and resolve nothing, so a path should go through databasePath() first.
 */
#include "stores/DatabasePath.h"

#include "core/NumberText.h"

#include <sqlite3.h>

#include <algorithm>
#include <system_error>

namespace zemblaro::storedb {

namespace fs = std::filesystem;

namespace {

// SQLite's pager refuses a database whose journal's name would not fit its file system's limit.
constexpr std::size_t kJournalSuffixLength = std::char_traits<char>::length("-journal");
// The unix file system's limit as SQLite 3.40 builds it, for a library without a default one.
constexpr int kUsualPathnameLimit = 512;

}  // namespace

std::size_t databasePathLimit()
{
    const sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    const int limit = vfs ? vfs->mxPathname : kUsualPathnameLimit;
    // The max keeps the unsigned subtraction from wrapping; a limit of 512 gives 512 - 8 = 504.
    return static_cast<std::size_t>(std::max(limit, static_cast<int>(kJournalSuffixLength))) - kJournalSuffixLength;
}

fs::path databasePath(const fs::path& file)
{
    std::error_code ec;
    const fs::path folder = fs::canonical(file.parent_path(), ec);
    if (ec || file.filename().empty())
        return file;
    return folder / file.filename();
}

std::optional<std::string> tooLongForDatabase(const fs::path& path)
{
    const std::size_t length = path.native().size();
    const std::size_t limit = databasePathLimit();
    if (length <= limit)
        return std::nullopt;
    return "its path is " + integerText(static_cast<std::int64_t>(length)) + " bytes long, over the "
        + integerText(static_cast<std::int64_t>(limit)) + " bytes SQLite can open";
}

std::optional<FolderTooLong> folderTooLong(const fs::path& folder, const std::vector<fs::path>& databases)
{
    const std::size_t length = folder.native().size();
    std::size_t below = 0;
    // Finds the longest part after the folder, separator included. With a limit of 504, a folder
    // of 500 bytes and a file of 516, that part is 16, so the folder may have at most 488.
    for (const fs::path& file : databases)
        below = std::max(below, file.native().size() > length ? file.native().size() - length : 0);
    const std::size_t limit = databasePathLimit();
    if (length + below <= limit)
        return std::nullopt;
    return FolderTooLong{folder, length, limit > below ? limit - below : 0};
}

}  // namespace zemblaro::storedb

#pragma once

#include "core/Observable.h"
#include "core/SaveReporter.h"
#include "core/TableCaptureSettings.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemblaro {

// A "contains" filter on one column: the needle matches its own characters literally.
struct TextFilter
{
    std::string column;
    std::string needle;
};

// The conditions of a page or count: text filters, then an inclusive text range on one column.
// Without a range column the range start and end are ignored.
struct RowConditions
{
    std::vector<TextFilter> textFilters;
    std::optional<std::string> rangeColumn;
    std::optional<std::string> rangeStart;
    std::optional<std::string> rangeEnd;
};

struct CapturedRows
{
    std::vector<std::string> columns;
    std::vector<std::vector<std::string>> rows;
};

struct RecentRowsCSV
{
    std::string csv;
    std::int64_t count = 0;
};

// The captured rows of every table: one SQLite file "table_<identifier>.sqlite" per table, table
// "rows". Each table keeps one read-only connection (with the statements of its pages and
// counts) used by one call at a time, so calls from any thread are safe. Each connection waits for another connection's
// lock instead of failing at once, and queries open their file read-only (after rolling back, read-write, a journal
// that a killed append left behind). Failures of reads show only as empty or zero results. A table identifier that
// is not canonical identifier text (isSafeIdentifier) reads, writes and deletes nothing.
//
// An append that cannot be written (a read-only or full medium, a folder in the file's place) is
// kept in memory and written, in order and before any later append of its table, at that table's
// next append and by the reporter's retries; the failure is reported to the reporter, when there is
// one. A file that SQLite reports as no database or as damaged is set aside and a fresh one takes
// the rows. Files are never opened through a symbolic link: a link in a file's place is set aside
// at the next append and reads as no file.
class TableCaptureStore
{
public:
    static constexpr std::string_view tableName = "rows";
    static constexpr int busyTimeoutMs = 5000;
    // The subfolder of the data folder that holds the capture files.
    static constexpr std::string_view kFolderName = "tables";

    // The store the application installed (see Installed); aborts when there is none.
    static TableCaptureStore& shared();
    // A store on an explicit folder (created when missing).
    explicit TableCaptureStore(std::filesystem::path dir, SaveReporter* reporter = nullptr);

    const std::filesystem::path& dir() const { return m_dir; }

    // The file of a table; nothing for an identifier that may not become a file name.
    std::optional<std::filesystem::path> filePath(std::string_view tableId) const;

    // Appends one row per grid row with the time text, the variable columns (values already
    // expanded) and the cells under the grid column names; adds columns for new names. Control
    // characters are dropped from names, then white space around them. Returns
    // the number of rows inserted (0 when they are kept to be written later). An empty rows list
    // creates no file.
    std::int64_t append(std::string_view tableId,
                        std::string_view timeText,
                        const std::vector<TableVariableColumn>& vars,
                        const std::vector<std::string>& columnNames,
                        const std::vector<std::vector<std::string>>& rows);

    // The column names of the file in the order they were added, without "id".
    std::vector<std::string> columns(std::string_view tableId) const;
    // Every row, in row order.
    CapturedRows allRows(std::string_view tableId) const;
    // The last `count` rows, oldest first, with the column list.
    CapturedRows lastRows(std::string_view tableId, std::size_t count) const;
    // The rows of the last `hours` hours (every row when hours <= 0) as CSV text; nothing when
    // the file does not exist or has no columns.
    std::optional<RecentRowsCSV> recentRows(std::string_view tableId,
                                            double hours,
                                            std::chrono::system_clock::time_point now
                                            = std::chrono::system_clock::now()) const;
    // One page of the requested columns. A negative limit returns every matching row.
    std::vector<std::vector<std::string>> page(std::string_view tableId,
                                               const std::vector<std::string>& columns,
                                               const RowConditions& conditions,
                                               const std::optional<std::string>& sortColumn,
                                               bool ascending,
                                               std::int64_t limit,
                                               std::int64_t offset) const;
    std::int64_t count(std::string_view tableId, const RowConditions& conditions) const;
    bool exists(std::string_view tableId) const;
    // Whether appends wait to be written.
    bool hasUnsavedChanges() const;
    // Removes the file and the "-journal", "-wal" and "-shm" files beside it; missing files are
    // ignored. It waits for an append of the table under way, which holds the table's write lock,
    // and the next append creates a new file; so no append writes into a file that has gone.
    // Appends of the table that wait to be written are dropped with it.
    void deleteFiles(std::string_view tableId) const;

    // The conditions as SQL text (empty when there are none); their values are appended to `bound`.
    static std::string whereClause(const RowConditions& conditions, std::vector<std::string>& bound);
    // `name`, or `name` + "_" + n for the first n >= 2 that is free; the result joins `used`.
    // SQLite compares column names without regard to ASCII case, and so does this.
    static std::string uniqueColumnName(const std::string& name, std::vector<std::string>& used);
    // The time text of the data model, "yyyy-MM-dd HH:mm:ss" in the local time zone.
    static std::string timeText(std::chrono::system_clock::time_point time);

    // A table's kept read-only connection, held for the caller's use; false when the file
    // cannot be opened.
    class Reader;

private:
    struct ReadConnection;

    // One append's rows, kept until they are written.
    struct Capture
    {
        std::string time;
        std::vector<TableVariableColumn> vars;
        std::vector<std::string> columnNames;
        std::vector<std::vector<std::string>> rows;
    };

    // Writes one append into the file; nothing, with the reason in `failure`, when it must be
    // tried again (nothing of it is then in the file). The caller holds the table's write lock.
    std::optional<std::int64_t>
    write(const std::filesystem::path& path, const Capture& capture, std::string& failure) const;
    // Writes the table's kept appends in order; answers what failed. The caller holds the table's
    // write lock.
    std::optional<std::string> writeKept(const std::string& tableId, const std::filesystem::path& path) const;
    void retry() const;

    CapturedRows readRowsOf(std::string_view tableId, std::optional<std::size_t> last) const;
    // The table's kept read-only connection, opened on first use and again when the file was
    // replaced or removed meanwhile; false when the table has no file.
    Reader reader(std::string_view tableId) const;

    // The lock that orders a table's appends and deletions, one per table, made on first use.
    std::shared_ptr<std::mutex> writeLock(std::string_view tableId) const;

    std::filesystem::path m_dir;
    mutable std::mutex m_writeLocksMutex;
    mutable std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> m_writeLocks;
    // One read-only connection per table: each query then finds the schema and the page cache
    // of the previous one instead of opening the file anew. Closed when the file is deleted.
    mutable std::mutex m_readersMutex;
    mutable std::map<std::string, std::shared_ptr<ReadConnection>, std::less<>> m_readers;
    SaveReporter* m_reporter = nullptr;
    // Appends not written yet, per table, oldest first. Changed under the table's write lock.
    mutable std::mutex m_keptMutex;
    mutable std::map<std::string, std::deque<Capture>, std::less<>> m_kept;
    DisposeBag m_retries;  // last: gone before anything a retry uses
};

}  // namespace zemblaro

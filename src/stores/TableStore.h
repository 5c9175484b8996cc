#pragma once

#include "core/AutoAction.h"
#include "core/Observable.h"
#include "core/SaveReporter.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace SQLite {
class Database;
}

namespace zemblaro::storedb {
class Connection;
}

namespace zemblaro {

class ActionStore;
class OCRSnapshotStore;
class TableCaptureStore;
class TemplateImageStore;

// A named collection of captured rows. Its capture action holds the grid form and the scan area;
// it is a shared object that the table editors change in place. Equality looks at id and name.
struct MacroTable
{
    std::string id;  // canonical upper-case UUID text
    std::string name;
    std::shared_ptr<AutoAction> captureAction;

    // A table with a new default capture action: same identifier, the table's name, a 480 x 320
    // scan area at (0, 0) and the default grid form.
    static MacroTable make(std::string id, std::string name);
    static std::shared_ptr<AutoAction> defaultCaptureAction(const std::string& id, const std::string& name);
    // One export object to a table; nothing when "id" is no UUID text. The images the capture
    // action carries go into the given stores (none: they are not imported).
    static std::optional<MacroTable>
    fromDict(const Dictionary& object, OCRSnapshotStore* snapshots = nullptr, TemplateImageStore* templates = nullptr);

    bool operator==(const MacroTable& other) const { return id == other.id && name == other.name; }
};

// The stores that hold a table's other data: its captured rows, its capture action's images and
// the capture action's row in the actions side table. Any of them may be absent (tests).
struct TableStoreLinks
{
    TableCaptureStore* captures = nullptr;
    OCRSnapshotStore* snapshots = nullptr;
    TemplateImageStore* templates = nullptr;
    ActionStore* actions = nullptr;
};

// The list of tables, kept in "tables.sqlite3" (table "tables") of the data folder. The list in
// memory is the truth; every change writes through at once and posts "TableStoreDidChange"
// (object: the store; user info {"originator": originator} when one is given). Every operation
// may be called from any thread: the list and the connection are guarded by the store's lock,
// readers get copies, and nothing is posted while the lock is held.
//
// A write that fails (no database, a read-only or full medium) leaves the file as it was; it is
// reported to the reporter, when there is one, and the whole list is written at the next change
// and by the reporter's retries until a write works. Rows that could not be read at start (busy,
// an I/O error) are read before the first rewrite, which adds what memory holds besides. A file
// that SQLite reports as no database or as damaged is set aside and a fresh one takes the list.
class TableStore
{
public:
    static constexpr const char* kDidChangeNotification = "TableStoreDidChange";
    static constexpr const char* kOriginatorKey = "originator";
    static constexpr const char* kFileName = "tables.sqlite3";
    static constexpr const char* kDefaultNamePrefix = "New Table ";

    // The store the application installed (see Installed); aborts when there is none.
    static TableStore& shared();
    // A store on an explicit folder; only loads.
    TableStore(std::filesystem::path dir, TableStoreLinks links, SaveReporter* reporter = nullptr);
    ~TableStore();

    TableStore(const TableStore&) = delete;
    TableStore& operator=(const TableStore&) = delete;

    bool hasDatabase() const;
    // Whether the list holds changes that the file does not have yet.
    bool hasUnsavedChanges() const;
    std::vector<MacroTable> tables() const;
    std::int64_t maxSort() const;

    // Lookups: the first table in list order. Identifiers passed in match in either letter case.
    std::optional<MacroTable> table(std::string_view id) const;
    // The text read as a UUID (either case), then as `table`; nothing for text that is no UUID.
    std::optional<MacroTable> tableWithIdString(std::string_view text) const;
    std::optional<MacroTable> tableNamed(std::string_view name) const;
    bool nameTaken(std::string_view name, std::optional<std::string_view> excludedId = std::nullopt) const;
    std::string nextDefaultName() const;
    std::string uniqueName(const std::string& base) const;

    // Changes; the originator only travels in the notification.
    MacroTable addTable(std::optional<std::string> name, const void* originator = nullptr);
    void rename(std::string_view id, const std::string& newName, const void* originator = nullptr);
    // Writes the capture action, in its current state, to the database.
    void updateCaptureAction(std::string_view id, const void* originator = nullptr);
    // Deletes the tables and, for every identifier given, its captured rows, snapshot and
    // side-table row.
    void deleteTables(const std::set<std::string>& ids, const void* originator = nullptr);

    // The export objects, in list order, with the capture actions' images.
    Dictionary exportJSON() const;
    // Replaces every table by the imported ones, in one transaction; anything but a list changes
    // nothing. Of entries with one identifier (compared without regard to case) the first is
    // kept and the rest are skipped, here and in `mergeImport`. A table that comes back
    // (its identifier compared without regard to case) keeps its captured rows, snapshot and
    // side-table row.
    void replaceAll(const Dictionary& objects, const void* originator = nullptr);
    // Adds the imported tables whose identifiers are new, with names made unique.
    void mergeImport(const Dictionary& objects, const void* originator = nullptr);

private:
    static void createSchema(SQLite::Database& db);
    static void migrateActionColumn(SQLite::Database& db);
    void load();
    // Every row in "sort" order, and the largest "sort"; rows read before a failing step are kept,
    // unless the failure says that the file could not be read, which is thrown.
    std::vector<MacroTable> readTables(SQLite::Database& db, std::int64_t& maxSort) const;
    // The caller holds the lock. One row's write while everything else is written, else the whole
    // list; reports the outcome.
    void writeLocked(const std::function<void(SQLite::Database&)>& rowWrite);
    void persistAllLocked();
    std::optional<std::string> rewriteLocked();
    void retry();
    std::shared_ptr<AutoAction>
    decodeCaptureAction(const std::string& actionText, const std::string& id, const std::string& name) const;
    // Needs the lock.
    void insertRow(SQLite::Database& db, const MacroTable& table);
    void deleteCompanionFiles(const std::string& id) const;
    void postDidChange(const void* originator);
    static std::string actionJSON(const AutoAction& action);

    bool nameTakenLocked(std::string_view name, std::optional<std::string_view> excludedId) const;
    std::string uniqueNameLocked(const std::string& base) const;
    std::string nextDefaultNameLocked() const;

    const std::filesystem::path m_dir;
    const TableStoreLinks m_links;
    mutable std::mutex m_mutex;
    std::unique_ptr<storedb::Connection> m_db;
    std::vector<MacroTable> m_tables;
    std::int64_t m_maxSort = -1;
    bool m_loaded = false;   // the list holds the file's rows (or it has none)
    bool m_unsaved = false;  // the last write failed
    DisposeBag m_retries;    // last: gone before anything a retry uses
};

}  // namespace zemblaro

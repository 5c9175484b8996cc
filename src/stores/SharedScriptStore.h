#pragma once

#include "core/AutoAction.h"
#include "core/Observable.h"
#include "core/SaveReporter.h"
#include "stores/OwnedMutex.h"

#include <filesystem>
#include <memory>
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

// A named JavaScript source that script actions import by name.
struct SharedScript
{
    std::string id;  // canonical upper-case identifier text
    std::string name;
    std::string source;

    bool operator==(const SharedScript&) const = default;

    // One dictionary of `SharedScriptStore::exportJSON`: nothing unless "id" is identifier text;
    // "name" and "source" are empty when missing or not text.
    static std::optional<SharedScript> fromDictionary(const Dictionary& dictionary);
};

// The user's shared scripts in the order of the Shared Scripts window, mirrored into
// "shared_scripts.sqlite3". The list in memory is the truth while the program runs.
//
// Locking: `lock()` is not recursive. `hasDatabase`, `script`, `scriptNamed`, `nameTaken`, `deleteScripts`,
// `exportJSON` and `importJSON` take it themselves and must not be called while holding it;
// `scriptsStorage`, `update`, `move` and `persistAllTransaction` expect the caller to hold it.
// Both mistakes end the program with a message (the lock knows its owner) rather than hang it
// or race.
// Notifications are posted after the lock is released, on the caller's thread.
//
// A write that fails (no database, a read-only or full medium) leaves the file as it was before; it
// is reported to the reporter, when there is one, and the whole list is written at the next change
// and by the reporter's retries until a write works. Rows that could not be read at start (busy,
// an I/O error) are read before the first rewrite, which adds what memory holds besides. A file
// that SQLite reports as no database or as damaged is set aside and a fresh one takes the list.
class SharedScriptStore
{
public:
    static constexpr const char* kDidChangeNotification = "SharedScriptStoreDidChange";
    static constexpr const char* kOriginatorKey = "originator";  // user info: const void*
    static constexpr const char* kDatabaseFile = "shared_scripts.sqlite3";

    // The store the application installed (see Installed); aborts when there is none.
    static SharedScriptStore& shared();
    // Loads "shared_scripts.sqlite3" of `folder`; writes and posts nothing.
    explicit SharedScriptStore(std::filesystem::path folder, SaveReporter* reporter = nullptr);
    ~SharedScriptStore();

    SharedScriptStore(const SharedScriptStore&) = delete;
    SharedScriptStore& operator=(const SharedScriptStore&) = delete;

    OwnedMutex& lock() { return m_lock; }

    // Both take the lock.
    bool hasDatabase() const;
    // Whether the list holds changes that the file does not have yet.
    bool hasUnsavedChanges();

    // The list itself; the caller holds `lock()` while reading or changing it.
    std::vector<SharedScript>& scriptsStorage()
    {
        m_lock.expectHeld();
        return m_scripts;
    }

    std::optional<SharedScript> script(std::string_view id);
    // The first script whose name equals `name` exactly (case-sensitive, untrimmed).
    std::optional<SharedScript> scriptNamed(std::string_view name);
    // Whether a script other than `excludedId` has exactly that name.
    bool nameTaken(std::string_view name, std::optional<std::string_view> excludedId = std::nullopt);

    // Caller holds the lock. True when name or source changed; writes the row. Posts nothing. A
    // name with a line break is refused (false, nothing changes).
    bool update(std::string_view id, std::string name, std::string source);
    // Caller holds the lock. The index is a position in the list without the moved script,
    // clamped. True when the script was found. Posts nothing.
    bool move(std::string_view id, std::int64_t index);
    // Caller holds the lock. Rewrites the whole table in one transaction; false when it failed
    // (the file then keeps its previous rows, and the failure is reported) or there is no database.
    bool persistAllTransaction();

    // Removes the scripts, rewrites and posts; an empty set does nothing at all.
    void deleteScripts(const std::set<std::string>& ids, const void* originator = nullptr);
    std::vector<Dictionary> exportJSON();
    // Replaces the whole list by the readable dictionaries, rewrites and posts. A later script
    // whose identifier repeats an earlier one is left out.
    void importJSON(const std::vector<Dictionary>& dictionaries, const void* originator = nullptr);

    void postDidChange(const void* originator = nullptr);

private:
    void load();
    // Every row; a query that fails for a reason other than the file's state gives none. Throws
    // what says that the file could not be read.
    static std::vector<SharedScript> readScripts(SQLite::Database& db);
    std::optional<std::string> rewriteLocked();
    void retry();

    std::filesystem::path m_dir;
    std::unique_ptr<storedb::Connection> m_db;
    mutable OwnedMutex m_lock;
    std::vector<SharedScript> m_scripts;
    bool m_loaded = false;   // guarded by m_lock: the list holds the file's rows (or it has none)
    bool m_unsaved = false;  // guarded by m_lock: the last write failed
    DisposeBag m_retries;    // last: gone before anything a retry uses
};

}  // namespace zemblaro

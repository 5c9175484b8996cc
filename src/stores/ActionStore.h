#pragma once

#include "core/AutoAction.h"
#include "core/Observable.h"
#include "core/Preferences.h"
#include "core/SaveReporter.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemblaro::storedb {
class Connection;
}

namespace zemblaro {

// The editable fields of every action, one row per identifier in "actions.sqlite3" beside the
// scenario file. A row wins over what the scenario file holds for the same fields.
//
// Every call reads or writes the database; a connection is used by one caller at a time (the
// store's lock). A save or deletion that cannot be written (no database, a read-only or full
// medium) is kept in memory, the latest per identifier, and written before the next save or
// deletion and by the reporter's retries; a restore finds what is kept first. A file that SQLite
// reports as no database or as damaged is set aside and a fresh one takes the rows. A failed save
// also prints one line on standard output, as does a failed restore.
class ActionStore
{
public:
    static constexpr const char* kFileName = "actions.sqlite3";
    static constexpr const char* kSaveFailed = "ActionStore.save failed: ";
    static constexpr const char* kRestoreFailed = "ActionStore.restore failed: ";

    // The store the application installed (see Installed); aborts when there is none.
    static ActionStore& shared();

    // Opens (or creates, mode 0600) `file` and brings its table up to date.
    explicit ActionStore(const std::filesystem::path& file, SaveReporter* reporter = nullptr);
    ~ActionStore();

    ActionStore(const ActionStore&) = delete;
    ActionStore& operator=(const ActionStore&) = delete;

    bool hasDatabase() const;
    // Whether saves or deletions wait to be written.
    bool hasUnsavedChanges() const;

    // Writes the action's current values to its row, creating it when missing. Answers whether
    // the row now holds them (false when they are kept to be written later).
    bool save(const AutoAction& action);
    // Pushes the row's values into the action; false when there is no row, no database or the
    // read failed (then nothing was pushed).
    bool restore(AutoAction& action);
    // Restores each action as restore() does, reading the rows in one read transaction; answers
    // for each whether it had a row (a row kept to be written counts; false for the others
    // without a database or after a printed failure).
    std::vector<bool> restore(const std::vector<AutoActionPtr>& actions);
    // Removes the identifier's row, if any; one that cannot be removed yet is kept to be removed.
    void deleteRow(std::string_view id);

    // The values of one row.
    struct Row
    {
        std::string id;
        Point point;
        double delay = 0;
        std::int64_t count = 1;
        std::string text;
        std::string name;
        std::int64_t clicks = 1;
        std::int64_t clickIntervalMs = 100;
        std::int64_t dragHoldMs = 30;
        bool fastMode = false;
        bool disabled = false;
        std::string disableExpr;
        bool delayUnitIsMinutes = false;
    };

private:
    // What failed in writePendingLocked, and whether a statement failed (rather than opening).
    struct WriteFailure
    {
        std::string reason;
        bool byStatement = false;
    };

    // Writes every kept save and deletion in one transaction; the caller holds m_mutex. Answers
    // the failure (everything is then still kept), or nothing when all was written.
    std::optional<WriteFailure> writePendingLocked();
    void reportLocked(const std::optional<WriteFailure>& failure) const;
    void retry();

    mutable std::mutex m_mutex;
    std::unique_ptr<storedb::Connection> m_db;
    // What is not written yet, per identifier: the row's values, or nothing for a deletion.
    std::map<std::string, std::optional<Row>, std::less<>> m_pending;
    DisposeBag m_retries;  // last: gone before anything a retry uses
};

// Restores the action from its row; when it has none, migrates its fields from the older
// preferences form (an entry under the identifier, else under group followed by name, holding
// the JSON text of a field dictionary) into the side table. The legacy entry is removed only once
// the side table holds the action's values.
void restoreFromStore(AutoAction& action,
                      ActionStore& store = ActionStore::shared(),
                      Preferences& preferences = Preferences::shared());
// The same for every action of a list, the rows read together.
void restoreFromStore(const std::vector<AutoActionPtr>& actions, ActionStore& store, Preferences& preferences);

}  // namespace zemblaro

#pragma once

#include "core/AutoAction.h"
#include "core/Preferences.h"

#include <filesystem>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

namespace SQLite {
class Database;
}

namespace zemblaro {

// The editable fields of every action, one row per identifier in "actions.sqlite3" beside the
// scenario file. A row wins over what the scenario file holds for the same fields.
//
// Every call reads or writes the database; a connection is used by one caller at a time (the
// store's lock). A file that cannot be opened leaves the store without a database: saves are
// dropped, restores answer false, deletes do nothing. The only messages are the save and restore
// failures, one line each on standard output.
class ActionStore
{
public:
    static constexpr const char* kFileName = "actions.sqlite3";
    static constexpr const char* kSaveFailed = "ActionStore.save failed: ";
    static constexpr const char* kRestoreFailed = "ActionStore.restore failed: ";

    // The shared store on the data folder's "actions.sqlite3", opened on first use.
    static ActionStore& shared();

    // Opens (or creates, mode 0600) `file` and brings its table up to date.
    explicit ActionStore(const std::filesystem::path& file);
    ~ActionStore();

    ActionStore(const ActionStore&) = delete;
    ActionStore& operator=(const ActionStore&) = delete;

    bool hasDatabase() const;

    // Writes the action's current values to its row, creating it when missing. Answers whether
    // the row now holds them (false without a database or after a printed failure).
    bool save(const AutoAction& action);
    // Pushes the row's values into the action; false when there is no row, no database or the
    // read failed (then nothing was pushed).
    bool restore(AutoAction& action);
    // Restores each action as restore() does, reading the rows in one read transaction; answers
    // for each whether it had a row (all false without a database or after a printed failure).
    std::vector<bool> restore(const std::vector<AutoActionPtr>& actions);
    // Removes the identifier's row, if any; a failure is ignored silently.
    void deleteRow(std::string_view id);

private:
    mutable std::mutex m_mutex;
    std::unique_ptr<SQLite::Database> m_db;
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

/*
 * Stores actions as rows of an SQLite table, with a map in memory of the changes not yet written.
 * Saving or deleting first puts an entry into the map and then tries to write the whole map in one
 * transaction; only a commit empties it, so a failed change waits for the next save, deletion or
 * retry. Reading looks in the map before the file. One mutex guards both the map and the
 * connection. Restoring through the free functions at the end falls back to an older entry in the
 * preferences, which is then saved here.
 */
#include "stores/ActionStore.h"

#include "core/DataPaths.h"
#include "core/Installed.h"
#include "core/JsonDepth.h"
#include "core/NumberText.h"
#include "stores/StoreDatabase.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <cmath>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace zemblaro {

namespace fs = std::filesystem;

namespace {

// An existing table is left as it is by IF NOT EXISTS, so a new column must be added both here and
// to the list below. The defaults in the two places agree, which makes an old row read like a new
// one with default values.
constexpr const char* kCreateTable = R"(CREATE TABLE IF NOT EXISTS "actions" ()"
                                     R"("id" TEXT PRIMARY KEY NOT NULL, )"
                                     R"("point" TEXT NOT NULL DEFAULT '0&0', )"
                                     R"("delay" REAL NOT NULL DEFAULT 0, )"
                                     R"("count" INTEGER NOT NULL DEFAULT 1, )"
                                     R"("text" TEXT NOT NULL DEFAULT '', )"
                                     R"("name" TEXT NOT NULL DEFAULT '', )"
                                     R"("clicks" INTEGER NOT NULL DEFAULT 1, )"
                                     R"("click_interval_ms" INTEGER NOT NULL DEFAULT 100, )"
                                     R"("drag_hold_ms" INTEGER NOT NULL DEFAULT 30, )"
                                     R"("fast_mode" INTEGER NOT NULL DEFAULT 0, )"
                                     R"("disabled" INTEGER NOT NULL DEFAULT 0, )"
                                     R"("disable_expr" TEXT NOT NULL DEFAULT '', )"
                                     R"("delay_unit_minutes" INTEGER NOT NULL DEFAULT 0))";

// The columns added over time, in the order older tables gain them.
constexpr const char* kAddedColumns[] = {
    R"(ALTER TABLE "actions" ADD COLUMN "clicks" INTEGER NOT NULL DEFAULT 1)",
    R"(ALTER TABLE "actions" ADD COLUMN "click_interval_ms" INTEGER NOT NULL DEFAULT 100)",
    R"(ALTER TABLE "actions" ADD COLUMN "drag_hold_ms" INTEGER NOT NULL DEFAULT 30)",
    R"(ALTER TABLE "actions" ADD COLUMN "fast_mode" INTEGER NOT NULL DEFAULT 0)",
    R"(ALTER TABLE "actions" ADD COLUMN "disabled" INTEGER NOT NULL DEFAULT 0)",
    R"(ALTER TABLE "actions" ADD COLUMN "disable_expr" TEXT NOT NULL DEFAULT '')",
    R"(ALTER TABLE "actions" ADD COLUMN "delay_unit_minutes" INTEGER NOT NULL DEFAULT 0)",
};

// The first thirteen placeholders are in the same order as those of kInsert, so that bindValues()
// serves both statements; the fourteenth is the identifier to look for.
constexpr const char* kUpdate = R"(UPDATE "actions" SET "id" = ?, "point" = ?, "delay" = ?, "count" = ?, )"
                                R"("text" = ?, "name" = ?, "clicks" = ?, "click_interval_ms" = ?, )"
                                R"("drag_hold_ms" = ?, "fast_mode" = ?, "disabled" = ?, "disable_expr" = ?, )"
                                R"("delay_unit_minutes" = ? WHERE "id" = ?)";
constexpr const char* kCount = R"(SELECT COUNT(*) FROM "actions" WHERE "id" = ?)";
constexpr const char* kInsert = R"(INSERT OR REPLACE INTO "actions" ("id", "point", "delay", "count", "text", )"
                                R"("name", "clicks", "click_interval_ms", "drag_hold_ms", "fast_mode", )"
                                R"("disabled", "disable_expr", "delay_unit_minutes") )"
                                R"(VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?))";
// readRow() reads these columns by position, counted from 0, so the order here and the indices
// there must change together.
constexpr const char* kSelect = R"(SELECT "point", "delay", "count", "text", "name", "clicks", )"
                                R"("click_interval_ms", "drag_hold_ms", "fast_mode", "disabled", )"
                                R"("disable_expr", "delay_unit_minutes" FROM "actions" WHERE "id" = ? LIMIT 1)";
constexpr const char* kDelete = R"(DELETE FROM "actions" WHERE "id" = ?)";

constexpr const char* kLegacyNotAnObject = "The stored action data is not a JSON object.";
constexpr const char* kLegacyTooDeep = "The stored action data is nested too deeply.";

// The values of one row as far as they can be read; what cannot be read stays unset.
struct StoredRow
{
    std::optional<Point> point;
    std::optional<double> delay;
    std::optional<std::int64_t> count;
    std::optional<std::string> text;
    std::optional<std::string> name;
    std::optional<std::int64_t> clicks;
    std::optional<std::int64_t> clickIntervalMs;
    std::optional<std::int64_t> dragHoldMs;
    std::optional<bool> fastMode;
    std::optional<bool> disabled;
    std::optional<std::string> disableExpr;
    std::optional<bool> delayUnitIsMinutes;
};

// Exactly two non-empty pieces between "&", both decimals.
std::optional<Point> storedPoint(const std::string& text)
{
    std::vector<std::string_view> pieces;
    std::string_view rest(text);
    std::size_t start = 0;
    // For "12&34" the pieces are "12" and "34", and start ends at 6, past the size of 5. Empty
    // pieces are dropped, so "12&&34" is read the same way, while "12" and "1&2&3" fail the count
    // below.
    while (start <= rest.size()) {
        std::size_t end = rest.find('&', start);
        if (end == std::string_view::npos)
            end = rest.size();
        if (end > start)
            pieces.push_back(rest.substr(start, end - start));
        start = end + 1;
    }
    if (pieces.size() != 2)
        return std::nullopt;
    auto x = parseDecimal(pieces[0]);
    auto y = parseDecimal(pieces[1]);
    if (!x || !y)
        return std::nullopt;
    return Point{*x, *y};
}

std::optional<std::string> textColumn(const SQLite::Column& c)
{
    // SQLite can hold a value of another type than its column declares, so the readers look at the
    // type of the value itself and leave a mismatch unset instead of converting it.
    if (!c.isText())
        return std::nullopt;
    return c.getString();
}

std::optional<double> realColumn(const SQLite::Column& c)
{
    // A whole number stored as an integer is a valid real value too: 2 reads as 2.0.
    if (c.isFloat() || c.isInteger())
        return c.getDouble();
    return std::nullopt;
}

// A whole number: an integer value, or a real one that is whole and within 64 bits.
std::optional<std::int64_t> integerColumn(const SQLite::Column& c)
{
    if (c.isInteger())
        return c.getInt64();
    if (c.isFloat()) {
        double d = c.getDouble();
        // So 3.0 reads as 3 and 2.5 stays unset. Infinity equals its own truncation and would pass
        // the second test, hence the first.
        if (!std::isfinite(d) || d != std::trunc(d))
            return std::nullopt;
        return truncatedInteger(d);
    }
    return std::nullopt;
}

std::optional<bool> flagColumn(const SQLite::Column& c)
{
    auto n = integerColumn(c);
    if (!n)
        return std::nullopt;
    // Any whole number other than 0 counts as true, though bindValues() writes only 0 and 1.
    return *n != 0;
}

ActionStore::Row rowOf(const AutoAction& a)
{
    return ActionStore::Row{a.id(),
                            a.currentPoint(),
                            a.currentDelay(),
                            static_cast<std::int64_t>(a.currentCount()),
                            a.currentText(),
                            a.name(),
                            static_cast<std::int64_t>(a.currentClicks()),
                            static_cast<std::int64_t>(a.currentClickIntervalMs()),
                            static_cast<std::int64_t>(a.currentDragHoldMs()),
                            a.currentFastMode(),
                            a.currentDisabled(),
                            a.currentDisableExpr(),
                            a.currentDelayUnitIsMinutes()};
}

void bindValues(SQLite::Statement& s, const ActionStore::Row& r)
{
    s.bind(1, r.id);
    s.bind(2, AutoAction::pointText(r.point));
    s.bind(3, r.delay);
    s.bind(4, r.count);
    s.bind(5, r.text);
    s.bind(6, r.name);
    s.bind(7, r.clicks);
    s.bind(8, r.clickIntervalMs);
    s.bind(9, r.dragHoldMs);
    s.bind(10, r.fastMode ? 1 : 0);
    s.bind(11, r.disabled ? 1 : 0);
    s.bind(12, r.disableExpr);
    s.bind(13, r.delayUnitIsMinutes ? 1 : 0);
}

// A row kept in memory as restore() reads one from the file: the point as stored (whole numbers).
StoredRow storedRowOf(const ActionStore::Row& r)
{
    StoredRow row;
    row.point = storedPoint(AutoAction::pointText(r.point));
    row.delay = r.delay;
    row.count = r.count;
    row.text = r.text;
    row.name = r.name;
    row.clicks = r.clicks;
    row.clickIntervalMs = r.clickIntervalMs;
    row.dragHoldMs = r.dragHoldMs;
    row.fastMode = r.fastMode;
    row.disabled = r.disabled;
    row.disableExpr = r.disableExpr;
    row.delayUnitIsMinutes = r.delayUnitIsMinutes;
    return row;
}

void prepareTable(SQLite::Database& db)
{
    try {
        db.exec(kCreateTable);
    } catch (const std::exception&) {}
    // Each statement has its own try, so a column that exists already does not keep the later ones
    // from being added: a table that ends at "drag_hold_ms" fails three times and then gains the
    // last four.
    for (const char* alter : kAddedColumns) {
        try {
            db.exec(alter);
        } catch (const std::exception&) {
            // An existing column answers "duplicate column name".
        }
    }
}

void writeRow(SQLite::Database& db, const ActionStore::Row& row)
{
    // Updates first, then inserts only if no row has the identifier. For a new action the UPDATE
    // matches nothing, the count is 0 and the INSERT runs; for a known one the count is 1 and the
    // work is done. Updating in place also leaves alone any column this code does not name. The
    // caller's transaction holds the steps together.
    SQLite::Statement update(db, kUpdate);
    bindValues(update, row);
    update.bind(14, row.id);
    update.exec();

    SQLite::Statement count(db, kCount);
    count.bind(1, row.id);
    if (count.executeStep() && count.getColumn(0).getInt64() == 0) {
        SQLite::Statement insert(db, kInsert);
        bindValues(insert, row);
        insert.exec();
    }
}

}  // namespace

ActionStore& ActionStore::shared()
{
    return Installed<ActionStore>::require("ActionStore::shared()");
}

ActionStore::ActionStore(const fs::path& file, SaveReporter* reporter)
{
    // SQLite creates a missing database file but not the folders above it, so this comes before
    // the connection.
    DataPaths::ensureFolder(file.parent_path());
    m_db = std::make_unique<storedb::Connection>(file, reporter, prepareTable);
    if (reporter)
        m_retries.insert(reporter->enlist([this] { retry(); }));
}

ActionStore::~ActionStore() = default;

bool ActionStore::hasDatabase() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<bool>(*m_db);
}

bool ActionStore::hasUnsavedChanges() const
{
    std::lock_guard lock(m_mutex);
    // A deletion that could not be written counts as well.
    return !m_pending.empty();
}

// Writes everything that waits, or nothing. The caller must hold m_mutex. An empty result means
// that the map is now empty, whether rows were written or none waited; after a failure the map is
// as it was, ready for another try.
std::optional<ActionStore::WriteFailure> ActionStore::writePendingLocked()
{
    if (m_pending.empty())
        return std::nullopt;
    // A file found to be no database is set aside once, and the rows go to the fresh one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // The false marks a failure that came before any statement ran, which save() uses to
        // decide whether to print it.
        if (auto failure = m_db->readyForWriting())
            return WriteFailure{*failure, false};
        try {
            // If anything below throws before the commit, the transaction's destructor rolls back,
            // so the file never holds part of the map.
            SQLite::Transaction transaction(**m_db);
            for (const auto& [id, row] : m_pending) {
                // An entry without a row stands for a deletion.
                if (row) {
                    writeRow(**m_db, *row);
                } else {
                    SQLite::Statement remove(**m_db, kDelete);
                    remove.bind(1, id);
                    remove.exec();
                }
            }
            transaction.commit();
            // Only after the commit: clearing earlier would lose the changes if the commit failed.
            m_pending.clear();
            return std::nullopt;
        } catch (const SQLite::Exception& error) {
            // The transaction and its statements were destroyed when the exception left the try
            // block, so none of them is still using the connection at this point. The map is
            // untouched, and the second pass writes all of it again; a failure there is returned.
            if (attempt == 0 && m_db->replaceWhenUnreadable(error))
                continue;
            return WriteFailure{error.what(), true};
        } catch (const std::exception& error) {
            return WriteFailure{error.what(), true};
        }
    }
    return std::nullopt;
}

void ActionStore::reportLocked(const std::optional<WriteFailure>& failure) const
{
    // Success is reported too, as an empty reason.
    m_db->report(failure ? std::optional<std::string>(failure->reason) : std::nullopt);
}

void ActionStore::retry()
{
    std::lock_guard lock(m_mutex);
    // With nothing waiting there is no outcome, so nothing is reported either.
    if (m_pending.empty())
        return;
    reportLocked(writePendingLocked());
}

bool ActionStore::save(const AutoAction& action)
{
    std::lock_guard lock(m_mutex);
    // The latest values of an identifier replace any kept earlier; earlier kept rows go first.
    m_pending.insert_or_assign(action.id(), rowOf(action));
    // Writes all that waits, not just this action, so true means that earlier kept changes are in
    // the file too, and one row that fails makes the whole save return false.
    auto failure = writePendingLocked();
    reportLocked(failure);
    // A file that cannot be opened prints nothing here; the reporter says it.
    if (failure && failure->byStatement)
        std::cout << kSaveFailed << failure->reason << std::endl;
    return !failure;
}

namespace {

StoredRow readRow(SQLite::Statement& select)
{
    StoredRow row;
    // Text that is no valid point leaves the point unset, just like a value of another type.
    if (auto text = textColumn(select.getColumn(0)))
        row.point = storedPoint(*text);
    row.delay = realColumn(select.getColumn(1));
    row.count = integerColumn(select.getColumn(2));
    row.text = textColumn(select.getColumn(3));
    row.name = textColumn(select.getColumn(4));
    row.clicks = integerColumn(select.getColumn(5));
    row.clickIntervalMs = integerColumn(select.getColumn(6));
    row.dragHoldMs = integerColumn(select.getColumn(7));
    row.fastMode = flagColumn(select.getColumn(8));
    row.disabled = flagColumn(select.getColumn(9));
    row.disableExpr = textColumn(select.getColumn(10));
    row.delayUnitIsMinutes = flagColumn(select.getColumn(11));
    return row;
}

// Pushes a stored value into its field, unless the field holds it already: a restore that brings
// nothing new changes nothing, so nothing that watches the action takes it for an edit.
template <typename T> void take(Observable<T>& field, const std::optional<T>& stored)
{
    // A value that could not be read leaves the field as it is, so one bad column does not cost
    // the action the others.
    if (!stored)
        return;
    // A field that holds no value yet has nothing to compare with and takes the stored one.
    if (auto now = field.value(); now && *now == *stored)
        return;
    field.push(*stored);
}

void applyRow(AutoAction& action, const StoredRow& row)
{
    take(action.point, row.point);
    take(action.delay, row.delay);
    take(action.count, row.count);
    take(action.text, row.text);
    take(action.clicks, row.clicks);
    take(action.clickIntervalMs, row.clickIntervalMs);
    take(action.dragHoldMs, row.dragHoldMs);
    take(action.fastMode, row.fastMode);
    take(action.disabled, row.disabled);
    take(action.disableExpr, row.disableExpr);
    take(action.delayUnitIsMinutes, row.delayUnitIsMinutes);
    // An empty stored name never replaces the action's own.
    if (row.name && !row.name->empty() && action.name() != *row.name)
        action.setName(*row.name);
}

}  // namespace

bool ActionStore::restore(AutoAction& action)
{
    StoredRow row;
    {
        std::lock_guard lock(m_mutex);
        // What waits to be written is newer than the file.
        if (auto kept = m_pending.find(action.id()); kept != m_pending.end()) {
            // A kept deletion counts as not found even though the file may still have the row.
            if (!kept->second)
                return false;
            row = storedRowOf(*kept->second);
        } else {
            if (!*m_db)
                return false;
            try {
                SQLite::Statement select(**m_db, kSelect);
                select.bind(1, action.id());
                if (!select.executeStep())
                    return false;
                row = readRow(select);
            } catch (const std::exception& e) {
                std::cout << kRestoreFailed << e.what() << std::endl;
                return false;
            }
        }
    }
    // Pushed outside the lock: subscribers of the fields may call the store themselves.
    applyRow(action, row);
    return true;
}

std::vector<bool> ActionStore::restore(const std::vector<AutoActionPtr>& actions)
{
    // Runs parallel to `actions`: an entry stays empty for a null pointer, a kept deletion or a
    // row that was not found.
    std::vector<std::optional<StoredRow>> rows(actions.size());
    {
        std::lock_guard lock(m_mutex);
        // What waits to be written is newer than the file; a kept deletion has no row.
        std::vector<std::size_t> unread;
        for (std::size_t i = 0; i < actions.size(); ++i) {
            if (!actions[i])
                continue;
            if (auto kept = m_pending.find(actions[i]->id()); kept != m_pending.end()) {
                if (kept->second)
                    rows[i] = storedRowOf(*kept->second);
            } else {
                unread.push_back(i);
            }
        }
        if (!unread.empty() && *m_db) {
            try {
                // One statement and one read transaction for the whole list.
                SQLite::Transaction reading(**m_db);
                SQLite::Statement select(**m_db, kSelect);
                for (std::size_t i : unread) {
                    // SQLite refuses new bindings on a statement that has been stepped and not
                    // reset, so this must come before the bind.
                    select.reset();
                    select.bind(1, actions[i]->id());
                    if (select.executeStep())
                        rows[i] = readRow(select);
                }
                reading.commit();
            } catch (const std::exception& e) {
                std::cout << kRestoreFailed << e.what() << std::endl;
                // An error partway drops every row read from the file, also those read before it:
                // if positions 0, 2 and 3 were unread and 3 fails, all three count as not found.
                // Rows taken from memory stay.
                for (std::size_t i : unread)
                    rows[i].reset();
            }
        }
    }
    // The lock is released by now, since subscribers may call the store. Every row has already
    // been read, so a save made by one of them does not change what the later actions receive.
    std::vector<bool> found(actions.size(), false);
    for (std::size_t i = 0; i < actions.size(); ++i)
        if (rows[i]) {
            applyRow(*actions[i], *rows[i]);
            found[i] = true;
        }
    return found;
}

void ActionStore::deleteRow(std::string_view id)
{
    std::lock_guard lock(m_mutex);
    // Replaces a kept save of the same identifier, so a row saved and then deleted while the file
    // could not be written is not brought back by a retry.
    m_pending.insert_or_assign(std::string(id), std::nullopt);
    reportLocked(writePendingLocked());
}

namespace {

// Migrates the action's fields from the older preferences form, when it has an entry there.
void migrateFromPreferences(AutoAction& action, ActionStore& store, Preferences& preferences)
{
    // The identifier is tried first, then the group and name joined without a separator: group "A"
    // and name "Login" give "ALogin". The first key that has data ends the search.
    std::vector<std::string> candidates;
    if (!action.id().empty())
        candidates.push_back(action.id());
    if (std::string groupAndName = action.group() + action.name(); !groupAndName.empty())
        candidates.push_back(std::move(groupAndName));

    for (const auto& key : candidates) {
        // The older form kept the JSON text of the field dictionary as the entry's data. Only a
        // data value counts, so a setting that happens to share the key is never taken for one.
        auto data = preferences.dataValue(key);
        if (!data)
            continue;
        try {
            // Checked before parsing, so that deeply nested text never reaches the parser. The
            // exception is caught below and its message printed.
            if (!jsonDepthWithin(*data))
                throw std::runtime_error(kLegacyTooDeep);
            auto parsed = Dictionary::parse(*data);
            if (parsed.is_object())
                action.apply(parsed);
            else
                std::cout << kLegacyNotAnObject << std::endl;
        } catch (const std::exception& e) {
            std::cout << e.what() << std::endl;
        }
        // The older entry is removed only once the row is in the file; after a failed save it
        // stays in the preferences.
        if (store.save(action))
            preferences.remove(key);
        return;
    }
}

}  // namespace

void restoreFromStore(AutoAction& action, ActionStore& store, Preferences& preferences)
{
    // The preferences are consulted only when the store gives no row, so a stored row always wins
    // over an older entry.
    if (!store.restore(action))
        migrateFromPreferences(action, store, preferences);
}

void restoreFromStore(const std::vector<AutoActionPtr>& actions, ActionStore& store, Preferences& preferences)
{
    // The rows are read together, but each action that was not found is migrated, and saved, on
    // its own.
    const auto found = store.restore(actions);
    for (std::size_t i = 0; i < actions.size(); ++i)
        if (!found[i] && actions[i])
            migrateFromPreferences(*actions[i], store, preferences);
}

}  // namespace zemblaro

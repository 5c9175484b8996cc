/*
 * Keeps an ordered list of tables, each with an id, a name and a capture action, in memory and
 * mirrors it to a SQLite file. Reads are answered from the list; a change edits the list first and
 * then writes one row, or rewrites the whole file from the list when the row write is not possible
 * or fails. The list, the highest sort number and the loaded and unsaved flags share one mutex,
 * and methods ending in "Locked" expect it to be held. Change notifications and the removal of
 * files in linked stores come after the mutex is released. JSON import and export pass through the
 * same list.
 */
#include "stores/TableStore.h"

#include "core/DataPaths.h"
#include "core/Identifier.h"
#include "core/Installed.h"
#include "core/JsonDepth.h"
#include "core/NotificationCenter.h"
#include "core/NumberText.h"
#include "core/TableCaptureSettings.h"
#include "core/UUIDText.h"
#include "stores/ActionAssets.h"
#include "stores/ActionStore.h"
#include "stores/ImageStores.h"
#include "stores/SqlText.h"
#include "stores/StoreDatabase.h"
#include "stores/StoreNotification.h"
#include "stores/TableCaptureStore.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <algorithm>
#include <sys/stat.h>
#include <system_error>

namespace zemblaro {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTable = "tables";
constexpr const char* kIdColumn = "id";
constexpr const char* kNameColumn = "name";
constexpr const char* kActionColumn = "action";
constexpr const char* kSortColumn = "sort";
constexpr const char* kOlderActionColumn = "grid";
// The scan area of a capture action that has no saved settings; defaultCaptureAction packs both
// numbers into the action's count field.
constexpr std::int64_t kDefaultScanWidth = 480;
constexpr std::int64_t kDefaultScanHeight = 320;

std::string q(std::string_view name)
{
    return sql::quoted(name);
}

// The returned pointer refers into `object`, so it is valid only while that object lives
// unchanged. Null stands both for a missing key and for a value that is no object.
const Dictionary* member(const Dictionary& object, const char* key)
{
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// The canonical texts of the incoming "id" values that are UUIDs, so that an identifier written
// in lower case still names the same table.
std::set<std::string> incomingIds(const Dictionary& objects)
{
    std::set<std::string> ids;
    if (!objects.is_array())
        return ids;
    for (const auto& object : objects) {
        const Dictionary* id = member(object, "id");
        if (!id || !id->is_string())
            continue;
        // The string check above has to come first, because get_ref throws on a value of another
        // type.
        const auto& text = id->get_ref<const std::string&>();
        if (auto canonical = canonicalUUID(text))
            ids.insert(*canonical);
    }
    return ids;
}

// The imported tables in order. An identifier that comes again (in any letter case) keeps its
// first table: the later entries are skipped before their images are stored.
std::vector<MacroTable> tablesFrom(const Dictionary& objects, const TableStoreLinks& links)
{
    std::vector<MacroTable> out;
    if (!objects.is_array())
        return out;
    std::set<std::string> seen;
    for (const auto& object : objects) {
        const Dictionary* id = member(object, "id");
        // A missing id, an id that is no string and text that is no UUID all end as nullopt here,
        // so the next check skips them in one go.
        auto canonical = id && id->is_string() ? canonicalUUID(id->get_ref<const std::string&>()) : std::nullopt;
        if (!canonical || !seen.insert(*canonical).second)
            continue;
        // The id was checked above, and that is the one thing fromDict refuses, so an entry that
        // gets this far yields a table even with a missing name or a broken action.
        if (auto table = MacroTable::fromDict(object, links.snapshots, links.templates))
            out.push_back(std::move(*table));
    }
    return out;
}

}  // namespace

// The action takes the table's own id. fromDict and decodeCaptureAction compare the two ids and
// discard a stored action that belongs to another table.
std::shared_ptr<AutoAction> MacroTable::defaultCaptureAction(const std::string& id, const std::string& name)
{
    ActionFields fields;
    fields.point = Point{0, 0};
    fields.count = AutoAction::packScanArea(kDefaultScanWidth, kDefaultScanHeight);
    fields.text = TableCaptureSettings{}.encode();
    return std::make_shared<AutoAction>(id, ActionType::plain(ActionType::Kind::tableCapture), name, std::move(fields));
}

MacroTable MacroTable::make(std::string id, std::string name)
{
    // Built before the return statement, since that statement moves `id` and `name` away.
    auto action = defaultCaptureAction(id, name);
    return MacroTable{std::move(id), std::move(name), std::move(action)};
}

// Answers nothing only when the id is missing or no UUID. A missing name becomes empty text, and
// an unusable action is replaced by the default one, so a partly damaged entry still keeps its
// table.
std::optional<MacroTable>
MacroTable::fromDict(const Dictionary& object, OCRSnapshotStore* snapshots, TemplateImageStore* templates)
{
    const Dictionary* idValue = member(object, "id");
    if (!idValue || !idValue->is_string())
        return std::nullopt;
    auto id = canonicalUUID(idValue->get_ref<const std::string&>());
    if (!id)
        return std::nullopt;
    const Dictionary* nameValue = member(object, "name");
    std::string name = nameValue && nameValue->is_string() ? nameValue->get<std::string>() : std::string();
    const Dictionary* actionValue = member(object, "action");
    if (actionValue && actionValue->is_object()) {
        // Images can be handled only with both stores at hand; with one missing, the action is
        // decoded without them.
        auto action = snapshots && templates
            ? actionFromDictionary(*actionValue, ActionImageStores{*snapshots, *templates})
            : AutoAction::fromDictionary(*actionValue);
        // An action carrying another id is dropped for the default below, which keeps action id
        // and table id equal.
        if (action && action->id() == *id)
            return MacroTable{*id, std::move(name), std::move(action)};
    }
    return make(*id, std::move(name));
}

TableStore& TableStore::shared()
{
    return Installed<TableStore>::require("TableStore::shared()");
}

TableStore::TableStore(fs::path dir, TableStoreLinks links, SaveReporter* reporter)
    : m_dir(std::move(dir))
    , m_links(links)
{
    // The folder must exist before the connection is made: SQLite creates a missing file but not a
    // missing folder.
    DataPaths::ensureFolder(m_dir);
    m_db = std::make_unique<storedb::Connection>(
        m_dir / kFileName,
        reporter,
        [](SQLite::Database& db) {
            sql::useStrictNames(db);
            // The schema comes before the migration: a new file gets the current columns and the
            // migration finds nothing to do, while an existing table is left as it is and may
            // still lack the action column.
            createSchema(db);
            migrateActionColumn(db);
        },
        TableCaptureStore::busyTimeoutMs);
    load();
    // Enlisted after load(), so a retry never meets a list that is still being filled.
    if (reporter)
        m_retries.insert(reporter->enlist([this] { retry(); }));
}

TableStore::~TableStore() = default;

void TableStore::createSchema(SQLite::Database& db)
{
    // tryExec hands back a result code instead of throwing, so a failure here does not by itself
    // end the opening of the file.
    db.tryExec(std::string("CREATE TABLE IF NOT EXISTS ") + q(kTable) + " (" + q(kIdColumn)
               + " TEXT PRIMARY KEY NOT NULL, " + q(kNameColumn) + " TEXT NOT NULL DEFAULT '', " + q(kActionColumn)
               + " TEXT NOT NULL DEFAULT '', " + q(kSortColumn) + " INTEGER NOT NULL DEFAULT 0)");
}

// Brings a file whose table has no action column up to the current columns. It runs each time the
// setup runs and returns early once the column is there.
void TableStore::migrateActionColumn(SQLite::Database& db)
{
    std::set<std::string> names;
    try {
        SQLite::Statement st(db, std::string("PRAGMA table_info(") + q(kTable) + ")");
        while (st.executeStep()) {
            if (st.getColumnCount() >= 2 && st.getColumn(1).isText())
                names.insert(st.getColumn(1).getString());
        }
    } catch (const std::exception&) {
        names.clear();
    }
    if (names.count(kActionColumn))
        return;
    // Renaming keeps the stored action texts. The other branch adds the column with empty text,
    // which decodeCaptureAction later turns into a default action.
    if (names.count(kOlderActionColumn))
        db.tryExec(std::string("ALTER TABLE ") + q(kTable) + " RENAME COLUMN " + q(kOlderActionColumn) + " TO "
                   + q(kActionColumn));
    else
        db.tryExec(std::string("ALTER TABLE ") + q(kTable) + " ADD COLUMN " + q(kActionColumn)
                   + " TEXT NOT NULL DEFAULT ''");
}

// Fills the list at the start. m_loaded stays false when there is no database or the read failed
// in a way that may pass; later writes then go through rewriteLocked, which first reads the rows
// missed here.
void TableStore::load()
{
    std::vector<MacroTable> tables;
    std::int64_t maxSort = -1;
    bool loaded = false;
    if (*m_db) {
        try {
            tables = readTables(**m_db, maxSort);
            loaded = true;
        } catch (const SQLite::Exception& error) {
            // A file that is no database is set aside: the fresh one has no rows to lose.
            loaded = m_db->replaceWhenUnreadable(error);
            tables.clear();
            maxSort = -1;
        }
    }
    m_tables = std::move(tables);
    m_maxSort = maxSort;
    m_loaded = loaded;
}

// Reads the rows in sort order and reports the highest sort number in `maxSort`, or -1 without
// rows. Sort numbers 0, 4 and 7 give 7, so the next inserted row gets 8.
std::vector<MacroTable> TableStore::readTables(SQLite::Database& db, std::int64_t& maxSort) const
{
    struct Row
    {
        std::string id, name, action;
        std::int64_t sort;
    };

    std::vector<Row> rows;
    try {
        SQLite::Statement st(db,
                             std::string("SELECT ") + q(kIdColumn) + ", " + q(kNameColumn) + ", " + q(kActionColumn)
                                 + ", " + q(kSortColumn) + " FROM " + q(kTable) + " ORDER BY " + q(kSortColumn)
                                 + " ASC");
        while (st.executeStep()) {
            auto idColumn = st.getColumn(0);
            // Rows whose id is no UUID text are skipped; they count neither for the list nor for
            // `maxSort`.
            auto id = idColumn.isText() ? canonicalUUID(idColumn.getString()) : std::nullopt;
            if (!id)
                continue;
            auto nameColumn = st.getColumn(1);
            auto actionColumn = st.getColumn(2);
            rows.push_back({*id,
                            nameColumn.isText() ? nameColumn.getString() : std::string(),
                            actionColumn.isText() ? actionColumn.getString() : std::string(),
                            st.getColumn(3).getInt64()});
        }
    } catch (const SQLite::Exception& error) {
        // Rethrown so that load() can tell a failed read from an empty table: it sets an
        // unreadable file aside, or leaves m_loaded false for a later try.
        if (storedb::isTransient(error) || storedb::isUnreadable(error))
            throw;
        // Otherwise the rows read before a failing step are kept.
    }
    std::vector<MacroTable> tables;
    maxSort = -1;
    // Actions are decoded after the statement has ended, so no query on this database is open
    // while the linked action store is asked.
    for (auto& row : rows) {
        auto action = decodeCaptureAction(row.action, row.id, row.name);
        tables.push_back(MacroTable{row.id, row.name, std::move(action)});
        maxSort = std::max(maxSort, row.sort);
    }
    return tables;
}

// Tries the row's own JSON first and accepts it only with the matching id. Otherwise it starts
// from the default action and lets the linked action store, if there is one, restore its values
// into it.
std::shared_ptr<AutoAction>
TableStore::decodeCaptureAction(const std::string& actionText, const std::string& id, const std::string& name) const
{
    auto json = parseBoundedJson<Dictionary>(actionText);
    if (json.is_object()) {
        auto action = AutoAction::fromDictionary(json);
        if (action && action->id() == id)
            return action;
    }
    // The side table may still hold what the editors last saved for this capture action.
    auto action = MacroTable::defaultCaptureAction(id, name);
    if (m_links.actions)
        m_links.actions->restore(*action);
    return action;
}

// dump() throws on text that is not valid UTF-8. The empty text stored in that case is no JSON
// object, so the next load falls back as decodeCaptureAction describes.
std::string TableStore::actionJSON(const AutoAction& action)
{
    try {
        return action.fullDictionary().dump();
    } catch (const std::exception&) {
        return std::string();
    }
}

// Writes the table behind all others by giving it the sort number m_maxSort + 1. A row with the
// same id is replaced rather than refused. The caller holds the mutex.
void TableStore::insertRow(SQLite::Database& db, const MacroTable& table)
{
    SQLite::Statement st(db,
                         std::string("INSERT OR REPLACE INTO ") + q(kTable) + " (" + q(kIdColumn) + ", "
                             + q(kNameColumn) + ", " + q(kActionColumn) + ", " + q(kSortColumn)
                             + ") VALUES (?, ?, ?, ?)");
    st.bind(1, table.id);
    st.bind(2, table.name);
    st.bind(3, actionJSON(*table.captureAction));
    st.bind(4, m_maxSort + 1);
    st.exec();
    // Raised after exec() has succeeded, so a failed insert uses up no sort number.
    ++m_maxSort;
}

// The caller holds the mutex and has already changed m_tables. That order matters: when `rowWrite`
// cannot run or throws, the file is rewritten from m_tables, which must contain the change by
// then.
void TableStore::writeLocked(const std::function<void(SQLite::Database&)>& rowWrite)
{
    // A single row is enough only when the file matches the list up to this change. After an
    // earlier failed write, or a start that could not read the rows, the whole list has to be
    // written.
    if (*m_db && m_loaded && !m_unsaved) {
        try {
            rowWrite(**m_db);
            m_db->report(std::nullopt);
            return;
        } catch (const std::exception&) {
            // The rewrite below tries again (after setting aside a file that is no database).
        }
    }
    persistAllLocked();
}

// m_unsaved mirrors the outcome: once set, writeLocked skips single rows and retry() has work,
// until a rewrite succeeds.
void TableStore::persistAllLocked()
{
    auto failure = rewriteLocked();
    m_unsaved = failure.has_value();
    m_db->report(failure);
}

// Replaces the rows of the file with the list and answers the reason when that fails. The caller
// holds the mutex.
std::optional<std::string> TableStore::rewriteLocked()
{
    // A file that is no database is set aside; what is in memory is then all there is.
    return m_db->rewrite(m_loaded, [&](SQLite::Database& db) {
        // Rows the start could not read are read now, so that the rewrite keeps them.
        if (!m_loaded) {
            std::int64_t ignored = -1;
            auto tables = readTables(db, ignored);
            // The file's rows come first, followed by tables added since the start. Where both
            // have the same id, the file's version stays.
            for (auto& t : m_tables) {
                if (std::none_of(tables.begin(), tables.end(), [&](const MacroTable& e) { return e.id == t.id; }))
                    tables.push_back(std::move(t));
            }
            m_tables = std::move(tables);
            // Set before the rows are written: the list is complete from here on, so a failure
            // below does not cause the file to be read and merged again.
            m_loaded = true;
        }
        // Without a commit the transaction rolls back when it goes out of scope, so a failure
        // between the DELETE and the last insert leaves the old rows in the file.
        SQLite::Transaction transaction(db);
        db.exec(std::string("DELETE FROM ") + q(kTable));
        const std::int64_t before = m_maxSort;
        // Restarts the numbering, so insertRow gives the tables 0, 1, 2 and so on in list order.
        // Three tables end with m_maxSort at 2, whatever gaps deletions had left.
        m_maxSort = -1;
        try {
            for (const auto& t : m_tables)
                insertRow(db, t);
            transaction.commit();
        } catch (const SQLite::Exception&) {
            // The rolled-back file has its old sort numbers again, so the counter returns to the
            // value that fits them.
            m_maxSort = before;
            throw;
        }
    });
}

// Called through the reporter's enlistment. It does nothing unless an earlier write failed, and
// then attempts a full rewrite.
void TableStore::retry()
{
    bool merged = false;
    {
        std::lock_guard lock(m_mutex);
        if (!m_unsaved)
            return;
        // Remembered before the rewrite, which may set m_loaded; the comparison afterwards tells
        // whether rows from the file were merged in.
        const bool wasLoaded = m_loaded;
        persistAllLocked();
        merged = !wasLoaded && m_loaded;
    }
    // Rows the start could not read have joined the list: the windows show them now.
    if (merged)
        postDidChange(nullptr);
}

// Removes what the linked stores hold under the table's id: captured rows, snapshot image and
// saved action. Each link may be null and is then skipped. Call it without the mutex.
void TableStore::deleteCompanionFiles(const std::string& id) const
{
    if (m_links.captures)
        m_links.captures->deleteFiles(id);
    if (m_links.snapshots)
        m_links.snapshots->deleteImage(id);
    if (m_links.actions)
        m_links.actions->deleteRow(id);
}

void TableStore::postDidChange(const void* originator)
{
    storenote::postChange(kDidChangeNotification, this, kOriginatorKey, originator);
}

bool TableStore::hasDatabase() const
{
    std::lock_guard lock(m_mutex);
    return static_cast<bool>(*m_db);
}

bool TableStore::hasUnsavedChanges() const
{
    std::lock_guard lock(m_mutex);
    return m_unsaved;
}

// Returns a copy of the list, but the capture actions are held by shared pointers, so a copied
// table refers to the same action object as the list.
std::vector<MacroTable> TableStore::tables() const
{
    std::lock_guard lock(m_mutex);
    return m_tables;
}

std::int64_t TableStore::maxSort() const
{
    std::lock_guard lock(m_mutex);
    return m_maxSort;
}

std::optional<MacroTable> TableStore::table(std::string_view idText) const
{
    // Brought to the form the list uses before comparing, since ids are matched as exact text.
    const std::string id = storedb::identifierKey(idText);
    std::lock_guard lock(m_mutex);
    for (const auto& t : m_tables) {
        if (t.id == id)
            return t;
    }
    return std::nullopt;
}

// Unlike table(), this first requires the text to be a UUID and answers nothing otherwise.
std::optional<MacroTable> TableStore::tableWithIdString(std::string_view text) const
{
    auto id = canonicalUUID(text);
    return id ? table(*id) : std::nullopt;
}

// Names need not be unique, because addTable and rename accept a name already in use; the first
// match in list order is returned.
std::optional<MacroTable> TableStore::tableNamed(std::string_view name) const
{
    std::lock_guard lock(m_mutex);
    for (const auto& t : m_tables) {
        if (t.name == name)
            return t;
    }
    return std::nullopt;
}

// `excludedId` lets a table keep its own name without counting as a clash. It must already be in
// canonical form, as it is compared with the stored ids directly.
bool TableStore::nameTakenLocked(std::string_view name, std::optional<std::string_view> excludedId) const
{
    return std::any_of(m_tables.begin(), m_tables.end(), [&](const MacroTable& t) {
        return t.name == name && (!excludedId || t.id != *excludedId);
    });
}

bool TableStore::nameTaken(std::string_view name, std::optional<std::string_view> excludedId) const
{
    std::lock_guard lock(m_mutex);
    // Owns the text that the string_view passed below points to, so it has to live until that call
    // returns.
    std::optional<std::string> canonical;
    if (excludedId)
        canonical = storedb::identifierKey(*excludedId);
    return nameTakenLocked(name, canonical ? std::optional<std::string_view>(*canonical) : std::nullopt);
}

std::string TableStore::nextDefaultNameLocked() const
{
    // Starts one past the number of tables: with three tables the first try ends in 4, and if that
    // name is taken the next ends in 5. The list is finite, so a free number is found.
    for (auto n = static_cast<std::int64_t>(m_tables.size()) + 1;; ++n) {
        auto name = kDefaultNamePrefix + integerText(n);
        if (!nameTakenLocked(name, std::nullopt))
            return name;
    }
}

std::string TableStore::nextDefaultName() const
{
    std::lock_guard lock(m_mutex);
    return nextDefaultNameLocked();
}

std::string TableStore::uniqueNameLocked(const std::string& base) const
{
    if (!nameTakenLocked(base, std::nullopt))
        return base;
    // Numbering begins at 2 because the plain name counts as the first: with "Ore" and "Ore 2"
    // taken, the result is "Ore 3".
    for (std::int64_t n = 2;; ++n) {
        auto name = base + " " + integerText(n);
        if (!nameTakenLocked(name, std::nullopt))
            return name;
    }
}

std::string TableStore::uniqueName(const std::string& base) const
{
    std::lock_guard lock(m_mutex);
    return uniqueNameLocked(base);
}

// A given name is used as it is, even when another table has it; without one, the next default
// name is chosen.
MacroTable TableStore::addTable(std::optional<std::string> name, const void* originator)
{
    MacroTable table;
    {
        std::lock_guard lock(m_mutex);
        // Choosing the name and adding the table happen under one lock, so two simultaneous calls
        // cannot pick the same default name.
        std::string chosen = name ? std::move(*name) : nextDefaultNameLocked();
        table = MacroTable::make(newIdentifier(), std::move(chosen));
        m_tables.push_back(table);
        writeLocked([&](SQLite::Database& db) { insertRow(db, table); });
    }
    postDidChange(originator);
    return table;
}

void TableStore::rename(std::string_view idText, const std::string& newName, const void* originator)
{
    const std::string id = storedb::identifierKey(idText);
    {
        std::lock_guard lock(m_mutex);
        auto it = std::find_if(m_tables.begin(), m_tables.end(), [&](const MacroTable& t) { return t.id == id; });
        // An unknown id or an unchanged name causes neither a write nor a notification.
        if (it == m_tables.end() || it->name == newName)
            return;
        it->name = newName;
        writeLocked([&](SQLite::Database& db) {
            SQLite::Statement st(db,
                                 std::string("UPDATE ") + q(kTable) + " SET " + q(kNameColumn) + " = ? WHERE "
                                     + q(kIdColumn) + " = ?");
            st.bind(1, newName);
            st.bind(2, it->id);
            st.exec();
        });
    }
    postDidChange(originator);
}

// Takes no new action as a parameter: callers edit the action object shared with the list, and
// this writes its present state to the row.
void TableStore::updateCaptureAction(std::string_view idText, const void* originator)
{
    const std::string id = storedb::identifierKey(idText);
    {
        std::lock_guard lock(m_mutex);
        auto it = std::find_if(m_tables.begin(), m_tables.end(), [&](const MacroTable& t) { return t.id == id; });
        if (it == m_tables.end())
            return;
        writeLocked([&](SQLite::Database& db) {
            SQLite::Statement st(db,
                                 std::string("UPDATE ") + q(kTable) + " SET " + q(kActionColumn) + " = ? WHERE "
                                     + q(kIdColumn) + " = ?");
            st.bind(1, actionJSON(*it->captureAction));
            st.bind(2, it->id);
            st.exec();
        });
    }
    postDidChange(originator);
}

void TableStore::deleteTables(const std::set<std::string>& ids, const void* originator)
{
    if (ids.empty())
        return;
    // Identifiers are UUIDs; their canonical text names the row and every file.
    std::set<std::string> canonical;
    // Texts that are no UUID are dropped here. If none remain, nothing is deleted, yet the
    // notification is still posted.
    for (const auto& id : ids) {
        if (auto c = canonicalUUID(id))
            canonical.insert(*c);
    }
    {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_tables, [&](const MacroTable& t) { return canonical.count(t.id) > 0; });
        if (!canonical.empty()) {
            writeLocked([&](SQLite::Database& db) {
                std::string marks;
                // Builds one placeholder per id, so three ids give "?, ?, ?". The binding loop
                // below walks the same set, which keeps marks and values equal in number.
                for (std::size_t i = 0; i < canonical.size(); ++i)
                    marks += i ? ", ?" : "?";
                SQLite::Statement st(
                    db, std::string("DELETE FROM ") + q(kTable) + " WHERE " + q(kIdColumn) + " IN (" + marks + ")");
                // SQLite numbers its parameters from 1.
                int index = 1;
                for (const auto& id : canonical)
                    st.bind(index++, id);
                st.exec();
            });
        }
    }
    // The other stores post their own notifications, so this runs outside the lock.
    for (const auto& id : canonical)
        deleteCompanionFiles(id);
    postDidChange(originator);
}

Dictionary TableStore::exportJSON() const
{
    // Works on a copy, so the mutex is not held while the actions and their images are turned into
    // JSON.
    auto list = tables();
    Dictionary out = Dictionary::array();
    for (const auto& t : list) {
        Dictionary object = Dictionary::object();
        object["id"] = t.id;
        object["name"] = t.name;
        // The same condition as in fromDict: images are included only when both stores are linked.
        // The keys written here are the ones fromDict reads.
        if (m_links.snapshots && m_links.templates)
            object["action"]
                = fullDictionary(*t.captureAction, true, ActionImageStores{*m_links.snapshots, *m_links.templates});
        else
            object["action"] = t.captureAction->fullDictionary();
        out.push_back(std::move(object));
    }
    return out;
}

// An empty list is valid and removes all tables together with their companion files, whereas a
// value that is no list changes nothing.
void TableStore::replaceAll(const Dictionary& objects, const void* originator)
{
    // Only a list replaces the tables: a malformed import must not read as "no tables" and
    // delete every table with its captured rows.
    if (!objects.is_array())
        return;
    const auto comingBack = incomingIds(objects);
    // Decoded before the lock is taken, as this may store images in the linked stores.
    auto incoming = tablesFrom(objects, m_links);
    std::vector<std::string> dropped;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& t : m_tables) {
            // Tables that come back under the same id keep their captured rows, and the images
            // just stored for them are not deleted further down.
            if (!comingBack.count(t.id))
                dropped.push_back(t.id);
        }
        m_tables = std::move(incoming);
        // Everything is replaced: rows the start could not read are not to come back. One
        // transaction, so a failure part-way leaves the old rows in the file.
        m_loaded = true;
        persistAllLocked();
    }
    for (const auto& id : dropped)
        deleteCompanionFiles(id);
    postDidChange(originator);
}

// Adds tables whose id is not in the list yet; known ones stay unchanged. Input that is no list
// yields no tables and so has no effect.
void TableStore::mergeImport(const Dictionary& objects, const void* originator)
{
    auto incoming = tablesFrom(objects, m_links);
    bool added = false;
    {
        std::lock_guard lock(m_mutex);
        for (auto& t : incoming) {
            bool known
                = std::any_of(m_tables.begin(), m_tables.end(), [&](const MacroTable& e) { return e.id == t.id; });
            if (known)
                continue;
            // Checked against the list as it grows: with "Ore" present, two imported tables named
            // "Ore" become "Ore 2" and "Ore 3".
            t.name = uniqueNameLocked(t.name);
            m_tables.push_back(std::move(t));
            // `t` was moved from on the line before, so the row is written from the list's own
            // element.
            writeLocked([&](SQLite::Database& db) { insertRow(db, m_tables.back()); });
            added = true;
        }
    }
    if (added)
        postDidChange(originator);
}

}  // namespace zemblaro

/*
 * Keeps an ordered list of scripts in memory and writes it to an SQLite table. Lookups are
 * answered from m_scripts; changes alter that list under m_lock and then write either one row or
 * the whole table. m_loaded tells whether the table's rows have reached memory, and m_unsaved
 * whether the last full rewrite failed, which retry() acts on. update() and move() expect the
 * caller to hold m_lock and post nothing, while deletion, import and retry() lock for themselves
 * and post after unlocking.
 */
#include "stores/SharedScriptStore.h"

#include "core/DataPaths.h"
#include "core/Installed.h"
#include "stores/StoreDatabase.h"
#include "stores/StoreNotification.h"

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <algorithm>
#include <set>
#include <unordered_set>

namespace zemblaro {

namespace {

constexpr const char* kIdKey = "id";
constexpr const char* kNameKey = "name";
constexpr const char* kSourceKey = "source";

// The primary key makes a repeated identifier fail the insert, so the list in memory must not hold
// duplicates. The sort column takes the script's list position at each full rewrite.
constexpr const char* kCreateTable = R"(CREATE TABLE IF NOT EXISTS "shared_scripts" ()"
                                     R"("id" TEXT PRIMARY KEY NOT NULL, )"
                                     R"("name" TEXT NOT NULL DEFAULT '', )"
                                     R"("source" TEXT NOT NULL DEFAULT '', )"
                                     R"("sort" INTEGER NOT NULL DEFAULT 0))";
constexpr const char* kSelect = R"(SELECT "id", "name", "source" FROM "shared_scripts" ORDER BY "sort" ASC)";
constexpr const char* kDeleteAll = R"(DELETE FROM "shared_scripts")";
constexpr const char* kInsert = R"(INSERT INTO "shared_scripts" ("id", "name", "source", "sort") VALUES (?, ?, ?, ?))";
constexpr const char* kUpdate = R"(UPDATE "shared_scripts" SET "name" = ?, "source" = ? WHERE "id" = ?)";

// A missing member and one that is not a string both give an empty text, so they do not cause the
// script to be refused.
std::string textMember(const Dictionary& dictionary, const char* key)
{
    auto it = dictionary.find(key);
    return it != dictionary.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Only the identifier is required: it must be a string with a canonical form, or there is no
// script. Name and source fall back to empty text.
std::optional<SharedScript> SharedScript::fromDictionary(const Dictionary& dictionary)
{
    if (!dictionary.is_object())
        return std::nullopt;
    auto id = dictionary.find(kIdKey);
    if (id == dictionary.end() || !id->is_string())
        return std::nullopt;
    auto canonical = storedb::canonicalIdentifier(id->get_ref<const std::string&>());
    if (!canonical)
        return std::nullopt;
    return SharedScript{*canonical, textMember(dictionary, kNameKey), textMember(dictionary, kSourceKey)};
}

SharedScriptStore& SharedScriptStore::shared()
{
    return Installed<SharedScriptStore>::require("SharedScriptStore::shared()");
}

// The rows are loaded before the retry is enlisted, so a retry finds m_loaded already decided.
SharedScriptStore::SharedScriptStore(std::filesystem::path folder, SaveReporter* reporter)
    : m_dir(std::move(folder))
{
    DataPaths::ensureFolder(m_dir);
    m_db = std::make_unique<storedb::Connection>(
        m_dir / kDatabaseFile, reporter, [](SQLite::Database& db) { storedb::execIgnoringFailure(db, kCreateTable); });
    load();
    if (reporter)
        m_retries.insert(reporter->enlist([this] { retry(); }));
}

SharedScriptStore::~SharedScriptStore() = default;

bool SharedScriptStore::hasDatabase() const
{
    std::lock_guard guard(m_lock);
    return static_cast<bool>(*m_db);
}

bool SharedScriptStore::hasUnsavedChanges()
{
    std::lock_guard guard(m_lock);
    return m_unsaved;
}

// Reads the rows in sort order, which becomes the list order. Rows left out here are not in
// memory, so the next full rewrite drops them from the table too.
std::vector<SharedScript> SharedScriptStore::readScripts(SQLite::Database& db)
{
    std::vector<SharedScript> scripts;
    // An identifier repeated in another letter case keeps its first row, so rewrites can succeed.
    std::set<std::string> seen;
    try {
        SQLite::Statement query(db, kSelect);
        while (query.executeStep()) {
            // A NULL column only comes from a file written by another program; skip the row.
            if (query.getColumn(0).isNull() || query.getColumn(1).isNull() || query.getColumn(2).isNull())
                continue;
            auto id = storedb::canonicalIdentifier(query.getColumn(0).getString());
            if (!id || !seen.insert(*id).second)
                continue;
            scripts.push_back({*id, query.getColumn(1).getString(), query.getColumn(2).getString()});
        }
    } catch (const SQLite::Exception& error) {
        // These errors must reach the caller. An empty list in their place would pass for a table
        // without rows, and the next rewrite would delete the rows that are still there.
        if (storedb::isTransient(error) || storedb::isUnreadable(error))
            throw;
        scripts.clear();
    }
    return scripts;
}

// m_loaded stays false when there is no open database or the rows could not be read for now.
// rewriteLocked() then reads them before it replaces the table.
void SharedScriptStore::load()
{
    std::vector<SharedScript> scripts;
    bool loaded = false;
    if (*m_db) {
        try {
            scripts = readScripts(**m_db);
            loaded = true;
        } catch (const SQLite::Exception& error) {
            // A file that is no database is set aside: the fresh one has no rows to lose.
            loaded = m_db->replaceWhenUnreadable(error);
        }
    }
    std::lock_guard guard(m_lock);
    m_scripts = std::move(scripts);
    m_loaded = loaded;
}

std::optional<SharedScript> SharedScriptStore::script(std::string_view id)
{
    std::string wanted = storedb::identifierKey(id);
    std::lock_guard guard(m_lock);
    auto it = std::find_if(m_scripts.begin(), m_scripts.end(), [&](const SharedScript& s) { return s.id == wanted; });
    if (it == m_scripts.end())
        return std::nullopt;
    return *it;
}

std::optional<SharedScript> SharedScriptStore::scriptNamed(std::string_view name)
{
    std::lock_guard guard(m_lock);
    auto it = std::find_if(m_scripts.begin(), m_scripts.end(), [&](const SharedScript& s) { return s.name == name; });
    if (it == m_scripts.end())
        return std::nullopt;
    return *it;
}

// Names are compared exactly, so a different letter case is a different name. The excluded
// identifier lets a script keep its own name without being counted as a clash.
bool SharedScriptStore::nameTaken(std::string_view name, std::optional<std::string_view> excludedId)
{
    std::optional<std::string> excluded;
    if (excludedId)
        excluded = storedb::identifierKey(*excludedId);
    std::lock_guard guard(m_lock);
    return std::any_of(m_scripts.begin(), m_scripts.end(), [&](const SharedScript& s) {
        return s.name == name && (!excluded || s.id != *excluded);
    });
}

// Answers false for an unknown identifier, a name with a line break or values that change nothing.
// True means that the list in memory has changed; whether it was written shows in m_unsaved.
bool SharedScriptStore::update(std::string_view id, std::string name, std::string source)
{
    m_lock.expectHeld();
    std::string wanted = storedb::identifierKey(id);
    auto it = std::find_if(m_scripts.begin(), m_scripts.end(), [&](const SharedScript& s) { return s.id == wanted; });
    if (it == m_scripts.end())
        return false;
    // A name is one line: an import line could never name it.
    if (name.find_first_of("\r\n") != std::string::npos)
        return false;
    if (it->name == name && it->source == source)
        return false;
    it->name = std::move(name);
    it->source = std::move(source);
    // One row while everything else is written; otherwise the whole list, which carries the rest.
    bool written = false;
    // A single UPDATE is enough only when the table already holds everything else. For a script
    // whose row was never written it would match nothing and still succeed, so after a failed
    // write the whole list is written instead.
    if (*m_db && m_loaded && !m_unsaved) {
        try {
            SQLite::Statement statement(**m_db, kUpdate);
            statement.bind(1, it->name);
            statement.bind(2, it->source);
            statement.bind(3, it->id);
            statement.exec();
            written = true;
        } catch (const SQLite::Exception&) {
            // The rewrite below tries again (after setting aside a file that is no database).
        }
    }
    if (!written)
        persistAllTransaction();
    return true;
}

// The index applies after the script has been taken out: in a, b, c, d, moving a to 2 gives b, c,
// a, d. Negative values go to the start and large ones to the end.
bool SharedScriptStore::move(std::string_view id, std::int64_t index)
{
    m_lock.expectHeld();
    std::string wanted = storedb::identifierKey(id);
    auto it = std::find_if(m_scripts.begin(), m_scripts.end(), [&](const SharedScript& s) { return s.id == wanted; });
    if (it == m_scripts.end())
        return false;
    SharedScript script = std::move(*it);
    m_scripts.erase(it);
    std::size_t at = index < 0 ? 0 : std::min(static_cast<std::size_t>(index), m_scripts.size());
    m_scripts.insert(m_scripts.begin() + static_cast<std::ptrdiff_t>(at), std::move(script));
    persistAllTransaction();
    return true;
}

// Reports every outcome, success included, and sets m_unsaved to match, so a later rewrite that
// works ends the retries.
bool SharedScriptStore::persistAllTransaction()
{
    m_lock.expectHeld();
    auto failure = rewriteLocked();
    m_unsaved = failure.has_value();
    m_db->report(failure);
    return !failure;
}

std::optional<std::string> SharedScriptStore::rewriteLocked()
{
    // A file that is no database is set aside; what is in memory is then all there is.
    return m_db->rewrite(m_loaded, [&](SQLite::Database& db) {
        // Rows the start could not read are read now, so that the rewrite keeps them.
        if (!m_loaded) {
            // The table's rows come first and the scripts known only in memory follow. With rows
            // a, b and c in memory, the list becomes a, b, c.
            auto scripts = readScripts(db);
            for (auto& script : m_scripts) {
                if (std::none_of(
                        scripts.begin(), scripts.end(), [&](const SharedScript& s) { return s.id == script.id; }))
                    scripts.push_back(std::move(script));
            }
            m_scripts = std::move(scripts);
            // Set once the lists are merged, so that a later attempt does not read the table again
            // if the write below fails.
            m_loaded = true;
        }
        // Deleting and inserting share one transaction, which rolls back when it is destroyed
        // without a commit. A failure halfway leaves the old rows in place.
        SQLite::Transaction transaction(db);
        db.exec(kDeleteAll);
        SQLite::Statement insert(db, kInsert);
        for (std::size_t i = 0; i < m_scripts.size(); ++i) {
            const auto& script = m_scripts[i];
            insert.bind(1, storedb::identifierKey(script.id));
            insert.bind(2, script.name);
            insert.bind(3, script.source);
            insert.bind(4, static_cast<std::int64_t>(i));
            insert.exec();
            // SQLite refuses new bindings on a statement that has run and has not been reset, so
            // the second script would fail without this.
            insert.reset();
        }
        transaction.commit();
    });
}

void SharedScriptStore::retry()
{
    bool merged = false;
    {
        std::lock_guard guard(m_lock);
        if (!m_unsaved)
            return;
        // Remembered before the write because rewriteLocked() may set m_loaded. Only a change from
        // false to true means that rows were added to the list.
        const bool wasLoaded = m_loaded;
        persistAllTransaction();
        merged = !wasLoaded && m_loaded;
    }
    // Rows the start could not read have joined the list: the windows show them now.
    if (merged)
        postDidChange(nullptr);
}

// An empty set does nothing. Any other set leads to a rewrite and a notification, even when no
// script matches it.
void SharedScriptStore::deleteScripts(const std::set<std::string>& ids, const void* originator)
{
    if (ids.empty())
        return;
    std::set<std::string> wanted;
    for (const auto& id : ids)
        wanted.insert(storedb::identifierKey(id));
    {
        std::lock_guard guard(m_lock);
        std::erase_if(m_scripts, [&](const SharedScript& s) { return wanted.count(s.id) > 0; });
        persistAllTransaction();
    }
    postDidChange(originator);
}

// The array order carries the list order, as no sort number is written. The keys are those
// fromDictionary() reads, so the result can be passed to importJSON().
std::vector<Dictionary> SharedScriptStore::exportJSON()
{
    std::lock_guard guard(m_lock);
    std::vector<Dictionary> out;
    out.reserve(m_scripts.size());
    for (const auto& script : m_scripts) {
        Dictionary dictionary = Dictionary::object();
        dictionary[kIdKey] = storedb::identifierKey(script.id);
        dictionary[kNameKey] = script.name;
        dictionary[kSourceKey] = script.source;
        out.push_back(std::move(dictionary));
    }
    return out;
}

// Replaces the whole list rather than adding to it, so an empty input empties the store. Entries
// without a usable identifier are skipped, and of repeated ones the first is kept.
void SharedScriptStore::importJSON(const std::vector<Dictionary>& dictionaries, const void* originator)
{
    std::vector<SharedScript> scripts;
    std::unordered_set<std::string> seen;
    for (const auto& dictionary : dictionaries) {
        auto script = SharedScript::fromDictionary(dictionary);
        // A repeated identifier would make every later rewrite fail on the primary key.
        if (script && seen.insert(script->id).second)
            scripts.push_back(std::move(*script));
    }
    {
        std::lock_guard guard(m_lock);
        m_scripts = std::move(scripts);
        // Everything is replaced: rows the start could not read are not to come back.
        m_loaded = true;
        persistAllTransaction();
    }
    postDidChange(originator);
}

// Callers release m_lock first, so that an observer can read the store while it handles the
// change.
void SharedScriptStore::postDidChange(const void* originator)
{
    storenote::postChange(kDidChangeNotification, this, kOriginatorKey, originator);
}

}  // namespace zemblaro

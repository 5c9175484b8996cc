/*
 * Keeps variables and groups in an in-memory tree of single variables and one level of groups, and
 * mirrors it in a SQLite file. The constructor loads the rows, then reads an older JSON file if
 * the tree is still empty; importLegacyJSON later writes those variables out and removes that
 * file. Lookups return copies made under the lock. Changes edit the tree first and then save, by
 * one row's UPDATE or a rewrite of both tables, so a failed save leaves memory ahead of the file
 * until a later change or a retry writes it. Notifications and picture deletions happen after the
 * lock is released.
 */
#include "stores/VariableStore.h"

#include "core/DataPaths.h"
#include "core/Identifier.h"
#include "core/Installed.h"
#include "core/JsonDepth.h"
#include "core/Unicode.h"
#include "stores/ImageStores.h"
#include "stores/StoreDatabase.h"
#include "stores/StoreNotification.h"

#include <nlohmann/json.hpp>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Exception.h>
#include <SQLiteCpp/Statement.h>
#include <SQLiteCpp/Transaction.h>
#include <algorithm>
#include <atomic>
#include <fstream>
#include <map>
#include <set>
#include <system_error>
#include <unordered_set>

namespace zemblaro {

namespace fs = std::filesystem;

namespace {

// These words are stored in the "type" column and are also matched in the JSON file, so changing
// one makes existing data read as text.
constexpr const char* kTypeText = "text";
constexpr const char* kTypeNumber = "number";
constexpr const char* kTypeImage = "image";

// The primary key on "id" is why loading, importing and replacing drop repeated identifiers: a
// single duplicate would fail the INSERT and with it the whole rewrite.
constexpr const char* kCreateVariables = R"(CREATE TABLE IF NOT EXISTS "variables" ()"
                                         R"("id" TEXT PRIMARY KEY NOT NULL, )"
                                         R"("key" TEXT NOT NULL DEFAULT '', )"
                                         R"("value" TEXT NOT NULL DEFAULT '', )"
                                         R"("type" TEXT NOT NULL DEFAULT 'text', )"
                                         R"("sort" INTEGER NOT NULL DEFAULT 0, )"
                                         R"("groupId" TEXT NOT NULL DEFAULT '', )"
                                         R"("external" INTEGER NOT NULL DEFAULT 0))";
// Brings a table that lacks this column up to the layout the queries need; the default fills the
// existing rows.
constexpr const char* kAddType = R"(ALTER TABLE "variables" ADD COLUMN "type" TEXT NOT NULL DEFAULT 'text')";
constexpr const char* kAddGroupId = R"(ALTER TABLE "variables" ADD COLUMN "groupId" TEXT NOT NULL DEFAULT '')";
constexpr const char* kAddExternal = R"(ALTER TABLE "variables" ADD COLUMN "external" INTEGER NOT NULL DEFAULT 0)";
constexpr const char* kCreateGroups = R"(CREATE TABLE IF NOT EXISTS "variable_groups" ()"
                                      R"("id" TEXT PRIMARY KEY NOT NULL, )"
                                      R"("name" TEXT NOT NULL DEFAULT '', )"
                                      R"("isExpanded" INTEGER NOT NULL DEFAULT 1, )"
                                      R"("sort" INTEGER NOT NULL DEFAULT 0))";
constexpr const char* kSelectGroups
    = R"(SELECT "id", "name", "isExpanded", "sort" FROM "variable_groups" ORDER BY "sort" ASC)";
// readTree fetches these columns by position, 0 to 6, so a change of order here has to be made
// there too. The order differs from the INSERT below, where "groupId" comes before "sort".
constexpr const char* kSelectVariables = R"(SELECT "id", "key", "value", "type", "sort", "groupId", "external" )"
                                         R"(FROM "variables" ORDER BY "sort" ASC)";
constexpr const char* kDeleteVariables = R"(DELETE FROM "variables")";
constexpr const char* kDeleteGroups = R"(DELETE FROM "variable_groups")";
// The placeholders are bound by number, 1 to 7, in rewriteLocked, in exactly this column order.
constexpr const char* kInsertVariable = R"(INSERT INTO "variables" )"
                                        R"(("id", "key", "value", "type", "groupId", "sort", "external") )"
                                        R"(VALUES (?, ?, ?, ?, ?, ?, ?))";
constexpr const char* kInsertGroup
    = R"(INSERT INTO "variable_groups" ("id", "name", "isExpanded", "sort") VALUES (?, ?, ?, ?))";
// Leaves "sort" and "groupId" alone, so it fits only changes that do not move a variable; moves go
// through the full rewrite.
constexpr const char* kUpdateVariable
    = R"(UPDATE "variables" SET "key" = ?, "value" = ?, "type" = ?, "external" = ? WHERE "id" = ?)";

// Field names of the JSON file's objects; only "key" is required there, the others have fallbacks.
constexpr const char* kLegacyKey = "key";
constexpr const char* kLegacyId = "id";
constexpr const char* kLegacyValue = "value";
constexpr const char* kLegacyType = "type";

// Columns hold NULL only in a file written by another program; such a value reads as the
// column's default.
std::string textColumn(const SQLite::Column& column, const char* fallback = "")
{
    return column.isNull() ? std::string(fallback) : column.getString();
}

std::int64_t integerColumn(const SQLite::Column& column, std::int64_t fallback)
{
    return column.isNull() ? fallback : column.getInt64();
}

// Tests bytes, not characters: each byte of a multi-byte UTF-8 sequence is 0x80 or above. The cast
// matters because char may be signed, and then such bytes would compare as negative.
bool isAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The form in which keys are compared: Unicode NFC, so that "é" as one code point and as "e" plus
// a combining accent name the same variable. ASCII text is already in NFC and skips the
// conversion.
std::string canonicalKey(std::string_view key)
{
    return isAscii(key) ? std::string(key) : unicode::nfc(key);
}

// Turns a caller's index into a valid insertion position from 0 to count, where count means the
// end. With three elements, -1 gives 0, 2 stays 2 and 99 gives 3.
std::size_t clampIndex(std::int64_t index, std::size_t count)
{
    // Has to come before the cast, which would turn -1 into a huge number and so into the end of
    // the list.
    if (index < 0)
        return 0;
    return std::min(static_cast<std::size_t>(index), count);
}

}  // namespace

// The value written to the "type" column. Anything but number and image leaves the switch and is
// written as text, the same fallback that reading uses.
const char* variableTypeText(VariableType type)
{
    switch (type) {
    case VariableType::number:
        return kTypeNumber;
    case VariableType::image:
        return kTypeImage;
    case VariableType::text:
        break;
    }
    return kTypeText;
}

// Strict, unlike the readers in this store: an unknown word gives nothing instead of text, so the
// caller decides what to do with it.
std::optional<VariableType> variableTypeFromText(std::string_view text)
{
    if (text == kTypeText)
        return VariableType::text;
    if (text == kTypeNumber)
        return VariableType::number;
    if (text == kTypeImage)
        return VariableType::image;
    return std::nullopt;
}

// Equality under Unicode NFC, tried in order of cost: same bytes, then both ASCII, then the
// conversion of both sides.
bool canonicallyEqual(std::string_view a, std::string_view b)
{
    if (a == b)
        return true;
    // Both sides have to be ASCII for this shortcut. One ASCII side is not enough, since a
    // non-ASCII character can normalise to ASCII: the Kelvin sign U+212A becomes "K".
    if (isAscii(a) && isAscii(b))
        return false;
    return unicode::nfc(a) == unicode::nfc(b);
}

// Key and value count as equal when they differ only in Unicode composition; identifiers are
// compared byte for byte, so both have to be in the same letter case.
bool Variable::operator==(const Variable& other) const
{
    return id == other.id && type == other.type && external == other.external && canonicallyEqual(key, other.key)
        && canonicallyEqual(value, other.value);
}

// Members are compared in order, so the same variables in another order make the groups unequal.
bool VariableGroup::operator==(const VariableGroup& other) const
{
    return id == other.id && isExpanded == other.isExpanded && canonicallyEqual(name, other.name)
        && variables == other.variables;
}

// Start-up

VariableStore& VariableStore::shared()
{
    return Installed<VariableStore>::require("VariableStore::shared()");
}

// The order matters: the folder has to exist before the database is opened in it, load has to fill
// the tree before readLegacyJSON checks whether it is empty, and the retry is enlisted last, when
// all it uses is ready. Nothing from the tree is written or posted here.
VariableStore::VariableStore(fs::path folder, VariableImageStore& images, SaveReporter* reporter)
    : m_dir(std::move(folder))
    , m_images(images)
{
    DataPaths::ensureFolder(m_dir);
    m_db = std::make_unique<storedb::Connection>(m_dir / kDatabaseFile, reporter, createTables);
    load();
    readLegacyJSON();
    if (reporter)
        m_retries.insert(reporter->enlist([this] { retry(); }));
}

VariableStore::~VariableStore() = default;

bool VariableStore::hasDatabase() const
{
    std::lock_guard guard(m_lock);
    return static_cast<bool>(*m_db);
}

bool VariableStore::hasUnsavedChanges() const
{
    std::lock_guard guard(m_lock);
    return m_unsaved;
}

// Each statement may fail on its own without stopping the next: ADD COLUMN fails when the column
// exists, which is the normal case after the first CREATE. The CREATE comes first so that the
// ALTERs have a table to work on.
void VariableStore::createTables(SQLite::Database& db)
{
    storedb::execIgnoringFailure(db, kCreateVariables);
    storedb::execIgnoringFailure(db, kAddType);
    storedb::execIgnoringFailure(db, kAddGroupId);
    storedb::execIgnoringFailure(db, kAddExternal);
    storedb::execIgnoringFailure(db, kCreateGroups);
}

// Fills the tree from the file and records in m_loaded whether the file's rows are accounted for.
// While that is false, the next rewrite must read the rows before it deletes them.
void VariableStore::load()
{
    std::vector<Node> tree;
    bool loaded = false;
    if (*m_db) {
        try {
            tree = readTree(**m_db);
            loaded = true;
        } catch (const SQLite::Exception& error) {
            // A file that is no database is set aside: the fresh one has no rows to lose.
            loaded = m_db->replaceWhenUnreadable(error);
        }
    }
    std::lock_guard guard(m_lock);
    m_tree = std::move(tree);
    m_loaded = loaded;
}

// Builds the tree in three steps: groups, then variables assigned to a group or to the top level,
// then a sort of each level. Called by load and, when that could not read the file, by the first
// rewrite.
std::vector<VariableStore::Node> VariableStore::readTree(SQLite::Database& db) const
{
    std::vector<Node> tree;

    struct Entry
    {
        std::int64_t sort;
        Node node;
    };

    // Each group is paired with its "sort"; its index in this list also identifies it in
    // groupByStoredId and members.
    std::vector<std::pair<std::int64_t, GroupItem>> groups;
    std::map<std::string, std::size_t> groupByStoredId;
    // Rows written by another program can repeat an identifier in another letter case; the
    // first one wins, as in an import, or every later rewrite would fail on the key.
    std::set<std::string> seenGroups, seenVariables;
    try {
        SQLite::Statement query(db, kSelectGroups);
        while (query.executeStep()) {
            std::string storedId = textColumn(query.getColumn(0));
            // A row whose identifier has no canonical form is skipped. As it never enters the
            // tree, the next full rewrite removes it from the file.
            auto id = storedb::canonicalIdentifier(storedId);
            if (!id || !seenGroups.insert(*id).second)
                continue;
            GroupItem group{*id, textColumn(query.getColumn(1)), integerColumn(query.getColumn(2), 1) != 0, {}};
            // Keyed by the identifier as spelled in the file, because the variables' "groupId" is
            // looked up in that same spelling.
            groupByStoredId.emplace(storedId, groups.size());
            groups.emplace_back(integerColumn(query.getColumn(3), 0), std::move(group));
        }
    } catch (const SQLite::Exception& error) {
        // A busy or unreadable file must not pass for an empty one, or the next rewrite would
        // delete its rows; the caller handles it. Other failures, such as a missing table, count
        // as no groups.
        if (storedb::isTransient(error) || storedb::isUnreadable(error))
            throw;
        groups.clear();
        groupByStoredId.clear();
    }

    // Created only now that the number of groups is final, as members[i] belongs to groups[i].
    std::vector<std::vector<std::pair<std::int64_t, Item>>> members(groups.size());
    std::vector<std::pair<std::int64_t, Item>> ungrouped;
    try {
        SQLite::Statement query(db, kSelectVariables);
        while (query.executeStep()) {
            auto id = storedb::canonicalIdentifier(textColumn(query.getColumn(0)));
            if (!id || !seenVariables.insert(*id).second)
                continue;
            std::string typeText = textColumn(query.getColumn(3), kTypeText);
            // An unknown type word reads as text, so the variable is kept.
            VariableType type = typeText == kTypeNumber ? VariableType::number
                : typeText == kTypeImage                ? VariableType::image
                                                        : VariableType::text;
            Variable variable{*id,
                              textColumn(query.getColumn(1)),
                              textColumn(query.getColumn(2)),
                              type,
                              integerColumn(query.getColumn(6), 0) != 0};
            std::int64_t sort = integerColumn(query.getColumn(4), 0);
            std::string groupId = textColumn(query.getColumn(5));
            // A variable whose group is not found, for instance because the group's row was
            // skipped, moves to the top level and is not lost.
            auto owner = groupId.empty() ? groupByStoredId.end() : groupByStoredId.find(groupId);
            if (owner != groupByStoredId.end())
                members[owner->second].emplace_back(sort, makeItem(std::move(variable)));
            else
                ungrouped.emplace_back(sort, makeItem(std::move(variable)));
        }
    } catch (const SQLite::Exception& error) {
        if (storedb::isTransient(error) || storedb::isUnreadable(error))
            throw;
        // Drops what was read before the failure but keeps one empty list per group, since the
        // loop below indexes members by group.
        members.assign(groups.size(), {});
        ungrouped.clear();
    }

    auto bySort = [](const auto& a, const auto& b) {
        return a.first < b.first;
    };
    // Groups and ungrouped variables share one numbering at the top level, so they have to be
    // sorted together. Group "sort" 0, variable 1 and group 2 give group, variable, group.
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        auto& list = members[i];
        // A variable's "sort" inside a group counts from 0 in that group and says nothing about
        // its place at the top level.
        std::stable_sort(list.begin(), list.end(), bySort);
        for (auto& member : list)
            groups[i].second.variables.push_back(std::move(member.second));
        entries.push_back({groups[i].first, std::move(groups[i].second)});
    }
    for (auto& variable : ungrouped)
        entries.push_back({variable.first, std::move(variable.second)});
    // Stable, so entries with equal "sort" keep the order of insertion: groups before ungrouped
    // variables.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.sort < b.sort; });
    for (auto& entry : entries)
        tree.push_back(std::move(entry.node));
    return tree;
}

// Joins rows read late from the file with what memory gathered meanwhile. The file's entry wins
// for an identifier in both; entries only in memory are appended. File G{a} and memory G{a, b}, c
// become G{a, b}, c. The caller holds the lock.
void VariableStore::mergeInto(std::vector<Node> fileTree)
{
    std::set<std::string> fileIds;
    for (const auto& node : fileTree) {
        if (const auto* group = std::get_if<GroupItem>(&node)) {
            fileIds.insert(group->id);
            for (const auto& item : group->variables)
                fileIds.insert(item.variable.id);
        } else {
            fileIds.insert(std::get<Item>(node).variable.id);
        }
    }
    auto isNew = [&](const Item& item) {
        return fileIds.count(item.variable.id) == 0;
    };
    for (auto& node : m_tree) {
        if (auto* group = std::get_if<GroupItem>(&node)) {
            // Done before the group is placed, so that neither a group moved whole nor a merged
            // one brings in a variable the file already has.
            std::erase_if(group->variables, [&](const Item& item) { return !isNew(item); });
            if (!fileIds.count(group->id)) {
                // The file does not know this group, so it moves over whole with its remaining
                // variables.
                fileTree.push_back(std::move(node));
                continue;
            }
            // The group exists on both sides: the file's name and expanded state stay, and only
            // the new variables are added at its end.
            for (auto& fileNode : fileTree) {
                auto* fileGroup = std::get_if<GroupItem>(&fileNode);
                if (fileGroup && fileGroup->id == group->id) {
                    std::move(
                        group->variables.begin(), group->variables.end(), std::back_inserter(fileGroup->variables));
                    break;
                }
            }
        } else if (isNew(std::get<Item>(node))) {
            fileTree.push_back(std::move(node));
        }
    }
    m_tree = std::move(fileTree);
}

// Reads the JSON file into memory only and records in m_legacy what importLegacyJSON has to do
// later. A tree that already has entries takes precedence, and the file is then only marked for
// deletion.
void VariableStore::readLegacyJSON()
{
    fs::path file = m_dir / kLegacyFile;
    std::error_code ec;
    if (!fs::exists(file, ec))
        return;
    std::lock_guard guard(m_lock);
    if (!m_tree.empty()) {
        m_legacy = Legacy::deleteOnly;
        return;
    }
    // Set before the checks, so that each early return below leaves a state in which
    // importLegacyJSON does not touch the file.
    m_legacy = Legacy::unreadable;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return;
    auto json = parseBoundedJson<nlohmann::json>(bytes);
    if (json.is_discarded() || !json.is_array())
        return;
    // One element that is no object rejects the whole file, whereas an object without a string key
    // is only skipped in the loop below.
    if (!std::all_of(json.begin(), json.end(), [](const nlohmann::json& e) { return e.is_object(); }))
        return;

    std::vector<Node> tree;
    std::unordered_set<std::string> seen;
    for (const auto& object : json) {
        auto key = object.find(kLegacyKey);
        if (key == object.end() || !key->is_string())
            continue;
        std::optional<std::string> id;
        if (auto idValue = object.find(kLegacyId); idValue != object.end() && idValue->is_string())
            id = storedb::canonicalIdentifier(idValue->get_ref<const std::string&>());
        // A missing, non-string or non-canonical identifier is replaced by a new one, so the
        // variable is still imported.
        if (!id)
            id = newIdentifier();
        // A repeated identifier would make every later rewrite fail on the primary key.
        if (!seen.insert(*id).second)
            continue;
        // A value that is missing or no string is imported as empty text.
        std::string value;
        if (auto v = object.find(kLegacyValue); v != object.end() && v->is_string())
            value = v->get<std::string>();
        VariableType type = VariableType::text;
        if (auto t = object.find(kLegacyType); t != object.end() && t->is_string()) {
            const auto& text = t->get_ref<const std::string&>();
            if (text == kTypeNumber)
                type = VariableType::number;
            else if (text == kTypeImage)
                type = VariableType::image;
        }
        tree.emplace_back(makeItem(Variable{*id, key->get<std::string>(), std::move(value), type, false}));
    }
    m_tree = std::move(tree);
    m_legacy = Legacy::imported;
}

// Finishes what readLegacyJSON began: writes and announces the imported variables, or only deletes
// the file. A second call does nothing, since the state is set to done under the lock.
void VariableStore::importLegacyJSON()
{
    Legacy state;
    bool written = false;
    {
        std::lock_guard guard(m_lock);
        state = m_legacy;
        if (state == Legacy::none || state == Legacy::done || state == Legacy::unreadable)
            return;
        m_legacy = Legacy::done;
        if (state == Legacy::imported)
            written = persistAll();
    }
    std::error_code ec;
    if (state == Legacy::imported) {
        // Posted even when the write failed, because the variables are in the tree either way. The
        // JSON file then stays; once a retry has saved them, the next start finds a filled tree
        // and marks the file for deletion.
        postDidChange(nullptr);
        // The file stays until its variables are safely in the database.
        if (written)
            fs::remove(m_dir / kLegacyFile, ec);
        return;
    }
    fs::remove(m_dir / kLegacyFile, ec);
}

// Conversions

VariableStore::Item VariableStore::makeItem(Variable variable)
{
    // Identifier and comparison key are prepared here once, so lookups can compare plain strings
    // without converting each stored variable.
    variable.id = storedb::identifierKey(variable.id);
    std::string key = canonicalKey(variable.key);
    return Item{std::move(variable), std::move(key)};
}

// Strips the comparison keys, which stay internal to the store.
VariableGroup VariableStore::publicGroup(const GroupItem& group)
{
    VariableGroup out{group.id, group.name, group.isExpanded, {}};
    out.variables.reserve(group.variables.size());
    for (const auto& item : group.variables)
        out.variables.push_back(item.variable);
    return out;
}

// Lookups

std::vector<VariableNode> VariableStore::tree() const
{
    std::lock_guard guard(m_lock);
    std::vector<VariableNode> out;
    out.reserve(m_tree.size());
    for (const auto& node : m_tree) {
        if (auto* group = std::get_if<GroupItem>(&node))
            out.emplace_back(publicGroup(*group));
        else
            out.emplace_back(std::get<Item>(node).variable);
    }
    return out;
}

// Flattens the tree in display order: a group's variables stand at the group's position.
std::vector<Variable> VariableStore::allVariables() const
{
    std::lock_guard guard(m_lock);
    std::vector<Variable> out;
    for (const auto& node : m_tree) {
        if (auto* group = std::get_if<GroupItem>(&node)) {
            for (const auto& item : group->variables)
                out.push_back(item.variable);
        } else {
            out.push_back(std::get<Item>(node).variable);
        }
    }
    return out;
}

std::optional<Variable> VariableStore::variable(std::string_view id) const
{
    std::lock_guard guard(m_lock);
    auto location = locate(storedb::identifierKey(id));
    if (!location)
        return std::nullopt;
    return itemAt(*location)->variable;
}

// Several variables may share a key. With "x" at the top and again in a later group, the later
// one's value is returned; setValue picks the same one, so a value set is the value read.
std::optional<std::string> VariableStore::valueForKey(std::string_view key) const
{
    std::string wanted = canonicalKey(key);
    std::lock_guard guard(m_lock);
    // The last variable in tree order wins, so search from the end.
    for (auto node = m_tree.rbegin(); node != m_tree.rend(); ++node) {
        if (auto* group = std::get_if<GroupItem>(&*node)) {
            for (auto item = group->variables.rbegin(); item != group->variables.rend(); ++item) {
                if (item->canonicalKey == wanted)
                    return item->variable.value;
            }
        } else if (const auto& item = std::get<Item>(*node); item.canonicalKey == wanted) {
            return item.variable.value;
        }
    }
    return std::nullopt;
}

std::vector<VariableGroup> VariableStore::groups() const
{
    std::lock_guard guard(m_lock);
    std::vector<VariableGroup> out;
    for (const auto& node : m_tree) {
        if (auto* group = std::get_if<GroupItem>(&node))
            out.push_back(publicGroup(*group));
    }
    return out;
}

std::optional<VariableGroup> VariableStore::group(std::string_view id) const
{
    std::lock_guard guard(m_lock);
    auto index = groupIndex(storedb::identifierKey(id));
    if (!index)
        return std::nullopt;
    return publicGroup(std::get<GroupItem>(m_tree[*index]));
}

// The position is a snapshot: any later change of the tree can make it point elsewhere.
std::optional<VariableLocation> VariableStore::locationOfVariable(std::string_view id) const
{
    std::lock_guard guard(m_lock);
    return locate(storedb::identifierKey(id));
}

std::optional<std::size_t> VariableStore::indexOfGroup(std::string_view id) const
{
    std::lock_guard guard(m_lock);
    return groupIndex(storedb::identifierKey(id));
}

// Expects the lock to be held and the identifier in identifierKey form, since it compares bytes. A
// top-level variable gives an empty groupIndex; one inside a group gives the group's position and
// its place in it.
std::optional<VariableLocation> VariableStore::locate(std::string_view canonicalId) const
{
    for (std::size_t i = 0; i < m_tree.size(); ++i) {
        if (auto* group = std::get_if<GroupItem>(&m_tree[i])) {
            for (std::size_t j = 0; j < group->variables.size(); ++j) {
                if (group->variables[j].variable.id == canonicalId)
                    return VariableLocation{i, j};
            }
        } else if (std::get<Item>(m_tree[i]).variable.id == canonicalId) {
            return VariableLocation{i, std::nullopt};
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> VariableStore::groupIndex(std::string_view canonicalId) const
{
    for (std::size_t i = 0; i < m_tree.size(); ++i) {
        if (auto* group = std::get_if<GroupItem>(&m_tree[i]); group && group->id == canonicalId)
            return i;
    }
    return std::nullopt;
}

// Gives null for a location that does not fit the tree, including one without groupIndex that
// points at a group. The pointer is valid only until the tree changes.
const VariableStore::Item* VariableStore::itemAt(const VariableLocation& location) const
{
    if (location.index >= m_tree.size())
        return nullptr;
    const auto& node = m_tree[location.index];
    if (location.groupIndex) {
        auto* group = std::get_if<GroupItem>(&node);
        if (!group || *location.groupIndex >= group->variables.size())
            return nullptr;
        return &group->variables[*location.groupIndex];
    }
    return std::get_if<Item>(&node);
}

// Changes

void VariableStore::setValue(std::string_view key, std::string value, VariableType type, const void* originator)
{
    std::string wanted = canonicalKey(key);
    bool changed = false;
    {
        std::lock_guard guard(m_lock);
        std::optional<VariableLocation> found;
        // Walks backwards to match valueForKey. The inner break leaves only the group's loop; the
        // test of found ends the outer one.
        for (std::size_t i = m_tree.size(); i-- > 0 && !found;) {
            if (auto* group = std::get_if<GroupItem>(&m_tree[i])) {
                for (std::size_t j = group->variables.size(); j-- > 0;) {
                    if (group->variables[j].canonicalKey == wanted) {
                        found = VariableLocation{i, j};
                        break;
                    }
                }
            } else if (std::get<Item>(m_tree[i]).canonicalKey == wanted) {
                found = VariableLocation{i, std::nullopt};
            }
        }
        if (found) {
            // The absent external flag means that the stored one is kept.
            changed = updateLocked(*found, key, std::move(value), type, std::nullopt);
        } else {
            m_tree.emplace_back(makeItem(Variable{newIdentifier(), std::string(key), std::move(value), type, false}));
            persistAll();
            changed = true;
        }
    }
    if (changed)
        postDidChange(originator);
}

// Finds the variable by its identifier alone; the other fields of the one passed in are ignored.
// Returns whether anything changed and posts nothing itself.
bool VariableStore::update(const Variable& variable,
                           std::string key,
                           std::string value,
                           VariableType type,
                           std::optional<bool> external)
{
    std::lock_guard guard(m_lock);
    auto location = locate(storedb::identifierKey(variable.id));
    if (!location)
        return false;
    return updateLocked(*location, key, std::move(value), type, external);
}

// The caller holds the lock. True means that memory changed, even when the save failed; that case
// stays marked as unsaved for a later write.
bool VariableStore::updateLocked(const VariableLocation& location,
                                 std::string_view key,
                                 std::string value,
                                 VariableType type,
                                 std::optional<bool> external)
{
    Item* item = itemAt(location);
    if (!item)
        return false;
    Variable& stored = item->variable;
    bool newExternal = external.value_or(stored.external);
    std::string newCanonicalKey = canonicalKey(key);
    bool sameKey = newCanonicalKey == item->canonicalKey;
    // Differences in Unicode composition alone do not count as a change: the stored spelling stays
    // and nothing is written.
    if (sameKey && canonicallyEqual(value, stored.value) && type == stored.type && newExternal == stored.external)
        return false;
    stored.key = std::string(key);
    item->canonicalKey = std::move(newCanonicalKey);
    stored.value = std::move(value);
    stored.type = type;
    stored.external = newExternal;
    // One row while everything else is written; otherwise the whole tree, which carries the rest.
    bool written = false;
    // A single-row write is enough only if the file already has everything else. After a failed
    // write, or before the file's rows were read, the whole tree has to be written.
    if (*m_db && m_loaded && !m_unsaved) {
        try {
            SQLite::Statement statement(**m_db, kUpdateVariable);
            statement.bind(1, stored.key);
            statement.bind(2, stored.value);
            statement.bind(3, variableTypeText(stored.type));
            statement.bind(4, stored.external ? 1 : 0);
            statement.bind(5, stored.id);
            statement.exec();
            written = true;
        } catch (const SQLite::Exception&) {
            // The rewrite below tries again (after setting aside a file that is no database).
        }
    }
    // The rewrite may merge the file's rows and so replace the tree, which leaves item and stored
    // dangling; they must not be used after this call.
    if (!written)
        persistAll();
    return true;
}

// The callers here release the lock first, so that observers can call back into the store from any
// thread without waiting on it.
void VariableStore::postDidChange(const void* originator)
{
    storenote::postChange(kDidChangeNotification, this, kOriginatorKey, originator);
}

// Writes the whole tree, remembers whether that worked and reports the outcome; success also
// covers earlier failed writes, as all rows are written anew.
bool VariableStore::persistAll()
{
    // Most callers already hold this lock, so m_lock has to be a mutex that one thread can lock
    // repeatedly.
    std::lock_guard guard(m_lock);
    auto failure = rewriteLocked();
    m_unsaved = failure.has_value();
    m_db->report(failure);
    return !failure;
}

// Replaces the contents of both tables in one transaction. An exception before the commit rolls
// back the deletions too, so the file keeps its former rows.
std::optional<std::string> VariableStore::rewriteLocked()
{
    // A file that is no database is set aside; what is in memory is then all there is.
    return m_db->rewrite(m_loaded, [&](SQLite::Database& db) {
        // Rows the start could not read are read now, so that the rewrite keeps them.
        if (!m_loaded) {
            // If reading fails again, the exception leaves before anything is deleted and m_loaded
            // stays false. Once merged, the rows are in memory, so a failure further down does not
            // call for a second merge.
            mergeInto(readTree(db));
            m_loaded = true;
        }
        SQLite::Transaction transaction(db);
        db.exec(kDeleteVariables);
        db.exec(kDeleteGroups);
        SQLite::Statement insertVariable(db, kInsertVariable);
        SQLite::Statement insertGroup(db, kInsertGroup);
        // "sort" is the position in the containing list. The tree a, G{b, c}, d is written as a 0,
        // G 1, d 2 and, inside G, b 0 and c 1, which is how readTree puts it together again.
        auto insert = [&](const Variable& v, const std::string& groupId, std::size_t sort) {
            insertVariable.bind(1, v.id);
            insertVariable.bind(2, v.key);
            insertVariable.bind(3, v.value);
            insertVariable.bind(4, variableTypeText(v.type));
            insertVariable.bind(5, groupId);
            insertVariable.bind(6, static_cast<std::int64_t>(sort));
            insertVariable.bind(7, v.external ? 1 : 0);
            insertVariable.exec();
            // SQLite refuses new bindings on a statement that has run until it is reset.
            insertVariable.reset();
        };
        static const std::string noGroup;
        for (std::size_t i = 0; i < m_tree.size(); ++i) {
            if (auto* group = std::get_if<GroupItem>(&m_tree[i])) {
                insertGroup.bind(1, group->id);
                insertGroup.bind(2, group->name);
                insertGroup.bind(3, group->isExpanded ? 1 : 0);
                insertGroup.bind(4, static_cast<std::int64_t>(i));
                insertGroup.exec();
                insertGroup.reset();
                for (std::size_t j = 0; j < group->variables.size(); ++j)
                    insert(group->variables[j].variable, group->id, j);
            } else {
                insert(std::get<Item>(m_tree[i]).variable, noGroup, i);
            }
        }
        transaction.commit();
    });
}

// Called by the reporter. Does nothing when a change made in the meantime has already saved the
// tree.
void VariableStore::retry()
{
    bool merged = false;
    {
        std::lock_guard guard(m_lock);
        if (!m_unsaved)
            return;
        // Taken before the write, because the rewrite sets m_loaded when it merges the file's
        // rows.
        const bool wasLoaded = m_loaded;
        persistAll();
        merged = !wasLoaded && m_loaded;
    }
    // Rows the start could not read have joined the tree: the windows show them now.
    if (merged)
        postDidChange(nullptr);
}

// Tree editing

bool VariableStore::keyTaken(std::string_view key, std::optional<std::string_view> excludedId) const
{
    std::string wanted = canonicalKey(key);
    std::optional<std::string> excluded;
    if (excludedId)
        excluded = storedb::identifierKey(*excludedId);
    std::lock_guard guard(m_lock);
    auto taken = [&](const Item& item) {
        return item.canonicalKey == wanted && (!excluded || item.variable.id != *excluded);
    };
    for (const auto& node : m_tree) {
        if (auto* group = std::get_if<GroupItem>(&node)) {
            if (std::any_of(group->variables.begin(), group->variables.end(), taken))
                return true;
        } else if (taken(std::get<Item>(node))) {
            return true;
        }
    }
    return false;
}

// Appends the group at the end of the tree. Identifiers are not checked for duplicates here; they
// have to be new, or the rewrite fails on the primary key.
void VariableStore::addGroup(VariableGroup group, const void* originator)
{
    GroupItem item{storedb::identifierKey(group.id), std::move(group.name), group.isExpanded, {}};
    for (auto& variable : group.variables)
        item.variables.push_back(makeItem(std::move(variable)));
    {
        std::lock_guard guard(m_lock);
        m_tree.emplace_back(std::move(item));
        persistAll();
    }
    postDidChange(originator);
}

// Adds at the end of the top level and posts nothing; as in addGroup, the identifier has to be
// new.
void VariableStore::appendVariable(Variable variable)
{
    variable.id = storedb::identifierKey(variable.id);
    std::lock_guard guard(m_lock);
    m_tree.emplace_back(makeItem(std::move(variable)));
    persistAll();
}

// False means an unknown group or a name that differs at most in Unicode composition; nothing is
// written then.
bool VariableStore::renameGroup(std::string_view id, std::string name)
{
    std::lock_guard guard(m_lock);
    auto index = groupIndex(storedb::identifierKey(id));
    if (!index)
        return false;
    auto& group = std::get<GroupItem>(m_tree[*index]);
    if (canonicallyEqual(group.name, name))
        return false;
    group.name = std::move(name);
    persistAll();
    return true;
}

bool VariableStore::setGroupExpanded(std::string_view id, bool expanded)
{
    std::lock_guard guard(m_lock);
    auto index = groupIndex(storedb::identifierKey(id));
    if (!index)
        return false;
    auto& group = std::get<GroupItem>(m_tree[*index]);
    if (group.isExpanded == expanded)
        return false;
    group.isExpanded = expanded;
    persistAll();
    return true;
}

// With keepVariables the members take the group's place: x, G{a, b}, y becomes x, a, b, y.
// Otherwise they go with the group, and so do the pictures of its image variables.
bool VariableStore::deleteGroup(std::string_view id, bool keepVariables)
{
    std::vector<std::string> pictures;
    {
        std::lock_guard guard(m_lock);
        auto index = groupIndex(storedb::identifierKey(id));
        if (!index)
            return false;
        // Moves the contents out first; the erase then removes only the emptied node and returns
        // the position where the loose variables go.
        auto group = std::get<GroupItem>(std::move(m_tree[*index]));
        auto at = m_tree.erase(m_tree.begin() + static_cast<std::ptrdiff_t>(*index));
        if (keepVariables) {
            std::vector<Node> loose;
            for (auto& item : group.variables)
                loose.emplace_back(std::move(item));
            m_tree.insert(at, std::make_move_iterator(loose.begin()), std::make_move_iterator(loose.end()));
        } else {
            for (const auto& item : group.variables) {
                if (item.variable.type == VariableType::image)
                    pictures.push_back(item.variable.id);
            }
        }
        persistAll();
    }
    // The image store posts, so pictures go after the lock is released.
    deletePictures(pictures);
    return true;
}

// Unknown identifiers are ignored, and a group that loses its last variable stays as an empty
// group. The tree is written even when nothing matched.
void VariableStore::deleteVariables(const std::set<std::string>& ids)
{
    std::set<std::string> wanted;
    for (const auto& id : ids)
        wanted.insert(storedb::identifierKey(id));
    std::vector<std::string> pictures;
    {
        std::lock_guard guard(m_lock);
        // Has to run before the removal, since the types are known only while the variables are in
        // the tree.
        pictures = imageIds(&wanted);
        auto gone = [&](const Item& item) {
            return wanted.count(item.variable.id) > 0;
        };
        std::vector<Node> tree;
        for (auto& node : m_tree) {
            if (auto* group = std::get_if<GroupItem>(&node)) {
                std::erase_if(group->variables, gone);
                tree.push_back(std::move(node));
            } else if (!gone(std::get<Item>(node))) {
                tree.push_back(std::move(node));
            }
        }
        m_tree = std::move(tree);
        persistAll();
    }
    deletePictures(pictures);
}

// Takes the variable out and hands it to the caller, without saving. Positions found earlier may
// be off by one afterwards; a location that fits no variable changes nothing.
std::optional<VariableStore::Item> VariableStore::removeVariableAt(const VariableLocation& location)
{
    if (location.index >= m_tree.size())
        return std::nullopt;
    auto& node = m_tree[location.index];
    if (location.groupIndex) {
        auto* group = std::get_if<GroupItem>(&node);
        if (!group || *location.groupIndex >= group->variables.size())
            return std::nullopt;
        auto at = group->variables.begin() + static_cast<std::ptrdiff_t>(*location.groupIndex);
        Item item = std::move(*at);
        group->variables.erase(at);
        return item;
    }
    auto* item = std::get_if<Item>(&node);
    if (!item)
        return std::nullopt;
    Item out = std::move(*item);
    m_tree.erase(m_tree.begin() + static_cast<std::ptrdiff_t>(location.index));
    return out;
}

// Counterpart of removeVariableAt, also without saving. If the location no longer names a group,
// the variable goes to the top level, and positions past the end mean the end, so the item is
// never dropped.
void VariableStore::insertVariableAt(Item item, const VariableLocation& location)
{
    if (location.groupIndex && location.index < m_tree.size()) {
        if (auto* group = std::get_if<GroupItem>(&m_tree[location.index])) {
            std::size_t at = std::min(*location.groupIndex, group->variables.size());
            group->variables.insert(group->variables.begin() + static_cast<std::ptrdiff_t>(at), std::move(item));
            return;
        }
    }
    std::size_t at = std::min(location.index, m_tree.size());
    m_tree.insert(m_tree.begin() + static_cast<std::ptrdiff_t>(at), Node(std::move(item)));
}

// The index counts positions after the variable was taken out: in a, b, c, moving a to index 2
// gives b, c, a. No target group means the top level.
bool VariableStore::moveVariable(std::string_view id, std::optional<std::string_view> targetGroupId, std::int64_t index)
{
    std::lock_guard guard(m_lock);
    auto location = locate(storedb::identifierKey(id));
    if (!location)
        return false;
    auto item = removeVariableAt(*location);
    if (!item)
        return false;
    if (!targetGroupId) {
        std::size_t at = clampIndex(index, m_tree.size());
        m_tree.insert(m_tree.begin() + static_cast<std::ptrdiff_t>(at), Node(std::move(*item)));
    } else if (auto target = groupIndex(storedb::identifierKey(*targetGroupId))) {
        auto& group = std::get<GroupItem>(m_tree[*target]);
        std::size_t at = clampIndex(index, group.variables.size());
        group.variables.insert(group.variables.begin() + static_cast<std::ptrdiff_t>(at), std::move(*item));
    } else {
        // Unknown target group: the variable returns to where it was, and the call still saves and
        // returns true.
        insertVariableAt(std::move(*item), *location);
    }
    persistAll();
    return true;
}

// As in moveVariable, the index refers to the tree without the moved group; values out of range
// are clamped to the start or the end.
bool VariableStore::moveGroup(std::string_view id, std::int64_t index)
{
    std::lock_guard guard(m_lock);
    auto from = groupIndex(storedb::identifierKey(id));
    if (!from)
        return false;
    Node node = std::move(m_tree[*from]);
    m_tree.erase(m_tree.begin() + static_cast<std::ptrdiff_t>(*from));
    std::size_t at = clampIndex(index, m_tree.size());
    m_tree.insert(m_tree.begin() + static_cast<std::ptrdiff_t>(at), std::move(node));
    persistAll();
    return true;
}

// Swaps in a whole new tree. deleteImage is called for every image variable of the old one, even
// if its identifier comes back, so pictures for the new tree have to be stored after this call.
void VariableStore::replaceTree(std::vector<VariableNode> tree)
{
    std::vector<Node> nodes;
    std::unordered_set<std::string> groupIds;
    std::unordered_set<std::string> variableIds;
    // A repeated identifier would make every later rewrite fail on the primary key, so the first
    // entry with an identifier is kept and the later ones are left out.
    for (auto& node : tree) {
        if (auto* group = std::get_if<VariableGroup>(&node)) {
            GroupItem item{storedb::identifierKey(group->id), std::move(group->name), group->isExpanded, {}};
            // A repeated group is left out together with its variables; their identifiers are not
            // recorded, so a later entry may still use them.
            if (!groupIds.insert(item.id).second)
                continue;
            for (auto& variable : group->variables) {
                Item member = makeItem(std::move(variable));
                if (variableIds.insert(member.variable.id).second)
                    item.variables.push_back(std::move(member));
            }
            nodes.emplace_back(std::move(item));
        } else {
            Item item = makeItem(std::get<Variable>(std::move(node)));
            if (variableIds.insert(item.variable.id).second)
                nodes.emplace_back(std::move(item));
        }
    }
    std::vector<std::string> pictures;
    {
        std::lock_guard guard(m_lock);
        // Collected before the old tree is overwritten; null selects every image variable.
        pictures = imageIds(nullptr);
        m_tree = std::move(nodes);
        // Everything is replaced: rows the start could not read are not to come back.
        m_loaded = true;
        persistAll();
    }
    deletePictures(pictures);
}

// The caller holds the lock. Only variables of type image are listed, so an identifier in the
// given set that belongs to a text or number variable never reaches the image store.
std::vector<std::string> VariableStore::imageIds(const std::set<std::string>* only) const
{
    std::vector<std::string> out;
    auto take = [&](const Item& item) {
        if (item.variable.type == VariableType::image && (!only || only->count(item.variable.id)))
            out.push_back(item.variable.id);
    };
    for (const auto& node : m_tree) {
        if (auto* group = std::get_if<GroupItem>(&node))
            std::for_each(group->variables.begin(), group->variables.end(), take);
        else
            take(std::get<Item>(node));
    }
    return out;
}

// To be called without the lock, as the image store posts notifications of its own.
void VariableStore::deletePictures(const std::vector<std::string>& ids)
{
    for (const auto& id : ids)
        m_images.deleteImage(id);
}

}  // namespace zemblaro

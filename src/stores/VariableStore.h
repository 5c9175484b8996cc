#pragma once

#include "core/Observable.h"
#include "core/SaveReporter.h"
#include "stores/FairRecursiveLock.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace SQLite {
class Database;
}

namespace zemblaro::storedb {
class Connection;
}

namespace zemblaro {

class VariableImageStore;

enum class VariableType
{
    text,
    number,
    image
};

// "text", "number" or "image".
const char* variableTypeText(VariableType type);
// Exactly one of the three words; anything else gives no type.
std::optional<VariableType> variableTypeFromText(std::string_view text);

// Texts compare canonically: "é" as one code point equals "e" followed by a combining accent.
bool canonicallyEqual(std::string_view a, std::string_view b);

struct Variable
{
    std::string id;  // canonical upper-case identifier text
    std::string key;
    std::string value;
    VariableType type = VariableType::text;
    bool external = false;

    bool operator==(const Variable& other) const;
};

struct VariableGroup
{
    std::string id;
    std::string name;
    bool isExpanded = true;
    std::vector<Variable> variables;

    bool operator==(const VariableGroup& other) const;
};

// A top-level entry of the tree: a group or an ungrouped variable. Groups do not nest.
using VariableNode = std::variant<VariableGroup, Variable>;

// Where a variable stands: its top-level index and, inside a group, its index there.
struct VariableLocation
{
    std::size_t index = 0;
    std::optional<std::size_t> groupIndex;

    bool operator==(const VariableLocation&) const = default;
};

// Every variable of the user, in one tree of groups and variables mirrored into
// "variables.sqlite3". The tree in memory is the authority for every lookup.
//
// Thread safety: every operation may be called from any thread. A recursive lock, which serves
// waiting threads in turn, guards the tree;
// a caller may hold `lock()` across several calls so that they act as one change. Notifications
// are posted on the caller's thread after the store has released the lock (a caller that holds
// the lock itself posts while holding it, by its own choice).
//
// A write that fails (no database, a read-only or full medium) leaves the tree in memory changed
// and the file as it was; it is reported to the reporter, when there is one, and the whole tree
// is written at the next change and by the reporter's retries until a write works. A database
// whose rows could not be read at start (busy, an I/O error) is never rewritten from memory alone:
// its rows are read first and what memory holds besides is added to them. A file that SQLite
// reports as no database or as damaged is set aside and a fresh one takes the tree.
class VariableStore
{
public:
    static constexpr const char* kDidChangeNotification = "VariableStoreDidChange";
    static constexpr const char* kOriginatorKey = "originator";  // user info: const void*
    static constexpr const char* kDatabaseFile = "variables.sqlite3";
    static constexpr const char* kLegacyFile = "variables.json";

    // The store the application installed (see Installed); aborts when there is none.
    static VariableStore& shared();

    // Loads the store of `folder` (the database file and the older JSON file inside it), taking
    // the older file's variables into an empty tree. Writes and posts nothing: the import is
    // finished by `importLegacyJSON`. Pictures of image variables are removed through `images`.
    VariableStore(std::filesystem::path folder, VariableImageStore& images, SaveReporter* reporter = nullptr);
    ~VariableStore();

    VariableStore(const VariableStore&) = delete;
    VariableStore& operator=(const VariableStore&) = delete;

    // Finishes start-up: writes variables taken from "variables.json" into the database, posts the
    // change and deletes the file once its contents are in the database. A file found beside
    // variables that already existed is deleted unread. Does nothing the second time.
    void importLegacyJSON();

    FairRecursiveLock& lock() const { return m_lock; }

    bool hasDatabase() const;
    // Whether the tree holds changes that the file does not have yet.
    bool hasUnsavedChanges() const;

    const std::filesystem::path& folder() const { return m_dir; }

    // Where the pictures of image variables are kept, under the variable's identifier.
    VariableImageStore& images() const { return m_images; }

    // Lookups: each works on a consistent view of the tree.
    std::vector<VariableNode> tree() const;
    // Every variable in tree order, each group's variables in the place of the group.
    std::vector<Variable> allVariables() const;
    std::optional<Variable> variable(std::string_view id) const;
    // The value of the last variable in tree order whose key equals `key`.
    std::optional<std::string> valueForKey(std::string_view key) const;
    std::vector<VariableGroup> groups() const;
    std::optional<VariableGroup> group(std::string_view id) const;
    std::optional<VariableLocation> locationOfVariable(std::string_view id) const;
    std::optional<std::size_t> indexOfGroup(std::string_view id) const;

    // Sets value and type of the last variable with `key`, or appends a new ungrouped variable
    // when there is none. Persists and posts with `originator` when anything changed.
    void setValue(std::string_view key, std::string value, VariableType type, const void* originator = nullptr);
    // Replaces key, value, type and (when given) the external flag of the stored variable with
    // `variable.id`; writes its row. True when anything changed. Posts nothing.
    bool update(const Variable& variable,
                std::string key,
                std::string value,
                VariableType type,
                std::optional<bool> external = std::nullopt);
    // Posts "VariableStoreDidChange" with this store as object and, when given, the originator.
    void postDidChange(const void* originator = nullptr);

    // Tree editing. Only `addGroup` posts; the caller posts after the others.
    bool keyTaken(std::string_view key, std::optional<std::string_view> excludedId = std::nullopt) const;
    void addGroup(VariableGroup group, const void* originator = nullptr);
    // Appends an ungrouped variable at the end of the top level and rewrites the tables.
    void appendVariable(Variable variable);
    bool renameGroup(std::string_view id, std::string name);
    bool setGroupExpanded(std::string_view id, bool expanded);
    // Keep true puts the group's variables in its place; false removes them and their pictures.
    bool deleteGroup(std::string_view id, bool keepVariables);
    void deleteVariables(const std::set<std::string>& ids);
    // Indexes count positions after the moved entry was taken out and are clamped.
    bool moveVariable(std::string_view id, std::optional<std::string_view> targetGroupId, std::int64_t index);
    bool moveGroup(std::string_view id, std::int64_t index);
    // Replaces the whole tree (the full import) after removing the picture of every image variable
    // held before. A later entry whose identifier repeats an earlier one is left out.
    void replaceTree(std::vector<VariableNode> tree);

    // Rewrites both tables from the tree in one transaction ("sort" = position). False when it
    // failed (the file keeps its previous rows, and the failure is reported) or there is no
    // database. Posts nothing.
    bool persistAll();

private:
    struct Item
    {
        Variable variable;
        std::string canonicalKey;  // the key in NFC, compared bytewise
    };

    struct GroupItem
    {
        std::string id;
        std::string name;
        bool isExpanded = true;
        std::vector<Item> variables;
    };

    using Node = std::variant<GroupItem, Item>;

    enum class Legacy
    {
        none,
        imported,    // taken into the tree, not yet written
        deleteOnly,  // found beside existing variables
        unreadable,  // kept: it may hold the only copy of its variables
        done
    };

    static Item makeItem(Variable variable);

    static Variable publicVariable(const Item& item) { return item.variable; }

    static VariableGroup publicGroup(const GroupItem& group);

    static void createTables(SQLite::Database& db);
    void load();
    // Reads both tables; a query that fails for a reason other than the file's state gives no rows
    // for its table. Throws what says that the file could not be read.
    std::vector<Node> readTree(SQLite::Database& db) const;
    // Puts the file's tree first and adds what memory holds besides. Caller holds the lock.
    void mergeInto(std::vector<Node> fileTree);
    std::optional<std::string> rewriteLocked();
    void retry();
    void readLegacyJSON();

    // The helpers below expect the lock to be held.
    std::optional<VariableLocation> locate(std::string_view canonicalId) const;
    std::optional<std::size_t> groupIndex(std::string_view canonicalId) const;
    const Item* itemAt(const VariableLocation& location) const;

    Item* itemAt(const VariableLocation& location)
    {
        return const_cast<Item*>(static_cast<const VariableStore*>(this)->itemAt(location));
    }

    bool updateLocked(const VariableLocation& location,
                      std::string_view key,
                      std::string value,
                      VariableType type,
                      std::optional<bool> external);
    std::optional<Item> removeVariableAt(const VariableLocation& location);
    void insertVariableAt(Item item, const VariableLocation& location);
    std::vector<std::string> imageIds(const std::set<std::string>* only) const;
    void deletePictures(const std::vector<std::string>& ids);

    std::filesystem::path m_dir;
    VariableImageStore& m_images;
    std::unique_ptr<storedb::Connection> m_db;
    mutable FairRecursiveLock m_lock;
    std::vector<Node> m_tree;
    Legacy m_legacy = Legacy::none;
    bool m_loaded = false;   // the tree holds the file's rows (or the file has none)
    bool m_unsaved = false;  // the last write failed
    DisposeBag m_retries;    // last: gone before anything a retry uses
};

}  // namespace zemblaro

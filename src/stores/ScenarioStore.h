#pragma once

#include "core/Observable.h"
#include "core/SaveReporter.h"
#include "stores/ActionStore.h"
#include "stores/ImageStores.h"
#include "stores/Scenario.h"
#include "stores/StoreFile.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zemblaro {

// Where a scenario sits: its top-level position and, inside a group, its member position.
struct ScenarioLocation
{
    std::size_t topLevel = 0;
    std::optional<std::size_t> member;

    bool operator==(const ScenarioLocation&) const = default;
};

// Where the side data of the scenarios' actions lives: their side-table rows, snapshots and
// templates. A null member stands for the shared store, looked up when it is first needed.
struct ScenarioSideStores
{
    ActionStore* actions = nullptr;
    OCRSnapshotStore* snapshots = nullptr;
    TemplateImageStore* templates = nullptr;
};

// The scenario tree of the whole program, kept in "scenarios.json" in the data folder.
//
// Thread safety: every operation may be called from any thread. The tree is guarded by the
// store; lookups hand out copies (whose action objects are shared with the tree, and are
// thread-safe themselves), and withTree/modifyScenario give scoped access under the store's lock.
// "ScenarioStoreDidChange" is posted by save() on the calling thread, never under the lock.
//
// A save that cannot write the file is reported to the reporter, when there is one; the tree in
// memory stays the truth and is written again by the next save and by the reporter's retries
// (which post nothing), until a write works.
//
// Identifiers passed in are matched in their canonical upper-case form, so either letter case
// finds a scenario. Every lookup answers the first match in tree order.
class ScenarioStore
{
public:
    static constexpr const char* kFileName = "scenarios.json";
    static constexpr const char* kDidChangeNotification = "ScenarioStoreDidChange";
    static constexpr const char* kDefaultScenarioName = "My Scenario";
    // A larger file, or one of more than kMaxJsonNodes values, is set aside unread: the bounds of
    // an import. 100,000 actions with texts of 2,000 characters make 241 MiB and 1,700,000 values.
    static constexpr std::size_t kMaxFileBytes = 512u * 1024 * 1024;

    // The store the application installed (see Installed); aborts when there is none.
    static ScenarioStore& shared();

    // A store on an explicit file. Construction only loads (the default tree when nothing could
    // be read); call start() for the start-up save.
    explicit ScenarioStore(std::filesystem::path storeURL,
                           ScenarioSideStores sideStores = {},
                           SaveReporter* reporter = nullptr);

    ScenarioStore(const ScenarioStore&) = delete;
    ScenarioStore& operator=(const ScenarioStore&) = delete;

    // Start-up, once: temporary files that killed writes left beside the file are removed, an
    // unreadable or too large file (one nested deeper than kMaxJsonDepth included) is set aside
    // and a file whose entries were partly dropped is backed up, images that the file's actions
    // embed are stored, then the tree is saved. Later calls do nothing.
    void start();

    const std::filesystem::path& storeURL() const { return m_storeURL; }

    // What start-up found (for diagnostics and tests).
    StoreFile::ReadState readState() const { return m_readState; }

    std::size_t droppedWhileReading() const { return m_dropped; }

    // Whether the tree holds changes that the file does not have yet.
    bool hasUnsavedChanges() const { return m_unsaved.load(); }

    // --- The tree. Direct changes are saved by the caller.
    std::vector<ScenarioNode> tree() const;
    void setTree(std::vector<ScenarioNode> tree);
    // Runs `edit` on the tree under the store's lock; it must not call back into the store.
    void withTree(const std::function<void(std::vector<ScenarioNode>&)>& edit);

    // Runs `read` on the tree under the store's lock, without copying it; `read` must not call back
    // into the store.
    void readTree(const std::function<void(const std::vector<ScenarioNode>&)>& read) const;

    // --- Lookups.
    std::vector<Scenario> allScenarios() const;
    // The length of allScenarios() and the scenario at a position of it, without copying the others.
    std::size_t scenarioCount() const;
    std::optional<Scenario> scenarioAt(std::int64_t flatIndex) const;
    std::optional<Scenario> scenario(std::string_view id) const;
    std::vector<ScenarioGroup> groups() const;
    std::optional<ScenarioGroup> group(std::string_view id) const;
    std::optional<std::size_t> indexOfGroup(std::string_view id) const;
    std::optional<ScenarioLocation> locationOfScenario(std::string_view id) const;

    // --- Operations that save.
    void save();
    // Deleting a scenario (alone or with its group) deletes its actions' side-table rows and
    // snapshots; their templates and tables stay.
    void deleteScenario(std::string_view id);
    void deleteScenarioAt(std::int64_t flatIndex);
    // A copy under a new identifier at the end of the top level; its actions are duplicated with
    // their images.
    std::optional<Scenario> duplicateScenario(std::int64_t flatIndex, std::string newName);
    void moveNode(std::string_view scenarioId, const std::optional<std::string>& targetGroupId, std::int64_t position);
    void moveGroup(std::string_view groupId, std::int64_t position);
    void renameGroup(std::string_view groupId, std::string name);
    void setGroupExpanded(std::string_view groupId, bool expanded);
    void deleteGroup(std::string_view groupId, bool moveScenariosOut);
    void moveActions(const std::set<std::int64_t>& positions, std::int64_t target, std::int64_t flatIndex);

    // --- Operations that only change the tree (the caller saves).
    bool renameScenario(std::string_view id, std::string name);
    bool setActions(std::string_view id, std::vector<AutoActionPtr> actions);
    bool insertActions(std::string_view id, std::int64_t position, const std::vector<AutoActionPtr>& actions);
    // True when the scenario exists; the action at a valid position is taken out into `taken`.
    bool takeAction(std::int64_t position, std::string_view scenarioId, AutoActionPtr* taken = nullptr);
    // Edits the scenario in place under the store's lock; `edit` must not call back into the store.
    bool modifyScenario(std::string_view id, const std::function<void(Scenario&)>& edit);

private:
    void load();
    // Whether saving the tree now would write exactly `text`.
    bool writesAs(std::string_view text) const;
    enum class Written
    {
        yes,
        failed,
        notSerialised  // nothing was written, and a save posts nothing
    };
    // Writes the tree (after keeping what start-up could not read) and reports the outcome; with
    // `onlyWhenUnsaved`, only when an earlier write failed.
    Written writeFile(bool onlyWhenUnsaved);
    static std::optional<ScenarioLocation> locate(const std::vector<ScenarioNode>& tree, const std::string& id);
    static std::optional<std::size_t> locateGroup(const std::vector<ScenarioNode>& tree, const std::string& id);
    static Scenario takeOut(std::vector<ScenarioNode>& tree, const ScenarioLocation& location);
    // Removes the side data of actions that leave with their scenario.
    void clearSideData(const std::vector<AutoActionPtr>& actions) const;
    ActionImageStores imageStores() const;
    std::optional<Scenario> scenarioAtFlatIndex(std::int64_t flatIndex) const;

    const std::filesystem::path m_storeURL;
    const ScenarioSideStores m_sideStores;
    mutable std::mutex m_mutex;  // guards m_tree
    std::vector<ScenarioNode> m_tree;
    mutable std::mutex m_saveMutex;  // keeps the writes of concurrent saves in order
    std::atomic<bool> m_started{false};
    StoreFile::ReadState m_readState = StoreFile::ReadState::missing;
    std::size_t m_dropped = 0;
    std::string m_readBytes;  // kept until start() for the backup
    // A file read in the written form, kept until start(): a file that already holds the tree's
    // text is not written again (the change is still posted).
    std::string m_unchangedText;
    // Images embedded in the file's actions, stored by start() (the save leaves them out).
    std::vector<std::pair<AutoActionPtr, Dictionary>> m_embeddedImages;
    const SaveReport m_report;
    std::atomic<bool> m_unsaved{false};  // written under m_saveMutex
    bool m_keepPending = false;          // what start-up could not read is not kept yet; guarded by m_saveMutex
    DisposeBag m_retries;                // last: gone before anything a retry uses
};

}  // namespace zemblaro

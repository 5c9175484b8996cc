#pragma once

#include "core/Observable.h"
#include "core/SaveReporter.h"
#include "stores/StoreFile.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zemblaro {

// A named mode that a run is in; shared by identity between the store's list and its users.
// Both fields may be read and changed from any thread.
class FlowMode
{
public:
    // `id` is kept in canonical upper-case form when it is a UUID text.
    FlowMode(std::string id, std::string name);

    std::string id() const;
    void setId(std::string id);
    std::string name() const;
    void setName(std::string name);

private:
    mutable std::mutex m_mutex;
    std::string m_id;
    std::string m_name;
};

using FlowModePtr = std::shared_ptr<FlowMode>;

// The list of flow modes, kept in "flowModes.json" in the data folder. The first mode is the
// default mode.
//
// Thread safety: every operation may be called from any thread; the list is guarded by the store
// and handed out as a copy (the modes themselves are shared). "FlowModeStoreDidChange" is posted
// by save() on the calling thread, never under the lock.
//
// A save that cannot write the file is reported to the reporter, when there is one; the list stays
// in memory and is written again by the next save and by the reporter's retries (which post
// nothing), until a write works.
class FlowModeStore
{
public:
    static constexpr const char* kFileName = "flowModes.json";
    static constexpr const char* kDidChangeNotification = "FlowModeStoreDidChange";
    // The name of the mode made on a first start (no translations are shipped, so the key itself).
    static constexpr const char* kDefaultModeName = "Default Mode";
    // A larger file is set aside unread: a list of modes takes a few KiB.
    static constexpr std::size_t kMaxFileBytes = 16u * 1024 * 1024;

    // The store the application installed (see Installed); aborts when there is none.
    static FlowModeStore& shared();

    // A store on an explicit file. Construction only loads (and makes the default mode when the
    // list is empty); call start() for the start-up save.
    explicit FlowModeStore(std::filesystem::path storeURL, SaveReporter* reporter = nullptr);

    FlowModeStore(const FlowModeStore&) = delete;
    FlowModeStore& operator=(const FlowModeStore&) = delete;

    // Start-up, once: removes temporary files that killed writes left beside the file, sets an
    // unreadable or too large file aside or backs up one whose entries were partly dropped, then
    // saves. Later calls do nothing.
    void start();

    const std::filesystem::path& storeURL() const { return m_storeURL; }

    StoreFile::ReadState readState() const { return m_readState; }

    // Whether the list holds changes that the file does not have yet.
    bool hasUnsavedChanges() const { return m_unsaved.load(); }

    std::vector<FlowModePtr> flowModes() const;
    // Replaces the list; the caller saves.
    void setFlowModes(std::vector<FlowModePtr> modes);
    // Runs `edit` on the list under the store's lock; it must not call back into the store.
    void withFlowModes(const std::function<void(std::vector<FlowModePtr>&)>& edit);

    // The identifier of the first (default) mode, when there is one.
    std::optional<std::string> defaultModeId() const;

    void save();
    // Renames the mode at `index` and saves; any other index does nothing.
    void rename(std::int64_t index, std::string name);
    // Moves a mode so that it ends at `to` (clamped) and saves; nothing when it would not move.
    void move(std::int64_t from, std::int64_t to);

private:
    void load();
    // Writes the list (after keeping what start-up could not read) and reports the outcome; with
    // `onlyWhenUnsaved`, only when an earlier write failed. False when nothing could be serialised.
    bool writeFile(bool onlyWhenUnsaved);

    const std::filesystem::path m_storeURL;
    mutable std::mutex m_mutex;  // guards m_modes
    std::vector<FlowModePtr> m_modes;
    std::mutex m_saveMutex;
    std::atomic<bool> m_started{false};
    StoreFile::ReadState m_readState = StoreFile::ReadState::missing;
    std::string m_readBytes;  // kept until start() when entries were dropped
    const SaveReport m_report;
    std::atomic<bool> m_unsaved{false};  // written under m_saveMutex
    bool m_keepPending = false;          // what start-up could not read is not kept yet; m_saveMutex
    DisposeBag m_retries;                // last: gone before anything a retry uses
};

}  // namespace zemblaro

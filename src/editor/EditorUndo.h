#pragma once

#include "core/UndoCoordinator.h"
#include "editor/EditorServices.h"
#include "stores/ScenarioSnapshots.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace zemblaro {

// A Runner tab's undo history: the states of the scenario tree it records, what restoring one
// brings back, and the Undo and Redo the menus offer. Main thread only.
class EditorUndo final : public UndoSnapshotTarget
{
public:
    // What the history reads of its tab and asks of it.
    struct Tab
    {
        std::function<std::int64_t()> currentScenarioIndex;
        std::function<std::int64_t()> selectedRow;
        // True while the slot is held for the scenario the tab shows: nothing is undone then.
        std::function<bool()> isLocked;
        // Saves every edit still held, so that it is a step of its own first.
        std::function<void()> flushPendingSaves;
        // Runs a change of the scenario store marked as the tab's own.
        std::function<void(const std::function<void()>& change)> changeAsOwn;
        // Shows the restored tree: the scenario at the index (within the tree) current, the row
        // selected.
        std::function<void(std::int64_t scenarioIndex, std::int64_t selectedRow)> showRestored;
    };

    explicit EditorUndo(EditorServices& services);
    ~EditorUndo() override;

    UndoCoordinator& coordinator() { return m_coordinator; }

    // Starts recording the tab's states; stops at detach().
    void attach(Tab tab);
    void detach();

    bool canUndo() const { return m_coordinator.canUndo(); }

    bool canRedo() const { return m_coordinator.canRedo(); }

    void undo();
    void redo();

    UndoSnapshot makeUndoSnapshot() override;
    void applyUndoSnapshot(const UndoSnapshot& snapshot, const UndoSnapshot& inverse) override;

private:
    EditorServices& m_services;
    UndoCoordinator m_coordinator;
    // The tabs share one writer where the program gives one; without it each writes its own.
    std::unique_ptr<ScenarioSnapshotWriter> m_ownWriter;
    ScenarioSnapshotWriter* m_writer = nullptr;
    Tab m_tab;
};

}  // namespace zemblaro

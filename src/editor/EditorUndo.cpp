/*
 * Keeps one tab's undo history over the scenario tree in the shared stores. The coordinator has
 * this object as its target: recording goes through makeUndoSnapshot(), restoring through
 * applyUndoSnapshot(). Both need attach() first, since the callbacks in m_tab are empty until
 * then.
 */
#include "editor/EditorUndo.h"

#include <algorithm>

namespace zemblaro {

EditorUndo::EditorUndo(EditorServices& services)
    : m_services(services)
    , m_coordinator(services.scheduler)
    , m_ownWriter(services.snapshotWriter ? nullptr : std::make_unique<ScenarioSnapshotWriter>(services.scenarios))
    , m_writer(services.snapshotWriter ? services.snapshotWriter : m_ownWriter.get())
{}

EditorUndo::~EditorUndo()
{
    detach();
}

void EditorUndo::attach(Tab tab)
{
    m_tab = std::move(tab);
    m_coordinator.attach(this);
}

void EditorUndo::detach()
{
    m_coordinator.detach();
}

void EditorUndo::undo()
{
    // Saving comes before canUndo() is asked, so an edit still held is already a step and is the
    // one undone.
    m_tab.flushPendingSaves();
    if (m_tab.isLocked())
        return;
    if (m_coordinator.canUndo())
        m_coordinator.undo();
}

void EditorUndo::redo()
{
    m_tab.flushPendingSaves();
    if (m_tab.isLocked())
        return;
    if (m_coordinator.canRedo())
        m_coordinator.redo();
}

UndoSnapshot EditorUndo::makeUndoSnapshot()
{
    UndoSnapshot snapshot;
    m_writer->write(snapshot);
    snapshot.currentScenarioIndex = m_tab.currentScenarioIndex();
    snapshot.selectedRow = m_tab.selectedRow();
    return snapshot;
}

void EditorUndo::applyUndoSnapshot(const UndoSnapshot& snapshot, const UndoSnapshot& inverse)
{
    m_tab.flushPendingSaves();
    bool restored = false;
    m_tab.changeAsOwn([&] {
        restored
            = restoreScenarioTree({m_services.scenarios, m_services.actions, m_services.snapshots}, snapshot, inverse);
    });
    if (!restored)
        return;
    // A recorded index of 5 with 3 scenarios becomes 2. An empty tree is handled apart, as clamp
    // needs an upper bound not below the lower one.
    auto count = static_cast<std::int64_t>(m_services.scenarios.scenarioCount());
    m_tab.showRestored(count == 0 ? 0 : std::clamp<std::int64_t>(snapshot.currentScenarioIndex, 0, count - 1),
                       snapshot.selectedRow);
}

}  // namespace zemblaro

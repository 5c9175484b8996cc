#pragma once

#include "core/Scheduler.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace zemblaro {

// One scenario of an editing state: its identifier and its JSON text. The text never changes once
// written, so every state in which the scenario reads the same shares it.
struct UndoScenarioPiece
{
    std::string id;
    std::shared_ptr<const std::string> data;

    bool operator==(const UndoScenarioPiece& other) const { return id == other.id && sameText(data, other.data); }

    // Two texts are the same when they are one and the same, or read the same byte for byte.
    static bool sameText(const std::shared_ptr<const std::string>& a, const std::shared_ptr<const std::string>& b)
    {
        return a == b || (a && b && *a == *b);
    }
};

// A whole editing state: the scenario tree, the editor's scenario index and its selected row (-1
// for none). The tree is kept in pieces: its shape (the top-level nodes in order, each group with
// its own fields and its members' identifiers) and one text per scenario in flattened order, so
// that a state differs from the one before it only by the pieces that changed. Two states are equal
// when their shapes, scenarios, indexes and rows are; a tree that could not be written has no
// shape, and such a state equals no state of a written tree.
struct UndoSnapshot
{
    std::shared_ptr<const std::string> shape;
    std::vector<UndoScenarioPiece> scenarios;
    std::int64_t currentScenarioIndex = 0;
    std::int64_t selectedRow = -1;

    bool hasTree() const { return shape != nullptr; }

    bool operator==(const UndoSnapshot& other) const
    {
        return currentScenarioIndex == other.currentScenarioIndex && selectedRow == other.selectedRow
            && UndoScenarioPiece::sameText(shape, other.shape) && scenarios == other.scenarios;
    }
};

// The editor that a coordinator records and restores.
class UndoSnapshotTarget
{
public:
    virtual ~UndoSnapshotTarget() = default;
    virtual UndoSnapshot makeUndoSnapshot() = 0;
    // Restores `snapshot`. `inverse` is the state the step leaves, so that a target can restore
    // only what the step changed.
    virtual void applyUndoSnapshot(const UndoSnapshot& snapshot, const UndoSnapshot& inverse) = 0;
};

// Undo and redo of one editor over whole snapshots. A change is recorded as a step when the
// target's snapshot differs from the baseline; an undo or redo applies a step's snapshot and
// then ignores changes for a while, so that the saves its rebinding causes are no steps.
// Main thread only; the target must outlive the coordinator or detach.
class UndoCoordinator
{
public:
    static constexpr std::size_t kLevelsOfUndo = 100;
    static constexpr std::chrono::milliseconds kApplyingWindow{750};

    explicit UndoCoordinator(Scheduler& scheduler);
    ~UndoCoordinator();
    UndoCoordinator(const UndoCoordinator&) = delete;
    UndoCoordinator& operator=(const UndoCoordinator&) = delete;

    void attach(UndoSnapshotTarget* target);
    void detach();
    // Registers a step when the target's state differs from the baseline; answers whether it did.
    bool recordChange();
    // Like recordChange(), but what changed in the scenarios named in `scenarioIds` (and the index
    // and the selected row) joins the newest undo step, whose later state moves on, instead of
    // becoming a step of its own; changes of other scenarios are left for their own steps. With no
    // step to join, records a change. Lets an editor make one step of one user operation whose
    // changes come one by one: the caller decides which changes belong to the newest step.
    void amendLastStep(const std::set<std::string>& scenarioIds);
    void resetBaseline();
    // Changes the baseline through `edit`; used to take in changes that another editor made, so
    // that they never become a step of this one. Nothing without a baseline.
    void editBaseline(const std::function<void(UndoSnapshot&)>& edit);

    bool canUndo() const { return !m_undoStack.empty(); }

    bool canRedo() const { return !m_redoStack.empty(); }

    void undo();
    void redo();
    void removeAllActions();

    bool isApplying() const { return m_isApplying; }

    const std::optional<UndoSnapshot>& lastSnapshot() const { return m_lastSnapshot; }

    // Called after a change was recorded as a step, with the states before and after it.
    std::function<void(const UndoSnapshot& before, const UndoSnapshot& after)> onStepRecorded;
    // Called whenever canUndo or canRedo may have changed.
    std::function<void()> onStacksChanged;

private:
    struct Step
    {
        UndoSnapshot apply;
        UndoSnapshot inverse;
    };
    enum class Mode
    {
        normal,
        undoing,
        redoing
    };

    void registerStep(Step step);
    void perform(Step step, Mode mode);
    void stacksChanged();

    Scheduler& m_scheduler;
    UndoSnapshotTarget* m_target = nullptr;
    std::optional<UndoSnapshot> m_lastSnapshot;
    bool m_isApplying = false;
    Mode m_mode = Mode::normal;
    std::deque<Step> m_undoStack;  // newest at the back
    std::deque<Step> m_redoStack;
    Disposable m_applyingTimer;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace zemblaro

#pragma once

#include "core/Scheduler.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace zemblaro {

// A whole editing state: the scenario tree as JSON text, the editor's scenario index and its
// selected row (-1 for none).
struct UndoSnapshot
{
    std::string scenariosData;
    std::int64_t currentScenarioIndex = 0;
    std::int64_t selectedRow = -1;

    bool operator==(const UndoSnapshot&) const = default;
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
    void recordChange();
    void resetBaseline();
    // Replaces the baseline's scenario text through `edit`; used to take in changes that another
    // editor made, so that they never become a step of this one.
    void editBaseline(const std::function<std::string(const std::string&)>& edit);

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

/*
 * Keeps two stacks of state pairs and a baseline, the last state taken into account.
 * recordChange() compares the target's fresh state with the baseline and pushes a step; undo() and
 * redo() pop a step, have the target apply it and register its mirror for the opposite direction.
 * Until the window after an undo or redo closes, recording does nothing, and its end takes a new
 * baseline.
 */
#include "core/UndoCoordinator.h"

namespace zemblaro {

UndoCoordinator::UndoCoordinator(Scheduler& scheduler)
    : m_scheduler(scheduler)
{}

// The timer callback captures `this`, so the shared flag turns false before the timer is disposed;
// a callback that still ran would return before touching a member.
UndoCoordinator::~UndoCoordinator()
{
    *m_alive = false;
    m_applyingTimer.dispose();
}

void UndoCoordinator::attach(UndoSnapshotTarget* target)
{
    m_target = target;
    if (m_target)
        m_lastSnapshot = m_target->makeUndoSnapshot();
}

void UndoCoordinator::detach()
{
    m_target = nullptr;
}

bool UndoCoordinator::recordChange()
{
    if (m_isApplying || !m_target)
        return false;
    UndoSnapshot snapshot = m_target->makeUndoSnapshot();
    if (!m_lastSnapshot) {
        m_lastSnapshot = std::move(snapshot);
        return false;
    }
    if (snapshot == *m_lastSnapshot)
        return false;
    UndoSnapshot before = *m_lastSnapshot;
    // For a change from A to B the step holds apply = A and inverse = B.
    registerStep({before, snapshot});
    m_lastSnapshot = snapshot;
    if (onStepRecorded)
        onStepRecorded(before, snapshot);
    return true;
}

void UndoCoordinator::amendLastStep(const std::set<std::string>& scenarioIds)
{
    if (m_isApplying || !m_target)
        return;
    if (m_undoStack.empty() || !m_lastSnapshot) {
        recordChange();
        return;
    }
    UndoSnapshot current = m_target->makeUndoSnapshot();
    UndoSnapshot snapshot = current;
    if (current.hasTree() && m_lastSnapshot->hasTree()) {
        // The baseline's tree with only the named scenarios as they are now.
        snapshot = *m_lastSnapshot;
        snapshot.currentScenarioIndex = current.currentScenarioIndex;
        snapshot.selectedRow = current.selectedRow;
        // The loop walks the baseline's pieces, so an added scenario or a changed shape stays out
        // and remains a difference for the next recordChange().
        for (auto& piece : snapshot.scenarios) {
            if (!scenarioIds.count(piece.id))
                continue;
            for (const auto& now : current.scenarios)
                if (now.id == piece.id) {
                    piece.data = now.data;
                    break;
                }
        }
    }
    if (snapshot == *m_lastSnapshot)
        return;
    UndoSnapshot before = *m_lastSnapshot;
    // The step's own earlier state stays what undoing it brings back.
    m_undoStack.back().inverse = snapshot;
    m_lastSnapshot = snapshot;
    if (onStepRecorded)
        onStepRecorded(before, snapshot);
}

void UndoCoordinator::resetBaseline()
{
    if (m_target)
        m_lastSnapshot = m_target->makeUndoSnapshot();
}

void UndoCoordinator::editBaseline(const std::function<void(UndoSnapshot&)>& edit)
{
    if (m_lastSnapshot)
        edit(*m_lastSnapshot);
}

void UndoCoordinator::undo()
{
    if (m_undoStack.empty())
        return;
    Step step = std::move(m_undoStack.back());
    m_undoStack.pop_back();
    perform(std::move(step), Mode::undoing);
}

void UndoCoordinator::redo()
{
    if (m_redoStack.empty())
        return;
    Step step = std::move(m_redoStack.back());
    m_redoStack.pop_back();
    perform(std::move(step), Mode::redoing);
}

void UndoCoordinator::removeAllActions()
{
    m_undoStack.clear();
    m_redoStack.clear();
    stacksChanged();
}

void UndoCoordinator::registerStep(Step step)
{
    // Like a platform undo manager: a step registered while undoing goes to the redo stack; any
    // other step goes to the undo stack, and a new edit forgets what could be redone.
    if (m_mode == Mode::undoing) {
        m_redoStack.push_back(std::move(step));
    } else {
        // A redo also lands here but keeps the remaining redo steps, so three undone steps can be
        // redone one after another.
        if (m_mode == Mode::normal)
            m_redoStack.clear();
        m_undoStack.push_back(std::move(step));
        while (m_undoStack.size() > kLevelsOfUndo)
            m_undoStack.pop_front();
    }
    stacksChanged();
}

void UndoCoordinator::perform(Step step, Mode mode)
{
    if (!m_target) {
        stacksChanged();
        return;
    }
    // Set before applying, so that a recordChange() made during the restore is ignored.
    m_isApplying = true;
    m_target->applyUndoSnapshot(step.apply, step.inverse);
    m_lastSnapshot = step.apply;
    m_mode = mode;
    // The two states swap: undoing A to B registers apply = B, inverse = A.
    registerStep({step.inverse, step.apply});
    m_mode = Mode::normal;

    std::weak_ptr<bool> alive = m_alive;
    // A second undo within the 750 ms restarts the window; the earlier timer would otherwise end
    // it too soon.
    m_applyingTimer.dispose();
    m_applyingTimer = m_scheduler.after(kApplyingWindow, [this, alive] {
        if (auto a = alive.lock(); !a || !*a)
            return;
        // Whatever state the target settled into becomes the baseline, so its difference from
        // step.apply makes no step.
        if (m_target)
            m_lastSnapshot = m_target->makeUndoSnapshot();
        m_isApplying = false;
    });
}

void UndoCoordinator::stacksChanged()
{
    if (onStacksChanged)
        onStacksChanged();
}

}  // namespace zemblaro

#include "core/UndoCoordinator.h"

namespace zemblaro {

UndoCoordinator::UndoCoordinator(Scheduler& scheduler)
    : m_scheduler(scheduler)
{}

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

void UndoCoordinator::recordChange()
{
    if (m_isApplying || !m_target)
        return;
    UndoSnapshot snapshot = m_target->makeUndoSnapshot();
    if (!m_lastSnapshot) {
        m_lastSnapshot = std::move(snapshot);
        return;
    }
    if (snapshot == *m_lastSnapshot)
        return;
    UndoSnapshot before = *m_lastSnapshot;
    registerStep({before, snapshot});
    m_lastSnapshot = snapshot;
    if (onStepRecorded)
        onStepRecorded(before, snapshot);
}

void UndoCoordinator::resetBaseline()
{
    if (m_target)
        m_lastSnapshot = m_target->makeUndoSnapshot();
}

void UndoCoordinator::editBaseline(const std::function<std::string(const std::string&)>& edit)
{
    if (m_lastSnapshot)
        m_lastSnapshot->scenariosData = edit(m_lastSnapshot->scenariosData);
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
    m_isApplying = true;
    m_target->applyUndoSnapshot(step.apply, step.inverse);
    m_lastSnapshot = step.apply;
    m_mode = mode;
    registerStep({step.inverse, step.apply});
    m_mode = Mode::normal;

    std::weak_ptr<bool> alive = m_alive;
    m_applyingTimer.dispose();
    m_applyingTimer = m_scheduler.after(kApplyingWindow, [this, alive] {
        if (auto a = alive.lock(); !a || !*a)
            return;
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

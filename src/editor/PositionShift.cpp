/*
 * Moves the coordinates of the tab's current scenario by an offset and answers a message for the
 * sheet that asked. applyShift() turns back a locked tab, a zero offset and an empty list before
 * it changes anything, then moves, saves, binds again and records. The sheet reaches it through
 * onApply.
 */
#include "editor/PositionShift.h"

#include "core/UndoCoordinator.h"
#include "editor/EditorTexts.h"
#include "editor/ShiftPositions.h"

namespace zemblaro {

using namespace EditorTexts;

PositionShift::PositionShift(EditorServices& services, Tab tab)
    : m_services(services)
    , m_tab(std::move(tab))
{}

std::string PositionShift::applyShift(std::int64_t dx, std::int64_t dy)
{
    if (m_tab.isLocked()) {
        m_services.logger.log(kShiftLockedLog, m_tab.runnerKey());
        return kShiftLocked;
    }
    if (dx == 0 && dy == 0)
        return kShiftZero;
    const auto current = m_services.scenarios.scenarioAt(m_tab.currentScenarioIndex());
    if (!current)
        return {};
    const auto& list = current->actions;
    if (list.empty())
        return kShiftNothing;
    // Held edits are saved before the move, so they do not end up in the same undo step as the
    // shift.
    m_tab.flushPendingSaves();
    // The shift saves what it moves and is one undo step: the binding takes the moves in without
    // saving or recording each of them.
    std::vector<AutoActionPtr> shifted;
    m_tab.withoutBindingSaves([&] { shifted = shiftActionPositions(list, dx, dy); });
    if (shifted.empty())
        return kShiftNothing;
    // Saving comes before recordChange(), so that the recorded step finds the moved actions in the
    // store.
    for (const auto& a : shifted)
        m_services.actions.save(*a);
    m_tab.bindKeepingSelection();
    m_tab.undo.recordChange();
    const std::string message = QString::fromUtf8(kShiftedFormat)
                                    .arg(static_cast<qint64>(shifted.size()))
                                    .arg(static_cast<qint64>(dx))
                                    .arg(static_cast<qint64>(dy))
                                    .toStdString();
    m_services.logger.log(kShiftedLogPrefix + message, m_tab.runnerKey());
    return message;
}

ShiftPositionsSheet* PositionShift::shiftPositionsSheet() const
{
    return m_sheet.data();
}

void PositionShift::presentShiftPositionsSheet()
{
    QWidget* window = m_tab.view->window();
    if (m_sheet || !window)
        return;
    auto* sheet = new ShiftPositionsSheet(window);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // The callback holds a weak reference to m_alive; once this object is gone it answers an empty
    // message without touching the dangling this.
    std::weak_ptr<int> alive = m_alive;
    sheet->onApply = [this, alive](std::int64_t dx, std::int64_t dy) {
        return alive.expired() ? std::string() : applyShift(dx, dy);
    };
    m_sheet = sheet;
    sheet->open();
}

}  // namespace zemblaro

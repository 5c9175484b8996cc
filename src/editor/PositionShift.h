#pragma once

#include "editor/EditorServices.h"

#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace zemblaro {

class ShiftPositionsSheet;
class UndoCoordinator;

// A Runner tab's Shift Positions: the sheet, and the move of every coordinate of the current
// scenario, saved and recorded as one undo step. Main thread only.
class PositionShift
{
public:
    // What the shift reads of its tab and asks of it.
    struct Tab
    {
        // The tab's view: the sheet opens on its window.
        QWidget* view;
        UndoCoordinator& undo;
        std::function<const std::string&()> runnerKey;
        std::function<std::int64_t()> currentScenarioIndex;
        std::function<bool()> isLocked;
        std::function<void()> flushPendingSaves;
        // Runs `change` while the binding takes the changes of the actions in without saving or
        // recording them: the operation saves and records them itself.
        std::function<void(const std::function<void()>& change)> withoutBindingSaves;
        // Binds the current scenario again, keeping the rows selected.
        std::function<void()> bindKeepingSelection;
    };

    PositionShift(EditorServices& services, Tab tab);

    // Moves every coordinate of the current scenario; answers the message the sheet shows.
    std::string applyShift(std::int64_t dx, std::int64_t dy);
    // Opens the Shift Positions sheet on the tab's window; nothing while one is open.
    void presentShiftPositionsSheet();
    ShiftPositionsSheet* shiftPositionsSheet() const;

private:
    EditorServices& m_services;
    Tab m_tab;
    QPointer<ShiftPositionsSheet> m_sheet;
    // The sheet may outlive the tab; its Apply reaches the shift only while this lives.
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

}  // namespace zemblaro

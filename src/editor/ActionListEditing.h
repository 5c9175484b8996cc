#pragma once

#include "editor/EditorServices.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace zemblaro {

class UndoCoordinator;

// The operations of a Runner tab on its action list: insert, delete, duplicate, copy, paste,
// toggle and reorder. Each saves what it changes and is one undo step. Main thread only.
class ActionListEditing
{
public:
    // What the operations read of their tab and ask of it.
    struct Tab
    {
        // Where the reorder question is shown.
        QWidget* window;
        UndoCoordinator& undo;
        // The working list of the current scenario.
        std::function<std::vector<AutoActionPtr>()> actions;
        std::function<std::optional<std::string>()> currentScenarioId;
        std::function<std::int64_t()> currentScenarioIndex;
        // True while the slot is held for the scenario the tab shows: the list may not change.
        std::function<bool()> isLocked;
        std::function<const std::string&()> runnerKey;
        // Saves every edit still held, so that it is a step of its own before the operation's.
        std::function<void()> flushPendingSaves;
        // Runs a change of the scenario store marked as the tab's own.
        std::function<void(const std::function<void()>& change)> saveAsOwn;
        // Binds the current scenario again, selecting the row (none: the first).
        std::function<void(std::optional<std::int64_t> row)> bind;
        // Binds the current scenario again, keeping the rows selected.
        std::function<void()> bindKeepingSelection;
        std::function<std::vector<std::int64_t>()> selectedRows;
        std::function<std::int64_t()> selectedRow;
        // The new action whose form starts its point or area pick once shown; none: no pick.
        std::function<void(std::optional<std::string> actionId)> pickOnShow;
        // Whether the menu items may be used may have changed.
        std::function<void()> menuStateChanged;
    };

    ActionListEditing(EditorServices& services, Tab tab);

    // Adds a new action of `type` after the selected row (at the end without one).
    void appendAction(const ActionType& type);
    // Adds a new action of `type` at `position` (clamped to the list) and selects it.
    void insertAction(const ActionType& type, std::int64_t position);
    // The rows an operation on `clickedRow` acts on: the selection when the row is part of it,
    // else the row alone; nothing for a row outside the list.
    std::vector<std::int64_t> rowsForClick(std::int64_t clickedRow) const;
    void deleteActions(const std::vector<std::int64_t>& rows);
    void duplicateAction(std::int64_t row);
    // Inserts copies of the rows' actions, under fresh identifiers, after the last of them.
    void duplicateActions(const std::vector<std::int64_t>& rows);
    void toggleDisabled(const std::vector<std::int64_t>& rows);
    // Puts the rows' actions on the clipboard with their images.
    void copyActions(const std::vector<std::int64_t>& rows);
    // Inserts the clipboard's actions at `position` (clamped), each under a fresh identifier.
    void pasteActions(std::int64_t position);

    // Moves the dragged rows after the user confirmed; false when nothing moved.
    bool acceptDrop(const std::vector<std::string>& items, std::int64_t dropRow);
    bool canCopy() const;
    bool canPaste() const;

private:
    EditorServices& m_services;
    Tab m_tab;
};

}  // namespace zemblaro

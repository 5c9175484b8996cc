#pragma once

#include "core/AutoAction.h"

#include <QAbstractTableModel>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zemblaro {

// What one row of the action list shows, read from its action when the row is drawn.
struct ActionRowState
{
    std::int64_t row = 0;
    ActionType type;
    std::string name;
    bool disabled = false;
    bool running = false;
    // The running action's delay in seconds; nothing for other rows and for a disabled action.
    std::optional<double> runningDelay;

    bool operator==(const ActionRowState&) const = default;
};

// The action list's rows over the editor's working list: one row per action, in order. It keeps
// no object per row; the list's delegate draws each visible row from its action when asked, so
// showing, reloading and scrolling cost what the visible rows cost. Main thread only.
class ActionListItemModel final : public QAbstractTableModel
{
public:
    explicit ActionListItemModel(QObject* parent = nullptr);

    // Shows these actions from now on; every row is drawn afresh and the selection ends.
    void setActions(std::vector<AutoActionPtr> actions);

    const std::vector<AutoActionPtr>& actions() const { return m_actions; }

    // The action the tab's run executes; the rows that gain or lose it are redrawn.
    void setRunningIndex(std::optional<std::int64_t> index);

    std::optional<std::int64_t> runningIndex() const { return m_runningIndex; }

    // The row's state now; nothing for a row outside the list.
    std::optional<ActionRowState> rowState(std::int64_t row) const;

    // Redraws rows whose actions changed in place (a name, a kind, the disabled flag).
    void rowsChanged(std::int64_t first, std::int64_t last);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    // The accessibility label and, as tool tip, the whole name; the delegate draws the rest.
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    Qt::DropActions supportedDragActions() const override;

private:
    std::vector<AutoActionPtr> m_actions;
    std::optional<std::int64_t> m_runningIndex;
};

}  // namespace zemblaro

/*
 * Presents the working list of actions to a Qt view as a one-column table and derives what a row
 * shows at the moment it is asked. setActions replaces the list, while setRunningIndex and
 * rowsChanged announce smaller changes through dataChanged. Both the delegate and data() go
 * through rowState, so painted and accessible content agree.
 */
#include "editor/ActionListItemModel.h"

#include "editor/ActionListViews.h"

namespace zemblaro {

ActionListItemModel::ActionListItemModel(QObject* parent)
    : QAbstractTableModel(parent)
{}

void ActionListItemModel::setActions(std::vector<AutoActionPtr> actions)
{
    // The swap has to lie between the reset calls, as views drop their indexes there. The running
    // index stays and applies to the new list by position.
    beginResetModel();
    m_actions = std::move(actions);
    endResetModel();
}

void ActionListItemModel::setRunningIndex(std::optional<std::int64_t> index)
{
    if (index == m_runningIndex)
        return;
    // Moving from row 2 to 5 redraws both; a former row beyond a shortened list is dropped by
    // rowsChanged.
    const auto previous = std::exchange(m_runningIndex, index);
    for (const auto& row : {previous, index})
        if (row)
            rowsChanged(*row, *row);
}

std::optional<ActionRowState> ActionListItemModel::rowState(std::int64_t row) const
{
    if (row < 0 || row >= static_cast<std::int64_t>(m_actions.size()))
        return std::nullopt;
    const AutoAction& a = *m_actions[static_cast<std::size_t>(row)];
    ActionRowState state;
    state.row = row;
    state.type = a.type();
    state.name = a.name();
    state.disabled = a.currentDisabled();
    // An empty running index equals no row.
    state.running = m_runningIndex == row;
    if (state.running && !state.disabled)
        state.runningDelay = a.currentDelay();
    return state;
}

void ActionListItemModel::rowsChanged(std::int64_t first, std::int64_t last)
{
    const auto count = static_cast<std::int64_t>(m_actions.size());
    first = std::max<std::int64_t>(first, 0);
    // In an empty list `last` becomes -1, so the check below returns before an invalid index is
    // made.
    last = std::min<std::int64_t>(last, count - 1);
    if (first > last)
        return;
    emit dataChanged(index(static_cast<int>(first), 0), index(static_cast<int>(last), 0));
}

int ActionListItemModel::rowCount(const QModelIndex& parent) const
{
    // Rows have no children, so a valid parent reports none.
    return parent.isValid() ? 0 : static_cast<int>(m_actions.size());
}

int ActionListItemModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : 1;
}

QVariant ActionListItemModel::data(const QModelIndex& index, int role) const
{
    if (role != Qt::AccessibleTextRole && role != Qt::ToolTipRole)
        return {};
    const auto state = index.isValid() ? rowState(index.row()) : std::nullopt;
    if (!state)
        return {};
    if (role == Qt::ToolTipRole)
        return QString::fromStdString(state->name);
    return QString::fromStdString(
        actionRowAccessibilityLabel(state->row, state->name, state->disabled, state->runningDelay.has_value()));
}

Qt::ItemFlags ActionListItemModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

Qt::DropActions ActionListItemModel::supportedDragActions() const
{
    return Qt::MoveAction;
}

}  // namespace zemblaro

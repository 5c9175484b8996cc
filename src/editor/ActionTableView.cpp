/*
 * Turns a table view into a drag-sortable list whose drop positions are gaps between rows,
 * numbered from 0 to the row count. rowsToDrag writes the selected row indexes as texts,
 * dropTarget turns the pointer into a gap, and dropRows hands both to onDrop. The table moves no
 * row itself; the callback's owner has to change the model.
 */
#include "editor/ActionTableView.h"

#include "editor/ActionListModel.h"
#include "editor/ActionListViews.h"

#include <QApplication>
#include <QHeaderView>

#include <set>

namespace zemblaro {

ActionTableView::ActionTableView(QWidget* parent)
    : RowDragView(kActionRowPasteboardType, parent)
{
    // A view does not take ownership of its delegate, so the table is made its parent.
    setItemDelegate(new ActionListDelegate(this));
    horizontalHeader()->hide();
    verticalHeader()->hide();
    horizontalHeader()->setStretchLastSection(true);
    // Every row is the same height, so no row is ever measured.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(ActionRowGeometry::kRowHeight);
    verticalHeader()->setMinimumSectionSize(ActionRowGeometry::kRowHeight);
    setShowGrid(false);
    setWordWrap(false);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tintSelection(parent ? parent->palette() : QApplication::palette(this));
}

// `base` has to be a palette without the tint, hence the parent's or the application's. The alpha
// is set outright, so repeated calls do not fade the colour further.
void ActionTableView::tintSelection(const QPalette& base)
{
    // The rows draw their own label colours, so the selection is a tint they stay readable on.
    QPalette tinted = palette();
    bool changed = false;
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        QColor tint = base.color(group, QPalette::Highlight);
        tint.setAlphaF(group == QPalette::Active ? 0.32f : 0.2f);
        // Compared before the write below, after which the two colours would be equal.
        changed = changed || tinted.color(group, QPalette::Highlight) != tint;
        tinted.setColor(group, QPalette::Highlight, tint);
    }
    if (changed)
        setPalette(tinted);
}

void ActionTableView::changeEvent(QEvent* event)
{
    QTableView::changeEvent(event);
    // A new desktop palette (light to dark) brings its own highlight colour to tint; the tint
    // itself changes nothing more, so this ends there.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange)
        tintSelection(parentWidget() ? parentWidget()->palette() : QApplication::palette(this));
}

int ActionTableView::rowCount() const
{
    return model() ? model()->rowCount() : 0;
}

// The callback is a plain function that blockSignals() cannot hold back, so the block is checked
// by hand.
void ActionTableView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    QTableView::selectionChanged(selected, deselected);
    if (!signalsBlocked() && onSelectionChanged)
        onSelectionChanged();
}

// With 4 rows, the upper part of row 2 gives 2, its lower part 3, its middle nothing, and the
// space below the last row 4.
std::optional<std::int64_t> ActionTableView::dropRowAt(const QPoint& position) const
{
    const int row = rowAt(position.y());
    if (row < 0)
        return rowCount();  // below the last row
    switch (rowPartAt(QRect(0, rowViewportPosition(row), 1, rowHeight(row)), position.y())) {
    case RowPart::above:
        return row;
    case RowPart::below:
        return row + 1;
    case RowPart::onto:
        break;
    }
    return std::nullopt;
}

QStringList ActionTableView::rowsToDrag() const
{
    if (canStartDrag && !canStartDrag())
        return {};
    // The set puts the indexes in ascending numeric order whatever order they were selected in: 10
    // then 2 is dragged as "2", "10".
    std::set<int> rows;
    for (const auto& index : selectionModel()->selectedRows())
        rows.insert(index.row());
    QStringList items;
    for (int row : rows)
        items << QString::number(row);
    return items;
}

std::optional<std::int64_t> ActionTableView::dropTarget(const QDropEvent* event) const
{
    return dropRowAt(event->position().toPoint());
}

void ActionTableView::dropRows(const std::vector<std::string>& items, const std::int64_t& dropRow)
{
    if (onDrop)
        onDrop(items, dropRow);
}

void ActionTableView::markDrop(QPainter& painter, const std::int64_t& dropRow)
{
    // The gap after the last row has no row to ask, so the last row's bottom edge is used: with 3
    // unscrolled rows, gap 3 lies at 50 + 25 = 75. An empty list gets the line at 0.
    int y = 0;
    if (rowCount() > 0)
        y = dropRow < rowCount() ? rowViewportPosition(static_cast<int>(dropRow))
                                 : rowViewportPosition(rowCount() - 1) + rowHeight(rowCount() - 1);
    drawDropLine(painter, *viewport(), 4, y);
}

}  // namespace zemblaro

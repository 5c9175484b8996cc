#include "editor/ActionTableView.h"

#include "editor/ActionListModel.h"
#include "editor/ActionListViews.h"

#include <QApplication>
#include <QDrag>
#include <QDragEnterEvent>
#include <QHeaderView>
#include <QMimeData>
#include <QPainter>
#include <QTimer>

#include <set>

namespace zemblaro {

ActionTableView::ActionTableView(QWidget* parent)
    : QTableView(parent)
{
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
    setDragEnabled(true);
    setAcceptDrops(true);
    viewport()->setAcceptDrops(true);
    setDragDropMode(QAbstractItemView::DragDrop);
    setDefaultDropAction(Qt::MoveAction);
    setDropIndicatorShown(false);  // drawn here, between rows only
}

void ActionTableView::tintSelection(const QPalette& base)
{
    // The rows draw their own label colours, so the selection is a tint they stay readable on.
    QPalette tinted = palette();
    bool changed = false;
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        QColor tint = base.color(group, QPalette::Highlight);
        tint.setAlphaF(group == QPalette::Active ? 0.32f : 0.2f);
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

void ActionTableView::selectionChanged(const QItemSelection& selected, const QItemSelection& deselected)
{
    QTableView::selectionChanged(selected, deselected);
    if (!signalsBlocked() && onSelectionChanged)
        onSelectionChanged();
}

std::optional<std::int64_t> ActionTableView::dropRowAt(const QPoint& position) const
{
    const int rows = rowCount();
    const int row = rowAt(position.y());
    if (row < 0)
        return rows;  // below the last row
    const int top = rowViewportPosition(row);
    const int height = rowHeight(row);
    const int margin = std::max(2, height / 4);
    if (position.y() < top + margin)
        return row;
    if (position.y() >= top + height - margin)
        return row + 1;
    return std::nullopt;
}

void ActionTableView::startDrag(Qt::DropActions)
{
    if (canStartDrag && !canStartDrag())
        return;
    std::set<int> rows;
    for (const auto& index : selectionModel()->selectedRows())
        rows.insert(index.row());
    if (rows.empty())
        return;
    QStringList items;
    for (int row : rows)
        items << QString::number(row);
    auto* mime = new QMimeData();
    mime->setData(kActionRowPasteboardType, items.join('\n').toUtf8());
    auto* drag = new QDrag(this);
    drag->setMimeData(mime);
    // The move itself happens in the drop, so the outcome leaves the rows alone.
    drag->exec(Qt::MoveAction, Qt::MoveAction);
}

bool ActionTableView::acceptsDrag(const QDropEvent* event) const
{
    // Only rows of this very list are ever moved.
    return event->source() == this && event->mimeData()->hasFormat(kActionRowPasteboardType);
}

void ActionTableView::dragEnterEvent(QDragEnterEvent* event)
{
    if (!acceptsDrag(event)) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void ActionTableView::dragMoveEvent(QDragMoveEvent* event)
{
    std::optional<std::int64_t> row;
    if (acceptsDrag(event))
        row = dropRowAt(event->position().toPoint());
    if (row != m_indicatorRow) {
        m_indicatorRow = row;
        viewport()->update();
    }
    if (!row) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

void ActionTableView::dragLeaveEvent(QDragLeaveEvent* event)
{
    m_indicatorRow.reset();
    viewport()->update();
    QTableView::dragLeaveEvent(event);
}

void ActionTableView::dropEvent(QDropEvent* event)
{
    m_indicatorRow.reset();
    viewport()->update();
    std::optional<std::int64_t> row;
    if (acceptsDrag(event))
        row = dropRowAt(event->position().toPoint());
    if (!row) {
        event->ignore();
        return;
    }
    std::vector<std::string> items;
    for (const QString& line : QString::fromUtf8(event->mimeData()->data(kActionRowPasteboardType)).split('\n'))
        items.push_back(line.toStdString());
    event->setDropAction(Qt::MoveAction);
    event->accept();
    // The confirmation waits until the drag has ended.
    if (onDrop)
        QTimer::singleShot(0, this, [this, items, r = *row] {
            if (onDrop)
                onDrop(items, r);
        });
}

void ActionTableView::paintEvent(QPaintEvent* event)
{
    QTableView::paintEvent(event);
    if (!m_indicatorRow)
        return;
    int y = *m_indicatorRow < rowCount() ? rowViewportPosition(static_cast<int>(*m_indicatorRow))
                                         : rowViewportPosition(rowCount() - 1) + rowHeight(rowCount() - 1);
    if (rowCount() == 0)
        y = 0;
    QPainter p(viewport());
    QColor line = palette().color(QPalette::Active, QPalette::Highlight);
    line.setAlpha(255);
    p.setPen(QPen(line, 2));
    p.drawLine(4, y, viewport()->width() - 4, y);
}

}  // namespace zemblaro

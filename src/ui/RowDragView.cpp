/*
 * Helps views that drag rows: reads the dragged rows from the mime data, answers the event, and
 * finds and draws the drop position.
 */
#include "ui/RowDragView.h"

#include <algorithm>

namespace zemblaro {

std::vector<std::string> draggedRows(const QMimeData* data, const char* rowType)
{
    std::vector<std::string> rows;
    if (!data)
        return rows;
    for (const QString& line : QString::fromUtf8(data->data(rowType)).split('\n', Qt::SkipEmptyParts))
        rows.push_back(line.toStdString());
    return rows;
}

void answerDrag(QDropEvent* event, bool accepted)
{
    if (!accepted) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::MoveAction);
    event->accept();
}

RowPart rowPartAt(const QRect& row, int y)
{
    // A row 22 high with its top at 0 has a margin of 5: y 0 to 4 is above, 17 to 21 below, the
    // rest onto.
    const int margin = std::max(2, row.height() / 4);
    if (y < row.top() + margin)
        return RowPart::above;
    if (y > row.bottom() - margin)
        return RowPart::below;
    return RowPart::onto;
}

void drawDropLine(QPainter& painter, const QWidget& viewport, int left, int y)
{
    painter.drawLine(left, y, viewport.width() - 4, y);
}

}  // namespace zemblaro

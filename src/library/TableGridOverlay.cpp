/*
 * Draws a captured image with movable row and column lines over it and a name field above each
 * column. Lines are kept as fractions of the image rectangle, from 0 to 1, so they survive
 * resizing; the tablegrid functions turn them into positions and back into limits. A press picks
 * the nearest line, moves shift it between its neighbours, and the release hands both lists to
 * onLinesChanged. Layout and painting store the rectangle in m_lastGridRect, and the mouse
 * handlers use that one, so hits are tested against what was last laid out or drawn.
 */
#include "library/TableGridOverlay.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace zemblaro {

namespace tablegrid {

// Fits the image, centred and in proportion, into the view less its margins: 4 left, 26 top for
// the name fields, 20 right and bottom for the handles. A 424 by 246 view leaves 400 by 200; an
// 800 by 200 image is scaled by 0.5 to 400 by 100 and lands at x 4, y 76. An empty result means
// the view is too small, and callers then neither draw the grid nor pick lines.
QRectF gridRect(const QRectF& bounds, const QSizeF& imageSize)
{
    const QRectF area(bounds.left() + 4, bounds.top() + 26, bounds.width() - 24, bounds.height() - 46);
    if (area.width() <= 10 || area.height() <= 10)
        return {};
    // Without an image the whole area serves as the grid, so the lines can still be shown and
    // moved.
    if (!(imageSize.width() > 0) || !(imageSize.height() > 0))
        return area;
    const double s = std::min(area.width() / imageSize.width(), area.height() / imageSize.height());
    const double w = imageSize.width() * s;
    const double h = imageSize.height() * s;
    const double x = std::round(area.center().x() - w / 2);
    // Rounded as measured from the bottom edge, where the band for the column handles lies.
    const double fromBottom = bounds.bottom() - area.bottom();
    const double bottomGap = std::round(fromBottom + area.height() / 2 - h / 2);
    const double y = bounds.bottom() - bottomGap - h;
    return QRectF(x, y, w, h);
}

// Keeps a line at least 0.01 away from its neighbours, or from the edges 0 and 1 for the outer
// lines. For 0.2, 0.5, 0.8 the middle line asked to go to 0.9 stops at 0.79. The lines must be in
// ascending order.
double clampedLine(const std::vector<double>& lines, int index, double value)
{
    const int count = static_cast<int>(lines.size());
    const double lo = index >= 1 && index - 1 < count ? lines[static_cast<std::size_t>(index - 1)] + 0.01 : 0.01;
    const double hi = index >= 0 && index < count - 1 ? lines[static_cast<std::size_t>(index + 1)] - 0.01 : 0.99;
    // If the neighbours are too close to leave any room, hi is below lo; the inner std::max then
    // makes the result lo.
    return std::min(std::max(value, lo), std::max(lo, hi));
}

// Finds the line nearest to the point, at most 8 pixels away. The search area runs 24 pixels past
// the right and bottom edges so that the handles there can be grabbed too.
std::optional<LinePick>
pickLine(const QRectF& grid, const std::vector<double>& rowLines, const std::vector<double>& colLines, const QPointF& p)
{
    if (grid.isEmpty())
        return std::nullopt;
    std::optional<LinePick> best;
    double bestDistance = 0;
    auto consider = [&](Axis axis, int index, double distance) {
        if (distance > 8)
            return;
        // The strict comparison keeps the earlier candidate on a tie, so at a crossing with equal
        // distances the column line wins.
        if (!best || distance < bestDistance) {
            best = LinePick{axis, index};
            bestDistance = distance;
        }
    };
    if (p.y() >= grid.top() - 8 && p.y() <= grid.bottom() + 24) {
        for (std::size_t i = 0; i < colLines.size(); ++i)
            consider(Axis::col, static_cast<int>(i), std::abs(p.x() - (grid.left() + colLines[i] * grid.width())));
    }
    if (p.x() >= grid.left() - 8 && p.x() <= grid.right() + 24) {
        for (std::size_t i = 0; i < rowLines.size(); ++i)
            consider(Axis::row, static_cast<int>(i), std::abs(p.y() - (grid.top() + rowLines[i] * grid.height())));
    }
    return best;
}

QRectF nameFieldFrame(const QRectF& bounds, const QRectF& grid, const std::vector<double>& colLines, int index)
{
    // Adding the outer edges turns n lines into n + 1 columns, with column i lying between
    // boundaries i and i + 1.
    std::vector<double> boundaries{0.0};
    boundaries.insert(boundaries.end(), colLines.begin(), colLines.end());
    boundaries.push_back(1.0);
    if (index < 0 || index + 1 >= static_cast<int>(boundaries.size()))
        return {};
    const double left = boundaries[static_cast<std::size_t>(index)];
    const double right = boundaries[static_cast<std::size_t>(index) + 1];
    const double centre = grid.left() + (left + right) / 2 * grid.width();
    double w = (right - left) * grid.width() - 4;
    // With lines at 0.25 and 0.5 on a grid 400 wide, column 1 is 100 wide and its field 96. Narrow
    // columns still get 24 and wide ones stop at 110.
    w = std::max(24.0, std::min(110.0, w));
    double x = centre - w / 2;
    // Keeps the field inside the view; if the view is narrower than the field, the left edge takes
    // precedence.
    x = std::max(bounds.left(), std::min(bounds.right() - w, x));
    // Centred in the band between the view's top edge and the image's.
    const double y = bounds.top() + (grid.top() - bounds.top()) / 2 - 9;
    return QRectF(x, y, w, 18);
}

}  // namespace tablegrid

namespace {

QColor yellow(double alpha)
{
    QColor c(255, 204, 0);
    c.setAlphaF(static_cast<float>(alpha));
    return c;
}

}  // namespace

TableGridOverlayView::TableGridOverlayView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName("tableGridOverlay");
    // Without tracking, Qt reports moves only while a button is held, and the cursor would not
    // change on hovering.
    setMouseTracking(true);
    // Qt no longer clears the background, so paintEvent() has to fill the whole widget itself,
    // even when there is no grid to draw.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QRectF TableGridOverlayView::currentGridRect() const
{
    return tablegrid::gridRect(QRectF(rect()), QSizeF(m_image.size()));
}

void TableGridOverlayView::setImage(const QImage& image)
{
    m_image = image;
    update();
    // Another image can have other proportions, which moves the grid and so the fields above it.
    layoutFields();
}

void TableGridOverlayView::setRowLines(std::vector<double> lines)
{
    m_rowLines = std::move(lines);
    // During a drag the move handler asks for the repaint. Row lines have no bearing on the name
    // fields, so no layout follows here.
    if (!m_isDragging)
        update();
}

void TableGridOverlayView::setColLines(std::vector<double> lines)
{
    m_colLines = std::move(lines);
    if (!m_isDragging)
        update();
    layoutFields();
}

void TableGridOverlayView::setColumnNames(const std::vector<std::string>& names)
{
    // An equal count keeps the existing fields with their text, cursor and focus. The names passed
    // in are used only when the fields are rebuilt.
    if (names.size() == m_nameFields.size()) {
        layoutFields();
        return;
    }
    for (QLineEdit* field : m_nameFields)
        delete field;
    m_nameFields.clear();
    for (std::size_t i = 0; i < names.size(); ++i)
        m_nameFields.push_back(makeNameField(static_cast<int>(i), names[i]));
    layoutFields();
}

QLineEdit* TableGridOverlayView::makeNameField(int index, const std::string& text)
{
    auto* field = new QLineEdit(QString::fromStdString(text), this);
    field->setObjectName(QStringLiteral("columnNameField%1").arg(index));
    QFont f = field->font();
    f.setPixelSize(10);
    field->setFont(f);
    field->setAlignment(Qt::AlignCenter);
    field->setToolTip(QString::fromUtf8(kColumnNameTooltip));
    field->setTextMargins(0, 0, 0, 0);
    field->setStyleSheet(QStringLiteral("QLineEdit { padding: 0px 2px; }"));
    field->setProperty("columnIndex", index);
    connect(field, &QLineEdit::editingFinished, this, [this, field] {
        if (onColumnNameChanged)
            onColumnNameChanged(field->property("columnIndex").toInt(), field->text().toStdString());
    });
    // A child created after its parent became visible stays hidden until it is shown explicitly.
    field->show();
    return field;
}

void TableGridOverlayView::layoutFields()
{
    const QRectF bounds(rect());
    const QRectF grid = currentGridRect();
    m_lastGridRect = grid;
    if (grid.isEmpty() || m_nameFields.empty())
        return;
    for (std::size_t i = 0; i < m_nameFields.size(); ++i) {
        // Fields past the last column keep their frame.
        if (i + 1 >= m_colLines.size() + 2)
            continue;
        const QRectF frame = tablegrid::nameFieldFrame(bounds, grid, m_colLines, static_cast<int>(i));
        m_nameFields[i]->setGeometry(frame.toRect());
    }
}

void TableGridOverlayView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutFields();
}

void TableGridOverlayView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // Comes before the test for an empty grid, because the widget has promised to paint all its
    // pixels.
    painter.fillRect(rect(), palette().color(QPalette::Base));
    const QRectF grid = currentGridRect();
    m_lastGridRect = grid;
    if (grid.isEmpty())
        return;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    if (!m_image.isNull() && m_image.width() > 0 && m_image.height() > 0) {
        painter.drawImage(grid, m_image, QRectF(m_image.rect()));
    } else {
        QFont f = font();
        f.setPixelSize(11);
        painter.setFont(f);
        QColor tertiary = palette().color(QPalette::WindowText);
        tertiary.setAlphaF(0.35f);
        painter.setPen(tertiary);
        painter.drawText(grid, Qt::AlignCenter, QStringLiteral("(%1)").arg(QString::fromUtf8(kNotCaptured)));
    }

    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(yellow(0.9), 1.5));
    painter.drawRect(grid.adjusted(0.5, 0.5, -0.5, -0.5));

    painter.setPen(QPen(yellow(0.85), 1));
    for (double f : m_colLines) {
        const double x = grid.left() + f * grid.width();
        painter.drawLine(QPointF(x, grid.top()), QPointF(x, grid.bottom()));
    }
    for (double f : m_rowLines) {
        const double y = grid.top() + f * grid.height();
        painter.drawLine(QPointF(grid.left(), y), QPointF(grid.right(), y));
    }

    // Draws one handle with two grip strokes 4 pixels apart, running vertically for column handles
    // and horizontally for row handles.
    auto handle = [&](const QRectF& h, bool dragged, bool vertical) {
        QPainterPath path;
        path.addRoundedRect(h, 3, 3);
        painter.fillPath(path, dragged ? yellow(1.0) : yellow(0.75));
        QColor grip(0, 0, 0);
        grip.setAlphaF(0.35f);
        painter.setPen(QPen(grip, 1));
        if (vertical) {
            for (double dx : {-2.0, 2.0})
                painter.drawLine(QPointF(h.center().x() + dx, h.top() + 2),
                                 QPointF(h.center().x() + dx, h.bottom() - 2));
        } else {
            for (double dy : {-2.0, 2.0})
                painter.drawLine(QPointF(h.left() + 2, h.center().y() + dy),
                                 QPointF(h.right() - 2, h.center().y() + dy));
        }
    };
    for (std::size_t i = 0; i < m_colLines.size(); ++i) {
        const double x = grid.left() + m_colLines[i] * grid.width();
        const bool dragged = m_isDragging && m_dragAxis == tablegrid::Axis::col && m_dragIndex == static_cast<int>(i);
        // Starts 3 pixels below the image and ends at 16, within the 20 that gridRect() leaves
        // free; the row handles do the same on the right.
        handle(QRectF(x - 5, grid.bottom() + 3, 10, 13), dragged, true);
    }
    for (std::size_t i = 0; i < m_rowLines.size(); ++i) {
        const double y = grid.top() + m_rowLines[i] * grid.height();
        const bool dragged = m_isDragging && m_dragAxis == tablegrid::Axis::row && m_dragIndex == static_cast<int>(i);
        handle(QRectF(grid.right() + 3, y - 5, 13, 10), dragged, false);
    }
}

// Shows the resize cursor within 8 pixels of a line and as far out as the end of its handle.
// Columns are tested first, so they win at a crossing. During a drag the cursor stays as it is.
void TableGridOverlayView::updateCursor(const QPointF& p)
{
    if (m_isDragging)
        return;
    const QRectF grid = m_lastGridRect;
    if (grid.isEmpty()) {
        unsetCursor();
        return;
    }
    for (double f : m_colLines) {
        const double x = grid.left() + f * grid.width();
        if (QRectF(x - 8, grid.top(), 16, grid.height() + 16).contains(p)) {
            setCursor(Qt::SizeHorCursor);
            return;
        }
    }
    for (double f : m_rowLines) {
        const double y = grid.top() + f * grid.height();
        if (QRectF(grid.left(), y - 8, grid.width() + 16, 16).contains(p)) {
            setCursor(Qt::SizeVerCursor);
            return;
        }
    }
    unsetCursor();
}

// Starts a drag on the picked line without moving it yet. The distance to the pointer is not kept,
// so the first move brings the line to the pointer, a jump of up to 8 pixels.
void TableGridOverlayView::mousePressEvent(QMouseEvent* event)
{
    const QRectF grid = m_lastGridRect;
    if (grid.isEmpty() || event->button() != Qt::LeftButton)
        return;
    auto pick = tablegrid::pickLine(grid, m_rowLines, m_colLines, event->position());
    if (!pick)
        return;
    m_dragAxis = pick->axis;
    m_dragIndex = pick->index;
    m_isDragging = true;
    update();
}

void TableGridOverlayView::mouseMoveEvent(QMouseEvent* event)
{
    const QRectF grid = m_lastGridRect;
    if (!m_isDragging || !m_dragAxis || grid.isEmpty()) {
        updateCursor(event->position());
        return;
    }
    const QPointF p = event->position();
    if (*m_dragAxis == tablegrid::Axis::col) {
        // The setters may replace the lists in the middle of a drag, so the index is checked on
        // each move.
        if (m_dragIndex < 0 || m_dragIndex >= static_cast<int>(m_colLines.size()))
            return;
        // Pixels become a fraction of the grid: x 304 on a grid starting at 4 and 400 wide gives
        // 0.75.
        const double raw = (p.x() - grid.left()) / grid.width();
        m_colLines[static_cast<std::size_t>(m_dragIndex)] = tablegrid::clampedLine(m_colLines, m_dragIndex, raw);
        // A moved column line changes the width of the columns beside it, so their name fields
        // follow.
        layoutFields();
    } else {
        if (m_dragIndex < 0 || m_dragIndex >= static_cast<int>(m_rowLines.size()))
            return;
        const double raw = (p.y() - grid.top()) / grid.height();
        m_rowLines[static_cast<std::size_t>(m_dragIndex)] = tablegrid::clampedLine(m_rowLines, m_dragIndex, raw);
    }
    update();
}

void TableGridOverlayView::mouseReleaseEvent(QMouseEvent* event)
{
    if (!m_isDragging)
        return;
    // The drag has to end first, because updateCursor() does nothing while one is running.
    endDrag();
    updateCursor(event->position());
}

// Clears the drag state before calling out, so that setters called from onLinesChanged ask for a
// repaint as usual. The callback runs once per drag, even if the line did not move.
void TableGridOverlayView::endDrag()
{
    m_isDragging = false;
    m_dragAxis.reset();
    m_dragIndex = -1;
    update();
    if (onLinesChanged)
        onLinesChanged(m_rowLines, m_colLines);
}

}  // namespace zemblaro

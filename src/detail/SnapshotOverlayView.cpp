/*
 * Draws a picture fitted into a rounded frame and lets the user drag markers over it. The fitted
 * rectangle and its scale are kept in m_lastDrawRect and m_lastScale; painting, the marker
 * positions and the drag arithmetic all read them, so they must be refreshed when the picture or
 * the widget's size changes. Mouse positions are flipped to bottom-up coordinates and then go
 * through pressAt, dragTo and release, where a move has no effect unless the press picked a
 * marker. A drag step converts the point to whole picture units, stores them through the setters
 * and then reports them to onHandleDrag.
 */
#include "detail/SnapshotOverlayView.h"

#include "detail/DetailCardHelpers.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace zemblaro {

SnapshotOverlayView::SnapshotOverlayView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("snapshotOverlay"));
}

void SnapshotOverlayView::setImage(std::optional<QImage> image)
{
    m_image = std::move(image);
    // Has to follow the assignment, because the rectangle and scale are computed from m_image; a
    // repaint with the old rectangle would stretch the new picture.
    layoutPicture();
    update();
}

// Generates setters that repaint on a real change only, so a drag step that lands on the same
// whole unit costs nothing. They do not call onHandleDrag, so values set from outside are not
// reported back as a drag.
#define ZEMBLARO_OVERLAY_SETTER(name, member)                                                                          \
    void SnapshotOverlayView::name(std::int64_t value)                                                                 \
    {                                                                                                                  \
        if (member == value)                                                                                           \
            return;                                                                                                    \
        member = value;                                                                                                \
        update();                                                                                                      \
    }
ZEMBLARO_OVERLAY_SETTER(setOffsetX, m_offsetX)
ZEMBLARO_OVERLAY_SETTER(setOffsetY, m_offsetY)
ZEMBLARO_OVERLAY_SETTER(setStartOffsetX, m_startOffsetX)
ZEMBLARO_OVERLAY_SETTER(setStartOffsetY, m_startOffsetY)
#undef ZEMBLARO_OVERLAY_SETTER

void SnapshotOverlayView::setShowOffsetGuide(bool show)
{
    m_showOffsetGuide = show;
    update();
}

std::int64_t SnapshotOverlayView::roundAway(double value)
{
    // std::round rounds halves away from zero.
    return static_cast<std::int64_t>(std::round(value));
}

// Takes the smaller of the two ratios so that the whole picture fits, and enlarges small pictures
// too. A 200 x 100 picture in 300 x 240 gives min(1.5, 2.4) = 1.5, a size of 300 x 150 and an
// origin of (0, 45). Only the origin is rounded. Both sides of the picture must be above zero,
// which layoutPicture checks before calling.
QRectF SnapshotOverlayView::fittedRect(const QSizeF& image, const QSizeF& bounds, double* scale)
{
    const double s = std::min(bounds.width() / image.width(), bounds.height() / image.height());
    const double w = image.width() * s;
    const double h = image.height() * s;
    if (scale)
        *scale = s;
    return QRectF(static_cast<double>(roundAway((bounds.width() - w) / 2)),
                  static_cast<double>(roundAway((bounds.height() - h) / 2)),
                  w,
                  h);
}

void SnapshotOverlayView::layoutPicture()
{
    if (!m_image || m_image->isNull()) {
        // The empty rectangle has width 0, which makes pressAt and dragTo return early;
        // m_lastScale keeps its former value.
        m_lastDrawRect = QRectF();
        return;
    }
    const QSizeF size = m_image->size();
    if (size.width() <= 0 || size.height() <= 0) {
        m_lastDrawRect = QRectF(0, 0, width(), height());
        m_lastScale = 1;
        return;
    }
    m_lastDrawRect = fittedRect(size, QSizeF(width(), height()), &m_lastScale);
}

void SnapshotOverlayView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    layoutPicture();
}

QPointF SnapshotOverlayView::startPoint() const
{
    const QPointF c = m_lastDrawRect.center();
    return c + m_lastScale * QPointF(static_cast<double>(m_startOffsetX), static_cast<double>(m_startOffsetY));
}

// The end is stored relative to the start, so both offsets are added before scaling. With scale
// 0.5, start offset 20 and offset 10, the end lies 15 view units right of the centre.
QPointF SnapshotOverlayView::endPoint() const
{
    const QPointF c = m_lastDrawRect.center();
    return c
        + m_lastScale
        * QPointF(static_cast<double>(m_startOffsetX + m_offsetX), static_cast<double>(m_startOffsetY + m_offsetY));
}

void SnapshotOverlayView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-unit inset puts the 1 wide border on pixel centres and keeps it inside the widget.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath rounded;
    rounded.addRoundedRect(frame, 6, 6);
    painter.fillPath(rounded, palette().color(QPalette::Base));

    if (m_image && !m_image->isNull()) {
        painter.save();
        // Cuts the picture at the rounded corners. The restore below lifts the clip again, so
        // markers near the edge are drawn whole.
        painter.setClipPath(rounded);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The geometry has its origin at the bottom; Qt draws from the top.
        const QRectF r = m_lastDrawRect;
        // A rectangle flips by its upper edge, y plus height. In a view 241 high, a picture 150
        // high has its y rounded from 45.5 to 46, so it is drawn from 241 - 46 - 150 = 45.
        const QRectF target(r.x(), height() - r.y() - r.height(), r.width(), r.height());
        painter.drawImage(target, *m_image);
        painter.restore();

        const bool drawable = m_image->width() > 0 && m_image->height() > 0;
        if (m_showOffsetGuide && drawable) {
            const QColor blue(0, 122, 255);
            QColor translucent = blue;
            translucent.setAlphaF(0.6f);
            const QPointF s = flipped(startPoint());
            painter.setPen(Qt::NoPen);
            painter.setBrush(translucent);
            painter.drawEllipse(s, 5, 5);
            if (m_offsetX != 0 || m_offsetY != 0) {
                // In the upward geometry, then flipped for drawing.
                const QPointF S = startPoint();
                const QPointF E = endPoint();
                const QPointF v = E - S;
                const double L = std::hypot(v.x(), v.y());
                const QPointF u = L > 0 ? v / L : QPointF(0, 0);
                // The head is 10 long, or as long as the whole arrow when that is shorter. For L =
                // 30 the shaft ends at 20 and the head's corners lie 5.5 to each side; for L = 6
                // the head starts at S. Ending the shaft at B keeps its round cap from showing
                // past the tip.
                const double h = std::min(L, 10.0);
                const QPointF B = E - h * u;
                const QPointF w1 = B + 0.55 * h * QPointF(-u.y(), u.x());
                const QPointF w2 = B + 0.55 * h * QPointF(u.y(), -u.x());
                QPen line(blue, 2);
                line.setCapStyle(Qt::RoundCap);
                painter.setPen(line);
                painter.drawLine(flipped(S), flipped(B));
                painter.setPen(Qt::NoPen);
                painter.setBrush(blue);
                const QPointF head[3] = {flipped(E), flipped(w1), flipped(w2)};
                painter.drawPolygon(head, 3);
                painter.setBrush(QColor(255, 204, 0));
                painter.drawEllipse(flipped(E), 2.5, 2.5);
            }
        }
    }
    painter.setPen(QPen(separatorColor(palette()), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(rounded);
}

void SnapshotOverlayView::pressAt(QPointF point)
{
    m_activeDrag.reset();
    if (!m_showOffsetGuide || !m_image || m_image->isNull() || m_lastDrawRect.width() <= 0 || m_lastScale <= 0)
        return;
    const QPointF S = startPoint();
    const QPointF E = (m_offsetX == 0 && m_offsetY == 0) ? S : endPoint();
    const double dS = std::hypot(point.x() - S.x(), point.y() - S.y());
    const double dE = std::hypot(point.x() - E.x(), point.y() - E.y());
    // A fixed start is ignored even when it is nearer. Otherwise the nearer marker within reach
    // wins and a tie goes to the end, so when both lie on the same spot the end is the one pulled
    // away.
    if (m_startFixed) {
        if (dE <= kGrabDistance)
            m_activeDrag = DragTarget::end;
    } else if (dE <= kGrabDistance && dE <= dS) {
        m_activeDrag = DragTarget::end;
    } else if (dS <= kGrabDistance) {
        m_activeDrag = DragTarget::start;
    }
    if (m_activeDrag)
        setCursor(Qt::ClosedHandCursor);
}

void SnapshotOverlayView::dragTo(QPointF point, bool shift)
{
    if (!m_activeDrag || m_lastDrawRect.width() <= 0 || m_lastScale <= 0)
        return;
    const QRectF r = m_lastDrawRect;
    // Keeps the dragged marker on the picture: with a rectangle 300 wide and scale 1.5, ix stays
    // within -100 to 100. The end that follows a dragged start is not clamped.
    const double x = std::clamp(point.x(), r.left(), r.right());
    const double y = std::clamp(point.y(), r.top(), r.bottom());
    const std::int64_t ix = roundAway((x - r.center().x()) / m_lastScale);
    const std::int64_t iy = roundAway((y - r.center().y()) / m_lastScale);
    std::int64_t sx = m_startOffsetX, sy = m_startOffsetY, ex = 0, ey = 0;
    if (*m_activeDrag == DragTarget::start) {
        sx = ix;
        sy = iy;
        // Moving the start carries the end along, so the offset between them stays the same.
        ex = ix + m_offsetX;
        ey = iy + m_offsetY;
    } else if (!shift) {
        ex = ix;
        ey = iy;
    } else if (std::llabs(ix - sx) < std::llabs(iy - sy)) {
        ex = sx;
        ey = iy;
    } else {
        ex = ix;
        ey = sy;
    }
    // The view's own values are set before the callback runs, so a callback that reads them or
    // sets them again meets the new state.
    setStartOffsetX(sx);
    setStartOffsetY(sy);
    setOffsetX(ex - sx);
    setOffsetY(ey - sy);
    if (onHandleDrag)
        onHandleDrag(sx, sy, ex, ey);
}

void SnapshotOverlayView::release()
{
    if (!m_activeDrag)
        return;
    m_activeDrag.reset();
    setCursor(Qt::ArrowCursor);
}

void SnapshotOverlayView::mousePressEvent(QMouseEvent* event)
{
    pressAt(flipped(event->position()));
}

void SnapshotOverlayView::mouseMoveEvent(QMouseEvent* event)
{
    dragTo(flipped(event->position()), event->modifiers().testFlag(Qt::ShiftModifier));
}

void SnapshotOverlayView::mouseReleaseEvent(QMouseEvent*)
{
    release();
}

}  // namespace zemblaro

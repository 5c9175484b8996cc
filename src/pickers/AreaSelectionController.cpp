#include "pickers/AreaSelectionController.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <algorithm>
#include <cmath>

namespace zemblaro {

namespace {

const QColor kYellow(255, 204, 0);
const QColor kDim(0, 0, 0, 82);  // black at alpha 0.32

// Compares with exactly zero, which relies on selections having non-negative sizes;
// handleMouseDragged() and resized() see to that.
bool nullOrEmpty(const Rect& r)
{
    return r.width == 0 || r.height == 0;
}

QFont sizeLabelFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(12);
    font.setWeight(QFont::Medium);
    return font;
}

}  // namespace

AreaSelectionController::AreaSelectionController() = default;

AreaSelectionController::~AreaSelectionController()
{
    closePanels();
}

double AreaSelectionController::mainScreenHeight()
{
    // The root window's height in pixels: the screens of one root share one coordinate space.
    return ScreenPixels::current().pixelBounds().maxY();
}

// Converts to pixels first and flips afterwards, because the height used for the flip is in
// pixels. With a height of 1080, a point 200 pixels from the top gets y = 880.
Point AreaSelectionController::toGlobalNS(QPointF qtGlobal)
{
    const ScreenPixels screens = ScreenPixels::current();
    const Point p = screens.toPixels(qtGlobal);
    return {p.x, screens.pixelBounds().maxY() - p.y};
}

// The top edge in Qt's downward direction comes from maxY, not from y: at height 1080, a rectangle
// with y = 100 and height 200 starts at 1080 - 300 = 780.
QRectF AreaSelectionController::toQtGlobal(const Rect& r, const ScreenScale& screen)
{
    return ScreenPixels::fromPixels(Rect{r.x, mainScreenHeight() - r.maxY(), r.width, r.height}, screen);
}

void AreaSelectionController::begin()
{
    // A panel can outlive the controller because it is deleted through the event loop, so its
    // callbacks hold this weak pointer and do nothing once the controller is gone.
    std::weak_ptr<AreaSelectionController*> weak = m_self;
    auto with = [weak](auto f) {
        return [weak, f](auto... args) {
            if (auto self = weak.lock())
                f(**self, args...);
        };
    };
    // Every screen's picture first, before any panel covers it.
    std::vector<std::pair<QScreen*, QPixmap>> screens;
    for (QScreen* screen : QGuiApplication::screens())
        screens.emplace_back(screen, screen->grabWindow(0));
    for (auto& [screen, picture] : screens) {
        auto* view = new AreaSelectionView(ScreenPixels::scaleOf(*screen));
        view->background = picture;
        view->handleHitTest = [weak](Point p, double tolerance) {
            auto self = weak.lock();
            // Handles exist only in editing, so nothing can be hit while a rectangle is still
            // being drawn.
            if (!self || (*self)->m_phase == Phase::creating)
                return AreaResizeHandle::outside;
            return hitTest((*self)->m_globalSelectionNS, p, tolerance);
        };
        QPointer<AreaSelectionView> weakView(view);
        view->onMouseDown = with([weakView](AreaSelectionController& c, Point p) {
            c.handleMouseDown(p, weakView ? weakView->pixelGrabTolerance() : grabTolerance);
        });
        view->onMouseDragged = with([](AreaSelectionController& c, Point p) { c.handleMouseDragged(p); });
        view->onMouseUp = with([](AreaSelectionController& c, Point) { c.handleMouseUp(); });
        view->onCommit = with([](AreaSelectionController& c) { c.finish(false); });
        view->onCancel = with([](AreaSelectionController& c) { c.cancel(); });
        m_panels.emplace_back(view);
        view->show();
        view->raise();
    }
    if (!m_panels.empty()) {
        m_panels.front()->activateWindow();
        m_panels.front()->setFocus();
    }
    updateViews();
}

void AreaSelectionController::closePanels()
{
    // The list is emptied first, so a second call, such as the destructor's after finish(), finds
    // nothing left to close.
    auto panels = std::exchange(m_panels, {});
    for (auto& panel : panels) {
        if (!panel)
            continue;
        panel->hide();
        panel->onMouseDown = nullptr;
        panel->onMouseDragged = nullptr;
        panel->onMouseUp = nullptr;
        panel->onCommit = nullptr;
        panel->onCancel = nullptr;
        panel->handleHitTest = nullptr;
        // Closing can start in the panel's own key handler, so the panel has to survive until
        // control is back in the event loop.
        panel->deleteLater();
    }
}

void AreaSelectionController::finish(bool cancelled)
{
    std::optional<Rect> result;
    if (!cancelled) {
        const Rect& s = m_globalSelectionNS;
        // Return without a usable rectangle is ignored and leaves the overlay open: a selection of
        // 4 x 50 fails on its width.
        if (m_phase != Phase::editing || s.width < minDragSize || s.height < minDragSize)
            return;  // the user keeps adjusting
        double h = mainScreenHeight();
        // Without a positive screen height the selection's own top edge serves as the reference,
        // which puts the result at y = 0.
        if (h <= 0)
            h = s.maxY();
        result = Rect{s.minX(), h - s.maxY(), s.width, s.height};
    }
    closePanels();
    // Emptied before the call, so a later finish() or cancel() cannot deliver a second result. No
    // member is used after the callback.
    auto done = std::exchange(onFinish, nullptr);
    if (done)
        done(result);
}

void AreaSelectionController::cancel()
{
    closePanels();
    auto done = std::exchange(onFinish, nullptr);
    if (done)
        done(std::nullopt);
}

// Tests corners before edges and edges before the interior, so overlapping grab zones resolve to
// the more specific part. y points up here, so the top edge is maxY. For a rectangle at (100, 100)
// sized 200 x 100 with t = 10, the point (105, 195) is 5 from the left and 5 from the top and
// gives topLeft, while (200, 195) gives top.
AreaResizeHandle AreaSelectionController::hitTest(const Rect& rect, Point p, double t)
{
    using H = AreaResizeHandle;
    if (nullOrEmpty(rect))
        return H::outside;
    const double minX = rect.minX();
    const double maxX = rect.maxX();
    const double minY = rect.minY();
    const double maxY = rect.maxY();
    if (!(minX - t <= p.x && p.x <= maxX + t && minY - t <= p.y && p.y <= maxY + t))
        return H::outside;
    const double dL = std::abs(p.x - minX);
    const double dR = std::abs(p.x - maxX);
    const double dT = std::abs(p.y - maxY);
    const double dB = std::abs(p.y - minY);
    const bool nearX = std::min(dL, dR) <= t;
    if (dT <= t && nearX)
        return dL <= t ? H::topLeft : H::topRight;
    if (dB <= t) {
        // Both horizontal edges are within reach only when the selection is flat. At height 15 and
        // t = 10, a point 8 above the bottom is 7 below the top and, away from the sides, counts
        // as top.
        if (nearX || dT <= t) {
            if (dL <= t)
                return H::bottomLeft;
            if (dR <= t)
                return H::bottomRight;
            return H::top;
        }
        return H::bottom;
    }
    if (dT <= t)
        return H::top;
    if (dL <= t)
        return H::left;
    if (dR <= t)
        return H::right;
    if (p.x >= minX && p.x < maxX && p.y >= minY && p.y < maxY)
        return H::inside;
    return H::outside;
}

// Moves only the edges the handle controls, then rebuilds the rectangle from the smaller and the
// larger edge, so it can be pulled through itself. With left = 100, right = 150 and dx = -80 on
// the right handle, right becomes 70 and the result has x = 70 and width 30.
Rect AreaSelectionController::resized(AreaResizeHandle handle, const Rect& rect, double dx, double dy)
{
    using H = AreaResizeHandle;
    if (handle == H::inside)
        return {rect.x + dx, rect.y + dy, rect.width, rect.height};
    double left = rect.minX();
    double right = rect.maxX();
    double bottom = rect.minY();
    double top = rect.maxY();
    switch (handle) {
    case H::topLeft:
        left += dx;
        top += dy;
        break;
    case H::top:
        top += dy;
        break;
    case H::topRight:
        right += dx;
        top += dy;
        break;
    case H::left:
        left += dx;
        break;
    case H::right:
        right += dx;
        break;
    case H::bottomLeft:
        left += dx;
        bottom += dy;
        break;
    case H::bottom:
        bottom += dy;
        break;
    case H::bottomRight:
        right += dx;
        bottom += dy;
        break;
    default:
        break;
    }
    return {std::min(left, right), std::min(bottom, top), std::abs(right - left), std::abs(top - bottom)};
}

// In editing, a press on the rectangle or a handle starts an adjustment; a press elsewhere
// discards the rectangle and starts a new one at that point.
void AreaSelectionController::handleMouseDown(Point p, double tolerance)
{
    if (m_phase == Phase::editing) {
        AreaResizeHandle part = hitTest(m_globalSelectionNS, p, tolerance);
        if (part != AreaResizeHandle::outside) {
            m_activeHandle = part;
            m_dragAnchorGlobalNS = p;
            m_rectAtDragStartNS = m_globalSelectionNS;
            return;
        }
        m_phase = Phase::creating;
    }
    m_dragStartGlobalNS = p;
    m_globalSelectionNS = {p.x, p.y, 0, 0};
    updateViews();
}

void AreaSelectionController::handleMouseDragged(Point p)
{
    if (m_phase == Phase::editing) {
        if (!m_dragAnchorGlobalNS)
            return;
        // Applies the whole movement since the press to the rectangle as it was then. Adding small
        // steps to the current one would move the wrong edge once an edge has crossed its
        // opposite.
        m_globalSelectionNS = resized(
            m_activeHandle, m_rectAtDragStartNS, p.x - m_dragAnchorGlobalNS->x, p.y - m_dragAnchorGlobalNS->y);
    } else {
        if (!m_dragStartGlobalNS)
            return;
        Point s = *m_dragStartGlobalNS;
        m_globalSelectionNS = {std::min(p.x, s.x), std::min(p.y, s.y), std::abs(p.x - s.x), std::abs(p.y - s.y)};
    }
    updateViews();
}

void AreaSelectionController::handleMouseUp()
{
    // Only a new rectangle is measured here. One shrunk below the minimum while editing stays on
    // screen, and finish() refuses it until it is enlarged.
    if (m_phase == Phase::creating) {
        if (m_globalSelectionNS.width >= minDragSize && m_globalSelectionNS.height >= minDragSize)
            m_phase = Phase::editing;
        else
            m_globalSelectionNS = {};
    }
    m_dragStartGlobalNS.reset();
    m_dragAnchorGlobalNS.reset();
    m_activeHandle = AreaResizeHandle::outside;
    updateViews();
}

void AreaSelectionController::updateViews()
{
    for (auto& panel : m_panels) {
        if (!panel)
            continue;
        panel->isEditing = m_phase == Phase::editing;
        panel->globalSelectionNS = m_globalSelectionNS;
        panel->update();
    }
}

// AreaSelectionView

AreaSelectionView::AreaSelectionView(ScreenScale screen)
    : QWidget(nullptr,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint
                  | Qt::NoDropShadowWindowHint)
    , screenScale(screen)
    , screenGeometry(screen.geometry)
{
    setObjectName("AreaSelectionView");
    // Qt does not clear the widget before painting, so paintEvent() has to cover the whole area
    // itself, with the picture or with black.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Move events must arrive without a pressed button, or the cursor would not react to the
    // handles on hover.
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    // Qt places the panel on the screen's pixels: the same corner, the size times the ratio.
    setGeometry(screenGeometry);
    setCursor(Qt::CrossCursor);
}

double AreaSelectionView::pixelGrabTolerance() const
{
    // Hit testing works in pixels, so the 10 points become 20 pixels at ratio 2. A ratio that is
    // not positive counts as 1.
    return AreaSelectionController::grabTolerance * (screenScale.ratio > 0 ? screenScale.ratio : 1.0);
}

Qt::CursorShape AreaSelectionView::cursorFor(Point p) const
{
    if (!isEditing || !handleHitTest)
        return Qt::CrossCursor;
    switch (handleHitTest(p, pixelGrabTolerance())) {
    case AreaResizeHandle::top:
    case AreaResizeHandle::bottom:
        return Qt::SizeVerCursor;
    case AreaResizeHandle::left:
    case AreaResizeHandle::right:
        return Qt::SizeHorCursor;
    case AreaResizeHandle::inside:
        return Qt::OpenHandCursor;
    // Corners end up here too, so they show the same cross as the area outside.
    default:
        return Qt::CrossCursor;
    }
}

void AreaSelectionView::mousePressEvent(QMouseEvent* event)
{
    if (onMouseDown)
        onMouseDown(AreaSelectionController::toGlobalNS(event->globalPosition()));
}

void AreaSelectionView::mouseMoveEvent(QMouseEvent* event)
{
    Point p = AreaSelectionController::toGlobalNS(event->globalPosition());
    if ((event->buttons() & Qt::LeftButton) && onMouseDragged)
        onMouseDragged(p);
    else
        setCursor(cursorFor(p));
}

void AreaSelectionView::mouseReleaseEvent(QMouseEvent* event)
{
    Point p = AreaSelectionController::toGlobalNS(event->globalPosition());
    if (onMouseUp)
        onMouseUp(p);
    // onMouseUp has already refreshed isEditing through updateViews(), so a finished drag shows
    // the editing cursor without another move.
    setCursor(cursorFor(p));
}

void AreaSelectionView::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (onCommit)
            onCommit();
        return;
    case Qt::Key_Escape:
        if (onCancel)
            onCancel();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

QString AreaSelectionView::sizeLabelText(const Rect& selection)
{
    return QString::number(static_cast<long long>(std::trunc(selection.width))) + " × "
        + QString::number(static_cast<long long>(std::trunc(selection.height)));
}

QRectF AreaSelectionView::localSelection() const
{
    // The selection is shared by all panels, so after subtracting this panel's corner it can lie
    // partly or wholly outside the widget, where painting is clipped.
    return AreaSelectionController::toQtGlobal(globalSelectionNS, screenScale).translated(-screenGeometry.topLeft());
}

QRectF AreaSelectionView::sizeLabelBox() const
{
    if (nullOrEmpty(globalSelectionNS))
        return {};
    const QRectF local = localSelection();
    QFontMetricsF metrics(sizeLabelFont());
    QSizeF box(metrics.horizontalAdvance(sizeLabelText(globalSelectionNS)) + 12, metrics.height() + 6);
    // With a box 20 high and a selection starting at 10, 10 - 4 - 20 is negative, so the label
    // goes below. The limit there keeps it on the panel when the selection also reaches the bottom
    // edge.
    double top = local.top() - 4 - box.height();
    if (top < 0)
        top = std::min(local.bottom() + 4, screenGeometry.height() - box.height());
    return {QPointF(local.left(), top), box};
}

QFont AreaSelectionView::hintFont() const
{
    QFont hint = font();
    hint.setPixelSize(13);
    hint.setWeight(QFont::DemiBold);
    return hint;
}

QRectF AreaSelectionView::hintBox() const
{
    if (!isEditing || nullOrEmpty(globalSelectionNS))
        return {};
    const QRectF local = localSelection();
    QFontMetricsF metrics(hintFont());
    const QSizeF pill(metrics.horizontalAdvance(QWidget::tr(AreaSelectionController::kEnterHint)) + 20,
                      metrics.height() + 12);
    if (pill.width() + 8 > local.width() || pill.height() + 8 > local.height())
        return {};
    return {QPointF(local.center().x() - pill.width() / 2, local.center().y() - pill.height() / 2), pill};
}

void AreaSelectionView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (!background.isNull())
        painter.drawPixmap(rect(), background);
    else
        painter.fillRect(rect(), Qt::black);

    const QRectF bounds = rect();
    if (globalSelectionNS == Rect{} || nullOrEmpty(globalSelectionNS)) {
        painter.fillRect(bounds, kDim);
        return;
    }
    const QRectF local = localSelection();
    QPainterPath dim;
    dim.setFillRule(Qt::OddEvenFill);
    dim.addRect(bounds);
    dim.addRect(local);
    painter.fillPath(dim, kDim);
    painter.setPen(QPen(kYellow, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(local);

    if (isEditing && local.width() > 0 && local.height() > 0) {
        const double xs[] = {local.left(), local.center().x(), local.right()};
        const double ys[] = {local.bottom(), local.center().y(), local.top()};
        for (int row = 0; row < 3; ++row) {
            for (int col = 0; col < 3; ++col) {
                if (row == 1 && col == 1)
                    continue;
                QRectF square(xs[col] - 4, ys[row] - 4, 8, 8);
                painter.fillRect(square, Qt::white);
                painter.setPen(QPen(kYellow, 1));
                painter.drawRect(square.adjusted(0.5, 0.5, -0.5, -0.5));
            }
        }
        const QRectF pillRect = hintBox();
        if (!pillRect.isEmpty()) {
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0, 0, 0, 153));
            painter.drawRoundedRect(pillRect, 6, 6);
            painter.setRenderHint(QPainter::Antialiasing, false);
            painter.setFont(hintFont());
            painter.setPen(Qt::white);
            painter.drawText(pillRect.adjusted(10, 6, -10, -6),
                             Qt::AlignLeft | Qt::AlignVCenter,
                             QWidget::tr(AreaSelectionController::kEnterHint));
        }
    }

    const QRectF boxRect = sizeLabelBox();
    const QString label = sizeLabelText(globalSelectionNS);
    painter.fillRect(boxRect, QColor(0, 0, 0, 191));
    painter.setFont(sizeLabelFont());
    painter.setPen(Qt::white);
    painter.drawText(boxRect.adjusted(6, 3, -6, -3), Qt::AlignLeft | Qt::AlignVCenter, label);
}

}  // namespace zemblaro

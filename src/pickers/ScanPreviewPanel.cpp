#include "pickers/ScanPreviewPanel.h"

#include "ui/ScreenPixels.h"

#include "core/MainQueue.h"

#include <QCursor>
#include <QEvent>
#include <QPainter>
#include <QRegion>

#include <algorithm>

namespace zemblaro {

ScanPreviewPanel::ScanPreviewPanel(std::shared_ptr<InputObserver> observer)
    : QWidget(nullptr,
              Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint
                  | Qt::WindowTransparentForInput | Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint)
    , m_observer(std::move(observer))
{
    setObjectName("ScanPreviewPanel");
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

ScanPreviewPanel::~ScanPreviewPanel()
{
    hidePreview();
}

void ScanPreviewPanel::showPreview(QSize size)
{
    m_size = QSize(std::max(size.width(), kMinimumSide), std::max(size.height(), kMinimumSide));
    followPointer();
    show();
    raise();
    update();
    std::weak_ptr<ScanPreviewPanel*> weak = m_self;
    if (m_observer && !m_moveMonitor) {
        m_moveMonitor = m_observer->observe(
            [weak](const ObservedInput& input) {
                if (input.type == InputEventType::mouseMoved || input.type == InputEventType::leftMouseDragged) {
                    // The observer's position is in exact pixels; Qt's is in whole points.
                    MainQueue::post([weak, at = input.location] {
                        if (auto self = weak.lock())
                            (*self)->followPointer(at);
                    });
                }
                return InputDisposition::pass;
            },
            InputInterest{.pointerMotion = true});
    }
    if (!m_localMoveMonitor) {
        m_localMoveMonitor = std::make_unique<LocalEventMonitor>([weak](QObject*, QEvent* event) {
            if (event->type() == QEvent::MouseMove) {
                if (auto self = weak.lock())
                    (*self)->followPointer();
            }
            return false;
        });
    }
}

void ScanPreviewPanel::hidePreview()
{
    if (m_moveMonitor) {
        m_moveMonitor->dispose();
        m_moveMonitor.reset();
    }
    LocalEventMonitor::release(m_localMoveMonitor);
    hide();
}

void ScanPreviewPanel::followPointer(std::optional<Point> pointer)
{
    // Top-left screen coordinates: the frame centred on the pointer is the same rectangle as in
    // window-system coordinates, so no flip is needed here.
    const ScreenPixels screens = ScreenPixels::current();
    const Point at = pointer ? *pointer : screens.toPixels(QCursor::pos());
    const Rect frame{at.x - m_size.width() / 2,
                     at.y - m_size.height() / 2,
                     static_cast<double>(m_size.width()),
                     static_cast<double>(m_size.height())};
    setGeometry(screens.coveringQtRect(frame));
    update();
}

void ScanPreviewPanel::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // Only the outline is part of the window: without a compositor a translucent window would
    // hide what lies below it, and the wash is faint enough to go without.
    QRegion outer(rect());
    QRegion inner(rect().adjusted(kLineWidth, kLineWidth, -kLineWidth, -kLineWidth));
    setMask(outer.subtracted(inner));
}

void ScanPreviewPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.fillRect(rect(), QColor(255, 255, 255, 20));  // white at alpha 0.08
    QPen pen(QColor(255, 204, 0), kLineWidth);            // the system yellow
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    QRectF inset = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    painter.drawRect(inset);
}

}  // namespace zemblaro

/*
 * Turns pointer moves into captures, one at a time. Moves seen by either monitor set the pending
 * position; captureIfIdle() takes it, captures on a pool thread and posts the result back to the
 * main thread, where the next pending position is taken. Session state is touched only on the main
 * thread, and posted work finds the session through a weak reference.
 */
#include "pickers/PickerCaptureSession.h"

#include "ui/ScreenPixels.h"

#include "core/MainQueue.h"

#include <QCursor>
#include <QEvent>
#include <QThreadPool>

namespace zemblaro {

PickerCaptureSession::PickerCaptureSession(QSizeF size,
                                           std::shared_ptr<InputObserver> observer,
                                           Capture capture,
                                           PointerLocation pointer)
    : m_size(size)
    , m_observer(std::move(observer))
    , m_capture(std::move(capture))
    , m_pointer(std::move(pointer))
{}

PickerCaptureSession::~PickerCaptureSession()
{
    stop();
}

PickerCaptureSession::PointerLocation PickerCaptureSession::qtPointer(double mainScreenHeight)
{
    return [mainScreenHeight] {
        const Point p = ScreenPixels::current().toPixels(QCursor::pos());
        // Flips y from top-down to bottom-up: on a screen 1080 high, a pointer at y 200 becomes y
        // 880.
        return Point{p.x, mainScreenHeight - p.y};
    };
}

void PickerCaptureSession::start()
{
    if (!m_stopped && m_pointer) {
        m_pendingPoint = m_pointer();
        captureIfIdle();
    }
    std::weak_ptr<PickerCaptureSession*> weak = m_self;
    if (m_observer && !m_globalMonitor) {
        m_globalMonitor = m_observer->observe(
            [weak](const ObservedInput& input) {
                if (input.type == InputEventType::mouseMoved || input.type == InputEventType::leftMouseDragged) {
                    MainQueue::post([weak] {
                        if (auto self = weak.lock())
                            (*self)->pointerMoved();
                    });
                }
                return InputDisposition::pass;
            },
            InputInterest{.pointerMotion = true});
    }
    if (!m_localMonitor) {
        m_localMonitor = std::make_unique<LocalEventMonitor>([weak](QObject*, QEvent* event) {
            if (event->type() == QEvent::MouseMove) {
                if (auto self = weak.lock())
                    (*self)->pointerMoved();
            }
            // Moves are only watched, so the program's own windows still receive them.
            return false;
        });
    }
}

std::optional<cv::Mat> PickerCaptureSession::stop()
{
    m_stopped = true;
    m_pendingPoint.reset();
    if (m_globalMonitor) {
        m_globalMonitor->dispose();
        m_globalMonitor.reset();
    }
    LocalEventMonitor::release(m_localMonitor);
    return m_lastImage;
}

void PickerCaptureSession::finish(Point at, std::function<void(std::optional<cv::Mat>)> done)
{
    stop();
    if (!m_capture) {
        // Posted even without a capture, so that `done` never runs inside finish() itself.
        MainQueue::post([done = std::move(done)] {
            if (done)
                done(std::nullopt);
        });
        return;
    }
    // The task holds copies of the rectangle, the capture and `done`, and no reference to the
    // session, which may be gone before it ends.
    QThreadPool::globalInstance()->start([rect = rectAt(at), capture = m_capture, done = std::move(done)] {
        std::optional<cv::Mat> image = capture(rect);
        MainQueue::post([done, image = std::move(image)] {
            if (done)
                done(image);
        });
    });
}

Rect PickerCaptureSession::rectAt(Point p) const
{
    // With a size of 200 by 100, the point (500, 300) gives an origin of (400, 250).
    return Rect{p.x - m_size.width() / 2, p.y - m_size.height() / 2, m_size.width(), m_size.height()};
}

void PickerCaptureSession::pointerMoved()
{
    if (m_stopped || !m_pointer)
        return;
    m_pendingPoint = m_pointer();
    captureIfIdle();
}

void PickerCaptureSession::captureIfIdle()
{
    if (m_isCapturing || m_stopped || !m_pendingPoint)
        return;
    // Taking the position out leaves the slot empty for moves that come during the capture. If A
    // is being captured while B and then C arrive, C replaces B and is captured next.
    Point p = *std::exchange(m_pendingPoint, std::nullopt);
    m_isCapturing = true;
    const Rect rect = rectAt(p);
    std::weak_ptr<PickerCaptureSession*> weak = m_self;
    QThreadPool::globalInstance()->start([weak, rect, capture = m_capture] {
        std::optional<cv::Mat> image;
        if (capture)
            image = capture(rect);
        MainQueue::post([weak, image = std::move(image)] {
            auto self = weak.lock();
            if (!self)
                return;
            PickerCaptureSession& session = **self;
            // A failed capture keeps the previous picture.
            if (image)
                session.m_lastImage = *image;
            // The flag must be cleared first, or captureIfIdle() would return at once. With no
            // position pending, the chain ends here until the next move.
            session.m_isCapturing = false;
            session.captureIfIdle();
        });
    });
}

}  // namespace zemblaro

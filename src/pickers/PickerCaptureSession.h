#pragma once

#include "pickers/LocalEventMonitor.h"

#include "core/Geometry.h"
#include "core/Observable.h"
#include "platform/InputObserver.h"

#include <QSizeF>

#include <opencv2/core/mat.hpp>

#include <functional>
#include <memory>
#include <optional>

namespace zemblaro {

// Keeps a picture of a fixed-size rectangle centred on the pointer up to date while the user
// moves it: one capture in flight at most, and pointer moves meanwhile only replace the one
// pending position, so the next capture is always of the newest one. A resting pointer stops the
// captures by itself. One session serves one pick. Main thread only; the capture itself runs on a
// pool thread.
class PickerCaptureSession
{
public:
    // Captures a rectangle in window-system coordinates (origin bottom left) with the pointer
    // drawn; runs on a pool thread. Nothing on failure.
    using Capture = std::function<std::optional<cv::Mat>(const Rect& rect)>;
    // The pointer in window-system coordinates.
    using PointerLocation = std::function<Point()>;

    PickerCaptureSession(QSizeF size,
                         std::shared_ptr<InputObserver> observer,
                         Capture capture,
                         PointerLocation pointer);
    ~PickerCaptureSession();
    PickerCaptureSession(const PickerCaptureSession&) = delete;
    PickerCaptureSession& operator=(const PickerCaptureSession&) = delete;

    // The pointer in window-system coordinates (root-window pixels), read from Qt and converted
    // through ScreenPixels, with `mainScreenHeight` (pixels) for the flip.
    static PointerLocation qtPointer(double mainScreenHeight);

    // Captures once at the pointer and starts following it.
    void start();
    // Ends the following; answers the newest successful capture (none when none succeeded yet).
    std::optional<cv::Mat> stop();
    // Ends the following and hands `done`, later on the main thread, one more capture centred on
    // `at` (window-system coordinates: where the click was, exact in pixels, which Qt's pointer
    // is not above a ratio of 1), nothing when it fails: the newest capture of the following may
    // show where the pointer was a moment before the click, or none may have come back yet.
    // `done` is called whether or not the session still exists then.
    void finish(Point at, std::function<void(std::optional<cv::Mat>)> done);

    QSizeF size() const { return m_size; }

    bool isCapturing() const { return m_isCapturing; }

private:
    void pointerMoved();
    void captureIfIdle();
    Rect rectAt(Point p) const;

    const QSizeF m_size;
    std::shared_ptr<InputObserver> m_observer;
    Capture m_capture;
    PointerLocation m_pointer;
    std::optional<Disposable> m_globalMonitor;
    std::unique_ptr<LocalEventMonitor> m_localMonitor;
    std::optional<Point> m_pendingPoint;
    bool m_isCapturing = false;
    bool m_stopped = false;
    std::optional<cv::Mat> m_lastImage;
    std::shared_ptr<PickerCaptureSession*> m_self = std::make_shared<PickerCaptureSession*>(this);
};

}  // namespace zemblaro

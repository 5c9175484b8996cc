/*
 * Runs a one-click pick of a screen point and provides two helpers for capturing around the
 * pointer. pickPoint starts a capture session and a mouse listener, then waits. A press is moved
 * to the main queue, where its location goes into the action and the session is closed with a
 * capture that is saved under the action's id. Click and cancel share one flag, so whichever comes
 * first settles the outcome and the other does nothing.
 */
#include "pickers/PointPick.h"

#include "pickers/PickButton.h"
#include "pickers/PickerCaptureSession.h"

#include "core/MainQueue.h"
#include "engine/InputListeners.h"

#include <QPointer>

namespace zemblaro {

PickerCaptureSession::Capture pickerCapture(PickerContext& context)
{
    ScreenCapture* capture = context.services().capture;
    if (!capture)
        return {};
    return [capture](const Rect& rect) -> std::optional<cv::Mat> {
        auto result = capture->captureScreen(rect, 1, true);
        if (!result)
            return std::nullopt;
        return result->image;
    };
}

void finishWithSnapshot(PickerContext& context,
                        PickerCaptureSession& session,
                        OCRSnapshotStore* snapshots,
                        const std::string& id,
                        Point clicked)
{
    // Without a store no picture is wanted, so the session just stops; pickPoint passes null here
    // when the action no longer exists.
    if (!snapshots) {
        session.stop();
        return;
    }
    // The session takes its point with y flipped against the main screen's height: at a height of
    // 1080, a press at y 300 is handed over as 780.
    const Point at{clicked.x, context.mainScreenHeight() - clicked.y};
    session.finish(at, [snapshots, id](std::optional<cv::Mat> image) {
        if (image && !image->empty())
            snapshots->save(*image, id);
    });
}

void pickPoint(PickerContext& context,
               QAbstractButton* button,
               const std::shared_ptr<AutoAction>& action,
               std::function<void(bool)> done)
{
    if (!action)
        return;
    PickerContext* ctx = &context;
    QPointer<QAbstractButton> weakButton(button);
    auto session = std::make_shared<PickerCaptureSession>(QSizeF(kPointPickCaptureSide, kPointPickCaptureSide),
                                                          context.services().inputObserver,
                                                          pickerCapture(context),
                                                          PickerCaptureSession::qtPointer(context.mainScreenHeight()));
    auto listener = std::make_shared<MouseListener>(context.services().inputObserver);
    auto ended = std::make_shared<bool>(false);
    auto restore = [ctx, weakButton, listener, done, ended](bool stored) {
        *ended = true;
        // The callback holds this listener through clicked and restore, so clearing it also breaks
        // that ring of owners and lets them be freed.
        listener->setOnMouseDown(nullptr);
        listener->stop();
        listener->setConsumesAllClicks(false);
        if (weakButton)
            setPickRunning(weakButton, false);
        MainQueue::post([ctx] { ctx->scanPreviewPanel().hidePreview(); });
        if (done)
            done(stored);
    };

    PickOptions options;
    options.owner = button;
    options.sender = button;
    auto pick = context.activePick().begin(options, [ctx, session, restore, ended] {
        if (*ended)
            return;
        session->stop();  // its picture is dropped
        if (ctx->services().logger)
            ctx->services().logger->log(kPointPickCancelledLine);
        restore(false);
    });
    if (button)
        setPickRunning(button, true);
    context.scanPreviewPanel().showPreview(QSize(kPointPickPreviewSide, kPointPickPreviewSide));
    session->start();

    // Weak, because the pick comes to own the listener, whose callback holds this handle; a strong
    // one would keep the pick alive through itself.
    std::weak_ptr<PickHandle> weakPick = pick;
    std::weak_ptr<AutoAction> weakAction = action;
    auto clicked = [ctx, weakPick, weakAction, session, restore, ended](Point location) {
        // Several presses can be queued before the listener stops; those after the first end here.
        if (*ended)
            return;
        auto target = weakAction.lock();
        if (target)
            target->point.push(location);
        finishWithSnapshot(
            *ctx, *session, target ? ctx->services().snapshots : nullptr, target ? target->id() : "", location);
        restore(target != nullptr);
        if (auto p = weakPick.lock())
            p->finish();
    };
    // The press arrives on the observer's thread, before it would reach any application.
    listener->setOnMouseDown(
        [clicked](Point location, InputEventType) { MainQueue::post([clicked, location] { clicked(location); }); });
    listener->setConsumesAllClicks(true);
    listener->start();
    // However the pick ends, the grab goes with it.
    pick->own([listener] {
        listener->setOnMouseDown(nullptr);
        listener->stop();
        listener->setConsumesAllClicks(false);
    });
    pick->own([session] { session->stop(); });
}

}  // namespace zemblaro

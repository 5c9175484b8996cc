/*
 * Saves the frame of another application's window by a click and can put that frame back later.
 * pickWindow waits for a press, looks up the window there and writes its frame as text into the
 * action. restoreWindow parses that text and applies it to whichever window lies under the frame's
 * centre. During a pick, the click and cancel paths share an ended flag, so the result is reported
 * once.
 */
#include "pickers/WindowFramePick.h"

#include "pickers/PickButton.h"
#include "pickers/PointPick.h"

#include "core/BrowserChoice.h"
#include "core/MainQueue.h"
#include "engine/InputListeners.h"
#include "engine/RectText.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>
#include <QPointer>

namespace zemblaro {

const QCursor& pickerCrosshairCursor()
{
    // Built at the first call and then kept; a QPixmap needs the GUI application to exist, so this
    // must not run before it does.
    static const QCursor cursor = [] {
        QPixmap image(32, 32);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor red(255, 59, 48);
        // White goes down first at width 3, then red at 1.5 over it, which leaves a pale rim of
        // 0.75 on each side of the red line.
        painter.setPen(QPen(QColor(255, 255, 255, 217), 3));
        painter.drawLine(QPointF(0, 16), QPointF(32, 16));
        painter.drawLine(QPointF(16, 0), QPointF(16, 32));
        painter.setPen(QPen(red, 1.5));
        painter.drawLine(QPointF(0, 16), QPointF(32, 16));
        painter.drawLine(QPointF(16, 0), QPointF(16, 32));
        painter.setPen(QPen(red, 2));
        // The ring spans 12 to 20 on both axes, so its centre is 16, 16, the same as the hot spot
        // below.
        painter.drawEllipse(QRectF(12, 12, 8, 8));
        painter.end();
        return QCursor(image, 16, 16);
    }();
    return cursor;
}

std::string savedWindowFrameText(const AutoAction& action)
{
    std::string text = action.currentText();
    // An open-browser action's text holds more than the frame, so the frame has to be decoded out
    // of it; for other kinds the text is returned as it stands.
    if (action.type().kind == ActionType::Kind::openBrowser)
        return decodeOpenBrowserText(text).frame;
    return text;
}

void pickWindow(PickerContext& context,
                QAbstractButton* button,
                const std::shared_ptr<AutoAction>& action,
                std::function<void(bool)> done)
{
    if (!action)
        return;
    PickerContext* ctx = &context;
    QPointer<QAbstractButton> weakButton(button);
    std::weak_ptr<AutoAction> weakAction = action;
    auto session = std::make_shared<PickerCaptureSession>(QSizeF(200, 200),
                                                          context.services().inputObserver,
                                                          pickerCapture(context),
                                                          PickerCaptureSession::qtPointer(context.mainScreenHeight()));
    auto listener = std::make_shared<MouseListener>(context.services().inputObserver);
    auto ended = std::make_shared<bool>(false);

    PickOptions options;
    options.owner = button;
    options.sender = button;
    auto pick = context.activePick().begin(options, [ctx, session, weakButton, ended, done] {
        if (*ended)
            return;
        *ended = true;
        session->stop();  // its picture is dropped
        if (weakButton)
            setPickRunning(weakButton, false);
        ctx->logger().log(kWindowPickCancelledLine);
        if (done)
            done(false);
    });
    if (button)
        setPickRunning(button, true);
    QGuiApplication::setOverrideCursor(pickerCrosshairCursor());
    // Qt stacks override cursors, so the one set above needs exactly one restore; handing it to
    // the pick ties that restore to the pick's end.
    pick->own([] { QGuiApplication::restoreOverrideCursor(); });
    session->start();

    std::weak_ptr<PickHandle> weakPick = pick;
    auto clicked = [ctx, weakPick, weakAction, weakButton, session, ended, done](Point location) {
        if (*ended)
            return;
        *ended = true;
        // Locked once, so the action stays alive for the rest of this handler; if it is already
        // gone, nothing is stored and done gets false.
        auto target = weakAction.lock();
        finishWithSnapshot(
            *ctx, *session, target ? ctx->services().snapshots : nullptr, target ? target->id() : "", location);
        // The window is looked up while the program's own window is still away, and none of the
        // program's windows counts: the frame kept is always another application's.
        std::optional<WindowFrame> frame;
        if (ctx->services().windows)
            frame = ctx->services().windows->otherApplicationWindowFrame(location);
        if (weakButton)
            setPickRunning(weakButton, false);
        if (auto p = weakPick.lock())
            p->finish();
        bool stored = false;
        // Without a windows service the frame stays empty too, so that case is also logged as no
        // window found.
        if (!frame) {
            ctx->logger().log(kNoWindowFoundLine);
        } else if (target) {
            std::string text = scanAreaText(*frame);
            setOpenBrowserFrame(*target, text);
            ctx->logger().log(kWindowPickedPrefix + text);
            stored = true;
        }
        if (done)
            done(stored);
    };
    listener->setOnMouseDown(
        [clicked](Point location, InputEventType) { MainQueue::post([clicked, location] { clicked(location); }); });
    listener->setConsumesAllClicks(true);
    listener->start();
    pick->own([listener] {
        listener->setOnMouseDown(nullptr);
        listener->stop();
        listener->setConsumesAllClicks(false);
    });
    pick->own([session] { session->stop(); });
}

bool restoreWindow(PickerContext& context, const std::shared_ptr<AutoAction>& action)
{
    if (!action)
        return false;
    std::string text = savedWindowFrameText(*action);
    auto frame = rectFromScanAreaText(text);
    if (!frame) {
        context.logger().log(kNoSavedFrameLine);
        return false;
    }
    // For a saved frame of 100,200,800,600 the centre is 500,500. The window found there now is
    // the one that gets the frame, even if it is not the window once picked.
    Point center{frame->x + frame->width / 2, frame->y + frame->height / 2};
    if (context.services().windows && context.services().windows->setWindowFrame(center, *frame)) {
        context.logger().log(kFrameRestoredPrefix + text);
        return true;
    }
    context.logger().log(kNoWindowAtCenterLine);
    return false;
}

}  // namespace zemblaro

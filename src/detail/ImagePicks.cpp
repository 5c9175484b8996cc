#include "detail/ImagePicks.h"

#include "core/Identifier.h"
#include "core/ImageMatchPayload.h"
#include "core/ImageScrollSettings.h"
#include "core/ImageSwitchPayload.h"
#include "core/MainQueue.h"
#include "detail/ActionDetailBuilder.h"
#include "detail/FormParts.h"
#include "stores/ImageStores.h"
#include "vision/ScreenCapture.h"

#include <QAbstractButton>
#include <QTimer>

#include <functional>
#include <thread>

namespace zemblaro {

namespace {

struct PickSpec
{
    std::string key;
    const char* setPrefix;
    const char* cancelled;
    const char* failed;
    const char* saveFailed;
    // Writes the capture scale; answers false when the target is gone (the image is then dropped).
    std::function<bool(AutoAction&, double)> writeScale;
};

// What a pick keeps of the builder's services: the pane may be rebuilt while it runs, and the
// capture finishes on a thread of its own.
struct PickServices
{
    ScreenCapture* capture = nullptr;
    TemplateImageStore* templates = nullptr;
    std::function<void(const std::string&)> log;
    std::function<void(bool hidden)> setPickerWindowsHidden;
};

void logLine(const PickServices& services, const std::string& line)
{
    if (services.log)
        services.log(line);
}

// Keeps the running selection alive while the pick button exists.
class PickHolder final : public QObject
{
public:
    PickHolder(QObject* parent, std::unique_ptr<AreaPick> pick)
        : QObject(parent)
        , area(std::move(pick))
    {
        setObjectName(QStringLiteral("areaPickHolder"));
    }

    std::unique_ptr<AreaPick> area;
};

void arm(QAbstractButton* button, bool on)
{
    button->setStyleSheet(on ? QStringLiteral("QPushButton, QToolButton { background: rgb(255,59,48); color: white; "
                                              "border-radius: 5px; padding: 2px 8px; }")
                             : QString());
}

// `restore` (main thread) brings the program's windows back once the picture is taken, so that an
// area where the main window stands is captured without it.
void capture(const PickServices services,
             const Rect& rect,
             const AutoActionPtr& action,
             PickSpec spec,
             std::function<void()> restore)
{
    ScreenCapture* screen = services.capture;
    TemplateImageStore* templates = services.templates;
    if (!screen || !templates) {
        restore();
        logLine(services, spec.failed);
        return;
    }
    const double scale = screen->backingScaleFactor(rect);
    // The capture holds the action: it finishes even when the form has moved on.
    std::thread([services, rect, action, spec, screen, templates, scale, restore] {
        std::optional<ScreenshotResult> shot = screen->captureScreen(rect, scale, false);
        if (!shot || shot->image.empty()) {
            MainQueue::post([services, spec, restore] {
                restore();
                logLine(services, spec.failed);
            });
            return;
        }
        const bool saved = templates->save(shot->image, spec.key);
        const int w = shot->image.cols, h = shot->image.rows;
        MainQueue::post([services, action, spec, templates, saved, w, h, scale, restore] {
            restore();
            // A template that was not written is never announced, and its scale stays.
            if (!saved) {
                logLine(services, spec.saveFailed);
                return;
            }
            if (!spec.writeScale(*action, scale)) {
                templates->deleteImage(spec.key);
                return;
            }
            logLine(services, templatePickSetLine(spec.setPrefix, w, h, scale));
        });
    }).detach();
}

void startPick(ActionDetailBuilder& builder, QAbstractButton* button, const AutoActionPtr& action, PickSpec spec)
{
    const ActionDetailServices& all = builder.services();
    if (!button || !action || !all.imagePicks.makeAreaPick)
        return;
    const PickServices services{all.capture, all.templates, all.log, all.imagePicks.setPickerWindowsHidden};
    std::unique_ptr<AreaPick> area = all.imagePicks.makeAreaPick();
    if (!area)
        return;
    arm(button, true);
    if (services.setPickerWindowsHidden)
        services.setPickerWindowsHidden(true);
    auto* holder = new PickHolder(button, std::move(area));
    QPointer<QAbstractButton> weakButton(button);
    QPointer<PickHolder> weakHolder(holder);
    std::weak_ptr<AutoAction> weakAction = action;
    auto finished = std::make_shared<bool>(false);
    holder->area->start([services, weakButton, weakHolder, weakAction, spec, finished](std::optional<Rect> rect) {
        if (*finished)
            return;
        *finished = true;
        if (weakButton)
            arm(weakButton, false);
        // The windows come back even when the pane was rebuilt during the pick and the button
        // is gone: nothing else would show them again.
        auto restore = [services] {
            if (services.setPickerWindowsHidden)
                services.setPickerWindowsHidden(false);
        };
        // The selection is dropped after it has returned from this call.
        if (weakHolder)
            weakHolder->deleteLater();
        auto picked = weakAction.lock();
        if (!picked || !rect || rect->width < 4 || rect->height < 4) {
            restore();
            logLine(services, spec.cancelled);
            return;
        }
        const double h = services.capture ? services.capture->mainScreenHeight() : 0;
        const Rect global{rect->x, h - rect->maxY(), rect->width, rect->height};
        QTimer::singleShot(
            50, [services, global, picked, spec, restore] { capture(services, global, picked, spec, restore); });
    });
}

}  // namespace

std::string templatePickSetLine(const char* prefix, int width, int height, double scale)
{
    return std::string(prefix) + std::to_string(width) + "×" + std::to_string(height) + "px @"
        + formparts::shortest(scale) + "×";
}

void pickImageMatchTarget(ActionDetailBuilder& builder, QAbstractButton* button, const AutoActionPtr& action)
{
    if (!action || !isSafeIdentifier(action->id()))
        return;
    startPick(builder,
              button,
              action,
              PickSpec{action->id(),
                       kTargetImageSetPrefix,
                       kTargetPickCancelledText,
                       kTargetCaptureFailedText,
                       kTargetSaveFailedText,
                       [](AutoAction& a, double scale) {
                           setImageMatchTemplateScale(a, scale);
                           return true;
                       }});
}

void pickImageScrollTarget(ActionDetailBuilder& builder, QAbstractButton* button, const AutoActionPtr& action)
{
    if (!action || !isSafeIdentifier(action->id()))
        return;
    startPick(builder,
              button,
              action,
              PickSpec{action->id(),
                       kTargetImageSetPrefix,
                       kTargetPickCancelledText,
                       kTargetCaptureFailedText,
                       kTargetSaveFailedText,
                       [](AutoAction& a, double scale) {
                           setImageScrollTemplateScale(a, scale);
                           return true;
                       }});
}

void pickTriggerImage(ActionDetailBuilder& builder, QAbstractButton* button, const AutoActionPtr& action, int index)
{
    if (!action || !isSafeIdentifier(action->id()))
        return;
    const ImageSwitchPayload payload = ImageSwitchPayload::decode(action->currentText());
    if (index < 0 || index >= static_cast<int>(payload.triggers.size()))
        return;
    const std::string triggerId = payload.triggers[static_cast<std::size_t>(index)].id;
    // The identifiers become a file name: both are checked before any path is built.
    if (!isSafeIdentifier(triggerId))
        return;
    startPick(builder,
              button,
              action,
              PickSpec{TemplateImageStore::templateKey(action->id(), triggerId),
                       kTriggerImageSetPrefix,
                       kTriggerPickCancelledText,
                       kTriggerCaptureFailedText,
                       kTriggerSaveFailedText,
                       [triggerId](AutoAction& a, double scale) {
                           // Found by its identifier: the list may have changed during the pick.
                           ImageSwitchPayload p = ImageSwitchPayload::decode(a.currentText());
                           for (ImageSwitchTrigger& t : p.triggers) {
                               if (t.id == triggerId) {
                                   t.templateScale = scale;
                                   setImageSwitchTriggers(a, p.triggers);
                                   return true;
                               }
                           }
                           return false;
                       }});
}

}  // namespace zemblaro

#include "pickers/ScanAreaPick.h"

#include "pickers/AreaSelectionController.h"
#include "pickers/PickButton.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace zemblaro {

std::int64_t roundedScanSide(double side)
{
    auto rounded = static_cast<std::int64_t>(std::round(side / 25.0)) * 25;
    return std::clamp<std::int64_t>(rounded, 50, 600);
}

PickedScanArea scanAreaForSelection(const Rect& selection)
{
    return {{selection.x + selection.width / 2, selection.y + selection.height / 2},
            roundedScanSide(selection.width),
            roundedScanSide(selection.height)};
}

namespace {

std::string wholeText(double value)
{
    return std::to_string(static_cast<std::int64_t>(std::trunc(value)));
}

// Captures `area` and keeps it as the action's snapshot; `captured` runs once the picture is in
// (or none came), on the main thread.
void keepSnapshot(PickerContext& context,
                  const std::shared_ptr<AutoAction>& action,
                  const Rect& area,
                  std::function<void()> captured)
{
    ScreenCapture* capture = context.services().capture;
    OCRSnapshotStore* snapshots = context.services().snapshots;
    if (!capture || !snapshots) {
        captured();
        return;
    }
    // The capture holds the action until it has saved, even after the form was rebuilt.
    capture->capturePickImage(area, false, [action, snapshots, captured](std::optional<cv::Mat> image) {
        captured();
        if (image && !image->empty())
            snapshots->save(*image, action->id());
    });
}

}  // namespace

void pickScanArea(PickerContext& context,
                  QAbstractButton* button,
                  const std::shared_ptr<AutoAction>& action,
                  std::function<void(bool)> done)
{
    if (!action)
        return;
    QPointer<QAbstractButton> weakButton(button);
    std::weak_ptr<AutoAction> weakAction = action;
    auto controller = std::make_shared<AreaSelectionController>();
    auto finished = std::make_shared<bool>(false);
    PickerContext* ctx = &context;

    // `endPick` ends the window hiding; after a stored area it waits for the snapshot, so that the
    // main window does not come back over the area before it is captured.
    auto finish
        = [ctx, weakButton, weakAction, finished, done](std::optional<Rect> selection, std::function<void()> endPick) {
              if (*finished)
                  return;
              *finished = true;
              if (weakButton)
                  setPickRunning(weakButton, false);
              auto target = weakAction.lock();
              AppLogger* logger = ctx->services().logger;
              bool stored = false;
              if (target && selection) {
                  PickedScanArea area = scanAreaForSelection(*selection);
                  target->point.push(area.center);
                  target->setScanAreaSize(area.width, area.height);
                  Rect stored_area{area.center.x - area.width / 2.0,
                                   area.center.y - area.height / 2.0,
                                   static_cast<double>(area.width),
                                   static_cast<double>(area.height)};
                  // The panels have left the screen by then.
                  QTimer::singleShot(
                      50, [ctx, target, stored_area, endPick] { keepSnapshot(*ctx, target, stored_area, endPick); });
                  endPick = nullptr;
                  if (logger) {
                      logger->log(kScanAreaPickedPrefix + wholeText(area.center.x) + ", " + wholeText(area.center.y)
                                  + ") size " + std::to_string(area.width) + "×" + std::to_string(area.height));
                  }
                  stored = true;
              } else if (logger) {
                  logger->log(kScanAreaPickCancelledLine);
              }
              if (endPick)
                  endPick();
              if (done)
                  done(stored);
          };

    PickOptions options;
    options.owner = button;
    options.sender = button;
    auto pick = context.activePick().begin(options, [controller, finish] {
        controller->closePanels();
        controller->onFinish = nullptr;
        finish(std::nullopt, nullptr);
    });
    if (button)
        setPickRunning(button, true);
    std::weak_ptr<PickHandle> weakPick = pick;
    controller->onFinish = [finish, weakPick](std::optional<Rect> selection) {
        if (!selection) {
            // Escape inside the overlay: the pick is cancelled, whose cancel reports it.
            if (auto p = weakPick.lock())
                p->cancel();
            return;
        }
        finish(selection, [weakPick] {
            if (auto p = weakPick.lock())
                p->finish();
        });
    };
    // The overlay goes with the pick, however it ends.
    pick->own([controller] { controller->closePanels(); });
    controller->begin();
}

}  // namespace zemblaro

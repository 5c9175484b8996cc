/*
 * Writes a picture of the action's scan area to an image variable's file and stores that file's
 * path as the variable's value. Each check that fails logs one line and ends the run. The order
 * counts: capture, check the variable again, write the file, update the store under its lock, and
 * post the change once the lock is released.
 */
#include "core/NumberText.h"
#include "core/SaveScreenSettings.h"
#include "core/UUIDText.h"
#include "engine/AutomationRunner.h"
#include "stores/ImageStores.h"
#include "stores/VariableStore.h"
#include "vision/ImageActionText.h"
#include "vision/ImageActions.h"
#include "vision/ScreenCapture.h"

#include <mutex>

namespace zemblaro {

using namespace imageactions;

void ImageActions::runSaveScreen(const ActionContext& context) const
{
    AutomationRunner& runner = context.runner;
    const AutoAction& action = *context.action;
    VariableStore& store = m_services.variables;

    const auto id = canonicalUUID(SaveScreenSettings::decode(action.currentText()));
    const auto variable = id ? store.variable(*id) : std::nullopt;
    if (!variable) {
        runner.log(kSaveNoVariable);
        return;
    }
    if (variable->type != VariableType::image) {
        runner.log(std::string(kSaveNotImagePrefix) + variable->key + kSaveNotImageSuffix);
        return;
    }
    const Point centre = action.currentPoint();
    const auto [w, h] = action.scanAreaSize();
    if (w <= 0 || h <= 0) {
        runner.log(kSaveNoScanArea);
        return;
    }
    ScreenCapture& screen = m_services.capture;
    const Rect rect = ScreenCapture::captureRect(centre, w, h, screen.mainScreenHeight());
    // The picture keeps the capture's full pixel size.
    auto shot = screen.captureScreen(rect, screen.backingScaleFactor(rect), false);
    if (!shot) {
        runner.log(kSaveCaptureFailed);
        return;
    }

    // The variable may have been deleted or retyped while the capture ran.
    const auto current = store.variable(*id);
    if (!current || current->type != VariableType::image) {
        runner.log(kSaveVariableChanged);
        return;
    }
    VariableImageStore& images = m_services.variableImages;
    // A path to a file that was never written would be a lie: the variable keeps its value.
    if (!images.save(shot->image, *id)) {
        runner.log(kSaveWriteFailed);
        return;
    }
    // Built from the id alone, so renaming the variable doesn't change its path.
    const std::string path = (images.directory() / (*id + ".png")).string();

    bool changed = false;
    {
        // Reading the variable again under the lock makes the update use its newest key, and one
        // deleted or retyped since the last check leaves `changed` false.
        std::lock_guard lock(store.lock());
        if (auto latest = store.variable(*id); latest && latest->type == VariableType::image)
            changed = store.update(*latest, latest->key, path, VariableType::image);
    }
    if (changed)
        store.postDidChange();
    // Logs the scan area's size with fractions cut, not the picture's pixel size: 120.7 by 40
    // reads 120×40.
    runner.log(std::string(kSavedPrefix) + current->key + kSavedArrow + integerText(truncatedInteger(w).value_or(0))
               + "×" + integerText(truncatedInteger(h).value_or(0)));
}

}  // namespace zemblaro

#pragma once

#include "pickers/PickerCaptureSession.h"
#include "pickers/PickerContext.h"

#include "core/AutoAction.h"

#include <QAbstractButton>

#include <functional>
#include <memory>

namespace zemblaro {

inline constexpr const char* kPointPickCancelledLine = "⎋ Coordinate pick cancelled";
inline constexpr double kPointPickCaptureSide = 200;
inline constexpr int kPointPickPreviewSide = 40;

// The point pick behind a row's "📍 Pick Position" button: hides the main window, shows the
// preview frame at the pointer and keeps a 200 x 200 capture around it; the user's next left or
// right press anywhere (swallowed, it reaches no application) becomes the action's point, and the
// newest capture its snapshot. Escape, a newer pick or the button going away cancel it, changing
// nothing. `done` (optional) runs when the pick has ended, with whether a point was stored.
// Main thread only.
// The capture the picks' pointer sessions use (window-system rectangles, one pixel per point,
// the pointer drawn); empty without a capture service.
PickerCaptureSession::Capture pickerCapture(PickerContext& context);

void pickPoint(PickerContext& context,
               QAbstractButton* button,
               const std::shared_ptr<AutoAction>& action,
               std::function<void(bool stored)> done = {});

}  // namespace zemblaro

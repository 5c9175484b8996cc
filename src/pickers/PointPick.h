#pragma once

#include "pickers/PickerCaptureSession.h"
#include "pickers/PickerContext.h"

#include "core/AutoAction.h"

#include <QAbstractButton>

#include <functional>
#include <memory>
#include <string>

namespace zemblaro {

inline constexpr const char* kPointPickCancelledLine = "⎋ Coordinate pick cancelled";
inline constexpr double kPointPickCaptureSide = 200;
inline constexpr int kPointPickPreviewSide = 40;

// The capture the picks' pointer sessions use (window-system rectangles, one pixel per point,
// the pointer drawn); empty without a capture service.
PickerCaptureSession::Capture pickerCapture(PickerContext& context);

// Ends a pick's pointer session at its click (`clicked`: stored coordinates, root-window pixels);
// with a store, the capture it then takes around the place clicked becomes `id`'s snapshot once
// it comes back. Main thread only.
void finishWithSnapshot(PickerContext& context,
                        PickerCaptureSession& session,
                        OCRSnapshotStore* snapshots,
                        const std::string& id,
                        Point clicked);

// The point pick behind a row's "📍 Pick Position" button: hides the main window, shows the
// preview frame at the pointer and keeps a 200 x 200 capture around it; the user's next left or
// right press anywhere (swallowed, it reaches no application) becomes the action's point, and a
// capture of the place pressed, taken after the press, its snapshot. Escape, a newer pick or the
// button going away cancel it, changing nothing. `done` (optional) runs when the pick has ended,
// with whether a point was stored. Main thread only.
void pickPoint(PickerContext& context,
               QAbstractButton* button,
               const std::shared_ptr<AutoAction>& action,
               std::function<void(bool stored)> done = {});

}  // namespace zemblaro

#pragma once

#include "pickers/PickerContext.h"

#include "core/AutoAction.h"

#include <QAbstractButton>
#include <QCursor>

#include <functional>
#include <memory>
#include <string>

namespace zemblaro {

inline constexpr const char* kWindowPickCancelledLine = "⎋ Window pick cancelled";
inline constexpr const char* kNoWindowFoundLine = "⚠️ No window found at that location";
inline constexpr const char* kWindowPickedPrefix = "🪟 Window picked: ";
inline constexpr const char* kNoSavedFrameLine = "⚠️ No saved frame — pick a window first";
inline constexpr const char* kFrameRestoredPrefix = "🪟 Frame restored: ";
inline constexpr const char* kNoWindowAtCenterLine = "⚠️ No window at the saved center coordinate";

// The picker cursor: a white cross with a red one and a red ring on it, hot spot at its centre.
const QCursor& pickerCrosshairCursor();

// The frame text of the action: its settings text, for an open-browser action the frame part.
std::string savedWindowFrameText(const AutoAction& action);

// The window pick behind a row's "📍 Pick Window" button: hides the main window and, at the
// user's next press anywhere (swallowed), stores the frame of the window under it as "x,y,w,h"
// and the capture around the point as the snapshot. Escape, a newer pick or the button going away
// cancel it. `done` (optional) runs when it has ended, with whether a frame was stored.
// Main thread only.
void pickWindow(PickerContext& context,
                QAbstractButton* button,
                const std::shared_ptr<AutoAction>& action,
                std::function<void(bool stored)> done = {});

// Applies the saved frame to the window under its centre (a test); answers whether it did.
bool restoreWindow(PickerContext& context, const std::shared_ptr<AutoAction>& action);

}  // namespace zemblaro

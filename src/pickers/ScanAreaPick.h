#pragma once

#include "pickers/PickerContext.h"

#include "core/AutoAction.h"
#include "core/Geometry.h"

#include <QAbstractButton>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace zemblaro {

inline constexpr const char* kScanAreaPickedPrefix = "🔲 OCR area picked: center (";
inline constexpr const char* kScanAreaPickCancelledLine = "⎋ OCR area pick cancelled";

// A scan area as the action stores it: its centre and a size rounded to 25, from 50 to 600.
struct PickedScanArea
{
    Point center;
    std::int64_t width = 0;
    std::int64_t height = 0;
};

// The stored area of a selection (stored coordinates, top-left origin).
PickedScanArea scanAreaForSelection(const Rect& selection);
// Each side rounded to the nearest 25 (halves away from zero), then kept within 50 to 600.
std::int64_t roundedScanSide(double side);

// The scan-area pick behind a row's "🔲 Drag to Select Area" button: hides the main window, lets
// the user drag out the area, stores its centre and rounded size into the action and keeps a
// snapshot of the new area. Escape, a newer pick or the button going away cancel it, changing
// nothing. `done` (optional) runs when the pick has ended, with whether an area was stored.
// Main thread only.
void pickScanArea(PickerContext& context,
                  QAbstractButton* button,
                  const std::shared_ptr<AutoAction>& action,
                  std::function<void(bool stored)> done = {});

}  // namespace zemblaro

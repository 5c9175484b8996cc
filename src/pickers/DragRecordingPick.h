#pragma once

#include "pickers/PickerContext.h"

#include "core/AutoAction.h"
#include "core/DragWaypoint.h"

#include <QAbstractButton>
#include <QImage>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zemblaro {

inline constexpr const char* kDragRecordingCancelledLine = "⎋ Drag recording cancelled";
inline constexpr const char* kDragRecordingStartPrefix = "✋ Drag recording start: (";
inline constexpr const char* kDragRecordingDonePrefix = "✋ Drag recording done: ";

// The region a drag preview shows: the bounds of the start and the points, grown by 120 and at
// least 200 on each side, centred on them (stored coordinates).
Rect dragPreviewRect(Point start, const std::vector<Point>& points);
// The capture of that region with the path drawn on it (yellow), a green dot at the start and a
// red one at the end.
QImage annotatedDragPreview(const QImage& capture, const Rect& region, Point start, const std::vector<Point>& points);

// The drag recording behind a row's "🎯 Record Drag" button: hides the main window, shows the
// preview frame at the pointer and records the user's next real drag with the left button (which
// also reaches the application below) into the action's point and waypoints, with an annotated
// snapshot of the dragged region. Escape, a newer pick or the button going away cancel it; an
// action gone by the release keeps nothing and the cancel is logged.
// `done` (optional) runs when it has ended, with whether a drag was stored. Main thread only.
void recordDrag(PickerContext& context,
                QAbstractButton* button,
                const std::shared_ptr<AutoAction>& action,
                std::function<void(bool stored)> done = {});

// Keeps only the path's end point (without time); nothing with fewer than 2 points. Answers
// whether it changed the action.
bool removeDragWaypoints(PickerContext& context, const std::shared_ptr<AutoAction>& action);

}  // namespace zemblaro

#pragma once

#include "core/AutoAction.h"
#include "core/Observable.h"

#include <QWidget>

#include <memory>
#include <string>

namespace zemblaro {

class PickerContext;

inline constexpr const char* kDragPathRowTitle = "Path";
inline constexpr const char* kRecordDragButtonTitle = "🎯 Record Drag";
inline constexpr const char* kRecordDragToolTip
    = "Press the button, then drag the mouse for real. One click → drag → release is recorded as-is.";
inline constexpr const char* kRemoveWaypointsButtonTitle = "✂️ Remove Waypoints";
inline constexpr const char* kRemoveWaypointsToolTip
    = "Removes the intermediate move points, keeping only the start and end — playback becomes one smooth drag "
      "straight from start to end.";
inline constexpr const char* kDragNotRecorded = "(Not recorded)";
inline constexpr const char* kDragNoEnd = "(none)";
inline constexpr const char* kDragSummaryFormat = "  Start (%1, %2)  →  %3 waypoint(s)  →  End %4";

// "  (Not recorded)" without a start and a path, else the start, the waypoint count and the end.
std::string dragPathSummary(const AutoAction& action);

// The drag path row: the path as one line, the record button and the thinning button (enabled
// from two path points on). Follows the action's point and text while `bag` lives. Without a
// picker context the buttons are disabled. Main thread only.
QWidget* makeDragPathRow(const std::shared_ptr<AutoAction>& action, DisposeBag& bag, PickerContext* pickers);

}  // namespace zemblaro

#pragma once

#include "core/AutoAction.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zemblaro {

// One point of a drag path; `tMs` is the time since the start of the drag, -1 when untimed.
struct DragWaypoint
{
    Point point;
    std::int64_t tMs = -1;

    bool operator==(const DragWaypoint&) const = default;
};

// Reads "x,y[,t];..." pieces; unreadable pieces, and points that are not finite, are skipped.
std::vector<DragWaypoint> decodeDragText(std::string_view text);
// Whole coordinates truncated toward zero, "x,y" joined with ";". A point whose coordinates have
// no 64-bit integer form (not finite or too large) is left out.
std::string encodeDragPoints(const std::vector<Point>& points);
// As above with a third number, the time (negative times written as 0).
std::string encodeDragWaypoints(const std::vector<DragWaypoint>& waypoints);

std::vector<DragWaypoint> dragWaypoints(const AutoAction& action);
std::vector<Point> dragPoints(const AutoAction& action);
void setDragPoints(AutoAction& action, const std::vector<Point>& points);
void setDragWaypoints(AutoAction& action, const std::vector<DragWaypoint>& waypoints);

}  // namespace zemblaro

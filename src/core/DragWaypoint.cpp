/*
 * Converts drag paths between lists of points and the text stored in an action. Reading decodes
 * the action's current text, and the setters encode the whole path and push it as one new text.
 * Fractions are kept when reading but cut off when writing, so a path read and stored again can
 * shift by less than one unit per coordinate.
 */
#include "core/DragWaypoint.h"

#include "core/NumberText.h"

#include <cmath>
#include <optional>

namespace zemblaro {

namespace {

// Empty pieces are dropped, so a trailing ";" adds no point, and "10,,20" gives the same two
// numbers as "10,20".
std::vector<std::string_view> pieces(std::string_view text, char separator)
{
    std::vector<std::string_view> out;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find(separator, start);
        std::string_view piece = text.substr(start, end == std::string_view::npos ? end : end - start);
        if (!piece.empty())
            out.push_back(piece);
        if (end == std::string_view::npos)
            return out;
        start = end + 1;
    }
}

struct WholePoint
{
    std::int64_t x;
    std::int64_t y;
};

// Both coordinates must fit a 64-bit integer; one that does not discards the pair.
std::optional<WholePoint> wholePoint(Point p)
{
    auto x = truncatedInteger(p.x);
    auto y = truncatedInteger(p.y);
    if (!x || !y)
        return std::nullopt;
    return WholePoint{*x, *y};
}

}  // namespace

std::vector<DragWaypoint> decodeDragText(std::string_view text)
{
    std::vector<DragWaypoint> out;
    for (auto piece : pieces(text, ';')) {
        auto numbers = pieces(piece, ',');
        if (numbers.size() < 2)
            continue;
        auto x = parseDecimal(numbers[0]);
        auto y = parseDecimal(numbers[1]);
        // Screen positions are finite; "inf" or "nan" would only reach the pointer as garbage.
        if (!x || !y || !std::isfinite(*x) || !std::isfinite(*y))
            continue;
        DragWaypoint w{Point{*x, *y}, -1};
        if (numbers.size() >= 3) {
            auto t = parseInteger(numbers[2]);
            // A negative time becomes 0, which leaves -1 to mean untimed alone. "5,6,-30" gets
            // time 0, while "5,6" and "5,6,abc" get -1; a bad time does not lose the point.
            // Numbers after the third are ignored.
            w.tMs = t ? (*t < 0 ? 0 : *t) : -1;
        }
        out.push_back(w);
    }
    return out;
}

std::string encodeDragPoints(const std::vector<Point>& points)
{
    std::string text;
    for (const auto& p : points) {
        auto whole = wholePoint(p);
        if (!whole)
            continue;
        // Tests the text, not the position in the list: if the first point is skipped, the next
        // one must not start with ";".
        if (!text.empty())
            text += ";";
        // Truncation goes toward zero, so (10.9, -3.7) is written "10,-3".
        text += integerText(whole->x) + "," + integerText(whole->y);
    }
    return text;
}

std::string encodeDragWaypoints(const std::vector<DragWaypoint>& waypoints)
{
    std::string text;
    for (const auto& w : waypoints) {
        auto whole = wholePoint(w.point);
        if (!whole)
            continue;
        if (!text.empty())
            text += ";";
        // An untimed waypoint is written with time 0, so it reads back as timed at the start of
        // the drag.
        text += integerText(whole->x) + "," + integerText(whole->y) + "," + integerText(w.tMs < 0 ? 0 : w.tMs);
    }
    return text;
}

std::vector<DragWaypoint> dragWaypoints(const AutoAction& action)
{
    return decodeDragText(action.currentText());
}

std::vector<Point> dragPoints(const AutoAction& action)
{
    std::vector<Point> points;
    for (const auto& w : dragWaypoints(action))
        points.push_back(w.point);
    return points;
}

void setDragPoints(AutoAction& action, const std::vector<Point>& points)
{
    // The text carries no times, so the points read back as untimed. An empty list pushes an empty
    // text, which decodes to no points.
    action.text.push(encodeDragPoints(points));
}

void setDragWaypoints(AutoAction& action, const std::vector<DragWaypoint>& waypoints)
{
    action.text.push(encodeDragWaypoints(waypoints));
}

}  // namespace zemblaro

#pragma once

namespace zemblaro {

// A rectangle in points. Which coordinate space it is in is said where it is used: stored
// coordinates have their origin at the top-left of the main screen with y downwards,
// window-system coordinates at its bottom-left with y upwards.
struct Rect
{
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return x; }

    double minY() const { return y; }

    double maxX() const { return x + width; }

    double maxY() const { return y + height; }

    // Strict overlap of two non-empty rectangles; touching edges do not intersect.
    bool intersects(const Rect& other) const;
    bool contains(double px, double py) const;
    bool operator==(const Rect&) const = default;
};

}  // namespace zemblaro

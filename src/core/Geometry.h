#pragma once

namespace zemblaro {

// A point in points. Stored points are root-window pixels with the origin at the top-left of the
// main screen and y downwards (every backing scale is 1).
struct Point
{
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

// A rectangle in points, the one the whole program measures windows, screens and scan areas in.
// Which coordinate space it is in is said where it is used: stored coordinates have their origin
// at the top-left of the main screen with y downwards, window-system coordinates at its
// bottom-left with y upwards.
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

// A rectangle of whole pixels of the root window, origin at its top-left, y downwards: what the
// screen source captures and the monitor layout reports.
struct PixelRect
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const PixelRect&) const = default;
};

// The conversions between the two, the only ones in the program. A pixel is one point, so the
// point rectangle of pixels is the same numbers; the pixels of a point rectangle are those it
// touches (edges rounded outwards). Neither flips y: the flip to window-system coordinates is
// the caller's arithmetic with the main screen's height.
Rect pointRect(const PixelRect& pixels);
PixelRect coveringPixelRect(const Rect& rect);

}  // namespace zemblaro

/*
 * Overlap and containment tests on rectangles, and the conversions between point and pixel
 * rectangles.
 */
#include "core/Geometry.h"

#include <cmath>

namespace zemblaro {

bool Rect::intersects(const Rect& o) const
{
    return width > 0 && height > 0 && o.width > 0 && o.height > 0 && minX() < o.maxX() && o.minX() < maxX()
        && minY() < o.maxY() && o.minY() < maxY();
}

bool Rect::contains(double px, double py) const
{
    // The left and top edges belong to the rectangle and the right and bottom ones do not.
    return px >= minX() && px < maxX() && py >= minY() && py < maxY();
}

Rect pointRect(const PixelRect& pixels)
{
    return Rect{static_cast<double>(pixels.x),
                static_cast<double>(pixels.y),
                static_cast<double>(pixels.width),
                static_cast<double>(pixels.height)};
}

PixelRect coveringPixelRect(const Rect& rect)
{
    int x0 = static_cast<int>(std::floor(rect.minX()));
    int y0 = static_cast<int>(std::floor(rect.minY()));
    int x1 = static_cast<int>(std::ceil(rect.maxX()));
    int y1 = static_cast<int>(std::ceil(rect.maxY()));
    // The size comes from the rounded edges: x 1.5 with width 2 covers pixels 1 to 4, so width 3.
    return PixelRect{x0, y0, x1 - x0, y1 - y0};
}

}  // namespace zemblaro

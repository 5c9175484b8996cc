#include "core/Geometry.h"

namespace zemblaro {

bool Rect::intersects(const Rect& o) const
{
    return width > 0 && height > 0 && o.width > 0 && o.height > 0 && minX() < o.maxX() && o.minX() < maxX()
        && minY() < o.maxY() && o.minY() < maxY();
}

bool Rect::contains(double px, double py) const
{
    return px >= minX() && px < maxX() && py >= minY() && py < maxY();
}

}  // namespace zemblaro

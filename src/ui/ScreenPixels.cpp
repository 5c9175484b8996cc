/*
 * Converts positions and rectangles between Qt points and pixels by leaving a screen's top-left
 * corner where it is and scaling the offset from it by that screen's ratio. The overloads without
 * a screen pick one through nearest, in the coordinates they start from, and hand over to the
 * static overload that does the arithmetic. Without screens the numbers are used at a ratio of 1.
 * No method changes the list of screens, so a new monitor layout needs a new object from
 * current().
 */
#include "ui/ScreenPixels.h"

#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <cmath>
#include <limits>

namespace zemblaro {

namespace {

// A ratio that cannot scale (zero, negative, not a number) counts as 1.
double usableRatio(double ratio)
{
    // Infinity counts as 1 as well. The result is finite and above zero, which fromPixels relies
    // on when it divides by it.
    return std::isfinite(ratio) && ratio > 0 ? ratio : 1.0;
}

// How far a point lies outside a rectangle (0 inside), squared.
double distanceSquared(double x, double y, double left, double top, double right, double bottom)
{
    const double dx = x < left ? left - x : (x >= right ? x - right : 0);
    const double dy = y < top ? top - y : (y >= bottom ? y - bottom : 0);
    return dx * dx + dy * dy;
}

// `bounds` chooses the coordinates of the search: qtFrame for points, pixelFrame for pixels. The
// result points into `screens`, so it must not outlive that vector; the list's order decides where
// frames overlap.
template <typename Bounds>
const ScreenScale* nearest(const std::vector<ScreenScale>& screens, double x, double y, Bounds bounds)
{
    const ScreenScale* best = nullptr;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (const ScreenScale& screen : screens) {
        const Rect b = bounds(screen);
        const double d = distanceSquared(x, y, b.minX(), b.minY(), b.maxX(), b.maxY());
        if (d == 0)
            return &screen;
        // Strictly less, so of two equally near screens the earlier in the list stays.
        if (d < bestDistance) {
            bestDistance = d;
            best = &screen;
        }
    }
    return best;
}

Rect qtFrame(const ScreenScale& screen)
{
    const QRect& g = screen.geometry;
    return Rect{static_cast<double>(g.x()),
                static_cast<double>(g.y()),
                static_cast<double>(g.width()),
                static_cast<double>(g.height())};
}

}  // namespace

ScreenPixels::ScreenPixels(std::vector<ScreenScale> screens)
    : m_screens(std::move(screens))
{}

ScreenPixels ScreenPixels::current()
{
    std::vector<ScreenScale> screens;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary)
        screens.push_back(scaleOf(*primary));
    for (QScreen* screen : QGuiApplication::screens()) {
        // The primary is already at the front and must not be listed twice.
        if (screen && screen != primary)
            screens.push_back(scaleOf(*screen));
    }
    return ScreenPixels(std::move(screens));
}

ScreenScale ScreenPixels::scaleOf(const QScreen& screen)
{
    return ScreenScale{screen.geometry(), screen.devicePixelRatio()};
}

// Only the size is scaled, never the corner: 1280 x 720 points at 1.5 are 1920 x 1080 pixels from
// the same corner.
Rect ScreenPixels::pixelFrame(const ScreenScale& screen)
{
    const double r = usableRatio(screen.ratio);
    const QRect& g = screen.geometry;
    return Rect{
        static_cast<double>(g.x()), static_cast<double>(g.y()), std::round(g.width() * r), std::round(g.height() * r)};
}

Rect ScreenPixels::pixelBounds() const
{
    if (m_screens.empty())
        return {};
    Rect first = pixelFrame(m_screens.front());
    // Edges are joined rather than widths added, so negative origins and gaps come out right:
    // frames from -1920 to 0 and from 0 to 2560 give a width of 4480.
    double left = first.minX(), top = first.minY(), right = first.maxX(), bottom = first.maxY();
    for (const ScreenScale& screen : m_screens) {
        const Rect f = pixelFrame(screen);
        left = std::min(left, f.minX());
        top = std::min(top, f.minY());
        right = std::max(right, f.maxX());
        bottom = std::max(bottom, f.maxY());
    }
    return Rect{left, top, right - left, bottom - top};
}

const ScreenScale* ScreenPixels::screenAt(QPointF qt) const
{
    return nearest(m_screens, qt.x(), qt.y(), qtFrame);
}

// Searches the pixel frames: at a ratio of 2, pixel 3000 is inside a screen 1920 points wide that
// starts at 0, though point 3000 is not.
const ScreenScale* ScreenPixels::screenAtPixel(Point pixel) const
{
    return nearest(m_screens, pixel.x, pixel.y, pixelFrame);
}

Point ScreenPixels::toPixels(QPointF qt, const ScreenScale& screen)
{
    const double r = usableRatio(screen.ratio);
    const double ox = screen.geometry.x();
    const double oy = screen.geometry.y();
    // The offset is rounded, not the scaled coordinate. With a corner at 1920 and a ratio of 1.5,
    // point 1925 is 5 points in, 7.5 pixels, rounded to 8: pixel 1928. fromPixels turns that into
    // 1925.33, so a round trip need not return the same point.
    return Point{ox + std::round((qt.x() - ox) * r), oy + std::round((qt.y() - oy) * r)};
}

Point ScreenPixels::toPixels(QPointF qt) const
{
    const ScreenScale* screen = screenAt(qt);
    return screen ? toPixels(qt, *screen) : Point{qt.x(), qt.y()};
}

QPointF ScreenPixels::fromPixels(Point pixel, const ScreenScale& screen)
{
    const double r = usableRatio(screen.ratio);
    const double ox = screen.geometry.x();
    const double oy = screen.geometry.y();
    return QPointF(ox + (pixel.x - ox) / r, oy + (pixel.y - oy) / r);
}

QPointF ScreenPixels::fromPixels(Point pixel) const
{
    const ScreenScale* screen = screenAtPixel(pixel);
    return screen ? fromPixels(pixel, *screen) : QPointF(pixel.x, pixel.y);
}

QRectF ScreenPixels::fromPixels(const Rect& pixels, const ScreenScale& screen)
{
    const double r = usableRatio(screen.ratio);
    const QPointF topLeft = fromPixels(Point{pixels.x, pixels.y}, screen);
    return QRectF(topLeft.x(), topLeft.y(), pixels.width / r, pixels.height / r);
}

QRectF ScreenPixels::fromPixels(const Rect& pixels) const
{
    const ScreenScale* screen = screenAtPixel(Point{pixels.x, pixels.y});
    return screen ? fromPixels(pixels, *screen) : QRectF(pixels.x, pixels.y, pixels.width, pixels.height);
}

QRect ScreenPixels::coveringQtRect(const Rect& pixels, const ScreenScale& screen)
{
    const QRectF exact = fromPixels(pixels, screen);
    // A hair of tolerance, so that an exact multiple does not grow by a point from rounding noise.
    constexpr double noise = 1e-9;
    // The near edges round down and the far edges up. At 1.5 from a corner at 0, pixels 4 to 9 are
    // points 2.67 to 6, which gives left 2 and right 6.
    const int left = static_cast<int>(std::floor(exact.left() + noise));
    const int top = static_cast<int>(std::floor(exact.top() + noise));
    const int right = static_cast<int>(std::ceil(exact.right() - noise));
    const int bottom = static_cast<int>(std::ceil(exact.bottom() - noise));
    return QRect(left, top, std::max(0, right - left), std::max(0, bottom - top));
}

QRect ScreenPixels::coveringQtRect(const Rect& pixels) const
{
    const ScreenScale* screen = screenAtPixel(Point{pixels.x, pixels.y});
    if (screen)
        return coveringQtRect(pixels, *screen);
    // A default ScreenScale has its corner at 0, 0 and a ratio of 1, so here the rectangle is only
    // rounded outwards.
    return coveringQtRect(pixels, ScreenScale{});
}

}  // namespace zemblaro

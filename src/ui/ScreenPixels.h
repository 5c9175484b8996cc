#pragma once

#include "core/Geometry.h"

#include <QPointF>
#include <QRect>
#include <QRectF>

#include <vector>

class QScreen;

namespace zemblaro {

// One screen as Qt lays it out: its geometry in Qt's device-independent coordinates and its
// device pixel ratio (QT_SCALE_FACTOR, Xft.dpi and QT_SCREEN_SCALE_FACTORS together).
struct ScreenScale
{
    QRect geometry;
    double ratio = 1;
    bool operator==(const ScreenScale&) const = default;
};

// The one conversion between Qt's global coordinates and X root-window pixels, which stored
// points, captures and the X input observer use (both with the origin at the top left, y down).
// Qt keeps each screen's top-left corner at the same numbers in both and scales from there by that
// screen's own ratio: at 2 one Qt point is two pixels, at 1.5 two points are three. Qt gives a
// screen's size in points rounded, so at a fractional ratio the pixel size read back can be one
// pixel off, and Qt reports the pointer in whole points, so above a ratio of 1 not every pixel
// has a point of its own. A value: build it on the main thread, use it on any.
class ScreenPixels
{
public:
    explicit ScreenPixels(std::vector<ScreenScale> screens);
    // Qt's screens as they are now, the primary first. Main thread only.
    static ScreenPixels current();
    static ScreenScale scaleOf(const QScreen& screen);

    const std::vector<ScreenScale>& screens() const { return m_screens; }

    // The pixels of a screen: its top-left corner as Qt has it, its size times its ratio.
    static Rect pixelFrame(const ScreenScale& screen);
    // The pixels the screens span together (on one X screen, the root window's); empty without
    // screens.
    Rect pixelBounds() const;

    // The screen that holds a Qt point, or a pixel; the nearest when none does, none without
    // screens.
    const ScreenScale* screenAt(QPointF qt) const;
    const ScreenScale* screenAtPixel(Point pixel) const;

    // A Qt point in pixels, rounded to the nearest whole pixel as Qt places windows: the pointer
    // and windows stand on whole pixels. Scaled on the screen that holds it (or the one given);
    // unchanged without screens.
    Point toPixels(QPointF qt) const;
    static Point toPixels(QPointF qt, const ScreenScale& screen);
    // A pixel position in Qt's coordinates, exactly (fractions kept, for drawing).
    QPointF fromPixels(Point pixel) const;
    static QPointF fromPixels(Point pixel, const ScreenScale& screen);
    // A rectangle of pixels in Qt's coordinates, scaled on the screen that holds its top-left
    // corner (or the one given).
    QRectF fromPixels(const Rect& pixels) const;
    static QRectF fromPixels(const Rect& pixels, const ScreenScale& screen);
    // The smallest rectangle of whole Qt points whose pixels cover `pixels`: the geometry of a
    // window that must cover that place.
    QRect coveringQtRect(const Rect& pixels) const;
    static QRect coveringQtRect(const Rect& pixels, const ScreenScale& screen);

private:
    std::vector<ScreenScale> m_screens;
};

}  // namespace zemblaro

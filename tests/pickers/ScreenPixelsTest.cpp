/*
 * Checks the arithmetic between Qt's points and device pixels when screens have different ratios.
 * A ScreenPixels is built from a list of screens, and a position is scaled from the corner of the
 * screen it lies on or is nearest to. The tests are tables of cases: points to pixels, pixels to
 * points and back, frames, and the whole-point rectangles that must cover a pixel rectangle.
 * Points come back unrounded, whereas pixels are rounded to whole numbers while there is a screen
 * to scale on.
 */
#include "ui/ScreenPixels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

namespace zemblaro {

// GoogleTest prints a failed Point or Rect through these operators. They stand in the namespace of
// the types, outside the unnamed one, because argument-dependent lookup would not find them there.
std::ostream& operator<<(std::ostream& out, const Point& p)
{
    return out << "(" << p.x << ", " << p.y << ")";
}

std::ostream& operator<<(std::ostream& out, const Rect& r)
{
    return out << "{" << r.x << ", " << r.y << ", " << r.width << " x " << r.height << "}";
}

namespace {

// Screens as Qt lays out a 3840 x 2160 root at each ratio, and a desk of two screens whose second
// has a ratio of its own (QT_SCREEN_SCALE_FACTORS): its corner stays at 1920, 0 in both.
const ScreenScale kOne{QRect(0, 0, 1920, 1080), 1};
const ScreenScale kTwo{QRect(0, 0, 1920, 1080), 2};
const ScreenScale kOneAndAHalf{QRect(0, 0, 2560, 1440), 1.5};
const ScreenScale kOddSize{QRect(0, 0, 911, 512), 1.5};  // 1366 x 768 pixels, Qt's width rounded
const ScreenScale kSecondAtTwo{QRect(1920, 0, 1920, 1080), 2};

TEST(ScreenPixels, QtPointsBecomePixelsOnTheScreenTheyLieOn)
{
    struct Case
    {
        const char* what;
        std::vector<ScreenScale> screens;
        QPointF qt;
        Point pixels;
    };

    // With a screen, the result is corner + round((point - corner) * ratio). On the second screen
    // x 2000 gives 1920 + 80 * 2 = 2080, and x 3850, past its edge, still gives 1920 + 1930 * 2 =
    // 5780. With no screens the point passes through, fraction included.
    for (const Case& c : std::vector<Case>{
             {"ratio 1", {kOne}, {1750, 600}, {1750, 600}},
             {"ratio 2", {kTwo}, {1750, 600}, {3500, 1200}},
             {"ratio 2, half a point", {kTwo}, {1750.5, 600.5}, {3501, 1201}},
             {"ratio 1.5", {kOneAndAHalf}, {2334, 800}, {3501, 1200}},
             // Qt's whole points at 1.5 fall on half pixels every other time: rounded as Qt does.
             {"ratio 1.5, between pixels", {kOneAndAHalf}, {2333, 801}, {3500, 1202}},
             {"ratio 1.5, the last pixel", {kOneAndAHalf}, {2559.4, 1439.4}, {3839, 2159}},
             {"first of two screens", {kOne, kSecondAtTwo}, {1900, 100}, {1900, 100}},
             {"second, scaled from its own corner", {kOne, kSecondAtTwo}, {2000, 100}, {2080, 200}},
             {"second, its last point", {kOne, kSecondAtTwo}, {3839, 1079}, {5758, 2158}},
             // Off every screen (a window dragged past the edge): scaled on the nearest.
             {"left of the desk", {kOne, kSecondAtTwo}, {-10, 50}, {-10, 50}},
             {"right of the desk", {kOne, kSecondAtTwo}, {3850, 50}, {5780, 100}},
             {"no screens", {}, {12.5, 7}, {12.5, 7}},
         }) {
        EXPECT_EQ(ScreenPixels(c.screens).toPixels(c.qt), c.pixels) << c.what;
    }
}

TEST(ScreenPixels, PixelsBecomeQtPointsExactlyAndComeBack)
{
    struct Case
    {
        const char* what;
        std::vector<ScreenScale> screens;
        Point pixels;
        QPointF qt;
    };

    // Pixel 1201 at 1.5 is point 800.67. Neither whole neighbour leads back to it, as 800 gives
    // 1200 and 801 gives 1202, so the point has to keep its fraction for the return trip.
    for (const Case& c : std::vector<Case>{
             {"ratio 1", {kOne}, {3, 1079}, {3, 1079}},
             {"ratio 2", {kTwo}, {3501, 1201}, {1750.5, 600.5}},
             {"ratio 1.5", {kOneAndAHalf}, {3500, 1201}, {3500 / 1.5, 1201 / 1.5}},
             {"first of two screens", {kOne, kSecondAtTwo}, {1919, 0}, {1919, 0}},
             {"second of two screens", {kOne, kSecondAtTwo}, {2080, 200}, {2000, 100}},
             {"below the second screen", {kOne, kSecondAtTwo}, {5000, 2500}, {3460, 1250}},
         }) {
        const ScreenPixels screens(c.screens);
        const QPointF qt = screens.fromPixels(c.pixels);
        EXPECT_DOUBLE_EQ(qt.x(), c.qt.x()) << c.what;
        EXPECT_DOUBLE_EQ(qt.y(), c.qt.y()) << c.what;
        EXPECT_EQ(screens.toPixels(qt), c.pixels) << c.what;
    }
}

TEST(ScreenPixels, ScreenFramesAndTheirBoundsAreInPixels)
{
    EXPECT_EQ(ScreenPixels::pixelFrame(kTwo), (Rect{0, 0, 3840, 2160}));
    EXPECT_EQ(ScreenPixels::pixelFrame(kOneAndAHalf), (Rect{0, 0, 3840, 2160}));
    // Qt kept 1366 / 1.5 as 911 points: the nearest pixels are 1367 (one over), never fewer.
    EXPECT_EQ(ScreenPixels::pixelFrame(kOddSize), (Rect{0, 0, 1367, 768}));
    // The second frame begins at 1920 and is 1920 * 2 = 3840 wide, so the union reaches 5760; the
    // height is that of the taller screen, 1080 * 2 = 2160.
    EXPECT_EQ(ScreenPixels({kOne, kSecondAtTwo}).pixelBounds(), (Rect{0, 0, 5760, 2160}));
    EXPECT_EQ(ScreenPixels({}).pixelBounds(), Rect{});
    // A ratio that cannot scale counts as 1.
    EXPECT_EQ(ScreenPixels::pixelFrame(ScreenScale{QRect(0, 0, 100, 50), 0}), (Rect{0, 0, 100, 50}));
    EXPECT_EQ(ScreenPixels({ScreenScale{QRect(0, 0, 100, 50), -2}}).toPixels(QPointF(7, 8)), (Point{7, 8}));
}

TEST(ScreenPixels, RectanglesOfPixelsInQtPointsAndTheWindowsThatCoverThem)
{
    struct Case
    {
        const char* what;
        std::vector<ScreenScale> screens;
        Rect pixels;
        QRectF exact;
        QRect covering;
    };

    for (const Case& c : std::vector<Case>{
             {"ratio 1", {kOne}, {620, 340, 40, 40}, {620, 340, 40, 40}, {620, 340, 40, 40}},
             {"ratio 2", {kTwo}, {3300, 1100, 400, 200}, {1650, 550, 200, 100}, {1650, 550, 200, 100}},
             {"ratio 2, odd pixels", {kTwo}, {3481, 1181, 40, 40}, {1740.5, 590.5, 20, 20}, {1740, 590, 21, 21}},
             {"ratio 1.5",
              {kOneAndAHalf},
              {3480, 1180, 40, 40},
              {2320, 1180 / 1.5, 40 / 1.5, 40 / 1.5},
              {2320, 786, 27, 28}},
             {"second of two screens",
              {kOne, kSecondAtTwo},
              {2000, 100, 200, 100},
              {1960, 50, 100, 50},
              {1960, 50, 100, 50}},
         }) {
        const ScreenPixels screens(c.screens);
        const QRectF exact = screens.fromPixels(c.pixels);
        EXPECT_DOUBLE_EQ(exact.x(), c.exact.x()) << c.what;
        EXPECT_DOUBLE_EQ(exact.y(), c.exact.y()) << c.what;
        EXPECT_DOUBLE_EQ(exact.width(), c.exact.width()) << c.what;
        EXPECT_DOUBLE_EQ(exact.height(), c.exact.height()) << c.what;
        // Covering takes the floor of the near edges and the ceiling of the far ones. Pixels 1180
        // to 1220 at 1.5 are points 786.67 to 813.33, so the window spans 786 to 814 and is 28
        // high, although the exact height is only 26.67.
        const QRect covering = screens.coveringQtRect(c.pixels);
        EXPECT_EQ(covering, c.covering) << c.what;
        // The covering window's pixels, as Qt places it, hold every pixel asked for.
        const ScreenScale* screen = screens.screenAtPixel({c.pixels.x, c.pixels.y});
        ASSERT_NE(screen, nullptr);
        const Point topLeft = ScreenPixels::toPixels(QPointF(covering.topLeft()), *screen);
        EXPECT_LE(topLeft.x, c.pixels.minX()) << c.what;
        EXPECT_LE(topLeft.y, c.pixels.minY()) << c.what;
        // The size is rounded apart from the corner. In the 1.5 case 27 points become 40.5,
        // rounded to 41, and 3480 + 41 = 3521 still reaches the asked edge at 3520.
        EXPECT_GE(topLeft.x + std::round(covering.width() * screen->ratio), c.pixels.maxX()) << c.what;
        EXPECT_GE(topLeft.y + std::round(covering.height() * screen->ratio), c.pixels.maxY()) << c.what;
    }
}

}  // namespace
}  // namespace zemblaro

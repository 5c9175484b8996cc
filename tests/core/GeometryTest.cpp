#include "core/Geometry.h"

#include <gtest/gtest.h>

namespace zemblaro {
namespace {

TEST(Geometry, PixelsAreTheSameNumbersInPoints)
{
    EXPECT_EQ(pointRect(PixelRect{-1920, 0, 1920, 1080}), (Rect{-1920, 0, 1920, 1080}));
    EXPECT_EQ(pointRect(PixelRect{}), Rect{});
}

TEST(Geometry, CoveringPixelsRoundEveryEdgeOutwards)
{
    struct Case
    {
        Rect points;
        PixelRect pixels;
    };

    const Case cases[] = {
        {{10, 20, 30, 40}, {10, 20, 30, 40}},              // whole pixels stay as they are
        {{10.5, 20.5, 1, 1}, {10, 20, 2, 2}},              // straddling four pixels
        {{10.25, 20.75, 0.5, 0.1}, {10, 20, 1, 1}},        // inside one pixel
        {{-0.5, -1.5, 1, 1}, {-1, -2, 2, 2}},              // left of and above the origin
        {{0, 0, 0, 0}, {0, 0, 0, 0}},                      // empty stays empty
        {{1919.9, 1079.9, 0.2, 0.2}, {1919, 1079, 2, 2}},  // across the far edges
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.points.x << "," << c.points.y << " " << c.points.width << "x"
                                        << c.points.height);
        EXPECT_EQ(coveringPixelRect(c.points), c.pixels);
        EXPECT_EQ(coveringPixelRect(pointRect(c.pixels)), c.pixels);
    }
}

}  // namespace
}  // namespace zemblaro

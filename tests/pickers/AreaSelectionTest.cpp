#include "PickerDesktop.h"
#include "pickers/AreaSelectionController.h"
#include "support/X11TestWindow.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

namespace zemblaro::testing {
namespace {

using H = AreaResizeHandle;

TEST(AreaSelectionGeometry, HitTestPrefersCornersThenTopThenLeft)
{
    const Rect r{100, 100, 200, 100};  // x 100..300, y 100..200 (top is y 200)

    struct Case
    {
        Point p;
        H expected;
    };

    for (const Case& c : std::vector<Case>{{{100, 200}, H::topLeft},
                                           {{305, 195}, H::topRight},
                                           {{95, 100}, H::bottomLeft},
                                           {{300, 92}, H::bottomRight},
                                           {{200, 205}, H::top},
                                           {{200, 95}, H::bottom},
                                           {{92, 150}, H::left},
                                           {{308, 150}, H::right},
                                           {{200, 150}, H::inside},
                                           {{311, 150}, H::outside},
                                           {{200, 211}, H::outside}}) {
        EXPECT_EQ(AreaSelectionController::hitTest(r, c.p, 10), c.expected) << c.p.x << "," << c.p.y;
    }
    EXPECT_EQ(AreaSelectionController::hitTest(Rect{100, 100, 0, 50}, {100, 100}, 10), H::outside);
    // Narrower and lower than twice the tolerance: left over right, top over bottom.
    const Rect small{0, 0, 12, 12};
    EXPECT_EQ(AreaSelectionController::hitTest(small, {6, 20}, 10), H::topLeft);
    EXPECT_EQ(AreaSelectionController::hitTest(small, {6, -5}, 10), H::bottomLeft);
}

TEST(AreaSelectionGeometry, ResizeMovesTheGrabbedEdgesFromTheStartAndFlipsPastTheOpposite)
{
    const Rect r{100, 100, 200, 100};
    EXPECT_EQ(AreaSelectionController::resized(H::inside, r, 10, -5), (Rect{110, 95, 200, 100}));
    EXPECT_EQ(AreaSelectionController::resized(H::topLeft, r, 10, 20), (Rect{110, 100, 190, 120}));
    EXPECT_EQ(AreaSelectionController::resized(H::bottomRight, r, -20, -30), (Rect{100, 70, 180, 130}));
    EXPECT_EQ(AreaSelectionController::resized(H::outside, r, 50, 50), r);
    // The left edge dragged 250 to the right passes the right edge at 300.
    EXPECT_EQ(AreaSelectionController::resized(H::left, r, 250, 0), (Rect{300, 100, 50, 100}));
    EXPECT_EQ(AreaSelectionController::resized(H::left, r, 300, 0), (Rect{300, 100, 100, 100}));
    EXPECT_EQ(AreaSelectionController::resized(H::right, r, -200, 0), (Rect{100, 100, 0, 100}));
}

class AreaOverlay : public ::testing::Test
{
protected:
    void SetUp() override
    {
        pickerApplication();
        controller.onFinish = [this](std::optional<Rect> r) {
            ++finishes;
            result = r;
        };
    }

    QApplication& app = pickerApplication();
    AreaSelectionController controller;
    int finishes = 0;
    std::optional<Rect> result;
};

TEST_F(AreaOverlay, ClicksAndTinyDragsLeaveNoSelectionAndFiveByFiveEntersEditing)
{
    controller.begin();
    ASSERT_EQ(controller.panels().size(), 1u);
    controller.handleMouseDown({100, 100});
    controller.handleMouseUp();
    EXPECT_EQ(controller.phase(), AreaSelectionController::Phase::creating);
    controller.finish(false);
    EXPECT_EQ(finishes, 0);

    controller.handleMouseDown({100, 100});
    controller.handleMouseDragged({104, 200});
    controller.handleMouseUp();
    EXPECT_EQ(controller.globalSelectionNS(), Rect{});
    controller.handleMouseDown({100, 100});
    controller.handleMouseDragged({95, 95});
    controller.handleMouseUp();
    EXPECT_EQ(controller.phase(), AreaSelectionController::Phase::editing);
    EXPECT_EQ(controller.globalSelectionNS(), (Rect{95, 95, 5, 5}));

    // An edit drag to width 0 leaves an empty selection that cannot be committed.
    controller.handleMouseDown({300, 300});
    controller.handleMouseDragged({500, 400});
    controller.handleMouseUp();
    controller.handleMouseDown({500, 350});  // the right edge
    controller.handleMouseDragged({300, 350});
    controller.handleMouseUp();
    EXPECT_EQ(controller.globalSelectionNS().width, 0);
    controller.finish(false);
    EXPECT_EQ(finishes, 0);

    // A mouse down outside starts again.
    controller.handleMouseDown({500, 500});
    EXPECT_EQ(controller.phase(), AreaSelectionController::Phase::creating);
    controller.handleMouseDragged({700.7, 600.2});
    controller.handleMouseUp();
    controller.finish(false);
    EXPECT_EQ(finishes, 1);
    ASSERT_TRUE(result);
    const double h = AreaSelectionController::mainScreenHeight();
    EXPECT_DOUBLE_EQ(result->x, 500);
    EXPECT_DOUBLE_EQ(result->y, h - 600.2);
    EXPECT_NEAR(result->width, 200.7, 1e-9);  // fractions are kept
    EXPECT_NEAR(result->height, 100.2, 1e-9);
    EXPECT_TRUE(controller.panels().empty());
    controller.finish(false);
    controller.cancel();
    EXPECT_EQ(finishes, 1);
}

TEST_F(AreaOverlay, UserDragsOutAnAreaOnScreenAndReturnHandsItOver)
{
    // Something to select on: a striped window of another client.
    cv::Mat stripes(500, 800, CV_8UC4, cv::Scalar(240, 240, 240, 255));
    for (int y = 0; y < stripes.rows; y += 40)
        stripes.rowRange(y, std::min(y + 20, stripes.rows)).setTo(cv::Scalar(200, 120, 40, 255));
    X11TestWindow below(pickerDisplay(), 50, 300, stripes);
    ASSERT_TRUE(below.waitShown());
    controller.begin();
    ASSERT_TRUE(pumpUntil([&] { return controller.panels().front()->isVisible(); }));
    ASSERT_TRUE(pumpUntil([&] { return QGuiApplication::focusWindow() != nullptr; }));
    xdotool({"mousemove",
             "100",
             "480",
             "mousedown",
             "1",
             "mousemove",
             "200",
             "530",
             "mousemove",
             "400",
             "680",
             "mouseup",
             "1"});
    ASSERT_TRUE(pumpUntil([&] { return controller.phase() == AreaSelectionController::Phase::editing; }));
    const double h = AreaSelectionController::mainScreenHeight();
    EXPECT_EQ(controller.globalSelectionNS(), (Rect{100, h - 680, 300, 200}));
    pumpUntil([] { return false; }, std::chrono::milliseconds(200));
    saveScreenshot("area-selection-editing");

    // Moved by its inside, then committed with keypad Enter.
    xdotool({"mousemove", "200", "530", "mousedown", "1", "mousemove", "250", "550", "mouseup", "1"});
    ASSERT_TRUE(pumpUntil([&] { return controller.globalSelectionNS().x == 150; }));
    xdotool({"key", "KP_Enter"});
    ASSERT_TRUE(pumpUntil([&] { return finishes == 1; }));
    EXPECT_EQ(result, (Rect{150, 500, 300, 200}));
    EXPECT_TRUE(controller.panels().empty());
}

TEST_F(AreaOverlay, EscapeInTheOverlayCancels)
{
    controller.begin();
    ASSERT_TRUE(pumpUntil([&] { return QGuiApplication::focusWindow() != nullptr; }));
    xdotool({"key", "Escape"});
    ASSERT_TRUE(pumpUntil([&] { return finishes == 1; }));
    EXPECT_FALSE(result.has_value());
}

}  // namespace
}  // namespace zemblaro::testing

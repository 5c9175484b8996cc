#include "PickerDesktop.h"
#include "pickers/AreaSelectionController.h"
#include "support/X11TestWindow.h"

#include <QImage>
#include <QScreen>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>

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

    // With a tolerance of 10, a point may lie on either side of an edge: 305, 195 is 5 from the
    // right edge and 5 from the top, so it takes that corner. 311, 150 is 11 past the right edge
    // and 200, 211 is 11 past the top, so both miss.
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
    // A rectangle without width cannot be grabbed, not even by a press exactly on its corner.
    EXPECT_EQ(AreaSelectionController::hitTest(Rect{100, 100, 0, 50}, {100, 100}, 10), H::outside);
    // Narrower and lower than twice the tolerance: left over right, top over bottom.
    const Rect small{0, 0, 12, 12};
    // x 6 is 6 away from both the left and the right edge, so the order of preference decides. y
    // 20 is 8 from the top at 12 but 20 from the bottom, so only the top is in reach.
    EXPECT_EQ(AreaSelectionController::hitTest(small, {6, 20}, 10), H::topLeft);
    EXPECT_EQ(AreaSelectionController::hitTest(small, {6, -5}, 10), H::bottomLeft);
    // Lower than twice the tolerance but wide: where both edges are near, the top wins.
    EXPECT_EQ(AreaSelectionController::hitTest(Rect{0, 0, 100, 12}, {50, 6}, 10), H::top);
    // y -4 is 4 from the bottom but 16 from the top at 12, so the preference for the top does not
    // apply.
    EXPECT_EQ(AreaSelectionController::hitTest(Rect{0, 0, 100, 12}, {50, -4}, 10), H::bottom);
}

TEST(AreaSelectionGeometry, EachHandleMovesItsOwnEdges)
{
    const Rect r{100, 100, 200, 100};  // left 100, right 300, bottom 100, top 200

    struct Case
    {
        H handle;
        Rect expected;  // after dx 10, dy 20
    };

    // Rectangles are x, y, width, height with y at the bottom edge. Moving the top by 20 therefore
    // changes only the height, 100 to 120, while moving the bottom changes both: y becomes 120 and
    // the height 80.
    for (const Case& c : std::vector<Case>{{H::topLeft, {110, 100, 190, 120}},
                                           {H::top, {100, 100, 200, 120}},
                                           {H::topRight, {100, 100, 210, 120}},
                                           {H::left, {110, 100, 190, 100}},
                                           {H::right, {100, 100, 210, 100}},
                                           {H::bottomLeft, {110, 120, 190, 80}},
                                           {H::bottom, {100, 120, 200, 80}},
                                           {H::bottomRight, {100, 120, 210, 80}},
                                           {H::inside, {110, 120, 200, 100}},
                                           {H::outside, r}}) {
        EXPECT_EQ(AreaSelectionController::resized(c.handle, r, 10, 20), c.expected) << static_cast<int>(c.handle);
    }
    // The bottom edge dragged 150 up passes the top: the rectangle flips, the bottom edge goes on.
    EXPECT_EQ(AreaSelectionController::resized(H::bottom, r, 0, 150), (Rect{100, 200, 200, 50}));
    // Both edges flip: the right goes from 300 to 50, past the left at 100, and the top from 200
    // to 50, past the bottom at 100. The result spans 50 to 100 each way.
    EXPECT_EQ(AreaSelectionController::resized(H::topRight, r, -250, -150), (Rect{50, 50, 50, 50}));
}

TEST(AreaSelectionGeometry, ResizeMovesTheGrabbedEdgesFromTheStartAndFlipsPastTheOpposite)
{
    const Rect r{100, 100, 200, 100};
    EXPECT_EQ(AreaSelectionController::resized(H::inside, r, 10, -5), (Rect{110, 95, 200, 100}));
    EXPECT_EQ(AreaSelectionController::resized(H::topLeft, r, 10, 20), (Rect{110, 100, 190, 120}));
    // The right edge lands on 280 and the bottom on 70, with the left and top staying at 100 and
    // 200, hence width 180 and height 130.
    EXPECT_EQ(AreaSelectionController::resized(H::bottomRight, r, -20, -30), (Rect{100, 70, 180, 130}));
    EXPECT_EQ(AreaSelectionController::resized(H::outside, r, 50, 50), r);
    // The left edge dragged 250 to the right passes the right edge at 300.
    EXPECT_EQ(AreaSelectionController::resized(H::left, r, 250, 0), (Rect{300, 100, 50, 100}));
    // The left edge lands on 400, and the old right edge at 300 becomes the new left.
    EXPECT_EQ(AreaSelectionController::resized(H::left, r, 300, 0), (Rect{300, 100, 100, 100}));
    // The right edge lands exactly on the left one. The width becomes 0 and resizing imposes no
    // minimum.
    EXPECT_EQ(AreaSelectionController::resized(H::right, r, -200, 0), (Rect{100, 100, 0, 100}));
}

// The whole root window as another X client sees it, saved under the build's screenshot folder.
QImage rootPicture(const std::string& name)
{
    std::filesystem::path folder(ZEMBLARO_SCREENSHOT_DIR);
    std::filesystem::create_directories(folder);
    const std::string file = (folder / (name + ".png")).string();
    // ImageMagick's import runs as its own process and connects to the display by itself, so it
    // captures what the X server shows rather than what Qt believes it has painted. The display is
    // passed explicitly through the environment.
    auto result
        = runProcess({"import", "-window", "root", file}, {{"DISPLAY", pickerDisplay()}}, "", std::chrono::seconds(20));
    // A failed capture is recorded without ending the function, which still has to return an
    // image.
    EXPECT_TRUE(result.finished && result.exitCode == 0) << result.output;
    // One fixed pixel format, whatever the PNG was stored as.
    return QImage(QString::fromStdString(file)).convertToFormat(QImage::Format_RGB32);
}

// A plain grey window of another client, so that the dimming shows as a known grey.
cv::Mat greyPicture(int width, int height)
{
    // OpenCV takes rows before columns, so the height comes first.
    return cv::Mat(height, width, CV_8UC4, cv::Scalar(240, 240, 240, 255));
}

// 240 × 0.68 is 163.2, and the margin of 6 accepts 157 to 169 in each channel. Undimmed grey at
// 240 is well outside that range.
bool dimmedGrey(QRgb pixel)
{
    // 240 under black at 0.32 is about 163.
    return std::abs(qRed(pixel) - 163) <= 6 && std::abs(qGreen(pixel) - 163) <= 6 && std::abs(qBlue(pixel) - 163) <= 6;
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

    // Members are initialised in the order they are declared, so the application exists before the
    // controller is constructed. Keep this one first.
    QApplication& app = pickerApplication();
    AreaSelectionController controller;
    // Counted rather than flagged, so that a second callback shows up. The count also tells a
    // cancel, which delivers an empty result, from no callback at all.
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

    // 100 high but only 4 wide: one side below 5 is enough to drop the drag.
    controller.handleMouseDown({100, 100});
    controller.handleMouseDragged({104, 200});
    controller.handleMouseUp();
    EXPECT_EQ(controller.globalSelectionNS(), Rect{});
    controller.handleMouseDown({100, 100});
    // Dragged towards smaller coordinates, so the corner released at 95, 95 becomes the origin.
    controller.handleMouseDragged({95, 95});
    controller.handleMouseUp();
    EXPECT_EQ(controller.phase(), AreaSelectionController::Phase::editing);
    EXPECT_EQ(controller.globalSelectionNS(), (Rect{95, 95, 5, 5}));

    // An edit drag to width 0 leaves an empty selection that cannot be committed.
    controller.handleMouseDown({300, 300});
    // The press at 300, 300 missed the 5 × 5 selection, so this drag builds a new one, 300 to 500
    // by 300 to 400. Its right edge is what the next press grabs.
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
    // The empty selection left by the edit offers no handle, so the press begins a new rectangle.
    EXPECT_EQ(controller.phase(), AreaSelectionController::Phase::creating);
    controller.handleMouseDragged({700.7, 600.2});
    controller.handleMouseUp();
    controller.finish(false);
    EXPECT_EQ(finishes, 1);
    ASSERT_TRUE(result);
    const double h = AreaSelectionController::mainScreenHeight();
    EXPECT_DOUBLE_EQ(result->x, 500);
    // The top edge lies 600.2 above the bottom of the screen, which is h - 600.2 below its top.
    EXPECT_DOUBLE_EQ(result->y, h - 600.2);
    EXPECT_NEAR(result->width, 200.7, 1e-9);  // fractions are kept
    EXPECT_NEAR(result->height, 100.2, 1e-9);
    EXPECT_TRUE(controller.panels().empty());
    // The selection was already handed over, so neither a second finish nor a cancel may call
    // onFinish again.
    controller.finish(false);
    controller.cancel();
    EXPECT_EQ(finishes, 1);
}

TEST_F(AreaOverlay, UserDragsOutAnAreaOnScreenAndReturnHandsItOver)
{
    // Something to select on: a striped window of another client.
    cv::Mat stripes(500, 800, CV_8UC4, cv::Scalar(240, 240, 240, 255));
    // Bands of 20 rows in every 40. The limit keeps the last band inside the picture; with 500
    // rows it ends exactly at 500.
    for (int y = 0; y < stripes.rows; y += 40)
        stripes.rowRange(y, std::min(y + 20, stripes.rows)).setTo(cv::Scalar(200, 120, 40, 255));
    X11TestWindow below(pickerDisplay(), 50, 300, stripes);
    ASSERT_TRUE(below.waitShown());
    controller.begin();
    ASSERT_TRUE(pumpUntil([&] { return controller.panels().front()->isVisible(); }));
    ASSERT_TRUE(pumpUntil(areaSelectionFocused));
    // xdotool works in root-window pixels with y downwards. The stop at 200, 530 gives the overlay
    // a motion with the button held before the final position.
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
    // Root y 480 to 680 becomes h - 680 for the bottom edge, with height 200.
    EXPECT_EQ(controller.globalSelectionNS(), (Rect{100, h - 680, 300, 200}));
    // The condition is never true, so this simply handles events for 200 ms, giving the overlay
    // time to repaint before the screenshot.
    pumpUntil([] { return false; }, std::chrono::milliseconds(200));
    saveScreenshot("area-selection-editing");

    // The pointer shows what a press there would grab.
    AreaSelectionView& view = *controller.panels().front();

    struct Hover
    {
        int x, y;
        Qt::CursorShape shape;
    };

    // The selection covers x 100 to 400 and y 480 to 680 on screen: 250, 478 is 2 from its top
    // edge and 398, 600 is 2 from its right edge. Corners and the area outside share the cross
    // cursor.
    for (const Hover& c : std::vector<Hover>{{105, 485, Qt::CrossCursor},  // a corner
                                             {250, 478, Qt::SizeVerCursor},
                                             {398, 600, Qt::SizeHorCursor},
                                             {250, 600, Qt::OpenHandCursor},
                                             {700, 900, Qt::CrossCursor}}) {
        xdotool({"mousemove", std::to_string(c.x), std::to_string(c.y)});
        EXPECT_TRUE(pumpUntil([&] { return view.cursor().shape() == c.shape; })) << c.x << "," << c.y;
    }

    // Moved by its inside, then committed with keypad Enter.
    xdotool({"mousemove", "200", "530", "mousedown", "1", "mousemove", "250", "550", "mouseup", "1"});
    // The drag moves the selection by 50 right and 20 down. Waiting for x 150 makes sure the move
    // has been handled before Enter is sent.
    ASSERT_TRUE(pumpUntil([&] { return controller.globalSelectionNS().x == 150; }));
    xdotool({"key", "KP_Enter"});
    ASSERT_TRUE(pumpUntil([&] { return finishes == 1; }));
    EXPECT_EQ(result, (Rect{150, 500, 300, 200}));
    EXPECT_TRUE(controller.panels().empty());
}

TEST_F(AreaOverlay, TheSizeLabelDropsFractionsAndGoesBelowAtTheTopOfTheScreen)
{
    // Fractions are cut off, not rounded: 200.7 would otherwise read 201.
    EXPECT_EQ(AreaSelectionView::sizeLabelText(Rect{0, 0, 200.7, 100.2}), QString::fromUtf8("200 × 100"));
    controller.begin();
    ASSERT_EQ(controller.panels().size(), 1u);
    AreaSelectionView& view = *controller.panels().front();
    const double h = AreaSelectionController::mainScreenHeight();
    EXPECT_TRUE(view.sizeLabelBox().isEmpty());

    struct Case
    {
        const char* what;
        Rect selectionNS;
        const char* place;  // "above", "below" or "bottom" (at the screen's bottom edge)
    };

    // Measured from the top of the screen, the selections start at 500, 40, 0 and 0. At 40 the
    // label still fits above; at 0 it has to go below, and with the whole height taken neither
    // side has room.
    for (const Case& c : std::vector<Case>{{"in the middle", {300, h - 600, 200, 100}, "above"},
                                           {"just below the top", {300, h - 140, 200, 100}, "above"},
                                           {"touching the top", {300, h - 100, 200, 100}, "below"},
                                           {"the whole height", {300, 0, 200, h}, "bottom"}}) {
        controller.handleMouseDown({c.selectionNS.minX(), c.selectionNS.minY()});
        controller.handleMouseDragged({c.selectionNS.maxX(), c.selectionNS.maxY()});
        controller.handleMouseUp();
        const QRectF local = view.localSelection();
        const QRectF box = view.sizeLabelBox();
        EXPECT_EQ(box.left(), local.left()) << c.what;
        EXPECT_GE(box.top(), 0) << c.what;
        EXPECT_LE(box.bottom(), h) << c.what;
        const std::string place = c.place;
        if (place == "above")
            EXPECT_DOUBLE_EQ(box.bottom(), local.top() - 4) << c.what;
        else if (place == "below")
            EXPECT_DOUBLE_EQ(box.top(), local.bottom() + 4) << c.what;
        else
            EXPECT_DOUBLE_EQ(box.bottom(), h) << c.what;
        // Without this click the third case would press at 300, h - 100, which is on the left edge
        // of the second selection, and would resize it instead of drawing a new one.
        controller.handleMouseDown({0, 0});  // outside: the next case starts afresh
        controller.handleMouseUp();
    }
}

TEST_F(AreaOverlay, TheEnterHintStandsAtTheCentreOfASelectionBeingEditedThatHoldsIt)
{
    controller.begin();
    ASSERT_EQ(controller.panels().size(), 1u);
    AreaSelectionView& view = *controller.panels().front();
    const double h = AreaSelectionController::mainScreenHeight();

    // While the rectangle is dragged out there is no hint; once it is edited, there is.
    controller.handleMouseDown({300, h - 600});
    controller.handleMouseDragged({700, h - 400});
    EXPECT_TRUE(view.hintBox().isEmpty()) << "still dragging";
    controller.handleMouseUp();
    const QRectF pill = view.hintBox();
    ASSERT_FALSE(pill.isEmpty());
    EXPECT_EQ(pill.center(), view.localSelection().center());
    EXPECT_TRUE(view.localSelection().adjusted(4, 4, -4, -4).contains(pill)) << "4 points clear of the edges";

    // A selection just too small for the pill shows none.
    controller.handleMouseDown({0, 0});  // outside: starts afresh
    controller.handleMouseUp();
    controller.handleMouseDown({300, h - 600});
    controller.handleMouseDragged({300 + pill.width() + 7, h - 400});
    controller.handleMouseUp();
    ASSERT_EQ(controller.phase(), AreaSelectionController::Phase::editing);
    EXPECT_TRUE(view.hintBox().isEmpty()) << view.localSelection().width();
}

TEST_F(AreaOverlay, EscapeInTheOverlayCancels)
{
    controller.begin();
    // xdotool sends the key to whichever window has the focus, so the overlay must have it first.
    ASSERT_TRUE(pumpUntil(areaSelectionFocused));
    xdotool({"key", "Escape"});
    ASSERT_TRUE(pumpUntil([&] { return finishes == 1; }));
    EXPECT_FALSE(result.has_value());
}

// On two screens side by side the overlay covers and dims both, and what the user selects on the
// second comes back in root-window pixels.
TEST(AreaOverlayOnTwoScreens, CoversAndDimsEveryScreenAndHandsOverRootWindowPixels)
{
    // The DISABLED_ prefix keeps these tests out of an ordinary run, where the second screen is
    // absent.
    for (const char* test : {"AreaOverlayTwoScreensChild.DISABLED_SelectOnTheSecondScreen",
                             "AreaOverlayTwoScreensChild.DISABLED_SelectAcrossBothScreens"}) {
        auto result = runOnTwoScreens(test);
        ASSERT_TRUE(result.finished) << result.output;
        // GoogleTest also exits with 0 when its filter matches nothing, so the output must show
        // that one test really ran.
        EXPECT_NE(result.output.find("[  PASSED  ] 1 test"), std::string::npos) << test << "\n" << result.output;
        EXPECT_EQ(result.exitCode, 0) << test;
    }
}

class AreaOverlayTwoScreensChild : public AreaOverlay
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so its hard-coded coordinates
        // are used only on the expected layout: the screens meet at x 1920 and the second is 56
        // pixels shorter.
        ASSERT_TRUE(onTwoScreens());
        AreaOverlay::SetUp();
        const auto screens = QGuiApplication::screens();
        ASSERT_EQ(screens.size(), 2);
        ASSERT_EQ(screens[0]->geometry(), QRect(0, 0, 1920, 1080));
        ASSERT_EQ(screens[1]->geometry(), QRect(1920, 0, 1280, 1024));
        ASSERT_EQ(QGuiApplication::primaryScreen(), screens[0]);
    }

    // Opens the overlay and waits until both panels are up, focused and painted.
    void openOverlay()
    {
        controller.begin();
        ASSERT_EQ(controller.panels().size(), 2u);
        ASSERT_TRUE(pumpUntil([&] {
            return controller.panels()[0]->isVisible() && controller.panels()[1]->isVisible() && areaSelectionFocused();
        }));
        EXPECT_EQ(controller.panels()[0]->geometry(), QRect(0, 0, 1920, 1080));
        EXPECT_EQ(controller.panels()[1]->geometry(), QRect(1920, 0, 1280, 1024));
        pumpUntil([] { return false; }, std::chrono::milliseconds(200));
    }

    // Takes root-window pixels and passes through the midpoint on the way. The overlay handles the
    // input later, so callers must wait before looking at the controller.
    void drag(int x0, int y0, int x1, int y1)
    {
        const int mx = (x0 + x1) / 2;
        const int my = (y0 + y1) / 2;
        xdotool({"mousemove",
                 std::to_string(x0),
                 std::to_string(y0),
                 "mousedown",
                 "1",
                 "mousemove",
                 std::to_string(mx),
                 std::to_string(my),
                 "mousemove",
                 std::to_string(x1),
                 std::to_string(y1),
                 "mouseup",
                 "1"});
    }

    // Lets the overlay handle what the server has sent so far.
    void settle()
    {
        // A fixed time is needed where the expected outcome is that nothing changes, as there is
        // no condition to wait for.
        pumpUntil([] { return false; }, std::chrono::milliseconds(300));
    }
};

TEST_F(AreaOverlayTwoScreensChild, DISABLED_SelectOnTheSecondScreen)
{
    X11TestWindow left(pickerDisplay(), 100, 0, greyPicture(600, 400));
    X11TestWindow right(pickerDisplay(), 2000, 0, greyPicture(600, 400));
    ASSERT_TRUE(left.waitShown());
    ASSERT_TRUE(right.waitShown());
    openOverlay();
    QImage dimmed = rootPicture("area-selection-two-screens-dimmed");
    ASSERT_EQ(dimmed.size(), QSize(3200, 1080));
    EXPECT_TRUE(dimmedGrey(dimmed.pixel(300, 300))) << std::hex << dimmed.pixel(300, 300);
    EXPECT_TRUE(dimmedGrey(dimmed.pixel(2300, 300))) << std::hex << dimmed.pixel(2300, 300);

    // A click leaves no selection; a 4 x 100 drag is dropped; 5 x 5 enters editing.
    xdotool({"mousemove", "2500", "600", "click", "1"});
    settle();
    EXPECT_EQ(controller.phase(), AreaSelectionController::Phase::creating);
    EXPECT_EQ(controller.globalSelectionNS(), Rect{});
    drag(2500, 600, 2504, 700);
    settle();
    EXPECT_EQ(controller.phase(), AreaSelectionController::Phase::creating);
    EXPECT_EQ(controller.globalSelectionNS(), Rect{});
    drag(2500, 600, 2505, 605);
    ASSERT_TRUE(pumpUntil([&] { return controller.phase() == AreaSelectionController::Phase::editing; }));
    const double h = AreaSelectionController::mainScreenHeight();
    EXPECT_EQ(controller.globalSelectionNS(), (Rect{2500, h - 605, 5, 5}));

    // A new rectangle touching the second screen's top edge: its label goes below it.
    drag(2020, 0, 2220, 100);
    ASSERT_TRUE(pumpUntil([&] { return controller.globalSelectionNS().width == 200; }));
    ASSERT_EQ(controller.phase(), AreaSelectionController::Phase::editing);
    AreaSelectionView& second = *controller.panels()[1];
    EXPECT_EQ(second.localSelection(), QRectF(100, 0, 200, 100));
    EXPECT_DOUBLE_EQ(second.sizeLabelBox().top(), 104);
    EXPECT_DOUBLE_EQ(second.sizeLabelBox().left(), 100);
    // The hint's pill fits this selection and stands at its centre, measured in the panel's font.
    const QRectF local = second.localSelection();
    const QRectF pill = second.hintBox();
    ASSERT_FALSE(pill.isEmpty());
    EXPECT_EQ(pill.center(), local.center());
    settle();
    QImage editing = rootPicture("area-selection-two-screens-top-edge");
    // Inside the selection the grey is not dimmed, but under the pill it is dark; beside the
    // selection it is dimmed. The pixels are read where the panel laid the pill out.
    const QPoint origin = second.geometry().topLeft();
    const QPoint inPill
        = origin + QPoint(static_cast<int>(std::ceil(pill.left())) + 3, static_cast<int>(pill.center().y()));
    const QPoint belowPill
        = origin + QPoint(static_cast<int>(local.left()) + 10, static_cast<int>((pill.bottom() + local.bottom()) / 2));
    ASSERT_FALSE(pill.contains(belowPill - origin));
    EXPECT_EQ(qRed(editing.pixel(belowPill)), 240) << belowPill.x() << "," << belowPill.y();
    EXPECT_LT(qRed(editing.pixel(inPill)), 140) << "the hint's dark pill at " << inPill.x() << "," << inPill.y();
    EXPECT_TRUE(dimmedGrey(editing.pixel(2300, 300)));

    xdotool({"key", "Return"});
    ASSERT_TRUE(pumpUntil([&] { return finishes == 1; }));
    EXPECT_EQ(result, (Rect{2020, 0, 200, 100}));
    EXPECT_TRUE(controller.panels().empty());
}

TEST_F(AreaOverlayTwoScreensChild, DISABLED_SelectAcrossBothScreens)
{
    X11TestWindow across(pickerDisplay(), 1500, 200, greyPicture(900, 600));
    ASSERT_TRUE(across.waitShown());
    openOverlay();
    drag(1800, 400, 2100, 600);
    ASSERT_TRUE(pumpUntil([&] { return controller.phase() == AreaSelectionController::Phase::editing; }));
    settle();
    QImage picture = rootPicture("area-selection-two-screens-across");
    // Each screen shows its part of the one rectangle, read clear of the hint at its centre.
    EXPECT_FALSE(controller.panels()[0]->hintBox().contains(QPointF(1820, 420)));
    EXPECT_FALSE(controller.panels()[1]->hintBox().contains(QPointF(2080 - 1920, 580)));
    EXPECT_EQ(qRed(picture.pixel(1820, 420)), 240);
    EXPECT_EQ(qRed(picture.pixel(2080, 580)), 240);
    EXPECT_TRUE(dimmedGrey(picture.pixel(1600, 500)));
    EXPECT_TRUE(dimmedGrey(picture.pixel(2300, 500)));
    xdotool({"key", "KP_Enter"});
    ASSERT_TRUE(pumpUntil([&] { return finishes == 1; }));
    EXPECT_EQ(result, (Rect{1800, 400, 300, 200}));
}

}  // namespace
}  // namespace zemblaro::testing

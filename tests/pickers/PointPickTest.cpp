/*
 * Follows a point pick from the button to the stored coordinate, with a plain X window beneath the
 * pointer as witness. pickPoint hides the main window and shows a preview around the pointer; the
 * user's next press becomes the action's point, and a snapshot of its surroundings goes to the
 * store. The window below tells whether that press was kept from other programs and whether later
 * ones get through again. Escape ends the pick with point and store unchanged.
 */
#include "pickers/PointPick.h"

#include "pickers/PickButton.h"
#include "pickers/PickerWindowHiding.h"
#include "support/TempDir.h"

#include "platform/x11/X11InputObserver.h"
#include "platform/x11/X11ScreenSource.h"

#include <QMainWindow>
#include <QPushButton>

#include <gtest/gtest.h>

// After gtest: Xlib defines None and Bool as macros.
#include "PickerDesktop.h"
#include "support/X11InputWindow.h"
#include "support/X11TestWindow.h"

namespace zemblaro::testing {
namespace {

// The window below covers x 300 to 900 and y 200 to 600, which holds the places clicked over it,
// while the main window starts at x 1200 and never covers them.
class PointPicking : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(observer->valid());
        logger.setSink([this](const std::string& line) { lines.push_back(line); });
        main.setGeometry(1200, 150, 400, 200);
        main.setCentralWidget(button = new QPushButton("📍 Pick Position", &main));
        PickerWindowHiding::installHost(PickerWindowHost{
            [this]() -> QWidget* { return &main; }, [this](QWidget* w) { return w == &main; }, {}, nullptr});
        main.show();
        ASSERT_TRUE(shownOnScreen(main));
        ASSERT_TRUE(below.waitShown());
    }

    // The installed callbacks point into this fixture and must not stay behind for the next test.
    void TearDown() override { PickerWindowHiding::installHost({}); }

    bool logged(const std::string& text)
    {
        for (auto& l : lines)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }

    // Counts presses and leaves out the other events the window receives, so that one click adds
    // exactly one.
    std::size_t pressesBelow()
    {
        std::size_t n = 0;
        for (const auto& r : below.received())
            n += r.kind == X11InputWindow::Received::Kind::buttonPress;
        return n;
    }

    QApplication& app = pickerApplication();
    TempDir dir;
    AppLogger logger;
    std::vector<std::string> lines;
    OCRSnapshotStore snapshots{dir.path() / "snapshots"};
    std::shared_ptr<X11InputObserver> observer = std::make_shared<X11InputObserver>(pickerDisplay());
    ScreenCapture capture{std::make_shared<X11ScreenSource>(pickerDisplay().c_str())};
    PickerContext pickers{PickerServices{observer, &capture, &logger, &snapshots}};
    std::shared_ptr<AutoAction> action = AutoAction::create(ActionType::plain(ActionType::Kind::click), "click");
    X11InputWindow below{pickerDisplay(), 300, 200, 600, 400};
    QMainWindow main;
    QPushButton* button = nullptr;
};

TEST_F(PointPicking, TheUsersPressBecomesThePointIsSwallowedAndLeavesASnapshot)
{
    bool ended = false;
    bool stored = false;
    // The pointer is placed before the pick starts, so the preview has to find it without any move
    // to follow.
    xdotool({"mousemove", "640", "360"});
    pickPoint(pickers, button, action, [&](bool s) {
        stored = s;
        ended = true;
    });
    EXPECT_TRUE(isPickRunning(button));
    // Holds without pumping: the window is hidden before pickPoint returns, so that it does not
    // cover what the user wants to point at.
    EXPECT_FALSE(main.isVisible());
    ASSERT_TRUE(pumpUntil([&] { return pickers.scanPreviewPanel().isVisible(); }));
    // The panel is 40 square and centred on the pointer: 640 - 20 = 620 and 360 - 20 = 340.
    EXPECT_EQ(pickers.scanPreviewPanel().geometry(), QRect(620, 340, 40, 40));
    pumpUntil([] { return false; }, std::chrono::milliseconds(200));
    saveScreenshot("point-pick-preview");
    // The right button serves as well as the left: any press used here ends the pick.
    xdotool({"click", "3"});
    ASSERT_TRUE(pumpUntil([&] { return ended; }));
    EXPECT_TRUE(stored);
    EXPECT_EQ(action->currentPoint(), (Point{640, 360}));
    EXPECT_FALSE(isPickRunning(button));
    EXPECT_TRUE(pumpUntil([&] { return main.isVisible() && !pickers.scanPreviewPanel().isVisible(); }));
    ASSERT_TRUE(pumpUntil([&] { return snapshots.image(action->id()).has_value(); }));
    auto image = snapshots.image(action->id());
    EXPECT_EQ(image->cols, 200);
    EXPECT_EQ(image->rows, 200);
    // The press never reached the window below; the next one does.
    xdotool({"click", "1"});
    // Exactly one press: had the pick's own click leaked through, the count would be 2.
    EXPECT_TRUE(below.waitFor([&](const auto&) { return pressesBelow() == 1; }));
    // Swallowing a press without its release, or the reverse, could leave a button down for the
    // window below.
    EXPECT_TRUE(below.nothingHeld());
}

// A click that comes right after a move keeps a picture of the place clicked, not of where the
// pointer was before: the following's newest picture may still be of that.
TEST_F(PointPicking, AClickRightAfterAMoveKeepsAPictureOfThePlaceClicked)
{
    // Each pixel tells where it is: blue x, green y.
    cv::Mat where(700, 1000, CV_8UC4);
    // The colours repeat every 256 pixels, which is enough to tell the two places in this test
    // apart.
    for (int y = 0; y < where.rows; ++y)
        for (int x = 0; x < where.cols; ++x)
            where.at<cv::Vec4b>(y, x) = cv::Vec4b(static_cast<uchar>(x % 256), static_cast<uchar>(y % 256), 128, 255);
    X11TestWindow picture(pickerDisplay(), 0, 0, where);
    ASSERT_TRUE(picture.waitShown());
    xdotool({"mousemove", "150", "150"});
    bool ended = false;
    pickPoint(pickers, button, action, [&](bool) { ended = true; });
    ASSERT_TRUE(pumpUntil([&] { return pickers.scanPreviewPanel().isVisible(); }));
    // Move and click go in a single call, leaving the preview hardly any time to catch up with the
    // pointer.
    xdotool({"mousemove", "700", "450", "click", "1"});
    ASSERT_TRUE(pumpUntil([&] { return ended; }));
    EXPECT_EQ(action->currentPoint(), (Point{700, 450}));
    ASSERT_TRUE(pumpUntil([&] { return snapshots.image(action->id()).has_value(); }));
    const cv::Mat image = *snapshots.image(action->id());
    ASSERT_EQ(image.cols, 200);
    // Blue and green are read from the first two bytes of a pixel, which calls for a colour
    // picture, with or without alpha.
    ASSERT_GE(image.channels(), 3);
    // Its top-left corner is 100 pixels up and left of the click; the pointer drawn at its middle.
    const uchar* corner = image.ptr<uchar>(0);
    // The corner lies at (700 - 100, 450 - 100) = (600, 350), so blue is 600 - 512 = 88 and green
    // 350 - 256 = 94. A picture of the old place, (150, 150), would give 50 and 50.
    EXPECT_EQ(corner[0], 600 % 256);
    EXPECT_EQ(corner[1], 350 % 256);
}

TEST_F(PointPicking, EscapeLeavesThePointAndLogsTheCancel)
{
    // An earlier point is set so that the test can tell a kept value from one that was cleared.
    action->point.push({5, 6});
    bool ended = false;
    pickPoint(pickers, button, action, [&](bool) { ended = true; });
    // The main window has to lose the key focus first, so that Escape is pressed while no window
    // of this application would receive it.
    ASSERT_TRUE(pumpUntil([&] { return !QGuiApplication::focusWindow(); }));
    xdotool({"key", "Escape"});
    ASSERT_TRUE(pumpUntil([&] { return ended; }));
    EXPECT_EQ(action->currentPoint(), (Point{5, 6}));
    EXPECT_TRUE(logged("⎋ Coordinate pick cancelled"));
    EXPECT_FALSE(snapshots.image(action->id()).has_value());
    EXPECT_TRUE(pumpUntil([&] { return main.isVisible(); }));
    // A press after the cancel reaches the window below, which shows that the pick no longer holds
    // back clicks.
    xdotool({"mousemove", "500", "300", "click", "1"});
    EXPECT_TRUE(below.waitFor([&](const auto&) { return pressesBelow() == 1; }));
}

}  // namespace
}  // namespace zemblaro::testing

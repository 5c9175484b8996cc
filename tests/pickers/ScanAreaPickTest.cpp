/*
 * Checks how a dragged rectangle becomes a stored scan area, first as plain arithmetic and then
 * through the OCR area row with a real overlay and xdotool input. A pick hides the main window,
 * lets the user drag and confirm with Return, then writes centre and size to the action, saves a
 * snapshot and reports through its callback. Escape or the loss of the button ends it with
 * `stored` false and the action untouched. Keys reach only the focused window, so the tests wait
 * for the overlay's focus before sending any.
 */
#include "pickers/ScanAreaPick.h"

#include "PickerDesktop.h"
#include "pickers/AreaSelectionController.h"
#include "pickers/PickButton.h"
#include "pickers/PickerWindowHiding.h"
#include "support/TempDir.h"
#include "support/X11TestWindow.h"

#include "detail/ScanAreaRow.h"
#include "platform/fake/FakeInputObserver.h"
#include "platform/x11/X11ScreenSource.h"

#include <QLabel>
#include <QMainWindow>
#include <QPushButton>

#include <gtest/gtest.h>

namespace zemblaro::testing {
namespace {

TEST(ScanAreaRounding, SidesRoundToTwentyFiveWithinFiftyAndSixHundred)
{
    struct Case
    {
        double side;
        std::int64_t stored;
    };

    // A side goes to the nearest multiple of 25, halves upwards, and is then held within 50 and
    // 600. So 62.5 is 2.5 steps and gives 75, 212.4 is about 8.5 steps but just under and gives
    // 200, and 30 rounds to 25 and is lifted to 50.
    for (const Case& c : std::vector<Case>{
             {12, 50}, {1000, 600}, {30, 50}, {62.5, 75}, {37.5, 50}, {212.4, 200}, {600, 600}, {587.5, 600}})
        EXPECT_EQ(roundedScanSide(c.side), c.stored) << c.side;
    // The centre comes from the selection as drawn, not from the rounded size: 100.5 + 12 / 2 =
    // 106.5 and 200 + 30 / 2 = 215.
    auto area = scanAreaForSelection(Rect{100.5, 200, 12, 30});
    EXPECT_EQ(area.center, (Point{106.5, 215}));
    EXPECT_EQ(area.width, 50);
    EXPECT_EQ(area.height, 50);
}

// Whether a panel of the area selection is on the screen.
bool overlayShown()
{
    // Hidden panels don't count, so this also turns false when a panel is merely hidden and not
    // yet destroyed.
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "AreaSelectionView" && w->isVisible())
            return true;
    return false;
}

class ScanAreaPicking : public ::testing::Test
{
protected:
    void SetUp() override
    {
        logger.setSink([this](const std::string& line) { lines.push_back(line); });
        main.setGeometry(200, 150, 500, 200);
        // The main window takes ownership of the row, and the call also fills `lastButton` with
        // the row's pick button.
        main.setCentralWidget(row = makeScanAreaRow(action, bag, &pickers, &lastButton));
        PickerWindowHiding::installHost(PickerWindowHost{
            [this]() -> QWidget* { return &main; }, [this](QWidget* w) { return w == &main; }, {}, nullptr});
        main.show();
        ASSERT_TRUE(shownOnScreen(main));
    }

    // Drops the lambdas that point into this fixture before it is destroyed.
    void TearDown() override { PickerWindowHiding::installHost({}); }

    // Looks the label up through `row`, so it must not be called once a test has deleted the row.
    QLabel* summary() { return row->findChild<QLabel*>("scanAreaSummary"); }

    bool logged(const std::string& text)
    {
        for (auto& l : lines)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }

    QApplication& app = pickerApplication();
    TempDir dir;
    AppLogger logger;
    std::vector<std::string> lines;
    OCRSnapshotStore snapshots{dir.path() / "snapshots"};
    ScreenCapture capture{std::make_shared<X11ScreenSource>(pickerDisplay().c_str())};
    // The observer is a fake that no test here feeds, so these picks run on the events that the
    // overlay's own windows receive.
    PickerContext pickers{PickerServices{std::make_shared<FakeInputObserver>(), &capture, &logger, &snapshots}};
    std::shared_ptr<AutoAction> action = AutoAction::create(ActionType::ocr(OCRMode::click), "read");
    // Declared before `main`, so the row is destroyed before the bag it was built with.
    DisposeBag bag;
    // Becomes null by itself when the button is destroyed.
    QPointer<QAbstractButton> lastButton;
    QMainWindow main;
    QWidget* row = nullptr;
};

TEST_F(ScanAreaPicking, TheRowShowsTheAreaAndTheUsersDragStoresItWithASnapshot)
{
    // A size without a picked centre is not yet an area, so the row still reads "(Not set)".
    action->setScanAreaSize(300, 200);
    ASSERT_TRUE(pumpUntil([&] { return summary()->text() == "  (Not set)"; }));
    ASSERT_NE(lastButton, nullptr);
    EXPECT_EQ(lastButton->text(), "🔲 Drag to Select Area");
    pumpUntil([] { return false; }, std::chrono::milliseconds(100));
    main.grab().save(
        QString::fromStdString((std::filesystem::path(ZEMBLARO_SCREENSHOT_DIR) / "scan-area-row.png").string()));

    // The screen under the area: each pixel tells where it is (blue x, green y). It ends where the
    // main window begins, which shows on the bare root window.
    cv::Mat where(300, 200, CV_8UC4);
    // The low byte of y wraps after row 255, which does no harm here: the rows compared below end
    // at 155.
    for (int y = 0; y < where.rows; ++y)
        for (int x = 0; x < where.cols; ++x)
            where.at<cv::Vec4b>(y, x) = cv::Vec4b(static_cast<uchar>(x), static_cast<uchar>(y), 128, 255);
    X11TestWindow below(pickerDisplay(), 0, 0, where);
    ASSERT_TRUE(below.waitShown());

    bool stored = false;
    bool ended = false;
    pickScanArea(pickers, lastButton, action, [&](bool s) {
        stored = s;
        ended = true;
    });
    EXPECT_TRUE(isPickRunning(lastButton));
    EXPECT_FALSE(main.isVisible());
    ASSERT_TRUE(pumpUntil(areaSelectionFocused));
    xdotool({"mousemove",
             "100",
             "100",
             "mousedown",
             "1",
             "mousemove",
             "150",
             "120",
             "mousemove",
             "212",
             "162",
             "mouseup",
             "1"});
    pumpUntil([] { return false; }, std::chrono::milliseconds(200));
    // Releasing the mouse leaves the selection open; it is Return that confirms it.
    xdotool({"key", "Return"});
    ASSERT_TRUE(pumpUntil([&] { return ended; }));
    EXPECT_TRUE(stored);
    // The drag spans 112 × 62 from (100, 100), so its centre is (156, 131). The sides are 4.48 and
    // 2.48 steps of 25 and round down to 100 and 50.
    EXPECT_EQ(action->currentPoint(), (Point{156, 131}));
    EXPECT_EQ(action->scanAreaSize(), (std::pair<double, double>{100, 50}));
    EXPECT_TRUE(logged("🔲 OCR area picked: center (156, 131) size 100×50"));
    EXPECT_FALSE(isPickRunning(lastButton));
    EXPECT_TRUE(pumpUntil([&] { return main.isVisible(); }));
    EXPECT_TRUE(pumpUntil([&] { return summary()->text() == "  Center (156, 131) · 100×50"; }));
    // The snapshot of the stored area is kept under the action's identifier.
    ASSERT_TRUE(pumpUntil([&] { return snapshots.image(action->id()).has_value(); }));
    auto image = snapshots.image(action->id());
    EXPECT_EQ(image->cols, 100);
    EXPECT_EQ(image->rows, 50);
    // It shows the screen at the stored area, (106, 106) to (206, 156), with no panel or window
    // of this program over it, although the main window stands across its right end.
    ASSERT_GE(image->channels(), 3);
    auto pixel = [&](int x, int y) {
        const uchar* px = image->ptr<uchar>(y) + x * image->channels();
        return cv::Vec3b(px[0], px[1], px[2]);
    };
    // Image pixel (0, 0) is screen pixel (106, 106), so x = 93 is screen column 199, the last one
    // the helper window covers.
    for (auto [x, y] : std::vector<std::pair<int, int>>{{0, 0}, {50, 25}, {93, 49}})
        EXPECT_EQ(pixel(x, y), cv::Vec3b(106 + x, 106 + y, 128)) << x << "," << y;
    // Column 97 is screen column 203, past the helper window and under the main window. Black is
    // the bare root window; anything else would mean the main window got into the picture.
    for (auto [x, y] : std::vector<std::pair<int, int>>{{97, 10}, {97, 30}, {99, 49}})
        EXPECT_EQ(pixel(x, y), cv::Vec3b(0, 0, 0)) << x << "," << y;
}

TEST_F(ScanAreaPicking, EscapeOrARebuiltFormCancelsAndChangesNothing)
{
    action->point.push({10, 20});
    bool ended = false;
    // Starts as true, so that only the callback can make it false.
    bool stored = true;
    pickScanArea(pickers, lastButton, action, [&](bool s) {
        stored = s;
        ended = true;
    });
    ASSERT_TRUE(pumpUntil(areaSelectionFocused));
    xdotool({"key", "Escape"});
    ASSERT_TRUE(pumpUntil([&] { return ended; }));
    EXPECT_FALSE(stored);
    EXPECT_EQ(action->currentPoint(), (Point{10, 20}));
    EXPECT_TRUE(logged("⎋ OCR area pick cancelled"));
    EXPECT_TRUE(pumpUntil([&] { return main.isVisible(); }));
    EXPECT_FALSE(pickers.activePick().isActive());

    // Reset so that the wait below sees the second pick's callback and not the first one's.
    ended = false;
    pickScanArea(pickers, lastButton, action, [&](bool s) {
        stored = s;
        ended = true;
    });
    ASSERT_TRUE(pickers.activePick().isActive());
    // The overlay has to be up before the row goes, or its disappearance at the end would prove
    // nothing.
    ASSERT_TRUE(pumpUntil([] { return overlayShown(); }));
    delete row;  // the form is rebuilt
    ASSERT_TRUE(pumpUntil([&] { return ended; }));
    EXPECT_FALSE(stored);
    EXPECT_FALSE(pickers.activePick().isActive());
    EXPECT_TRUE(pumpUntil([&] { return main.isVisible(); }));
    EXPECT_TRUE(pumpUntil([] { return !overlayShown(); }));
    EXPECT_EQ(action->currentPoint(), (Point{10, 20}));
}

}  // namespace
}  // namespace zemblaro::testing

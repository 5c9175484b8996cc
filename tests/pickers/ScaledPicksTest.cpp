#include "pickers/AreaSelectionController.h"
#include "pickers/PickButton.h"
#include "pickers/PickerWindowHiding.h"
#include "pickers/PointPick.h"
#include "pickers/ScanAreaPick.h"
#include "support/TempDir.h"
#include "ui/ScreenPixels.h"

#include "platform/x11/X11InputObserver.h"
#include "platform/x11/X11ScreenSource.h"

#include <QImage>
#include <QMainWindow>
#include <QPushButton>
#include <QScreen>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

// After gtest: Xlib defines None and Bool as macros.
#include "PickerDesktop.h"
#include "support/X11TestWindow.h"

namespace zemblaro::testing {
namespace {

// Each test below runs in a child on a 3840 x 2160 screen that Qt shows at a ratio above 1; the
// parent starts one child per way of getting there. Every stored number, size and picture must be
// in root-window pixels all the same.
void expectPassed(const DisplayScale& scale, const std::string& tests, int count)
{
    auto result = runScaled(tests, scale);
    ASSERT_TRUE(result.finished) << result.output;
    const std::string passed = "[  PASSED  ] " + std::to_string(count) + (count == 1 ? " test." : " tests.");
    EXPECT_NE(result.output.find(passed), std::string::npos) << result.output;
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

TEST(PicksAtHighRatios, QtScaleFactorTwo)
{
    expectPassed({"2"}, "ScaledPicking.DISABLED_*", 2);
}

TEST(PicksAtHighRatios, QtScaleFactorOneAndAHalf)
{
    expectPassed({"1.5"}, "ScaledPicking.DISABLED_*", 2);
}

TEST(PicksAtHighRatios, XftDpi192)
{
    expectPassed({"", 192}, "ScaledPicking.DISABLED_TheAreaDraggedOutIsStoredAndPicturedInRootWindowPixels", 1);
}

// Each pixel tells where it is: blue and green are the low bytes of x and y, red holds their
// high nibbles.
cv::Vec4b whereColour(int x, int y)
{
    return cv::Vec4b(static_cast<uchar>(x & 0xFF),
                     static_cast<uchar>(y & 0xFF),
                     static_cast<uchar>(((x >> 8) & 0xF) << 4 | ((y >> 8) & 0xF)),
                     255);
}

QRgb whereRgb(int x, int y)
{
    const cv::Vec4b c = whereColour(x, y);
    return qRgb(c[2], c[1], c[0]);
}

// The place the picks below pick in, painted with whereColour, and a plain grey square in two
// corners of the root window, where the overlay's dimming shows as a known grey.
constexpr int kPlaceX = 3000;
constexpr int kPlaceY = 900;
constexpr int kPlaceWidth = 840;
constexpr int kPlaceHeight = 600;

cv::Mat wherePicture()
{
    cv::Mat picture(kPlaceHeight, kPlaceWidth, CV_8UC4);
    for (int y = 0; y < kPlaceHeight; ++y)
        for (int x = 0; x < kPlaceWidth; ++x)
            picture.at<cv::Vec4b>(y, x) = whereColour(kPlaceX + x, kPlaceY + y);
    return picture;
}

// The pixels of a capture that differ from the place at (x0, y0), leaving out the pixels for
// which `skip` holds.
int mismatches(const cv::Mat& image, int x0, int y0, const std::function<bool(int, int)>& skip = {})
{
    int wrong = 0;
    for (int y = 0; y < image.rows; ++y) {
        for (int x = 0; x < image.cols; ++x) {
            if (skip && skip(x, y))
                continue;
            const uchar* px = image.ptr<uchar>(y) + x * image.channels();
            const cv::Vec4b want = whereColour(x0 + x, y0 + y);
            wrong += px[0] != want[0] || px[1] != want[1] || px[2] != want[2];
        }
    }
    return wrong;
}

bool near(int value, double wanted, int tolerance = 3)
{
    return std::abs(value - wanted) <= tolerance;
}

// The colour under the overlay's dimming (black at alpha 82 of 255).
bool dimmed(QRgb got, QRgb under)
{
    const double keep = 1 - 82.0 / 255;
    return near(qRed(got), qRed(under) * keep) && near(qGreen(got), qGreen(under) * keep)
        && near(qBlue(got), qBlue(under) * keep);
}

bool yellow(QRgb pixel)
{
    return qRed(pixel) > 220 && qGreen(pixel) > 170 && qBlue(pixel) < 60;
}

class ScaledPicking : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(onLargeScreen());
        ASSERT_TRUE(observer->valid());
        ratio = QGuiApplication::primaryScreen()->devicePixelRatio();
        ASSERT_GT(ratio, 1);
        // Qt's own coordinates are smaller; its screen's pixels are the root window's.
        ASSERT_LT(QGuiApplication::primaryScreen()->geometry().width(), kLargeScreenWidth);
        ASSERT_EQ(ScreenPixels::current().pixelBounds(), (Rect{0, 0, kLargeScreenWidth, kLargeScreenHeight}));
        logger.setSink([this](const std::string& line) { lines.push_back(line); });
        main.setGeometry(200, 150, 400, 200);
        main.setCentralWidget(button = new QPushButton("Pick", &main));
        PickerWindowHiding::installHost(PickerWindowHost{
            [this]() -> QWidget* { return &main; }, [this](QWidget* w) { return w == &main; }, {}, nullptr});
        main.show();
        ASSERT_TRUE(shownOnScreen(main));
        ASSERT_TRUE(place.waitShown());
        ASSERT_TRUE(topLeftGrey.waitShown());
        ASSERT_TRUE(bottomRightGrey.waitShown());
    }

    void TearDown() override { PickerWindowHiding::installHost({}); }

    bool logged(const std::string& text)
    {
        for (auto& l : lines)
            if (l.find(text) != std::string::npos)
                return true;
        return false;
    }

    // The screen's pixels as this program's Qt shows them, every root-window pixel, also saved
    // under the build's screenshot folder.
    QImage screenPicture(const std::string& name)
    {
        QImage picture = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
        std::filesystem::path folder(ZEMBLARO_SCREENSHOT_DIR);
        std::filesystem::create_directories(folder);
        picture.save(QString::fromStdString((folder / (name + "-" + displayScaleName() + ".png")).string()));
        EXPECT_EQ(picture.size(), QSize(kLargeScreenWidth, kLargeScreenHeight));
        return picture.convertToFormat(QImage::Format_RGB32);
    }

    // One pixel of the root window as another client would read it.
    QRgb rootPixel(int x, int y)
    {
        const auto image = capture.capturePickImage(Rect{double(x), double(y), 1, 1}, false);
        if (!image || image->empty())
            return 0;
        const uchar* px = image->ptr<uchar>(0);
        return qRgb(px[2], px[1], px[0]);
    }

    QApplication& app = pickerApplication();
    double ratio = 1;
    TempDir dir;
    AppLogger logger;
    std::vector<std::string> lines;
    OCRSnapshotStore snapshots{dir.path() / "snapshots"};
    std::shared_ptr<X11InputObserver> observer = std::make_shared<X11InputObserver>(pickerDisplay());
    ScreenCapture capture{std::make_shared<X11ScreenSource>(pickerDisplay().c_str())};
    PickerContext pickers{PickerServices{observer, &capture, &logger, &snapshots}};
    X11TestWindow place{pickerDisplay(), kPlaceX, kPlaceY, wherePicture()};
    X11TestWindow topLeftGrey{pickerDisplay(), 0, 0, cv::Mat(50, 50, CV_8UC4, cv::Scalar(240, 240, 240, 255))};
    X11TestWindow bottomRightGrey{pickerDisplay(),
                                  kLargeScreenWidth - 50,
                                  kLargeScreenHeight - 50,
                                  cv::Mat(50, 50, CV_8UC4, cv::Scalar(240, 240, 240, 255))};
    QMainWindow main;
    QPushButton* button = nullptr;
};

AreaSelectionView* overlayPanel()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == "AreaSelectionView" && w->isVisible())
            return dynamic_cast<AreaSelectionView*>(w);
    return nullptr;
}

TEST_F(ScaledPicking, DISABLED_TheAreaDraggedOutIsStoredAndPicturedInRootWindowPixels)
{
    // Qt reports the pointer in whole points: the corners are pixels that have a point of their
    // own at this ratio (even ones at 2, multiples of 3 at 1.5), so the drag is exact.
    struct Drag
    {
        int x0, y0, x1, y1;
        Point center;
    };

    const Drag drag
        = ratio == 2 ? Drag{3300, 1100, 3700, 1300, {3500, 1200}} : Drag{3300, 1101, 3702, 1299, {3501, 1200}};
    ASSERT_TRUE(ratio == 2 || ratio == 1.5) << ratio;
    auto action = AutoAction::create(ActionType::ocr(OCRMode::click), "read");
    bool stored = false;
    bool ended = false;
    pickScanArea(pickers, button, action, [&](bool s) {
        stored = s;
        ended = true;
    });
    ASSERT_TRUE(pumpUntil(areaSelectionFocused));
    xdotool({"mousemove",
             std::to_string(drag.x0),
             std::to_string(drag.y0),
             "mousedown",
             "1",
             "mousemove",
             std::to_string((drag.x0 + drag.x1) / 2),
             std::to_string((drag.y0 + drag.y1) / 2),
             "mousemove",
             std::to_string(drag.x1),
             std::to_string(drag.y1),
             "mouseup",
             "1"});
    AreaSelectionView* panel = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (panel = overlayPanel()) && panel->isEditing; }));
    const double h = AreaSelectionController::mainScreenHeight();
    EXPECT_EQ(h, kLargeScreenHeight);
    EXPECT_EQ(panel->globalSelectionNS,
              (Rect{double(drag.x0), h - drag.y1, double(drag.x1 - drag.x0), double(drag.y1 - drag.y0)}));
    EXPECT_EQ(AreaSelectionView::sizeLabelText(panel->globalSelectionNS),
              QString::fromUtf8("%1 × %2").arg(drag.x1 - drag.x0).arg(drag.y1 - drag.y0));

    // The overlay covers the whole root window and draws the selection at its pixels.
    const int edgeY = drag.y0 + 30;  // on the outline, between the handles
    ASSERT_TRUE(pumpUntil([&] { return yellow(rootPixel(drag.x1, edgeY)); }));
    const QImage overlay = screenPicture("area-pick");
    EXPECT_TRUE(dimmed(overlay.pixel(5, 5), qRgb(240, 240, 240))) << std::hex << overlay.pixel(5, 5);
    EXPECT_TRUE(dimmed(overlay.pixel(kLargeScreenWidth - 5, kLargeScreenHeight - 5), qRgb(240, 240, 240)));
    const int midY = (drag.y0 + drag.y1) / 2;
    // Inside, read clear of the enter hint that the panel lays out at the selection's centre.
    const QRectF pill = panel->hintBox();
    const QRectF pillPixels(pill.topLeft() * ratio, pill.size() * ratio);
    for (const QPoint inside : {QPoint(drag.x0 + 40, drag.y0 + 40), QPoint(drag.x1 - 40, drag.y1 - 40)}) {
        EXPECT_FALSE(pillPixels.contains(inside)) << inside.x() << "," << inside.y();
        EXPECT_EQ(overlay.pixel(inside), whereRgb(inside.x(), inside.y())) << "inside";
    }
    EXPECT_TRUE(dimmed(overlay.pixel(drag.x0 - 30, midY), whereRgb(drag.x0 - 30, midY))) << "left of it";
    EXPECT_TRUE(dimmed(overlay.pixel(drag.x1 + 30, midY), whereRgb(drag.x1 + 30, midY))) << "right of it";
    EXPECT_TRUE(yellow(overlay.pixel(drag.x0, edgeY))) << std::hex << overlay.pixel(drag.x0, edgeY);
    EXPECT_TRUE(yellow(overlay.pixel(drag.x1, edgeY))) << std::hex << overlay.pixel(drag.x1, edgeY);

    xdotool({"key", "Return"});
    ASSERT_TRUE(pumpUntil([&] { return ended; }));
    EXPECT_TRUE(stored);
    EXPECT_EQ(action->currentPoint(), drag.center);
    EXPECT_EQ(action->scanAreaSize(), (std::pair<double, double>{400, 200}));
    EXPECT_TRUE(logged("🔲 OCR area picked: center (" + std::to_string(int(drag.center.x)) + ", "
                       + std::to_string(int(drag.center.y)) + ") size 400×200"));
    // The snapshot is the stored area's pixels, one for one.
    ASSERT_TRUE(pumpUntil([&] { return snapshots.image(action->id()).has_value(); }));
    const cv::Mat image = *snapshots.image(action->id());
    ASSERT_EQ(image.cols, 400);
    ASSERT_EQ(image.rows, 200);
    ASSERT_GE(image.channels(), 3);
    EXPECT_EQ(mismatches(image, int(drag.center.x) - 200, int(drag.center.y) - 100), 0);
}

TEST_F(ScaledPicking, DISABLED_ThePointClickedIsStoredAndPicturedInRootWindowPixels)
{
    auto action = AutoAction::create(ActionType::plain(ActionType::Kind::click), "click");
    xdotool({"mousemove", "3500", "1200"});
    ASSERT_TRUE(pumpUntil([] { return ScreenPixels::current().toPixels(QCursor::pos()) == Point{3500, 1200}; }));
    bool ended = false;
    bool stored = false;
    pickPoint(pickers, button, action, [&](bool s) {
        stored = s;
        ended = true;
    });
    ASSERT_TRUE(pumpUntil([&] { return pickers.scanPreviewPanel().isVisible(); }));
    ASSERT_TRUE(pumpUntil([&] { return yellow(rootPixel(3518, 1200)); }));
    // The frame is 40 pixels around the pointer: its outline 3 points thick, the place inside
    // and around it as it is.
    const QImage preview = screenPicture("point-pick-preview");
    EXPECT_TRUE(yellow(preview.pixel(3481, 1200))) << std::hex << preview.pixel(3481, 1200);
    EXPECT_TRUE(yellow(preview.pixel(3518, 1200))) << std::hex << preview.pixel(3518, 1200);
    EXPECT_TRUE(yellow(preview.pixel(3500, 1181))) << std::hex << preview.pixel(3500, 1181);
    EXPECT_EQ(preview.pixel(3477, 1200), whereRgb(3477, 1200));
    EXPECT_EQ(preview.pixel(3500, 1210), whereRgb(3500, 1210));
    EXPECT_EQ(preview.pixel(3523, 1200), whereRgb(3523, 1200));

    // A pixel that Qt's whole points miss: the observer's is exact.
    xdotool({"mousemove", "3501", "1201", "click", "1"});
    ASSERT_TRUE(pumpUntil([&] { return ended; }));
    EXPECT_TRUE(stored);
    EXPECT_EQ(action->currentPoint(), (Point{3501, 1201}));
    ASSERT_TRUE(pumpUntil([&] { return snapshots.image(action->id()).has_value(); }));
    const cv::Mat image = *snapshots.image(action->id());
    ASSERT_EQ(image.cols, 200);
    ASSERT_EQ(image.rows, 200);
    ASSERT_GE(image.channels(), 3);
    // Centred on the click, where the pointer is drawn.
    EXPECT_EQ(mismatches(image, 3401, 1101, [](int x, int y) { return x >= 50 && x < 150 && y >= 50 && y < 150; }), 0);
}

}  // namespace
}  // namespace zemblaro::testing

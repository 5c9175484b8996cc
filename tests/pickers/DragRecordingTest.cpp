/*
 * Checks the recording of a user's drag against a real X server: the preview geometry first, then
 * recordDrag from the press to the stored path. The fixture hides its main window behind a host it
 * installs, xdotool plays the user from another process, and the tests pump the Qt loop until the
 * completion callback has run. Results then show in three places: the action's waypoints, the log
 * lines gathered by the sink, and the snapshot store. Window and snapshot may settle after the
 * callback, so they are waited for separately.
 */
#include "PickerDesktop.h"
#include "pickers/DragRecordingPick.h"
#include "pickers/PickButton.h"
#include "pickers/PickerWindowHiding.h"
#include "support/TempDir.h"

#include "platform/x11/X11InputObserver.h"
#include "platform/x11/X11ScreenSource.h"

#include <QMainWindow>
#include <QPushButton>

#include <gtest/gtest.h>

namespace zemblaro::testing {
namespace {

TEST(DragPreview, AShortPathIsShownInARegionOfAtLeast200CentredOnIt)
{
    // The path spans 30 by 10 around (115, 105), so a 200 square begins at 115 - 100 = 15 and 105
    // - 100 = 5.
    EXPECT_EQ(dragPreviewRect({100, 100}, {{130, 110}}), (Rect{15, 5, 200, 200}));
    // Width grows once the path needs it: x runs from 100 to 500, and 60 on both sides gives 40 to
    // 560, or 520. Height stays at the minimum: y runs from 100 to 150, so 200 centred on 125
    // begins at 25.
    EXPECT_EQ(dragPreviewRect({100, 100}, {{400, 150}, {500, 120}}), (Rect{40, 25, 520, 200}));
    QImage capture(200, 200, QImage::Format_ARGB32);
    capture.fill(Qt::white);
    QImage annotated = annotatedDragPreview(capture, Rect{15, 5, 200, 200}, {100, 100}, {{130, 110}});
    EXPECT_EQ(annotated.size(), QSize(200, 200));
    // Dots are drawn in the capture's own coordinates, less the region's origin: start (100 - 15,
    // 100 - 5) = (85, 95), end (130 - 15, 110 - 5) = (115, 105).
    EXPECT_EQ(annotated.pixelColor(85, 95).green(), 199);  // the green start dot
    EXPECT_EQ(annotated.pixelColor(115, 105).red(), 255);  // the red end dot
}

// Member order matters here: the application comes before the widgets, and logger, snapshots and
// capture come before the PickerContext that holds their addresses, so they also outlive it.
class DragRecording : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(observer->valid());
        logger.setSink([this](const std::string& line) { lines.push_back(line); });
        main.setGeometry(1200, 150, 400, 200);
        main.setCentralWidget(button = new QPushButton("🎯 Record Drag", &main));
        // The host's callbacks capture this fixture, which is why TearDown replaces the host
        // before the members go.
        PickerWindowHiding::installHost(PickerWindowHost{
            [this]() -> QWidget* { return &main; }, [this](QWidget* w) { return w == &main; }, {}, nullptr});
        main.show();
        ASSERT_TRUE(shownOnScreen(main));
    }

    void TearDown() override { PickerWindowHiding::installHost({}); }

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
    std::shared_ptr<X11InputObserver> observer = std::make_shared<X11InputObserver>(pickerDisplay());
    ScreenCapture capture{std::make_shared<X11ScreenSource>(pickerDisplay().c_str())};
    PickerContext pickers{PickerServices{observer, &capture, &logger, &snapshots}};
    std::shared_ptr<AutoAction> action = AutoAction::create(ActionType::plain(ActionType::Kind::drag), "drag");
    QMainWindow main;
    QPushButton* button = nullptr;
};

TEST_F(DragRecording, TheUsersDragBecomesThePathWithAnAnnotatedSnapshot)
{
    bool ended = false;
    // Starts false so that a true can come from the callback alone; the test of the deleted action
    // starts from true for the same reason.
    bool stored = false;
    recordDrag(pickers, button, action, [&](bool s) {
        stored = s;
        ended = true;
    });
    // Checked before the loop has run: recordDrag marks the button as busy before it returns.
    EXPECT_TRUE(isPickRunning(button));
    // A click without a drag leaves the recording armed; then a paced drag (raw motion needs
    // XTest's relative moves, see the recorder tests).
    xdotool({"mousemove", "400", "400", "click", "1"});
    // The relative moves add up to (60, 20), so the drag from (400, 400) ends at (460, 420). The
    // four sleeps put the release about 200 ms after the press, well over the 100 asked for below.
    xdotool(
        {"mousedown", "1",  "sleep", "0.05", "mousemove_relative", "20", "0",  "sleep", "0.05", "mousemove_relative",
         "20",        "10", "sleep", "0.05", "mousemove_relative", "20", "10", "sleep", "0.05", "mouseup",
         "1"});
    ASSERT_TRUE(pumpUntil([&] { return ended; }));
    EXPECT_TRUE(stored);
    EXPECT_EQ(action->currentPoint(), (Point{400, 400}));
    auto waypoints = dragWaypoints(*action);
    ASSERT_FALSE(waypoints.empty());
    EXPECT_EQ(waypoints.back().point, (Point{460, 420}));
    EXPECT_TRUE(logged("✋ Drag recording start: (400, 400)"));
    // Times are whole milliseconds since the press, in order; the release's is the last.
    for (std::size_t i = 1; i < waypoints.size(); ++i)
        EXPECT_LE(waypoints[i - 1].tMs, waypoints[i].tMs);
    EXPECT_GE(waypoints.front().tMs, 0);
    EXPECT_GE(waypoints.back().tMs, 100) << "the drag took four paced steps";
    EXPECT_TRUE(logged("✋ Drag recording done: " + std::to_string(waypoints.size()) + " waypoints, "
                       + std::to_string(waypoints.back().tMs) + "ms (end 460, 420)"));
    EXPECT_TRUE(pumpUntil([&] { return main.isVisible() && !pickers.scanPreviewPanel().isVisible(); }));
    EXPECT_FALSE(isPickRunning(button));
    // The picture may reach the store after the callback, hence the wait. The path is 60 by 20,
    // small enough for the 200 by 200 minimum.
    ASSERT_TRUE(pumpUntil([&] { return snapshots.image(action->id()).has_value(); }));
    auto image = snapshots.image(action->id());
    EXPECT_EQ(image->cols, 200);
    EXPECT_EQ(image->rows, 200);

    // Thinning keeps only the end point, without time.
    ASSERT_GE(dragPoints(*action).size(), 2u);
    // Counted before the thinning, since the log line names how many points went and the list is
    // shorter afterwards.
    std::size_t removed = dragPoints(*action).size() - 1;
    EXPECT_TRUE(removeDragWaypoints(pickers, action));
    EXPECT_EQ(dragWaypoints(*action), (std::vector<DragWaypoint>{{{460, 420}, -1}}));
    EXPECT_TRUE(
        logged("✂️ 드래그 중간 포인트 " + std::to_string(removed) + "개 제거 — 끝 지점 (460, 420)만 유지"));
    // With one point left there is nothing to thin, which the second call reports as false.
    EXPECT_FALSE(removeDragWaypoints(pickers, action));
}

TEST_F(DragRecording, EscapeCancelsAndKeepsTheOldPath)
{
    setDragPoints(*action, {{5, 5}, {9, 9}});
    bool ended = false;
    recordDrag(pickers, button, action, [&](bool) { ended = true; });
    // Escape is pressed once no window of this application has the key focus, as when the user
    // records over another program.
    ASSERT_TRUE(pumpUntil([&] { return !QGuiApplication::focusWindow(); }));
    xdotool({"key", "Escape"});
    ASSERT_TRUE(pumpUntil([&] { return ended; }));
    EXPECT_TRUE(logged("⎋ Drag recording cancelled"));
    EXPECT_EQ(dragPoints(*action), (std::vector<Point>{{5, 5}, {9, 9}}));
    EXPECT_TRUE(pumpUntil([&] { return main.isVisible(); }));
}

TEST_F(DragRecording, AnActionDeletedDuringTheDragKeepsNothingAndLogsTheCancel)
{
    bool ended = false;
    bool stored = true;
    recordDrag(pickers, button, action, [&](bool s) {
        stored = s;
        ended = true;
    });
    xdotool({"mousemove", "300", "300", "mousedown", "1", "sleep", "0.05", "mousemove_relative", "30", "0"});
    // The press must have been taken up before the action goes; otherwise this would test a
    // recording that never began.
    ASSERT_TRUE(pumpUntil([&] { return logged("✋ Drag recording start: (300, 300)"); }));
    // The id is copied because the action is gone by the time the store is asked for it.
    const std::string id = action->id();
    action.reset();
    xdotool({"sleep", "0.05", "mousemove_relative", "30", "10", "sleep", "0.05", "mouseup", "1"});
    ASSERT_TRUE(pumpUntil([&] { return ended; }));
    EXPECT_FALSE(stored);
    EXPECT_TRUE(logged("⎋ Drag recording cancelled"));
    EXPECT_FALSE(logged("✋ Drag recording done"));
    EXPECT_TRUE(pumpUntil([&] { return main.isVisible(); }));
    EXPECT_FALSE(isPickRunning(button));
    // The condition never holds, so this just runs the loop for 300 ms, time in which a late
    // snapshot would turn up.
    pumpUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_FALSE(snapshots.image(id).has_value());
}

TEST_F(DragRecording, ThinningFivePointsKeepsTheEndAndNamesFourRemoved)
{
    // Four of the five points go. The kept one loses its time of 66, and -1 stands for no time.
    setDragWaypoints(*action, {{{10, 10}, 0}, {{20, 12}, 16}, {{30, 14}, 33}, {{40, 16}, 50}, {{51, 18}, 66}});
    EXPECT_TRUE(removeDragWaypoints(pickers, action));
    EXPECT_EQ(dragWaypoints(*action), (std::vector<DragWaypoint>{{{51, 18}, -1}}));
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(
        lines.back().ends_with("] ✂️ 드래그 중간 포인트 4개 제거 — 끝 지점 (51, 18)만 유지"));
}

}  // namespace
}  // namespace zemblaro::testing

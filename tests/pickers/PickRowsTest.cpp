/*
 * Covers the rows of the action forms that show and start picks, from their summary texts up to
 * the area pick handed to the image form. The summaries are plain functions of an action, so they
 * are checked without a window; the rows are then put in a real form to see texts and buttons
 * follow the action when it changes. The last test wires the picker services and drives the
 * selection overlay with xdotool. A fake observer is enough throughout, as the overlay takes its
 * input as a window of its own.
 */
#include "PickerDesktop.h"
#include "pickers/PickerContext.h"

#include "core/BrowserChoice.h"
#include "core/DragWaypoint.h"
#include "detail/DragPathRow.h"
#include "detail/PickerFormServices.h"
#include "detail/ScanAreaRow.h"
#include "detail/WindowFrameRow.h"
#include "platform/fake/FakeInputObserver.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace zemblaro::testing {
namespace {

TEST(PickRowSummaries, TextsFollowTheActionsValues)
{
    auto ocr = AutoAction::create(ActionType::ocr(OCRMode::click), "ocr");
    ocr->setScanAreaSize(300, 200);
    // A size alone is not an area: until a point is pushed as its centre the row says it is not
    // set.
    EXPECT_EQ(scanAreaSummary(*ocr), "  (Not set)");
    ocr->point.push({120.9, 80.2});
    // Fractions are cut off, not rounded: 120.9 is shown as 120.
    EXPECT_EQ(scanAreaSummary(*ocr), "  Center (120, 80) · 300×200");

    auto drag = AutoAction::create(ActionType::plain(ActionType::Kind::drag), "drag");
    EXPECT_EQ(dragPathSummary(*drag), "  (Not recorded)");
    drag->point.push({10, 20});
    // A start without a path still counts as recorded, with no end to name.
    EXPECT_EQ(dragPathSummary(*drag), "  Start (10, 20)  →  0 waypoint(s)  →  End (none)");
    setDragWaypoints(*drag, {{{30.7, 40.2}, 120}});
    // The last point is the end and is not counted as a waypoint, so a path of one point has zero
    // of them; three points below give two.
    EXPECT_EQ(dragPathSummary(*drag), "  Start (10, 20)  →  0 waypoint(s)  →  End (30, 40)");
    setDragPoints(*drag, {{1, 1}, {2, 2}, {3, 4}});
    EXPECT_EQ(dragPathSummary(*drag), "  Start (10, 20)  →  2 waypoint(s)  →  End (3, 4)");

    auto frame = AutoAction::create(ActionType::plain(ActionType::Kind::windowFrame), "frame");
    EXPECT_EQ(windowFrameSummary(*frame), "  (Not set)");
    frame->text.push("100,50,800,600");
    EXPECT_EQ(windowFrameSummary(*frame), "  100,50,800,600");
    auto browser = AutoAction::create(ActionType::openBrowser("https://example.org"), "browser");
    browser->text.push(encodeOpenBrowserText("https://example.org", "1,2,3,4", BrowserChoice::defaultBrowser));
    // The browser action keeps address, frame and browser in a single text; the summary takes out
    // the frame alone.
    EXPECT_EQ(windowFrameSummary(*browser), "  1,2,3,4");
}

TEST(PickRows, RowsShowTheirValuesAndTheThinningButtonNeedsTwoPoints)
{
    pickerApplication();
    PickerContext pickers{PickerServices{std::make_shared<FakeInputObserver>()}};
    DisposeBag bag;
    auto ocr = AutoAction::create(ActionType::ocr(OCRMode::click), "ocr");
    ocr->point.push({640, 360});
    ocr->setScanAreaSize(300, 200);
    auto drag = AutoAction::create(ActionType::plain(ActionType::Kind::drag), "drag");
    drag->point.push({400, 400});
    setDragWaypoints(*drag, {{{420, 400}, 0}, {{460, 420}, 80}});
    auto frame = AutoAction::create(ActionType::plain(ActionType::Kind::windowFrame), "frame");
    frame->text.push("100,50,800,600");

    // Declared last so that the form and its rows are destroyed before the bag, the actions and
    // the context they were given.
    QWidget form;
    form.setObjectName("pickRowsForm");
    form.setGeometry(100, 100, 620, 130);
    auto* layout = new QVBoxLayout(&form);
    layout->addWidget(makeScanAreaRow(ocr, bag, &pickers));
    layout->addWidget(makeDragPathRow(drag, bag, &pickers));
    layout->addWidget(makeWindowFrameRow(frame, bag, &pickers));
    form.show();
    ASSERT_TRUE(pumpUntil([&] { return form.isVisible(); }));
    auto* thin = form.findChild<QPushButton*>("removeWaypointsButton");
    ASSERT_NE(thin, nullptr);
    // Waited for because click() on a disabled button does nothing, and the check after it would
    // then fail for the wrong reason.
    EXPECT_TRUE(pumpUntil([&] { return thin->isEnabled(); }));
    thin->click();
    // Holds right after the click, since click() runs the handler before it returns. The button's
    // state and the label may follow on a later turn and are waited for.
    EXPECT_EQ(dragPoints(*drag), (std::vector<Point>{{460, 420}}));
    EXPECT_TRUE(pumpUntil([&] { return !thin->isEnabled(); }));
    EXPECT_TRUE(pumpUntil([&] {
        return form.findChild<QLabel*>("dragPathSummary")->text()
            == "  Start (400, 400)  →  0 waypoint(s)  →  End (460, 420)";
    }));
    EXPECT_EQ(form.findChild<QLineEdit*>("windowFrameSummary")->text(), "  100,50,800,600");
    pumpUntil([] { return false; }, std::chrono::milliseconds(150));
    form.grab().save(
        QString::fromStdString((std::filesystem::path(ZEMBLARO_SCREENSHOT_DIR) / "pick-rows.png").string()));
}

}  // namespace
}  // namespace zemblaro::testing

namespace zemblaro::testing {
namespace {

TEST(PickerFormSeams, TheImageFormsAreaPickIsTheOverlayWithEscape)
{
    pickerApplication();
    PickerContext pickers{PickerServices{std::make_shared<FakeInputObserver>()}};
    ImageFormPicks services;
    usePickers(services, pickers);
    // usePickers must have filled these hooks; calling an empty one below would end the test far
    // from its cause.
    ASSERT_TRUE(services.makeAreaPick && services.setPickerWindowsHidden && services.makeScanAreaRow);

    int finishes = 0;
    // Seeded with a rectangle neither pick can give, so both the selection and the empty answer of
    // the cancel have to come from the callback.
    std::optional<Rect> result{Rect{1, 1, 1, 1}};
    auto pick = services.makeAreaPick();
    pick->start([&](std::optional<Rect> r) {
        ++finishes;
        result = r;
    });
    ASSERT_TRUE(pumpUntil(areaSelectionFocused));
    // Dragging from (300, 300) to (400, 360) selects 100 by 60, here with y counted from the top.
    xdotool({"mousemove",
             "300",
             "300",
             "mousedown",
             "1",
             "mousemove",
             "350",
             "330",
             "mousemove",
             "400",
             "360",
             "mouseup",
             "1"});
    // Gives the overlay time to take in the drag before the key; the selection is not final until
    // Return confirms it.
    pumpUntil([] { return false; }, std::chrono::milliseconds(200));
    xdotool({"key", "Return"});
    ASSERT_TRUE(pumpUntil([&] { return finishes == 1; }));
    EXPECT_EQ(result, (Rect{300, 300, 100, 60}));

    auto second = services.makeAreaPick();
    second->start([&](std::optional<Rect> r) {
        ++finishes;
        result = r;
    });
    ASSERT_TRUE(pumpUntil(areaSelectionFocused));
    xdotool({"key", "Escape"});
    ASSERT_TRUE(pumpUntil([&] { return finishes == 2; }));
    EXPECT_FALSE(result.has_value());
    // Destroying a pick that has already answered must not call back again, so the count stays at
    // 2.
    second.reset();
    pumpUntil([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(finishes, 2);
}

}  // namespace
}  // namespace zemblaro::testing

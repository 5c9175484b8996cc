#include "editor/ShiftPositions.h"

#include "shell/DesktopFixture.h"
#include "support/TextFit.h"
#include "ui/NumberField.h"

#include "core/BrowserChoice.h"
#include "core/DragWaypoint.h"
#include "editor/ViewController.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

using namespace zemblaro;
using namespace zemblaro::testing;

namespace {

// The point is pushed even when the caller gives none, as (0, 0), while the text is pushed only
// when there is one.
AutoActionPtr action(ActionType::Kind kind, const std::string& text = {}, Point p = {})
{
    auto a = AutoAction::create(
        kind == ActionType::Kind::openBrowser ? ActionType::openBrowser("") : ActionType::plain(kind), "a");
    if (!text.empty())
        a->text.push(text);
    a->point.push(p);
    return a;
}

TEST(ShiftActionPositions, MovesEachKindsCoordinates)
{
    using K = ActionType::Kind;
    auto click = action(K::click, {}, {100, 200});
    auto ocr = AutoAction::create(ActionType::ocr(OCRMode::script), "o");
    ocr->point.push({5, 5});
    // Waypoints are written as x,y,time and separated by semicolons. The second drag differs just
    // in lacking the time of its last waypoint.
    auto timed = action(K::drag, "10,10,0;20,20,50", {10, 10});
    auto untimed = action(K::drag, "10,10,0;20,20", {10, 10});
    auto frame = action(K::windowFrame, "10,20,300,400");
    auto badFrame = action(K::windowFrame, "10,20,300");
    auto emptyFrame = action(K::windowFrame);
    // The frame is the middle part between the bars. Its x and y shift, while its width and
    // height, the address and the browser stay.
    auto browser = action(K::openBrowser, "https://a.example|0,0,800,600|safari");
    auto scroll = action(K::scroll, "down", {1, 1});
    auto huge = action(K::click, {}, {1e300, -1e300});

    const auto moved = shiftActionPositions(
        {click, ocr, timed, untimed, frame, badFrame, emptyFrame, browser, scroll, huge}, 10, -5);
    // Seven of ten moved: the frame with three numbers, the empty frame and the scroll are left
    // out. The scroll does have a point, but its kind is not shifted.
    EXPECT_EQ(moved.size(), 7u);
    EXPECT_EQ(click->point.valueOr({}), (Point{110, 195}));
    EXPECT_EQ(ocr->point.valueOr({}), (Point{15, 0}));
    EXPECT_EQ(dragWaypoints(*timed), (std::vector<DragWaypoint>{{{20, 5}, 0}, {{30, 15}, 50}})) << "times kept";
    EXPECT_EQ(untimed->currentText(), "20,5;30,15") << "a waypoint without time drops every time";
    EXPECT_EQ(frame->currentText(), "20,15,300,400");
    EXPECT_EQ(badFrame->currentText(), "10,20,300");
    EXPECT_EQ(emptyFrame->currentText(), "");
    EXPECT_EQ(browser->currentText(), "https://a.example|10,-5,800,600|safari");
    EXPECT_EQ(scroll->point.valueOr({}), (Point{1, 1}));
    // Coordinates stay finite and bounded, so a later conversion to an integer holds.
    EXPECT_EQ(huge->point.valueOr({}), (Point{1e9, -1e9}));
    // Offsets beyond the sheet's bounds are cut to them.
    auto far = action(K::click, {}, {0, 0});
    // Starting at (0, 0) makes the result equal to the offset that was used: 5,000,000 becomes
    // 100,000. The bound on coordinates, 1e9, is far higher and cannot be what cut it.
    shiftActionPositions({far}, 5'000'000, -5'000'000);
    EXPECT_EQ(far->point.valueOr({}), (Point{100000, -100000}));
    // A frame of huge numbers is cut before it is written as whole numbers; one that is not
    // finite is no frame and stays as it was.
    auto hugeFrame = action(K::windowFrame, "1e300,0,1e300,10");
    // 1e999 is beyond the range of a double, so it cannot be read as a finite number.
    auto infiniteFrame = action(K::windowFrame, "1e999,0,10,10");
    EXPECT_EQ(shiftActionPositions({hugeFrame, infiniteFrame}, 1, 1).size(), 1u);
    // x and the width are cut to 1e9, y becomes 0 + 1, and the height of 10 takes no offset.
    EXPECT_EQ(hugeFrame->currentText(), "1000000000,1,1000000000,10");
    EXPECT_EQ(infiniteFrame->currentText(), "1e999,0,10,10");
}

struct ShiftSheetFixture : ::testing::Test, DesktopFixture
{};

TEST_F(ShiftSheetFixture, TheSheetShiftsTheScenarioAndReportsEachRefusal)
{
    Scenario s = addScenario("S", {"c"});
    s.actions[0]->point.push({100, 200});
    actions.save(*s.actions[0]);
    ViewController editor(editorServices());
    editor.resize(1000, 700);
    editor.show();
    pumpEvents();
    editor.findChild<QTableView*>("tableView")->selectRow(0);
    pumpEvents();
    EXPECT_EQ(editor.positionShift().applyShift(0, 0), "Offset is (0, 0) — nothing to move.");
    editor.positionShift().presentShiftPositionsSheet();
    auto* sheet = editor.positionShift().shiftPositionsSheet();
    ASSERT_TRUE(sheet);
    editor.positionShift().presentShiftPositionsSheet();
    EXPECT_EQ(editor.positionShift().shiftPositionsSheet(), sheet) << "one sheet at a time";
    ASSERT_TRUE(pumpUntil([&] { return sheet->isVisible(); }));
    auto* dx = sheet->findChild<QLineEdit*>("dxField");
    auto* dy = sheet->findChild<QLineEdit*>("dyField");
    EXPECT_EQ(dx->text(), "0");
    dx->setText("10");
    dy->setText("-5");
    QTest::mouseClick(sheet->findChild<QPushButton*>("shiftApplyButton"), Qt::LeftButton);
    EXPECT_EQ(sheet->statusLabel()->text(), "Shifted 1 action(s) by (10, -5).");
    EXPECT_EQ(s.actions[0]->point.valueOr({}), (Point{110, 195}));
    AutoAction probe(s.actions[0]->id(), ActionType::plain(ActionType::Kind::click), "");
    ASSERT_TRUE(actions.restore(probe));
    EXPECT_EQ(probe.point.valueOr({}), (Point{110, 195})) << "saved at once";
    EXPECT_TRUE(editor.findChild<QTableView*>("tableView")->selectionModel()->isRowSelected(0)) << "selection kept";
    EXPECT_TRUE(editor.undoHistory().canUndo());
    // The sheet takes the height that its wrapped texts need at its width, in any font.
    EXPECT_TRUE(pumpUntil([&] { return cutTexts(*sheet).empty(); })) << ::testing::PrintToString(cutTexts(*sheet));
    saveScreenshot(*sheet, "sheet-shift-positions");
    // Offsets add up.
    QTest::mouseClick(sheet->findChild<QPushButton*>("shiftApplyButton"), Qt::LeftButton);
    EXPECT_EQ(s.actions[0]->point.valueOr({}), (Point{120, 190}));
    // A comma is refused as it is typed: it could be a decimal or a thousands separator.
    dx->selectAll();
    QTest::keyClicks(dx, "1,5");
    EXPECT_EQ(dx->text(), "15");
    // A sign alone moves nothing and says why.
    dx->selectAll();
    QTest::keyClicks(dx, "-");
    EXPECT_TRUE(showsUnreadableNumber(dx));
    const QString before = sheet->statusLabel()->text();
    QTest::mouseClick(sheet->findChild<QPushButton*>("shiftApplyButton"), Qt::LeftButton);
    EXPECT_EQ(s.actions[0]->point.valueOr({}), (Point{120, 190}));
    EXPECT_EQ(sheet->statusLabel()->text(), before);
    EXPECT_EQ(dx->text(), "-") << "the field keeps what was typed";
    dx->setText("10");
    EXPECT_FALSE(showsUnreadableNumber(dx));
    QTest::mouseClick(sheet->findChild<QPushButton*>("shiftCloseButton"), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return editor.positionShift().shiftPositionsSheet() == nullptr; }));

    Scenario none = addScenario("N", {});
    editor.selectScenario(none.id);
    pumpEvents();
    EXPECT_EQ(editor.positionShift().applyShift(3, 3), "No actions with coordinates to shift.");
}

}  // namespace

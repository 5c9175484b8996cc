/*
 * Checks the grid overlay on two levels. The TableGridGeometry tests feed rectangles and line
 * positions to the tablegrid functions and compare the numbers. The TableGridOverlayWindow tests
 * show a real view, send it mouse and key events, and read the lines and names it reports through
 * its two callbacks. Lines are fractions of the grid's width or height, while points and
 * rectangles are in view coordinates.
 */
#include "library/TableGridOverlay.h"

#include "library/TablesFixture.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

namespace zemblaro {
namespace {

using namespace zemblaro::testing;
using tablegrid::Axis;
using tablegrid::LinePick;

TEST(TableGridGeometry, ImageRectangleFitsTheImageOrFillsTheArea)
{
    // The margins are 4 on the left, 26 above, and 20 on the right and below: 424 - 4 - 20 = 400
    // and 346 - 26 - 20 = 300.
    const QRectF bounds(0, 0, 424, 346);  // an area of 400 x 300 after the margins

    struct Case
    {
        QSizeF image;
        QRectF expected;
    };

    // An invalid size or one with a zero side fills the whole area. 800 x 600 is halved to fit;
    // 200 x 300 already has the full height and is centred across: 4 + (400 - 200) / 2 = 104.
    for (const Case& c : {Case{QSizeF(), QRectF(4, 26, 400, 300)},
                          Case{QSizeF(0, 50), QRectF(4, 26, 400, 300)},
                          Case{QSizeF(80, 0), QRectF(4, 26, 400, 300)},
                          Case{QSizeF(800, 600), QRectF(4, 26, 400, 300)},
                          Case{QSizeF(200, 300), QRectF(104, 26, 200, 300)},
                          // 400 x 100, centred vertically: 100 points above and below.
                          Case{QSizeF(400, 100), QRectF(4, 126, 400, 100)}}) {
        EXPECT_EQ(tablegrid::gridRect(bounds, c.image), c.expected) << c.image.width() << "x" << c.image.height();
    }
    EXPECT_TRUE(tablegrid::gridRect(QRectF(0, 0, 34, 200), QSizeF()).isEmpty());  // 10 wide
    EXPECT_TRUE(tablegrid::gridRect(QRectF(0, 0, 200, 56), QSizeF()).isEmpty());  // 10 high
    // 35 - 24 = 11 and 57 - 46 = 11: both sides must come out above 10.
    EXPECT_FALSE(tablegrid::gridRect(QRectF(0, 0, 35, 57), QSizeF()).isEmpty());
}

TEST(TableGridGeometry, DraggedLinesKeepTheirDistance)
{
    struct Case
    {
        std::vector<double> lines;
        int index;
        double raw;
        double expected;
    };

    // A line stays 0.01 away from 0, from 1 and from its neighbours: with the next line at 0.6,
    // 0.9 becomes 0.59. In the last three cases the limits cross, 0.50 + 0.01 = 0.51 from below
    // and 0.515 - 0.01 = 0.505 from above, and the result is 0.51 for each position tried.
    for (const Case& c : {Case{{0.5}, 0, -0.3, 0.01},
                          Case{{0.5}, 0, 1.7, 0.99},
                          Case{{0.5}, 0, 0.42, 0.42},
                          Case{{0.3, 0.6}, 0, 0.9, 0.59},
                          Case{{0.3, 0.6}, 1, 0.1, 0.31},
                          Case{{0.50, 0.51, 0.515}, 1, 0.9, 0.51},
                          Case{{0.50, 0.51, 0.515}, 1, 0.0, 0.51},
                          Case{{0.50, 0.51, 0.515}, 1, 0.512, 0.51}}) {
        EXPECT_NEAR(tablegrid::clampedLine(c.lines, c.index, c.raw), c.expected, 1e-12) << c.raw;
    }
}

TEST(TableGridGeometry, ClicksPickTheNearestLineInItsBand)
{
    const QRectF grid(10, 30, 200, 100);  // column line 0.5 at x 110, row line 0.5 at y 80
    const std::vector<double> rows = {0.5};
    const std::vector<double> cols = {0.5};

    struct Case
    {
        QPointF p;
        std::optional<LinePick> expected;
    };

    // A line is picked up to 8 points to either side, the limit included. Lengthwise a column line
    // reaches 8 points above the grid (30 - 8 = 22) and 24 below it (130 + 24 = 154); a row line
    // reaches 24 to the right (210 + 24 = 234). At (114, 84) both lines are 4 away; at (113, 81)
    // the row is 1 away and the column 3.
    for (const Case& c : {Case{{118, 40}, LinePick{Axis::col, 0}},
                          Case{{118.5, 40}, std::nullopt},
                          Case{{102, 40}, LinePick{Axis::col, 0}},
                          Case{{110, 22}, LinePick{Axis::col, 0}},
                          Case{{110, 21}, std::nullopt},
                          Case{{110, 154}, LinePick{Axis::col, 0}},  // the handle band below
                          Case{{110, 155}, std::nullopt},
                          Case{{40, 88}, LinePick{Axis::row, 0}},
                          Case{{40, 88.5}, std::nullopt},
                          Case{{234, 80}, LinePick{Axis::row, 0}},  // the handle band right
                          Case{{235, 80}, std::nullopt},
                          Case{{114, 84}, LinePick{Axis::col, 0}},  // equally near: the column
                          Case{{113, 81}, LinePick{Axis::row, 0}}}) {
        EXPECT_EQ(tablegrid::pickLine(grid, rows, cols, c.p), c.expected) << c.p.x() << "," << c.p.y();
    }
    // Equally near columns: the first wins; empty grid: nothing.
    EXPECT_EQ(tablegrid::pickLine(grid, {}, {0.48, 0.52}, {110, 40}), (LinePick{Axis::col, 0}));
    EXPECT_EQ(tablegrid::pickLine(QRectF(), rows, cols, {110, 40}), std::nullopt);
}

TEST(TableGridGeometry, NameFieldsSitOverTheirColumnsWithinBounds)
{
    const QRectF bounds(0, 0, 424, 346);
    const QRectF grid(4, 26, 400, 300);
    // A field is as wide as its column less 4, held between 24 and 110, centred on the column and
    // kept inside the view. Column 2 has its centre at 402, so its field starts at 402 - 12 = 390.
    // With a line at 0.01 the first centre is 6, and 6 - 12 = -6 becomes 0.
    const std::vector<double> cols = {0.2, 0.99};
    // Column 0: 80 wide, field 76 at centre 44.
    EXPECT_EQ(tablegrid::nameFieldFrame(bounds, grid, cols, 0), QRectF(6, 4, 76, 18));
    // Column 1: 316 wide, field capped at 110.
    EXPECT_EQ(tablegrid::nameFieldFrame(bounds, grid, cols, 1), QRectF(4 + 0.595 * 400 - 55, 4, 110, 18));
    // Column 2: 4 wide: still 24 wide.
    EXPECT_EQ(tablegrid::nameFieldFrame(bounds, grid, cols, 2), QRectF(390, 4, 24, 18));
    // A narrow first column at the left edge: kept inside the view.
    EXPECT_EQ(tablegrid::nameFieldFrame(QRectF(0, 0, 424, 346), grid, {0.01}, 0), QRectF(0, 4, 24, 18));
    EXPECT_TRUE(tablegrid::nameFieldFrame(bounds, grid, cols, 3).isNull());
}

class TableGridOverlayWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        libraryApplication();
        QImage image(400, 300, QImage::Format_RGB32);
        image.fill(QColor(235, 240, 250));
        QPainter p(&image);
        p.setPen(QColor(40, 40, 40));
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c)
                p.drawText(QRect(c * 133, r * 100, 133, 100), Qt::AlignCenter, QStringLiteral("R%1C%2").arg(r).arg(c));
        p.end();
        view.resize(424, 346);
        view.setImage(image);
        view.setRowLines({1.0 / 3, 2.0 / 3});
        view.setColLines({1.0 / 3, 2.0 / 3});
        view.setColumnNames({"name", "amount", "note"});
        view.onLinesChanged = [this](const std::vector<double>& rows, const std::vector<double>& cols) {
            reported.emplace_back(rows, cols);
        };
        view.onColumnNameChanged = [this](int index, const std::string& name) {
            names.emplace_back(index, name);
        };
        view.show();
        ASSERT_TRUE(waitForWindow(view));
        ASSERT_TRUE(pumpUntil([&] { return !view.lastGridRect().isEmpty(); }));
    }

    QPoint at(double x, double y) const { return QPointF(x, y).toPoint(); }

    // Mouse events of the view's own; the window manager plays no part in where they land.
    void drag(const QPoint& from, const QPoint& to)
    {
        QTest::mousePress(&view, Qt::LeftButton, {}, from);
        const QPoint middle = (from + to) / 2;
        for (const QPoint& p : {middle, to}) {
            QMouseEvent move(
                QEvent::MouseMove, QPointF(p), view.mapToGlobal(QPointF(p)), Qt::NoButton, Qt::LeftButton, {});
            QApplication::sendEvent(&view, &move);
        }
        QTest::mouseRelease(&view, Qt::LeftButton, {}, to);
        pumpEvents();
    }

    void click(const QPoint& p)
    {
        QTest::mouseClick(&view, Qt::LeftButton, {}, p);
        pumpEvents();
    }

    // Declared before `view`, because members are built in this order and a widget needs the
    // application to exist.
    QApplication& app = libraryApplication();
    TableGridOverlayView view;
    std::vector<std::pair<std::vector<double>, std::vector<double>>> reported;
    std::vector<std::pair<int, std::string>> names;
};

TEST_F(TableGridOverlayWindow, DraggingAColumnLineStopsBeforeItsNeighbourAndReports)
{
    const QRectF grid = view.lastGridRect();
    ASSERT_EQ(grid, QRectF(4, 26, 400, 300));
    saveScreenshot(view, "table_grid_overlay");
    const double x = grid.left() + grid.width() / 3;
    // Pressed 3 points beside the line, within its reach of 8. The target lies past the second
    // line at 2/3, so the drag stops 0.01 before that.
    drag(at(x + 3, grid.top() + 50), at(grid.right() - 10, grid.top() + 50));
    ASSERT_TRUE(pumpUntil([&] { return !reported.empty(); }));
    EXPECT_NEAR(reported.back().second[0], 2.0 / 3 - 0.01, 1e-9);
    EXPECT_NEAR(reported.back().first[0], 1.0 / 3, 1e-9);
    EXPECT_FALSE(view.isDragging());
    // The name field of the first column followed the line.
    const QRect field = view.nameFields()[0]->geometry();
    // The column now runs from 0 to 2/3 - 0.01 and the field sits at half of that. Widget geometry
    // is in whole pixels, hence the tolerance.
    EXPECT_NEAR(field.center().x(), grid.left() + (2.0 / 3 - 0.01) / 2 * grid.width(), 1.5);
    saveScreenshot(view, "table_grid_overlay_dragged");
}

TEST_F(TableGridOverlayWindow, RowLineDragsToTheEdgesAndAClickAloneStillReports)
{
    const QRectF grid = view.lastGridRect();
    const double y = grid.top() + grid.height() / 3;
    // Starts in the handle band, 9 points right of the grid, and ends above its top, where the
    // line is held at 0.01.
    drag(at(grid.right() + 9, y), at(grid.right() + 9, grid.top() - 20));
    ASSERT_TRUE(pumpUntil([&] { return reported.size() == 1; }));
    EXPECT_NEAR(reported.back().first[0], 0.01, 1e-9);
    // A press and release on the handle without moving reports unchanged lines.
    click(at(grid.left() + grid.width() * 2 / 3, grid.bottom() + 9));
    ASSERT_TRUE(pumpUntil([&] { return reported.size() == 2; }));
    EXPECT_EQ(reported[1], reported[0]);
    // A click far from every line picks nothing.
    click(at(grid.left() + 50, grid.top() + 50));
    pumpEvents();
    // The point (54, 76) is 47 away from the nearest line, the row just dragged to y = 26 + 3 =
    // 29.
    EXPECT_EQ(reported.size(), 2u);
}

TEST_F(TableGridOverlayWindow, NamesKeepTheirFieldsAndReportAsTyped)
{
    QLineEdit* first = view.nameFields()[0];
    view.setColumnNames({"other", "texts", "here"});
    EXPECT_EQ(view.nameFields()[0], first);
    // The number of columns is the same, so the fields keep their text although other names were
    // passed; with two names, below, the passed ones are taken over.
    EXPECT_EQ(first->text(), "name");
    first->setFocus();
    first->selectAll();
    QTest::keyClick(first, Qt::Key_Delete);
    QTest::keyClick(first, Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return !names.empty(); }));
    EXPECT_EQ(names.back(), (std::pair<int, std::string>(0, "")));
    view.setColumnNames({"a", "b"});
    EXPECT_EQ(view.nameFields().size(), 2u);
    EXPECT_EQ(view.nameFields()[0]->text(), "a");
}

TEST_F(TableGridOverlayWindow, WithoutAnImageThePlaceholderShowsAndLinesStillDrag)
{
    view.setImage(QImage());
    pumpEvents();
    const QRectF grid = view.currentGridRect();
    EXPECT_EQ(grid, QRectF(4, 26, 400, 300));
    saveScreenshot(view, "table_grid_overlay_empty");
    drag(at(grid.left() + grid.width() / 3, grid.top() + 40), at(grid.left() + 20, grid.top() + 40));
    ASSERT_TRUE(pumpUntil([&] { return !reported.empty(); }));
    // The pointer ends 20 points into a width of 400. The press was rounded to pixel 137 for a
    // line at 137.33, yet the result is exact: the line goes to the pointer and keeps no offset
    // from the press.
    EXPECT_NEAR(reported.back().second[0], 20.0 / 400, 1e-9);
}

}  // namespace
}  // namespace zemblaro

#include "shell/DesktopFixture.h"
#include "support/Subprocess.h"

#include "core/Identifier.h"
#include "detail/ActionSymbols.h"
#include "editor/ActionKinds.h"
#include "editor/ActionListItemModel.h"
#include "editor/ActionListModel.h"
#include "editor/ActionListViews.h"
#include "editor/ActionTableView.h"
#include "editor/EditorTexts.h"
#include "editor/ViewController.h"

#include <QApplication>
#include <QClipboard>
#include <QDragEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <fstream>
#include <thread>

using namespace std::chrono_literals;
using namespace zemblaro;
using namespace zemblaro::testing;
using K = ActionType::Kind;

namespace {

// The editor does not exist until openWithKinds() has run, so the helpers below may be called only
// after it.
struct ActionListFixture : ::testing::Test, DesktopFixture
{
    std::unique_ptr<ViewController> editor;
    Scenario scenario;

    // A scenario of several kinds; the third action is disabled.
    void openWithKinds()
    {
        scenario = Scenario{newIdentifier(), "Kinds", {}};
        for (const auto& type : {ActionType::plain(K::click),
                                 ActionType::ocr(OCRMode::click),
                                 ActionType::wait(WaitType::time),
                                 ActionType::plain(K::key),
                                 ActionType::imageMatch(ImageMatchMode::click),
                                 ActionType::plain(K::script),
                                 ActionType::plain(K::tableCapture),
                                 ActionType::openBrowser("https://example.com")})
            scenario.actions.push_back(makeDefaultAction(type, preferences));
        // Tests rely on these positions: row 2 is the disabled wait and row 5 the script with the
        // overlong name.
        scenario.actions[2]->disabled.push(true);
        scenario.actions[5]->setName("A script whose name is far too long to fit into the list's narrow column, "
                                     "however wide the window is made");
        // The tree gets a copy of the scenario, but the actions are held by pointer and shared. A
        // delay pushed later through scenario.actions therefore reaches the row on screen. The
        // tree must be filled before the editor is made, so that it has this scenario to open.
        scenarios.withTree([&](std::vector<ScenarioNode>& tree) { tree.emplace_back(scenario); });
        scenarios.save();
        editor = std::make_unique<ViewController>(editorServices());
        editor->resize(900, 560);
        editor->show();
        pumpEvents();
    }

    QTableView* table() { return editor->findChild<QTableView*>("tableView"); }

    ActionListItemModel* model() { return dynamic_cast<ActionListItemModel*>(table()->model()); }

    // The view of its own that a row has while its action runs; nothing for the painted rows.
    ActiveRowView* rowView(int row)
    {
        return dynamic_cast<ActiveRowView*>(table()->indexWidget(model()->index(row, 0)));
    }

    // Null for a painted row, since only a row with a view of its own has a cell. Tests therefore
    // assert rowView(row) before they use the result.
    ActionListCellView* cell(int row)
    {
        auto* w = rowView(row);
        return w ? dynamic_cast<ActionListCellView*>(w->findChild<QWidget*>("actionCell")) : nullptr;
    }

    // The row views under the list (the classes have no meta-objects of their own to find them by).
    int rowViews()
    {
        int count = 0;
        for (auto* w : table()->findChildren<QWidget*>())
            count += dynamic_cast<ActiveRowView*>(w) ? 1 : 0;
        return count;
    }

    // Reads the model, so it also works for painted rows; the running row's widget carries its own
    // accessible name, which tests read from the cell.
    QString accessibleText(int row) { return model()->index(row, 0).data(Qt::AccessibleTextRole).toString(); }
};

}  // namespace

TEST_F(ActionListFixture, RowsShowNumberSymbolAndNameAndDimDisabledActions)
{
    openWithKinds();
    ASSERT_EQ(model()->rowCount(), 8);
    for (int row = 0; row < model()->rowCount(); ++row) {
        EXPECT_EQ(table()->rowHeight(row), 25) << row;
        auto state = model()->rowState(row);
        ASSERT_TRUE(state) << row;
        EXPECT_EQ(state->row, row);
        EXPECT_EQ(state->type, scenario.actions[static_cast<std::size_t>(row)]->type());
        EXPECT_TRUE(symbolNameFor(state->type)) << row;
        EXPECT_FALSE(state->runningDelay);
        EXPECT_FALSE(rowView(row)) << "a painted row has no view of its own";
    }
    // All three names are measured against this one rectangle; what matters is the width of its
    // name area.
    const QRect row = table()->visualRect(model()->index(5, 0));
    const QFontMetrics metrics(table()->font());
    EXPECT_EQ(ActionListDelegate::shownName(*model()->rowState(0), metrics, row), "Click");
    EXPECT_EQ(ActionListDelegate::shownName(*model()->rowState(1), metrics, row), "Text Recognition");
    // A long name is cut at its end, not wrapped or clipped.
    const QString cut = ActionListDelegate::shownName(*model()->rowState(5), metrics, row);
    // The character is the ellipsis, and the check below measures the text with it included, so
    // the mark must fit in the name area as well.
    EXPECT_TRUE(cut.endsWith(QChar(0x2026))) << cut.toStdString();
    EXPECT_LE(metrics.horizontalAdvance(cut), ActionRowGeometry::of(row).name.width());

    // Rows count from 0 and the spoken number from 1, so row 2 reads as "3.".
    EXPECT_EQ(accessibleText(2), "3. Wait Time, Disabled");
    EXPECT_EQ(accessibleText(0), "1. Click");
    const ActionRowColours dimmed = ActionRowColours::of(table()->palette(), true);
    const ActionRowColours normal = ActionRowColours::of(table()->palette(), false);
    EXPECT_DOUBLE_EQ(dimmed.opacity, 0.35);
    EXPECT_DOUBLE_EQ(normal.opacity, 1.0);
    EXPECT_LT(dimmed.name.alphaF(), normal.name.alphaF());
    EXPECT_LT(dimmed.number.alphaF(), normal.number.alphaF());
    EXPECT_LT(dimmed.icon.alphaF(), normal.icon.alphaF());
}

TEST_F(ActionListFixture, AThousandRowsMakeNoObjectPerRowAndRunningRowsOneView)
{
    openWithKinds();
    auto objects = [&] {
        return table()->findChildren<QObject*>().size();
    };
    // The baseline is taken with eight rows bound, so whatever the table creates once for itself
    // is already counted.
    const auto withEight = objects();
    std::vector<AutoActionPtr> more;
    for (int i = 0; i < 992; ++i)
        more.push_back(AutoAction::create(ActionType::plain(K::click), "Click " + std::to_string(i)));
    // Inserted at 8, behind the existing rows, to make 8 + 992 = 1000. Row 995 is thus the new
    // action 995 - 8 = 987, spoken as "996. Click 987".
    ASSERT_TRUE(scenarios.insertActions(scenario.id, 8, more));
    scenarios.save();
    editor->bindCurrentScenarioActions();
    pumpEvents();
    ASSERT_EQ(model()->rowCount(), 1000);
    // Objects released with deleteLater remain children of the table until this event is
    // delivered, and would otherwise be counted. The allowance of 2 leaves room for a few objects
    // of the table, far below one per row.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_LE(objects(), withEight + 2) << "binding and reloading create nothing per row";
    table()->scrollToBottom();
    table()->viewport()->repaint();
    EXPECT_LE(objects(), withEight + 2) << "nor does scrolling";
    // The last visible pixel must belong to row 999, which proves that the list really scrolled to
    // its end before the objects were counted.
    EXPECT_EQ(table()->rowAt(table()->viewport()->height() - 1), 999);

    // The running row alone gets a view of its own; a new running row takes it over.
    editor->setCurrentRunningIndex(990);
    // Set without pumping events in between, so the view for row 990 must be dropped even though
    // it was replaced at once.
    editor->setCurrentRunningIndex(995);
    pumpEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(rowView(990));
    ASSERT_TRUE(rowView(995));
    EXPECT_EQ(rowViews(), 1);
    EXPECT_EQ(cell(995)->accessibleName(), "996. Click 987, Running");
    saveScreenshot(*editor, "action-list-thousand-rows-running");
    // A reload while running keeps the running row's view, made anew.
    QPointer<ActiveRowView> before = rowView(995);
    editor->reloadTable();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // A QPointer becomes null when its object is destroyed, so this proves that the reload really
    // made a new view instead of keeping the old one.
    EXPECT_FALSE(before);
    ASSERT_TRUE(rowView(995));
    EXPECT_TRUE(rowView(995)->isActive);
    // An empty index means that nothing runs, and then no row may keep a widget.
    editor->setCurrentRunningIndex(std::nullopt);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(rowViews(), 0);
}

TEST_F(ActionListFixture, TheRunningRowIsTintedAndItsRingFillsOverTheDelay)
{
    openWithKinds();
    // The delays are set before the rows start running, as each ring takes its duration from the
    // action's delay: 0 fills it at once, 30 seconds leave time to watch it move.
    scenario.actions[0]->delay.push(0.0);
    scenario.actions[3]->delay.push(30.0);
    editor->setCurrentRunningIndex(0);
    pumpEvents();
    ASSERT_TRUE(rowView(0));
    EXPECT_TRUE(rowView(0)->isActive);
    EXPECT_FALSE(rowView(1));
    // A delay of 0 shows the ring full at once.
    ASSERT_TRUE(pumpUntil([&] { return cell(0)->progressView->isVisible(); }));
    EXPECT_DOUBLE_EQ(cell(0)->progressView->strokeEnd(), 1.0);
    EXPECT_FALSE(cell(0)->progressView->isAnimating());
    EXPECT_EQ(cell(0)->accessibleName(), "1. Click, Running");

    editor->setCurrentRunningIndex(3);
    pumpEvents();
    EXPECT_FALSE(rowView(0)) << "the previous row is painted again, without the ring";
    EXPECT_EQ(accessibleText(0), "1. Click");
    ASSERT_TRUE(rowView(3));
    EXPECT_TRUE(rowView(3)->isActive);
    ASSERT_TRUE(pumpUntil([&] { return cell(3)->progressView->isAnimating(); }));
    // With 30 seconds to fill, a ring that has just started must still be below half.
    EXPECT_LT(cell(3)->progressView->strokeEnd(), 0.5);
    saveScreenshot(*editor, "action-list-kinds");

    // A disabled action that runs gets no ring.
    editor->setCurrentRunningIndex(2);
    pumpEvents();
    ASSERT_TRUE(rowView(2));
    EXPECT_TRUE(rowView(2)->isActive);
    EXPECT_FALSE(cell(2)->progressView->isVisible());
    // The disabled state wins over the running one in the spoken name, although the row is still
    // marked active.
    EXPECT_EQ(cell(2)->accessibleName(), "3. Wait Time, Disabled");
}

namespace {

QPalette darkPalette()
{
    // Starts from the application's palette, so the roles that are not set below keep their
    // present colours.
    QPalette dark = QApplication::palette();
    const QColor text(235, 235, 240);
    dark.setColor(QPalette::Window, QColor(40, 40, 44));
    dark.setColor(QPalette::Base, QColor(28, 28, 30));
    dark.setColor(QPalette::AlternateBase, QColor(48, 48, 52));
    dark.setColor(QPalette::Button, QColor(58, 58, 62));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        dark.setColor(role, text);
    dark.setColor(QPalette::Highlight, QColor(10, 132, 255));
    return dark;
}

// How far the pixels of `area` stray from the colour at `background`, at most (0 to 255).
int strongestInk(const QImage& image, const QRect& area, const QPoint& background)
{
    // The background point should lie in the same row on a spot without ink, so that a selection
    // or running tint cancels out and only the drawing counts. A pixel of (235, 235, 240) on a
    // base of (28, 28, 30) differs by 207, 207 and 210, which gives 210.
    const QColor base = image.pixelColor(background);
    int strongest = 0;
    // QRect's bottom() and right() are the last pixels inside the rectangle, so both loops include
    // them.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            strongest = std::max({strongest,
                                  std::abs(c.red() - base.red()),
                                  std::abs(c.green() - base.green()),
                                  std::abs(c.blue() - base.blue())});
        }
    return strongest;
}

}  // namespace

TEST_F(ActionListFixture, RowsPaintNumberSymbolNameSelectionDimmingAndTheRunningTintInBothPalettes)
{
    const QPalette light = QApplication::palette();
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        editor.reset();
        scenarios.setTree({});
        if (dark)
            QApplication::setPalette(darkPalette());
        openWithKinds();
        auto* list = table();
        QItemSelection selection;
        for (int r : {1, 4})
            selection.select(list->model()->index(r, 0), list->model()->index(r, 0));
        list->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        scenario.actions[3]->delay.push(30.0);
        editor->setCurrentRunningIndex(3);
        ASSERT_TRUE(pumpUntil([&] {
            for (auto* w : editor->findChildren<QWidget*>())
                if (auto* ring = dynamic_cast<CircularProgressView*>(w);
                    ring && ring->isVisible() && ring->strokeEnd() > 0)
                    return true;
            return false;
        }));
        list->viewport()->repaint();
        const QImage image = list->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        saveScreenshot(*editor, dark ? "action-list-dark" : "action-list-light");
        const int width = list->viewport()->width();
        auto rowRect = [&](int r) {
            return list->visualRect(list->model()->index(r, 0));
        };
        auto blank = [&](int r) {
            return QPoint(width - 4, rowRect(r).center().y());
        };

        // Each part is looked for in the box the row's geometry gives it.
        auto parts = [&](int r) {
            return ActionRowGeometry::of(rowRect(r));
        };
        for (int r : {0, 1, 2, 4}) {
            const QRect row = rowRect(r);
            EXPECT_EQ(row.height(), 25) << r;
            EXPECT_GT(strongestInk(image, parts(r).number, blank(r)), 30) << "number " << r;
            EXPECT_GT(strongestInk(image, parts(r).icon, blank(r)), r == 2 ? 10 : 40) << "symbol " << r;
        }
        // The disabled row's name is much fainter than an enabled row's.
        const int enabledName = strongestInk(image, parts(0).name, blank(0));
        const int disabledName = strongestInk(image, parts(2).name, blank(2));
        EXPECT_GT(enabledName, 100);
        EXPECT_LT(disabledName * 2, enabledName);
        // Selected rows are tinted; the others show the list's own background.
        EXPECT_NE(image.pixelColor(blank(1)), image.pixelColor(blank(0)));
        EXPECT_EQ(image.pixelColor(blank(4)), image.pixelColor(blank(1)));
        EXPECT_EQ(image.pixelColor(blank(0)), image.pixelColor(blank(5)));
        // The running row: a blue tint and the bar at its left edge.
        const QColor bar = image.pixelColor(1, rowRect(3).center().y());
        EXPECT_GT(bar.blue(), bar.red() + 80) << bar.name().toStdString();
        const QColor tint = image.pixelColor(blank(3));
        EXPECT_NE(tint, image.pixelColor(blank(0)));
        EXPECT_GE(tint.blue(), tint.red());
        EXPECT_GT(strongestInk(image, parts(3).ring, blank(3)), 20) << "ring";
        EXPECT_LT(strongestInk(image, parts(0).ring, blank(0)), 10) << "no ring";
        QApplication::setPalette(light);
    }
    // The open list follows the switch back to light: its selection tints the light highlight.
    pumpEvents();
    const QColor tint = table()->palette().color(QPalette::Active, QPalette::Highlight);
    EXPECT_EQ(tint.rgb(), light.color(QPalette::Active, QPalette::Highlight).rgb());
    EXPECT_NEAR(tint.alphaF(), 0.32, 0.01);
}

TEST(RowViews, TheRingWaitsForItsFirstLayoutAndResetsWhenIdle)
{
    // No fixture creates the application here, and a QWidget must not be constructed before one
    // exists.
    desktopApplication();
    CircularProgressView ring;
    ring.resize(2, 2);
    // A duration of 0 fills the ring at once with no animation, even at this tiny size.
    ring.animateFill(0);
    EXPECT_DOUBLE_EQ(ring.strokeEnd(), 1.0);
    ring.reset();
    EXPECT_DOUBLE_EQ(ring.strokeEnd(), 0.0);

    ActionListCellView c;
    c.configure(0, ActionType::plain(K::click), "Click", false, 5.0);
    // A duration given before the first layout is only held; the animation starts once the cell is
    // sized and shown, and the held value is then cleared.
    EXPECT_EQ(c.progressView->pendingDuration, 5.0) << "not laid out yet";
    EXPECT_FALSE(c.progressView->isAnimating());
    c.resize(300, 25);
    c.show();
    ASSERT_TRUE(pumpUntil([&] { return c.progressView->isAnimating(); }));
    EXPECT_FALSE(c.progressView->pendingDuration);

    // No delay value means that the row is not running, so a cell used before must hide its ring,
    // stop the animation and go back to empty, not keep the old progress.
    c.configure(0, ActionType::plain(K::click), "Click", false, std::nullopt);
    EXPECT_FALSE(c.progressView->isVisible());
    EXPECT_FALSE(c.progressView->isAnimating());
    EXPECT_DOUBLE_EQ(c.progressView->strokeEnd(), 0.0);
}

TEST(RowViews, LongRowNumbersGrowIntoTheMarginAndShrinkRatherThanLoseDigits)
{
    desktopApplication();
    // The row starts at 50 and not 0, so a position that forgets to add the row's own top is
    // caught.
    const QRect row(0, 50, 300, 25);
    const ActionRowGeometry g = ActionRowGeometry::of(row);
    EXPECT_EQ(g.number, QRect(8, 50, 22, 25));
    EXPECT_EQ(g.icon, QRect(36, 53, 18, 18));
    EXPECT_EQ(g.name.left(), 62);
    // The ring starts 24 pixels from the right edge, 300 - 24 = 276, and is centred in the height:
    // (25 - 14) / 2 rounds down to 5, which gives 55.
    EXPECT_EQ(g.ring, QRect(276, 55, 14, 14));
    // QRect's right() is the last pixel inside, so 1 is added to reach the edge and 6 for the gap:
    // the name ends at pixel 269 and the ring begins at 276.
    EXPECT_EQ(g.name.right() + 1 + 6, g.ring.left());
    const int regular = ActionRowNumber::of(row, "1").font.pointSize();
    for (const char* text : {"1", "999", "1000", "10000", "100000"}) {
        const ActionRowNumber n = ActionRowNumber::of(row, text);
        EXPECT_LE(QFontMetrics(n.font).horizontalAdvance(text), n.box.width()) << text;
        // The right edge is fixed, so a longer number can only grow to the left, and it has to
        // stop 4 pixels from the row's edge. Past that point the font shrinks, so that all digits
        // still fit.
        EXPECT_EQ(n.box.right(), g.number.right()) << text;
        EXPECT_GE(n.box.left(), row.left() + 4) << text << ": clear of the running bar";
        // Up to three digits nothing changes: same box and same font size, so ordinary lists keep
        // an even column.
        if (std::string_view(text).size() <= 3) {
            EXPECT_EQ(n.box, g.number) << text;
            EXPECT_EQ(n.font.pointSize(), regular) << text;
        }
    }
}

TEST(RowViews, ProgressBarFractionsAndTheirAccessibleValues)
{
    struct Case
    {
        double min, max, value;
        double fraction;
        int accessible;
    };

    // The fraction itself is not limited: 1 in the range 2 to 4 gives (1 - 2) / 2 = -0.5, and 3 in
    // 0 to 1 gives 3. Only the accessible value is held between 0 and 100. An empty range must
    // still give a finite result.
    for (const Case& c : {Case{0, 1, 0.5, 0.5, 50},
                          Case{0, 10, 0, 0, 0},
                          Case{2, 4, 1, -0.5, 0},
                          Case{0, 1, 3, 3, 100},
                          Case{5, 5, 5.0001, 1, 100}}) {
        double f = GradientProgressBar::fraction(c.min, c.max, c.value);
        EXPECT_NEAR(f, c.fraction, 1e-9) << c.min << " " << c.max << " " << c.value;
        EXPECT_EQ(GradientProgressBar::accessibilityValue(f), c.accessible);
    }
}

namespace {

struct ListCommandsFixture : ::testing::Test, DesktopFixture
{
    // Held by pointer, so a reference returned by open() stays valid when a second editor is added
    // and the vector grows.
    std::vector<std::unique_ptr<ViewController>> editors;

    ViewController& open(const std::string& scenarioId)
    {
        // Set before the editor is made, because this preference decides which scenario it opens.
        preferences.set(EditorTexts::kLastScenarioIdKey, scenarioId);
        editors.push_back(std::make_unique<ViewController>(editorServices()));
        auto& e = *editors.back();
        e.resize(800, 500);
        e.move(40, 40);
        e.show();
        e.raise();
        e.activateWindow();
        // Real clicks go to whatever lies on top, so the window must be mapped and active first.
        pumpUntil([&] { return e.isActiveWindow(); });
        pumpEvents();
        return e;
    }

    static QTableView* table(ViewController& e) { return e.findChild<QTableView*>("tableView"); }

    // Joins the names in list order and marks disabled ones, as in "a(off) b". One string thus
    // checks order, content and state together; an editor without actions gives an empty one.
    static std::string names(ViewController& e)
    {
        std::string out;
        for (const auto& a : e.actions.valueOr({}))
            out += (out.empty() ? "" : " ") + a->name() + (a->currentDisabled() ? "(off)" : "");
        return out;
    }

    static void selectRows(ViewController& e, std::initializer_list<int> rows)
    {
        auto* t = table(e);
        QItemSelection selection;
        for (int r : rows)
            selection.select(t->model()->index(r, 0), t->model()->index(r, 0));
        // The rows are gathered first and replace the earlier selection in one step, so the editor
        // does not react to half-made selections.
        t->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    static void xdotool(std::vector<std::string> args)
    {
        args.insert(args.begin(), "xdotool");
        // Blocks this thread until the tool has finished, so the editor handles the input only
        // when the caller pumps events. An ASSERT in a helper leaves just the helper; the test
        // itself goes on with the failure recorded.
        auto r = runProcess(args, {}, "", 5s);
        ASSERT_EQ(r.exitCode, 0) << r.output;
    }

    static QPoint rowCentre(ViewController& e, int row)
    {
        auto* t = table(e);
        // Global coordinates, because xdotool works on the whole screen. The row must be scrolled
        // into view, or the point falls outside the list.
        return t->viewport()->mapToGlobal(t->visualRect(t->model()->index(row, 0)).center());
    }

    static QAction* item(QMenu* menu, const char* name)
    {
        for (QAction* a : menu->actions())
            if (a->objectName() == name)
                return a;
        return nullptr;
    }
};

}  // namespace

TEST_F(ListCommandsFixture, ContextMenuShowsToggleDisableOnlyForASelectionOfSeveralRows)
{
    Scenario s = addScenario("List", {"a", "b", "c", "d"});
    auto& e = open(s.id);
    QMenu* menu = e.findChild<QMenu*>("actionContextMenu");

    struct Case
    {
        std::initializer_list<int> selection;
        int clicked;  // -1: below the last row
        bool toggle;
    };

    // The toggle entry appears only when the clicked row is part of a selection of several.
    // Clicking row 3 outside the selection, a selection of one, or the empty space below the rows
    // must each hide it.
    for (const Case& c :
         {Case{{0, 1, 2}, 1, true}, Case{{0, 1, 2}, 3, false}, Case{{2}, 2, false}, Case{{0, 1}, -1, false}}) {
        selectRows(e, c.selection);
        pumpEvents();
        // Four rows of 25 pixels leave the lower part of the list empty, so a point just above its
        // bottom edge hits no row.
        QPoint at = c.clicked >= 0 ? rowCentre(e, c.clicked)
                                   : table(e)->viewport()->mapToGlobal(QPoint(40, table(e)->viewport()->height() - 10));
        xdotool({"mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "3"});
        ASSERT_TRUE(pumpUntil([&] { return menu->isVisible(); }));
        EXPECT_EQ(item(menu, "toggleDisableMenuItem")->isVisible(), c.toggle) << c.clicked;
        EXPECT_EQ(item(menu, "toggleDisableSeparatorMenuItem")->isVisible(), c.toggle) << c.clicked;
        EXPECT_EQ(item(menu, "duplicateActionMenuItem")->isVisible(), c.clicked >= 0);
        EXPECT_EQ(item(menu, "copyActionMenuItem")->isVisible(), c.clicked >= 0);
        EXPECT_TRUE(item(menu, "pasteActionMenuItem")->isVisible());
        EXPECT_EQ(item(menu, "appendMenuItem")->isVisible(), c.clicked < 0);
        // Here the entry is clicked for real, which also closes the menu. The other cases must
        // hide it themselves, or the next wait for a visible menu would succeed at once.
        if (c.toggle) {
            QPoint t = menu->mapToGlobal(menu->actionGeometry(item(menu, "toggleDisableMenuItem")).center());
            xdotool({"mousemove", std::to_string(t.x()), std::to_string(t.y()), "click", "1"});
            ASSERT_TRUE(pumpUntil([&] { return names(e) == "a(off) b(off) c(off) d"; })) << names(e);
            EXPECT_EQ(table(e)->selectionModel()->selectedRows().size(), 3) << "the selection stays";
        } else {
            menu->hide();
        }
        pumpEvents();
    }
}

TEST_F(ListCommandsFixture, ClicksAndKeysSelectRowsTheRunningRowIncluded)
{
    Scenario s = addScenario("Keys", {"a", "b", "c", "d", "e"});
    auto& e = open(s.id);
    auto* t = table(e);
    // The modifier is pressed and released within one command, so no key remains held down for the
    // clicks that follow.
    auto click = [&](int row, const char* modifier) {
        const QPoint at = rowCentre(e, row);
        std::vector<std::string> args = {"mousemove", std::to_string(at.x()), std::to_string(at.y())};
        if (modifier)
            args.insert(args.end(), {"keydown", modifier});
        args.insert(args.end(), {"click", "1"});
        if (modifier)
            args.insert(args.end(), {"keyup", modifier});
        xdotool(args);
    };
    auto selected = [&] {
        std::vector<int> rows;
        for (const auto& index : t->selectionModel()->selectedRows())
            rows.push_back(index.row());
        // The selection model does not promise rows in list order, so they are sorted before being
        // compared.
        std::sort(rows.begin(), rows.end());
        return rows;
    };
    // Gives an empty string when the detail pane has no name field, so a wait on it simply goes on
    // until the field appears.
    auto shownName = [&] {
        auto* field = e.findChild<QLineEdit*>("nameField");
        return field ? field->text().toStdString() : std::string();
    };
    auto placeholder = [&](const QString& text) {
        for (auto* label : e.findChild<QWidget*>("detailContainer")->findChildren<QLabel*>())
            if (label->isVisible() && label->text() == text)
                return true;
        return false;
    };

    // The running row has a view of its own; a click on it still selects it.
    e.setCurrentRunningIndex(2);
    pumpEvents();
    click(2, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return selected() == std::vector<int>{2}; }));
    EXPECT_TRUE(pumpUntil([&] { return shownName() == "c"; })) << shownName();

    xdotool({"key", "Down"});
    ASSERT_TRUE(pumpUntil([&] { return selected() == std::vector<int>{3}; }));
    EXPECT_TRUE(pumpUntil([&] { return shownName() == "d"; })) << shownName();
    // From row 3, two steps up with Shift extend the selection over rows 2 and 1, so the running
    // row 2 lies in the middle of it.
    xdotool({"key", "shift+Up", "shift+Up"});
    ASSERT_TRUE(pumpUntil([&] { return selected() == std::vector<int>{1, 2, 3}; }));
    EXPECT_TRUE(pumpUntil([&] { return placeholder("3 actions selected"); }));
    click(0, "ctrl");
    ASSERT_TRUE(pumpUntil([&] { return selected() == std::vector<int>{0, 1, 2, 3}; }));
    // A click on a row inside the selection stands for all selected rows, and the running row must
    // be treated no differently.
    EXPECT_EQ(e.listEditing().rowsForClick(2), (std::vector<std::int64_t>{0, 1, 2, 3}));

    // Its context menu acts on it like on any row.
    QMenu* menu = e.findChild<QMenu*>("actionContextMenu");
    // Selecting row 4 first puts the running row outside the selection before it gets the right
    // click.
    click(4, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return selected() == std::vector<int>{4}; }));
    const QPoint at = rowCentre(e, 2);
    xdotool({"mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "3"});
    ASSERT_TRUE(pumpUntil([&] { return menu->isVisible(); }));
    EXPECT_TRUE(item(menu, "deleteActionMenuItem")->isVisible());
    EXPECT_FALSE(item(menu, "appendMenuItem")->isVisible());
    menu->hide();
    e.setCurrentRunningIndex(std::nullopt);
}

TEST_F(ListCommandsFixture, DraggingRowsAsksAndMovesThemAsOneUndoStep)
{
    Scenario s = addScenario("Drag", {"a", "b", "c", "d", "e"});
    auto& e = open(s.id);
    auto* t = table(e);
    std::vector<std::thread> helpers;

    // Declared after the threads, so its destructor runs first and joins them, also when an ASSERT
    // leaves the test early. Destroying a std::thread that is still joinable would end the whole
    // process.
    struct Join
    {
        std::vector<std::thread>& threads;

        ~Join()
        {
            for (auto& t : threads)
                if (t.joinable())
                    t.join();
        }
    } join{helpers};

    // The drag and the question each run their own event loop, so the mouse is driven from
    // threads and the question is answered by a timer that fires inside those loops.
    struct Answer
    {
        std::string text, info;
        // Set once the click on the button has been sent, not when the question has closed, so a
        // waiting test must also check that the question is gone.
        bool done = false;
    };

    auto dragAndAnswer = [&](QPoint from, QPoint to, const char* button) {
        auto answer = std::make_shared<Answer>();
        auto* timer = new QTimer(&e);
        auto ticks = std::make_shared<int>(0);
        // Until the question appears the timer just keeps looking. Once an answer has been sent
        // and the question is no longer visible, it stops itself.
        QObject::connect(timer, &QTimer::timeout, &e, [&, answer, timer, button, ticks] {
            auto* alert = e.findChild<QMessageBox*>("reorderAlert");
            if (!alert || !alert->isVisible()) {
                if (answer->done)
                    timer->stop();
                return;
            }
            // A click that went astray is repeated; a question nobody answers ends the test's wait.
            if ((*ticks)++ % 20 != 0)
                return;
            // The ticks count only while the question is visible, and every twentieth, about a
            // second at 50 ms, gets this far. The count is then 1, 21, 41, 61 and 81 for five
            // tries, and at 101 the question is rejected.
            if (*ticks > 100) {
                alert->reject();
                return;
            }
            answer->text = alert->text().toStdString();
            answer->info = alert->informativeText().toStdString();
            saveScreenshot(*alert, std::string("reorder-alert-") + button);
            auto* b = alert->findChild<QPushButton*>(button);
            QPoint at = b->mapToGlobal(b->rect().center());
            // The click runs in its own thread because runProcess waits for the tool, and the
            // question's event loop must stay free to receive the click.
            helpers.emplace_back([at] {
                runProcess(
                    {"xdotool", "mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"}, {}, "", 5s);
            });
            answer->done = true;
        });
        timer->start(50);
        std::vector<std::string> args
            = {"xdotool", "mousemove", std::to_string(from.x()), std::to_string(from.y()), "mousedown", "1"};
        // The pointer travels in ten short steps, as a drag starts only after real movement with
        // the button held. Multiplying before dividing makes the tenth step land exactly on the
        // target.
        for (int step = 1; step <= 10; ++step) {
            QPoint p = from + (to - from) * step / 10;
            for (std::string a : {std::string("sleep"),
                                  std::string("0.05"),
                                  std::string("mousemove"),
                                  std::to_string(p.x()),
                                  std::to_string(p.y())})
                args.push_back(a);
        }
        for (const char* a : {"sleep", "0.2", "mouseup", "1"})
            args.push_back(a);
        // The whole gesture is one command, so the button is pressed and released by the same
        // process while the drag runs its own loop on the main thread.
        helpers.emplace_back([args] { runProcess(args, {}, "", 10s); });
        return answer;
    };

    selectRows(e, {0, 1});
    pumpEvents();
    // Onto the border above row 5: rows 1 and 2 land at position 3.
    auto answer = dragAndAnswer(
        rowCentre(e, 0), t->viewport()->mapToGlobal(QPoint(60, t->rowViewportPosition(4) + 1)), "reorderMoveButton");
    // The drop is at index 4, and both moved rows come from above it, so they land at 4 - 2 = 2,
    // which is position 3 counted from one.
    ASSERT_TRUE(pumpUntil([&] { return names(e) == "c d a b e"; }, 15s)) << names(e);
    EXPECT_EQ(answer->text, "Reorder action?");
    EXPECT_EQ(answer->info, "Move 2 actions to position 3");
    EXPECT_EQ(e.selectedRow(), 2);
    EXPECT_EQ(scenarios.allScenarios()[0].actions[0]->name(), "c") << "the store is saved";
    // Scheduler time moves on first, so work that the editor put off for up to two seconds has run
    // before the undo.
    scheduler.advance(2s);
    e.undoHistory().undo();
    EXPECT_EQ(names(e), "a b c d e") << "one undo step for the move";

    // Cancel leaves everything as it was.
    selectRows(e, {1});
    pumpEvents();
    answer = dragAndAnswer(
        rowCentre(e, 1), t->viewport()->mapToGlobal(QPoint(60, t->rowViewportPosition(0) + 1)), "reorderCancelButton");
    // Both conditions are needed: the click has been sent, and the question it answers has been
    // removed.
    ASSERT_TRUE(pumpUntil([&] { return answer->done && !e.findChild<QMessageBox*>("reorderAlert"); }, 15s));
    EXPECT_EQ(answer->info, "2. b → position 1");
    EXPECT_EQ(names(e), "a b c d e");
}

TEST_F(ListCommandsFixture, DropsFromElsewhereOrOutsideTheListAreRefused)
{
    Scenario s = addScenario("Drop", {"a", "b", "c"});
    auto& e = open(s.id);
    // With three rows, "3" is just past the end, "-1" lies before the start, "x" is no number and
    // the last list is empty. Each is turned down before a question is asked, as the check for the
    // alert below confirms.
    for (const auto& items : {std::vector<std::string>{"3"}, {"-1"}, {"x"}, {}})
        EXPECT_FALSE(e.listEditing().acceptDrop(items, 0));
    EXPECT_FALSE(e.listEditing().acceptDrop({"1"}, 1)) << "above itself";
    EXPECT_FALSE(e.findChild<QMessageBox*>("reorderAlert"));

    auto* t = dynamic_cast<ActionTableView*>(table(e));
    ASSERT_TRUE(t);
    QMimeData mime;
    mime.setData(kActionRowPasteboardType, "0");
    // A valid border between two rows, with the list's own data type and a row that exists. What
    // is wrong with the drag is its source, because an event made by hand has none.
    QPoint between(30, t->rowViewportPosition(2));
    QDragEnterEvent enter(between, Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(t->viewport(), &enter);
    EXPECT_FALSE(enter.isAccepted()) << "a drag whose source is not this list";
    QDropEvent drop(QPointF(between), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(t->viewport(), &drop);
    EXPECT_FALSE(drop.isAccepted());
    // Rows are 25 pixels high, so 12 pixels down is the middle of a row and no place to drop. At
    // 24 the point is on the row's last pixel and counts as the border below it, index 3.
    EXPECT_EQ(t->dropRowAt(QPoint(30, t->rowViewportPosition(1) + 12)), std::nullopt) << "onto a row";
    EXPECT_EQ(t->dropRowAt(QPoint(30, t->rowViewportPosition(2) + 24)), 3);
    EXPECT_EQ(t->dropRowAt(QPoint(30, t->viewport()->height() - 2)), 3) << "below the last row";
}

TEST_F(ListCommandsFixture, CopyThenPasteIntoAnotherTabMakesAnEqualActionWithItsOwnImages)
{
    Scenario from = addScenario("From", {});
    Scenario to = addScenario("To", {"x", "y"});
    auto source = AutoAction::create(ActionType::imageMatch(ImageMatchMode::click), "Find — the button");
    source->count.push(3000120);
    source->text.push("threshold: 0.9");
    scenarios.insertActions(from.id, 0, {source});
    scenarios.save();
    // The action and its template are stored under the source's identifier, so the paste has
    // something to copy to the new one.
    actions.save(*source);
    cv::Mat picture(12, 16, CV_8UC3, cv::Scalar(10, 200, 30));
    ASSERT_TRUE(templates.save(picture, source->id()));

    auto& a = open(from.id);
    auto& b = open(to.id);
    a.listEditing().copyActions({0});
    b.listEditing().pasteActions(1);
    // Checked with ASSERT because the next line takes the action at index 1, which exists only if
    // the paste worked.
    ASSERT_EQ(names(b), "x Find — the button y");
    auto pasted = b.actions.valueOr({})[1];
    EXPECT_NE(pasted->id(), source->id());
    EXPECT_EQ(pasted->type(), source->type());
    EXPECT_EQ(pasted->currentCount(), 3000120);
    EXPECT_EQ(pasted->currentText(), "threshold: 0.9");
    auto bytes = templates.fileData(pasted->id());
    ASSERT_TRUE(bytes) << "the template is copied under the new identifier";
    // Compared byte for byte, so the image file must be copied as it is and not encoded again.
    EXPECT_EQ(*bytes, *templates.fileData(source->id()));
    EXPECT_TRUE(savedRow(pasted->id())) << "saved";
    EXPECT_EQ(b.selectedRow(), 1);
    scheduler.advance(2s);
    EXPECT_TRUE(b.undoHistory().canUndo());
    b.undoHistory().undo();
    pumpEvents();
    EXPECT_EQ(names(b), "x y") << "one undo step";

    // A clipboard that holds no actions changes nothing.
    for (const char* bad : {"[{\"name\":\"no kind\"}]", "{\"actionType\":{\"kind\":\"click\"}}", "garbage"}) {
        auto* mime = new QMimeData();
        mime->setData(kActionPasteboardType, bad);
        QGuiApplication::clipboard()->setMimeData(mime);
        b.listEditing().pasteActions(0);
        EXPECT_EQ(names(b), "x y") << bad;
    }
    QGuiApplication::clipboard()->setText("plain text");
    EXPECT_FALSE(b.listEditing().canPaste());
    b.listEditing().pasteActions(0);
    EXPECT_EQ(names(b), "x y");
}

TEST_F(ListCommandsFixture, ListCommandsAreRefusedWhileTheScenarioRuns)
{
    Scenario s = addScenario("Locked", {"a", "b"});
    auto& e = open(s.id);
    // Copied before the lock is taken, so that the clipboard holds a usable action and the later
    // refusals to paste can only come from the lock.
    e.listEditing().copyActions({0});
    auto owner = std::make_shared<int>(0);
    // The run is requested for an owner that is not this editor, which is what makes the scenario
    // count as locked by another runner until the token is released.
    auto token = runCoordinator.request(s.id, owner, [] {});
    ASSERT_TRUE(e.isLockedByOtherRunner());
    e.listEditing().duplicateActions({0});
    e.listEditing().deleteActions({1});
    e.listEditing().toggleDisabled({0, 1});
    e.listEditing().pasteActions(0);
    e.listEditing().appendAction(ActionType::plain(K::click));
    EXPECT_FALSE(e.listEditing().acceptDrop({"0"}, 2));
    EXPECT_FALSE(e.listEditing().canPaste());
    EXPECT_EQ(names(e), "a b");
    runCoordinator.release(token);
    ASSERT_FALSE(e.isLockedByOtherRunner());
    e.listEditing().duplicateActions({0, 1});
    // The copies go in as a block behind the last chosen row, not each behind its own original.
    EXPECT_EQ(names(e), "a b a b");
    EXPECT_NE(e.actions.valueOr({})[2]->id(), s.actions[0]->id());
    // Both indices refer to the list as it was before the call: "a b a b" without 0 and 3 is "b
    // a". Removing from the front without adjusting the second index would miss the last action.
    e.listEditing().deleteActions({0, 3});
    EXPECT_EQ(names(e), "b a");
}

TEST_F(ListCommandsFixture, AFullImportReplacesTheTreeAfterAskingAndStartsTheUndoHistoryAfresh)
{
    Scenario kept = addScenario("Kept", {"a", "b"});
    cv::Mat picture(8, 8, CV_8UC3, cv::Scalar(1, 2, 3));
    ASSERT_TRUE(templates.save(picture, kept.actions[0]->id()));
    auto& e = open(kept.id);
    const std::filesystem::path file = dir.path() / "export" / "zemblaro-scenarios.json";
    std::filesystem::create_directories(file.parent_path());
    ASSERT_TRUE(e.transfer().exportAllScenarios(file));
    // Taken right after the export, so it holds what the file holds; the import below must lead
    // back to exactly this.
    const auto exported = scenarios.allScenarios();

    // Later work: a new scenario and an edit that undo could bring back.
    e.addEmptyScenario();
    e.listEditing().appendAction(ActionType::plain(K::key));
    scheduler.advance(2s);
    ASSERT_TRUE(e.undoHistory().canUndo());
    // With the template deleted, only the import can bring it back, which proves that the file
    // carries the images too.
    templates.deleteImage(kept.actions[0]->id());

    int asked = 0;
    // Stands in for the question to the user and counts the calls, so the test can decline first
    // and accept the second time.
    e.transfer().confirmFullImport = [&] {
        ++asked;
        return false;
    };
    EXPECT_FALSE(e.transfer().importScenarios(file));
    // The one extra scenario is the empty one added after the export; it must survive an import
    // that the user declined.
    EXPECT_EQ(scenarios.allScenarios().size(), exported.size() + 1) << "declined: nothing changes";

    e.transfer().confirmFullImport = [&] {
        ++asked;
        return true;
    };
    ASSERT_TRUE(e.transfer().importScenarios(file));
    EXPECT_EQ(asked, 2);
    auto now = scenarios.allScenarios();
    ASSERT_EQ(now.size(), exported.size());
    for (std::size_t i = 0; i < now.size(); ++i) {
        EXPECT_EQ(now[i].id, exported[i].id);
        EXPECT_EQ(now[i].name, exported[i].name);
    }
    EXPECT_EQ(e.currentScenarioIndex(), 0);
    EXPECT_EQ(e.currentScenarioId(), now[0].id);
    EXPECT_FALSE(e.undoHistory().canUndo()) << "the history starts afresh";
    EXPECT_TRUE(templates.fileData(kept.actions[0]->id())) << "the image came back from the file";
    // The former store is kept beside the new one under this suffix, so a replaced tree is still
    // on disk.
    EXPECT_TRUE(std::filesystem::exists(scenarios.storeURL().string() + ".before-import"));

    // A file that is no export is refused with a line and changes nothing.
    std::ofstream(dir.path() / "bad.json") << "{\"something\": 1}";
    // The temporary stream above is closed at the end of its statement, so the file is complete
    // when the import reads it.
    EXPECT_FALSE(e.transfer().importScenarios(dir.path() / "bad.json"));
    EXPECT_EQ(scenarios.allScenarios().size(), exported.size());
}

TEST_F(ListCommandsFixture, AScenarioExportIsImportedAsANewCurrentScenario)
{
    Scenario s = addScenario("Old", {"a"});
    auto& e = open(s.id);
    e.listEditing().appendAction(ActionType::plain(K::click));
    scheduler.advance(2s);
    ASSERT_TRUE(e.undoHistory().canUndo());
    Dictionary action = AutoAction::create(ActionType::plain(K::click), "Pressed")->fullDictionary();
    // The scenarioExport flag marks a file with one scenario. Such a file is added to the tree and
    // does not replace it.
    Dictionary root = {{"version", 2},
                       {"scenarioExport", true},
                       {"scenario", {{"id", newIdentifier()}, {"name", "Shared run"}, {"actions", {action}}}},
                       {"tables", Dictionary::array()}};
    std::ofstream(dir.path() / "one.json") << root.dump(4);
    int asked = 0;
    e.transfer().confirmFullImport = [&] {
        ++asked;
        return true;
    };
    ASSERT_TRUE(e.transfer().importScenarios(dir.path() / "one.json"));
    EXPECT_EQ(asked, 0) << "adding asks nothing";
    auto all = scenarios.allScenarios();
    // The new scenario goes to the end of the tree and becomes the current one, so the editor
    // shows "Pressed" instead of the actions of "Old".
    EXPECT_EQ(all.back().name, "Shared run");
    EXPECT_EQ(e.currentScenarioId(), all.back().id);
    EXPECT_EQ(names(e), "Pressed");
    // There was a step to undo before the import. It belonged to the scenario shown earlier, so it
    // must not be offered for the new one.
    EXPECT_FALSE(e.undoHistory().canUndo());
}

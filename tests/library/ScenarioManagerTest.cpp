/*
 * Checks how the Scenario Manager shows a stored tree and follows it: item identifiers, the first
 * selection, group expansion, the detail pane, changes made elsewhere, the menus and refused
 * drags. Most tests set the selection through the selection model and read the widgets directly.
 * The menu tests send real mouse clicks with xdotool, so they first wait until the window is
 * exposed and turn widget positions into screen positions. Effects that arrive through the event
 * loop are awaited by pumping events until a condition holds.
 */
#include "library/ScenarioManagerFixture.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QMenu>
#include <QMimeData>
#include <QWindow>

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

namespace zemblaro::testing {
namespace {

using Selection = ScenarioListEditorWindowController::Selection;
using SelectionKind = ScenarioListEditorWindowController::SelectionKind;

TEST_F(ScenarioManagerFixture, ItemIdentifiersNameGroupsAndScenarios)
{
    std::string id = newIdentifier();
    std::string lower = id;
    // The cast to unsigned char is needed because tolower is undefined for negative values.
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));

    struct Case
    {
        std::string item;
        std::optional<Selection> expected;
    };

    // An item is a one-letter prefix, a colon and a full identifier. Lower-case letters are
    // accepted, but the result has the form newIdentifier gives, so it still compares equal to
    // stored identifiers. An unknown prefix, an extra character, an empty identifier or a missing
    // prefix gives nothing.
    const Case cases[] = {
        {"g:" + id, Selection{SelectionKind::group, id}},
        {"s:" + id, Selection{SelectionKind::scenario, id}},
        {"s:" + lower, Selection{SelectionKind::scenario, id}},
        {"x:" + id, std::nullopt},
        {"s:" + id + "0", std::nullopt},
        {"g:", std::nullopt},
        {id, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Window::selectionFromItem(c.item), c.expected) << c.item;
    // The way back: the text made from a selection is the one that was parsed in the first case.
    EXPECT_EQ(Window::itemIdentifier(Selection{SelectionKind::group, id}), "g:" + id);
}

TEST_F(ScenarioManagerFixture, ShowSelectsTheScenarioAtTheIndexOrTheFirst)
{
    build({"a", "Daily(b,c)", "d"}, {"Daily"});
    // The index counts scenarios through the groups, closed ones included: a is 0, b 1, c 2 and d
    // 3. Both -1 and 4 lie outside and fall back to a.
    for (auto [index, expected] : std::vector<std::pair<int, std::string>>{{3, "d"}, {-1, "a"}, {4, "a"}}) {
        window->showSelecting(index);
        EXPECT_EQ(selectedNames(), expected) << index;
    }
    EXPECT_EQ(describe(), "a Daily-(b,c) d") << "nothing opened so far";
    // A scenario inside a closed group opens it, and it stays open.
    window->showSelecting(2);
    EXPECT_EQ(selectedNames(), "c");
    EXPECT_EQ(describe(), "a Daily(b,c) d");
    // describe has shown the stored state; this confirms that the view itself is open too.
    EXPECT_TRUE(window->outlineView()->isExpanded(window->outlineModel()->indexOfItem(item("Daily"))));
    EXPECT_TRUE(calls.empty()) << "showing tells the opener nothing";
    EXPECT_EQ(window->windowTitle(), "Scenario Manager");

    // With an empty tree there is no first scenario to fall back on, so the same call must leave
    // nothing selected.
    build({});
    window->showSelecting(0);
    EXPECT_EQ(window->outlineModel()->rowCount(), 0);
    EXPECT_EQ(selectedNames(), "");
    EXPECT_FALSE(window->deleteButton()->isEnabled());
}

TEST_F(ScenarioManagerFixture, GroupRowsAreSemiboldAndGroupsKeepTheirStoredExpansion)
{
    build({"Empty()", "a", "Daily(b,c)"}, {"Daily"});
    window->showSelecting(0);
    auto* model = window->outlineModel();
    auto* view = window->outlineView();
    QModelIndex empty = model->indexOfItem(item("Empty"));
    QModelIndex daily = model->indexOfItem(item("Daily"));
    EXPECT_EQ(empty.data(Qt::FontRole).value<QFont>().weight(), QFont::DemiBold);
    EXPECT_EQ(model->indexOfItem(item("a")).data(Qt::FontRole).value<QFont>().weight(), QFont::Normal);
    // The model claims children for an empty group although its row count is 0; without that the
    // view would offer no way to open it.
    EXPECT_TRUE(model->hasChildren(empty)) << "an empty group can still be opened";
    EXPECT_EQ(model->rowCount(empty), 0);
    EXPECT_FALSE(view->isExpanded(daily));

    // Opening and closing by hand is stored; the reload that follows keeps it.
    view->expand(daily);
    // The new state reaches the store through the event loop, so it is awaited and not checked at
    // once.
    ASSERT_TRUE(pumpUntil([&] { return describe() == "Empty() a Daily(b,c)"; })) << describe();
    // The reload may have replaced the rows, so the index is looked up again instead of using the
    // one from before.
    view->collapse(model->indexOfItem(item("Daily")));
    ASSERT_TRUE(pumpUntil([&] { return describe() == "Empty() a Daily-(b,c)"; })) << describe();
    EXPECT_FALSE(view->isExpanded(model->indexOfItem(item("Daily"))));
    scenarios.save();
    EXPECT_FALSE(view->isExpanded(model->indexOfItem(item("Daily")))) << "a reload restores it";
    EXPECT_TRUE(calls.empty());
}

TEST_F(ScenarioManagerFixture, DetailPaneFollowsTheSelection)
{
    struct Case
    {
        std::vector<std::string> tree;
        std::vector<std::string> selected;
        std::string text, placeholder;
        bool fieldEnabled;
        std::string count, deleteTitle;
        bool deleteEnabled;
    };

    const std::string multi = "Multiple items — name not editable";
    // Delete is enabled only when a scenario would be left afterwards. Selecting G in "G(a,b) c"
    // leaves c, so it is allowed; selecting both G1 and G2 would take the last scenario with them,
    // so it is not. In the mixed case G1, G2, d, e and f go, and c inside H stays.
    const Case cases[] = {
        {{"a", "b"}, {}, "", "", false, "", "Delete", false},
        {{"a", "G(b)"}, {"a"}, "a", "", true, "3 actions", "Delete", true},
        {{"a"}, {"a"}, "a", "", true, "3 actions", "Delete", false},
        {{"G(a,b)", "c"}, {"G"}, "G", "", true, "Group · 2 scenarios", "Delete Group", true},
        {{"G(a,b)"}, {"G", "a"}, "", multi, false, "1 groups · 1 scenarios selected", "Delete Selected", false},
        {{"a", "b", "c"}, {"a", "b"}, "", multi, false, "2 scenarios selected", "Delete Selected", true},
        {{"G1(a)", "G2(b)", "H(c)", "d", "e", "f"},
         {"G1", "G2", "d", "e", "f"},
         "",
         multi,
         false,
         "2 groups · 3 scenarios selected",
         "Delete Selected",
         true},
        {{"G1(a)", "G2(b)"}, {"G1", "G2"}, "", multi, false, "2 groups selected", "Delete Selected", false},
    };
    for (const auto& c : cases) {
        // Scenario a gets three actions, which is where "3 actions" in the table comes from; the
        // others keep one.
        build(c.tree, {}, {{"a", 3}});
        // Showing selects the first scenario, so the case with no selection also proves that the
        // pane is emptied again.
        window->showSelecting(0);
        select(c.selected);
        // Names the case in a failure message by its first item and the number of items, such as
        // "G+2".
        std::string label = c.selected.empty() ? "none" : c.selected.front() + "+" + std::to_string(c.selected.size());
        EXPECT_EQ(window->nameField()->text().toStdString(), c.text) << label;
        EXPECT_EQ(window->nameField()->placeholderText().toStdString(), c.placeholder) << label;
        EXPECT_EQ(window->nameField()->isEnabled(), c.fieldEnabled) << label;
        EXPECT_EQ(window->actionCountLabel()->text().toStdString(), c.count) << label;
        EXPECT_EQ(window->deleteButton()->text().toStdString(), c.deleteTitle) << label;
        EXPECT_EQ(window->deleteButton()->isEnabled(), c.deleteEnabled) << label;
    }
    // After several items and then none, the pane is empty again.
    select({});
    EXPECT_EQ(window->nameField()->placeholderText(), "");
    EXPECT_EQ(window->deleteButton()->text(), "Delete");
    // With no item being edited, text in the field has nothing it could be stored under.
    EXPECT_FALSE(window->editingId());
}

TEST_F(ScenarioManagerFixture, TheUsersSelectionTellsTheOpenerAboutOneScenario)
{
    build({"a", "G(b)", "c"});
    window->showSelecting(0);
    select({"c"});
    select({"G"});
    select({"a", "c"});
    select({});
    select({"b"});
    // Five selection changes give two entries. A group, several items and an empty selection are
    // silent, and so is the selection made by showing the window.
    EXPECT_EQ(calls, (std::vector<std::string>{"selected c", "selected b"}));
}

TEST_F(ScenarioManagerFixture, AChangeMadeElsewhereKeepsTheSelectedItemsByIdentity)
{
    build({"a", "G(b)", "c", "d"});
    window->showSelecting(0);
    // One scenario and one group are selected, so both kinds have to be found again after the
    // moves.
    select({"c", "G"});
    calls.clear();
    // Another tab moves c into the group and d to the top.
    scenarios.moveNode(idOf("c"), idOf("G"), 0);
    // No group means the top level, where index 0 puts d before a.
    scenarios.moveNode(idOf("d"), std::nullopt, 0);
    EXPECT_EQ(describe(), "d a G(c,b)");
    // The rows have shifted and c has a new parent, but the same two items are still selected.
    EXPECT_EQ(selectedNames(), "G c");
    // From another thread the reload comes through the main queue.
    std::thread([this] {
        scenarios.renameScenario(idOf("c"), "c2");
        scenarios.save();
    }).join();
    // The store already has the new name once the thread has joined, while the row keeps the old
    // text until the queued reload runs. The identifier is unchanged, so the item can be found
    // during the whole wait.
    ASSERT_TRUE(pumpUntil([&] { return window->outlineModel()->indexOfItem(item("c2")).data().toString() == "c2"; }));
    EXPECT_EQ(selectedNames(), "G c2");
    // A selected item that disappears drops out; with nothing left the first scenario is chosen.
    scenarios.deleteGroup(idOf("G"), false);
    // c2 went away with its group, so neither selected item is left and the choice falls on d, now
    // the first scenario.
    EXPECT_EQ(selectedNames(), "d");
    // None of these selection changes came from the user, so the opener has heard of none.
    EXPECT_TRUE(calls.empty());

    // A hidden window does not follow; showing it reads the tree again.
    window->hide();
    build({"x", "y"});
    // The lookup uses the identifier from the store, where x exists; it is the window's model that
    // does not know it yet.
    EXPECT_FALSE(window->outlineModel()->indexOfItem(item("x")).isValid()) << "the hidden window keeps its rows";
    window->showSelecting(1);
    EXPECT_EQ(selectedNames(), "y");
}

// The whole window under the window manager: a right click on a row outside the selection
// selects it before the menu opens; below the last row the Delete item is disabled.
TEST_F(ScenarioManagerFixture, RightClickSelectsTheRowAndOpensTheMenu)
{
    build({"Login", "Daily(Report,Backup)", "Cleanup"});
    window->showSelecting(0);
    // A real click reaches only a window that is on the screen, and that can take a while under a
    // window manager.
    ASSERT_TRUE(pumpUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }, 20s));
    pumpEvents();
    auto* view = window->outlineView();
    auto* menu = window->findChild<QMenu*>("outlineContextMenu");
    ASSERT_TRUE(menu);
    // Finds a menu entry by its object name, which does not depend on the text shown.
    auto action = [&](const char* name) {
        for (QAction* a : menu->actions())
            if (a->objectName() == name)
                return a;
        // The cast gives this return the same type as the one in the loop, which the lambda needs
        // to have its type deduced.
        return static_cast<QAction*>(nullptr);
    };
    QRect report = view->visualRect(window->outlineModel()->indexOfItem(item("Report")));
    // Row rectangles are relative to the viewport, while xdotool needs screen coordinates.
    QPoint at = view->viewport()->mapToGlobal(report.center());
    // Button 3 is the right button. Login is selected at this point, so the click falls on a row
    // outside the selection.
    xdotool({"mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "3"});
    ASSERT_TRUE(pumpUntil([&] { return menu->isVisible(); }, 15s));
    EXPECT_EQ(selectedNames(), "Report");
    // A selection made by a right click counts as the user's own and is reported once.
    EXPECT_EQ(calls, std::vector<std::string>{"selected Report"});
    ASSERT_TRUE(action("deleteMenuItem"));
    EXPECT_TRUE(action("deleteMenuItem")->isEnabled());
    EXPECT_EQ(action("deleteMenuItem")->text(), "Delete");
    EXPECT_TRUE(action("duplicateScenarioMenuItem")->isEnabled());
    EXPECT_TRUE(action("exportScenarioMenuItem")->isEnabled());
    pumpEvents();
    saveScreenshot(*menu, "scenario-manager-context-menu");
    std::filesystem::path folder(ZEMBLARO_SCREENSHOT_DIR);
    runProcess({"import", "-window", "root", (folder / "scenario-manager-desktop.png").string()}, {}, "", 10s);
    // The menu has to be closed, or the second wait for it would succeed without a new click.
    menu->hide();
    pumpEvents();

    // Six pixels above the lower edge of the viewport is well below the five rows, so the click
    // hits no item.
    QPoint below = view->viewport()->mapToGlobal(QPoint(40, view->viewport()->height() - 6));
    xdotool({"mousemove", std::to_string(below.x()), std::to_string(below.y()), "click", "3"});
    ASSERT_TRUE(pumpUntil([&] { return menu->isVisible(); }, 15s));
    EXPECT_EQ(selectedNames(), "Report") << "the selection stays";
    // Report is still selected, but the menu follows the clicked place, and there is no row there
    // to delete.
    EXPECT_FALSE(action("deleteMenuItem")->isEnabled());
    menu->hide();
    pumpEvents();
    saveScreenshot(*window, "scenario-manager");
}

}  // namespace
}  // namespace zemblaro::testing

namespace zemblaro::testing {
namespace {

// The "＋" button's menu, clicked for real: the new scenario goes to the end of the top level.
TEST_F(ScenarioManagerFixture, ThePlusButtonsMenuAddsAtTheEndOfTheTopLevel)
{
    build({"Login", "Daily(Report)"});
    // Index 1 is Report inside Daily. It gives the name "New Report" but not the place, because
    // the button ignores the group of the selected scenario.
    window->showSelecting(1);
    ASSERT_TRUE(pumpUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }, 20s));
    pumpEvents();
    QPoint plus = window->addButton()->mapToGlobal(window->addButton()->rect().center());
    xdotool({"mousemove", std::to_string(plus.x()), std::to_string(plus.y()), "click", "1"});
    // The menu is searched for on every pass, since it need not exist before the button is
    // clicked.
    QMenu* menu = nullptr;
    ASSERT_TRUE(pumpUntil(
        [&] {
            menu = window->findChild<QMenu*>("addMenu");
            return menu && menu->isVisible();
        },
        15s));
    // Compares the upper edge of the menu with the lower edge of the button, both in screen
    // coordinates.
    EXPECT_GE(menu->geometry().top(), window->addButton()->mapToGlobal(QPoint(0, window->addButton()->height())).y())
        << "the menu opens below the button";
    QAction* add = nullptr;
    for (QAction* a : menu->actions())
        if (a->objectName() == "newEmptyScenarioMenuItem")
            add = a;
    ASSERT_TRUE(add);
    // The entry's rectangle is relative to the menu, so it is mapped through the menu and not
    // through the window.
    QPoint at = menu->mapToGlobal(menu->actionGeometry(add).center());
    xdotool({"mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"});
    ASSERT_TRUE(pumpUntil([&] { return describe() == "Login Daily(Report) New Report"; })) << describe();
    EXPECT_EQ(selectedNames(), "New Report");

    // Several items: the pane's multiple state, as the user sees it.
    select({"Login", "Daily", "New Report"});
    pumpEvents();
    saveScreenshot(*window, "scenario-manager-multiple");
    // The label keeps the plural with a count of one.
    EXPECT_EQ(window->actionCountLabel()->text(), "1 groups · 2 scenarios selected");
}

TEST_F(ScenarioManagerFixture, RowsDraggedFromAnywhereElseAreRefused)
{
    build({"a", "G(b)"});
    window->showSelecting(0);
    auto* viewport = window->outlineView()->viewport();
    QMimeData mime;
    // The data has the right type and names an existing scenario, so a refusal cannot be blamed on
    // its content.
    mime.setData(Window::kRowPasteboardType, QByteArray("s:") + QByteArray::fromStdString(idOf("a")));
    // An event built by hand has no drag behind it and therefore no source widget, just like a
    // drag that comes from another program.
    QDragEnterEvent enter(QPoint(20, 5), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    EXPECT_FALSE(enter.isAccepted()) << "a drag whose source is no Scenario Manager";
    // The drop is sent although the drag was refused on entry, to show that the drop is checked on
    // its own.
    QDropEvent drop(QPointF(20, 5), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    EXPECT_FALSE(drop.isAccepted());
    pumpEvents();
    // Events are pumped first so that a move put off until later would show up in the tree.
    EXPECT_EQ(describe(), "a G(b)");
}

}  // namespace
}  // namespace zemblaro::testing

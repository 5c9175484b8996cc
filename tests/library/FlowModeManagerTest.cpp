/*
 * Drives the flow mode manager window against a real store and checks what reaches the store, the
 * opener and the log. A test fills the store with setModes, shows the window with
 * showSelectingIndex, then acts through the window's own methods, a table selection, a change to
 * the store or a mouse drag. The results are read back as names, because identifiers are new in
 * each list. Order matters: the list is set before the window is shown, since showing reads it,
 * while a window already visible follows later changes by itself. The calls record is cleared
 * wherever earlier steps would blur what the next one reports.
 */
#include "core/Identifier.h"
#include "library/FlowModeManagerWindow.h"
#include "library/LibraryFixture.h"
#include "library/ManagerWindowSupport.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QThread>
#include <QWindow>

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

namespace zemblaro::testing {
namespace {

struct FlowModeWindowFixture : LibraryFixture
{
    // The window works on the fixture's own store, logger and preferences, and its three callbacks
    // capture this, so the window must not outlive the fixture.
    FlowModeWindowFixture()
    {
        window = std::make_unique<FlowModeListEditorWindowController>(
            FlowModeManagerServices{flowModes, NotificationCenter::defaultCenter(), logger, preferences});
        // The identifier is turned into a name at the moment of the call. A rename from Day to
        // Morning is therefore recorded as "selected Morning", which shows that the store had
        // changed before the opener was told.
        window->onFlowModeSelected = [this](const std::string& id) {
            calls.push_back("selected " + nameOf(id));
        };
        window->onMutated = [this] {
            calls.push_back("mutated");
        };
        // Stands in for the question to the user: it records the text and returns the prepared
        // answer, so no dialog blocks the test. Deleting B is recorded as "Delete this mode? / B".
        window->confirmDeletion = [this](const QString& message, const QString& informative) {
            asked.push_back(message.toStdString() + " / " + informative.toStdString());
            return answer;
        };
    }

    // Members are destroyed in reverse order of declaration, so calls and asked would go before
    // the window whose callbacks write to them. Resetting the window here ends it while they still
    // exist.
    ~FlowModeWindowFixture() override { window.reset(); }

    // Replaces the list by modes of these names, the first being the default mode.
    void setModes(const std::vector<std::string>& names)
    {
        std::vector<FlowModePtr> modes;
        // Each mode gets a new identifier even when its name was used before, so an identifier
        // kept from an earlier list finds nothing in this one.
        for (const auto& n : names)
            modes.push_back(std::make_shared<FlowMode>(newIdentifier(), n));
        flowModes.setFlowModes(modes);
        flowModes.save();
    }

    // Joins the names in store order with single spaces. Names may hold spaces themselves, so "New
    // Mode New Mode 2" stands for two modes.
    std::string names() const
    {
        std::string out;
        for (const auto& m : flowModes.flowModes())
            out += (out.empty() ? "" : " ") + m->name();
        return out;
    }

    // An identifier that is no longer in the store gives "?", so a stale one shows up in a
    // comparison instead of vanishing from it.
    std::string nameOf(const std::string& id) const
    {
        for (const auto& m : flowModes.flowModes())
            if (m->id() == id)
                return m->name();
        return "?";
    }

    // Names need not be unique: the first mode with this name wins. Without a match the result is
    // an empty string.
    std::string idOf(const std::string& name) const
    {
        for (const auto& m : flowModes.flowModes())
            if (m->name() == name)
                return m->id();
        return {};
    }

    // Asks the window for identifiers and looks their names up in the store, so a selection that
    // still holds a removed mode reads as "?".
    std::string selectedNames() const
    {
        std::string out;
        for (const auto& id : window->selectedFlowModeIds())
            out += (out.empty() ? "" : " ") + nameOf(id);
        return out;
    }

    // Replaces the selection by exactly these rows; an empty list clears it.
    void selectRows(std::initializer_list<int> rows)
    {
        auto* view = window->tableView();
        // The rows are gathered first and applied in one call, so the window sees one change from
        // the old selection to the new one and no states in between.
        QItemSelection selection;
        for (int r : rows)
            selection.select(view->model()->index(r, 0), view->model()->index(r, 0));
        view->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    }

    std::unique_ptr<FlowModeListEditorWindowController> window;
    // What the window told its opener, in order; a test compares the whole list, so an extra or
    // repeated call fails too.
    std::vector<std::string> calls;
    // The questions put before a deletion, each as message and informative text joined by " / ".
    std::vector<std::string> asked;
    // What the deletion question returns: true lets the deletion go on, false cancels it.
    bool answer = true;
};

TEST_F(FlowModeWindowFixture, ShowSelectsTheModeAtTheIndexOrTheFirst)
{
    setModes({"Default Mode", "Day", "Night"});
    // With three modes, 2 is the last valid index, while -1 and 3 lie just outside on either side.
    // The valid one comes first, so that -1 has to move the selection from Night back to row 0 and
    // cannot pass by leaving it alone.
    for (auto [index, expected] :
         std::vector<std::pair<int, std::string>>{{2, "Night"}, {-1, "Default Mode"}, {3, "Default Mode"}}) {
        window->showSelectingIndex(index);
        EXPECT_EQ(selectedNames(), expected) << index;
    }
    EXPECT_TRUE(calls.empty()) << "showing tells the opener nothing";
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->windowTitle(), "Flow Mode Manager");

    // With an empty list even index 0 is out of range: nothing is selected, and the controls that
    // need a mode are disabled.
    setModes({});
    window->showSelectingIndex(0);
    EXPECT_EQ(window->tableView()->model()->rowCount(), 0);
    EXPECT_EQ(selectedNames(), "");
    EXPECT_FALSE(window->deleteButton()->isEnabled());
    EXPECT_FALSE(window->nameField()->isEnabled());
}

TEST_F(FlowModeWindowFixture, DetailPaneFollowsTheSelection)
{
    struct Case
    {
        std::vector<std::string> modes;
        std::initializer_list<int> rows;
        std::string text, placeholder;
        bool fieldEnabled;
        std::string note, deleteTitle;
        bool deleteEnabled;
        // Whether editingId holds a mode. It does whenever exactly one row is selected, even for
        // the default mode, whose field is disabled; with no row or several rows it is empty.
        bool editing;
    };

    const std::vector<std::string> five = {"D", "A", "B", "C", "E"};
    // The first mode counts as the default one, here D. Selecting all five still allows deletion,
    // because four of them can go, and the note counts all five, D included. D alone disables the
    // button.
    const Case cases[] = {
        {five, {}, "", "", false, "", "Delete", false, false},
        {five, {0}, "D", "", false, "Default mode — cannot be renamed or deleted", "Delete", false, true},
        {five, {2}, "B", "", true, "", "Delete", true, true},
        {{"D", "A"}, {1}, "A", "", true, "", "Delete", true, true},
        {{"D"}, {0}, "D", "", false, "Default mode — cannot be renamed or deleted", "Delete", false, true},
        {five,
         {0, 1, 2, 3, 4},
         "",
         "Multiple items — name not editable",
         false,
         "5 modes selected",
         "Delete Selected",
         true,
         false},
        {five,
         {1, 3},
         "",
         "Multiple items — name not editable",
         false,
         "2 modes selected",
         "Delete Selected",
         true,
         false},
    };
    for (const auto& c : cases) {
        setModes(c.modes);
        // Showing selects row 0 first, so the case without rows tests the change from a filled
        // pane to an empty one and not just the state of a new window.
        window->showSelectingIndex(0);
        selectRows(c.rows);
        std::string label = std::to_string(c.rows.size()) + " of " + std::to_string(c.modes.size());
        EXPECT_EQ(window->nameField()->text().toStdString(), c.text) << label;
        EXPECT_EQ(window->nameField()->placeholderText().toStdString(), c.placeholder) << label;
        EXPECT_EQ(window->nameField()->isEnabled(), c.fieldEnabled) << label;
        EXPECT_EQ(window->noteLabel()->text().toStdString(), c.note) << label;
        EXPECT_EQ(window->deleteButton()->text().toStdString(), c.deleteTitle) << label;
        EXPECT_EQ(window->deleteButton()->isEnabled(), c.deleteEnabled) << label;
        EXPECT_EQ(window->editingId().has_value(), c.editing) << label;
    }
}

TEST_F(FlowModeWindowFixture, TheFirstRowIsSemiboldWhateverItsName)
{
    // The name "Default Mode" stands in the second row on purpose: the weight has to follow the
    // position, not the text.
    setModes({"Day", "Default Mode", "Night"});
    window->showSelectingIndex(0);
    auto* model = window->tableView()->model();
    EXPECT_EQ(model->index(0, 0).data(Qt::FontRole).value<QFont>().weight(), QFont::DemiBold);
    EXPECT_EQ(model->index(1, 0).data(Qt::FontRole).value<QFont>().weight(), QFont::Normal);
    EXPECT_EQ(model->index(2, 0).data(Qt::FontRole).value<QFont>().weight(), QFont::Normal);
    // Moving row 1 to row 0 gives Default Mode, Day, Night, and the heavier font must now be on
    // the mode that has just arrived there.
    flowModes.move(1, 0);
    EXPECT_EQ(model->index(0, 0).data().toString(), "Default Mode") << "the shown window reloads";
    EXPECT_EQ(model->index(0, 0).data(Qt::FontRole).value<QFont>().weight(), QFont::DemiBold);
}

TEST_F(FlowModeWindowFixture, AddingPicksAFreeNameSelectsTheModeAndTellsTheOpener)
{
    // "New Mode" and "New Mode 2" are both taken, so the search for a free name has to go on to
    // "New Mode 3".
    setModes({"Default Mode", "New Mode", "New Mode 2"});
    window->showSelectingIndex(0);
    // With no row selected there is no name to build on, so the plain "New Mode" is the base.
    selectRows({});
    // Remembers how many messages there were, so that only those written by onAdd are compared.
    auto before = logged().size();
    window->onAdd();
    EXPECT_EQ(names(), "Default Mode New Mode New Mode 2 New Mode 3");
    EXPECT_EQ(selectedNames(), "New Mode 3");
    EXPECT_TRUE(window->nameField()->isEnabled());
    EXPECT_EQ(window->nameField()->text(), "New Mode 3");
    // The selection is reported before the change, and each of them once.
    EXPECT_EQ(calls, (std::vector<std::string>{"selected New Mode 3", "mutated"}));
    EXPECT_EQ(loggedSince(before), std::vector<std::string>{"➕ Mode added: New Mode 3"});

    // The base word is the lowest selected row's name, inserted once: "%1" in it stays as it is.
    setModes({"Default Mode", "%1 night", "Day"});
    window->showSelectingIndex(0);
    // Row 1 is the lowest although it is given last, so the name is built from "%1 night" and not
    // from "Day".
    selectRows({2, 1});
    window->onAdd();
    EXPECT_EQ(names(), "Default Mode %1 night Day New %1 night");
    selectRows({0});
    window->onAdd();
    EXPECT_EQ(flowModes.flowModes().back()->name(), "New Default Mode");

    // Added to an empty list, the mode is the default one.
    setModes({});
    window->showSelectingIndex(0);
    window->onAdd();
    EXPECT_EQ(names(), "New Mode");
    // The only mode is in the first row and so is the default one: its name field is locked even
    // though the mode was just added.
    EXPECT_FALSE(window->nameField()->isEnabled());
    EXPECT_EQ(window->noteLabel()->text(), "Default mode — cannot be renamed or deleted");
}

TEST_F(FlowModeWindowFixture, NamesAreTrimmedAndBlankNamesPutTheOldOneBack)
{
    setModes({"Default Mode", "Day", "Night"});
    window->showSelectingIndex(1);
    // The spaces and the line break around the word must not reach the store.
    window->nameField()->setText("  Morning \n");
    window->commitNameEdit();
    EXPECT_EQ(names(), "Default Mode Morning Night");
    // A rename is reported like an addition: first the selected mode, whose name is already the
    // new one, then the change.
    EXPECT_EQ(calls, (std::vector<std::string>{"selected Morning", "mutated"}));
    EXPECT_EQ(selectedNames(), "Morning") << "the selection stays";

    calls.clear();
    // Nothing is left after trimming, so the store keeps Morning and the field has to show it
    // again instead of staying blank.
    window->nameField()->setText("   ");
    window->commitNameEdit();
    EXPECT_EQ(window->nameField()->text(), "Morning");
    window->nameField()->setText("Night");
    window->commitNameEdit();
    EXPECT_EQ(names(), "Default Mode Night Night") << "names need not be unique";

    // Typing and then choosing another row commits the text for the row it was typed for.
    window->nameField()->setText("Evening");
    // No commit is called here. Changing the row must store "Evening" in row 1 before the field is
    // filled from row 2; in the other order the text would be lost or land on the wrong mode.
    selectRows({2});
    EXPECT_EQ(names(), "Default Mode Evening Night");
    EXPECT_EQ(window->nameField()->text(), "Night");

    // The default mode keeps its name.
    window->showSelectingIndex(0);
    // setText works on a disabled field as well, so the commit itself has to refuse the default
    // mode; the locked field is not enough.
    window->nameField()->setText("Other");
    window->commitNameEdit();
    EXPECT_EQ(flowModes.flowModes().front()->name(), "Default Mode");
}

// Deleting the window hides it, which ends the editing of a focused name field after the
// window's own members are gone: that late signal must not reach it.
TEST_F(FlowModeWindowFixture, DeletedWhileANameIsTypedTheWindowHearsNothingMore)
{
    setModes({"Default Mode", "Day"});
    window->showSelectingIndex(1);
    window->activateWindow();
    window->nameField()->setFocus();
    // Real keyboard focus is needed: a field without it has no editing to end when the window is
    // hidden, and the test would pass without having tried anything.
    ASSERT_TRUE(pumpUntil([&] { return window->nameField()->hasFocus(); }));
    window->nameField()->setText("Evening");
    calls.clear();
    // The fixture's destructor resets the pointer again later, which does nothing on an empty one.
    window.reset();
    pumpEvents();
    EXPECT_TRUE(calls.empty());
    // The text typed but not committed is dropped with the window; the store still holds Day.
    EXPECT_EQ(names(), "Default Mode Day");
}

TEST_F(FlowModeWindowFixture, DeletingAsksRemovesAndSelectsTheRowThatMovedUp)
{
    setModes({"D", "A", "B", "C", "E"});
    window->showSelectingIndex(0);

    // Only the default mode selected: refused in the log, nothing asked.
    auto before = logged().size();
    window->onDelete();
    EXPECT_EQ(loggedSince(before), std::vector<std::string>{"⚠️ Cannot delete the default mode."});
    EXPECT_TRUE(asked.empty());

    // The default mode and two others: only the two go.
    selectRows({0, 1, 3});
    before = logged().size();
    window->onDelete();
    EXPECT_EQ(asked, std::vector<std::string>{"Delete selected modes? / 2 modes"});
    EXPECT_EQ(names(), "D B E");
    EXPECT_EQ(loggedSince(before), (std::vector<std::string>{"🗑 Mode deleted: A", "🗑 Mode deleted: C"}));
    // After the deletion the list is D, B, E. Of the old rows 0, 1 and 3, the first two now hold D
    // and B, and row 3 no longer exists.
    EXPECT_EQ(selectedNames(), "D B") << "the rows that were selected, read again";
    EXPECT_EQ(calls, (std::vector<std::string>{"selected D", "mutated"}));

    // Cancel changes nothing.
    asked.clear();
    calls.clear();
    answer = false;
    selectRows({1});
    // Cleared again after the selection, so that only what onDelete itself reports can be counted.
    calls.clear();
    before = logged().size();
    window->onDelete();
    EXPECT_EQ(asked, std::vector<std::string>{"Delete this mode? / B"});
    EXPECT_EQ(names(), "D B E");
    EXPECT_EQ(selectedNames(), "B");
    EXPECT_TRUE(loggedSince(before).empty());
    EXPECT_TRUE(calls.empty());

    // One from the middle: the mode that moves up into its row is selected; the last row: the first.
    answer = true;
    // B is still selected in row 1 from the cancelled attempt. Once it is gone E moves up into row
    // 1 and is selected.
    window->onDelete();
    EXPECT_EQ(names(), "D E");
    EXPECT_EQ(selectedNames(), "E");
    calls.clear();
    // E in row 1 is now the last row. Deleting it leaves no row 1, so the selection falls back to
    // row 0.
    window->onDelete();
    EXPECT_EQ(names(), "D");
    EXPECT_EQ(selectedNames(), "D");
    EXPECT_EQ(calls, (std::vector<std::string>{"selected D", "mutated"}));
}

TEST_F(FlowModeWindowFixture, DraggedModesLandTogetherAtTheDropRow)
{
    setModes({"D", "A", "B", "C", "E"});
    window->showSelectingIndex(0);
    EXPECT_FALSE(window->pasteboardItemForRow(0)) << "the default mode stays first";
    // Five modes fill rows 0 to 4, so 5 is one past the end and has nothing to drag.
    EXPECT_FALSE(window->pasteboardItemForRow(5));
    EXPECT_EQ(window->pasteboardItemForRow(2), idOf("B"));
    // A drop row names the gap above that row. Gap 0 would put a mode before the default one,
    // while gap 5 of five rows is the end of the list.
    EXPECT_FALSE(window->validateDrop(0, false)) << "above the default mode";
    EXPECT_FALSE(window->validateDrop(2, true)) << "onto a row";
    EXPECT_TRUE(window->validateDrop(1, false));
    EXPECT_TRUE(window->validateDrop(5, false)) << "after the last row";

    // B and C leave rows 2 and 3 and land side by side in the gap below D, in the order they were
    // given. The opener hears of the first of them only.
    EXPECT_TRUE(window->acceptDrop({idOf("B"), idOf("C")}, 1));
    EXPECT_EQ(names(), "D B C A E");
    EXPECT_EQ(selectedNames(), "B C");
    EXPECT_EQ(calls, (std::vector<std::string>{"selected B", "mutated"}));

    setModes({"D", "A", "B", "C", "E"});
    // Only A can move: the two strings in the middle match no mode, and D is the default one. Gap
    // 5 was counted with A still in row 1, so after its removal A ends in row 4.
    EXPECT_TRUE(window->acceptDrop({idOf("A"), newIdentifier(), "not an id", idOf("D")}, 5));
    EXPECT_EQ(names(), "D B C E A") << "unknown identifiers and the default mode are skipped";

    calls.clear();
    // None of the identifiers is known, so nothing is moved, the drop is refused and the opener
    // hears nothing.
    EXPECT_FALSE(window->acceptDrop({"x", ""}, 2));
    EXPECT_TRUE(calls.empty());
}

TEST_F(FlowModeWindowFixture, AChangeMadeElsewhereKeepsTheSelectedMode)
{
    setModes({"D", "A", "B", "C"});
    // Index 2 is B. The selection has to be kept by identifier from here on, because each change
    // below shifts the rows.
    window->showSelectingIndex(2);
    // Another tab's window inserts a mode above it, then the mode moves.
    flowModes.withFlowModes([](std::vector<FlowModePtr>& modes) {
        modes.insert(modes.begin() + 1, std::make_shared<FlowMode>(newIdentifier(), "New"));
    });
    flowModes.save();
    EXPECT_EQ(selectedNames(), "B");
    EXPECT_EQ(window->nameField()->text(), "B");
    // The insertion made the list D, New, A, B, C with B in row 3. The second argument is the row
    // where the mode ends up, so the order becomes D, New, A, C, B.
    flowModes.move(3, 4);
    EXPECT_EQ(selectedNames(), "B");

    // A change posted from another thread arrives through the main queue.
    std::thread([this] { flowModes.rename(1, "Renamed"); }).join();
    ASSERT_TRUE(pumpUntil([&] { return window->tableView()->model()->index(1, 0).data().toString() == "Renamed"; }));
    EXPECT_EQ(selectedNames(), "B");

    // When the selected mode goes, the first mode is chosen.
    flowModes.withFlowModes([&](std::vector<FlowModePtr>& modes) { modes.erase(modes.begin() + 4); });
    flowModes.save();
    EXPECT_EQ(selectedNames(), "D");
    EXPECT_TRUE(calls.empty()) << "changes made elsewhere are not reported back";

    // A hidden window does not follow; showing it again reads the list.
    window->hide();
    setModes({"X", "Y"});
    // Still the four rows read before hiding, although the store now has two modes.
    EXPECT_EQ(window->tableView()->model()->rowCount(), 4);
    window->showSelectingIndex(1);
    EXPECT_EQ(window->tableView()->model()->rowCount(), 2);
    EXPECT_EQ(selectedNames(), "Y");
}

TEST_F(FlowModeWindowFixture, TheFrameIsKeptAndAVisibleWindowStaysWhereItIs)
{
    setModes({"D", "A"});
    window->showSelectingIndex(0);
    // The window has to be on the screen before it is moved, since the window manager may still
    // choose a place for a window that is just appearing.
    ASSERT_TRUE(pumpUntil(
        [&] { return window->isVisible() && window->windowHandle() && window->windowHandle()->isExposed(); }, 20s));
    window->move(300, 200);
    // Waits until a frame is stored under this name; which frame it is does not matter here.
    ASSERT_TRUE(pumpUntil(
        [&] { return preferences.stringValue(FlowModeListEditorWindowController::kFrameAutosaveName).has_value(); }));
    // Read back and not taken as 300, 200, because the window manager may adjust the position.
    QPoint placed = window->pos();
    // The window is visible already, so showing it again may change the selection but must not
    // apply the stored frame.
    window->showSelectingIndex(1);
    pumpEvents();
    EXPECT_EQ(window->pos(), placed) << "a visible window keeps its place";
}

// The whole window under the window manager: a real drag of a row to the end of the list.
TEST_F(FlowModeWindowFixture, ARowDraggedWithTheMouseMovesInTheStore)
{
    setModes({"Default Mode", "Day", "Night", "Weekend"});
    window->showSelectingIndex(1);
    ASSERT_TRUE(pumpUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }, 20s));
    pumpEvents();
    auto* view = window->tableView();
    // The drag is done with the real pointer, which needs screen coordinates and not those of the
    // viewport.
    auto centre = [&](int row) {
        return view->viewport()->mapToGlobal(view->visualRect(view->model()->index(row, 0)).center());
    };
    QPoint from = centre(1);
    QRect last = view->visualRect(view->model()->index(3, 0));
    // Eight pixels below the last row is empty space in the list, which means the gap at its end.
    QPoint to = view->viewport()->mapToGlobal(QPoint(last.center().x(), last.bottom() + 8));
    // The drag sleeps between its steps and needs the window to answer them meanwhile. It
    // therefore runs on a thread of its own while this one processes events.
    std::thread drag([args = dragSteps(from, to)] { runProcess(args, {}, "", 15s); });
    bool moved = pumpUntil([&] { return names() == "Default Mode Night Weekend Day"; }, 15s);
    // Joined before the assertion: a failed ASSERT_TRUE returns from the test, and destroying a
    // thread that has not been joined ends the whole program.
    drag.join();
    ASSERT_TRUE(moved) << names();
    EXPECT_EQ(selectedNames(), "Day");
    EXPECT_EQ(calls, (std::vector<std::string>{"selected Day", "mutated"}));
    pumpEvents();
    saveScreenshot(*window, "flow-mode-manager");
}

}  // namespace
}  // namespace zemblaro::testing

namespace zemblaro::testing {
namespace {

TEST_F(FlowModeWindowFixture, RowsDraggedFromAnywhereElseAreRefused)
{
    setModes({"D", "A", "B"});
    window->showSelectingIndex(0);
    auto* viewport = window->tableView()->viewport();
    QMimeData mime;
    // The data has the right type and the identifier of a mode that could be moved, so the only
    // thing wrong with this drag is that it has no source in the window.
    mime.setData(FlowModeListEditorWindowController::kRowPasteboardType, QByteArray::fromStdString(idOf("A")));
    QDragEnterEvent enter(QPoint(20, 30), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &enter);
    EXPECT_FALSE(enter.isAccepted());
    QDropEvent drop(QPointF(20, 30), Qt::MoveAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(viewport, &drop);
    EXPECT_FALSE(drop.isAccepted());
    // Events are run before the names are compared, so that a move carried out later would be
    // noticed too.
    pumpEvents();
    EXPECT_EQ(names(), "D A B");

    // The default mode's note, as the user sees it.
    ASSERT_TRUE(pumpUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }, 20s));
    pumpEvents();
    saveScreenshot(*window, "flow-mode-manager-default");
}

}  // namespace
}  // namespace zemblaro::testing

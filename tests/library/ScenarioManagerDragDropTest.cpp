/*
 * Checks where dragged scenarios and groups land, which drops are refused, and what the window
 * selects and reports afterwards. A drop takes two steps: validateDrop refuses the proposal or
 * returns a target, perhaps a changed one, and acceptDrop then moves the rows to that target. A
 * proposal names the row dropped onto, or none for the top level, and a child index, where -1
 * means no particular position. Most tests call these two steps directly; the last one performs
 * the drag with the mouse.
 */
#include "library/ScenarioManagerFixture.h"

#include <QCursor>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

namespace zemblaro::testing {
namespace {

using Proposal = ScenarioOutlineView::Proposal;

struct DropFixture : ScenarioManagerFixture
{
    // Validates a drop of these rows as the outline would propose it, then drops them there.
    bool drop(const std::vector<std::string>& rows, std::optional<std::string> onto, std::int64_t childIndex)
    {
        std::vector<std::string> items;
        for (const auto& r : rows)
            items.push_back(item(r));
        Proposal proposal{onto ? std::optional<std::string>(item(*onto)) : std::nullopt, childIndex};
        auto validated = window->validateDrop(Window::draggedSelections(items), proposal);
        if (!validated)
            return false;
        // The validated proposal is passed on, not the original, because validation may have moved
        // the target.
        return window->acceptDrop(items, *validated);
    }
};

// A child index counts positions before the dragged rows are taken out. Dropping A and B at 3 in
// "A B G C" means in front of C; with both removed that is position 1, which gives "G A B C". In
// the same way x dropped at 2 in G(x,y) ends up after y.
TEST_F(DropFixture, TheWorkedExamplesLandWhereTheySay)
{
    struct Case
    {
        std::vector<std::string> tree;
        std::vector<std::string> dragged;
        std::optional<std::string> onto;
        std::int64_t childIndex;
        std::string expected;
        std::string selected;
    };

    // G1 dropped onto z, a scenario inside G2, can't go into a group and lands right after G2.
    // Both groups dropped on the top level without a position go to the end in their old order.
    const Case cases[] = {
        {{"A", "B", "G(x,y)", "C"}, {"A", "B"}, std::nullopt, 3, "G(x,y) A B C", "A B"},
        {{"A", "B", "G(x,y)", "C"}, {"C"}, "G", -1, "A B G(x,y,C)", "C"},
        {{"A", "B", "G(x,y)", "C"}, {"x"}, "G", 2, "A B G(y,x) C", "x"},
        {{"A", "B", "G(x,y)", "C"}, {"B"}, std::nullopt, 2, "A B G(x,y) C", "B"},
        {{"G1()", "A", "G2(z)", "B"}, {"G1"}, "z", -1, "A G2(z) G1() B", "G1"},
        {{"G1()", "A", "G2(z)", "B"}, {"G1", "G2"}, std::nullopt, -1, "A B G1() G2(z)", "G1 G2"},
    };
    for (const auto& c : cases) {
        build(c.tree);
        window->showSelecting(0);
        calls.clear();
        EXPECT_TRUE(drop(c.dragged, c.onto, c.childIndex)) << c.expected;
        EXPECT_EQ(describe(), c.expected);
        EXPECT_EQ(selectedNames(), c.selected) << c.expected;
        EXPECT_EQ(calls.back(), "mutated") << c.expected;
        // Group names here begin with G, and rfind from position 0 tests just that prefix. A
        // single dragged scenario is reported as selected before the mutation; several rows or a
        // group report only the mutation.
        bool oneScenario = c.dragged.size() == 1 && c.dragged.front().rfind("G", 0) != 0;
        EXPECT_EQ(calls.size(), oneScenario ? 2u : 1u) << c.expected;
    }
}

TEST_F(DropFixture, ADropWhereTheRowStandsSavesNothingButStillReportsAChange)
{
    build({"A", "B", "G(x,y)", "C"});
    window->showSelecting(0);
    int saves = 0;
    auto counting = NotificationCenter::defaultCenter().addObserver(ScenarioStore::kDidChangeNotification,
                                                                    [&](const Notification&) { ++saves; });
    calls.clear();
    // In "A B G C", index 2 is the gap right after B. Taking B out turns it into 1, where B
    // already stood.
    EXPECT_TRUE(drop({"B"}, std::nullopt, 2));
    // The observer holds a reference to the local saves, so it must not outlive this test.
    counting.dispose();
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"selected B", "mutated"}));
}

TEST_F(DropFixture, ValidationRefusesMixedDragsAndRetargetsGroups)
{
    build({"A", "G(x,y)", "B"});
    window->showSelecting(0);
    // Only validates, so the tree stays "A G(x,y) B" for all the cases.
    auto validate = [&](const std::vector<std::string>& rows, std::optional<std::string> onto, std::int64_t index) {
        std::vector<std::string> items;
        for (const auto& r : rows)
            items.push_back(item(r));
        return window->validateDrop(Window::draggedSelections(items),
                                    Proposal{onto ? std::optional<std::string>(item(*onto)) : std::nullopt, index});
    };
    // Writes a target as name and index, with root for the top level, so "root@2" is the gap
    // between G and B.
    auto describeDrop = [&](const std::optional<Proposal>& p) -> std::string {
        if (!p)
            return "refused";
        return (p->item ? nameOf(Window::selectionFromItem(*p->item)->id) : std::string("root")) + "@"
            + std::to_string(p->childIndex);
    };

    struct Case
    {
        std::vector<std::string> rows;
        std::optional<std::string> onto;
        std::int64_t index;
        std::string expected;
    };

    // Mixed and empty drags are refused, and so is a scenario dropped onto another scenario. A
    // scenario's accepted targets pass unchanged, even -1. A group's target is always turned into
    // a top-level position: 3, the number of top-level rows, when none is given, or the one after
    // the row it was dropped on. G is row 1, so dropping onto G, into it or onto its child y gives
    // 2, while A, row 0, gives 1.
    const Case cases[] = {
        {{"G", "A"}, std::nullopt, 0, "refused"},
        {{"G", "A"}, "G", -1, "refused"},
        {{}, std::nullopt, 0, "refused"},
        {{"A"}, "B", -1, "refused"},
        {{"A"}, "x", -1, "refused"},
        {{"A"}, "G", -1, "G@-1"},
        {{"A"}, "G", 1, "G@1"},
        {{"A"}, std::nullopt, -1, "root@-1"},
        {{"G"}, std::nullopt, 0, "root@0"},
        {{"G"}, std::nullopt, -1, "root@3"},
        {{"G"}, "G", -1, "root@2"},
        {{"G"}, "G", 1, "root@2"},
        {{"G"}, "y", -1, "root@2"},
        {{"G"}, "A", -1, "root@1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(describeDrop(validate(c.rows, c.onto, c.index)), c.expected)
            << (c.rows.empty() ? "-" : c.rows.front()) << " onto " << c.onto.value_or("root") << " " << c.index;
    // Texts that name no row must make the drop fail rather than move anything.
    EXPECT_FALSE(window->acceptDrop({"nothing", ""}, Proposal{}));
}

TEST_F(DropFixture, ScenariosFromSeveralPlacesLandTogetherAndClosedGroupsOpen)
{
    // The second argument lists the groups that start closed, and describe marks a closed group
    // with a hyphen, as in "H-(z)". Each drop below works on the tree the one before it left.
    build({"A", "G(x,y)", "B", "H(z)"}, {"H"});
    window->showSelecting(0);
    // The rows come from two parents, a group and the top level, and land side by side in their
    // dragged order.
    EXPECT_TRUE(drop({"x", "B"}, std::nullopt, 0));
    EXPECT_EQ(describe(), "x B A G(y) H-(z)");
    EXPECT_TRUE(drop({"A"}, "H", -1));
    EXPECT_EQ(describe(), "x B G(y) H(z,A)") << "the closed group opens and stays open";
    EXPECT_EQ(selectedNames(), "A");
    EXPECT_TRUE(drop({"y"}, std::nullopt, -1));
    EXPECT_EQ(describe(), "x B G() H(z,A) y") << "the group stays, empty";
    // In H(z,A) the index 99 is far beyond the end, so z is simply put last.
    EXPECT_TRUE(drop({"z"}, "H", 99));
    EXPECT_EQ(describe(), "x B G() H(A,z) y") << "an index past the end is the end";
}

// The whole window under the window manager: a scenario dragged onto a group with the mouse.
TEST_F(DropFixture, AScenarioDraggedOntoAGroupRowBecomesItsLast)
{
    build({"Login", "Daily(Report,Backup)", "Cleanup"});
    window->showSelecting(0);
    // The mouse works in screen coordinates, so the window must really be on screen before any
    // position is taken.
    ASSERT_TRUE(pumpUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }, 20s));
    pumpEvents();
    auto* view = window->outlineView();
    auto centre = [&](const std::string& name) {
        return view->viewport()->mapToGlobal(
            view->visualRect(window->outlineModel()->indexOfItem(item(name))).center());
    };
    // Both points are taken before the drag starts, while the rows are still where the layout put
    // them.
    QPoint from = centre("Cleanup");
    QPoint to = centre("Daily");
    calls.clear();
    // The drag runs its own event loop; a timer inside it pictures the drop marker over the group.
    bool pictured = false;
    QTimer shot;
    QObject::connect(&shot, &QTimer::timeout, [&] {
        // A distance of up to 2 pixels allows for small differences in the pointer's position, and
        // the flag limits the picture to one.
        if (!pictured && (QCursor::pos() - to).manhattanLength() <= 2) {
            pictured = true;
            saveScreenshot(*window, "scenario-manager-dragging");
        }
    });
    shot.start(30);
    // The mouse steps run on another thread because the drag needs this one to keep handling
    // events. Both points are turned into arguments here, so the thread touches no widget.
    std::thread drag([args = dragSteps(from, to)] { runProcess(args, {}, "", 15s); });
    bool moved = pumpUntil([&] { return describe() == "Login Daily(Report,Backup,Cleanup)"; }, 15s);
    // Joined before the ASSERT below: a failed ASSERT returns at once, and destroying a thread
    // that is still joinable would end the program.
    drag.join();
    shot.stop();
    // Holds only if the timer fired while the pointer was over the group.
    EXPECT_TRUE(pictured);
    ASSERT_TRUE(moved) << describe();
    EXPECT_EQ(selectedNames(), "Cleanup");
    // The press selects the row (the user's choice), then the drop reports the move.
    EXPECT_EQ(calls, (std::vector<std::string>{"selected Cleanup", "selected Cleanup", "mutated"}));
    pumpEvents();
    saveScreenshot(*window, "scenario-manager-after-drop");
}

}  // namespace
}  // namespace zemblaro::testing

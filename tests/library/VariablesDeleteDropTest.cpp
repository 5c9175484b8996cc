/*
 * Tests deletion and drag and drop in the variables window against real stores in a temporary
 * folder. Each test builds a tree in the store, opens the controller over that same store, drives
 * it by calls such as select, onDelete, validateDrop and acceptDrop, and compares the resulting
 * tree as one line of text. The fixture answers the confirmation question with a preset value and
 * keeps its texts, and it counts the store's change posts, so a test also sees how many changes
 * one action made. The last test drags with the X pointer instead of calling the controller.
 */
#include "core/Identifier.h"
#include "library/VariablesDesktop.h"
#include "library/VariablesWindowController.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QLabel>
#include <QMimeData>
#include <QTreeView>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

namespace zemblaro::testing::librarywindows {
namespace {

using Selection = VariablesWindowController::Selection;
using Kind = VariablesWindowController::SelectionKind;
using DropTarget = VariablesWindowController::DropTarget;

// The fixture's own members are destroyed before the LibraryFixture base, so the window never
// outlives the stores it refers to. m_bag is declared last and goes first, before the window and
// the counter that its observer uses.
class VariablesEditFixture : public ::testing::Test, public LibraryFixture
{
protected:
    VariablesEditFixture()
    {
        // The notification centre is the shared default one, so a post counts only when it comes
        // from this fixture's own store.
        m_bag.insert(notifications.addObserver(VariableStore::kDidChangeNotification, [this](const Notification& n) {
            if (n.object == &variables)
                ++posts;
        }));
    }

    VariablesWindowController& open()
    {
        // Built on the first call, so a test can fill the store before the window reads it. Later
        // calls show the same window again.
        if (!m_window) {
            m_window = std::make_unique<VariablesWindowController>(
                VariablesWindowServices{variables, images, notifications, logger, preferences});
            // Takes the place of the question to the user. answer is read when the question is
            // asked, so a test can change it between two deletions.
            m_window->confirm = [this](const std::string& message, const std::string& informative) {
                asked.emplace_back(message, informative);
                return answer;
            };
        }
        m_window->show();
        pumpEvents();
        return *m_window;
    }

    Variable var(const std::string& key, std::optional<std::string> group = std::nullopt)
    {
        Variable v{newIdentifier(), key, "", VariableType::text, false};
        variables.appendVariable(v);
        // The variable is appended at the top level and then moved. 1000 lies past the end of the
        // groups used here and means the last place, so u1, u2 and u3 keep the order in which they
        // were added.
        if (group)
            variables.moveVariable(v.id, *group, 1000);
        return v;
    }

    VariableGroup group(const std::string& name)
    {
        VariableGroup g{newIdentifier(), name, true, {}};
        variables.addGroup(g);
        return g;
    }

    // Writes top-level nodes separated by blanks and a group as its name with its keys in
    // brackets. A group without variables shows as "H[]", so a lost group and an emptied one
    // differ in the text.
    std::string treeText() const
    {
        std::string out;
        for (const auto& node : variables.tree()) {
            if (!out.empty())
                out += " ";
            if (const auto* g = std::get_if<VariableGroup>(&node)) {
                out += g->name + "[";
                for (std::size_t i = 0; i < g->variables.size(); ++i)
                    out += (i ? " " : "") + g->variables[i].key;
                out += "]";
            } else {
                out += std::get<Variable>(node).key;
            }
        }
        return out;
    }

    static Selection v(const Variable& x) { return {Kind::variable, x.id}; }

    static Selection g(const VariableGroup& x) { return {Kind::group, x.id}; }

    int posts = 0;
    bool answer = true;
    std::vector<std::pair<std::string, std::string>> asked;
    std::unique_ptr<VariablesWindowController> m_window;

private:
    DisposeBag m_bag;
};

TEST_F(VariablesEditFixture, DeletingOneVariable)
{
    auto a = var("alpha");
    auto b = var("beta");
    auto& w = open();
    // beta is chosen because it is not the first variable: the selection after the deletion then
    // has to move to alpha.
    w.select({v(b)});
    answer = false;
    // Adding the variables has changed the store already, so the counter starts again right before
    // the action it measures.
    posts = 0;
    w.onDelete();
    EXPECT_EQ(asked, (decltype(asked){{"Delete", "beta"}}));
    EXPECT_EQ(treeText(), "alpha beta");
    EXPECT_EQ(posts, 0);
    EXPECT_TRUE(logged.empty());

    // The refusal left the selection alone, so the same call now deletes beta without selecting it
    // again.
    answer = true;
    w.onDelete();
    EXPECT_EQ(treeText(), "alpha");
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(logged, std::vector<std::string>{"🗑 Variable deleted: beta"});
    EXPECT_EQ(w.selectedSelections(), std::vector<Selection>{v(a)}) << "the first variable is selected";

    // An image variable takes its picture with it.
    Variable picture{newIdentifier(), "pic", "", VariableType::image, false};
    variables.appendVariable(picture);
    // Pictures are filed under the variable's id. That id is what ties this file to the variable
    // deleted below.
    images.save(cv::Mat(3, 3, CV_8UC3, cv::Scalar(1, 2, 3)), picture.id);
    // Events have not been pumped since the store changed, so the outline is rebuilt by hand with
    // the new row selected.
    w.reload({v(picture)});
    w.onDelete();
    EXPECT_FALSE(images.exists(picture.id));

    w.reload({v(a)});
    w.onDelete();
    EXPECT_TRUE(w.selectedSelections().empty());
    EXPECT_TRUE(m_window->findChild<QLabel*>("emptyLabel")->isVisible()) << "the last one gone: the empty pane";
}

TEST_F(VariablesEditFixture, DeletingAGroupDissolvesItInPlace)
{
    // The tree starts as "first Logins[u1 u2 u3] after Empty[]". Deleting Logins puts its three
    // variables, in their order, where the group stood, between first and after.
    auto first = var("first");
    auto grp = group("Logins");
    var("u1", grp.id);
    var("u2", grp.id);
    var("u3", grp.id);
    var("after");
    auto empty = group("Empty");
    auto& w = open();
    w.select({g(grp)});
    posts = 0;
    w.onDelete();
    EXPECT_EQ(asked.back(),
              std::make_pair(std::string("Delete this group?"),
                             std::string("Logins — 3 variable(s) inside will be moved out of the group.")));
    EXPECT_EQ(treeText(), "first u1 u2 u3 after Empty[]");
    // Moving three variables out and removing the group is one change to the store, with one post,
    // not four.
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(logged.back(), "🗑 Variable group deleted: Logins");
    EXPECT_EQ(w.selectedSelections(), std::vector<Selection>{v(first)});

    w.select({g(empty)});
    w.onDelete();
    // Without variables inside there is nothing to move out, so the question has a wording of its
    // own without a count.
    EXPECT_EQ(asked.back().second, "Empty (empty group)");

    // A name with format markers is shown as typed.
    auto odd = group("%1 %@ %d");
    var("x", odd.id);
    // odd was added after the window opened. The reload gives it a row, which it needs before it
    // can be selected.
    w.reload({g(odd)});
    answer = false;
    w.onDelete();
    // The name is filled in first and holds %@ and %d itself. These must not take up the count 1,
    // which belongs to the format's own placeholder.
    EXPECT_EQ(asked.back().second, "%1 %@ %d — 1 variable(s) inside will be moved out of the group.");
}

TEST_F(VariablesEditFixture, DeletingSeveralItems)
{
    // The tree starts as "G1[in1 in2] G2[in3] loose". All three top-level nodes are selected
    // below, so only the three inner variables remain.
    auto g1 = group("G1");
    auto in1 = var("in1", g1.id);
    var("in2", g1.id);
    auto g2 = group("G2");
    var("in3", g2.id);
    auto loose = var("loose");
    auto& w = open();

    struct Case
    {
        std::vector<Selection> selection;
        const char* informative;
        const char* log;
        const char* tree;
        int posts;
    };

    w.select({g(g1), g(g2), v(loose)});
    posts = 0;
    w.onDelete();
    EXPECT_EQ(asked.back().first, "Delete Selected");
    // The 3 adds up the members of both groups, in1, in2 and in3. loose is not among them, as it
    // is counted in the variables to delete.
    EXPECT_EQ(asked.back().second,
              "2 groups · 1 variables will be deleted. 3 variable(s) inside the group(s) will be moved out.");
    EXPECT_EQ(logged.back(), "🗑 Variables deleted: 2 groups · 1 variables");
    EXPECT_EQ(treeText(), "in1 in2 in3");
    EXPECT_EQ(posts, 3) << "one per group, one for the variables";
    EXPECT_EQ(w.selectedSelections(), std::vector<Selection>{v(in1)});

    // A group with one of its own variables: the others stay where the group stood.
    auto g3 = group("G3");
    auto keep = var("keep", g3.id);
    auto gone = var("gone", g3.id);
    // The rows of G3 exist only in the store so far. The outline has to be rebuilt before they can
    // be selected.
    w.reload({});
    w.select({g(g3), v(gone)});
    w.onDelete();
    EXPECT_EQ(asked.back().second,
              "1 groups · 1 variables will be deleted. 2 variable(s) inside the group(s) will be moved out.");
    // Before the deletion the tree ends in "G3[keep gone]". Dissolving the group leaves keep and
    // gone in its place, and deleting gone leaves keep.
    EXPECT_EQ(treeText(), "in1 in2 in3 keep");

    // Only groups: no variable part, no variable deletion.
    auto g4 = group("G4");
    auto g5 = group("G5");
    w.reload({});
    w.select({g(g4), g(g5)});
    posts = 0;
    w.onDelete();
    // Both groups are empty, so the sentence about variables moved out is dropped as well.
    EXPECT_EQ(asked.back().second, "2 groups will be deleted.");
    EXPECT_EQ(posts, 2);
    (void)keep;
}

// A drag's rows as the outline writes them.
std::unique_ptr<QMimeData> rows(const std::vector<Selection>& items)
{
    // Each row becomes a kind prefix and an id, "g:" for a group and "v:" for a variable, in the
    // order of the items. The drop methods name their target row in the same form.
    std::vector<std::string> ids;
    for (const auto& s : items)
        ids.push_back((s.kind == Kind::group ? "g:" : "v:") + s.id);
    auto data = std::make_unique<QMimeData>();
    data->setData(variables::kRowPasteboardType, variables::encodeRows(ids));
    return data;
}

TEST_F(VariablesEditFixture, DropChecks)
{
    // The top level is G at 0, a at 1 and H at 2, so 3 is the gap at the end. The expected targets
    // below count in these gaps.
    auto gr = group("G");
    auto inner = var("inner", gr.id);
    auto a = var("a");
    auto other = group("H");
    auto& w = open();
    std::string gi = "g:" + gr.id;
    std::string vi = "v:" + a.id;

    // item is the row under the pointer, or nothing for the root. childIndex is a gap among its
    // children, or -1 for the item itself. An empty expected means that the drop is refused.
    struct Case
    {
        std::vector<Selection> dragged;
        std::optional<std::string> item;
        int childIndex;
        std::optional<DropTarget> expected;
    };

    // Variables keep the target they were offered. A group cannot lie inside another one, so its
    // target becomes a top-level gap just after the node that was hit: on G at 0, or on inner
    // within it, the gap is 1, on a at 1 it is 2, and on the empty area 3. An id that is not in
    // the tree gives no target.
    for (const Case& c : {
             Case{{v(a)}, std::nullopt, 0, DropTarget{std::nullopt, 0}},
             Case{{v(a)}, std::nullopt, -1, DropTarget{std::nullopt, -1}},
             Case{{v(a)}, gi, -1, DropTarget{gi, -1}},
             Case{{v(a)}, gi, 1, DropTarget{gi, 1}},
             Case{{v(inner)}, vi, -1, std::nullopt},                 // onto a variable
             Case{{v(a), g(other)}, std::nullopt, 0, std::nullopt},  // mixed
             Case{{}, std::nullopt, 0, std::nullopt},
             Case{{g(other)}, std::nullopt, 1, DropTarget{std::nullopt, 1}},
             Case{{g(other)}, std::nullopt, -1, DropTarget{std::nullopt, 3}},  // the end
             Case{{g(other)}, gi, 0, DropTarget{std::nullopt, 1}},             // between G's variables
             Case{{g(other)}, "v:" + inner.id, -1, DropTarget{std::nullopt, 1}},
             Case{{g(other)}, vi, -1, DropTarget{std::nullopt, 2}},
             Case{{g(other)}, std::string("g:nonsense"), -1, std::nullopt},
         })
        EXPECT_EQ(w.validateDrop(c.dragged, c.item, c.childIndex), c.expected)
            << (c.item ? *c.item : "root") << " " << c.childIndex;
    // Only rows of the outline's own type are read.
    QMimeData foreign;
    // The text has the right form for a row, but it is stored as plain text and not under the row
    // type, so nothing is read from it.
    foreign.setText("v:" + QString::fromStdString(a.id));
    EXPECT_TRUE(variables::draggedSelections(&foreign).empty());
    EXPECT_EQ(variables::draggedSelections(rows({v(a), g(gr)}).get()), (std::vector<Selection>{v(a), g(gr)}));

    // A drag that did not start in this outline is not taken, even with our row type.
    auto* outline = m_window->findChild<QTreeView*>("outlineView");
    // The data is exactly what a real drag of a would carry, so only the missing drag in the
    // outline can be the reason for the refusal.
    auto data = rows({v(a)});
    QPoint at = outline->visualRect(outline->model()->index(0, 0)).center();
    QDragEnterEvent enter(at, Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    // An item view receives its drag events through the viewport, not the outer widget.
    QApplication::sendEvent(outline->viewport(), &enter);
    EXPECT_FALSE(enter.isAccepted());
    // The drop is sent too, so that its refusal is checked apart from that of the enter event.
    QDropEvent drop(QPointF(at), Qt::MoveAction, data.get(), Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(outline->viewport(), &drop);
    EXPECT_FALSE(drop.isAccepted());
    EXPECT_EQ(treeText(), "G[inner] a H[]");
}

TEST_F(VariablesEditFixture, DropMoves)
{
    struct Case
    {
        const char* name;
        std::function<void(VariablesWindowController&)> drop;
        const char* tree;
        int posts;
    };

    // The cases hold these maps by reference and look up the ids only when drop runs. build makes
    // new ids each time, so a copy taken while the table is written would name nothing.
    std::map<std::string, Variable> vs;
    std::map<std::string, VariableGroup> gs;
    auto build = [&] {
        // Every case starts from "a b c d G[x y] H[]": the variables at 0 to 3, G at 4, H at 5 and
        // the end at 6. No case depends on the one before.
        variables.replaceTree({});
        vs.clear();
        gs.clear();
        for (const char* k : {"a", "b", "c", "d"})
            vs[k] = var(k);
        gs["G"] = group("G");
        for (const char* k : {"x", "y"})
            vs[k] = var(k, gs["G"].id);
        gs["H"] = group("H");
    };
    auto& w = open();
    std::string G = "g:";
    // Gaps are counted in the tree as it stands before the dragged rows leave it. Each variable
    // that really moves makes one post, and a drop that changes nothing makes none. H dropped
    // inside G, for example, is sent to the gap after G, where it already stands.
    for (const Case& c : std::vector<Case>{
             {"a b to the end",
              [&](auto& win) {
                  // Gap 6 is the end of the old list. Although a and b leave two places free in
                  // front, they land after H in their dragged order.
                  win.acceptDrop({v(vs["a"]), v(vs["b"])}, std::nullopt, 6);
              },
              "c d G[x y] H[] a b",
              2},
             {"c d to the top",
              [&](auto& win) {
                  win.acceptDrop({v(vs["c"]), v(vs["d"])}, std::nullopt, 0);
              },
              "c d a b G[x y] H[]",
              2},
             {"b c between themselves",
              [&](auto& win) {
                  // b is at 1 and c at 2, so gap 2 lies between the two dragged rows and the order
                  // stays the same.
                  win.acceptDrop({v(vs["b"]), v(vs["c"])}, std::nullopt, 2);
              },
              "a b c d G[x y] H[]",
              0},
             {"onto a group's row",
              [&](auto& win) { win.acceptDrop({v(vs["a"])}, "g:" + gs["G"].id, -1); },
              "b c d G[x y a] H[]",
              1},
             {"a group's last variable onto its own group",
              [&](auto& win) { win.acceptDrop({v(vs["y"])}, "g:" + gs["G"].id, -1); },
              "a b c d G[x y] H[]",
              0},
             {"out of a group to the top",
              [&](auto& win) { win.acceptDrop({v(vs["x"])}, std::nullopt, 0); },
              "x a b c d G[y] H[]",
              1},
             {"between groups",
              [&](auto& win) { win.acceptDrop({v(vs["x"])}, "g:" + gs["H"].id, 0); },
              "a b c d G[y] H[x]",
              1},
             {"a group between another group's variables",
              [&](auto& win) { win.acceptDrop({g(gs["H"])}, "g:" + gs["G"].id, 1); },
              "a b c d G[x y] H[]",
              0},
             {"a group over a variable",
              [&](auto& win) { win.acceptDrop({g(gs["H"])}, "v:" + vs["a"].id, -1); },
              "a H[] b c d G[x y]",
              1},
             {"a group onto the empty area",
              [&](auto& win) { win.acceptDrop({g(gs["G"])}, std::nullopt, -1); },
              "a b c d H[] G[x y]",
              1},
             {"a variable onto a variable is refused",
              [&](auto& win) { EXPECT_FALSE(win.acceptDrop({v(vs["a"])}, "v:" + vs["b"].id, -1)); },
              "a b c d G[x y] H[]",
              0},
             {"mixed is refused",
              [&](auto& win) {
                  // One variable and one group together are turned down as a whole: neither of
                  // them moves.
                  EXPECT_FALSE(win.acceptDrop({v(vs["a"]), g(gs["H"])}, std::nullopt, 0));
              },
              "a b c d G[x y] H[]",
              0},
         }) {
        // The order matters: the tree is built, the outline gets rows with the new ids, and only
        // then is the counter cleared of the posts from building.
        build();
        w.reload({});
        posts = 0;
        c.drop(w);
        EXPECT_EQ(treeText(), c.tree) << c.name;
        EXPECT_EQ(posts, c.posts) << c.name;
    }
    build();
    w.reload({});
    // This is the drop that leaves the order unchanged. The selection is set to the dragged rows
    // even so.
    w.acceptDrop({v(vs["b"]), v(vs["c"])}, std::nullopt, 2);
    EXPECT_EQ(w.selectedSelections(), (std::vector<Selection>{v(vs["b"]), v(vs["c"])}))
        << "the dragged rows end selected";
}

TEST_F(VariablesEditFixture, ARealDragMovesAVariableIntoAGroup)
{
    // The outline shows a, b, Target and t1. Among the top-level rows b is 1 and Target is 2, the
    // two ends of the drag.
    var("a");
    auto b = var("b");
    auto grp = group("Target");
    var("t1", grp.id);
    auto& w = open();
    auto* outline = w.findChild<QTreeView*>("outlineView");
    // The pointer events come through the X server and not from calls to the widget, so the window
    // must be up and active first.
    ASSERT_TRUE(pumpUntil([&] { return w.isActiveWindow(); }));
    w.select({v(b)});
    pumpEvents();
    // xdotool takes screen positions, while visualRect answers in viewport coordinates.
    auto centre = [&](int row) {
        return outline->viewport()->mapToGlobal(outline->visualRect(outline->model()->index(row, 0)).center());
    };
    dragInBackground(centre(1), centre(2));
    // Pumping here runs the drag while the other thread moves the pointer. The text is compared
    // until t1 is followed by b or the time is up.
    ASSERT_TRUE(pumpUntil([&] { return treeText() == "a Target[t1 b]"; }, std::chrono::seconds(15))) << treeText();
    EXPECT_EQ(w.selectedSelections(), std::vector<Selection>{v(b)});
    // Joining before the drop has shown would block the very thread whose event loop has to carry
    // out the drag.
    joinBackground();
    pumpEvents();
    saveScreenshot(w, "variables-after-drop");
}

}  // namespace
}  // namespace zemblaro::testing::librarywindows

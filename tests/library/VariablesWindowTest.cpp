/*
 * Tests the variables window as a whole: the outline, the detail pane with its key, value and
 * type, adding, the context menu, and how window and store follow each other's changes. A test
 * fills the store, opens the window and works through its methods or its real child widgets, then
 * compares what is stored with what is shown. One test changes the store from a second thread and
 * one right-clicks with the X pointer; both pump events until the effect shows. Closing and
 * destroying the window are kept apart, as only closing stores a half-typed key.
 */
#include "core/Identifier.h"
#include "library/VariablesDesktop.h"
#include "library/VariablesWindowController.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QTreeView>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <thread>

namespace zemblaro::testing::librarywindows {
namespace {

using Selection = VariablesWindowController::Selection;
using Kind = VariablesWindowController::SelectionKind;

// m_window is the last member and so is destroyed first, then the observer, and the stores of the
// LibraryFixture base after both. A post made while the window goes away still finds its counter.
class VariablesWindowTest : public ::testing::Test, public LibraryFixture
{
protected:
    VariablesWindowTest()
    {
        m_posts.insert(notifications.addObserver(VariableStore::kDidChangeNotification, [this](const Notification& n) {
            // Posts from any other store on the shared notification centre are left out.
            if (n.object == &variables)
                ++posts;
        }));
    }

    VariablesWindowController& open()
    {
        // After close() the window object is still there, and another open() shows it again
        // instead of building a new one.
        if (!m_window) {
            m_window = std::make_unique<VariablesWindowController>(
                VariablesWindowServices{variables, images, notifications, logger, preferences});
            m_window->confirm = [this](const std::string& message, const std::string& informative) {
                asked.emplace_back(message, informative);
                return answer;
            };
        }
        m_window->show();
        pumpEvents();
        return *m_window;
    }

    Variable addVariable(const std::string& key,
                         const std::string& value = "",
                         VariableType type = VariableType::text,
                         std::optional<std::string> group = std::nullopt)
    {
        Variable v{newIdentifier(), key, value, type, false};
        variables.appendVariable(v);
        // The place 1000 is past the end of the groups in these tests, so the variable comes last
        // in its group.
        if (group)
            variables.moveVariable(v.id, *group, 1000);
        return v;
    }

    // With expanded false the group starts closed in the store, so a test can see whether the
    // window opened it and stored that.
    VariableGroup addGroup(const std::string& name, bool expanded = true)
    {
        VariableGroup g{newIdentifier(), name, expanded, {}};
        variables.addGroup(g);
        return g;
    }

    // The tree as "name[a b] c" texts.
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

    // Widgets are found by object name and type. An unknown name gives null, which the callers do
    // not check, so renaming a widget in the window means changing the name here as well.
    template <typename T> T* child(const char* name) { return m_window->findChild<T*>(name); }

    QTreeView* outline() { return child<QTreeView>("outlineView"); }

    QModelIndex indexOf(const Selection& s)
    {
        auto* model = outline()->model();
        for (int r = 0; r < model->rowCount(); ++r) {
            QModelIndex top = model->index(r, 0);
            if (model->data(top).toString().toStdString() == keyOf(s) && s.kind == Kind::group)
                return top;
            for (int c = 0; c < model->rowCount(top); ++c) {
                QModelIndex i = model->index(c, 0, top);
                if (s.kind == Kind::variable && model->data(i).toString().toStdString() == keyOf(s))
                    return i;
            }
            if (s.kind == Kind::variable && model->data(top).toString().toStdString() == keyOf(s))
                return top;
        }
        return {};
    }

    std::string keyOf(const Selection& s)
    {
        if (s.kind == Kind::group)
            return variables.group(s.id)->name;
        return variables.variable(s.id)->key;
    }

    void selectOnly(std::initializer_list<Selection> items) { m_window->select(items); }

    std::string multiText() { return child<QLabel>("multiLabel")->text().toStdString(); }

    // Destroys the window in the middle of a test, while the stores and the post counter live on.
    // The helpers that use m_window must not be called afterwards without another open().
    void deleteWindow() { m_window.reset(); }

    int posts = 0;
    bool answer = true;
    std::vector<std::pair<std::string, std::string>> asked;

private:
    DisposeBag m_posts;
    std::unique_ptr<VariablesWindowController> m_window;
};

TEST_F(VariablesWindowTest, ShowSelectsTheFirstVariableAndOpensItsGroup)
{
    // The tree is "Logins[user] later" with Logins closed. The first variable in tree order is
    // user, inside the closed group, so the window has to open the group to show the selected row.
    auto g = addGroup("Logins", false);
    auto user = addVariable("user", "ann", VariableType::text, g.id);
    addVariable("later");
    auto& w = open();
    EXPECT_EQ(w.selectedSelections(), (std::vector<Selection>{{Kind::variable, user.id}}));
    EXPECT_EQ(w.editingId(), user.id);
    EXPECT_TRUE(variables.group(g.id)->isExpanded) << "the expansion is stored";
    EXPECT_EQ(child<QLineEdit>("keyField")->text(), "user");
    EXPECT_EQ(child<QLineEdit>("valueField")->text(), "ann");
    EXPECT_EQ(child<QLabel>("keyLabel")->text(), "Variable Key");
    EXPECT_TRUE(child<QCheckBox>("externalCheckbox")->isVisible());
    saveScreenshot(w, "variables-window");
}

TEST_F(VariablesWindowTest, KeyChecksOnCommit)
{
    auto taken = addVariable("taken");
    auto v = addVariable("name");
    auto& w = open();
    w.select({{Kind::variable, v.id}});
    // open() selected taken, the first variable. The fields must belong to name before the loop
    // types into them.
    w.showDetail();

    struct Case
    {
        const char* typed;
        const char* stored;
        const char* field;
        const char* log;  // nothing: no line
    };

    // The cases run in order on one variable, and each starts from the key the last one left. A
    // refused key puts the stored one back into the field. Upper and lower case differ, so "Taken"
    // is allowed beside "taken". Blanks around a key are cut off, and an empty text brings back
    // "spaced" without a log line.
    for (const Case& c : {Case{"9lives", "name", "name", "⚠️ Variable name cannot start with a number: 9lives"},
                          Case{"٣x", "name", "name", "⚠️ Variable name cannot start with a number: ٣x"},
                          Case{"taken", "name", "name", "⚠️ Key already exists: taken"},
                          Case{"Taken", "Taken", "Taken", nullptr},
                          Case{"  spaced  ", "spaced", "spaced", nullptr},
                          Case{"", "spaced", "spaced", nullptr}}) {
        // Cleared for each case, so that the log must hold this case's warning and nothing else.
        logged.clear();
        child<QLineEdit>("keyField")->setText(QString::fromUtf8(c.typed));
        w.commitEdits();
        EXPECT_EQ(variables.variable(v.id)->key, c.stored) << c.typed;
        EXPECT_EQ(child<QLineEdit>("keyField")->text().toStdString(), c.field) << c.typed;
        if (c.log)
            EXPECT_EQ(logged, std::vector<std::string>{c.log}) << c.typed;
        else
            EXPECT_TRUE(logged.empty()) << c.typed;
    }
    // The refused attempt to use the same key must not have touched its owner.
    EXPECT_EQ(variables.variable(taken.id)->key, "taken");
}

TEST_F(VariablesWindowTest, NumbersAreNormalisedOnCommitAndEveryKeystrokeIsStored)
{
    auto v = addVariable("n", "1", VariableType::number);
    auto& w = open();
    auto* value = child<QLineEdit>("valueField");
    EXPECT_EQ(value->placeholderText(), "0");
    for (auto [typed, stored] : std::vector<std::pair<const char*, const char*>>{
             {"12.0", "12"}, {" 7 ", "7"}, {"3.50", "3.5"}, {"1e3", "1000"}, {"abc", "0"}, {"inf", "0"}}) {
        value->setFocus();
        // The first key then replaces the text left by the previous case instead of adding to it.
        value->selectAll();
        // Typed key by key: each one is stored as typed.
        for (QChar ch : QString::fromUtf8(typed)) {
            // The line edit inserts the text carried by the event, so no key code is needed for
            // the character.
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(value, &press);
        }
        // Before the commit the store holds the raw text, blanks included: " 7 " stays as it is
        // here and becomes "7" only below.
        EXPECT_EQ(variables.variable(v.id)->value, typed) << "stored while typed";
        w.commitEdits();
        EXPECT_EQ(variables.variable(v.id)->value, stored) << typed;
        EXPECT_EQ(value->text().toStdString(), stored);
    }
}

TEST_F(VariablesWindowTest, TypeSwitchesStartFromTheStoredValue)
{
    struct Case
    {
        const char* value;
        int segment;
        bool picture;
        std::string expected;  // "@" stands for the picture's path
    };

    // Segment 1 turns the value into a number, so "word" becomes "0" and "4.50" becomes "4.5".
    // Segment 2 makes it an image: if a picture is stored for the variable, its path becomes the
    // value, otherwise the old text stays.
    for (const Case& c : {Case{"word", 1, false, "0"},
                          Case{"42", 1, false, "42"},
                          Case{"4.50", 1, false, "4.5"},
                          Case{"word", 2, false, "word"},
                          Case{"word", 2, true, "@"}}) {
        // The cases share one store and one window, so each pass adds a variable with a new key.
        auto v = addVariable(newIdentifier().substr(0, 8) == "" ? "x" : "k" + newIdentifier().substr(0, 6), c.value);
        // The picture has to be in the store before the click, since the switch looks for it at
        // that moment.
        if (c.picture)
            images.save(cv::Mat(4, 4, CV_8UC3, cv::Scalar(0, 0, 255)), v.id);
        auto& w = open();
        w.select({{Kind::variable, v.id}});
        w.showDetail();
        child<QAbstractButton>(("typeSegment" + std::to_string(c.segment)).c_str())->click();
        // The path contains the id made in this pass, so the table cannot hold it and uses a mark
        // instead.
        std::string expected = c.expected == "@" ? (images.directory() / (v.id + ".png")).string() : c.expected;
        EXPECT_EQ(variables.variable(v.id)->value, expected) << c.value;
        EXPECT_EQ(variables.variable(v.id)->type, VariablesWindowController::kTypeOrder[c.segment]);
        if (c.segment == 2) {
            EXPECT_TRUE(child<QWidget>("imageBox")->isVisible());
            EXPECT_FALSE(child<QWidget>("valueField")->isVisible());
            EXPECT_EQ(child<QLabel>("valueLabel")->text(), "Image");
            // The placeholder and a stored picture exclude each other: it shows only when there is
            // no picture.
            EXPECT_EQ(child<QLabel>("imagePlaceholder")->isVisible(), !c.picture);
            if (c.picture)
                saveScreenshot(w, "variables-image");
        }
    }
}

TEST_F(VariablesWindowTest, MultiSelectionSummaries)
{
    auto g = addGroup("G");
    auto a = addVariable("a");
    auto b = addVariable("b");
    auto c = addVariable("c");
    auto& w = open();
    w.select({{Kind::group, g.id}, {Kind::variable, a.id}, {Kind::variable, b.id}});
    w.showDetail();
    EXPECT_EQ(multiText(), "1 groups · 2 variables selected");
    // With several rows selected no variable is being edited, so there is none for a commit to
    // write to.
    EXPECT_FALSE(w.editingId());
    w.select({{Kind::variable, a.id}, {Kind::variable, b.id}, {Kind::variable, c.id}});
    w.showDetail();
    // A kind with no selected rows is left out of the text; it does not say "0 groups".
    EXPECT_EQ(multiText(), "3 variables selected");
    EXPECT_FALSE(child<QWidget>("keyField")->isVisible());
    saveScreenshot(w, "variables-multi");
}

TEST_F(VariablesWindowTest, AddPlacementByContext)
{
    auto g = addGroup("G", false);
    auto inside = addVariable("in", "", VariableType::text, g.id);
    auto top = addVariable("top");
    auto& w = open();

    struct Case
    {
        std::optional<std::string> context;
        const char* tree;
    };

    // Each case adds to the tree left by the one before. Without a context the new variable goes
    // to the end of the top level; on a group it comes first inside; on a variable it comes right
    // after it, in the same group or at the top level. Names are numbered over the whole tree:
    // "New Variable" at the top level makes the next one, inside G, "New Variable 2".
    for (const Case& c : {Case{std::nullopt, "G[in] top New Variable"},
                          Case{"g:" + g.id, "G[New Variable 2 in] top New Variable"},
                          Case{"v:" + inside.id, "G[New Variable 2 in New Variable 3] top New Variable"},
                          Case{"v:" + top.id, "G[New Variable 2 in New Variable 3] top New Variable 4 New Variable"}}) {
        logged.clear();
        w.addVariable(c.context);
        EXPECT_EQ(treeText(), c.tree);
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].substr(0, std::string("➕ Variable added: ").size()), "➕ Variable added: ");
        // The new key stands fully selected in the field, so typing replaces it. The expected name
        // is taken from the log line, after the first ": ".
        EXPECT_EQ(child<QLineEdit>("keyField")->selectedText().toStdString(),
                  logged[0].substr(logged[0].find(": ") + 2));
    }
    EXPECT_TRUE(variables.group(g.id)->isExpanded) << "the group was opened and stays open";

    // Groups do not nest: with a variable inside G as the context, the new group lands right after
    // G.
    w.addGroup("v:" + inside.id);
    EXPECT_EQ(treeText(), "G[New Variable 2 in New Variable 3] New Group[] top New Variable 4 New Variable");
    w.addGroup(std::nullopt);
    // Only the end of the text is compared, as a group added without a context goes last.
    EXPECT_EQ(treeText().substr(treeText().size() - std::string("New Group 2[]").size()), "New Group 2[]");
    EXPECT_EQ(logged.back(), "➕ Variable group added: New Group 2");
}

TEST_F(VariablesWindowTest, ReloadsOnOtherChangesOnlyWhileVisible)
{
    auto a = addVariable("a");
    auto& w = open();
    int before = outline()->model()->rowCount();
    // Setting the text and committing stands for one live edit, the window's own change to the
    // store.
    child<QLineEdit>("valueField")->setText("x");
    w.commitLiveEdit();
    // The window's own change does not reload it: the field keeps its state.
    pumpEvents();
    EXPECT_EQ(outline()->model()->rowCount(), before);

    // A run sets a variable and posts from its own thread.
    std::thread([&] { variables.setValue("fromRun", "1", VariableType::text); }).join();
    // The thread has been joined, so the value is stored already. The window learns of it through
    // the event loop, which is why the row count is awaited.
    ASSERT_TRUE(pumpUntil([&] { return outline()->model()->rowCount() == before + 1; }));
    EXPECT_EQ(w.selectedSelections(), (std::vector<Selection>{{Kind::variable, a.id}})) << "the selection stays";

    w.close();
    pumpEvents();
    variables.setValue("hidden", "1", VariableType::text);
    pumpEvents();
    // The model still has the row count from before closing, although the store has one variable
    // more.
    EXPECT_EQ(outline()->model()->rowCount(), before + 1) << "the hidden window ignores changes";
    open();
    // Showing the window again catches up: the two rows more are fromRun and hidden.
    EXPECT_EQ(outline()->model()->rowCount(), before + 2);
}

TEST_F(VariablesWindowTest, OutlineRowsExpansionAndContextMenu)
{
    auto g = addGroup("Empty", false);
    auto blank = addVariable("");
    auto other = addVariable("other");
    auto& w = open();
    // The top-level rows are the group at 0, blank at 1 and other at 2.
    QModelIndex groupRow = outline()->model()->index(0, 0);
    EXPECT_TRUE(outline()->model()->hasChildren(groupRow)) << "an empty group can be opened";
    QModelIndex blankRow = outline()->model()->index(1, 0);
    EXPECT_EQ(outline()->model()->data(blankRow).toString(), "New Variable");
    EXPECT_TRUE(outline()->model()->data(blankRow, Qt::ForegroundRole).isValid()) << "in the secondary colour";

    posts = 0;
    // Opening the row in the view must reach the store as the group's expansion, with a single
    // post.
    outline()->expand(groupRow);
    EXPECT_TRUE(variables.group(g.id)->isExpanded);
    pumpEvents();
    EXPECT_EQ(posts, 1);
    EXPECT_EQ(outline()->model()->rowCount(), 3) << "no reload of the window's own change";

    // A right click on an unselected row makes it the only selection.
    w.select({{Kind::variable, blank.id}, {Kind::group, g.id}});
    // other is not part of the selection made above, which is what the right click has to change.
    QModelIndex otherRow = outline()->model()->index(2, 0);
    ASSERT_TRUE(pumpUntil([&] { return w.isActiveWindow(); }));
    QPoint at = outline()->viewport()->mapToGlobal(outline()->visualRect(otherRow).center());
    // The call returns once the click has been sent. The window handles it in the pumping that
    // follows.
    ASSERT_TRUE(xdotool({"mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "3"}));
    ASSERT_TRUE(pumpUntil([&] { return w.contextMenu()->isVisible(); }));
    EXPECT_EQ(w.selectedSelections(), (std::vector<Selection>{{Kind::variable, other.id}}));
    QStringList titles;
    for (QAction* a : w.contextMenu()->actions())
        titles << (a->isSeparator() ? "-" : a->text());
    EXPECT_EQ(titles.join("|").toStdString(), "New Variable|-|Add Group|-|Delete");
    saveScreenshot(*w.contextMenu(), "variables-context-menu");
    // Hidden again so that the open menu does not take the input; the checks below fill the menu
    // without showing it.
    w.contextMenu()->hide();

    w.select({{Kind::variable, blank.id}, {Kind::variable, other.id}});
    // This time the clicked row belongs to the selection, so both rows stay selected and the
    // command names them together.
    w.populateContextMenu(otherRow);
    EXPECT_EQ(w.contextMenu()->actions().last()->text(), "Delete Selected");
    EXPECT_EQ(w.selectedSelections().size(), 2u);
    w.populateContextMenu(QModelIndex());
    // The three entries are the two add commands and the separator between them.
    EXPECT_EQ(w.contextMenu()->actions().size(), 3) << "below the rows: the add commands only";
}

TEST_F(VariablesWindowTest, ClosingStoresTheHalfTypedKey)
{
    auto v = addVariable("old");
    auto& w = open();
    // The text is only in the field at this point: no commit has been called, so storing it is
    // left to close().
    child<QLineEdit>("keyField")->setText("typed");
    w.close();
    EXPECT_EQ(variables.variable(v.id)->key, "typed");
}

// Deleting the window hides it, which ends the editing of the focused key field after the
// window's own members are gone: that late signal must not reach it.
TEST_F(VariablesWindowTest, DeletedWhileAKeyIsTypedTheWindowHearsNothingMore)
{
    auto v = addVariable("old");
    auto& w = open();
    // The case needs a field that really has the focus, because only then does hiding the window
    // end its editing.
    w.activateWindow();
    auto* field = child<QLineEdit>("keyField");
    field->setFocus();
    ASSERT_TRUE(pumpUntil([&] { return field->hasFocus(); }));
    field->setText("typed");
    // Taken after the typing, so that only posts caused by destroying the window would show.
    const int postsBefore = posts;
    deleteWindow();
    // Gives anything still queued the chance to arrive before the checks.
    pumpEvents();
    // Unlike close(), destroying the window drops the half-typed key.
    EXPECT_EQ(variables.variable(v.id)->key, "old");
    EXPECT_EQ(posts, postsBefore);
}

}  // namespace
}  // namespace zemblaro::testing::librarywindows

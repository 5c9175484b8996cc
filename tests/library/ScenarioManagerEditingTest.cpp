/*
 * Runs the Scenario Manager's editing commands (new scenario, duplicate, new group, rename,
 * record) against a small tree and compares the stored tree, the selection, the callbacks and the
 * log with what is expected. A test builds a tree, shows the window with one scenario selected,
 * then calls the window's own methods. Because showing and selecting can add entries of their own,
 * the recorded calls are cleared and the log length is taken just before the step under test.
 */
#include "library/ScenarioManagerFixture.h"

#include <gtest/gtest.h>

namespace zemblaro::testing {
namespace {

TEST_F(ScenarioManagerFixture, NewEmptyScenarioIsNamedAfterTheSelectionAndPlacedByTheClick)
{
    // Both the top-level name and the one inside the group count as taken, so the next free name
    // is "New Scenario 3".
    build({"New Scenario", "G(New Scenario 2)"});
    window->showSelecting(0);
    // With nothing selected there is no name to build on, so the plain "New Scenario" is used.
    select({});
    calls.clear();
    auto before = logged().size();
    window->addEmpty();
    EXPECT_EQ(describe(), "New Scenario G(New Scenario 2) New Scenario 3");
    EXPECT_EQ(selectedNames(), "New Scenario 3");
    EXPECT_EQ(window->nameField()->text(), "New Scenario 3");
    EXPECT_TRUE(window->nameField()->isEnabled());
    EXPECT_EQ(calls, (std::vector<std::string>{"selected New Scenario 3", "mutated"}));
    EXPECT_EQ(loggedSince(before), std::vector<std::string>{"➕ Scenario added: New Scenario 3"});

    struct Case
    {
        std::string selected;
        std::optional<std::string> clicked;  // the context menu's row; nothing: the "＋" button
        std::string expected;
    };

    // The selection gives the name and the clicked row gives the place. With Login selected, the
    // button puts "New Login" after b at the top level, while a click on Login puts it right
    // behind Login inside Daily. A clicked group takes the new scenario as its first child.
    const Case cases[] = {
        {"Login", std::nullopt, "a Daily(x,y,Login) b New Login"},
        {"Login", "Login", "a Daily(x,y,Login,New Login) b"},
        {"b", "b", "a Daily(x,y,Login) b New b"},
        {"a", "a", "a New a Daily(x,y,Login) b"},
        {"Daily", "Daily", "a Daily(New Daily,x,y,Login) b"},
    };
    for (const auto& c : cases) {
        // The tree is rebuilt for each case, because the scenario added by the case before would
        // change both places and free names.
        build({"a", "Daily(x,y,Login)", "b"});
        window->showSelecting(0);
        select({c.selected});
        window->addEmpty(c.clicked ? std::optional<std::string>(item(*c.clicked)) : std::nullopt);
        EXPECT_EQ(describe(), c.expected) << c.selected;
        EXPECT_EQ(selectedNames(), "New " + c.selected);
    }

    // On a closed group the new scenario becomes its first, and the group opens for good.
    build({"a", "Daily(x)"}, {"Daily"});
    window->showSelecting(0);
    select({"Daily"});
    window->addEmpty(item("Daily"));
    // A closed group would read "Daily-(", so the missing dash shows that the stored state changed
    // and not just the view.
    EXPECT_EQ(describe(), "a Daily(New Daily,x)");
    EXPECT_EQ(selectedNames(), "New Daily");

    // A name with "%1" in it is inserted once.
    build({"%1 and %2"});
    window->showSelecting(0);
    window->addEmpty();
    // The old name holds "%1" itself. A second substitution pass over the finished text would
    // replace that part too.
    EXPECT_EQ(describe(), "%1 and %2 New %1 and %2");
}

TEST_F(ScenarioManagerFixture, DuplicateCopiesTheScenarioBesideItOrAtTheEnd)
{
    // Login gets two actions so that copying more than the first can be seen, and "Login copy" is
    // already taken, which forces the name "Login copy 2".
    build({"a", "Daily(Login,Login copy)", "b"}, {}, {{"Login", 2}});
    // The index counts scenarios through the groups: a is 0 and Login is 1.
    window->showSelecting(1);
    ASSERT_EQ(selectedNames(), "Login");
    calls.clear();
    auto before = logged().size();
    window->duplicateSelected(item("Login"));
    EXPECT_EQ(describe(), "a Daily(Login,Login copy 2,Login copy) b");
    EXPECT_EQ(selectedNames(), "Login copy 2");
    EXPECT_EQ(calls, (std::vector<std::string>{"selected Login copy 2", "mutated"}));
    EXPECT_EQ(loggedSince(before), std::vector<std::string>{"➕ Scenario duplicated: Login → Login copy 2"});
    auto source = scenarios.scenario(idOf("Login"));
    auto copy = scenarios.scenario(idOf("Login copy 2"));
    ASSERT_TRUE(source && copy);
    ASSERT_EQ(copy->actions.size(), 2u);
    // The copy needs its own action identifiers because action images are stored under them;
    // shared ones would tie both scenarios to the same image.
    EXPECT_NE(copy->actions[0]->id(), source->actions[0]->id()) << "fresh action identifiers";
    EXPECT_EQ(copy->actions[0]->name(), source->actions[0]->name());

    // From the "＋" button the copy goes to the end of the top level.
    select({"b"});
    window->duplicateSelected();
    EXPECT_EQ(describe(), "a Daily(Login,Login copy 2,Login copy) b b copy");

    // A group or several items: nothing.
    for (const std::vector<std::string>& selection : {std::vector<std::string>{"Daily"}, {"a", "b"}}) {
        select(selection);
        // Selecting may itself report a scenario, so the record is emptied after the selection and
        // before the command.
        calls.clear();
        auto count = logged().size();
        window->duplicateSelected();
        EXPECT_EQ(describe(), "a Daily(Login,Login copy 2,Login copy) b b copy");
        EXPECT_TRUE(calls.empty());
        EXPECT_EQ(logged().size(), count);
    }
}

TEST_F(ScenarioManagerFixture, AddGroupLandsAfterTheClickedTopLevelNode)
{
    build({"a", "Daily(x,y)", "New Group", "b"});
    window->showSelecting(0);
    calls.clear();
    auto before = logged().size();
    window->addGroup();
    EXPECT_EQ(describe(), "a Daily(x,y) New Group b New Group()") << "a scenario's name does not count";
    EXPECT_EQ(selectedNames(), "New Group");
    // The name alone could also come from the scenario called "New Group", so the row count
    // confirms that just one row is selected.
    EXPECT_EQ(window->outlineView()->selectionModel()->selectedRows().size(), 1);
    EXPECT_TRUE(window->nameField()->isEnabled());
    // There is no "selected" entry, since the opener hears only of scenarios and the new selection
    // is a group.
    EXPECT_EQ(calls, std::vector<std::string>{"mutated"});
    EXPECT_EQ(loggedSince(before), std::vector<std::string>{"➕ Group added: New Group"});

    // x sits inside Daily and groups do not nest, so the new group lands behind Daily. "New Group"
    // is now taken by a group, which gives "New Group 2".
    window->addGroup(item("x"));
    EXPECT_EQ(describe(), "a Daily(x,y) New Group 2() New Group b New Group()");
    window->addGroup(item("a"));
    EXPECT_EQ(describe(), "a New Group 3() Daily(x,y) New Group 2() New Group b New Group()");
}

TEST_F(ScenarioManagerFixture, TypedNamesAreTrimmedAndBlankNamesPutTheOldOneBack)
{
    build({"a", "G(b)"});
    window->showSelecting(0);
    calls.clear();
    window->nameField()->setText("  Login \n");
    window->commitNameEdit();
    EXPECT_EQ(describe(), "Login G(b)");
    // Renaming a scenario reports it again before the mutation, and the callback already finds the
    // new name in the store.
    EXPECT_EQ(calls, (std::vector<std::string>{"selected Login", "mutated"}));
    EXPECT_EQ(selectedNames(), "Login");

    window->nameField()->setText("   ");
    window->commitNameEdit();
    EXPECT_EQ(window->nameField()->text(), "Login");
    window->nameField()->setText("b");
    window->commitNameEdit();
    EXPECT_EQ(describe(), "b G(b)") << "names need not be unique";

    // A group: only onMutated; a selection change commits what was typed for the item before.
    select({"G"});
    calls.clear();
    window->nameField()->setText(" Daily ");
    window->commitNameEdit();
    EXPECT_EQ(describe(), "b Daily(b)");
    EXPECT_EQ(calls, std::vector<std::string>{"mutated"});
    // This text is not committed by hand; the selection change below has to store it under G, the
    // item that was being edited, before the field is cleared.
    window->nameField()->setText("Weekly");
    select({});
    EXPECT_EQ(describe(), "b Weekly(b)");

    // Closing the window commits too.
    window->show();
    select({"Weekly"});
    window->nameField()->setText("Monthly");
    window->close();
    EXPECT_EQ(describe(), "b Monthly(b)");
}

TEST_F(ScenarioManagerFixture, RecordSequenceKeepsTheTypedNameClosesAndThenStartsTheRecording)
{
    build({"a", "b"});
    window->showSelecting(1);
    // Starts as true so that the check below fails as well when the callback never runs.
    bool visibleWhenCalled = true;
    int started = 0;
    window->onBeginSequenceRecording = [&] {
        ++started;
        visibleWhenCalled = window->isVisible();
    };
    // The text is typed but not committed, so "Recorded" can reach the store only through
    // beginRecording itself.
    window->nameField()->setText("Recorded");
    auto before = logged().size();
    window->beginRecording();
    EXPECT_EQ(started, 1);
    EXPECT_FALSE(visibleWhenCalled);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(describe(), "a Recorded");
    EXPECT_TRUE(loggedSince(before).empty());
}

// Deleting the window hides it, which ends the editing of the focused name field after the
// window's own members are gone: that late signal must not reach it.
TEST_F(ScenarioManagerFixture, DeletedWhileANameIsTypedTheWindowHearsNothingMore)
{
    build({"a", "b"});
    window->showSelecting(0);
    window->activateWindow();
    window->nameField()->setFocus();
    // Without real focus, hiding the window would not end an edit and the late signal would never
    // be sent.
    ASSERT_TRUE(pumpUntil([&] { return window->nameField()->hasFocus(); }));
    window->nameField()->setText("Typed");
    calls.clear();
    // Destroys the window in the middle of the edit. The events pumped next deliver whatever is
    // still queued, and the tree must stay "a b" with the typed text dropped.
    window.reset();
    pumpEvents();
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(describe(), "a b");
}

}  // namespace
}  // namespace zemblaro::testing

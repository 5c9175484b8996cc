/*
 * Checks what deleting does to the tree of scenarios and groups, what it asks, logs and reports,
 * and which deletions it refuses. A test builds a tree from text such as "G(a,b)", selects rows,
 * calls onDelete and compares describe, which prints the tree in the same notation. The fixture
 * records questions in asked and the window's reports in calls, and its answer decides how a
 * question is answered. These records pile up, so they are cleared, or their length noted, just
 * before the step under test.
 */
#include "library/ManagerWindowSupport.h"
#include "library/ScenarioManagerFixture.h"

#include <QMessageBox>
#include <QTimer>
#include <QWindow>

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

namespace zemblaro::testing {
namespace {

// Groups go first: G1 dissolves and leaves a and b at its place, then a and d are deleted, so b, c
// and G2(e) remain. The two scenarios named as moved out are a and b, although a is then deleted
// as well.
TEST_F(ScenarioManagerFixture, DeletingSeveralItemsDissolvesGroupsThenDeletesScenarios)
{
    build({"G1(a,b)", "c", "d", "G2(e)"});
    window->showSelecting(0);
    select({"G1", "d", "a"});
    // Names come back in tree order, not in the order they were selected.
    ASSERT_EQ(selectedNames(), "G1 a d");
    EXPECT_EQ(window->deleteButton()->text(), "Delete Selected");
    calls.clear();
    int saves = 0;
    // The observer writes to the local saves, so it is disposed of as soon as onDelete is done.
    auto counting = NotificationCenter::defaultCenter().addObserver(ScenarioStore::kDidChangeNotification,
                                                                    [&](const Notification&) { ++saves; });
    auto before = logged().size();
    window->onDelete();
    counting.dispose();
    EXPECT_EQ(asked,
              std::vector<std::string>{"Delete selected items? / 1 groups · 2 scenarios will be deleted. 2 scenario(s) "
                                       "inside the group(s) will be moved out."});
    EXPECT_EQ(describe(), "b c G2(e)");
    EXPECT_EQ(saves, 3) << "one save per dissolved group and per deleted scenario";
    EXPECT_EQ(loggedSince(before), std::vector<std::string>{"🗑 Selected items deleted: 1 groups · 2 scenarios"});
    // Afterwards the first remaining scenario is selected and reported once, and the mutation is
    // reported last.
    EXPECT_EQ(selectedNames(), "b");
    EXPECT_EQ(calls, (std::vector<std::string>{"selected b", "mutated"}));
}

// Each case rebuilds the tree. A dissolved group's scenarios take its place in their old order, so
// "x Daily(a,b,c) y" becomes "x a b c y".
TEST_F(ScenarioManagerFixture, DeletingOneItemAsksWithItsNameAndSelectsTheFirstScenario)
{
    struct Case
    {
        std::vector<std::string> tree;
        std::string selected;
        std::string question;
        std::string after;
        std::string log;
    };

    // The last case has %1 in a name: it must reach the question and the log unchanged, though
    // QString::arg would treat it as a placeholder.
    const Case cases[] = {
        {{"a", "G(b)"}, "a", "Delete this scenario? / a", "G(b)", "🗑 Scenario deleted: a"},
        {{"x", "Daily(a,b,c)", "y"},
         "Daily",
         "Delete this group? / Daily — 3 scenario(s) inside will be moved out of the group.",
         "x a b c y",
         "🗑 Group deleted: Daily"},
        {{"x", "Empty()"}, "Empty", "Delete this group? / Empty (empty group)", "x", "🗑 Group deleted: Empty"},
        {{"All(a,b)"},
         "All",
         "Delete this group? / All — 2 scenario(s) inside will be moved out of the group.",
         "a b",
         "🗑 Group deleted: All"},
        {{"%1 x", "y"}, "%1 x", "Delete this scenario? / %1 x", "y", "🗑 Scenario deleted: %1 x"},
    };
    for (const auto& c : cases) {
        build(c.tree);
        window->showSelecting(0);
        select({c.selected});
        asked.clear();
        calls.clear();
        auto before = logged().size();
        window->onDelete();
        EXPECT_EQ(asked, std::vector<std::string>{c.question}) << c.selected;
        EXPECT_EQ(describe(), c.after) << c.selected;
        EXPECT_EQ(loggedSince(before), std::vector<std::string>{c.log}) << c.selected;
        // The first scenario may sit inside a group: after a is deleted from "a G(b)", it is b.
        auto first = scenarios.allScenarios().front().name;
        EXPECT_EQ(selectedNames(), first);
        EXPECT_EQ(calls, (std::vector<std::string>{"selected " + first, "mutated"}));
    }

    // A dissolved group's scenarios keep their actions and side data.
    build({"Daily(a)", "z"});
    auto action = scenarios.scenario(idOf("a"))->actions.front();
    // Saving first gives the action a stored row, so the check below can tell moving a scenario
    // out from deleting it.
    actions.save(*action);
    window->showSelecting(0);
    select({"Daily"});
    window->onDelete();
    EXPECT_EQ(scenarios.scenario(idOf("a"))->actions.front()->id(), action->id());
    EXPECT_TRUE(savedRow(action->id()).has_value());
}

// The limit counts scenarios wherever they are, not top-level rows. Refusals are logged without
// asking and without reporting a change.
TEST_F(ScenarioManagerFixture, TheLastScenarioAndAllScenariosAreProtected)
{
    build({"a", "G(b)"});
    window->showSelecting(0);
    window->onDelete();
    EXPECT_EQ(describe(), "G(b)") << "two scenarios: the top-level one may go";
    calls.clear();
    asked.clear();
    auto before = logged().size();
    // The first deletion left b selected, so this one aims at the only scenario there is.
    window->onDelete();
    EXPECT_EQ(loggedSince(before), std::vector<std::string>{"⚠️ Cannot delete the last scenario."});
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(describe(), "G(b)");

    build({"G(a)", "b", "c"});
    window->showSelecting(0);
    select({"a", "b", "c"});
    EXPECT_FALSE(window->deleteButton()->isEnabled());
    before = logged().size();
    // The button is disabled, yet onDelete is called directly, so it has to refuse on its own.
    window->onDelete();
    EXPECT_EQ(loggedSince(before), std::vector<std::string>{"⚠️ Cannot delete all scenarios at once."});
    EXPECT_EQ(describe(), "G(a) b c");

    // Every top-level scenario while a group holds others is allowed.
    select({"b", "c"});
    // Two of the three scenarios are selected; a, inside G, is the one that remains.
    window->onDelete();
    EXPECT_EQ(describe(), "G(a)");

    // Cancel leaves everything alone.
    build({"a", "b"});
    window->showSelecting(1);
    // From here on the question is answered with no. The fixture is made anew for each test, so
    // this needn't be set back.
    answer = false;
    calls.clear();
    before = logged().size();
    window->onDelete();
    EXPECT_EQ(describe(), "a b");
    EXPECT_EQ(selectedNames(), "b");
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(loggedSince(before).empty());
}

// The real question under the window manager, answered with the mouse.
TEST_F(ScenarioManagerFixture, TheDeleteQuestionIsAWarningAnsweredByItsButtons)
{
    build({"Login", "Report"});
    // Puts the real message box in place of the recorded question, so onDelete doesn't return
    // until a button is pressed.
    window->confirmDeletion = [this](const QString& message, const QString& informative) {
        return askToDelete(window.get(), message, informative);
    };
    window->showSelecting(1);
    ASSERT_TRUE(pumpUntil([&] { return window->windowHandle() && window->windowHandle()->isExposed(); }, 20s));
    std::vector<std::thread> clicks;
    std::string seen;
    auto* timer = new QTimer(window.get());
    // Runs inside the message box's own event loop. It returns early until the box is exposed,
    // because the button's screen position is only usable then, and once a click has been started
    // it does nothing more.
    QObject::connect(timer, &QTimer::timeout, window.get(), [&] {
        auto* alert = window->findChild<QMessageBox*>(kDeleteAlertName);
        if (!alert || !alert->isVisible() || !clicks.empty() || !alert->windowHandle()
            || !alert->windowHandle()->isExposed())
            return;
        seen = alert->text().toStdString() + " / " + alert->informativeText().toStdString();
        EXPECT_EQ(alert->icon(), QMessageBox::Warning);
        saveScreenshot(*alert, "scenario-manager-delete-alert");
        auto* button = alert->findChild<QPushButton*>(kDeleteAlertDeleteButtonName);
        QPoint at = button->mapToGlobal(button->rect().center());
        // The click runs on another thread because waiting for xdotool here would block the event
        // loop that must receive it. The point is copied, since the thread outlives this call.
        clicks.emplace_back([at] {
            runProcess(
                {"xdotool", "mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"}, {}, "", 10s);
        });
    });
    // Must start before onDelete, which blocks until the timer's click has answered it.
    timer->start(50);
    window->onDelete();
    timer->stop();
    // A std::thread destroyed while still joinable ends the program, so each one is joined before
    // clicks goes out of scope.
    for (auto& t : clicks)
        t.join();
    EXPECT_EQ(seen, "Delete this scenario? / Report");
    EXPECT_EQ(describe(), "Login");
}

}  // namespace
}  // namespace zemblaro::testing

#include "shell/DesktopFixture.h"
#include "shell/MainWindowController.h"
#include "support/Subprocess.h"

#include "core/Identifier.h"
#include "library/FlowModeManagerWindow.h"
#include "library/ScenarioManagerWindow.h"
#include "platform/fake/FakeWindowSystem.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QPushButton>
#include <QTabBar>
#include <QTableView>
#include <QWindow>

#include <gtest/gtest.h>

#include <atomic>

using namespace std::chrono_literals;
using namespace zemblaro;
using namespace zemblaro::testing;

namespace {

// Members are destroyed in reverse order, so the window goes before the registry declared above
// it, and both go before the stores in the base class.
struct WindowFixture : ::testing::Test, DesktopFixture
{
    std::unique_ptr<RunnerRegistry> restarted;  // outlives the window that uses it
    std::unique_ptr<MainWindowController> window;

    // Waits for the window to become active because keys sent through the X server go to whichever
    // window has the focus.
    MainWindowController& open()
    {
        window = std::make_unique<MainWindowController>(shellServices());
        window->show();
        window->raise();
        window->activateWindow();
        pumpUntil([&] { return window->isActiveWindow(); });
        return *window;
    }

    // Reads the container from the current window, so it must not be called before open() or after
    // the window is reset.
    MainContainerViewController& tabs() { return window->container(); }

    QAction* item(const char* name) { return window->findChild<QAction*>(name); }

    // Presses keys the way a person does, through the X server.
    void press(const std::string& keys)
    {
        // Handles what is still queued first, so that focus and the enabled state of menu items
        // are up to date when the key arrives.
        pumpEvents();
        auto result = runProcess({"xdotool", "key", "--clearmodifiers", keys}, {}, "", 5s);
        ASSERT_TRUE(result.finished && result.exitCode == 0) << result.output;
    }

    // Lets every undo's applying window pass.
    void settle() { scheduler.advance(2s); }
};

TEST_F(WindowFixture, OpensWithOneRunnerTabAndTheMenus)
{
    addScenario("Daily", {"a"});
    open();
    EXPECT_EQ(MainWindowController::current(), window.get());
    ASSERT_EQ(tabs().count(), 1);
    auto* bar = window->findChild<QTabBar*>("runnerTabBar");
    EXPECT_EQ(bar->tabText(0), "Runner1");
    for (const char* name : {"preferencesItem",
                             "quitItem",
                             "undoItem",
                             "redoItem",
                             "copyItem",
                             "pasteItem",
                             "addScenarioItem",
                             "duplicateScenarioItem",
                             "importItem",
                             "exportAllItem",
                             "shiftPositionsItem",
                             "recordSequenceItem"})
        EXPECT_TRUE(item(name)) << name;
    QMenu* add = window->addActionMenu();
    // The tag is kept as data on the menu's own action, which is how this menu can be told from
    // others.
    EXPECT_EQ(add->menuAction()->data().toInt(), MainWindowController::kAddActionMenuTag);
    EXPECT_EQ(add->actions().size(), 15);
    EXPECT_EQ(add->actions()[9]->text(), "Browser");
    // Setting the flag does not rebuild the menu; the notification does, so the flag has to be set
    // first. The list then grows from 15 entries to 16, with Puzzle taking index 9 from Browser.
    MainWindowController::puzzleAvailable = true;
    NotificationCenter::defaultCenter().post(MainWindowController::kPuzzleAvailabilityChanged);
    ASSERT_TRUE(pumpUntil([&] { return add->actions().size() == 16; }));
    EXPECT_EQ(add->actions()[9]->text(), "Puzzle");
    // The flag is static and would otherwise stay set for later tests in the same process.
    MainWindowController::puzzleAvailable = false;

    window.reset();
    EXPECT_EQ(MainWindowController::current(), nullptr);
}

// A later launch's request goes to the window manager through the window system, with the
// launch's startup id: the window is first asked onto the user's desktop, and presented once the
// window manager has mapped it again; a request that comes while an earlier one waits replaces
// it. One the window manager keeps unmapped is still asked for at the end of the wait, and marked.
TEST_F(WindowFixture, ALaterLaunchAsksTheWindowManagerOnceTheWindowIsMappedAgain)
{
    FakeWindowSystem windows;
    ShellServices services = shellServices();
    services.windows = &windows;
    window = std::make_unique<MainWindowController>(services);
    window->show();
    ASSERT_TRUE(pumpUntil([&] { return window->windowHandle()->isExposed(); }));
    const std::string id = std::to_string(window->winId());
    auto requestsSince = [&](std::size_t from) {
        const auto all = windows.requests();
        return std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(std::min(from, all.size())),
                                        all.end());
    };

    // Openbox unmaps a minimised window; showing it again maps it.
    window->showMinimized();
    ASSERT_TRUE(pumpUntil([&] { return !window->windowHandle()->isExposed(); }));
    window->presentForUser("menu/zemblaro_TIME7");
    EXPECT_EQ(windows.requests(), std::vector<std::string>{"desktop " + id}) << "no present before the map";
    ASSERT_TRUE(pumpUntil([&] { return windows.requests().size() > 1; }));
    EXPECT_EQ(windows.requests(),
              (std::vector<std::string>{"desktop " + id, "present " + id + " menu/zemblaro_TIME7"}));
    EXPECT_FALSE(window->isMinimized());
    EXPECT_TRUE(window->windowHandle()->isExposed());

    // A window shown already is asked for at once.
    std::size_t before = windows.requests().size();
    window->presentForUser("");
    EXPECT_EQ(requestsSince(before), (std::vector<std::string>{"desktop " + id, "present " + id}));

    // Hidden (into a tray), then asked for twice in a row: once, for the latest launch.
    window->hide();
    ASSERT_TRUE(pumpUntil([&] { return !window->windowHandle() || !window->windowHandle()->isExposed(); }));
    before = windows.requests().size();
    window->presentForUser("first_TIME8");
    window->presentForUser("second_TIME9");
    ASSERT_TRUE(pumpUntil([&] { return requestsSince(before).size() > 2; }));
    pumpUntil([] { return false; }, 300ms);
    EXPECT_EQ(requestsSince(before),
              (std::vector<std::string>{"desktop " + id, "desktop " + id, "present " + id + " second_TIME9"}));

    // On another desktop, which the window manager (here: this window system) does not leave: the
    // window is never mapped on the user's. The request still goes, and the window is marked.
    auto desktopOf = [&] {
        return runProcess({"xdotool", "get_desktop_for_window", id}, {}, "", 5s).output;
    };
    ASSERT_EQ(runProcess({"xdotool", "get_desktop"}, {}, "", 5s).output, "0\n");
    ASSERT_TRUE(runProcess({"xdotool", "set_desktop_for_window", id, "2"}, {}, "", 5s).finished);
    ASSERT_TRUE(pumpUntil([&] { return desktopOf() == "2\n" && !window->windowHandle()->isExposed(); })) << desktopOf();
    before = windows.requests().size();
    window->presentForUser("away_TIME10");
    ASSERT_TRUE(pumpUntil([&] { return requestsSince(before).size() > 1; }));
    EXPECT_EQ(requestsSince(before),
              (std::vector<std::string>{"desktop " + id, "present " + id + " away_TIME10", "attention " + id}));
    EXPECT_EQ(desktopOf(), "2\n");
    window.reset();
}

TEST_F(WindowFixture, UndoAndRedoKeysRestoreWholeStates)
{
    Scenario daily = addScenario("Daily", {"a", "b", "c"});
    open();
    ViewController* editor = tabs().currentEditor();
    // Opening must not leave an undo step behind, so the history is given time to settle before
    // both items are checked.
    settle();
    EXPECT_FALSE(item("undoItem")->isEnabled());
    EXPECT_FALSE(item("redoItem")->isEnabled());

    // A new action below the second row.
    editor->selectRow(1);
    editor->listEditing().appendAction(ActionType::plain(ActionType::Kind::scroll));
    ASSERT_EQ(editor->actions.valueOr({}).size(), 4u);
    EXPECT_EQ(editor->selectedRow(), 2);
    AutoActionPtr added = editor->actions.valueOr({})[2];
    // Then a new scenario, which becomes current.
    editor->addEmptyScenario();
    EXPECT_EQ(editor->currentScenarioIndex(), 1);
    EXPECT_TRUE(item("undoItem")->isEnabled());
    saveScreenshot(*window, "main-window-before-undo");

    // The newest step goes first: the added scenario disappears, while the inserted action and its
    // selection remain from the step before.
    press("ctrl+z");
    ASSERT_TRUE(pumpUntil([&] { return scenarios.allScenarios().size() == 1; }));
    EXPECT_EQ(editor->currentScenarioIndex(), 0);
    EXPECT_EQ(editor->selectedRow(), 2);
    EXPECT_EQ(editor->actions.valueOr({}).size(), 4u);
    // Visiting a new tab and coming back must leave the first tab's history usable. Tab 0 has to
    // be current again, because the next Ctrl+Z acts on the current tab.
    tabs().addRunner();
    tabs().selectTab(0);
    saveScreenshot(*window, "main-window-after-undo");
    settle();

    // The insertion is one step, its binding's saves included.
    press("ctrl+z");
    ASSERT_TRUE(pumpUntil([&] { return editor->actions.valueOr({}).size() == 3; }));
    EXPECT_EQ(editor->selectedRow(), 0);
    EXPECT_FALSE(savedRow(added->id())) << "the undone action's row is gone";
    settle();
    pumpEvents();
    EXPECT_FALSE(item("undoItem")->isEnabled());
    EXPECT_TRUE(item("redoItem")->isEnabled());

    // Redo brings back the same action, with its former id and its saved row, and not a fresh
    // copy.
    press("ctrl+shift+z");
    ASSERT_TRUE(pumpUntil([&] { return editor->actions.valueOr({}).size() == 4; }));
    EXPECT_EQ(editor->selectedRow(), 2);
    EXPECT_EQ(editor->actions.valueOr({})[2]->id(), added->id());
    EXPECT_TRUE(savedRow(added->id()));
    settle();
    // The second redo repeats the other step, so the added scenario is back and current again.
    press("ctrl+shift+z");
    ASSERT_TRUE(pumpUntil([&] { return scenarios.allScenarios().size() == 2; }));
    EXPECT_EQ(editor->currentScenarioIndex(), 1);
    settle();
    saveScreenshot(*window, "main-window-after-redo");
}

TEST_F(WindowFixture, OneShiftOfPositionsIsOneStepThatOneCtrlZTakesBackWhole)
{
    using K = ActionType::Kind;
    Scenario s{newIdentifier(), "Moves", {}};
    // Pushes text and point into the action's observable values, so the four actions below differ
    // in where they hold their coordinates: in the text, in the point or in both.
    auto make = [&](ActionType type, const std::string& text, Point p) {
        auto a = AutoAction::create(std::move(type), "a");
        a->text.push(text);
        a->point.push(p);
        s.actions.push_back(a);
    };
    make(ActionType::plain(K::drag), "10,10,0;20,20,50", {10, 10});
    make(ActionType::plain(K::drag), "100,100;150,120", {100, 100});
    make(ActionType::openBrowser(""), "https://a.example|0,0,800,600|safari", {});
    make(ActionType::plain(K::click), "", {300, 400});
    scenarios.withTree([&](std::vector<ScenarioNode>& tree) { tree.emplace_back(s); });
    scenarios.save();
    // Taken before the window opens, as plain dictionaries, so later changes to the shared actions
    // cannot alter what the restored state is compared with.
    std::vector<Dictionary> before;
    for (const auto& a : s.actions)
        before.push_back(a->toDictionary());
    open();
    ViewController* editor = tabs().currentEditor();
    settle();
    pumpEvents();
    // Nothing may be undoable yet; otherwise the single Ctrl+Z below would not prove that the
    // shift is one step.
    ASSERT_FALSE(editor->undoHistory().canUndo());

    EXPECT_EQ(editor->positionShift().applyShift(5, -3), "Shifted 4 action(s) by (5, -3).");
    pumpEvents();
    settle();
    pumpEvents();
    auto shifted = scenarios.scenario(s.id)->actions;
    // x gains 5 and y loses 3 in both places of the drag, 10,10 becoming 15,7 and 20,20 becoming
    // 25,17. The third number of a place is no coordinate here and stays 0 and 50.
    EXPECT_EQ(shifted[0]->currentText(), "15,7,0;25,17,50");
    EXPECT_EQ(shifted[3]->currentPoint(), (Point{305, 397}));
    ASSERT_TRUE(item("undoItem")->isEnabled());

    press("ctrl+z");
    ASSERT_TRUE(pumpUntil([&] { return scenarios.scenario(s.id)->actions[0]->currentText() == "10,10,0;20,20,50"; }));
    settle();
    pumpEvents();
    // Fetched from the store again after the undo, because the restored state may consist of other
    // action objects than the shifted one.
    auto restored = scenarios.scenario(s.id)->actions;
    ASSERT_EQ(restored.size(), before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(restored[i]->toDictionary(), before[i]) << "action " << i << " is back whole";
        // The saved row is compared as well, since an undo that only changed memory would be lost
        // at the next start.
        EXPECT_EQ(*savedRow(restored[i]->id()), before[i]) << "and so is its row";
    }
    EXPECT_FALSE(item("undoItem")->isEnabled()) << "the shift was one step";
}

// Two tabs edit different scenarios in one shared store. Were an undo to put back the whole store
// as its tab last saw it, the other tab's edit would vanish with it.
TEST_F(WindowFixture, UndoInOneTabKeepsTheOtherTabsEdits)
{
    Scenario s1 = addScenario("One", {"a1"});
    Scenario s2 = addScenario("Two", {"b1"});
    open();
    ViewController* first = tabs().currentEditor();
    first->selectScenario(s1.id);
    ViewController* second = tabs().addRunner();
    second->selectScenario(s2.id);
    settle();

    const Point p1{10, 20}, p2{30, 40};
    // The tab is selected before its action is edited, so that the edit belongs to that tab's
    // history. The local scenario shares its action pointers with the stored one, which makes the
    // push reach the store.
    tabs().selectTab(0);
    s1.actions[0]->point.push(p1);
    tabs().selectTab(1);
    s2.actions[0]->point.push(p2);
    settle();
    // Both histories must hold a step of their own before either is undone.
    ASSERT_TRUE(first->undoHistory().canUndo());
    ASSERT_TRUE(second->undoHistory().canUndo());

    tabs().selectTab(0);
    first->undoHistory().undo();
    pumpEvents();
    // Lets the first undo finish before the second tab starts its own; the stores they write to
    // are the same.
    settle();
    auto now1 = scenarios.scenario(s1.id);
    auto now2 = scenarios.scenario(s2.id);
    EXPECT_EQ(now1->actions[0]->currentPoint(), Point{}) << "the first tab's edit is undone";
    EXPECT_EQ(now2->actions[0]->currentPoint(), p2) << "the second tab's edit stays";
    // The saved row is read back too, so the edit is known to have survived on disk and not just
    // in memory.
    EXPECT_EQ(AutoAction::pointFromText((*savedRow(s2.actions[0]->id()))["point"].get<std::string>()), p2);

    // The second tab's undo takes back only its own edit, not the first tab's undone one.
    tabs().selectTab(1);
    second->undoHistory().undo();
    pumpEvents();
    settle();
    EXPECT_EQ(scenarios.scenario(s2.id)->actions[0]->currentPoint(), Point{});
    EXPECT_EQ(scenarios.scenario(s1.id)->actions[0]->currentPoint(), Point{});
}

TEST_F(WindowFixture, ClosingARunningTabStopsItsRun)
{
    // Atomic because the run sets them from outside the test's own flow. They are locals, so the
    // run must have ended before this function returns.
    std::atomic<bool> entered = false, left = false;
    runClicksUntilStopped(entered, left);
    Scenario s = addScenario("Run", {"wait here"});
    open();
    ViewController* runner = tabs().addRunner();
    runner->selectScenario(s.id);
    runner->runControl().onStart();
    // Closing the tab before the click handler has been entered would test a run that had not
    // properly begun.
    ASSERT_TRUE(pumpUntil([&] { return entered.load(); }));
    EXPECT_TRUE(runCoordinator.activeScenarioId.valueOr(std::nullopt).has_value());

    tabs().closeTab(1);
    // Read straight after closeTab with no pumping, so closing has to wait for the run to end and
    // may not merely ask it to stop.
    EXPECT_TRUE(left.load()) << "the run ended with its tab";
    EXPECT_EQ(tabs().count(), 1);
    EXPECT_FALSE(runCoordinator.activeScenarioId.valueOr(std::nullopt).has_value());

    tabs().closeTab(0);
    EXPECT_EQ(tabs().count(), 1) << "the last tab stays";
}

TEST_F(WindowFixture, OpenTabsComeBackAfterARestart)
{
    Scenario s1 = addScenario("One", {"a"});
    Scenario s2 = addScenario("Two", {"b"});
    open();
    tabs().currentEditor()->selectScenario(s1.id);
    ViewController* second = tabs().addRunner();
    second->selectScenario(s2.id);
    tabs().addRunner();
    tabs().renameTab(2, "Night shift");
    // The runner keys are noted in tab order; after the restart they must come back at the same
    // positions.
    std::vector<std::string> keys;
    for (auto* e : tabs().editors())
        keys.push_back(e->runnerKey());
    // Must come before the window is destroyed, so that the open tabs are stored for the next
    // start.
    window->prepareForQuit();
    window.reset();

    // A new registry built from the preferences knows only what was stored; reusing the fixture's
    // registry would let the tabs return from memory.
    restarted = std::make_unique<RunnerRegistry>(preferences);
    // The services are spelled out here to put the new registry in place of the fixture's, while
    // the stores remain the same.
    window = std::make_unique<MainWindowController>(ShellServices{EditorServices{preferences,
                                                                                 scenarios,
                                                                                 actions,
                                                                                 flowModes,
                                                                                 snapshots,
                                                                                 templates,
                                                                                 tables,
                                                                                 runCoordinator,
                                                                                 NotificationCenter::defaultCenter(),
                                                                                 AppLogger::shared(),
                                                                                 scheduler,
                                                                                 *restarted,
                                                                                 runs,
                                                                                 nullptr,
                                                                                 {}},
                                                                  nullptr,
                                                                  nullptr});
    window->container().restoreSavedRunners();
    auto& t = window->container();
    ASSERT_EQ(t.count(), 3);
    auto* bar = window->findChild<QTabBar*>("runnerTabBar");
    EXPECT_EQ(bar->tabText(0), "Runner1");
    EXPECT_EQ(bar->tabText(1), "Runner2");
    EXPECT_EQ(bar->tabText(2), "Night shift");
    EXPECT_EQ(t.editorAt(0)->currentScenarioId(), s1.id);
    EXPECT_EQ(t.editorAt(1)->currentScenarioId(), s2.id);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(t.editorAt(i)->runnerKey(), keys[static_cast<std::size_t>(i)]);
    // The last tab added was index 2, but the restored window starts on the first one.
    EXPECT_EQ(t.selectedIndex(), 0);
    EXPECT_EQ(AppLogger::shared().activeKey(), keys[0]) << "the log follows the selected tab";
    // An index past the end is brought down to the last tab: 7 becomes 2 with three tabs, and the
    // log's active key moves along.
    t.selectTab(7);
    EXPECT_EQ(t.selectedIndex(), 2);
    EXPECT_EQ(AppLogger::shared().activeKey(), keys[2]);
    window.reset();
}

}  // namespace

namespace {

// Uses real clicks on a tab's two buttons and on rows of the managers they open, then checks that
// the choice, and what a manager deletes, land in that tab.
TEST_F(WindowFixture, EachTabsButtonsOpenItsOwnScenarioAndFlowModeManagers)
{
    Scenario morning = addScenario("Morning", {"m"});
    Scenario evening = addScenario("Evening", {"e1", "e2"});
    // The added mode comes after one that is there already, hence row and index 1 further down.
    flowModes.withFlowModes(
        [](std::vector<FlowModePtr>& modes) { modes.push_back(std::make_shared<FlowMode>(newIdentifier(), "Night")); });
    flowModes.save();
    open();
    ViewController* editor = tabs().currentEditor();
    editor->selectScenario(scenarios.allScenarios().front().id);
    // Takes screen coordinates, since xdotool moves the real pointer, and the click goes to
    // whatever window lies on top there.
    auto click = [&](QPoint global) {
        pumpEvents();
        auto result = runProcess(
            {"xdotool", "mousemove", std::to_string(global.x()), std::to_string(global.y()), "click", "1"}, {}, "", 5s);
        ASSERT_EQ(result.exitCode, 0) << result.output;
    };
    auto* button = editor->findChild<QPushButton*>("scenarioButton");
    click(button->mapToGlobal(button->rect().center()));
    ScenarioListEditorWindowController* manager = nullptr;
    // The manager is created by the click, so the search is repeated until it is found. Exposure
    // is awaited too, because a click on a row needs the window to be on the screen.
    ASSERT_TRUE(pumpUntil(
        [&] {
            manager = dynamic_cast<ScenarioListEditorWindowController*>(
                editor->findChild<QWidget*>("ScenarioManagerWindow"));
            return manager && manager->isVisible() && manager->windowHandle() && manager->windowHandle()->isExposed();
        },
        20s));
    ASSERT_EQ(manager->selectedSelections().size(), 1u);
    EXPECT_EQ(manager->selectedSelections().front().id, scenarios.allScenarios().front().id);

    // Choosing a row makes it the tab's scenario.
    auto* outline = manager->outlineView();
    // Outline items are found by a string key, in which a scenario's id follows the prefix s:.
    QModelIndex row = manager->outlineModel()->indexOfItem(std::string("s:") + evening.id);
    click(outline->viewport()->mapToGlobal(outline->visualRect(row).center()));
    ASSERT_TRUE(pumpUntil([&] { return editor->currentScenarioId() == evening.id; }));
    EXPECT_EQ(button->text(), "Evening");
    EXPECT_EQ(editor->actions.valueOr({}).size(), 2u);

    // What the manager changes is one undo step of its tab (once the saves that choosing a scenario
    // holds back have been written).
    pumpEvents();
    scheduler.advance(2s);
    // Answers the confirmation in code; a dialog would wait for a person.
    manager->confirmDeletion = [](const QString&, const QString&) {
        return true;
    };
    // Selects the other scenario, so the one deleted is not the tab's current one.
    manager->reload({{ScenarioListEditorWindowController::SelectionKind::scenario, morning.id}});
    manager->onDelete();
    ASSERT_EQ(scenarios.allScenarios().size(), 1u);
    pumpEvents();
    ASSERT_TRUE(editor->undoHistory().canUndo());
    editor->undoHistory().undo();
    pumpEvents();
    EXPECT_EQ(scenarios.allScenarios().size(), 2u) << "the tab undoes what its manager did";
    // Closed before the next click, as a manager lying over the tab's button would receive it
    // instead.
    manager->close();

    auto* modeButton = editor->findChild<QPushButton*>("flowModeButton");
    click(modeButton->mapToGlobal(modeButton->rect().center()));
    FlowModeListEditorWindowController* modes = nullptr;
    ASSERT_TRUE(pumpUntil(
        [&] {
            modes = dynamic_cast<FlowModeListEditorWindowController*>(
                editor->findChild<QWidget*>("FlowModeListEditorWindow"));
            return modes && modes->isVisible() && modes->windowHandle() && modes->windowHandle()->isExposed();
        },
        20s));
    auto* list = modes->tableView();
    click(list->viewport()->mapToGlobal(list->visualRect(list->model()->index(1, 0)).center()));
    ASSERT_TRUE(pumpUntil([&] { return editor->currentFlowModeIndex() == 1; }));
    EXPECT_EQ(modeButton->text(), "Night");
    pumpEvents();
    saveScreenshot(*modes, "flow-mode-manager-from-tab");
    modes->close();

    // Another tab has windows of its own.
    ViewController* second = tabs().addRunner();
    second->onShowScenarioManager();
    auto* other
        = dynamic_cast<ScenarioListEditorWindowController*>(second->findChild<QWidget*>("ScenarioManagerWindow"));
    ASSERT_TRUE(other);
    EXPECT_NE(other, manager);
    other->close();
}

}  // namespace

namespace {

TEST_F(WindowFixture, TheActionListsContextMenuActsOnTheClickedRows)
{
    Scenario s = addScenario("List", {"a", "b", "c"});
    open();
    ViewController* editor = tabs().currentEditor();
    auto* table = editor->findChild<QTableView*>("tableView");
    // Sums up the list as one string, so order, count and disabled state are compared together:
    // three actions with the last one off read as a b c(off).
    auto names = [&] {
        std::string out;
        for (const auto& a : editor->actions.valueOr({}))
            out += (out.empty() ? "" : " ") + a->name() + (a->currentDisabled() ? "(off)" : "");
        return out;
    };
    auto rightClick = [&](QPoint local) {
        pumpEvents();
        QPoint global = table->viewport()->mapToGlobal(local);
        auto r = runProcess(
            {"xdotool", "mousemove", std::to_string(global.x()), std::to_string(global.y()), "click", "3"}, {}, "", 5s);
        ASSERT_EQ(r.exitCode, 0) << r.output;
    };
    QMenu* menu = editor->findChild<QMenu*>("actionContextMenu");
    ASSERT_TRUE(menu);
    // An action shown in a menu need not be its child, so the menu's own action list is searched
    // by object name when findChild gives nothing.
    auto item = [&](const char* name) {
        return menu->findChild<QAction*>(name) ? menu->findChild<QAction*>(name) : [&] {
            for (QAction* a : menu->actions())
                if (a->objectName() == name)
                    return a;
            return static_cast<QAction*>(nullptr);
        }();
    };

    // On the second row: the row's operations; below the last row: only adding.
    rightClick(table->visualRect(table->model()->index(1, 0)).center());
    ASSERT_TRUE(pumpUntil([&] { return menu->isVisible(); }));
    EXPECT_TRUE(item("insertAboveMenuItem")->isVisible());
    EXPECT_TRUE(item("deleteActionMenuItem")->isVisible());
    EXPECT_FALSE(item("appendMenuItem")->isVisible());
    pumpEvents();
    // The popup is a top-level window of its own, so the whole root window is captured instead of
    // the main window.
    runProcess(
        {"import", "-window", "root", std::string(ZEMBLARO_SCREENSHOT_DIR) + "/action-context-menu.png"}, {}, "", 10s);
    QAction* del = item("deleteActionMenuItem");
    // Maps the item's rectangle to the screen and clicks it for real, so the menu's connection to
    // the delete operation is tested as well.
    QPoint at = menu->mapToGlobal(menu->actionGeometry(del).center());
    runProcess({"xdotool", "mousemove", std::to_string(at.x()), std::to_string(at.y()), "click", "1"}, {}, "", 5s);
    ASSERT_TRUE(pumpUntil([&] { return names() == "a c"; })) << names();
    EXPECT_FALSE(savedRow(s.actions[1]->id())) << "a deleted action's row goes";
    settle();

    // With two short rows left, 10 pixels above the bottom of the viewport is empty space below
    // the list.
    rightClick(QPoint(40, table->viewport()->height() - 10));
    ASSERT_TRUE(pumpUntil([&] { return menu->isVisible(); }));
    EXPECT_TRUE(item("appendMenuItem")->isVisible());
    EXPECT_FALSE(item("deleteActionMenuItem")->isVisible());
    menu->hide();

    // The operations themselves, as the menu calls them.
    editor->listEditing().duplicateAction(0);
    EXPECT_EQ(names(), "a a c");
    EXPECT_EQ(editor->selectedRow(), 1);
    EXPECT_NE(editor->actions.valueOr({})[1]->id(), s.actions[0]->id());
    editor->listEditing().insertAction(ActionType::plain(ActionType::Kind::key), 0);
    EXPECT_EQ(names(), "Key a a c");
    // Row 2 is selected and row 3 is clicked, so only the c at index 3 is switched off. A click
    // inside the selection is a different case.
    editor->selectRow(2);
    editor->listEditing().toggleDisabled(
        editor->listEditing().rowsForClick(3));  // outside the selection: that row alone
    EXPECT_EQ(names(), "Key a a c(off)");
    EXPECT_EQ(editor->selectedRow(), 2) << "the selection stays";
    EXPECT_TRUE((*savedRow(editor->actions.valueOr({})[3]->id()))["disabled"].get<bool>());
    // Closes the step of the toggle, so the undo takes back that alone and leaves the inserted and
    // duplicated actions in place.
    settle();
    editor->undoHistory().undo();
    settle();
    EXPECT_EQ(names(), "Key a a c");
}

}  // namespace

TEST_F(WindowFixture, CopyAndPasteKeysCopyTheSelectedActionsBelowTheSelection)
{
    addScenario("Daily", {"a", "b", "c"});
    open();
    ViewController* editor = tabs().currentEditor();
    // Plain text on the clipboard must leave Paste disabled, which also gives the test a known
    // start whatever the clipboard held before.
    QGuiApplication::clipboard()->setText("nothing to paste");
    ASSERT_TRUE(pumpUntil([&] { return !item("pasteItem")->isEnabled(); }));
    editor->selectRow(0);
    pumpEvents();
    EXPECT_TRUE(item("copyItem")->isEnabled());
    // Copy and paste keys act on the focused widget, so the table needs the focus for the selected
    // rows to be meant.
    editor->findChild<QTableView*>("tableView")->setFocus();

    press("ctrl+c");
    // The clipboard change arrives through events; Paste becoming enabled shows that the copied
    // actions are there.
    ASSERT_TRUE(pumpUntil([&] { return item("pasteItem")->isEnabled(); }));
    // Moving the selection to row 1 separates the source from the target: the copy of a has to
    // land at index 2, below b, giving a, b, a, c.
    editor->selectRow(1);
    pumpEvents();
    press("ctrl+v");
    ASSERT_TRUE(pumpUntil([&] { return editor->actions.valueOr({}).size() == 4; }));
    std::vector<std::string> names;
    for (const auto& a : editor->actions.valueOr({}))
        names.push_back(a->name());
    EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "a", "c"}));
    // The pasted action needs its own id, as two actions under one id could not have separate
    // saved rows.
    EXPECT_NE(editor->actions.valueOr({})[2]->id(), editor->actions.valueOr({})[0]->id());
}

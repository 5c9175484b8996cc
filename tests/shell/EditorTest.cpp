#include "shell/DesktopFixture.h"

#include "editor/ViewController.h"

#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace zemblaro;
using namespace zemblaro::testing;

namespace {

struct EditorFixture : ::testing::Test, DesktopFixture
{
    std::unique_ptr<ViewController> editor;

    ViewController& open()
    {
        editor = std::make_unique<ViewController>(editorServices());
        editor->resize(1000, 640);
        editor->show();
        pumpEvents();
        return *editor;
    }

    QString text(const char* objectName) const
    {
        if (auto* b = editor->findChild<QPushButton*>(objectName))
            return b->text();
        if (auto* l = editor->findChild<QLabel*>(objectName))
            return l->text();
        return "(none)";
    }

    double savedDelay(const AutoActionPtr& a)
    {
        auto row = savedRow(a->id());
        return row ? (*row)["delay"].get<double>() : -1;
    }
};

TEST_F(EditorFixture, ToolbarCarriesTheNamedControlsAndTheirTexts)
{
    addScenario("Daily", {"a"});
    open();

    struct Case
    {
        const char* name;
        const char* tooltip;
    };

    for (const Case& c : {Case{"scenarioButton", "Manage scenarios"},
                          Case{"flowModeButton", "Manage flow modes"},
                          Case{"settingsButton", "Settings"},
                          Case{"variablesButton", "Manage variables"},
                          Case{"tablesButton", "Manage tables"},
                          Case{"sharedScriptsButton", "Manage shared scripts"},
                          Case{"datePicker", "Auto-start time — sequence runs when this time is reached"}}) {
        auto* w = editor->findChild<QWidget*>(c.name);
        ASSERT_TRUE(w) << c.name;
        EXPECT_EQ(w->toolTip().toStdString(), c.tooltip) << c.name;
        EXPECT_TRUE(w->isVisible()) << c.name;
    }
    EXPECT_EQ(text("scenarioButton"), "Daily");
    EXPECT_EQ(text("flowModeButton"), "Default Mode");
    EXPECT_EQ(text("flowModeLabel"), "모드");
    EXPECT_EQ(text("scenarioLabel"), "Scenario");
    EXPECT_FALSE(editor->findChild<QWidget*>("groupTab")->isVisible());
    for (const char* name : {"tableView", "detailContainer", "logToggleButton", "startButton"})
        EXPECT_TRUE(editor->findChild<QWidget*>(name)) << name;
    saveScreenshot(*editor, "editor-toolbar");
}

TEST_F(EditorFixture, WithoutScenariosOrFlowModesTheButtonsAskToManageThem)
{
    flowModes.setFlowModes({});
    open();
    EXPECT_EQ(text("scenarioButton"), "Manage scenarios");
    EXPECT_EQ(text("flowModeButton"), "Manage flow modes");
    EXPECT_TRUE(editor->actions.valueOr({AutoAction::create(ActionType{}, "x")}).empty());
    EXPECT_EQ(editor->findChild<QTableView*>("tableView")->model()->rowCount(), 0);
    EXPECT_EQ(text("detailPlaceholder"), "Select an action from the left");
    EXPECT_EQ(editor->selectedRow(), -1);
}

TEST_F(EditorFixture, BindingSavesEveryActionAtOnceAndAgainWhenTheWindowEnds)
{
    Scenario s = addScenario("S", {"a", "b"});
    open();
    for (const auto& a : s.actions)
        EXPECT_TRUE(savedRow(a->id())) << "saved at once by the binding";
    for (const auto& a : s.actions)
        actions.deleteRow(a->id());
    scheduler.advance(499ms);
    EXPECT_FALSE(savedRow(s.actions[0]->id()));
    scheduler.advance(1ms);
    for (const auto& a : s.actions)
        EXPECT_TRUE(savedRow(a->id())) << "and again when its window ends";
    scheduler.advance(1s);

    // Two edits within one window: the first at once, the latest when the window ends.
    const auto& a = s.actions[0];
    a->delay.push(1);
    EXPECT_EQ(savedDelay(a), 1);
    a->delay.push(2);
    a->delay.push(3);
    EXPECT_EQ(savedDelay(a), 1);
    scheduler.advance(500ms);
    EXPECT_EQ(savedDelay(a), 3);
    scheduler.advance(1s);

    // A field the binding does not watch waits for the next save.
    a->fastMode.push(true);
    EXPECT_FALSE((*savedRow(a->id()))["fastMode"].get<bool>());
}

TEST_F(EditorFixture, RebindingAndClosingKeepAnEditHeldInItsWindow)
{
    Scenario s = addScenario("S", {"a"});
    open();
    scheduler.advance(2s);
    const auto& a = s.actions[0];
    a->delay.push(4);
    a->delay.push(5);  // held
    editor->bindCurrentScenarioActions();
    EXPECT_EQ(savedDelay(a), 5) << "a rebinding writes the held edit first";
    scheduler.advance(2s);

    a->delay.push(6);
    a->delay.push(7);
    editor.reset();
    EXPECT_EQ(savedDelay(a), 7) << "closing the tab writes it too";
    scheduler.advance(2s);
}

TEST_F(EditorFixture, RequestedRowsAreClampedToTheList)
{
    addScenario("S", {"a", "b", "c"});
    open();

    struct Case
    {
        std::optional<std::int64_t> asked;
        std::int64_t selected;
    };

    for (const Case& c : {Case{std::nullopt, 0}, Case{2, 2}, Case{9, 2}, Case{-4, 0}}) {
        editor->bindCurrentScenarioActions(c.asked);
        EXPECT_EQ(editor->selectedRow(), c.selected) << (c.asked ? *c.asked : 999);
    }
}

TEST_F(EditorFixture, AddAndDuplicateNameTheNewScenarioAndMakeItCurrent)
{
    std::vector<std::string> logged;
    AppLogger::shared().setSink([&](const std::string& line) { logged.push_back(line); });
    open();  // no scenario at all
    editor->addEmptyScenario();
    EXPECT_EQ(text("scenarioButton"), "New Scenario");

    Scenario daily = addScenario("Daily", {"x", "y"});
    pumpEvents();
    editor->selectScenario(daily.id);
    editor->duplicateCurrentScenario();
    auto all = scenarios.allScenarios();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all.back().name, "Daily copy");
    EXPECT_EQ(editor->currentScenarioIndex(), 2);
    EXPECT_EQ(editor->currentScenarioId(), all.back().id);
    EXPECT_EQ(all.back().actions.size(), 2u);
    EXPECT_NE(all.back().actions[0]->id(), daily.actions[0]->id());
    EXPECT_EQ(preferences.stringValue(ViewController::kLastScenarioIdKey), all.back().id);

    addScenario("Daily copy 2", {});
    pumpEvents();

    struct Case
    {
        const char* name;
        const char* copy;
    };

    for (const Case& c : {Case{"Daily", "Daily copy 3"}, Case{"Other", "Other copy"}})
        EXPECT_EQ(editor->uniqueCopyName(c.name), c.copy) << c.name;

    editor->selectScenario(daily.id);
    editor->addEmptyScenario();
    EXPECT_EQ(scenarios.allScenarios().back().name, "New Daily");
    EXPECT_EQ(text("scenarioButton"), "New Daily");
    AppLogger::shared().setSink(nullptr);
    auto has = [&](const std::string& message) {
        return std::any_of(logged.begin(), logged.end(), [&](const std::string& l) { return l.ends_with(message); });
    };
    EXPECT_TRUE(has("➕ Scenario added: New Scenario"));
    EXPECT_TRUE(has("➕ Scenario duplicated: Daily → Daily copy"));
    EXPECT_TRUE(has("➕ Scenario added: New Daily"));
}

TEST_F(EditorFixture, FollowsItsScenarioByIdentifierThroughChangesMadeElsewhere)
{
    Scenario first = addScenario("First", {"f"});
    Scenario second = addScenario("Second", {"s"});
    open();
    editor->selectScenario(second.id);
    ASSERT_EQ(editor->currentScenarioIndex(), 1);

    // Elsewhere the first scenario is deleted: the editor stays on its own scenario.
    scenarios.deleteScenario(first.id);
    ASSERT_TRUE(pumpUntil([&] { return editor->currentScenarioIndex() == 0; }));
    EXPECT_EQ(editor->currentScenarioId(), second.id);
    EXPECT_EQ(text("scenarioButton"), "Second");
    EXPECT_EQ(editor->actions.valueOr({}).at(0)->id(), second.actions[0]->id());

    // Its own scenario is deleted: it takes the first one and binds it.
    Scenario third = addScenario("Third", {"t"});
    scenarios.deleteScenario(second.id);
    ASSERT_TRUE(pumpUntil([&] {
        auto bound = editor->actions.valueOr({});
        return !bound.empty() && bound[0]->id() == third.actions[0]->id();
    }));
    EXPECT_EQ(editor->currentScenarioId(), third.id);
    EXPECT_EQ(*editor->undoCoordinator().lastSnapshot(), editor->makeUndoSnapshot())
        << "a change made elsewhere is part of the baseline, no step of this tab";

    // The one step of this tab was its switch to the second scenario; undoing it brings back
    // none of the scenarios deleted elsewhere.
    ASSERT_TRUE(editor->canUndo());
    editor->undo();
    scheduler.advance(1s);
    ASSERT_EQ(scenarios.allScenarios().size(), 1u);
    EXPECT_EQ(editor->currentScenarioId(), third.id);
}

}  // namespace

namespace {

TEST_F(EditorFixture, ChoosingTheCurrentScenarioAgainChangesNothing)
{
    Scenario first = addScenario("First", {"a", "b"});
    Scenario second = addScenario("Second", {"c"});
    open();
    scheduler.advance(2s);
    editor->selectRow(1);  // differs from the baseline, which saw row 0
    auto baseline = *editor->undoCoordinator().lastSnapshot();
    editor->selectScenarioFromManager(first.id);
    EXPECT_EQ(*editor->undoCoordinator().lastSnapshot(), baseline);
    EXPECT_EQ(editor->selectedRow(), 1) << "no rebinding either";

    editor->selectScenarioFromManager("not a scenario");
    EXPECT_EQ(editor->currentScenarioId(), first.id);
    editor->selectScenarioFromManager(second.id);
    EXPECT_EQ(editor->currentScenarioId(), second.id);
    EXPECT_EQ(*editor->undoCoordinator().lastSnapshot(), editor->makeUndoSnapshot()) << "a switch resets the baseline";
}

}  // namespace

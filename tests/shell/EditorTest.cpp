/*
 * Drives a ViewController over stores of scenarios, flow modes, actions and preferences, and
 * checks its toolbar, its saving of edits, its following of scenarios and its undo steps. A test
 * usually fills the stores first, then calls open(), because the helpers that look inside the
 * editor need one to exist. Time is moved by hand with scheduler.advance and queued events are
 * delivered with pumpEvents, so save windows and undo steps fall at chosen moments. Results are
 * read from the widgets, from the live action objects and from the saved rows, since an edit can
 * be in the object while its row still holds the older value.
 */
#include "shell/DesktopFixture.h"

#include "core/Identifier.h"
#include "editor/ActionKinds.h"
#include "editor/EditorTexts.h"
#include "editor/ViewController.h"

#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>

#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

using namespace std::chrono_literals;
using namespace zemblaro;
using namespace zemblaro::testing;

namespace {

// Bases are built before members and destroyed after them, so the editor goes before the
// DesktopFixture base does, and the base's directory exists when the probe opens its file.
struct EditorFixture : ::testing::Test, DesktopFixture
{
    std::unique_ptr<ViewController> editor;

    // Replaces any earlier editor, shows the new one and delivers pending events, so that widget
    // visibility and the first binding can be checked on return. Scenarios added before this call
    // are the ones the editor starts with.
    ViewController& open()
    {
        editor = std::make_unique<ViewController>(editorServices());
        editor->resize(1000, 640);
        editor->show();
        pumpEvents();
        return *editor;
    }

    // Looks for a push button of that name first and then for a label, at any depth below the
    // editor. A widget of another class, such as a tool button, is not found and gives "(none)",
    // which fails a comparison legibly where a null pointer would crash.
    QString text(const char* objectName) const
    {
        if (auto* b = editor->findChild<QPushButton*>(objectName))
            return b->text();
        if (auto* l = editor->findChild<QLabel*>(objectName))
            return l->text();
        return "(none)";
    }

    // Reads the delay from the stored row, not from the object, which may already hold a newer
    // value. A missing row gives -1, so it can't pass for a saved delay of 0.
    double savedDelay(const AutoActionPtr& a)
    {
        auto row = savedRow(a->id());
        return row ? (*row)["delay"].get<double>() : -1;
    }

    // Raised whenever a connection other than this one has written the action store's file.
    std::int64_t actionFileVersion() { return probe.execAndGet("PRAGMA data_version").getInt64(); }

    // A connection of its own, because data_version tells a connection about commits made by
    // others and its values compare only within one connection. Opened read-only, it neither
    // creates the file nor adds writes of its own to what is being counted.
    SQLite::Database probe{dir.path() / "actions.sqlite3", SQLite::OPEN_READONLY};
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
        // The search takes the plain QWidget type, as the named controls are of several classes.
        // isVisible holds only when the parents are shown too, so this relies on open() having
        // shown the editor.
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
    // The flow modes are emptied before the editor is built, and no scenario is added, so both
    // buttons have no name to show and fall back to their prompts.
    flowModes.setFlowModes({});
    open();
    EXPECT_EQ(text("scenarioButton"), "Manage scenarios");
    EXPECT_EQ(text("flowModeButton"), "Manage flow modes");
    // The fallback list holds one action, so a value that was never set would come out non-empty
    // and fail here; only a list that was really set to empty passes.
    EXPECT_TRUE(editor->actions.valueOr({AutoAction::create(ActionType{}, "x")}).empty());
    EXPECT_EQ(editor->findChild<QTableView*>("tableView")->model()->rowCount(), 0);
    EXPECT_EQ(text("detailPlaceholder"), "Select an action from the left");
    EXPECT_EQ(editor->selectedRow(), -1);
}

TEST_F(EditorFixture, BindingReadsAndARealEditIsSavedAtOnceThenOncePerWindow)
{
    Scenario s = addScenario("S", {"a", "b"});
    Scenario other = addScenario("T", {"c"});
    // The rows of a program that has been used; one holds a value the scenario file lacks.
    for (const auto& a : {s.actions[0], s.actions[1], other.actions[0]})
        actions.save(*a);
    // A separate object with the identifier of the second action: saving it changes the row alone,
    // and the scenario's own action keeps its old delay until the editor restores it from that
    // row.
    AutoAction stored(s.actions[1]->id(), ActionType::plain(ActionType::Kind::click), "b");
    stored.delay.push(4);
    actions.save(stored);
    // Taken after the rows are prepared and before the editor opens, so that any write by the
    // first binding would show as a different version.
    const auto version = actionFileVersion();

    open();
    EXPECT_EQ(s.actions[1]->currentDelay(), 4) << "restored from its row";
    // Two seconds are longer than the 500 ms save window, so a write that the binding had merely
    // put off would have happened before the version is compared.
    scheduler.advance(2s);
    pumpEvents();
    editor->bindCurrentScenarioActions();
    // Pushing the value a field already has must count as no edit: neither a write nor an undo
    // step may come of it.
    s.actions[0]->delay.push(s.actions[0]->currentDelay());
    s.actions[0]->text.push(s.actions[0]->currentText());
    scheduler.advance(2s);
    pumpEvents();
    EXPECT_EQ(actionFileVersion(), version) << "binding, rebinding and a value pushed again write nothing";
    EXPECT_FALSE(editor->undoHistory().canUndo()) << "and record no step";

    // Two edits within one window: the first at once, the latest when the window ends.
    const auto& a = s.actions[0];
    // The first edit writes 1 at once and opens a 500 ms window. The 2 and 3 that follow are held,
    // so the row stays at 1 through 499 ms and becomes 3 at 500 ms; the 2 is never seen in it.
    a->delay.push(1);
    EXPECT_EQ(savedDelay(a), 1);
    a->delay.push(2);
    a->delay.push(3);
    EXPECT_EQ(savedDelay(a), 1);
    scheduler.advance(499ms);
    EXPECT_EQ(savedDelay(a), 1);
    scheduler.advance(1ms);
    EXPECT_EQ(savedDelay(a), 3);
    // The delivery opened the next window: a change in it waits for its end.
    scheduler.advance(100ms);
    a->delay.push(4);
    EXPECT_EQ(savedDelay(a), 3);
    // The 4 came 100 ms into the window opened by the last delivery, so 400 ms more reach its end.
    // The wait is counted from the window's start, not from the edit.
    scheduler.advance(400ms);
    EXPECT_EQ(savedDelay(a), 4);
    scheduler.advance(1s);

    // A field the binding does not watch waits for the next save.
    a->fastMode.push(true);
    // The object already holds true while the row still says false, since this push alone triggers
    // no save.
    EXPECT_FALSE((*savedRow(a->id()))["fastMode"].get<bool>());
}

TEST_F(EditorFixture, ShowingTheFormOfEveryKindOfActionWritesNothing)
{
    // One new action of every kind the menus offer, saved as a used program has them.
    Scenario s{newIdentifier(), "Every kind", {}};
    for (const auto& entry : insertEntries(true)) {
        auto a = makeDefaultAction(entry.type, preferences);
        // These two forms fill in an empty text when shown, which is an edit of the action; an
        // action that was shown once holds the filled-in text.
        if (entry.type.kind == ActionType::Kind::openBrowser)
            a->text.push("|0,0,1024,768");
        if (entry.type.kind == ActionType::Kind::nextScenario)
            a->text.push("@moves\n|");
        actions.save(*a);
        s.actions.push_back(a);
    }
    // The scenario is put into the tree directly, with its actions as built above, and their rows
    // are already saved, so opening the editor finds nothing new to write.
    scenarios.withTree([&](std::vector<ScenarioNode>& tree) { tree.emplace_back(s); });
    scenarios.save();
    open();
    for (std::int64_t row = 0; row < static_cast<std::int64_t>(s.actions.size()); ++row) {
        // The version and the action's contents are taken anew for each row, so a write is blamed
        // on the form that caused it and not on the forms shown after it.
        const auto version = actionFileVersion();
        const auto before = s.actions[static_cast<std::size_t>(row)]->toDictionary();
        editor->selectRow(row);
        editor->showDetailForSelection();
        pumpEvents();
        // One second outlasts the save window, which brings out a write that showing the form had
        // only delayed.
        scheduler.advance(1s);
        pumpEvents();
        EXPECT_EQ(actionFileVersion(), version) << "the form of " << s.actions[static_cast<std::size_t>(row)]->name();
        EXPECT_EQ(s.actions[static_cast<std::size_t>(row)]->toDictionary().dump(), before.dump());
    }
    EXPECT_FALSE(editor->undoHistory().canUndo());
}

TEST_F(EditorFixture, AnEditIsOneUndoStepOnceItsEventIsOver)
{
    Scenario s = addScenario("S", {"a", "b"});
    open();
    scheduler.advance(2s);
    pumpEvents();
    const auto& a = s.actions[1];

    // A pick sets the area's centre and its size in one event: one step for both.
    a->point.push({40, 50});
    a->count.push(3000200);
    // Delivering events ends the event in which both pushes were made, and that is when they are
    // recorded together as one step.
    pumpEvents();
    ASSERT_TRUE(editor->undoHistory().canUndo());
    scheduler.advance(2s);
    pumpEvents();
    editor->undoHistory().undo();
    scheduler.advance(1s);
    pumpEvents();
    // Read from the store again by the scenario's identifier, so the check sees the library as
    // undo left it and does not depend on the object held in a being the one restored.
    auto restored = scenarios.scenario(s.id)->actions[1];
    EXPECT_EQ(restored->currentPoint(), Point{});
    EXPECT_EQ(restored->currentCount(), 1);
    EXPECT_FALSE(editor->undoHistory().canUndo()) << "one Ctrl+Z took back both";
    EXPECT_EQ(AutoAction::pointFromText((*savedRow(a->id()))["point"].get<std::string>()), Point{});

    // An edit followed at once by an operation is a step of its own, before the operation's.
    auto b = scenarios.scenario(s.id)->actions[0];
    b->delay.push(6);
    // No events are delivered between the delay edit and this deletion, so the edit is still
    // unrecorded when the deletion starts. It has to be recorded first; otherwise one undo would
    // take back both.
    editor->listEditing().deleteActions({1});
    pumpEvents();
    editor->undoHistory().undo();
    scheduler.advance(1s);
    EXPECT_EQ(scenarios.scenario(s.id)->actions.size(), 2u) << "the deletion is undone";
    EXPECT_EQ(scenarios.scenario(s.id)->actions[0]->currentDelay(), 6) << "the edit before it stays";
    pumpEvents();
    // The second undo reaches the edit's own step: the first brought back two actions with the
    // delay at 6, and this one returns the delay to 0.
    editor->undoHistory().undo();
    scheduler.advance(1s);
    EXPECT_EQ(scenarios.scenario(s.id)->actions[0]->currentDelay(), 0);
}

TEST_F(EditorFixture, RebindingAndClosingKeepAnEditHeldInItsWindow)
{
    Scenario s = addScenario("S", {"a"});
    open();
    // Lets any window opened at the start run out, so that the next push is written at once and
    // the one after it is the held one.
    scheduler.advance(2s);
    const auto& a = s.actions[0];
    a->delay.push(4);
    a->delay.push(5);  // held
    editor->bindCurrentScenarioActions();
    EXPECT_EQ(savedDelay(a), 5) << "a rebinding writes the held edit first";
    scheduler.advance(2s);

    a->delay.push(6);
    a->delay.push(7);
    // Destroying the editor must write the held 7 itself, because no time passes before the row is
    // read. The action outlives the editor through the test's own copy of the scenario.
    editor.reset();
    EXPECT_EQ(savedDelay(a), 7) << "closing the tab writes it too";
    // Runs whatever the scheduler still holds now that the editor is gone; a leftover callback
    // must not reach into it.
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

    // With three actions the valid rows are 0 to 2: no request gives 0, 2 stays, 9 comes down to 2
    // and -4 goes up to 0.
    for (const Case& c : {Case{std::nullopt, 0}, Case{2, 2}, Case{9, 2}, Case{-4, 0}}) {
        editor->bindCurrentScenarioActions(c.asked);
        // 999 only stands for "no row asked" in the failure message.
        EXPECT_EQ(editor->selectedRow(), c.selected) << (c.asked ? *c.asked : 999);
    }
}

TEST_F(EditorFixture, AddAndDuplicateNameTheNewScenarioAndMakeItCurrent)
{
    std::vector<std::string> logged;
    AppLogger::shared().setSink([&](const std::string& line) { logged.push_back(line); });
    open();  // no scenario at all
    // With no current scenario the new one gets the plain name; further down, with "Daily"
    // current, the same call gives "New Daily".
    editor->addEmptyScenario();
    EXPECT_EQ(text("scenarioButton"), "New Scenario");

    Scenario daily = addScenario("Daily", {"x", "y"});
    pumpEvents();
    editor->selectScenario(daily.id);
    editor->duplicateCurrentScenario();
    auto all = scenarios.allScenarios();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all.back().name, "Daily copy");
    // The library now holds "New Scenario", "Daily" and "Daily copy" in that order, so the copy at
    // index 2 is current.
    EXPECT_EQ(editor->currentScenarioIndex(), 2);
    EXPECT_EQ(editor->currentScenarioId(), all.back().id);
    EXPECT_EQ(all.back().actions.size(), 2u);
    // The copied actions need identifiers of their own, as saved rows are looked up by identifier
    // and a shared one would tie the copy to its original.
    EXPECT_NE(all.back().actions[0]->id(), daily.actions[0]->id());
    EXPECT_EQ(preferences.stringValue(EditorTexts::kLastScenarioIdKey), all.back().id);

    addScenario("Daily copy 2", {});
    pumpEvents();

    struct Case
    {
        const char* name;
        const char* copy;
    };

    // "Daily copy" and "Daily copy 2" are taken, so the next free name ends in 3. "Other" has no
    // copy yet and gets no number.
    for (const Case& c : {Case{"Daily", "Daily copy 3"}, Case{"Other", "Other copy"}})
        EXPECT_EQ(editor->uniqueCopyName(c.name), c.copy) << c.name;

    editor->selectScenario(daily.id);
    editor->addEmptyScenario();
    EXPECT_EQ(scenarios.allScenarios().back().name, "New Daily");
    EXPECT_EQ(text("scenarioButton"), "New Daily");
    AppLogger::shared().setSink(nullptr);
    auto has = [&](const std::string& message) {
        // Only the end of a line is compared, so anything the logger puts before the message does
        // not matter.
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
    // The editor hears of the deletion through queued events, so the test pumps until its index
    // moves from 1 to 0; the identifier stays the same while the position changes.
    ASSERT_TRUE(pumpUntil([&] { return editor->currentScenarioIndex() == 0; }));
    EXPECT_EQ(editor->currentScenarioId(), second.id);
    EXPECT_EQ(text("scenarioButton"), "Second");
    EXPECT_EQ(editor->actions.valueOr({}).at(0)->id(), second.actions[0]->id());

    // Its own scenario is deleted: it takes the first one and binds it.
    Scenario third = addScenario("Third", {"t"});
    scenarios.deleteScenario(second.id);
    // The index can't signal this change: the second scenario was at 0, and the third moves to 0
    // when it goes. The test therefore waits until the third one's action is bound.
    ASSERT_TRUE(pumpUntil([&] {
        auto bound = editor->actions.valueOr({});
        return !bound.empty() && bound[0]->id() == third.actions[0]->id();
    }));
    EXPECT_EQ(editor->currentScenarioId(), third.id);
    EXPECT_EQ(*editor->undoHistory().coordinator().lastSnapshot(), editor->undoHistory().makeUndoSnapshot())
        << "a change made elsewhere is part of the baseline, no step of this tab";

    // The one step of this tab was its switch to the second scenario; undoing it brings back
    // none of the scenarios deleted elsewhere.
    ASSERT_TRUE(editor->undoHistory().canUndo());
    editor->undoHistory().undo();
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
    auto baseline = *editor->undoHistory().coordinator().lastSnapshot();
    // A reset baseline would hold row 1 and differ from the copy, and a rebinding without a row
    // would select row 0, so the two checks tell these apart.
    editor->selectScenarioFromManager(first.id);
    EXPECT_EQ(*editor->undoHistory().coordinator().lastSnapshot(), baseline);
    EXPECT_EQ(editor->selectedRow(), 1) << "no rebinding either";

    // An identifier that no scenario has is ignored and the current scenario stays.
    editor->selectScenarioFromManager("not a scenario");
    EXPECT_EQ(editor->currentScenarioId(), first.id);
    editor->selectScenarioFromManager(second.id);
    EXPECT_EQ(editor->currentScenarioId(), second.id);
    EXPECT_EQ(*editor->undoHistory().coordinator().lastSnapshot(), editor->undoHistory().makeUndoSnapshot())
        << "a switch resets the baseline";
}

}  // namespace

namespace {

// How many steps undo can take back; undoes them all.
int undoAll(EditorFixture& f)
{
    int steps = 0;
    // The limit ends the loop if undoing keeps leaving another step. The advance inside lets each
    // undo finish before the next, since changes made while one is being applied are not recorded.
    while (f.editor->undoHistory().canUndo() && steps < 50) {
        f.editor->undoHistory().undo();
        f.scheduler.advance(1s);
        pumpEvents();
        ++steps;
    }
    return steps;
}

TEST_F(EditorFixture, MakingAnotherScenarioCurrentIsOneStepWhenItHasActions)
{
    Scenario first = addScenario("First", {"a"});
    Scenario second = addScenario("Second", {"b", "c"});
    Scenario empty = addScenario("Empty", {});
    open();
    scheduler.advance(2s);
    pumpEvents();

    editor->selectScenarioFromManager(second.id);
    EXPECT_TRUE(editor->undoHistory().canUndo()) << "a switch to a scenario with actions";
    EXPECT_EQ(*editor->undoHistory().coordinator().lastSnapshot(), editor->undoHistory().makeUndoSnapshot())
        << "then the baseline is reset";
    // From the second scenario to the empty one, to the same one again, and then a rebinding: none
    // of these adds a step, so the single step left is the switch away from the first scenario.
    editor->selectScenarioFromManager(empty.id);
    editor->selectScenario(empty.id);
    editor->bindCurrentScenarioActions();
    EXPECT_EQ(undoAll(*this), 1) << "a switch to an empty scenario and a rebinding are no steps";
    EXPECT_EQ(editor->currentScenarioId(), first.id) << "undoing the switch brings its scenario back";

    // The switch of a run is a step too, and keeps the history.
    editor->selectScenario(second.id);
    ASSERT_TRUE(editor->switchToScenario(first.id));
    ASSERT_TRUE(editor->switchToScenario(first.id)) << "a move to the current scenario binds it again";
    // The two steps are the switch to the second scenario and the run's move back to the first;
    // the repeated move adds none.
    EXPECT_EQ(undoAll(*this), 2);

    // While an undo is being applied a switch records nothing.
    editor->selectScenario(second.id);
    editor->selectScenario(first.id);
    editor->undoHistory().undo();
    ASSERT_EQ(editor->currentScenarioId(), second.id);
    // Made before the scheduler advances, while the undo is still being applied. Two switches were
    // recorded and one was undone, so one step must remain afterwards.
    editor->selectScenario(first.id);
    scheduler.advance(1s);
    pumpEvents();
    EXPECT_EQ(undoAll(*this), 1);
}

}  // namespace

namespace {

// Every scenario's name and actions, as the user would compare them.
std::string libraryText(const ScenarioStore& store)
{
    // Includes identifiers and follows the store's order, so a scenario or action that comes back
    // in another place or under a new identifier makes the texts differ.
    std::string text;
    for (const auto& s : store.allScenarios()) {
        text += s.id + " " + s.name + "\n";
        for (const auto& a : s.actions)
            text += "  " + a->toDictionary().dump() + "\n";
    }
    return text;
}

TEST_F(EditorFixture, EachListOperationIsOneStepThatOneUndoTakesBackWhole)
{
    Scenario s = addScenario("S", {"a", "b", "c"});
    // Values other than the defaults give an undo something to lose: an action rebuilt without its
    // point or delay would show in the library's text.
    s.actions[0]->point.push({10, 20});
    s.actions[2]->delay.push(2);
    scenarios.save();
    for (const auto& a : s.actions)
        actions.save(*a);
    open();
    scheduler.advance(2s);
    pumpEvents();
    ASSERT_FALSE(editor->undoHistory().canUndo());

    struct Case
    {
        const char* name;
        std::function<void(ViewController&)> run;
    };

    const std::vector<Case> cases = {
        {"insert",
         [](ViewController& e) {
             e.listEditing().insertAction(ActionType::wait(WaitType::time), 1);
         }},
        {"delete",
         [](ViewController& e) {
             e.listEditing().deleteActions({0, 2});
         }},
        {"duplicate",
         [](ViewController& e) {
             e.listEditing().duplicateActions({0, 1});
         }},
        {"toggle",
         [](ViewController& e) {
             e.listEditing().toggleDisabled({0, 1, 2});
         }},
        {"paste",
         [](ViewController& e) {
             // Copying must add no step of its own, as the case as a whole is expected to be
             // undone by one.
             e.listEditing().copyActions({0, 2});
             e.listEditing().pasteActions(1);
         }},
        {"shift",
         [](ViewController& e) {
             e.positionShift().applyShift(7, -4);
         }},
        {"new scenario",
         [](ViewController& e) {
             e.addEmptyScenario();
         }},
        {"duplicated scenario",
         [](ViewController& e) {
             e.duplicateCurrentScenario();
         }},
    };
    const std::string before = libraryText(scenarios);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one editor and one library, so each starts from the state the previous
        // undo restored, with this scenario current.
        editor->selectScenario(s.id);
        c.run(*editor);
        pumpEvents();
        scheduler.advance(2s);
        pumpEvents();
        // Without this check an operation that did nothing would pass the later comparison with
        // the text from before.
        ASSERT_NE(libraryText(scenarios), before) << "the operation changed the library";
        EXPECT_EQ(undoAll(*this), 1) << "as one step";
        EXPECT_EQ(libraryText(scenarios), before) << "that one undo took back whole";
        EXPECT_EQ(editor->currentScenarioId(), s.id);
        const auto restored = scenarios.scenario(s.id);
        ASSERT_TRUE(restored);
        // Undo must restore the saved rows as well as the scenarios, including those of actions
        // that the operation had deleted; a missing row compares unequal.
        for (const auto& a : restored->actions)
            EXPECT_EQ(savedRow(a->id()), a->toDictionary()) << "with the rows written back";
    }
}

}  // namespace

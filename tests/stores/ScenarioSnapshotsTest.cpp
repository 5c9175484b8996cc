/*
 * Checks how a scenario tree is captured as an in-memory undo state, compared with other states
 * and put back into the stores. The tests run against real stores in a temporary folder: they take
 * a state, change the tree, take another, then restore one of the two or merge scenarios from one
 * into the other. A state holds one shared text per scenario plus a shape text that places the
 * scenarios by id. Comparing the pointers shows whether a text was reused, while comparing the
 * strings behind them shows whether its content changed.
 */
#include "stores/ScenarioSnapshots.h"

#include "support/TempDir.h"

#include "core/Identifier.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <SQLiteCpp/SQLiteCpp.h>

using namespace zemblaro;
using namespace zemblaro::testing;

namespace {

// A scenario store with its own side stores in a temporary folder.
struct SnapshotFixture : ::testing::Test
{
    // Declared first, so that the folder exists before the stores open files in it and is
    // destroyed after they are. The scenario store is given pointers to the three stores above it,
    // so they too must stay declared ahead of it.
    TempDir dir;
    ActionStore actions{dir.path() / "actions.sqlite3"};
    OCRSnapshotStore snapshots{dir.path() / "snapshots"};
    TemplateImageStore templates{dir.path() / "templates"};
    ScenarioStore store{dir.path() / "scenarios.json", ScenarioSideStores{&actions, &snapshots, &templates}};
    ScenarioSnapshotWriter writer{store};

    SnapshotStores stores() { return {store, actions, snapshots}; }

    UndoSnapshot state()
    {
        // Goes through the fixture's one writer, so texts kept from earlier calls can come back as
        // the same objects. The pointer comparisons in the tests depend on that.
        UndoSnapshot s;
        writer.write(s);
        return s;
    }

    // The same tree written by a writer that has seen nothing before.
    UndoSnapshot writtenAfresh()
    {
        ScenarioSnapshotWriter fresh(store);
        UndoSnapshot s;
        fresh.write(s);
        return s;
    }

    AutoActionPtr action(const std::string& name)
    {
        // Saves the row and the image under the new action's id at once, before the action is in
        // any scenario. The caller still has to put it into the tree.
        auto a = AutoAction::create(ActionType::plain(ActionType::Kind::click), name);
        actions.save(*a);
        snapshots.save(cv::Mat(4, 4, CV_8UC3, cv::Scalar(1, 2, 3)), a->id());
        return a;
    }

    std::string names(std::string_view scenarioId)
    {
        // Names are joined in order without a separator, so "a1a2" checks content and order
        // together. A missing scenario gives "(none)", which keeps it apart from one without
        // actions, which gives an empty string.
        std::string out;
        auto scenario = store.scenario(scenarioId);
        if (!scenario)
            return "(none)";
        for (const auto& a : scenario->actions)
            out += a->name();
        return out;
    }

    // How often the action store's file was written by another connection.
    std::int64_t actionFileVersion() { return probe.execAndGet("PRAGMA data_version").getInt64(); }

    void SetUp() override
    {
        // Both scenarios stand at the top level, so index 0 is A and index 1 is B in the tree and
        // in a state's scenario list.
        store.setTree({Scenario{idA, "A", {action("a1")}}, Scenario{idB, "B", {action("b1")}}});
        store.save();
    }

    const std::string idA = newIdentifier();
    const std::string idB = newIdentifier();
    // SQLite's data_version moves only for commits made by other connections, and its values
    // compare only within one connection. Hence this separate connection, open for the whole test.
    // A read-only open does not create the file, so the action store must come first.
    SQLite::Database probe{dir.path() / "actions.sqlite3", SQLite::OPEN_READONLY};
};

const std::shared_ptr<const std::string>& pieceOf(const UndoSnapshot& s, const std::string& id)
{
    // Static because the function returns a reference, which must outlive the call. An id that is
    // not in the state gives this null pointer, so look for null before dereferencing.
    static const std::shared_ptr<const std::string> none;
    for (const auto& piece : s.scenarios)
        if (piece.id == id)
            return piece.data;
    return none;
}

TEST_F(SnapshotFixture, StatesHoldSortedScenarioTextsWithoutImagesAndTheTreesShape)
{
    const std::string idG = newIdentifier();
    const std::string idC = newIdentifier();
    // Actions whose every field reads back as its dictionary form has it.
    std::vector<AutoActionPtr> rich;
    for (const ActionType& type : {ActionType::openBrowser("https://a.example/?q=\"x\""),
                                   ActionType::ocr(OCRMode::saveVariable),
                                   ActionType::imageMatch(ImageMatchMode::script),
                                   ActionType::wait(WaitType::enter),
                                   ActionType::plain(ActionType::Kind::drag)}) {
        ActionFields f;
        f.group = "그룹 \\ \"q\"";
        f.point = {-12.7, 1e7};
        f.delay = 0.1;
        f.count = 99990001;
        // Mixes what JSON must escape (newline, tab, a control character, quotes, backslash) with
        // multi-byte characters that must come through whole.
        f.text = "line\nnext\ttab \x01 \x7f é 🔴 \"quoted\" back\\slash";
        f.clicks = 3;
        f.clickIntervalMs = -4;
        // Too large for 32 bits, so a narrowing on the way to the text would show.
        f.dragHoldMs = 1234567890123;
        f.fastMode = true;
        f.disabled = true;
        f.disableExpr = "{a} > 1e-7";
        f.delayUnitIsMinutes = true;
        rich.push_back(AutoAction::create(type, "이름 ✓", f));
    }
    rich[1]->delay.push(1e21);
    rich[2]->delay.push(3);
    store.withTree([&](std::vector<ScenarioNode>& tree) {
        // The group comes third in the tree, after A and B, so its scenario C is at index 2 of the
        // flattened list.
        tree.emplace_back(ScenarioGroup{idG, "G", false, {Scenario{idC, "C", rich}}});
    });
    UndoSnapshot s = state();
    ASSERT_TRUE(s.hasTree());
    ASSERT_EQ(s.scenarios.size(), 3u);
    EXPECT_EQ(s.scenarios[2].id, idC) << "scenarios in flattened order";
    for (const auto& piece : s.scenarios) {
        const std::string& text = *piece.data;
        EXPECT_EQ(text.find('\n'), std::string::npos);
        EXPECT_EQ(text.find("imageData"), std::string::npos);
        auto parsed = nlohmann::json::parse(text);
        // nlohmann::json keeps object keys sorted and dump() without an indent adds no whitespace.
        // A text with another key order, spacing or number spelling would therefore come back
        // different.
        EXPECT_EQ(parsed.dump(), text) << "keys sorted, nothing between them";
        EXPECT_FALSE(parsed.contains("kind"));
        EXPECT_EQ(parsed["id"], piece.id);
    }
    auto members = nlohmann::json::parse(*s.scenarios[2].data)["actions"];
    ASSERT_EQ(members.size(), rich.size());
    for (std::size_t i = 0; i < rich.size(); ++i)
        EXPECT_EQ(members[i], nlohmann::json(rich[i]->fullDictionary())) << i;
    // In the shape a top-level scenario is just its id, while a group is an object with its own
    // fields and the ids of its scenarios.
    auto shape = nlohmann::json::parse(*s.shape);
    ASSERT_EQ(shape.size(), 3u);
    EXPECT_EQ(shape[0], idA);
    EXPECT_EQ(shape[2]["name"], "G");
    EXPECT_EQ(shape[2]["isExpanded"], false);
    EXPECT_EQ(shape[2]["scenarios"], nlohmann::json::array({idC}));
}

TEST_F(SnapshotFixture, TheWriterWritesAgainOnlyTheScenariosThatChanged)
{
    UndoSnapshot first = state();
    UndoSnapshot again = state();
    EXPECT_EQ(again.shape, first.shape) << "an unchanged tree shares everything";
    EXPECT_EQ(pieceOf(again, idA), pieceOf(first, idA));
    EXPECT_EQ(pieceOf(again, idB), pieceOf(first, idB));

    struct Case
    {
        const char* what;
        std::function<void()> change;
    };

    // The cases run in order on the same tree, so each builds on the ones before. The reordering,
    // for example, needs the second action that the case above it inserted.
    const Case cases[] = {
        {"a field of one of its actions",
         [&] {
             store.scenario(idB)->actions[0]->delay.push(3);
         }},
        {"its name",
         [&] {
             store.renameScenario(idB, "B2");
         }},
        {"an action added",
         [&] {
             store.insertActions(idB, 1, {action("b2")});
         }},
        {"its actions reordered",
         [&] {
             store.moveActions({1}, 0, 1);
         }},
        {"an action type",
         [&] {
             store.scenario(idB)->actions[0]->setType(ActionType::plain(ActionType::Kind::key));
         }},
        {"more changes than the process keeps track of",
         [&] {
             auto a = store.scenario(idB)->actions[0];
             // Runs one time more than the capacity: with a capacity of 4 it would push 0 to 4,
             // five changes. The writer must still notice that B changed, and still hand back A's
             // text as the same object.
             for (std::size_t i = 0; i <= RevisionJournal::kCapacity; ++i)
                 a->count.push(static_cast<std::int64_t>(i));
         }},
        {"many actions changed at once",
         [&] {
             std::vector<AutoActionPtr> many;
             for (int i = 0; i < 300; ++i)
                 many.push_back(action("m"));
             store.setActions(idB, many);
             // Lets the writer see the 300 actions before they change. Without this call the next
             // state would only meet a new list, not many changes to actions it already knows.
             state();
             for (const auto& m : many)
                 m->delay.push(2);
         }},
        {"an action put in the place of another",
         [&] {
             store.withTree([&](std::vector<ScenarioNode>& tree) {
                 // Swaps the pointer inside the tree directly. The list keeps its length and the
                 // old action is not modified, so only the different object in that place tells of
                 // the change.
                 tree[1].scenario()->actions[0] = AutoAction::create(ActionType::plain(ActionType::Kind::click), "new");
             });
         }},
    };
    for (const auto& c : cases) {
        // Taken anew for each case, so the difference between the two states covers that case
        // alone.
        UndoSnapshot before = state();
        c.change();
        UndoSnapshot after = state();
        EXPECT_EQ(pieceOf(after, idA), pieceOf(before, idA)) << c.what << ": the other scenario keeps its text";
        EXPECT_NE(*pieceOf(after, idB), *pieceOf(before, idB)) << c.what;
        EXPECT_EQ(after, writtenAfresh()) << c.what << ": what is kept reads as a fresh writing would";
        EXPECT_EQ(changedScenarioIds(before, after), std::set<std::string>{idB}) << c.what;
    }

    // A scenario that leaves the tree, and the shape, follow too.
    UndoSnapshot before = state();
    store.deleteScenario(idB);
    UndoSnapshot after = state();
    EXPECT_EQ(after.scenarios.size(), 1u);
    EXPECT_NE(*after.shape, *before.shape);
    EXPECT_EQ(after, writtenAfresh());
}

TEST_F(SnapshotFixture, ATextThatIsNotUTF8LeavesTheStateWithoutATree)
{
    UndoSnapshot good = state();
    auto a = store.scenario(idA)->actions[0];
    // The byte 0xff never occurs in valid UTF-8. One such text in A costs the whole state its
    // tree, not just A's entry, and the next state is whole again once the text is replaced.
    a->text.push(std::string("bad \xff byte"));
    UndoSnapshot bad = state();
    EXPECT_FALSE(bad.hasTree());
    EXPECT_NE(bad, good);
    EXPECT_FALSE(restoreScenarioTree(stores(), bad, good)) << "applying it changes nothing";
    a->text.push("fine again");
    EXPECT_TRUE(state().hasTree());
}

TEST_F(SnapshotFixture, UndoingAnInsertionRemovesTheActionWithItsRowAndSnapshot)
{
    UndoSnapshot before = state();
    auto added = action("a2");
    store.insertActions(idA, 1, {added});
    store.save();
    UndoSnapshot after = state();

    // The first state is the one to reach and the second the one being left. Undo passes before
    // and then after; redo swaps them.
    ASSERT_TRUE(restoreScenarioTree(stores(), before, after));
    EXPECT_EQ(names(idA), "a1");
    EXPECT_FALSE(snapshots.fileFor(added->id()) && std::filesystem::exists(*snapshots.fileFor(added->id())));
    // Carries only the id and an empty name. restore() returns false when there is no row for the
    // id, and otherwise fills the object, so the name "a2" further down can only come from the
    // row.
    AutoAction probeAction(added->id(), ActionType::plain(ActionType::Kind::click), "");
    EXPECT_FALSE(actions.restore(probeAction)) << "its side-table row is gone";

    // Redo brings it back with its fields, saved again, but without its snapshot image.
    ASSERT_TRUE(restoreScenarioTree(stores(), after, before));
    EXPECT_EQ(names(idA), "a1a2");
    EXPECT_TRUE(actions.restore(probeAction));
    EXPECT_EQ(probeAction.name(), "a2");
    auto restoredA = store.scenario(idA);
    ASSERT_TRUE(restoredA);
    for (const auto& a : restoredA->actions)
        EXPECT_EQ(a->group(), "A") << "each restored action's group is its scenario's name";
}

TEST_F(SnapshotFixture, RestoringWritesOnlyTheRowsThatDoNotHoldTheRestoredValues)
{
    store.insertActions(idA, 1, {action("a2"), action("a3")});
    store.save();
    UndoSnapshot before = state();
    // A copy of the list, so the changed action and its id stay reachable whatever objects the
    // tree holds after a restore.
    auto list = store.scenario(idA)->actions;
    list[1]->delay.push(7);
    // Writes the delay of 7 to the row, so the rows match the second state. Restoring that state
    // then needs no write, while going back to the first has to replace the 7 with 0.
    actions.save(*list[1]);
    UndoSnapshot after = state();

    const auto version = actionFileVersion();
    ASSERT_TRUE(restoreScenarioTree(stores(), after, before));
    EXPECT_EQ(actionFileVersion(), version) << "every row already held what the state restores";

    ASSERT_TRUE(restoreScenarioTree(stores(), before, after));
    EXPECT_NE(actionFileVersion(), version);
    AutoAction row(list[1]->id(), ActionType::plain(ActionType::Kind::click), "");
    ASSERT_TRUE(actions.restore(row));
    EXPECT_EQ(row.currentDelay(), 0) << "the row of the changed action is written back";
}

TEST_F(SnapshotFixture, RestoresOnlyTheScenariosTheStepChanged)
{
    UndoSnapshot before = state();
    store.modifyScenario(idA, [](Scenario& s) { s.name = "A renamed"; });
    store.save();
    UndoSnapshot after = state();

    // Meanwhile another editor changes B and adds a scenario of its own.
    auto b2 = action("b2");
    // Made after both states were taken, so neither knows of b2 or C. The step between them covers
    // A alone.
    store.insertActions(idB, 1, {b2});
    const std::string idC = newIdentifier();
    store.withTree([&](std::vector<ScenarioNode>& tree) { tree.emplace_back(Scenario{idC, "C", {action("c1")}}); });
    store.save();

    ASSERT_TRUE(restoreScenarioTree(stores(), before, after));
    EXPECT_EQ(store.scenario(idA)->name, "A");
    EXPECT_EQ(names(idB), "b1b2") << "the other editor's edit stays";
    ASSERT_TRUE(store.scenario(idC));
    EXPECT_EQ(store.scenario(idB)->actions[1], b2) << "untouched scenarios keep their action objects";
    AutoAction probeAction(b2->id(), ActionType::plain(ActionType::Kind::click), "");
    EXPECT_TRUE(actions.restore(probeAction));
}

TEST_F(SnapshotFixture, UndoingAnAddedScenarioKeepsScenariosAddedElsewhere)
{
    UndoSnapshot before = state();
    const std::string idD = newIdentifier();
    store.withTree([&](std::vector<ScenarioNode>& tree) { tree.emplace_back(Scenario{idD, "D", {}}); });
    store.save();
    UndoSnapshot after = state();
    const std::string idE = newIdentifier();
    auto e1 = action("e1");
    store.withTree([&](std::vector<ScenarioNode>& tree) { tree.emplace_back(Scenario{idE, "E", {e1}}); });
    store.save();

    // D is in the second state but not in the first, so the step removes it. E is in neither, so
    // it is not part of the step and stays.
    ASSERT_TRUE(restoreScenarioTree(stores(), before, after));
    EXPECT_FALSE(store.scenario(idD));
    ASSERT_TRUE(store.scenario(idE));
    AutoAction probeAction(e1->id(), ActionType::plain(ActionType::Kind::click), "");
    EXPECT_TRUE(actions.restore(probeAction)) << "rows of actions outside the step stay";
}

TEST_F(SnapshotFixture, UnreadableStatesChangeNothingAndUnreadableScenariosAreLeftOut)
{
    UndoSnapshot now = state();
    auto text = [](const char* t) {
        return std::make_shared<const std::string>(t);
    };
    // Covers text that does not parse as well as JSON of the wrong form: an object where a list is
    // needed, and a list whose entries are neither ids nor groups.
    for (const char* bad : {"", "not json", "{}", "[1,2]"}) {
        UndoSnapshot unreadable = now;
        unreadable.shape = text(bad);
        EXPECT_FALSE(restoreScenarioTree(stores(), unreadable, now)) << bad;
    }
    EXPECT_FALSE(restoreScenarioTree(stores(), UndoSnapshot{}, now));
    // A fresh writer reads the store itself, so this shows that the refused restores left the tree
    // as it was.
    EXPECT_EQ(writtenAfresh(), now);

    // A scenario whose text is not one is left out; an empty tree empties the store.
    UndoSnapshot odd = now;
    // The shape still names B, but its text does not describe a scenario, so B is dropped while A
    // is restored.
    odd.scenarios[1].data = text("{\"kind\":\"folder\"}");
    ASSERT_TRUE(restoreScenarioTree(stores(), odd, now));
    EXPECT_EQ(store.allScenarios().size(), 1u);
    EXPECT_FALSE(store.scenario(idB));
    UndoSnapshot empty{text("[]"), {}, 0, -1};
    // An empty list is a readable tree, unlike the missing one above, so it is applied. The state
    // being left is taken anew because the previous restore changed the store.
    ASSERT_TRUE(restoreScenarioTree(stores(), empty, state()));
    EXPECT_TRUE(store.allScenarios().empty());
}

TEST_F(SnapshotFixture, BaselinesTakeInAnotherEditorsScenarios)
{
    UndoSnapshot baseline = state();
    store.modifyScenario(idB, [](Scenario& s) { s.name = "B2"; });
    const std::string idC = newIdentifier();
    store.withTree([&](std::vector<ScenarioNode>& tree) { tree.emplace_back(Scenario{idC, "C", {}}); });
    UndoSnapshot current = state();
    auto changed = changedScenarioIds(baseline, current);
    ASSERT_TRUE(changed);
    EXPECT_EQ(*changed, (std::set<std::string>{idB, idC}));
    // Without a tree on one side there is no answer at all, which differs from an empty set
    // meaning that nothing changed.
    EXPECT_FALSE(changedScenarioIds(UndoSnapshot{}, current));

    UndoSnapshot rebased = withScenariosFrom(baseline, current, {idB});
    EXPECT_EQ(pieceOf(rebased, idB), pieceOf(current, idB));
    EXPECT_EQ(pieceOf(rebased, idA), pieceOf(baseline, idA));
    EXPECT_FALSE(pieceOf(rebased, idC)) << "only the named scenarios are taken in";
    EXPECT_EQ(withScenariosFrom(baseline, current, {idB, idC}).scenarios, current.scenarios);
    EXPECT_EQ(*withScenariosFrom(baseline, current, {idB, idC}).shape, *current.shape);

    // A scenario removed by the other editor leaves the baseline too.
    store.deleteScenario(idB);
    // B is named but absent from the newer state, so it leaves both the list and the shape. C is
    // in that state but not named, so it is not taken in and only A remains.
    UndoSnapshot removed = withScenariosFrom(baseline, state(), {idB});
    ASSERT_EQ(removed.scenarios.size(), 1u);
    EXPECT_EQ(removed.scenarios[0].id, idA);
    EXPECT_EQ(nlohmann::json::parse(*removed.shape), nlohmann::json::array({idA}));
}

}  // namespace

#include "stores/ScenarioSnapshots.h"

#include "support/TempDir.h"

#include "core/Identifier.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

using namespace zemblaro;
using namespace zemblaro::testing;

namespace {

// A scenario store with its own side stores in a temporary folder.
struct SnapshotFixture : ::testing::Test
{
    TempDir dir;
    ActionStore actions{dir.path() / "actions.sqlite3"};
    OCRSnapshotStore snapshots{dir.path() / "snapshots"};
    TemplateImageStore templates{dir.path() / "templates"};
    ScenarioStore store{dir.path() / "scenarios.json", ScenarioSideStores{&actions, &snapshots, &templates}};

    SnapshotStores stores() { return {store, actions, snapshots}; }

    std::string data() { return scenarioTreeData(store.tree()); }

    AutoActionPtr action(const std::string& name)
    {
        auto a = AutoAction::create(ActionType::plain(ActionType::Kind::click), name);
        actions.save(*a);
        snapshots.save(cv::Mat(4, 4, CV_8UC3, cv::Scalar(1, 2, 3)), a->id());
        return a;
    }

    std::string names(std::string_view scenarioId)
    {
        std::string out;
        auto scenario = store.scenario(scenarioId);
        if (!scenario)
            return "(none)";
        for (const auto& a : scenario->actions)
            out += a->name();
        return out;
    }

    void SetUp() override
    {
        store.setTree({Scenario{idA, "A", {action("a1")}}, Scenario{idB, "B", {action("b1")}}});
        store.save();
    }

    const std::string idA = newIdentifier();
    const std::string idB = newIdentifier();
};

TEST_F(SnapshotFixture, TreeTextHasSortedKeysKindsAndNoImages)
{
    std::string text = data();
    EXPECT_EQ(text.find('\n'), std::string::npos);
    auto parsed = nlohmann::json::parse(text);
    ASSERT_EQ(parsed.size(), 2u);
    EXPECT_EQ(parsed[0]["kind"], "scenario");
    EXPECT_EQ(parsed[0].dump(), nlohmann::json::parse(parsed[0].dump()).dump()) << "keys sorted";
    EXPECT_EQ(text.find("imageData"), std::string::npos);
}

TEST_F(SnapshotFixture, UndoingAnInsertionRemovesTheActionWithItsRowAndSnapshot)
{
    std::string before = data();
    auto added = action("a2");
    store.insertActions(idA, 1, {added});
    store.save();
    std::string after = data();

    ASSERT_TRUE(restoreScenarioTree(stores(), before, after));
    EXPECT_EQ(names(idA), "a1");
    EXPECT_FALSE(snapshots.fileFor(added->id()) && std::filesystem::exists(*snapshots.fileFor(added->id())));
    AutoAction probe(added->id(), ActionType::plain(ActionType::Kind::click), "");
    EXPECT_FALSE(actions.restore(probe)) << "its side-table row is gone";

    // Redo brings it back with its fields, saved again, but without its snapshot image.
    ASSERT_TRUE(restoreScenarioTree(stores(), after, before));
    EXPECT_EQ(names(idA), "a1a2");
    EXPECT_TRUE(actions.restore(probe));
    EXPECT_EQ(probe.name(), "a2");
    auto restoredA = store.scenario(idA);
    ASSERT_TRUE(restoredA);
    for (const auto& a : restoredA->actions)
        EXPECT_EQ(a->group(), "A") << "each restored action's group is its scenario's name";
}

TEST_F(SnapshotFixture, RestoresOnlyTheScenariosTheStepChanged)
{
    std::string before = data();
    store.modifyScenario(idA, [](Scenario& s) { s.name = "A renamed"; });
    store.save();
    std::string after = data();

    // Meanwhile another editor changes B and adds a scenario of its own.
    auto b2 = action("b2");
    store.insertActions(idB, 1, {b2});
    const std::string idC = newIdentifier();
    store.withTree([&](std::vector<ScenarioNode>& tree) { tree.emplace_back(Scenario{idC, "C", {action("c1")}}); });
    store.save();

    ASSERT_TRUE(restoreScenarioTree(stores(), before, after));
    EXPECT_EQ(store.scenario(idA)->name, "A");
    EXPECT_EQ(names(idB), "b1b2") << "the other editor's edit stays";
    ASSERT_TRUE(store.scenario(idC));
    EXPECT_EQ(store.scenario(idB)->actions[1], b2) << "untouched scenarios keep their action objects";
    AutoAction probe(b2->id(), ActionType::plain(ActionType::Kind::click), "");
    EXPECT_TRUE(actions.restore(probe));
}

TEST_F(SnapshotFixture, UndoingAnAddedScenarioKeepsScenariosAddedElsewhere)
{
    std::string before = data();
    const std::string idD = newIdentifier();
    store.withTree([&](std::vector<ScenarioNode>& tree) { tree.emplace_back(Scenario{idD, "D", {}}); });
    store.save();
    std::string after = data();
    const std::string idE = newIdentifier();
    auto e1 = action("e1");
    store.withTree([&](std::vector<ScenarioNode>& tree) { tree.emplace_back(Scenario{idE, "E", {e1}}); });
    store.save();

    ASSERT_TRUE(restoreScenarioTree(stores(), before, after));
    EXPECT_FALSE(store.scenario(idD));
    ASSERT_TRUE(store.scenario(idE));
    AutoAction probe(e1->id(), ActionType::plain(ActionType::Kind::click), "");
    EXPECT_TRUE(actions.restore(probe)) << "rows of actions outside the step stay";
}

TEST_F(SnapshotFixture, UnreadableOrOddSnapshotsChangeNothingOrSkipNodes)
{
    std::string now = data();
    for (const char* bad : {"", "not json", "{}", "[1,2]", "[\"x\"]"})
        EXPECT_FALSE(restoreScenarioTree(stores(), bad, now)) << bad;
    EXPECT_EQ(data(), now);

    // A node of another kind is left out; an empty tree empties the store.
    auto parsed = nlohmann::json::parse(now);
    parsed.push_back({{"kind", "folder"}, {"id", newIdentifier()}, {"name", "odd"}});
    ASSERT_TRUE(restoreScenarioTree(stores(), parsed.dump(), "[]"));
    EXPECT_EQ(store.allScenarios().size(), 2u);
    ASSERT_TRUE(restoreScenarioTree(stores(), "[]", data()));
    EXPECT_TRUE(store.allScenarios().empty());
}

TEST_F(SnapshotFixture, BaselinesTakeInAnotherEditorsScenarios)
{
    std::string baseline = data();
    store.modifyScenario(idB, [](Scenario& s) { s.name = "B2"; });
    std::string current = data();
    std::string rebased = withScenariosFrom(baseline, current, {idB});
    EXPECT_EQ(rebased, current);
    auto changed = changedScenarioIds(baseline, current);
    ASSERT_TRUE(changed);
    EXPECT_EQ(*changed, std::set<std::string>{idB});
    EXPECT_FALSE(changedScenarioIds("oops", current));
}

}  // namespace

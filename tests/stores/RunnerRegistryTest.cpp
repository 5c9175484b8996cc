#include "stores/RunnerRegistry.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace zemblaro;
using namespace zemblaro::testing;

namespace {

struct FakeRunner : RunnerRegistry::Runner
{
    std::optional<std::string> scenario;

    std::optional<std::string> currentScenarioId() const override { return scenario; }
};

struct RegistryFixture : ::testing::Test
{
    TempDir dir;
    Preferences preferences{dir.path() / "preferences.json"};
    RunnerRegistry registry{preferences};
    FakeRunner r1, r2, r3;
};

TEST_F(RegistryFixture, NumbersAreTheLowestFreeAndNamesFallBackToThem)
{
    registry.add(&r1);
    registry.add(&r2);
    registry.add(&r3);
    EXPECT_EQ(registry.displayName(&r2), "Runner2");
    registry.remove(&r2);
    FakeRunner r4;
    EXPECT_EQ(registry.add(&r4).runnerNumber, 2);
    registry.setCustomName(&r4, "Login");
    EXPECT_EQ(registry.displayName(&r4), "Login");
    registry.setCustomName(&r4, "");
    EXPECT_EQ(registry.displayName(&r4), "Runner2");
    EXPECT_NE(registry.entry(&r1)->runnerId, registry.entry(&r3)->runnerId);
}

TEST_F(RegistryFixture, SavedTabsComeBackInOrderAndTerminatingStopsWrites)
{
    r1.scenario = "S1";
    registry.add(&r1);
    registry.add(&r2);
    registry.setCustomName(&r2, "Second");
    ASSERT_TRUE(registry.move(1, 0));
    registry.save();

    RunnerRegistry next{preferences};
    auto saved = next.savedRunners();
    registry.save();
    EXPECT_EQ(next.savedRunners(), saved) << "the list read at the start stays, whatever is saved later";
    ASSERT_EQ(saved.size(), 2u);
    EXPECT_EQ(saved[0].customName, "Second");
    EXPECT_EQ(saved[0].runnerNumber, 2);
    EXPECT_EQ(saved[1].scenarioId, "S1");
    EXPECT_EQ(saved[1].runnerId, registry.entry(&r1)->runnerId);
    FakeRunner a, b;
    EXPECT_EQ(next.add(&a, saved[0]).runnerId, saved[0].runnerId);
    // A saved entry whose number or identifier is taken gets fresh ones.
    auto clash = saved[0];
    EXPECT_NE(next.add(&b, clash).runnerNumber, 2);

    registry.markTerminating();
    registry.remove(&r1);
    registry.save();
    EXPECT_EQ(RunnerRegistry{preferences}.savedRunners().size(), 2u);
}

TEST_F(RegistryFixture, UnreadableSavedEntriesAreLeftOut)
{
    preferences.set(RunnerRegistry::kOpenRunnersKey, nlohmann::json::parse(R"([
        3, "x", {}, {"runnerNumber": 0}, {"runnerNumber": 1.5}, {"runnerNumber": "2"},
        {"runnerNumber": 4, "runnerId": 7, "customName": "Kept"}
    ])"));
    auto saved = RunnerRegistry{preferences}.savedRunners();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].runnerNumber, 4);
    EXPECT_EQ(saved[0].runnerId, "");
    EXPECT_EQ(saved[0].customName, "Kept");
    preferences.set(RunnerRegistry::kOpenRunnersKey, "not a list");
    EXPECT_TRUE(RunnerRegistry{preferences}.savedRunners().empty());
}

TEST_F(RegistryFixture, MoveClampsAndRefusesWhatCannotMove)
{
    registry.add(&r1);
    registry.add(&r2);
    EXPECT_FALSE(registry.move(5, 0));
    EXPECT_FALSE(registry.move(1, 1));
    EXPECT_TRUE(registry.move(0, 9));
    EXPECT_EQ(registry.runners(), (std::vector<RunnerRegistry::Runner*>{&r2, &r1}));
}

}  // namespace

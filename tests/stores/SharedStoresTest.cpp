/*
 * Checks that the two process-wide stores, on first use in an empty data folder, write one default
 * entry each to their files and post one change notification each.
 */
#include "support/TempDir.h"

#include "core/DataPaths.h"
#include "stores/FlowModeStore.h"
#include "stores/NotificationRecorder.h"
#include "stores/ScenarioStore.h"

#include <gtest/gtest.h>

using namespace zemblaro;
using zemblaro::testing::NotificationRecorder;
using zemblaro::testing::readFile;

// The shared stores load on first use and save (and announce) once after they are built.
TEST(SharedStores, AFreshDataFolderGetsTheDefaultsAnnouncedOnce)
{
    // The recorders must exist before the first call to shared(), since that call builds the store
    // and posts.
    NotificationRecorder scenarioPosts({ScenarioStore::kDidChangeNotification});
    NotificationRecorder flowModePosts({FlowModeStore::kDidChangeNotification});
    ASSERT_FALSE(std::filesystem::exists(DataPaths::dataFolder() / ScenarioStore::kFileName));

    auto& scenarios = ScenarioStore::shared();
    EXPECT_EQ(&scenarios, &ScenarioStore::shared());
    auto& modes = FlowModeStore::shared();
    EXPECT_EQ(&modes, &FlowModeStore::shared());
    // Both stores have been asked for twice by now, so a count of one also shows that the second
    // call posts nothing.
    EXPECT_EQ(scenarioPosts.count(), 1u);
    EXPECT_EQ(flowModePosts.count(), 1u);

    ASSERT_EQ(scenarios.allScenarios().size(), 1u);
    EXPECT_EQ(scenarios.allScenarios()[0].name, "My Scenario");
    EXPECT_EQ(scenarios.storeURL(), DataPaths::dataFolder() / "scenarios.json");
    ASSERT_EQ(modes.flowModes().size(), 1u);
    EXPECT_EQ(modes.flowModes()[0]->name(), "Default Mode");
    EXPECT_EQ(Dictionary::parse(readFile(modes.storeURL())).size(), 1u);
    EXPECT_EQ(Dictionary::parse(readFile(scenarios.storeURL())).size(), 1u);
}

#include "support/TempDir.h"

#include "app/Application.h"
#include "core/DataPaths.h"
#include "core/Observable.h"
#include "platform/fake/FakePlatform.h"
#include "stores/NotificationRecorder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

// The application on the process's own data and preferences folders, as the program builds it
// (the test main points both at a temporary folder): where each store lives, and what the stores
// load and announce at start-up. The accessors answer these stores while the application lives.

using namespace zemblaro;
using zemblaro::testing::NotificationRecorder;
using zemblaro::testing::readFile;

namespace fs = std::filesystem;

namespace {

struct ProgramFolders
{
    FakePlatform platform = makeFakePlatform();

    // An application on DataPaths::dataFolder() and the default preferences file.
    std::optional<Application> app;

    void start() { app.emplace(platform.bundle(), DataPaths::dataFolder()); }

    // The next test of this process starts on empty folders again.
    ~ProgramFolders()
    {
        app.reset();
        std::error_code ignored;
        fs::remove_all(DataPaths::dataFolder(), ignored);
        fs::remove_all(DataPaths::configFolder(), ignored);
    }
};

}  // namespace

// The stores load when the application builds them and save (and announce) once after that.
TEST(SharedStores, AFreshDataFolderGetsTheDefaultsAnnouncedOnce)
{
    NotificationRecorder scenarioPosts({ScenarioStore::kDidChangeNotification});
    NotificationRecorder flowModePosts({FlowModeStore::kDidChangeNotification});
    ASSERT_FALSE(std::filesystem::exists(DataPaths::dataFolder() / ScenarioStore::kFileName));
    ProgramFolders program;
    program.start();

    auto& scenarios = ScenarioStore::shared();
    EXPECT_EQ(&scenarios, &ScenarioStore::shared());
    auto& modes = FlowModeStore::shared();
    EXPECT_EQ(&modes, &FlowModeStore::shared());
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

TEST(ImageStores, SharedStoresLiveUnderTheDataFolder)
{
    ProgramFolders program;
    program.start();
    EXPECT_EQ(OCRSnapshotStore::shared().directory().filename(), "snapshots");
    EXPECT_EQ(TemplateImageStore::shared().directory().filename(), "templates");
    EXPECT_EQ(VariableImageStore::shared().directory().filename(), "variable-images");
    EXPECT_EQ(TemplateImageStore::shared().directory().parent_path().filename(), "Kestrix");
    EXPECT_TRUE(fs::is_directory(VariableImageStore::shared().directory()));
}

TEST(ActionStoreShared, LivesInTheDataFolder)
{
    ProgramFolders program;
    program.start();
    ActionStore::shared();
    EXPECT_TRUE(fs::is_regular_file(DataPaths::dataFolder() / "actions.sqlite3"));
}

TEST(SharedVariableStoreTest, FirstUseLoadsThenImportsAndAnObserverMayUseTheStoreAgain)
{
    auto folder = DataPaths::dataFolder();
    zemblaro::testing::writeFile(folder / VariableStore::kLegacyFile, R"([{"key": "old", "value": "1"}])");
    std::optional<std::string> seen;
    DisposeBag bag;
    bag.insert(NotificationCenter::defaultCenter().addObserver(
        VariableStore::kDidChangeNotification,
        [&](const Notification&) { seen = VariableStore::shared().valueForKey("old"); }));
    ProgramFolders program;
    program.start();
    auto& store = VariableStore::shared();
    EXPECT_EQ(seen, "1");
    EXPECT_EQ(&store, &VariableStore::shared());
    EXPECT_FALSE(std::filesystem::exists(folder / VariableStore::kLegacyFile));
    EXPECT_TRUE(std::filesystem::exists(folder / VariableStore::kDatabaseFile));
}

TEST(SharedPreferences, LiveInTheConfigFolder)
{
    ProgramFolders program;
    program.start();
    EXPECT_EQ(Preferences::shared().file().filename(), "preferences.json");
    EXPECT_EQ(Preferences::shared().file().parent_path().filename(), "Kestrix");
    const char* config = std::getenv("XDG_CONFIG_HOME");
    ASSERT_NE(config, nullptr);
    EXPECT_EQ(Preferences::shared().file().parent_path().parent_path(), std::filesystem::path(config));
}

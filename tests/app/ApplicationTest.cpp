#include "app/Application.h"

#include "support/LoopbackHttpServer.h"
#include "support/TempDir.h"

#include "core/AppLogger.h"
#include "core/CustomKey.h"
#include "core/Installed.h"
#include "core/MainQueue.h"
#include "platform/fake/FakePlatform.h"
#include "script/ScriptHost.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace zemblaro;
using namespace zemblaro::testing;
using ::testing::Contains;
using ::testing::IsSupersetOf;

namespace {

using Kind = ActionType::Kind;

// Drains the main queue until `condition` holds or a generous deadline passes.
bool drainUntil(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        MainQueue::drain();
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    MainQueue::drain();
    return condition();
}

std::string describe(const InputEvent& e)
{
    switch (e.type) {
    case InputEventType::leftMouseDown:
        return "left down " + std::to_string(static_cast<int>(e.location.x)) + ","
            + std::to_string(static_cast<int>(e.location.y));
    case InputEventType::leftMouseUp:
        return "left up " + std::to_string(static_cast<int>(e.location.x)) + ","
            + std::to_string(static_cast<int>(e.location.y));
    case InputEventType::keyDown:
        return "key down " + std::to_string(e.keyCode);
    case InputEventType::keyUp:
        return "key up " + std::to_string(e.keyCode);
    case InputEventType::scrollWheel:
        return "scroll " + std::to_string(e.wheel1);
    default:
        return "other";
    }
}

std::vector<std::string> posted(const FakePlatform& platform)
{
    std::vector<std::string> out;
    for (const InputEvent& e : platform.inputPoster->events()) {
        if (std::string text = describe(e); text != "other")
            out.push_back(text);
    }
    return out;
}

// A fake platform, and an application on it with its data and preferences in a temporary folder.
struct ApplicationFixture : ::testing::Test
{
    TempDir dir;
    FakePlatform platform = makeFakePlatform();
    Application app{platform.bundle(), dir.path() / "data", {}, dir.path() / "config" / "preferences.json"};
};

}  // namespace

TEST_F(ApplicationFixture, RunsAStoredThreeActionScenarioOnThePlatform)
{
    ActionFields click;
    click.point = {100, 200};
    click.fastMode = true;
    ActionFields key;
    key.text = CustomKey{{}, "Enter", false}.serialized();
    ActionFields scroll;
    scroll.text = "down";
    const std::string scenarioId = app.scenarios().allScenarios().front().id;
    ASSERT_TRUE(app.scenarios().setActions(scenarioId,
                                           {AutoAction::create(ActionType::plain(Kind::click), "Click", click),
                                            AutoAction::create(ActionType::plain(Kind::key), "Enter", key),
                                            AutoAction::create(ActionType::plain(Kind::scroll), "Scroll", scroll)}));

    // The run reads the scenario back from the store, as a Runner tab does.
    const auto stored = app.scenarios().scenario(scenarioId);
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->actions.size(), 3u);
    auto runner = app.makeRunner();
    bool finished = false;
    const auto run = app.startRun(runner, stored->actions, [&](const auto&) { finished = true; });
    ASSERT_TRUE(run);
    ASSERT_TRUE(drainUntil([&] { return finished; }));
    EXPECT_FALSE(app.isRunning(*run));

    EXPECT_EQ(
        posted(platform),
        (std::vector<std::string>{"left down 100,200", "left up 100,200", "key down 36", "key up 36", "scroll -3"}));
    EXPECT_EQ(runner->currentIndex.valueOr(std::int64_t{-1}), std::nullopt) << "the run has ended";
    // The stores live in the data folder given, not in the process's own.
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "data" / ScenarioStore::kFileName));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "data" / ActionStore::kFileName));
    // The run kept the display awake and let it sleep again.
    EXPECT_TRUE(platform.powerAssertions->held().empty());
}

TEST_F(ApplicationFixture, ShutdownStopsAndJoinsEveryRunBeforeItReturns)
{
    ActionFields longWait;
    longWait.delay = 3600;  // an hour's pause before the click
    longWait.point = {5, 5};
    longWait.fastMode = true;
    std::vector<std::shared_ptr<AutomationRunner>> runners{app.makeRunner(), app.makeRunner()};
    int finished = 0;
    for (auto& runner : runners) {
        ASSERT_TRUE(app.startRun(runner,
                                 {AutoAction::create(ActionType::plain(Kind::click), "Later", longWait)},
                                 [&](const auto&) { ++finished; }));
    }
    ASSERT_TRUE(drainUntil([&] {
        for (auto& runner : runners) {
            if (runner->currentIndex.valueOr(std::nullopt) != std::optional<std::int64_t>(0))
                return false;
        }
        return true;
    })) << "both runs are in their pause";
    EXPECT_EQ(app.runningCount(), 2u);

    app.shutdown();

    // Both threads have returned: nothing of theirs runs any more, and the click never came.
    EXPECT_EQ(app.runningCount(), 0u);
    EXPECT_TRUE(posted(platform).empty());
    MainQueue::drain();
    EXPECT_EQ(finished, 2);
    EXPECT_FALSE(app.startRun(app.makeRunner(), {})) << "no run starts after shutdown";
    app.shutdown();  // harmless twice
}

// The end of a run says how it ended: nothing for a run that returned, the description of what it
// threw for one that failed (a stop in its lead-in pause throws).
TEST_F(ApplicationFixture, TheEndOfARunCarriesWhatItThrew)
{
    ActionFields now;
    now.point = {1, 1};
    now.fastMode = true;
    std::optional<std::optional<std::string>> returned;
    ASSERT_TRUE(app.startRun(app.makeRunner(),
                             {AutoAction::create(ActionType::plain(Kind::click), "Now", now)},
                             [&](const std::optional<std::string>& failure) { returned = failure; }));
    ASSERT_TRUE(drainUntil([&] { return returned.has_value(); }));
    EXPECT_EQ(*returned, std::nullopt);

    std::optional<std::optional<std::string>> stopped;
    const auto run = app.startRun(app.makeRunner(),
                                  {AutoAction::create(ActionType::plain(Kind::click), "Never", now)},
                                  [&](const std::optional<std::string>& failure) { stopped = failure; });
    ASSERT_TRUE(run);
    app.stopRun(*run);  // within the run's 0.1 s lead-in
    ASSERT_TRUE(drainUntil([&] { return stopped.has_value(); }));
    EXPECT_EQ(*stopped, std::optional<std::string>("cancelled"));
    EXPECT_EQ(posted(platform), (std::vector<std::string>{"left down 1,1", "left up 1,1"})) << "only the first clicked";
}

TEST_F(ApplicationFixture, AccessorsAnswerTheApplicationsInstancesUntilShutdown)
{
    const std::vector<std::pair<const void*, const void*>> pairs{
        {&Preferences::shared(), &app.preferences()},
        {&ActionStore::shared(), &app.actions()},
        {&ScenarioStore::shared(), &app.scenarios()},
        {&FlowModeStore::shared(), &app.flowModes()},
        {&TableCaptureStore::shared(), &app.tableCaptures()},
        {&TableStore::shared(), &app.tables()},
        {&VariableStore::shared(), &app.variables()},
        {&SharedScriptStore::shared(), &app.sharedScripts()},
        {&OCRSnapshotStore::shared(), &app.snapshots()},
        {&TemplateImageStore::shared(), &app.templates()},
        {&VariableImageStore::shared(), &app.variableImages()},
    };
    for (std::size_t i = 0; i < pairs.size(); ++i)
        EXPECT_EQ(pairs[i].first, pairs[i].second) << "accessor " << i;

    // Every handler of the input-only and desktop actions, and the skip condition, is registered.
    for (Kind kind : {Kind::click, Kind::drag, Kind::scroll, Kind::key, Kind::nextScenario, Kind::windowFrame})
        EXPECT_TRUE(app.dispatcher().handler(ActionType::plain(kind)))
            << ActionDispatcher::handlerName(ActionType::plain(kind));
    EXPECT_TRUE(app.dispatcher().handler(ActionType::wait(WaitType::click)));
    // The text-recognition and image actions of vision.
    EXPECT_TRUE(app.dispatcher().handler(ActionType::ocr(OCRMode::click)));
    EXPECT_TRUE(app.dispatcher().handler(ActionType::imageMatch(ImageMatchMode::click)));
    EXPECT_TRUE(app.dispatcher().handler(ActionType::plain(Kind::saveScreen)));
    EXPECT_TRUE(app.dispatcher().skipConditionEvaluator());

    app.shutdown();
    // Nothing is installed any more: an accessor asked now would abort.
    EXPECT_NE(Installed<ActionStore>::get(), &app.actions());
    EXPECT_NE(Installed<Preferences>::get(), &app.preferences());
    EXPECT_EQ(Installed<VariableStore>::get(), nullptr);
}

TEST_F(ApplicationFixture, AScriptRunHereWritesIntoTheApplicationsOwnStores)
{
    auto script = AutoAction::create(ActionType::plain(Kind::script), "Script");
    script->text.push("setVariable('fromScript', 'yes')");
    auto runner = app.makeRunner();
    bool finished = false;
    ASSERT_TRUE(app.startRun(runner, {script}, [&](const auto&) { finished = true; }));
    ASSERT_TRUE(drainUntil([&] { return finished; }));

    EXPECT_EQ(app.variables().valueForKey("fromScript"), "yes");
}

TEST_F(ApplicationFixture, EveryScriptGetsTheWholeScriptApi)
{
    EXPECT_EQ(app.scriptFunctions().names(), ScriptHostRegistry::hostFunctionOrder());
    EXPECT_EQ(ScriptHostRegistry::hostFunctionOrder().size(), 34u);
}

// Two applications one after the other in one process, as the tests build them: each one's
// scripts and skip conditions reach its own stores, never those of the one before.
TEST(Application, ScriptsAndSkipConditionsReachTheStoresOfTheirOwnApplication)
{
    TempDir dir;
    for (const std::string which : {"first", "second"}) {
        FakePlatform platform = makeFakePlatform();
        Application app(platform.bundle(), dir.path() / which, {}, dir.path() / (which + ".json"));
        app.variables().setValue("which", which, VariableType::text);
        EXPECT_TRUE(app.dispatcher().skipConditionEvaluator()("which === '" + which + "'", "")) << which;

        auto script = AutoAction::create(ActionType::plain(Kind::script), "Script");
        script->text.push("setVariable('seen', getVariable('which'))");
        bool finished = false;
        ASSERT_TRUE(app.startRun(app.makeRunner(), {script}, [&](const auto&) { finished = true; }));
        ASSERT_TRUE(drainUntil([&] { return finished; }));
        EXPECT_EQ(app.variables().valueForKey("seen"), which);
    }
}

TEST(Application, RefusesAnIncompletePlatformBundle)
{
    TempDir dir;
    PlatformBundle bundle = makeFakePlatform().bundle();
    bundle.secretStore = nullptr;
    EXPECT_THROW(Application(bundle, dir.path() / "data", {}, dir.path() / "preferences.json"), std::invalid_argument);
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "data")) << "nothing is built before the check";
}

TEST_F(ApplicationFixture, TheStartUpHealthCheckOfThePuzzleSolverSetsTheFlagAndPosts)
{
    std::atomic<int> posts{0};
    Disposable observer = NotificationCenter::defaultCenter().addObserver(kPuzzleAvailabilityChanged,
                                                                          [&](const Notification&) { ++posts; });
    LoopbackHttpServer solver([](const RecordedRequest& request) {
        if (request.target == "/health")
            return CannedResponse{200, {}, R"({"status": "ok"})"};
        return CannedResponse{404, {}, ""};
    });
    PuzzleSolverPorts ports;
    ports.health = static_cast<std::uint16_t>(solver.port());
    app.checkPuzzleSolver(ports);
    ASSERT_TRUE(drainUntil([&] { return posts.load() == 1; }));
    EXPECT_TRUE(puzzleAvailable());
    app.shutdown();
    EXPECT_EQ(solver.requests().size(), 1u);
    observer.dispose();
}

namespace {

namespace fs = std::filesystem;

// What the application on `folder` saved of the rows below, read back by another one.
struct SavedRows
{
    static constexpr const char* kActionId = "AC710000-0000-4000-8000-0000000000A1";

    static void write(Application& app)
    {
        ActionFields fields;
        fields.delay = 7;
        app.actions().save(AutoAction(kActionId, ActionType::plain(Kind::click), "Kept", fields));
        app.variables().setValue("kept", "yes", VariableType::text);
        app.tables().addTable(std::string("Prices"));
        app.sharedScripts().importJSON(
            {Dictionary{{"id", "5C000000-0000-4000-8000-0000000000A1"}, {"name", "helpers"}, {"source", "1"}}});
    }

    static bool readBack(Application& app)
    {
        AutoAction action(kActionId, ActionType::plain(Kind::click), "");
        return app.actions().restore(action) && action.name() == "Kept" && action.currentDelay() == 7
            && app.variables().valueForKey("kept") == "yes" && app.tables().tableNamed("Prices")
            && app.sharedScripts().scriptNamed("helpers");
    }
};

}  // namespace

// The user's own path to the data folder may hold links (/home -> /var/home, the folder linked
// to another disk): the stores are built on its real path, and what one start saved the next
// reads back, whichever way it came.
TEST(Application, ADataFolderReachedThroughLinksKeepsWhatWasSaved)
{
    TempDir dir;
    const fs::path real = dir.path() / "var" / "home" / "user" / "data";
    fs::create_directories(real);
    fs::create_directory_symlink(dir.path() / "var" / "home", dir.path() / "home");
    fs::create_directory_symlink(real, dir.path() / "data");
    const fs::path preferences = dir.path() / "home" / "user" / "preferences.json";
    const std::vector<fs::path> ways = {dir.path() / "home" / "user" / "data", dir.path() / "data", real};
    for (std::size_t i = 0; i < ways.size(); ++i) {
        SCOPED_TRACE(ways[i].string());
        FakePlatform platform = makeFakePlatform();
        Application app(platform.bundle(), ways[i], {}, preferences);
        EXPECT_EQ(app.dataFolder(), fs::canonical(real));
        EXPECT_FALSE(app.dataFolderTooLong());
        if (i == 0)
            SavedRows::write(app);
        EXPECT_TRUE(SavedRows::readBack(app));
        EXPECT_FALSE(app.saveReporter().hasUnsaved()) << app.saveReporter().unsaved().front();
    }
    EXPECT_GT(fs::file_size(real / ActionStore::kFileName), 0u);
}

// A data folder whose path leaves too little room for its longest database (a table's captured
// rows) is told at once, with its length and the longest that works; one byte less is not.
TEST(Application, ADataFolderTooLongForItsDatabasesIsToldAtTheStart)
{
    const std::size_t below = std::string("/tables/table_").size() + 36 + std::string(".sqlite").size();
    const std::size_t longest = storedb::databasePathLimit() - below;
    for (std::size_t length : {longest, longest + 1, longest + 100}) {
        SCOPED_TRACE(length);
        TempDir dir;
        const fs::path folder = folderOfLength(dir.path(), length);
        FakePlatform platform = makeFakePlatform();
        Application app(platform.bundle(), folder, {}, dir.path() / "preferences.json");
        if (length == longest) {
            EXPECT_FALSE(app.dataFolderTooLong());
            continue;
        }
        ASSERT_TRUE(app.dataFolderTooLong());
        EXPECT_EQ(app.dataFolderTooLong()->folder, folder);
        EXPECT_EQ(app.dataFolderTooLong()->length, length);
        EXPECT_EQ(app.dataFolderTooLong()->limit, longest);
    }
}

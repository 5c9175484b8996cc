#include "script/ScriptServices.h"

#include "core/Identifier.h"
#include "engine/ActionDispatcher.h"
#include "engine/EngineDoubles.h"
#include "script/ScriptEngine.h"
#include "script/ScriptFunctions.h"
#include "stores/ScenarioStore.h"

#include <gtest/gtest.h>

using namespace zemblaro;

TEST(ScriptServices, GiveTheRunEngineTheSkipConditionEvaluator)
{
    ActionDispatcher dispatcher;
    EXPECT_FALSE(dispatcher.skipConditionEvaluator());
    registerScriptServices(dispatcher);
    auto evaluator = dispatcher.skipConditionEvaluator();
    ASSERT_TRUE(evaluator);
    EXPECT_TRUE(evaluator("1 + 1 === 2", ""));
    EXPECT_FALSE(evaluator("1 + 1 === 3", ""));
}

TEST(ScriptServices, RegisterTheScriptActionHandler)
{
    ActionDispatcher dispatcher;
    registerScriptServices(dispatcher);
    EXPECT_TRUE(dispatcher.handler(ActionType::plain(ActionType::Kind::script)));
}

TEST(ScriptServices, PutTheScriptFunctionsOnTheApplicationsStores)
{
    using namespace zemblaro::testing;
    RunnerHarness harness;
    AutomationRunner& runner = harness.makeRunner();
    TempDir dir;
    ScenarioStore scenarios(dir.path() / "scenarios.json");
    const std::string id = newIdentifier();
    scenarios.setTree({Scenario{id, "Only here", {}}});

    ScriptDataStores stores;
    stores.scenarios = [&]() -> ScenarioStore& {
        return scenarios;
    };
    registerScriptServices(harness.dispatcher, stores);
    auto action = AutoAction::create(ActionType::plain(ActionType::Kind::script), "S");
    action->text.push("gotoScenario('Only here')");
    harness.dispatcher.handler(ActionType::plain(ActionType::Kind::script))(ActionContext{runner, action, {}, {}});
    EXPECT_EQ(runner.nextScenarioRequest(), (AutomationRunner::NextScenarioRequest{id, 0}));

    // Back to the shared stores for the other tests of this program.
    registerScriptServices(harness.dispatcher, ScriptDataStores::shared());
}

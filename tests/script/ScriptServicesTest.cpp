/*
 * Checks what registerScriptServices puts on a dispatcher: an evaluator for skip conditions and a
 * handler for script actions, both working on the engine and variable store passed in. The harness
 * supplies a registry, an engine built on it, stores and a dispatcher. Where a script calls host
 * functions, addScriptFunctions fills the registry first, then the services are registered, and
 * the handler is fetched from the dispatcher and called.
 */
#include "script/ScriptServices.h"

#include "core/Identifier.h"
#include "engine/ActionDispatcher.h"
#include "engine/EngineDoubles.h"
#include "script/ScriptEngine.h"
#include "script/ScriptFixture.h"
#include "script/ScriptFunctions.h"
#include "stores/ScenarioStore.h"

#include <gtest/gtest.h>

using namespace zemblaro;
using namespace zemblaro::testing;

namespace {

// The script services on an engine and stores of their own.
struct ScriptServicesHarness
{
    ScriptStoresInFolder stores;
    // Members are built in the order written, so the registry has to stand above the engine that
    // is built from it.
    ScriptHostRegistry registry;
    ScriptEngine engine{registry, {}};
    ActionDispatcher dispatcher;
};

}  // namespace

TEST(ScriptServices, GiveTheRunEngineTheSkipConditionEvaluator)
{
    ScriptServicesHarness h;
    ActionDispatcher& dispatcher = h.dispatcher;
    EXPECT_FALSE(dispatcher.skipConditionEvaluator());
    registerScriptServices(dispatcher, h.engine, h.stores.variables);
    auto evaluator = dispatcher.skipConditionEvaluator();
    // Stops the test here if nothing was registered, since the calls below need a target.
    ASSERT_TRUE(evaluator);
    EXPECT_TRUE(evaluator("1 + 1 === 2", ""));
    EXPECT_FALSE(evaluator("1 + 1 === 3", ""));
}

TEST(ScriptServices, TheSkipConditionReadsTheVariablesOfTheStoreItWasGiven)
{
    // Two sets of services, as two applications in one process have: each reads its own store.
    ScriptServicesHarness first;
    ScriptServicesHarness second;
    registerScriptServices(first.dispatcher, first.engine, first.stores.variables);
    registerScriptServices(second.dispatcher, second.engine, second.stores.variables);
    // Same key, different values, set after both registrations: evaluators that shared a store or
    // kept values from registration time would fail one of the checks.
    first.stores.variables.setValue("flag", "1", VariableType::number);
    second.stores.variables.setValue("flag", "2", VariableType::number);
    EXPECT_TRUE(first.dispatcher.skipConditionEvaluator()("flag === 1", ""));
    EXPECT_TRUE(second.dispatcher.skipConditionEvaluator()("flag === 2", ""));
}

TEST(ScriptServices, RegisterTheScriptActionHandler)
{
    ScriptServicesHarness h;
    ActionDispatcher& dispatcher = h.dispatcher;
    registerScriptServices(dispatcher, h.engine, h.stores.variables);
    EXPECT_TRUE(dispatcher.handler(ActionType::plain(ActionType::Kind::script)));
}

TEST(ScriptServices, PutTheScriptFunctionsOnTheApplicationsStores)
{
    RunnerHarness harness;
    AutomationRunner& runner = harness.makeRunner();
    ScriptServicesHarness h;
    TempDir dir;
    ScenarioStore scenarios(dir.path() / "scenarios.json");
    const std::string id = newIdentifier();
    // The scenario exists in this store alone, under a fresh id, so a request carrying that id
    // shows that gotoScenario resolved the name here.
    scenarios.setTree({Scenario{id, "Only here", {}}});

    ScriptDataStores stores{h.stores.variables, h.stores.tables, h.stores.side.captures, h.stores.flowModes, scenarios};
    addScriptFunctions(h.registry, stores);
    // The services go on the runner harness's dispatcher, not on the one in h, because the handler
    // is fetched from there below.
    registerScriptServices(harness.dispatcher, h.engine, stores.variables);
    auto action = AutoAction::create(ActionType::plain(ActionType::Kind::script), "S");
    action->text.push("gotoScenario('Only here')");
    harness.dispatcher.handler(ActionType::plain(ActionType::Kind::script))(ActionContext{runner, action, {}, {}});
    EXPECT_EQ(runner.nextScenarioRequest(), (AutomationRunner::NextScenarioRequest{id, 0}));
}

TEST(ScriptServices, TheScriptFolderGivesEveryFunctionButTheScreenReadingOnes)
{
    ScriptServicesHarness h;
    addScriptFunctions(h.registry, h.stores.stores());
    std::vector<std::string> expected;
    // Keeps the listed order, so the comparison covers the order of the names as well as which are
    // present.
    for (const std::string& name : ScriptHostRegistry::hostFunctionOrder())
        if (!name.starts_with("ocr") && !name.starts_with("image"))
            expected.push_back(name);
    EXPECT_EQ(h.registry.names(), expected);
}

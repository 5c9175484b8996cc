#pragma once

#include "engine/AutomationRunner.h"
#include "engine/EngineDoubles.h"
#include "engine/InterruptibleSleep.h"
#include "script/ScriptEngine.h"
#include "script/ScriptFunctions.h"
#include "script/ScriptHost.h"
#include "script/ScriptServices.h"
#include "stores/FlowModeStore.h"
#include "stores/ImageStores.h"
#include "stores/ScenarioStore.h"
#include "stores/TableSideStores.h"
#include "stores/VariableStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zemblaro::testing {

// Every store the data and scenario functions reach, in a temporary folder of their own.
struct ScriptStoresInFolder
{
    TempDir dir;
    VariableImageStore images{dir.path() / "variable-images"};
    VariableStore variables{dir.path() / "variables", images};
    TableSideStores side;
    TableStore tables{dir.path(), side.links()};
    FlowModeStore flowModes{dir.path() / FlowModeStore::kFileName};
    ScenarioStore scenarios{dir.path() / ScenarioStore::kFileName};

    ScriptDataStores stores() { return {variables, tables, side.captures, flowModes, scenarios}; }
};

// A runner on doubles, a registry with the utility functions and whatever a test adds, and an
// engine over shared scripts the test sets; skip conditions read the variables of `dataStores`.
// Pauses are real (the stop tests wait on them).
class ScriptFixture : public ::testing::Test
{
protected:
    ScriptFixture()
        : engine(registry, [this] { return sharedScripts; })
    {
        addUtilityFunctions(registry);
        harness.runner = std::make_unique<AutomationRunner>(
            harness.mouse, harness.keyboard, harness.runnerServices(MonotonicSleeper::shared()));
        registerScriptServices(harness.dispatcher, engine, dataStores.variables);
        AppLogger::shared().setCapturing(runner().key(), true);
    }

    ~ScriptFixture() override { AppLogger::shared().setCapturing(runner().key(), false); }

    AutomationRunner& runner() { return *harness.runner; }

    std::vector<std::string> log() const { return harness.log(); }

    AutoActionPtr scriptAction(const std::string& source, std::int64_t count = 1, const std::string& name = "S")
    {
        ActionFields fields;
        fields.text = source;
        fields.count = count;
        return makeAction(ActionType::plain(ActionType::Kind::script), name, fields);
    }

    // Runs a script action's handler on this thread and answers its result text.
    std::optional<std::string> runScript(const std::string& source, std::int64_t count = 1)
    {
        auto action = scriptAction(source, count);
        engine.runScript(runner(), *action, stop.get_token());
        return runner().lastScriptOutput();
    }

    // A host function that answers a text computed on the script thread.
    void addTextFunction(const std::string& name, std::function<std::string(ScriptSession&)> body)
    {
        registry.add(name, [body](ScriptSession& session, js::Context& context, const std::vector<js::Value>&) {
            return js::Completion::returning(context.string(body(session)));
        });
    }

    // A host function with the stop check and nothing else.
    void addStopCheckFunction(const std::string& name)
    {
        registry.add(name, [](ScriptSession& session, js::Context& context, const std::vector<js::Value>&) {
            if (auto stopped = session.stopCheck(context))
                return *stopped;
            return js::Completion::returning(context.undefined());
        });
    }

    RunnerHarness harness;
    ScriptStoresInFolder dataStores;
    ScriptHostRegistry registry;
    std::vector<SharedScript> sharedScripts;
    ScriptEngine engine;
    std::stop_source stop;
};

inline bool contains(const std::vector<std::string>& lines, const std::string& line)
{
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

inline std::size_t countOf(const std::vector<std::string>& lines, const std::string& line)
{
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

inline bool anyStartsWith(const std::vector<std::string>& lines, const std::string& prefix)
{
    return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
}

}  // namespace zemblaro::testing

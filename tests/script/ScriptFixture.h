#pragma once

#include "engine/AutomationRunner.h"
#include "engine/EngineDoubles.h"
#include "engine/InterruptibleSleep.h"
#include "script/ScriptEngine.h"
#include "script/ScriptFunctions.h"
#include "script/ScriptHost.h"
#include "script/ScriptServices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace zemblaro::testing {

// A runner on doubles, a registry with the utility functions and whatever a test adds, and an
// engine over shared scripts the test sets. Pauses are real (the stop tests wait on them).
class ScriptFixture : public ::testing::Test
{
protected:
    ScriptFixture()
        : engine(registry, [this] { return sharedScripts; })
    {
        addUtilityFunctions(registry);
        RunnerServices services;
        services.power = harness.power;
        services.dispatcher = &harness.dispatcher;
        services.sleeper = &MonotonicSleeper::shared();
        services.preferences = &harness.preferences;
        services.notifications = &harness.center;
        services.pointer = harness.pointer;
        harness.runner = std::make_unique<AutomationRunner>(harness.mouse, harness.keyboard, std::move(services));
        registerScriptServices(harness.dispatcher, engine);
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

#pragma once

#include "core/Geometry.h"
#include "script/JavaScript.h"

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace zemblaro {

class AutomationRunner;
class ScriptBridge;

// The texts of the exceptions by which host functions end a script: a stop (also raised by
// `gotoScenario`), a scenario move and a scenario exit. A script that ends with one of them logs
// no error.
inline constexpr const char* scriptStopMarker = "__ZEMBLARO_STOP__";
inline constexpr const char* scriptScenarioMoveMarker = "__ZEMBLARO_SCENARIO_MOVE__";
inline constexpr const char* scriptScenarioExitMarker = "__ZEMBLARO_SCENARIO_EXIT__";

// One script evaluation as its host functions see it: the runner, the run's stop, the bridge to
// the thread that awaits the script, and the reading of script coordinates.
//
// A session lives on the script thread for exactly one evaluation; its functions are called
// there. The runner outlives it: the thread that started the script waits for its end.
class ScriptSession
{
public:
    ScriptSession(AutomationRunner& runner, std::stop_token runStop, ScriptBridge& bridge);

    ScriptSession(const ScriptSession&) = delete;
    ScriptSession& operator=(const ScriptSession&) = delete;

    AutomationRunner& runner() const { return m_runner; }

    // True once the run is being stopped (the runner's stop flag or the run's own stop).
    bool stopRequested() const;

    // The stop check of the functions that act: with a stop pending, the completion that throws
    // the stop marker, which the caller returns at once; otherwise nothing.
    std::optional<js::Completion> stopCheck(const js::Context& context) const;

    // Runs `operation` on the thread that awaits the script (the run's thread) and blocks until
    // it has ended. Its stop token is cancelled by the runner's stop, also when the stop came
    // first. Whatever it throws is dropped, so the call always returns.
    void runOnRunThread(const std::function<void(std::stop_token)>& operation);

    template <typename T> T runOnRunThread(const std::function<T(std::stop_token)>& operation, T neutral)
    {
        T result = std::move(neutral);
        runOnRunThread([&](std::stop_token stop) { result = operation(stop); });
        return result;
    }

    // Waits on the script thread; a stop ends the wait early. False when it was cut short.
    bool pause(std::chrono::milliseconds duration);

    // A script point as a screen point (stored coordinates): origin + point x scale. Nothing
    // when the result is not finite, which no function may act on.
    std::optional<Point> mapPoint(double x, double y) const;
    // An area {x, y, w, h} in script coordinates as a rectangle in stored coordinates: nothing
    // for a value that is no object, or without a width and height above 0. A missing "x" or
    // "y" counts as 0.
    std::optional<Rect> scriptRect(const js::Value& value) const;

private:
    AutomationRunner& m_runner;
    std::stop_token m_runStop;
    ScriptBridge& m_bridge;
};

// A host function: what the script passed, on the script thread; answers its result, or the
// value to throw.
using ScriptHostFunction
    = std::function<js::Completion(ScriptSession& session, js::Context& context, const std::vector<js::Value>& args)>;

// The global functions every script context gets. Folders add theirs by name (the script folder
// its own, vision its recognition and image functions); each evaluation installs them in the
// order of `hostFunctionOrder`, then any other name in the order it was added. The application
// fills one at start-up for its script engine.
//
// Safe from any thread; usually filled once at start-up.
class ScriptHostRegistry
{
public:
    // Adds (or replaces) a function.
    void add(std::string name, ScriptHostFunction function);
    bool contains(std::string_view name) const;
    // The names in the order they are installed.
    std::vector<std::string> names() const;

    // Puts every function on `context`'s global object, bound to `session`.
    void install(ScriptSession& session, js::Context& context) const;

    // The script API's functions, in the order a context receives them.
    static const std::vector<std::string>& hostFunctionOrder();

private:
    mutable std::mutex m_mutex;
    std::map<std::string, ScriptHostFunction, std::less<>> m_functions;
    std::vector<std::string> m_extraOrder;
};

}  // namespace zemblaro

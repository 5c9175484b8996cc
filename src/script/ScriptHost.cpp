/*
 * Connects a running script to its host functions and keeps the table they are installed from.
 * Install copies the registered functions out under the lock and wraps each so that a call from
 * JavaScript reaches it together with the session. Inside such a call the session answers whether
 * a stop is pending, maps script coordinates, and either waits on the script thread or passes work
 * over the bridge to the run's thread. Waits and handed-over work are registered with the runner
 * while they last, and each also follows the run's own stop token.
 */
#include "script/ScriptHost.h"

#include "engine/AutomationRunner.h"
#include "script/ScriptThread.h"

#include <algorithm>
#include <cmath>

namespace zemblaro {

ScriptSession::ScriptSession(AutomationRunner& runner, std::stop_token runStop, ScriptBridge& bridge)
    : m_runner(runner)
    , m_runStop(std::move(runStop))
    , m_bridge(bridge)
{}

bool ScriptSession::stopRequested() const
{
    return m_runner.scriptStopRequested.load() || m_runStop.stop_requested();
}

std::optional<js::Completion> ScriptSession::stopCheck(const js::Context& context) const
{
    if (!stopRequested())
        return std::nullopt;
    // The marker travels as an ordinary JavaScript string exception, so the host function has to
    // return this completion for the script to end.
    return js::Completion::throwing(context.string(scriptStopMarker));
}

void ScriptSession::runOnRunThread(const std::function<void(std::stop_token)>& operation)
{
    // Registered before it is handed over, so a stop that comes at any moment cancels it; one
    // that came first cancels it at once.
    std::stop_source task;
    const std::string id = m_runner.registerScriptTask(task);
    const std::stop_token runStop = m_runStop;
    m_bridge.call([&] {
        // If the run has already been stopped, constructing the callback requests the stop at
        // once, so the operation starts with a cancelled token. The callback is destroyed before
        // the bridge call returns, while the task it refers to still exists.
        std::stop_callback onRunStop(runStop, [&task] { task.request_stop(); });
        try {
            operation(task.get_token());
        } catch (...) {
            // The work's failures are its own; the script only sees the result.
        }
    });
    // Taken out only after the operation has ended, so the runner can reach the task for as long
    // as it runs.
    m_runner.removeScriptTask(id);
}

bool ScriptSession::pause(std::chrono::milliseconds duration)
{
    // The sleeper takes a single token, but a stop can come from two sides. This source joins
    // them: the runner reaches it through the registration, the run's token through the callback
    // below.
    std::stop_source wait;
    const std::string id = m_runner.registerScriptTask(wait);
    bool whole = false;
    {
        std::stop_callback onRunStop(m_runStop, [&wait] { wait.request_stop(); });
        whole = m_runner.sleeper().sleepFor(duration, wait.get_token());
    }
    m_runner.removeScriptTask(id);
    return whole;
}

std::optional<Point> ScriptSession::mapPoint(double x, double y) const
{
    const Point origin = m_runner.scriptCoordOrigin();
    // With origin (100, 50) and both scales 2, the script point (10, 20) becomes (120, 90). A NaN
    // argument carries through the sum and is refused below.
    const Point point{origin.x + x * m_runner.scriptCoordScaleX(), origin.y + y * m_runner.scriptCoordScaleY()};
    if (!std::isfinite(point.x) || !std::isfinite(point.y))
        return std::nullopt;
    return point;
}

std::optional<Rect> ScriptSession::scriptRect(const js::Value& value) const
{
    if (!value.isObject())
        return std::nullopt;
    // Tells a missing property from one that is not numeric: the first gives nothing, so "x" and
    // "y" can default to 0, while the second gives NaN and makes the whole area fail.
    auto coordinate = [&](std::string_view name) -> std::optional<double> {
        js::Value v = value.property(name);
        if (v.isEmpty() || v.isUndefined())
            return std::nullopt;
        return v.toNumber();
    };
    const double x = coordinate("x").value_or(0);
    const double y = coordinate("y").value_or(0);
    const auto w = coordinate("w");
    const auto h = coordinate("h");
    // Written as a negated "greater than" because every comparison with NaN is false; testing for
    // "0 or less" would let a NaN size through.
    if (!w || !h || !(*w > 0) || !(*h > 0))
        return std::nullopt;
    const auto origin = mapPoint(x, y);
    if (!origin)
        return std::nullopt;
    // Sizes are scaled but not shifted by the origin: with origin (100, 50) and scale 2, {x: 10,
    // y: 20, w: 30, h: 40} becomes (120, 90, 60, 80).
    Rect rect{origin->x, origin->y, *w * m_runner.scriptCoordScaleX(), *h * m_runner.scriptCoordScaleY()};
    // Sizes that are no finite numbers make no area a function could act on.
    if (!std::isfinite(rect.width) || !std::isfinite(rect.height))
        return std::nullopt;
    return rect;
}

// ---- Registry

const std::vector<std::string>& ScriptHostRegistry::hostFunctionOrder()
{
    static const std::vector<std::string> order{
        "click",          "rightClick",  "doubleClick", "drag",        "scroll",       "mouseDown",    "mouseMove",
        "mouseUp",        "key",         "sleep",       "waitUntil",   "waitForClick", "waitForEnter", "ocr",
        "ocrClick",       "ocrScroll",   "imageMatch",  "imageScroll", "puzzle",       "openBrowser",  "windowFrame",
        "aiGen",          "getVariable", "setVariable", "readTable",   "gotoScenario", "exitScenario", "runAction",
        "runSubScenario", "setFlowMode", "getFlowMode", "http",        "log",          "random",
    };
    return order;
}

void ScriptHostRegistry::add(std::string name, ScriptHostFunction function)
{
    std::lock_guard lock(m_mutex);
    const auto& order = hostFunctionOrder();
    const bool known = std::find(order.begin(), order.end(), name) != order.end();
    // Must be asked before the assignment below, after which the name is always present. Recording
    // a known or repeated name here would list and install it twice; a replaced function keeps its
    // earlier place.
    if (!known && !m_functions.contains(name))
        m_extraOrder.push_back(name);
    m_functions[std::move(name)] = std::move(function);
}

bool ScriptHostRegistry::contains(std::string_view name) const
{
    std::lock_guard lock(m_mutex);
    return m_functions.find(name) != m_functions.end();
}

std::vector<std::string> ScriptHostRegistry::names() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::string> out;
    for (const auto& name : hostFunctionOrder()) {
        if (m_functions.contains(name))
            out.push_back(name);
    }
    out.insert(out.end(), m_extraOrder.begin(), m_extraOrder.end());
    return out;
}

void ScriptHostRegistry::install(ScriptSession& session, js::Context& context) const
{
    std::vector<std::pair<std::string, ScriptHostFunction>> functions;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& name : hostFunctionOrder()) {
            if (auto it = m_functions.find(name); it != m_functions.end())
                functions.emplace_back(name, it->second);
        }
        // Names enter this list only together with their function and none is removed, so the
        // lookup needs no check.
        for (const auto& name : m_extraOrder)
            functions.emplace_back(name, m_functions.find(name)->second);
    }
    // Installed outside the lock: building the context's objects may take a while.
    for (auto& [name, function] : functions) {
        // The context owns a copy of the function, so a later replacement in the registry does not
        // reach it. The session is held by reference and must outlive every call the context
        // makes.
        context.setGlobalFunction(
            name, [&session, f = std::move(function)](js::Context& ctx, const std::vector<js::Value>& args) {
                return f(session, ctx, args);
            });
    }
}

}  // namespace zemblaro

#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace zemblaro {

class FlowModeStore;
class ScenarioStore;
class ScriptHostRegistry;
class TableCaptureStore;
class TableStore;
class VariableStore;

// The stores the data and scenario functions read and write: the application's own, so that
// scripts see what its windows edit. They must outlive the functions.
struct ScriptDataStores
{
    VariableStore& variables;
    TableStore& tables;
    TableCaptureStore& rows;
    FlowModeStore& flowModes;
    ScenarioStore& scenarios;
};

// Every host function of the script folder, the data and scenario functions on `stores`.
void addScriptFunctions(ScriptHostRegistry& registry, const ScriptDataStores& stores);

// The script folder's host functions, grouped as they are built.

// `http`, `log` and `random`.
void addUtilityFunctions(ScriptHostRegistry& registry);

// `click`, `rightClick`, `doubleClick`, `drag`, `scroll`, `mouseDown`, `mouseMove`, `mouseUp`,
// `key`, `sleep`, `waitUntil`, `waitForClick` and `waitForEnter`: transient actions run by the
// input handlers through the bridge, raw tagged mouse events, and waits that a stop ends.
void addInputFunctions(ScriptHostRegistry& registry);

// `puzzle`, `openBrowser`, `windowFrame` and `aiGen`: transient actions run by the puzzle,
// open-browser, window-frame and AI handlers through the bridge.
void addActionFunctions(ScriptHostRegistry& registry);

// JavaScript's ToInt32: the value cut toward zero and wrapped to 32 bits; 0 for NaN and infinities.
std::int32_t scriptToInt32(double value);

// `getVariable`, `setVariable`, `readTable`, `setFlowMode` and `getFlowMode`. They touch the
// stores directly on the script thread and never check the stop flag.
void addDataFunctions(ScriptHostRegistry& registry, const ScriptDataStores& stores);

// `gotoScenario`, `exitScenario`, `runAction` and `runSubScenario`: moves, exits, and actions
// and scenarios run in place with the ordinary action step through the bridge.
void addScenarioFunctions(ScriptHostRegistry& registry, const ScriptDataStores& stores);

// A script's table reference as a table identifier: a table's identifier, a table's name, the
// identifier or name of a table-capture action of any scenario (its table), else the reference.
std::string resolveTableId(const ScriptDataStores& stores, const std::string& reference);

// The draw of `random`: lower + (upper - lower) * k / 2^53 for a whole k from 0 to 2^53
// inclusive, the top value giving `upper` exactly. Either bound not finite gives NaN; the bounds
// may come in either order.
double scriptRandom(double a, double b, std::uint64_t k);

}  // namespace zemblaro

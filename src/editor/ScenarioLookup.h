#pragma once

#include "stores/ScenarioStore.h"

#include <cstdint>
#include <optional>
#include <string>

namespace zemblaro {

// Lookups in the flattened scenario list that read the tree in place: neither the other scenarios
// nor any action list is copied, so they cost the number of scenarios, not of actions.

struct ScenarioHeading
{
    std::string id;
    std::string name;
};

// Calls `visit(scenario, position)` for each scenario in flattened order, under the store's lock;
// `visit` answers false to stop.
template <typename Visit> void visitScenarios(const ScenarioStore& store, Visit&& visit)
{
    store.readTree([&](const std::vector<ScenarioNode>& tree) {
        std::int64_t position = 0;
        for (const auto& node : tree) {
            if (const auto* s = node.scenario()) {
                if (!visit(*s, position++))
                    return;
                continue;
            }
            for (const auto& member : node.group()->scenarios)
                if (!visit(member, position++))
                    return;
        }
    });
}

// The identifier and name of the scenario at `index`.
inline std::optional<ScenarioHeading> headingAt(const ScenarioStore& store, std::int64_t index)
{
    std::optional<ScenarioHeading> heading;
    visitScenarios(store, [&](const Scenario& s, std::int64_t position) {
        if (position != index)
            return true;
        heading = ScenarioHeading{s.id, s.name};
        return false;
    });
    return heading;
}

// The position of the first scenario whose identifier is `id`, as it is written.
inline std::optional<std::int64_t> flatIndexOf(const ScenarioStore& store, const std::string& id)
{
    std::optional<std::int64_t> found;
    visitScenarios(store, [&](const Scenario& s, std::int64_t position) {
        if (s.id != id)
            return true;
        found = position;
        return false;
    });
    return found;
}

}  // namespace zemblaro

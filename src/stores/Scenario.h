#pragma once

#include "core/AutoAction.h"
#include "stores/ActionAssets.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace zemblaro {

// Turns one action map into an action, or nothing when it is rejected. The default reader
// imports no images; imports pass a reader that also stores the images a map embeds.
using ActionReader = std::function<AutoActionPtr(const Dictionary&)>;
// Adds an action's images to its dictionary (the exports); the scenario file never uses one.
using ActionAssetWriter = std::function<void(const AutoAction&, Dictionary&)>;

// The writer and reader of the exports, which carry the actions' images.
ActionAssetWriter actionImageWriter(ActionImageStores stores = ActionImageStores::shared());
ActionReader actionImageReader(ActionImageStores stores = ActionImageStores::shared());

// Counts what reading left out (entries, members and actions), so that a store can keep a copy
// of a file before it saves without them.
struct ReadTally
{
    std::size_t dropped = 0;
};

// A named, ordered list of actions. Copying it shares the action objects; scenarios are
// compared by `id` (canonical upper-case UUID text).
struct Scenario
{
    std::string id;
    std::string name;
    std::vector<AutoActionPtr> actions;

    bool containsActionIndex(std::int64_t position) const
    {
        return position >= 0 && static_cast<std::uint64_t>(position) < actions.size();
    }

    // {"id", "name", "actions"}; no "kind".
    Dictionary toJSON(const ActionAssetWriter& assets = nullptr) const;
    static std::optional<Scenario>
    fromJSON(const Dictionary& dict, ReadTally* tally = nullptr, const ActionReader& reader = nullptr);
};

// A folder of scenarios; groups never nest.
struct ScenarioGroup
{
    std::string id;
    std::string name;
    bool isExpanded = true;
    std::vector<Scenario> scenarios;

    // {"kind": "group", "id", "name", "isExpanded", "scenarios"}.
    Dictionary toJSON(const ActionAssetWriter& assets = nullptr) const;
    static std::optional<ScenarioGroup>
    fromJSON(const Dictionary& dict, ReadTally* tally = nullptr, const ActionReader& reader = nullptr);
};

// One top-level entry of the tree: a group or a scenario.
struct ScenarioNode
{
    std::variant<ScenarioGroup, Scenario> value;

    ScenarioNode(ScenarioGroup group)
        : value(std::move(group))
    {}

    ScenarioNode(Scenario scenario)
        : value(std::move(scenario))
    {}

    bool isGroup() const { return std::holds_alternative<ScenarioGroup>(value); }

    ScenarioGroup* group() { return std::get_if<ScenarioGroup>(&value); }

    const ScenarioGroup* group() const { return std::get_if<ScenarioGroup>(&value); }

    Scenario* scenario() { return std::get_if<Scenario>(&value); }

    const Scenario* scenario() const { return std::get_if<Scenario>(&value); }

    // The entry as the scenario file writes it: a group's map, or a scenario's map that starts with
    // "kind": "scenario".
    Dictionary toJSON(const ActionAssetWriter& assets = nullptr) const;
    // Reads one top-level entry of the scenario file or of a tree snapshot.
    static std::optional<ScenarioNode>
    fromJSON(const Dictionary& dict, ReadTally* tally = nullptr, const ActionReader& reader = nullptr);
};

// The strings of the scenario file.
inline constexpr const char* kScenarioKindKey = "kind";
inline constexpr const char* kScenarioKindScenario = "scenario";
inline constexpr const char* kScenarioKindGroup = "group";

}  // namespace zemblaro

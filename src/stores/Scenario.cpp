/*
 * Converts scenarios, groups and the tree nodes that hold either of them to dictionaries and back.
 * Writing passes an optional hook down to every action so that it can add to the action's entry,
 * and reading passes down an optional hook that replaces the plain action reader. Reading is
 * lenient: parts that cannot be read are left out and counted in the optional tally, while an
 * object without a valid identifier or name is refused as a whole. The refusing function does not
 * count that loss itself.
 */
#include "stores/Scenario.h"

#include "core/UUIDText.h"

namespace zemblaro {

namespace {

constexpr const char* kIdKey = "id";
constexpr const char* kNameKey = "name";
constexpr const char* kActionsKey = "actions";
constexpr const char* kIsExpandedKey = "isExpanded";
constexpr const char* kScenariosKey = "scenarios";

const Dictionary* member(const Dictionary& dict, const char* key)
{
    // The pointer leads into the dictionary, so it must not outlive it.
    auto it = dict.find(key);
    return it == dict.end() ? nullptr : &*it;
}

// The canonical identifier of "id", or nothing when it is missing, not text or not a UUID.
std::optional<std::string> identifierOf(const Dictionary& dict)
{
    const Dictionary* v = member(dict, kIdKey);
    if (!v || !v->is_string())
        return std::nullopt;
    return canonicalUUID(v->get_ref<const std::string&>());
}

std::optional<std::string> nameOf(const Dictionary& dict)
{
    // An empty name is accepted; only a missing or non-text one makes the owner unreadable.
    const Dictionary* v = member(dict, kNameKey);
    if (!v || !v->is_string())
        return std::nullopt;
    return v->get<std::string>();
}

// An array whose every element is a map.
bool isArrayOfMaps(const Dictionary* v)
{
    if (!v || !v->is_array())
        return false;
    // An empty array passes, so it reads as a valid list with nothing in it.
    for (const auto& element : *v) {
        if (!element.is_object())
            return false;
    }
    return true;
}

void drop(ReadTally* tally, std::size_t n = 1)
{
    // Callers that do not care about losses pass no tally, and the count is then skipped.
    if (tally)
        tally->dropped += n;
}

}  // namespace

ActionAssetWriter actionImageWriter(ActionImageStores stores)
{
    // The stores value is captured by copy, so the returned function does not depend on this
    // call's parameter.
    return [stores](const AutoAction& action, Dictionary& into) {
        exportTemplateImages(action, into, stores);
    };
}

ActionReader actionImageReader(ActionImageStores stores)
{
    return [stores](const Dictionary& dict) {
        return actionFromDictionary(dict, stores);
    };
}

// Leaves out the kind key, which ScenarioNode::toJSON adds for scenarios at the top of the tree;
// members of a group are written without it.
Dictionary Scenario::toJSON(const ActionAssetWriter& assets) const
{
    Dictionary dict = Dictionary::object();
    dict[kIdKey] = id;
    dict[kNameKey] = name;
    Dictionary list = Dictionary::array();
    for (const auto& action : actions) {
        if (!action)
            continue;
        Dictionary entry = action->fullDictionary();
        // Runs after the action's own fields are in the entry, so the hook can add to them or
        // replace them.
        if (assets)
            assets(*action, entry);
        list.push_back(std::move(entry));
    }
    dict[kActionsKey] = std::move(list);
    return dict;
}

// Identifier and name are checked before any action is read, so a refused scenario adds nothing to
// the tally and its caller can count it as a single loss.
std::optional<Scenario> Scenario::fromJSON(const Dictionary& dict, ReadTally* tally, const ActionReader& reader)
{
    if (!dict.is_object() || dict.empty())
        return std::nullopt;
    auto id = identifierOf(dict);
    auto name = nameOf(dict);
    if (!id || !name)
        return std::nullopt;

    Scenario scenario{std::move(*id), std::move(*name), {}};
    const Dictionary* actions = member(dict, kActionsKey);
    // A map that the reader rejects costs one drop and the rest are kept. A list such as [map, 5,
    // map] yields no actions and three drops. A missing or empty list is no loss.
    if (isArrayOfMaps(actions)) {
        scenario.actions.reserve(actions->size());
        for (const auto& entry : *actions) {
            auto action = reader ? reader(entry) : AutoAction::fromDictionary(entry);
            if (action)
                scenario.actions.push_back(std::move(action));
            else
                drop(tally);
        }
    } else if (actions && actions->is_array() && !actions->empty()) {
        // One entry that is not a map voids the whole list.
        drop(tally, actions->size());
    } else if (actions && !actions->is_array()) {
        // A value that is not a list has no entries to count, so it stands as one loss.
        drop(tally);
    }
    return scenario;
}

Dictionary ScenarioGroup::toJSON(const ActionAssetWriter& assets) const
{
    Dictionary dict = Dictionary::object();
    dict[kScenarioKindKey] = kScenarioKindGroup;
    dict[kIdKey] = id;
    dict[kNameKey] = name;
    dict[kIsExpandedKey] = isExpanded;
    Dictionary members = Dictionary::array();
    for (const auto& scenario : scenarios)
        members.push_back(scenario.toJSON(assets));
    dict[kScenariosKey] = std::move(members);
    return dict;
}

std::optional<ScenarioGroup>
ScenarioGroup::fromJSON(const Dictionary& dict, ReadTally* tally, const ActionReader& reader)
{
    if (!dict.is_object() || dict.empty())
        return std::nullopt;
    auto id = identifierOf(dict);
    auto name = nameOf(dict);
    if (!id || !name)
        return std::nullopt;

    // Groups start expanded, and a missing or non-boolean "isExpanded" leaves them so.
    ScenarioGroup group{std::move(*id), std::move(*name), true, {}};
    if (const Dictionary* v = member(dict, kIsExpandedKey); v && v->is_boolean())
        group.isExpanded = v->get<bool>();
    const Dictionary* members = member(dict, kScenariosKey);
    if (isArrayOfMaps(members)) {
        for (const auto& entry : *members) {
            // The tally goes along to the scenario, so actions lost inside a member and members
            // lost as a whole add up in the same count.
            if (auto scenario = Scenario::fromJSON(entry, tally, reader))
                group.scenarios.push_back(std::move(*scenario));
            else
                drop(tally);
        }
    } else if (members && !(members->is_array() && members->empty())) {
        // Counts one loss whatever the length of the unusable list, unlike the actions of a
        // scenario, which are counted one by one.
        drop(tally);
    }
    return group;
}

Dictionary ScenarioNode::toJSON(const ActionAssetWriter& assets) const
{
    if (const auto* g = group())
        return g->toJSON(assets);
    // A node that is not a group holds a scenario, so scenario() can be used without a check. Its
    // fields are laid beside the kind key in one flat map, the shape that fromJSON reads back.
    Dictionary entry = Dictionary::object();
    entry[kScenarioKindKey] = kScenarioKindScenario;
    Dictionary fields = scenario()->toJSON(assets);
    for (auto it = fields.begin(); it != fields.end(); ++it)
        entry[it.key()] = std::move(it.value());
    return entry;
}

std::optional<ScenarioNode> ScenarioNode::fromJSON(const Dictionary& dict, ReadTally* tally, const ActionReader& reader)
{
    if (!dict.is_object())
        return std::nullopt;
    // A missing or non-text kind reads as a scenario, so entries written without the key still
    // load. Any other unknown text gives no node.
    std::string kind = kScenarioKindScenario;
    if (const Dictionary* v = member(dict, kScenarioKindKey); v && v->is_string())
        kind = v->get<std::string>();

    if (kind == kScenarioKindGroup) {
        if (auto group = ScenarioGroup::fromJSON(dict, tally, reader))
            return ScenarioNode(std::move(*group));
        return std::nullopt;
    }
    if (kind == kScenarioKindScenario) {
        if (auto scenario = Scenario::fromJSON(dict, tally, reader))
            return ScenarioNode(std::move(*scenario));
    }
    return std::nullopt;
}

}  // namespace zemblaro

#include "stores/ScenarioSnapshots.h"

#include "stores/ScenarioFile.h"

#include <nlohmann/json.hpp>

#include <map>
#include <optional>

namespace zemblaro {

namespace {

using SortedJSON = nlohmann::json;

SortedJSON sorted(const Dictionary& dict)
{
    return SortedJSON::parse(dict.dump());
}

std::optional<std::vector<Dictionary>> parseNodes(const std::string& data)
{
    Dictionary parsed = Dictionary::parse(data, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array())
        return std::nullopt;
    std::vector<Dictionary> nodes;
    for (auto& entry : parsed) {
        if (!entry.is_object())
            return std::nullopt;
        nodes.push_back(std::move(entry));
    }
    return nodes;
}

bool isGroupEntry(const Dictionary& dict)
{
    auto it = dict.find(kScenarioKindKey);
    return it != dict.end() && it->is_string() && it->get<std::string>() == kScenarioKindGroup;
}

std::string idOf(const Dictionary& dict)
{
    auto it = dict.find("id");
    return it != dict.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Scenario identifier -> its text, over top-level scenarios and group members.
std::map<std::string, std::string> scenarioTexts(const std::vector<Dictionary>& nodes)
{
    std::map<std::string, std::string> texts;
    auto add = [&](const Dictionary& scenario) {
        Dictionary copy = scenario;
        copy.erase(kScenarioKindKey);
        texts.emplace(idOf(scenario), sorted(copy).dump());
    };
    for (const auto& node : nodes) {
        if (isGroupEntry(node)) {
            auto it = node.find("scenarios");
            if (it != node.end() && it->is_array())
                for (const auto& member : *it)
                    if (member.is_object())
                        add(member);
        } else {
            add(node);
        }
    }
    return texts;
}

// The tree's shape: groups with their fields and member identifiers, scenarios by identifier.
std::string shapeOf(const std::vector<Dictionary>& nodes)
{
    SortedJSON shape = SortedJSON::array();
    for (const auto& node : nodes) {
        if (isGroupEntry(node)) {
            SortedJSON group = sorted(node);
            SortedJSON members = SortedJSON::array();
            if (group.contains("scenarios") && group["scenarios"].is_array())
                for (const auto& member : group["scenarios"])
                    members.push_back(member.value("id", std::string()));
            group["scenarios"] = members;
            shape.push_back(group);
        } else {
            shape.push_back(idOf(node));
        }
    }
    return shape.dump();
}

std::vector<const Scenario*> flatten(const std::vector<ScenarioNode>& tree)
{
    std::vector<const Scenario*> list;
    for (const auto& node : tree) {
        if (const auto* s = node.scenario())
            list.push_back(s);
        else if (const auto* g = node.group())
            for (const auto& member : g->scenarios)
                list.push_back(&member);
    }
    return list;
}

// The tree of `shape` with each scenario replaced by what `pick` answers for it (left out when it
// answers nothing); groups stay, also when they end up empty.
template <typename Pick> std::vector<ScenarioNode> rebuiltTree(const std::vector<ScenarioNode>& shape, Pick&& pick)
{
    std::vector<ScenarioNode> tree;
    for (const auto& node : shape) {
        if (const auto* g = node.group()) {
            ScenarioGroup group = *g;
            group.scenarios.clear();
            for (const auto& m : g->scenarios)
                if (auto s = pick(m))
                    group.scenarios.push_back(std::move(*s));
            tree.emplace_back(std::move(group));
        } else if (auto s = pick(*node.scenario())) {
            tree.emplace_back(std::move(*s));
        }
    }
    return tree;
}

std::vector<ScenarioNode> readNodes(const std::vector<Dictionary>& dicts)
{
    std::vector<ScenarioNode> nodes;
    for (const auto& dict : dicts)
        if (auto node = ScenarioNode::fromJSON(dict))
            nodes.push_back(std::move(*node));
    return nodes;
}

}  // namespace

std::string scenarioTreeData(const std::vector<ScenarioNode>& tree)
{
    // Written straight from the tree: building, sorting and dumping the dictionaries of a large
    // library costs tens of microseconds per action on the main thread.
    return ScenarioFile::snapshotText(tree);
}

std::optional<std::set<std::string>> changedScenarioIds(const std::string& first, const std::string& second)
{
    auto a = parseNodes(first);
    auto b = parseNodes(second);
    if (!a || !b)
        return std::nullopt;
    auto textsA = scenarioTexts(*a);
    auto textsB = scenarioTexts(*b);
    std::set<std::string> changed;
    for (const auto& [id, text] : textsA) {
        auto it = textsB.find(id);
        if (it == textsB.end() || it->second != text)
            changed.insert(id);
    }
    for (const auto& [id, text] : textsB)
        if (!textsA.count(id))
            changed.insert(id);
    return changed;
}

std::string withScenariosFrom(const std::string& baseline, const std::string& current, const std::set<std::string>& ids)
{
    auto base = parseNodes(baseline);
    auto now = parseNodes(current);
    if (!base || !now || ids.empty())
        return baseline;
    std::map<std::string, Dictionary> nowScenarios;
    for (const auto& node : *now) {
        if (isGroupEntry(node)) {
            if (auto it = node.find("scenarios"); it != node.end() && it->is_array())
                for (const auto& m : *it)
                    nowScenarios.emplace(idOf(m), m);
        } else {
            nowScenarios.emplace(idOf(node), node);
        }
    }
    std::set<std::string> placed;
    auto take = [&](const Dictionary& scenario) -> std::optional<Dictionary> {
        std::string id = idOf(scenario);
        if (!ids.count(id))
            return scenario;
        placed.insert(id);
        auto it = nowScenarios.find(id);
        if (it == nowScenarios.end())
            return std::nullopt;
        return it->second;
    };
    SortedJSON out = SortedJSON::array();
    for (const auto& node : *base) {
        if (isGroupEntry(node)) {
            Dictionary group = node;
            Dictionary members = Dictionary::array();
            if (auto it = node.find("scenarios"); it != node.end() && it->is_array())
                for (const auto& m : *it)
                    if (auto kept = take(m))
                        members.push_back(*kept);
            group["scenarios"] = members;
            out.push_back(sorted(group));
        } else if (auto kept = take(node)) {
            out.push_back(sorted(*kept));
        }
    }
    // Scenarios the other editor added go to the end, as a new top-level scenario would.
    for (const auto& id : ids)
        if (!placed.count(id))
            if (auto it = nowScenarios.find(id); it != nowScenarios.end()) {
                Dictionary entry = it->second;
                entry[kScenarioKindKey] = kScenarioKindScenario;
                out.push_back(sorted(entry));
            }
    return out.dump();
}

bool restoreScenarioTree(const SnapshotStores& stores, const std::string& snapshot, const std::string& inverse)
{
    auto applyDicts = parseNodes(snapshot);
    if (!applyDicts)
        return false;
    std::vector<ScenarioNode> restored = readNodes(*applyDicts);
    std::vector<ScenarioNode> current = stores.scenarios.tree();

    auto inverseDicts = parseNodes(inverse);
    std::set<std::string> changed;
    bool sameShape = false;
    if (inverseDicts) {
        changed = *changedScenarioIds(snapshot, inverse);
        sameShape = shapeOf(*applyDicts) == shapeOf(*inverseDicts);
    } else {
        // Without the later state every scenario counts as changed: the whole snapshot returns.
        for (const auto* s : flatten(restored))
            changed.insert(s->id);
        for (const auto* s : flatten(current))
            changed.insert(s->id);
    }

    std::map<std::string, const Scenario*> restoredById;
    for (const auto* s : flatten(restored))
        restoredById.emplace(s->id, s);
    std::map<std::string, const Scenario*> currentById;
    for (const auto* s : flatten(current))
        currentById.emplace(s->id, s);

    std::vector<ScenarioNode> tree;
    if (sameShape) {
        // Only the contents of the step's scenarios change; the tree keeps its present order.
        auto pick = [&](const Scenario& now) -> std::optional<Scenario> {
            if (!changed.count(now.id))
                return now;
            auto it = restoredById.find(now.id);
            if (it == restoredById.end())
                return std::nullopt;
            return *it->second;
        };
        tree = rebuiltTree(current, pick);
    } else {
        // The step moved, added or removed nodes: its shape returns, and the scenarios it did not
        // change keep what the store holds now (or stay out when they were deleted meanwhile).
        std::set<std::string> placed;
        auto pick = [&](const Scenario& old) -> std::optional<Scenario> {
            placed.insert(old.id);
            if (changed.count(old.id))
                return old;
            auto it = currentById.find(old.id);
            if (it == currentById.end())
                return std::nullopt;
            return *it->second;
        };
        tree = rebuiltTree(restored, pick);
        for (const auto* s : flatten(current))
            if (!placed.count(s->id) && !changed.count(s->id))
                tree.emplace_back(*s);
    }

    // Side data goes only for actions that leave the step's scenarios and are nowhere else now.
    std::set<std::string> kept;
    for (const auto* s : flatten(tree))
        for (const auto& a : s->actions)
            kept.insert(a->id());
    for (const auto& id : changed)
        if (auto it = currentById.find(id); it != currentById.end())
            for (const auto& a : it->second->actions)
                if (!kept.count(a->id())) {
                    stores.actions.deleteRow(a->id());
                    stores.snapshots.deleteImage(a->id());
                }

    for (const auto* s : flatten(tree)) {
        if (!changed.count(s->id))
            continue;
        for (const auto& a : s->actions) {
            a->setGroup(s->name);
            stores.actions.save(*a);
        }
    }
    stores.scenarios.setTree(std::move(tree));
    stores.scenarios.save();
    return true;
}

}  // namespace zemblaro

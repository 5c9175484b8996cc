#include "stores/ScenarioSnapshots.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <optional>
#include <string_view>
#include <unordered_map>

namespace zemblaro {

namespace {

using SortedJSON = nlohmann::json;

// Thrown for a text that is not UTF-8, which no JSON text can hold.
struct NotUTF8
{};

// The length of the UTF-8 sequence that starts `text` at `i`, or 0 when none does (overlong forms,
// surrogates and points beyond U+10FFFF are none).
std::size_t sequenceLength(std::string_view text, std::size_t i)
{
    auto at = [&](std::size_t k) {
        return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u;
    };
    auto continues = [](unsigned c, unsigned low = 0x80, unsigned high = 0xBF) {
        return c >= low && c <= high;
    };
    const unsigned c = at(0);
    if (c >= 0xC2 && c <= 0xDF)
        return continues(at(1)) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        const unsigned low = c == 0xE0 ? 0xA0 : 0x80;
        const unsigned high = c == 0xED ? 0x9F : 0xBF;
        return continues(at(1), low, high) && continues(at(2)) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        const unsigned low = c == 0xF0 ? 0x90 : 0x80;
        const unsigned high = c == 0xF4 ? 0x8F : 0xBF;
        return continues(at(1), low, high) && continues(at(2)) && continues(at(3)) ? 4 : 0;
    }
    return 0;
}

void appendString(std::string& out, std::string_view text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c >= 0x80) {
            const std::size_t n = sequenceLength(text, i);
            if (n == 0)
                throw NotUTF8{};
            out.append(text.substr(i, n));
            i += n;
            continue;
        }
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (c < 0x20) {
                out += "\\u00";
                out += kHex[c >> 4];
                out += kHex[c & 0xF];
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    out += '"';
}

void appendInteger(std::string& out, std::int64_t value)
{
    char buffer[24];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    out.append(buffer, end);
}

// The shortest text that reads back as the same double, as a JSON number (null when not finite).
void appendDouble(std::string& out, double value)
{
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    char buffer[32];
    auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    std::string_view text(buffer, static_cast<std::size_t>(end - buffer));
    out += text;
    if (text.find_first_of(".e") == std::string_view::npos)
        out += ".0";
}

void appendKey(std::string& out, const char* key, bool first = false)
{
    if (!first)
        out += ',';
    out += '"';
    out += key;
    out += "\":";
}

// An action's dictionary form (AutoAction::fullDictionary) as JSON text with sorted keys, written
// directly: a state of a large library writes many of them.
void appendAction(std::string& out, const AutoAction& a)
{
    const ActionType type = a.type();
    appendKey(out, "actionType", true);
    out += '{';
    appendKey(out, "kind", true);
    appendString(out, kindWord(type.kind));
    // Every payload key ("mode", "url", "waitType") sorts after "kind".
    if (auto [key, value] = type.payloadMember(); !key.empty()) {
        out += ",";
        appendString(out, key);
        out += ':';
        appendString(out, value);
    }
    out += '}';
    appendKey(out, "clickIntervalMs");
    appendInteger(out, a.currentClickIntervalMs());
    appendKey(out, "clicks");
    appendInteger(out, a.currentClicks());
    appendKey(out, "count");
    appendInteger(out, a.currentCount());
    appendKey(out, "delay");
    appendDouble(out, a.currentDelay());
    appendKey(out, "delayUnitIsMinutes");
    out += a.currentDelayUnitIsMinutes() ? "true" : "false";
    appendKey(out, "disableExpr");
    appendString(out, a.currentDisableExpr());
    appendKey(out, "disabled");
    out += a.currentDisabled() ? "true" : "false";
    appendKey(out, "dragHoldMs");
    appendInteger(out, a.currentDragHoldMs());
    appendKey(out, "fastMode");
    out += a.currentFastMode() ? "true" : "false";
    appendKey(out, "group");
    appendString(out, a.group());
    appendKey(out, "id");
    appendString(out, a.id());
    appendKey(out, "name");
    appendString(out, a.name());
    appendKey(out, "point");
    appendString(out, AutoAction::pointText(a.currentPoint()));
    appendKey(out, "text");
    appendString(out, a.currentText());
}

// One top-level node of a shape.
struct ShapeNode
{
    bool isGroup = false;
    std::string id;
    std::string name;
    bool isExpanded = true;
    std::vector<std::string> members;
};

SortedJSON shapeEntry(const ShapeNode& node)
{
    if (!node.isGroup)
        return node.id;
    return SortedJSON{
        {"id", node.id}, {"isExpanded", node.isExpanded}, {"name", node.name}, {"scenarios", node.members}};
}

std::string shapeText(const std::vector<ShapeNode>& nodes)
{
    SortedJSON list = SortedJSON::array();
    for (const auto& node : nodes)
        list.push_back(shapeEntry(node));
    return list.dump();
}

// The nodes of a state's shape; nothing without a tree or for a shape that is not one.
std::optional<std::vector<ShapeNode>> readShape(const UndoSnapshot& snapshot)
{
    if (!snapshot.shape)
        return std::nullopt;
    SortedJSON parsed = SortedJSON::parse(*snapshot.shape, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_array())
        return std::nullopt;
    std::vector<ShapeNode> nodes;
    for (const auto& entry : parsed) {
        ShapeNode node;
        if (entry.is_string()) {
            node.id = entry.get<std::string>();
        } else if (entry.is_object()) {
            node.isGroup = true;
            node.id = entry.value("id", std::string());
            node.name = entry.value("name", std::string());
            node.isExpanded = entry.value("isExpanded", true);
            if (auto it = entry.find("scenarios"); it != entry.end() && it->is_array())
                for (const auto& member : *it)
                    if (member.is_string())
                        node.members.push_back(member.get<std::string>());
        } else {
            return std::nullopt;
        }
        nodes.push_back(std::move(node));
    }
    return nodes;
}

std::map<std::string, const UndoScenarioPiece*> piecesById(const UndoSnapshot& snapshot)
{
    std::map<std::string, const UndoScenarioPiece*> byId;
    for (const auto& piece : snapshot.scenarios)
        byId.emplace(piece.id, &piece);
    return byId;
}

// A scenario read back from its text; nothing when the text is not one, or names another scenario.
std::optional<Scenario> readScenario(const UndoScenarioPiece& piece)
{
    if (!piece.data)
        return std::nullopt;
    Dictionary dict = Dictionary::parse(*piece.data, nullptr, false);
    if (dict.is_discarded())
        return std::nullopt;
    auto scenario = Scenario::fromJSON(dict);
    if (!scenario || scenario->id != piece.id)
        return std::nullopt;
    return scenario;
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
                if (auto s = pick(m.id))
                    group.scenarios.push_back(std::move(*s));
            tree.emplace_back(std::move(group));
        } else if (auto s = pick(node.scenario()->id)) {
            tree.emplace_back(std::move(*s));
        }
    }
    return tree;
}

// Whether the action's side-table row already holds its editable values.
bool rowHolds(ActionStore& store, const AutoAction& action)
{
    AutoAction stored(action.id(), action.type(), "");
    return store.restore(stored) && stored.toDictionary() == action.toDictionary();
}

}  // namespace

ScenarioSnapshotWriter::ScenarioSnapshotWriter(const ScenarioStore& store)
    : m_store(store)
{}

ScenarioSnapshotWriter::Written ScenarioSnapshotWriter::written(const Scenario& scenario, const Written* previous)
{
    Written w{scenario.name, scenario.actions, {}, {}, {}, nullptr};
    const std::size_t count = scenario.actions.size();
    w.revisions.reserve(count);
    w.slices.reserve(count);
    // Where each action stood in the previous text; by position while the list is the same.
    const bool sameList = previous && previous->actions == scenario.actions;
    std::unordered_map<const AutoAction*, std::size_t> previousIndex;
    if (previous && !sameList)
        for (std::size_t i = 0; i < previous->actions.size(); ++i)
            if (previous->actions[i])
                previousIndex.emplace(previous->actions[i].get(), i);

    std::string out;
    out.reserve(previous && previous->data ? previous->data->size() + 256 : count * 400 + 64);
    out += "{\"actions\":[";
    bool first = true;
    for (std::size_t i = 0; i < count; ++i) {
        const auto& action = scenario.actions[i];
        if (!action) {
            w.revisions.push_back(0);
            w.slices.emplace_back(0, 0);
            continue;
        }
        // Read before the fields: a change made while they are read raises it again.
        const std::uint64_t revision = action->revision();
        w.revisions.push_back(revision);
        if (!first)
            out += ',';
        first = false;
        const std::size_t begin = out.size();
        std::optional<std::size_t> j;
        if (sameList)
            j = i;
        else if (auto it = previousIndex.find(action.get()); it != previousIndex.end())
            j = it->second;
        if (j && previous->revisions[*j] == revision) {
            const auto [offset, length] = previous->slices[*j];
            out.append(*previous->data, offset, length);
        } else {
            out += '{';
            appendAction(out, *action);
            out += '}';
        }
        w.slices.emplace_back(begin, out.size() - begin);
    }
    for (const auto& action : scenario.actions)
        if (action)
            w.sorted.push_back(action.get());
    std::sort(w.sorted.begin(), w.sorted.end());
    out += "],\"id\":";
    appendString(out, scenario.id);
    out += ",\"name\":";
    appendString(out, scenario.name);
    out += '}';
    w.data = std::make_shared<const std::string>(std::move(out));
    return w;
}

void ScenarioSnapshotWriter::write(UndoSnapshot& into)
{
    // Read first: a change made while this state is written raises it again, so the next state
    // looks at the actions once more.
    const std::uint64_t revision = AutoAction::anyRevision();
    // The actions changed since the last state: none, the ones named, or (unknown) any of them.
    std::optional<std::vector<const AutoAction*>> changed;
    if (m_checkedRevision) {
        changed = *m_checkedRevision == revision ? std::vector<const AutoAction*>{}
                                                 : AutoAction::changedSince(*m_checkedRevision);
        if (changed) {
            std::sort(changed->begin(), changed->end());
            changed->erase(std::unique(changed->begin(), changed->end()), changed->end());
            // Past a few hundred, looking at every action costs less than looking each one up.
            if (changed->size() > 256)
                changed.reset();
        }
    }
    // Whether any action of a scenario written before may have changed since.
    auto touched = [&](const Written& w, const Scenario& s) {
        if (!changed) {
            for (std::size_t i = 0; i < s.actions.size(); ++i)
                if (s.actions[i] && s.actions[i]->revision() != w.revisions[i])
                    return true;
            return false;
        }
        for (const AutoAction* a : *changed)
            if (std::binary_search(w.sorted.begin(), w.sorted.end(), a))
                return true;
        return false;
    };

    struct Slot
    {
        std::string id;
        std::shared_ptr<const std::string> data;  // none: to be written
        std::optional<Scenario> scenario;         // what to write
    };

    std::vector<Slot> slots;
    std::vector<ShapeNode> shape;
    auto take = [&](const Scenario& s) {
        Slot slot{s.id, nullptr, std::nullopt};
        auto it = m_written.find(s.id);
        const bool same = it != m_written.end() && it->second.name == s.name && it->second.actions == s.actions
            && !touched(it->second, s);
        if (same)
            slot.data = it->second.data;
        else
            slot.scenario = s;
        slots.push_back(std::move(slot));
    };
    m_store.readTree([&](const std::vector<ScenarioNode>& tree) {
        shape.reserve(tree.size());
        for (const auto& node : tree) {
            ShapeNode entry;
            if (const auto* group = node.group()) {
                entry.isGroup = true;
                entry.id = group->id;
                entry.name = group->name;
                entry.isExpanded = group->isExpanded;
                for (const auto& member : group->scenarios) {
                    entry.members.push_back(member.id);
                    take(member);
                }
            } else {
                entry.id = node.scenario()->id;
                take(*node.scenario());
            }
            shape.push_back(std::move(entry));
        }
    });

    // The changed scenarios are written outside the store's lock: their actions guard themselves.
    std::unordered_map<std::string, Written> kept;
    auto unwritable = [&] {
        // Nothing is kept of a tree that cannot be written; the next state tries it whole.
        m_written.clear();
        m_shape.reset();
        m_checkedRevision.reset();
        into.shape.reset();
        into.scenarios.clear();
    };
    try {
        for (auto& slot : slots) {
            auto previous = m_written.find(slot.id);
            if (slot.scenario) {
                Written w = written(*slot.scenario, previous == m_written.end() ? nullptr : &previous->second);
                slot.data = w.data;
                kept.insert_or_assign(slot.id, std::move(w));
            } else if (previous != m_written.end()) {
                kept.insert_or_assign(slot.id, std::move(previous->second));
                m_written.erase(previous);
            }
        }
        std::string text = shapeText(shape);
        if (!m_shape || *m_shape != text)
            m_shape = std::make_shared<const std::string>(std::move(text));
    } catch (const NotUTF8&) {
        unwritable();
        return;
    } catch (const nlohmann::json::exception&) {
        unwritable();
        return;
    }
    // Scenarios that have left the tree are forgotten with their actions.
    m_written = std::move(kept);
    m_checkedRevision = revision;

    into.shape = m_shape;
    into.scenarios.clear();
    into.scenarios.reserve(slots.size());
    for (auto& slot : slots)
        into.scenarios.push_back({std::move(slot.id), std::move(slot.data)});
}

std::optional<std::set<std::string>> changedScenarioIds(const UndoSnapshot& first, const UndoSnapshot& second)
{
    if (!first.hasTree() || !second.hasTree())
        return std::nullopt;
    auto a = piecesById(first);
    auto b = piecesById(second);
    std::set<std::string> changed;
    for (const auto& [id, piece] : a) {
        auto it = b.find(id);
        if (it == b.end() || !UndoScenarioPiece::sameText(piece->data, it->second->data))
            changed.insert(id);
    }
    for (const auto& [id, piece] : b)
        if (!a.count(id))
            changed.insert(id);
    return changed;
}

UndoSnapshot
withScenariosFrom(const UndoSnapshot& baseline, const UndoSnapshot& current, const std::set<std::string>& ids)
{
    auto shape = readShape(baseline);
    if (!shape || !current.hasTree() || ids.empty())
        return baseline;
    auto base = piecesById(baseline);
    auto now = piecesById(current);

    UndoSnapshot out = baseline;
    out.scenarios.clear();
    std::set<std::string> placed;
    // The scenario with this identifier as the result has it; false when it leaves the tree.
    auto take = [&](const std::string& id) {
        const UndoScenarioPiece* piece = nullptr;
        if (ids.count(id)) {
            placed.insert(id);
            auto it = now.find(id);
            piece = it == now.end() ? nullptr : it->second;
        } else if (auto it = base.find(id); it != base.end()) {
            piece = it->second;
        }
        if (piece)
            out.scenarios.push_back(*piece);
        return piece != nullptr;
    };
    std::vector<ShapeNode> nodes;
    for (auto& node : *shape) {
        if (node.isGroup) {
            std::vector<std::string> members;
            for (const auto& id : node.members)
                if (take(id))
                    members.push_back(id);
            node.members = std::move(members);
            nodes.push_back(std::move(node));
        } else if (take(node.id)) {
            nodes.push_back(std::move(node));
        }
    }
    // Scenarios the other editor added go to the end, as a new top-level scenario would.
    for (const auto& id : ids)
        if (!placed.count(id))
            if (auto it = now.find(id); it != now.end()) {
                out.scenarios.push_back(*it->second);
                nodes.push_back(ShapeNode{false, id, {}, true, {}});
            }
    std::string text = shapeText(nodes);
    if (!baseline.shape || *baseline.shape != text)
        out.shape = std::make_shared<const std::string>(std::move(text));
    return out;
}

bool restoreScenarioTree(const SnapshotStores& stores, const UndoSnapshot& snapshot, const UndoSnapshot& inverse)
{
    auto restoredShape = readShape(snapshot);
    if (!restoredShape)
        return false;
    std::vector<ScenarioNode> current = stores.scenarios.tree();

    std::set<std::string> changed;
    bool sameShape = false;
    if (auto ids = readShape(inverse) ? changedScenarioIds(snapshot, inverse) : std::nullopt) {
        changed = std::move(*ids);
        sameShape = *snapshot.shape == *inverse.shape;
    } else {
        // Without the later state every scenario counts as changed: the whole snapshot returns.
        for (const auto& piece : snapshot.scenarios)
            changed.insert(piece.id);
        for (const auto* s : flatten(current))
            changed.insert(s->id);
    }

    // Only the step's scenarios are read back from their texts.
    std::map<std::string, Scenario> restoredById;
    for (const auto& piece : snapshot.scenarios)
        if (changed.count(piece.id) && !restoredById.count(piece.id))
            if (auto scenario = readScenario(piece))
                restoredById.emplace(piece.id, std::move(*scenario));
    std::map<std::string, const Scenario*> currentById;
    for (const auto* s : flatten(current))
        currentById.emplace(s->id, s);

    std::vector<ScenarioNode> tree;
    if (sameShape) {
        // Only the contents of the step's scenarios change; the tree keeps its present order.
        tree = rebuiltTree(current, [&](const std::string& id) -> std::optional<Scenario> {
            if (!changed.count(id)) {
                auto it = currentById.find(id);
                return it == currentById.end() ? std::nullopt : std::optional<Scenario>(*it->second);
            }
            auto it = restoredById.find(id);
            if (it == restoredById.end())
                return std::nullopt;
            return it->second;
        });
    } else {
        // The step moved, added or removed nodes: its shape returns, and the scenarios it did not
        // change keep what the store holds now (or stay out when they were deleted meanwhile).
        std::set<std::string> placed;
        auto pick = [&](const std::string& id) -> std::optional<Scenario> {
            placed.insert(id);
            if (changed.count(id)) {
                auto it = restoredById.find(id);
                return it == restoredById.end() ? std::nullopt : std::optional<Scenario>(it->second);
            }
            auto it = currentById.find(id);
            if (it == currentById.end())
                return std::nullopt;
            return *it->second;
        };
        for (const auto& node : *restoredShape) {
            if (node.isGroup) {
                ScenarioGroup group{node.id, node.name, node.isExpanded, {}};
                for (const auto& id : node.members)
                    if (auto s = pick(id))
                        group.scenarios.push_back(std::move(*s));
                tree.emplace_back(std::move(group));
            } else if (auto s = pick(node.id)) {
                tree.emplace_back(std::move(*s));
            }
        }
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

    // A row that already holds an action's values is not written again: undoing one change of a
    // long scenario writes the rows of what it changed, not of every action.
    for (const auto* s : flatten(tree)) {
        if (!changed.count(s->id))
            continue;
        for (const auto& a : s->actions) {
            a->setGroup(s->name);
            if (!rowHolds(stores.actions, *a))
                stores.actions.save(*a);
        }
    }
    stores.scenarios.setTree(std::move(tree));
    stores.scenarios.save();
    return true;
}

}  // namespace zemblaro

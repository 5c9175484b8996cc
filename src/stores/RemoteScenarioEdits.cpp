/*
 * Runs a batch of JSON edit ops against the scenario, table, action and snapshot stores. Batch
 * walks the ops in order and hands each by its name to a handler, which turns the op's references
 * into identifiers, changes the stores and reports either nothing or a failure text. Identifiers
 * made by create_scenario and add_action go into the batch's reference map, so later ops can name
 * things that had no identifier when the batch was written. The map is also handed back to the
 * caller on success. Field changes for new and existing actions share applyRemoteFields, which
 * takes different keys depending on the action's kind.
 */
#include "stores/RemoteScenarioEdits.h"

#include "core/AIPayload.h"
#include "core/Identifier.h"
#include "core/NumberText.h"
#include "core/TableCaptureSettings.h"
#include "core/UUIDText.h"
#include "stores/ActionStore.h"
#include "stores/ImageStores.h"
#include "stores/ScenarioStore.h"
#include "stores/TableStore.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace zemblaro {

namespace {

using Kind = ActionType::Kind;

constexpr const char* kNewScenarioName = "New Scenario";
constexpr double kDefaultTableHours = 24;

// The texts after "op #" and the op's number.
constexpr const char* kMissingOp = ": missing 'op'";
constexpr const char* kUnknownOpPrefix = ": unknown op '";
constexpr const char* kUnknownOpSuffix = "'";
constexpr const char* kRenameNotFound = " rename_scenario: scenario not found";
constexpr const char* kRenameMissingName = " rename_scenario: missing 'name'";
constexpr const char* kDeleteScenarioNotFound = " delete_scenario: scenario not found";
constexpr const char* kAddNotFound = " add_action: scenario not found";
constexpr const char* kAddUnsupportedPrefix = " add_action: unsupported type '";
constexpr const char* kAddUnsupportedSuffix = "' (use script|ai|tableCapture)";
constexpr const char* kAddNeedsTable
    = " add_action: tableCapture needs an existing 'table' (id or name) — create/define its grid in the app first";
constexpr const char* kUpdateNotFound = " update_action: action not found";
constexpr const char* kDeleteActionNotFound = " delete_action: action not found";
constexpr const char* kReorderNotFound = " reorder_actions: scenario not found";
constexpr const char* kReorderMissingOrder = " reorder_actions: missing 'order'";

const Dictionary* member(const Dictionary& object, const char* key)
{
    // Answers nullptr both for a missing key and for a value that is not an object, so callers
    // need a single check. The pointer leads into the given object and is good while that object
    // lives unchanged.
    if (!object.is_object())
        return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A member of the listed type, or nothing: a value of another type counts as absent.
std::optional<std::string> text(const Dictionary& object, const char* key)
{
    const Dictionary* v = member(object, key);
    return v && v->is_string() ? std::optional<std::string>(v->get<std::string>()) : std::nullopt;
}

std::optional<bool> boolean(const Dictionary& object, const char* key)
{
    const Dictionary* v = member(object, key);
    return v && v->is_boolean() ? std::optional<bool>(v->get<bool>()) : std::nullopt;
}

std::optional<double> number(const Dictionary& object, const char* key)
{
    // Whole and fractional JSON numbers are both accepted and come back as double; a number
    // written as text, such as "6", counts as absent.
    const Dictionary* v = member(object, key);
    return v && v->is_number() ? std::optional<double>(v->get<double>()) : std::nullopt;
}

// A list whose every element is of one JSON type, or nothing.
template <typename Check> const Dictionary* listOf(const Dictionary& object, const char* key, Check check)
{
    const Dictionary* v = member(object, key);
    // One element of the wrong type makes the whole list count as absent. An empty array passes
    // the check, so callers can tell an empty list from a missing one.
    if (!v || !v->is_array() || !std::all_of(v->begin(), v->end(), check))
        return nullptr;
    return v;
}

// The insert position of "index": its whole part, clamped to 0 ... count.
std::size_t insertPosition(const Dictionary& op, std::size_t count)
{
    auto index = number(op, "index");
    // With three actions, 1.9 gives 1, -0.5 gives 0, and 7 or a missing index gives 3, which
    // appends.
    if (!index)
        return count;
    double whole = std::trunc(*index);
    if (whole <= 0)
        return 0;
    // The value is above zero here, so the cast to an unsigned type cannot wrap. A number for
    // which truncatedInteger has no result goes to the end, like one past the count.
    auto n = truncatedInteger(whole);
    if (!n || static_cast<std::uint64_t>(*n) >= count)
        return count;
    return static_cast<std::size_t>(*n);
}

// The reason an op failed, without the "op #" and number, which Batch::apply puts in front. An
// OpResult without a value means the op succeeded.
struct Failure
{
    std::string text;
};

using OpResult = std::optional<Failure>;

// Carries one batch from its first op to its last. The stores are held by reference, so they must
// outlive the object, and the reference map grows as ops create things.
class Batch
{
public:
    explicit Batch(RemoteEditStores stores)
        : m_stores(stores)
        , m_references(stores.scenarios, stores.tables)
    {}

    // Handlers know nothing of their position; the number is added here and counts from 0, so a
    // failure in the second op reads "op #1 ...". The failure result carries no refs, even when
    // earlier ops created some. An empty batch succeeds with empty refs and an applied count of 0.
    RemoteOpsResult apply(const std::vector<Dictionary>& ops)
    {
        std::int64_t applied = 0;
        for (std::size_t i = 0; i < ops.size(); ++i) {
            const Dictionary& op = ops[i];
            auto name = text(op, "op");
            OpResult failure;
            // The handlers behind applyOne can rely on a non-empty object with a text "op";
            // anything else ends the batch here.
            if (!op.is_object() || op.empty() || !name)
                failure = Failure{kMissingOp};
            else
                failure = applyOne(*name, op);
            if (failure) {
                RemoteOpsResult result;
                result.message = "op #" + integerText(static_cast<std::int64_t>(i)) + failure->text;
                return result;
            }
            ++applied;
        }
        Dictionary refs = Dictionary::object();
        for (const auto& [key, value] : m_references.refs())
            refs[key] = value;
        RemoteOpsResult result;
        result.success = true;
        result.result["refs"] = std::move(refs);
        result.result["applied"] = applied;
        return result;
    }

private:
    // Names are compared exactly, including case. The handler gets the whole op, because its
    // arguments sit beside "op" in the same object.
    OpResult applyOne(const std::string& name, const Dictionary& op)
    {
        if (name == "create_scenario")
            return createScenario(op);
        if (name == "rename_scenario")
            return renameScenario(op);
        if (name == "delete_scenario")
            return deleteScenario(op);
        if (name == "add_action")
            return addAction(op);
        if (name == "update_action")
            return updateAction(op);
        if (name == "delete_action")
            return deleteAction(op);
        if (name == "reorder_actions")
            return reorderActions(op);
        return Failure{kUnknownOpPrefix + name + kUnknownOpSuffix};
    }

    OpResult createScenario(const Dictionary& op)
    {
        // A missing or non-text name gives the default name, while an empty text is kept as the
        // name.
        Scenario scenario{newIdentifier(), text(op, "name").value_or(kNewScenarioName), {}};
        // The identifier is copied before the scenario is moved into the tree, since it is still
        // needed for the reference map.
        const std::string id = scenario.id;
        m_stores.scenarios.withTree([&](std::vector<ScenarioNode>& tree) { tree.emplace_back(std::move(scenario)); });
        m_stores.scenarios.save();
        // Recorded after the save, so a later op can address the scenario by this text. Using the
        // same ref again makes it point to the newer identifier.
        if (auto ref = text(op, "ref"))
            m_references.set(*ref, id);
        return std::nullopt;
    }

    OpResult renameScenario(const Dictionary& op)
    {
        auto id = m_references.resolveScenario(text(op, "scenario"));
        if (!id)
            return Failure{kRenameNotFound};
        auto name = text(op, "name");
        if (!name)
            return Failure{kRenameMissingName};
        // When the store reports false nothing is written, yet the op still counts as applied.
        if (m_stores.scenarios.renameScenario(*id, *name))
            m_stores.scenarios.save();
        return std::nullopt;
    }

    OpResult deleteScenario(const Dictionary& op)
    {
        auto id = m_references.resolveScenario(text(op, "scenario"));
        if (!id)
            return Failure{kDeleteScenarioNotFound};
        m_stores.scenarios.deleteScenario(*id);
        return std::nullopt;
    }

    // Builds the action completely before any store sees it, so a refused op leaves nothing
    // behind. It then stores the action's own row, puts the action into the scenario's list and
    // lastly records the ref.
    OpResult addAction(const Dictionary& op)
    {
        auto scenarioId = m_references.resolveScenario(text(op, "scenario"));
        if (!scenarioId)
            return Failure{kAddNotFound};
        auto typeText = text(op, "type");
        std::optional<Kind> kind;
        // A missing type equals none of these texts, so it ends in the unsupported-type failure
        // with an empty name between the quotes.
        if (typeText == "script")
            kind = Kind::script;
        else if (typeText == "ai")
            kind = Kind::ai;
        else if (typeText == "tableCapture")
            kind = Kind::tableCapture;
        if (!kind)
            return Failure{kAddUnsupportedPrefix + typeText.value_or(std::string()) + kAddUnsupportedSuffix};

        auto action
            = std::make_shared<AutoAction>(newIdentifier(), ActionType::plain(*kind), text(op, "name").value_or(""));
        // Sets the flag explicitly even when the op does not mention it, so a new AI action starts
        // with capture off unless asked otherwise.
        if (*kind == Kind::ai)
            setAIUseCapture(*action, boolean(op, "useCapture").value_or(false));
        applyRemoteFields(*action, op, m_references);
        // An unresolved table reference leaves the action's text untouched in applyRemoteFields,
        // so the missing table shows up here as an empty identifier. The check must stay ahead of
        // the save below.
        if (*kind == Kind::tableCapture && tableCaptureTableId(*action).empty())
            return Failure{kAddNeedsTable};

        m_stores.actions.save(*action);
        // Works on a copy of the list and hands it back through setActions. The empty fallback
        // covers a scenario that a batch reference still names after an earlier op deleted it.
        auto actions = m_stores.scenarios.scenario(*scenarioId).value_or(Scenario{}).actions;
        auto at = insertPosition(op, actions.size());
        actions.insert(actions.begin() + static_cast<std::ptrdiff_t>(at), action);
        if (m_stores.scenarios.setActions(*scenarioId, std::move(actions)))
            m_stores.scenarios.save();
        if (auto ref = text(op, "ref"))
            m_references.set(*ref, action->id());
        return std::nullopt;
    }

    // The first action with the identifier, scenarios in flat order.
    AutoActionPtr findAction(const std::string& id) const
    {
        for (const auto& scenario : m_stores.scenarios.allScenarios()) {
            for (const auto& action : scenario.actions) {
                if (action->id() == id)
                    return action;
            }
        }
        return nullptr;
    }

    // Changes the action object found in the scenario list in place, so the list itself needs no
    // replacement. The identifier from resolveActionRef is not checked against any store, which is
    // why findAction can still come back empty.
    OpResult updateAction(const Dictionary& op)
    {
        auto id = m_references.resolveActionRef(text(op, "action"));
        if (!id)
            return Failure{kUpdateNotFound};
        auto action = findAction(*id);
        if (!action)
            return Failure{kUpdateNotFound};
        // Fields may be nested under "fields" or stand directly in the op. A "fields" value that
        // is not an object is ignored, and the op itself is read instead.
        const Dictionary* fields = member(op, "fields");
        applyRemoteFields(*action, fields && fields->is_object() ? *fields : op, m_references);
        m_stores.actions.save(*action);
        m_stores.scenarios.save();
        return std::nullopt;
    }

    // Takes the action out of the first scenario that holds it, in the order of allScenarios, and
    // then removes its stored row and snapshot image. An identifier that no scenario holds is a
    // failure, and in that case the row and image are left alone.
    OpResult deleteAction(const Dictionary& op)
    {
        auto id = m_references.resolveActionRef(text(op, "action"));
        if (!id)
            return Failure{kDeleteActionNotFound};
        std::optional<Scenario> holder;
        for (auto& scenario : m_stores.scenarios.allScenarios()) {
            bool holds = std::any_of(scenario.actions.begin(), scenario.actions.end(), [&](const AutoActionPtr& a) {
                return a->id() == *id;
            });
            if (holds) {
                holder = std::move(scenario);
                break;
            }
        }
        if (!holder)
            return Failure{kDeleteActionNotFound};
        auto actions = holder->actions;
        // Removes every action with this identifier from the holder, not just the first match.
        std::erase_if(actions, [&](const AutoActionPtr& a) { return a->id() == *id; });
        if (m_stores.scenarios.setActions(holder->id, std::move(actions)))
            m_stores.scenarios.save();
        m_stores.actions.deleteRow(*id);
        m_stores.snapshots.deleteImage(*id);
        return std::nullopt;
    }

    // Puts the listed actions first, in the listed order, and appends the rest in their present
    // order. With A, B, C and the order [C, X, C], the unknown X and the second C are skipped and
    // the result is C, A, B. An empty order therefore leaves the list as it was.
    OpResult reorderActions(const Dictionary& op)
    {
        auto scenarioId = m_references.resolveScenario(text(op, "scenario"));
        if (!scenarioId)
            return Failure{kReorderNotFound};
        const Dictionary* order = listOf(op, "order", [](const Dictionary& e) { return e.is_string(); });
        if (!order)
            return Failure{kReorderMissingOrder};
        auto current = m_stores.scenarios.scenario(*scenarioId).value_or(Scenario{}).actions;
        std::map<std::string, AutoActionPtr> byId;
        // emplace keeps the first action when several share an identifier, so a listed identifier
        // stands for the earliest of them.
        for (const auto& action : current)
            byId.emplace(action->id(), action);

        std::vector<AutoActionPtr> reordered;
        std::set<std::string> placed;
        for (const auto& entry : *order) {
            std::string id = entry.get<std::string>();
            // Entries may be batch references or plain identifiers, as in resolveActionRef. An
            // empty text is never looked up as a reference.
            if (!id.empty()) {
                auto it = m_references.refs().find(id);
                if (it != m_references.refs().end())
                    id = it->second;
            }
            auto found = byId.find(id);
            // The insert into placed comes second in the test, so identifiers unknown to this
            // scenario never enter the set and the byId lookups below always hit.
            if (found != byId.end() && placed.insert(id).second)
                reordered.push_back(found->second);
        }
        // Actions sharing an identifier: the first is placed, the others keep their relative order.
        std::set<const AutoAction*> taken;
        for (const auto& id : placed)
            taken.insert(byId[id].get());
        // Compares objects rather than identifiers, so no action is lost when identifiers repeat:
        // with A, B and a second A, the order [A] gives the first A, then B, then the second A.
        for (const auto& action : current) {
            if (!taken.count(action.get()))
                reordered.push_back(action);
        }
        if (m_stores.scenarios.setActions(*scenarioId, std::move(reordered)))
            m_stores.scenarios.save();
        return std::nullopt;
    }

    RemoteEditStores m_stores;
    // Scenarios and actions record their refs in this one map, so a ref text names one thing per
    // batch whatever its kind.
    RemoteReferences m_references;
};

}  // namespace

RemoteEditStores RemoteEditStores::shared()
{
    return {ScenarioStore::shared(), TableStore::shared(), ActionStore::shared(), OCRSnapshotStore::shared()};
}

std::optional<std::string> RemoteReferences::resolveScenario(const std::optional<std::string>& ref) const
{
    if (!ref || ref->empty())
        return std::nullopt;
    if (auto it = m_refs.find(*ref); it != m_refs.end()) {
        // A scenario made earlier in the batch, even when a later op deleted it again.
        if (auto id = canonicalUUID(it->second))
            return id;
    }
    // UUID-shaped text that matches no stored scenario falls through to the name search, so a
    // scenario whose name looks like a UUID can still be found.
    if (auto id = canonicalUUID(*ref)) {
        if (m_scenarios.scenario(*id))
            return id;
    }
    // Names need not be unique; the first match in the order of allScenarios wins.
    for (const auto& scenario : m_scenarios.allScenarios()) {
        if (scenario.name == *ref)
            return scenario.id;
    }
    return std::nullopt;
}

std::optional<std::string> RemoteReferences::resolveActionRef(const std::optional<std::string>& ref) const
{
    if (!ref || ref->empty())
        return std::nullopt;
    if (auto it = m_refs.find(*ref); it != m_refs.end())
        return it->second;
    // Handed back unchecked, so having a value does not mean that the action exists; callers must
    // look it up.
    return *ref;
}

std::optional<std::string> RemoteReferences::resolveTableRef(const std::optional<std::string>& ref) const
{
    if (!ref || ref->empty())
        return std::nullopt;
    if (auto it = m_refs.find(*ref); it != m_refs.end())
        return it->second;
    if (auto table = m_tables.tableWithIdString(*ref))
        return table->id;
    if (auto table = m_tables.tableNamed(*ref))
        return table->id;
    return std::nullopt;
}

// Absent keys and values of the wrong type leave the action as it is, so a partial update is
// possible. Nothing is saved here; the caller writes the stores afterwards.
void applyRemoteFields(AutoAction& action, const Dictionary& fields, const RemoteReferences& references)
{
    if (auto name = text(fields, "name"))
        action.setName(*name);
    if (auto disabled = boolean(fields, "disabled"))
        action.disabled.push(*disabled);
    // Keys that belong to another kind are ignored: a "source" sent to an AI action has no effect
    // and raises no failure.
    const auto kind = action.type().kind;
    if (kind == Kind::ai) {
        if (auto instruction = text(fields, "instruction"))
            setAIInstruction(action, *instruction);
        if (auto output = text(fields, "outputVariable"))
            setAIOutputVariable(action, *output);
        if (auto capture = boolean(fields, "useCapture"))
            setAIUseCapture(action, *capture);
        // Entries whose table cannot be resolved are left out, and those that remain are still
        // set. An empty list is set too, whereas a missing key or a list with a non-object element
        // changes nothing.
        if (const Dictionary* entries = listOf(fields, "tables", [](const Dictionary& e) { return e.is_object(); })) {
            std::vector<AIPayload::TableRef> tables;
            for (const auto& entry : *entries) {
                auto id = references.resolveTableRef(text(entry, "table"));
                if (!id)
                    continue;
                tables.push_back({*id,
                                  number(entry, "hours").value_or(kDefaultTableHours),
                                  text(entry, "description").value_or(std::string())});
            }
            setAITables(action, std::move(tables));
        }
    } else if (kind == Kind::tableCapture) {
        // The action keeps its table as a reference text built from the identifier, so a table
        // given by name is resolved once, at this moment.
        if (auto id = references.resolveTableRef(text(fields, "table")))
            action.text.push(tableCaptureReferenceText(*id));
    } else if (kind == Kind::script) {
        if (auto source = text(fields, "source"))
            action.text.push(*source);
    }
}

RemoteOpsResult applyRemoteOps(const std::vector<Dictionary>& batch, RemoteEditStores stores)
{
    // A fresh Batch for each call means that refs from one batch are unknown to the next.
    return Batch(stores).apply(batch);
}

}  // namespace zemblaro

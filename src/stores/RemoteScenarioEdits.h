#pragma once

#include "core/AutoAction.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zemblaro {

class ActionStore;
class OCRSnapshotStore;
class ScenarioStore;
class TableStore;

// The stores a batch of remote edits changes or reads.
struct RemoteEditStores
{
    ScenarioStore& scenarios;
    TableStore& tables;
    ActionStore& actions;
    OCRSnapshotStore& snapshots;

    static RemoteEditStores shared();
};

struct RemoteOpsResult
{
    bool success = false;
    // On success {"refs": {ref: identifier}, "applied": count}; an empty object on failure.
    Dictionary result = Dictionary::object();
    // The failing op's message ("op #1 add_action: scenario not found"); absent on success.
    std::optional<std::string> message;
};

// Applies the service's batch of scenario edits in order, each op saving what it changed before
// the next begins. The first op that fails ends the batch; the ops before it stay applied and
// nothing is rolled back. Called on the main thread; not re-entrant.
RemoteOpsResult applyRemoteOps(const std::vector<Dictionary>& batch,
                               RemoteEditStores stores = RemoteEditStores::shared());

// The reference resolution of the ops, over the reference map of one batch.
class RemoteReferences
{
public:
    RemoteReferences(const ScenarioStore& scenarios, const TableStore& tables)
        : m_scenarios(scenarios)
        , m_tables(tables)
    {}

    void set(const std::string& ref, const std::string& id) { m_refs[ref] = id; }

    const std::map<std::string, std::string>& refs() const { return m_refs; }

    // A scenario by batch reference, then identifier (either case), then exact name.
    std::optional<std::string> resolveScenario(const std::optional<std::string>& ref) const;
    // An action identifier: the batch reference's value, else the reference itself.
    std::optional<std::string> resolveActionRef(const std::optional<std::string>& ref) const;
    // A table identifier: the batch reference's value, else a table by identifier, else by name.
    std::optional<std::string> resolveTableRef(const std::optional<std::string>& ref) const;

private:
    const ScenarioStore& m_scenarios;
    const TableStore& m_tables;
    std::map<std::string, std::string> m_refs;
};

// Applies the field keys of `fields` that the action's kind takes, changing the action in place.
void applyRemoteFields(AutoAction& action, const Dictionary& fields, const RemoteReferences& references);

}  // namespace zemblaro

#pragma once

#include "stores/ActionStore.h"
#include "stores/ImageStores.h"
#include "stores/ScenarioStore.h"

#include <set>
#include <string>
#include <vector>

namespace zemblaro {

// The scenario tree as the JSON text of undo states: one dictionary per top-level node ("kind"
// "scenario" or "group"), no images, keys sorted, no pretty printing. Empty when it cannot be
// written.
std::string scenarioTreeData(const std::vector<ScenarioNode>& tree);

// The identifiers of the scenarios whose text differs between two tree texts (present in one of
// them only, or written differently). Nothing when either text is not a list of dictionaries.
std::optional<std::set<std::string>> changedScenarioIds(const std::string& first, const std::string& second);

// Gives `baseline` the `current` text of the scenarios named in `ids` (added, replaced or
// removed), keeping every other scenario of `baseline` as it is. `baseline` unchanged when either
// text cannot be read.
std::string
withScenariosFrom(const std::string& baseline, const std::string& current, const std::set<std::string>& ids);

struct SnapshotStores
{
    ScenarioStore& scenarios;
    ActionStore& actions;
    OCRSnapshotStore& snapshots;
};

// Restores the tree text `snapshot` over the store's tree for the scenarios that differ between
// `snapshot` and `inverse` (the state the step left); every other scenario keeps what the store
// holds now, so edits made elsewhere survive. Actions that leave the restored scenarios lose
// their side-table row and snapshot image; the restored scenarios' actions are saved with their
// scenario's name as group; the store is saved. Answers false, changing nothing, when `snapshot`
// is not a list of dictionaries.
bool restoreScenarioTree(const SnapshotStores& stores, const std::string& snapshot, const std::string& inverse);

}  // namespace zemblaro

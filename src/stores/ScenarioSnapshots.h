#pragma once

#include "core/UndoCoordinator.h"
#include "stores/ActionStore.h"
#include "stores/ImageStores.h"
#include "stores/ScenarioStore.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace zemblaro {

// Writes the scenario tree of undo states for one store. Each scenario's text is its dictionary
// form without images, keys sorted, not pretty printed; the shape is a list with one entry per
// top-level node: a scenario's identifier, or a group's fields with its members' identifiers
// under "scenarios", keys sorted.
//
// A scenario is written again only when it changed since the last state this writer wrote (its
// name, its list of actions or any field of one of them); every other scenario keeps the very
// text of that state. So a state of a large library costs what changed in it, and states share
// the texts of the scenarios they have in common. One caller at a time (the editor's thread).
class ScenarioSnapshotWriter
{
public:
    explicit ScenarioSnapshotWriter(const ScenarioStore& store);

    // Puts the store's tree as it is now into the shape and scenarios of `into`; a tree that cannot
    // be written (a text that is not UTF-8) leaves `into` without a tree.
    void write(UndoSnapshot& into);

private:
    // A scenario as it was last written: the actions and their revisions when their texts were
    // written, and where in the text each action's own text lies.
    struct Written
    {
        std::string name;
        std::vector<AutoActionPtr> actions;
        std::vector<std::uint64_t> revisions;
        std::vector<std::pair<std::size_t, std::size_t>> slices;  // offset and length
        std::vector<const AutoAction*> sorted;                    // the actions, to look one up
        std::shared_ptr<const std::string> data;
    };

    // Writes the scenario, taking the text of each action that did not change from `previous`.
    static Written written(const Scenario& scenario, const Written* previous);

    const ScenarioStore& m_store;
    std::unordered_map<std::string, Written> m_written;
    std::shared_ptr<const std::string> m_shape;
    // What AutoAction::anyRevision() answered when the texts were last checked: while it stays,
    // no action changed; after it, the changed actions are looked up rather than every action.
    std::optional<std::uint64_t> m_checkedRevision;
};

// The identifiers of the scenarios whose text differs between two states (present in one of them
// only, or written differently). Nothing when either state has no tree.
std::optional<std::set<std::string>> changedScenarioIds(const UndoSnapshot& first, const UndoSnapshot& second);

// `baseline` with the scenarios named in `ids` as `current` has them (added, replaced or
// removed), every other scenario of `baseline` as it is; added ones go to the end of the top
// level. `baseline` unchanged when either state has no readable tree.
UndoSnapshot
withScenariosFrom(const UndoSnapshot& baseline, const UndoSnapshot& current, const std::set<std::string>& ids);

struct SnapshotStores
{
    ScenarioStore& scenarios;
    ActionStore& actions;
    OCRSnapshotStore& snapshots;
};

// Restores the tree of `snapshot` over the store's tree for the scenarios that differ between
// `snapshot` and `inverse` (the state the step left); every other scenario keeps what the store
// holds now, so edits made elsewhere survive. A scenario whose text cannot be read is left out.
// Actions that leave the restored scenarios lose their side-table row and snapshot image; the
// restored scenarios' actions get their scenario's name as group and are saved where their row
// does not already hold their values; the store is saved. Answers false, changing nothing, when
// `snapshot` has no readable tree.
bool restoreScenarioTree(const SnapshotStores& stores, const UndoSnapshot& snapshot, const UndoSnapshot& inverse);

}  // namespace zemblaro

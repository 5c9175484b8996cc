#pragma once

#include "core/ActionSyncSummary.h"

namespace zemblaro {

class TableCaptureStore;
class TableStore;

// The lookup of the sync summary over the given stores: the table by its identifier, the grid
// of its capture action and the newest captured rows under the identifier.
TableSyncLookup tableSyncLookup(const TableStore& tables, const TableCaptureStore& captures);

// The sync summary of an action over the shared stores.
Dictionary syncDictionary(const AutoAction& action);

}  // namespace zemblaro

/*
 * Builds a callback that gathers a table's name, capture text and newest rows from two stores, and
 * hands it, bound to the shared stores, to the two-argument summary.
 */
#include "stores/ActionSync.h"

#include "stores/TableCaptureStore.h"
#include "stores/TableStore.h"

namespace zemblaro {

TableSyncLookup tableSyncLookup(const TableStore& tables, const TableCaptureStore& captures)
{
    // Both stores are captured by reference and must outlive the returned lookup.
    return [&tables, &captures](const std::string& tableId) {
        TableSyncFacts facts;
        // An unknown table leaves name and capture text at their defaults.
        if (auto table = tables.tableWithIdString(tableId)) {
            facts.tableName = table->name;
            facts.captureText = table->captureAction->currentText();
        }
        // The newest rows only: a table may hold millions, and the summary shows three.
        auto rows = captures.lastRows(tableId, kSyncSampleRowCount);
        facts.dataColumns = std::move(rows.columns);
        facts.sampleRows = std::move(rows.rows);
        return facts;
    };
}

Dictionary syncDictionary(const AutoAction& action)
{
    return syncDictionary(action, tableSyncLookup(TableStore::shared(), TableCaptureStore::shared()));
}

}  // namespace zemblaro

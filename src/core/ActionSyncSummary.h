#pragma once

#include "core/AutoAction.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zemblaro {

// What the summary of a table-capture action needs from the table and captured-rows stores,
// which live above the core model and are reached through a lookup.
struct TableSyncFacts
{
    std::optional<std::string> tableName;              // absent when no table has the identifier
    std::string captureText;                           // the grid form of the table's capture action
    std::vector<std::string> dataColumns;              // the column names of the captured-rows file
    std::vector<std::vector<std::string>> sampleRows;  // the last rows, oldest first
};

using TableSyncLookup = std::function<TableSyncFacts(const std::string& tableId)>;

// The summary of an action that device sync uploads: "id", "type", "name", "disabled", plus
// "table" for a table-capture action and "scriptSource" for a script action with a text.
// Never fails.
Dictionary syncDictionary(const AutoAction& action, const TableSyncLookup& tables);

// How much of a script's source the summary carries, in characters (grapheme clusters).
inline constexpr std::size_t kSyncScriptSourceLimit = 100000;
// How many of the newest captured rows the summary carries.
inline constexpr std::size_t kSyncSampleRowCount = 3;

}  // namespace zemblaro

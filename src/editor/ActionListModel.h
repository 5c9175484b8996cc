#pragma once

#include "core/ActionType.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemblaro {

// The clipboard and drag types of the action list.
inline constexpr const char* kActionPasteboardType = "com.kestrix.action";
inline constexpr const char* kActionRowPasteboardType = "com.kestrix.actionRow";

// The rows a context-menu command acts on: none without a clicked row; the clicked row alone when
// it is outside the selection or the selection holds fewer than two rows; else the selection.
std::vector<std::int64_t> targetRows(std::int64_t clickedRow, std::vector<std::int64_t> selectedRows);

// Which of the context menu's items show for a click.
struct ContextMenuVisibility
{
    bool rowItems = false;       // Insert Above/Below, Copy, Duplicate, Delete and their separator
    bool appendItem = false;     // Add Action
    bool toggleDisable = false;  // Toggle Disable and its separator
};

ContextMenuVisibility contextMenuVisibility(std::int64_t clickedRow, const std::vector<std::int64_t>& selectedRows);

// A confirmed row drag: the moved indexes (ascending), where their block lands, and the order of
// the old indexes afterwards.
struct ReorderPlan
{
    std::vector<std::int64_t> moved;
    std::int64_t destination = 0;
    std::vector<std::int64_t> newOrder;
};

// Plans the drop of dragged rows (each item the decimal text of a row index) above row `dropRow`
// of a list of `count` actions. Nothing when no index reads, one lies outside 0 <= i < count, or
// the order would not change.
std::optional<ReorderPlan> planReorder(const std::vector<std::string>& items, std::int64_t dropRow, std::int64_t count);

inline constexpr const char* kReorderMessage = "Reorder action?";
inline constexpr const char* kReorderOneFormat = "%1$d. %2$@ → position %3$d";
inline constexpr const char* kReorderManyFormat = "Move %1$d actions to position %2$d";
inline constexpr const char* kReorderMoveButton = "Move";
inline constexpr const char* kReorderCancelButton = "Cancel";

// The informative text of the confirmation; `movedName` names the action of a one-row move.
std::string reorderInformativeText(const ReorderPlan& plan, const std::string& movedName);

// Bounds of a pasted clipboard: larger texts and longer lists are refused whole.
inline constexpr std::size_t kMaxClipboardBytes = 64u * 1024 * 1024;
inline constexpr std::size_t kMaxClipboardActions = 1000;

// The clipboard text of copied actions: a JSON array of their full dictionaries.
std::string encodeActionClipboard(const std::vector<Dictionary>& dictionaries);

// The dictionaries of a clipboard text, or nothing when it is not such an array (too large,
// malformed, nested too deep, or holding an element that is not an object with a readable kind).
std::optional<std::vector<Dictionary>> decodeActionClipboard(std::string_view text);

}  // namespace zemblaro

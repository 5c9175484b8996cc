/*
 * Holds the list logic that needs no widgets: which rows a menu command covers, where dragged rows
 * land, and how actions become clipboard text and back. Input from a drag or the clipboard is
 * checked in full before a result is returned, and an empty optional means that nothing should
 * happen.
 */
#include "editor/ActionListModel.h"

#include "core/JsonDepth.h"

#include <algorithm>
#include <charconv>
#include <set>

namespace zemblaro {

namespace {

std::optional<std::int64_t> decimal(std::string_view text)
{
    std::int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // The whole text must be one number: "12" reads as 12, while "12a", " 12", an empty text and a
    // value too large for 64 bits give nothing. A minus sign reads, so callers check the range.
    if (ec != std::errc() || ptr != end || text.empty())
        return std::nullopt;
    return value;
}

// Fills the positional "%1$d" and "%2$@" placeholders of a format.
std::string fill(std::string format, const std::vector<std::string>& values)
{
    for (std::size_t i = 0; i < values.size(); ++i) {
        for (const char* kind : {"d", "@"}) {
            std::string key = "%" + std::to_string(i + 1) + "$" + kind;
            // The search resumes behind the inserted value, so a value containing its own
            // placeholder cannot make the loop endless.
            for (auto at = format.find(key); at != std::string::npos; at = format.find(key, at + values[i].size()))
                format.replace(at, key.size(), values[i]);
        }
    }
    return format;
}

}  // namespace

std::vector<std::int64_t> targetRows(std::int64_t clickedRow, std::vector<std::int64_t> selectedRows)
{
    if (clickedRow < 0)
        return {};
    std::sort(selectedRows.begin(), selectedRows.end());
    selectedRows.erase(std::unique(selectedRows.begin(), selectedRows.end()), selectedRows.end());
    // The binary search relies on the sort above. Repeats were removed first so that one row
    // listed twice does not count as two.
    bool inSelection = std::binary_search(selectedRows.begin(), selectedRows.end(), clickedRow);
    if (!inSelection || selectedRows.size() < 2)
        return {clickedRow};
    return selectedRows;
}

ContextMenuVisibility contextMenuVisibility(std::int64_t clickedRow, const std::vector<std::int64_t>& selectedRows)
{
    ContextMenuVisibility v;
    v.rowItems = clickedRow >= 0;
    v.appendItem = !v.rowItems;
    v.toggleDisable = targetRows(clickedRow, selectedRows).size() >= 2;
    return v;
}

std::optional<ReorderPlan> planReorder(const std::vector<std::string>& items, std::int64_t dropRow, std::int64_t count)
{
    // The set orders the rows and merges repeats, so its first and last elements are enough for
    // the range check. Unreadable items are skipped, but one index out of range refuses the whole
    // drop.
    std::set<std::int64_t> moved;
    for (const auto& item : items)
        if (auto index = decimal(item))
            moved.insert(*index);
    if (moved.empty() || count <= 0)
        return std::nullopt;
    if (*moved.begin() < 0 || *moved.rbegin() >= count)
        return std::nullopt;
    dropRow = std::clamp<std::int64_t>(dropRow, 0, count);

    ReorderPlan plan;
    plan.moved.assign(moved.begin(), moved.end());
    // Rows taken from above the drop point shift it up. Moving rows 1 and 3 of five above row 4
    // gives 4 - 2 = 2, and the new order is 0, 2, 1, 3, 4.
    auto below = std::count_if(plan.moved.begin(), plan.moved.end(), [&](std::int64_t i) { return i < dropRow; });
    plan.destination = dropRow - below;
    std::vector<std::int64_t> rest;
    for (std::int64_t i = 0; i < count; ++i)
        if (!moved.count(i))
            rest.push_back(i);
    auto at = std::clamp<std::int64_t>(plan.destination, 0, static_cast<std::int64_t>(rest.size()));
    plan.newOrder = rest;
    plan.newOrder.insert(plan.newOrder.begin() + at, plan.moved.begin(), plan.moved.end());
    // Dropping a row just above or below itself changes nothing: row 1 of three dropped above row
    // 2 gives destination 1 and the order 0, 1, 2.
    bool unchanged = true;
    for (std::int64_t i = 0; i < count; ++i)
        unchanged = unchanged && plan.newOrder[static_cast<std::size_t>(i)] == i;
    if (unchanged)
        return std::nullopt;
    return plan;
}

std::string reorderInformativeText(const ReorderPlan& plan, const std::string& movedName)
{
    // Indexes start at 0 but the text counts from 1, so row 0 moving to destination 2 reads as 1
    // and position 3.
    if (plan.moved.size() == 1)
        return fill(kReorderOneFormat,
                    {std::to_string(plan.moved.front() + 1), movedName, std::to_string(plan.destination + 1)});
    return fill(kReorderManyFormat, {std::to_string(plan.moved.size()), std::to_string(plan.destination + 1)});
}

std::string encodeActionClipboard(const std::vector<Dictionary>& dictionaries)
{
    Dictionary array = Dictionary::array();
    for (const auto& d : dictionaries)
        array.push_back(d);
    // Invalid UTF-8 in a name is written as the replacement character; the default handler would
    // throw instead.
    return array.dump(-1, ' ', false, Dictionary::error_handler_t::replace);
}

std::optional<std::vector<Dictionary>> decodeActionClipboard(std::string_view text)
{
    // Checked before parsing, so an oversized text costs no parse.
    if (text.size() > kMaxClipboardBytes)
        return std::nullopt;
    auto parsed = parseBoundedJson<Dictionary>(text);
    if (parsed.is_discarded() || !parsed.is_array() || parsed.empty() || parsed.size() > kMaxClipboardActions)
        return std::nullopt;
    std::vector<Dictionary> out;
    for (auto& element : parsed) {
        if (!element.is_object())
            return std::nullopt;
        // One unreadable element refuses the whole list, so a paste does not start from a partly
        // understood clipboard.
        auto kind = element.find("actionType");
        if (kind == element.end() || !ActionType::fromDictionaryValue(&*kind))
            return std::nullopt;
        out.push_back(std::move(element));
    }
    return out;
}

}  // namespace zemblaro

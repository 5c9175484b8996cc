/*
 * Turns the grid settings of a table capture into header text of key and value lines and back, and
 * edits that text inside an action. The text is the only lasting state: each setter goes through
 * editGrid, which decodes the action's current text, changes the result, encodes it and pushes the
 * new text. Decoding skips what it cannot read, then repairs the grid, so that line lists and
 * column names match the row and column counts. Separate helpers write and read a text that merely
 * refers to a table by id.
 */
#include "core/TableCaptureSettings.h"

#include "core/Base64.h"
#include "core/JsonDepth.h"
#include "core/NumberText.h"
#include "core/SettingsHeader.h"
#include "core/Unicode.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <optional>

namespace zemblaro {

namespace {

// decode and encode share these keys. decode skips a key it does not know without a word, so
// changing a string here makes existing texts lose that setting.
constexpr std::string_view kRowsKey = "rows";
constexpr std::string_view kColsKey = "cols";
constexpr std::string_view kRowLinesKey = "rowLines";
constexpr std::string_view kColLinesKey = "colLines";
constexpr std::string_view kVarsKey = "vars";
constexpr std::string_view kColNamesKey = "colNames";
constexpr std::string_view kDefaultColumnPrefix = "col";
constexpr std::string_view kNewVariablePrefix = "Column ";

// The lower bound of 1 matters to decode and the setters, which cast `rows - 1` and `cols - 1` to
// an unsigned size: a count of 0 becomes 1, which needs no inner line.
std::int64_t boundedCount(std::int64_t n)
{
    return std::clamp<std::int64_t>(n, 1, TableCaptureSettings::maxGridCount);
}

// All or nothing: one item that is not an object with string `name` and `value` members rejects
// the whole list. Other members of an item are ignored.
std::optional<std::vector<TableVariableColumn>> decodeVars(std::string_view value)
{
    auto bytes = base64Decode(value);
    if (!bytes)
        return std::nullopt;
    auto json = parseBoundedJson<nlohmann::json>(*bytes);
    if (!json.is_array())
        return std::nullopt;
    std::vector<TableVariableColumn> vars;
    for (const auto& item : json) {
        if (!item.is_object())
            return std::nullopt;
        auto name = item.find("name");
        auto val = item.find("value");
        if (name == item.end() || val == item.end() || !name->is_string() || !val->is_string())
            return std::nullopt;
        vars.push_back({name->get<std::string>(), val->get<std::string>()});
    }
    return vars;
}

std::optional<std::vector<std::string>> decodeNames(std::string_view value)
{
    auto bytes = base64Decode(value);
    if (!bytes)
        return std::nullopt;
    auto json = parseBoundedJson<nlohmann::json>(*bytes);
    if (!json.is_array())
        return std::nullopt;
    std::vector<std::string> names;
    for (const auto& item : json) {
        if (!item.is_string())
            return std::nullopt;
        names.push_back(item.get<std::string>());
    }
    return names;
}

// "%.4f" without the process locale.
std::string fourDecimals(double value)
{
    std::array<char, 64> buffer{};
    auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed, 4);
    // Conversion fails only when the digits do not fit the buffer, which positions between 0 and 1
    // never come near.
    if (ec != std::errc())
        return "0.0000";
    return std::string(buffer.data(), end);
}

// The comma separates entries, so the decimal mark must be a point whatever the locale. Positions
// are rounded to four decimals: 1/3 is written as 0.3333 and comes back as that.
std::string linesText(const std::vector<double>& lines)
{
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            out.push_back(',');
        out += fourDecimals(lines[i]);
    }
    return out;
}

// Equal positions are kept, so the list keeps its length, which decode compares with the row or
// column count.
std::vector<double> clampedSorted(std::vector<double> lines)
{
    for (auto& v : lines)
        v = header::clampDecimal(v, 0, 1);
    std::sort(lines.begin(), lines.end());
    return lines;
}

// Decodes the current text, applies `change` and publishes the result unless `change` declines.
template <typename Change> void editGrid(AutoAction& action, Change change)
{
    // `change` runs at most once, so a caller's lambda may move from what it captured. When it
    // returns false the action's text stays untouched.
    auto settings = TableCaptureSettings::decode(action.currentText());
    if (!change(settings))
        return;
    action.text.push(settings.encode());
}

}  // namespace

// Gives the inner lines only, as fractions of the whole without the edges 0 and 1: a count of 4
// yields 0.25, 0.5 and 0.75.
std::vector<double> TableCaptureSettings::evenGridLines(std::int64_t count)
{
    std::vector<double> lines;
    // Must come before the reserve, where a count of 0 would turn into a huge unsigned size.
    if (count < 2)
        return lines;
    count = std::min(count, maxGridCount);
    lines.reserve(static_cast<std::size_t>(count - 1));
    for (std::int64_t k = 1; k < count; ++k)
        lines.push_back(static_cast<double>(k) / static_cast<double>(count));
    return lines;
}

std::vector<double> TableCaptureSettings::parseGridLines(std::string_view value)
{
    std::vector<double> lines;
    std::size_t start = 0;
    // `<=` lets an empty value or a trailing comma end in one empty piece, which is skipped; after
    // the last piece `start` is size + 1 and the loop stops.
    while (start <= value.size()) {
        std::size_t end = value.find(',', start);
        if (end == std::string_view::npos)
            end = value.size();
        auto piece = value.substr(start, end - start);
        if (!piece.empty()) {
            // A piece that is no number is dropped, which shortens the list. With 3 rows, one
            // readable line instead of two makes decode fall back to an even grid.
            if (auto number = parseDecimal(unicode::trimmedSpaces(piece)))
                lines.push_back(*number);
        }
        start = end + 1;
    }
    return clampedSorted(std::move(lines));
}

// Keeps names from the front, cuts the surplus and fills up with defaults: 4 columns with names A
// and B become A, B, col3, col4. A name cut by a smaller count does not return when the count
// grows again.
void TableCaptureSettings::fitColumnNames()
{
    auto wanted = static_cast<std::size_t>(std::clamp<std::int64_t>(cols, 0, maxGridCount));
    if (colNames.size() > wanted)
        colNames.resize(wanted);
    while (colNames.size() < wanted)
        colNames.push_back(tableDefaultColumnName(static_cast<std::int64_t>(colNames.size()) + 1));
}

TableCaptureSettings TableCaptureSettings::decode(std::string_view text)
{
    TableCaptureSettings s;
    // Emptied so that a text without these lines gets the even grid and default names below
    // instead of the struct's initial values. Rows, columns and variables do keep their initial
    // values when no line sets them.
    s.rowLines.clear();
    s.colLines.clear();
    s.colNames.clear();
    for (auto line : header::splitLines(text)) {
        auto entry = header::parseHeaderLine(line);
        if (!entry)
            continue;
        const auto key = entry->key;
        const auto value = entry->value;
        if (key == kRowsKey || key == kColsKey) {
            if (auto n = parseInteger(value))
                (key == kRowsKey ? s.rows : s.cols) = boundedCount(*n);
        } else if (key == kRowLinesKey) {
            s.rowLines = parseGridLines(value);
        } else if (key == kColLinesKey) {
            s.colLines = parseGridLines(value);
        } else if (key == kVarsKey) {
            // Where a key repeats, the last line wins, but an unreadable list of variables or
            // names leaves the earlier one in place.
            if (auto vars = decodeVars(value))
                s.vars = std::move(*vars);
        } else if (key == kColNamesKey) {
            if (auto names = decodeNames(value))
                s.colNames = std::move(*names);
        }
    }
    // Checked only after all lines are read, since the counts may follow the grid lines in the
    // text.
    if (s.rowLines.size() != static_cast<std::size_t>(s.rows - 1))
        s.rowLines = evenGridLines(s.rows);
    if (s.colLines.size() != static_cast<std::size_t>(s.cols - 1))
        s.colLines = evenGridLines(s.cols);
    s.fitColumnNames();
    return s;
}

std::string TableCaptureSettings::encode() const
{
    header::Writer w;
    w.addInteger(kRowsKey, rows);
    w.addInteger(kColsKey, cols);
    w.add(kRowLinesKey, linesText(rowLines));
    w.add(kColLinesKey, linesText(colLines));
    // Text that is not UTF-8 cannot become JSON; its line is left out.
    if (!vars.empty()) {
        try {
            nlohmann::ordered_json array = nlohmann::ordered_json::array();
            // Each inner pair starts with a string, so the JSON library builds one object from the
            // braces, not an array of arrays.
            for (const auto& v : vars)
                array.push_back({{"name", v.name}, {"value", v.value}});
            w.add(kVarsKey, base64Encode(array.dump()));
        } catch (const nlohmann::json::exception&) {}
    }
    if (!colNames.empty()) {
        // Has its own try, so variables that cannot be written do not cost the column names, and
        // the other way round. Without this line, decode gives the default names.
        try {
            w.add(kColNamesKey, base64Encode(nlohmann::json(colNames).dump()));
        } catch (const nlohmann::json::exception&) {}
    }
    return w.text();
}

// The id is inserted as it is, so it must fit on one header line for tableCaptureTableId to read
// it back.
std::string tableCaptureReferenceText(std::string_view tableId)
{
    return "@" + std::string(kTableIdKey) + "=" + std::string(tableId);
}

// Empty when no line carries the id; the last one counts when several do.
std::string tableCaptureTableId(std::string_view text)
{
    std::string id;
    for (auto line : header::splitLines(text)) {
        auto entry = header::parseHeaderLine(line);
        if (entry && entry->key == kTableIdKey)
            id = std::string(entry->value);
    }
    return id;
}

std::string tableCaptureTableId(const AutoAction& action)
{
    return tableCaptureTableId(action.currentText());
}

// Spreads the row lines evenly again even when the count stays the same, so positions set by hand
// are lost; column lines and names remain.
void setTableCaptureRows(AutoAction& action, std::int64_t rows)
{
    editGrid(action, [&](TableCaptureSettings& s) {
        s.rows = boundedCount(rows);
        s.rowLines = TableCaptureSettings::evenGridLines(s.rows);
        if (s.colLines.size() != static_cast<std::size_t>(s.cols - 1))
            s.colLines = TableCaptureSettings::evenGridLines(s.cols);
        return true;
    });
}

void setTableCaptureColumns(AutoAction& action, std::int64_t cols)
{
    editGrid(action, [&](TableCaptureSettings& s) {
        s.cols = boundedCount(cols);
        s.colLines = TableCaptureSettings::evenGridLines(s.cols);
        if (s.rowLines.size() != static_cast<std::size_t>(s.rows - 1))
            s.rowLines = TableCaptureSettings::evenGridLines(s.rows);
        // Needs the new `cols`, so it follows the assignment above.
        s.fitColumnNames();
        return true;
    });
}

void setTableCaptureColumnName(AutoAction& action, std::int64_t index, std::string_view name)
{
    editGrid(action, [&](TableCaptureSettings& s) {
        s.fitColumnNames();
        if (index < 0 || index >= static_cast<std::int64_t>(s.colNames.size()))
            return false;
        auto trimmed = unicode::trimmed(name);
        // `index` counts from 0 but default names from 1, so a blank name for index 0 restores
        // "col1".
        s.colNames[static_cast<std::size_t>(index)] = trimmed.empty() ? tableDefaultColumnName(index + 1) : trimmed;
        return true;
    });
}

// Leaves the counts alone, so the lists must hold rows - 1 and cols - 1 entries: the next decode
// replaces a list of another length with an even grid.
void setTableCaptureGridLines(AutoAction& action, std::vector<double> rowLines, std::vector<double> colLines)
{
    editGrid(action, [&](TableCaptureSettings& s) {
        s.rowLines = clampedSorted(std::move(rowLines));
        s.colLines = clampedSorted(std::move(colLines));
        return true;
    });
}

void addTableCaptureVariable(AutoAction& action)
{
    editGrid(action, [&](TableCaptureSettings& s) {
        // No translation table exists yet, so the lookup falls back to the text itself.
        auto name = std::string(kNewVariablePrefix) + integerText(static_cast<std::int64_t>(s.vars.size()) + 1);
        s.vars.push_back({std::move(name), std::string()});
        return true;
    });
}

void removeTableCaptureVariable(AutoAction& action, std::int64_t index)
{
    editGrid(action, [&](TableCaptureSettings& s) {
        // Declines an index outside the list, as erasing there would be undefined behaviour.
        // Variables after the removed one move down by one index.
        if (index < 0 || index >= static_cast<std::int64_t>(s.vars.size()))
            return false;
        s.vars.erase(s.vars.begin() + index);
        return true;
    });
}

std::string tableDefaultColumnName(std::int64_t position)
{
    return std::string(kDefaultColumnPrefix) + integerText(position);
}

}  // namespace zemblaro

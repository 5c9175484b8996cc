#pragma once

#include "core/AutoAction.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zemblaro {

// An extra column written in front of the recognised cells of every captured row. The value may
// hold placeholders; the run expands them.
struct TableVariableColumn
{
    std::string name;
    std::string value;
    bool operator==(const TableVariableColumn&) const = default;
};

// The grid form of a table's capture action: rows by columns, divider positions as fractions of
// the scan area, the variable columns and the column names. The codec is pure and never fails.
struct TableCaptureSettings
{
    // Grid counts read from a text or set by an editor stay within this bound: an imported table
    // is decoded at every start, and an absurd count must not allocate billions of entries.
    static constexpr std::int64_t maxGridCount = 1000;

    std::int64_t rows = 3;
    std::int64_t cols = 3;
    std::vector<double> rowLines = evenGridLines(3);
    std::vector<double> colLines = evenGridLines(3);
    std::vector<TableVariableColumn> vars;
    std::vector<std::string> colNames = {"col1", "col2", "col3"};

    static TableCaptureSettings decode(std::string_view text);
    std::string encode() const;

    // One divider list: comma-separated C-locale numbers, clamped to 0...1 (NaN as 1), sorted.
    static std::vector<double> parseGridLines(std::string_view value);
    // The n - 1 even dividers k / n; empty for n below 2. n is bounded by maxGridCount.
    static std::vector<double> evenGridLines(std::int64_t count);
    // Makes colNames exactly `cols` long ("col" + position for added names).
    void fitColumnNames();

    bool operator==(const TableCaptureSettings&) const = default;
};

// The header key of the reference form, "@tableId=" + the table's identifier.
inline constexpr std::string_view kTableIdKey = "tableId";

// The name of a grid column that was given none: "col" and its 1-based position.
std::string tableDefaultColumnName(std::int64_t position);

// The reference form held by a table-capture action of a scenario.
std::string tableCaptureReferenceText(std::string_view tableId);

// The table identifier of the reference form (the last "@tableId=" line), "" when there is none.
std::string tableCaptureTableId(const AutoAction& action);
std::string tableCaptureTableId(std::string_view text);

// Setters of the grid form. Each decodes the action's current text, changes one thing and
// publishes the re-encoded text; lines the encoder does not write do not survive. The index
// setters publish nothing for an index outside the list.
void setTableCaptureRows(AutoAction& action, std::int64_t rows);
void setTableCaptureColumns(AutoAction& action, std::int64_t cols);
void setTableCaptureColumnName(AutoAction& action, std::int64_t index, std::string_view name);
void setTableCaptureGridLines(AutoAction& action, std::vector<double> rowLines, std::vector<double> colLines);
void addTableCaptureVariable(AutoAction& action);
void removeTableCaptureVariable(AutoAction& action, std::int64_t index);

}  // namespace zemblaro

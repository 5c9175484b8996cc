/*
 * Builds the summary of one action for device sync. syncDictionary writes the common members and
 * then adds a part that depends on the kind: tableDictionary combines looked-up facts with decoded
 * grid settings, and clippedSource limits a script's length. Dictionary is an ordered JSON type,
 * so the order of the assignments is the order of the members in the output.
 */
#include "core/ActionSyncSummary.h"

#include "core/TableCaptureSettings.h"
#include "core/Unicode.h"

namespace zemblaro {

namespace {

std::string clippedSource(const std::string& text)
{
    // A character is at least one byte, so a short text needs no counting.
    if (text.size() <= kSyncScriptSourceLimit)
        return text;
    // More bytes than the limit can still be few enough characters: 60000 two-byte letters are
    // 120000 bytes and come back whole. Cutting by cluster never splits a character.
    auto clusters = unicode::graphemeClusters(text);
    if (clusters.size() <= kSyncScriptSourceLimit)
        return text;
    std::string out;
    for (std::size_t i = 0; i < kSyncScriptSourceLimit; ++i)
        out += clusters[i];
    return out;
}

Dictionary tableDictionary(const std::string& tableId, const TableSyncLookup& lookup)
{
    // Calling an empty std::function throws, so a missing lookup is treated like an unknown table.
    TableSyncFacts facts = lookup ? lookup(tableId) : TableSyncFacts{};
    Dictionary columns = Dictionary::array();
    Dictionary variableColumns = Dictionary::array();
    std::int64_t rows = 0;
    std::int64_t cols = 0;
    // For an unknown table the capture text is not decoded: the column lists stay empty and both
    // counts stay 0, but the same keys are written below.
    if (facts.tableName) {
        auto settings = TableCaptureSettings::decode(facts.captureText);
        for (const auto& name : settings.colNames)
            columns.push_back(name);
        for (const auto& v : settings.vars)
            variableColumns.push_back(v.name);
        rows = settings.rows;
        cols = settings.cols;
    }
    Dictionary sample = Dictionary::array();
    for (const auto& row : facts.sampleRows)
        sample.push_back(row);
    Dictionary table = Dictionary::object();
    table["tableId"] = tableId;
    table["tableName"] = facts.tableName.value_or(std::string());
    table["columns"] = std::move(columns);
    table["variableColumns"] = std::move(variableColumns);
    table["rows"] = rows;
    table["cols"] = cols;
    table["dataColumns"] = facts.dataColumns;
    table["sampleRows"] = std::move(sample);
    return table;
}

}  // namespace

Dictionary syncDictionary(const AutoAction& action, const TableSyncLookup& tables)
{
    const auto type = action.type();
    Dictionary d = Dictionary::object();
    d["id"] = action.id();
    d["type"] = std::string(kindWord(type.kind));
    d["name"] = action.name();
    d["disabled"] = action.currentDisabled();
    if (type.kind == ActionType::Kind::tableCapture)
        d["table"] = tableDictionary(tableCaptureTableId(action), tables);
    if (type.kind == ActionType::Kind::script) {
        auto text = action.currentText();
        if (!text.empty())
            d["scriptSource"] = clippedSource(text);
    }
    return d;
}

}  // namespace zemblaro

#include "core/NumberText.h"
#include "core/TableCaptureSettings.h"
#include "core/Unicode.h"
#include "engine/AutomationRunner.h"
#include "script/ScriptFunctions.h"
#include "script/ScriptHost.h"
#include "script/ScriptValues.h"
#include "stores/FlowModeStore.h"
#include "stores/Placeholders.h"
#include "stores/ScenarioStore.h"
#include "stores/TableCaptureStore.h"
#include "stores/TableStore.h"
#include "stores/VariableStore.h"

#include <algorithm>

namespace zemblaro {

namespace {

constexpr const char* unknownFilterPrefix = "⚠️ readTable: unknown filter column '";
constexpr const char* unknownFilterSuffix = "' — skipped";
constexpr const char* unknownSortPrefix = "⚠️ readTable: unknown sort column '";
constexpr const char* unknownSortSuffix = "' — ignored";
constexpr const char* flowModeNotFoundPrefix = "⚠️ Script: setFlowMode — '";
constexpr const char* flowModeNotFoundSuffix = "' not found";
constexpr const char* flowModeSetPrefix = "🎚 Script: flow mode → '";
constexpr const char* flowModeSetSuffix = "'";
constexpr const char* dateColumnName = "datetime";
constexpr const char* textTypeWord = "text";
constexpr const char* numberTypeWord = "number";

js::Completion thrown(const js::Value& exception)
{
    return js::Completion::throwing(exception);
}

js::Value variableValue(const js::Context& context, const Variable& variable)
{
    if (variable.type == VariableType::number) {
        if (auto number = parseDecimal(variable.value))
            return context.number(*number);
    }
    return context.string(variable.value);
}

js::Value textArray(const js::Context& context, const std::vector<std::string>& texts)
{
    std::vector<js::Value> values;
    values.reserve(texts.size());
    for (const auto& text : texts)
        values.push_back(context.string(text));
    return context.array(values);
}

js::Value tableObject(const js::Context& context,
                      const std::vector<std::string>& columns,
                      const std::vector<std::vector<std::string>>& rows)
{
    js::Value result = context.object();
    result.setProperty("columns", textArray(context, columns));
    std::vector<js::Value> rowValues;
    rowValues.reserve(rows.size());
    for (const auto& row : rows)
        rowValues.push_back(textArray(context, row));
    result.setProperty("rows", context.array(rowValues));
    return result;
}

// The table's own spelling of a column named in the options, compared without regard to case.
std::optional<std::string> matchColumn(const std::vector<std::string>& columns, const std::string& name)
{
    const std::string wanted = unicode::lowercased(name);
    for (const auto& column : columns) {
        if (unicode::lowercased(column) == wanted)
            return column;
    }
    return std::nullopt;
}

// A filter needle: a text, or a number in its string form.
std::optional<std::string> needleText(const js::Value& value)
{
    if (value.isString() || value.isNumber())
        return value.toString();
    return std::nullopt;
}

std::optional<std::int64_t> wholeOption(const js::Value& options, std::string_view key)
{
    js::Value value = options.property(key);
    if (!value.isNumber())
        return std::nullopt;
    return truncatedInteger(value.toNumber());
}

std::optional<std::string> textOption(const js::Value& options, std::string_view key)
{
    js::Value value = options.property(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

}  // namespace

std::string resolveTableId(const ScriptDataStores& stores, const std::string& reference)
{
    if (auto table = stores.tables.tableWithIdString(reference))
        return table->id;
    if (auto table = stores.tables.tableNamed(reference))
        return table->id;
    std::optional<std::string> byName;
    for (const auto& scenario : stores.scenarios.allScenarios()) {
        for (const auto& action : scenario.actions) {
            if (action->type().kind != ActionType::Kind::tableCapture)
                continue;
            if (action->id() == reference) {
                const std::string id = tableCaptureTableId(*action);
                return id.empty() ? reference : id;
            }
            if (!byName && action->name() == reference)
                byName = tableCaptureTableId(*action);
        }
    }
    if (byName && !byName->empty())
        return *byName;
    return reference;
}

void addDataFunctions(ScriptHostRegistry& registry, const ScriptDataStores& stores)
{
    registry.add("getVariable", [stores](ScriptSession&, js::Context& context, const std::vector<js::Value>& args) {
        js::Value error;
        auto name = textArgument(context, args, 0, &error);
        if (!name)
            return thrown(error);
        const auto all = stores.variables.allVariables();
        // The last variable with the key wins.
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if (canonicallyEqual(it->key, *name))
                return js::Completion::returning(variableValue(context, *it));
        }
        return js::Completion::returning(context.null());
    });

    registry.add("setVariable", [stores](ScriptSession&, js::Context& context, const std::vector<js::Value>& args) {
        js::Value error;
        auto name = textArgument(context, args, 0, &error);
        if (!name)
            return thrown(error);
        std::optional<VariableType> chosen;
        if (js::Value type = argumentAt(args, 2); type.isString()) {
            const auto word = type.toString();
            if (word == textTypeWord)
                chosen = VariableType::text;
            else if (word == numberTypeWord)
                chosen = VariableType::number;
        }
        const js::Value value = argumentAt(args, 1);
        std::string text;
        VariableType type = VariableType::text;
        if (value.isNumber()) {
            text = formatNumber(value.toNumber());
            type = chosen.value_or(VariableType::number);
        } else {
            text = value.isEmpty() ? std::string("undefined") : value.toString().value_or(std::string());
            type = chosen.value_or(VariableType::text);
        }
        stores.variables.setValue(*name, std::move(text), type);
        return js::Completion::returning(context.undefined());
    });

    registry.add(
        "readTable", [stores](ScriptSession& session, js::Context& context, const std::vector<js::Value>& args) {
            js::Value error;
            auto reference = textArgument(context, args, 0, &error);
            if (!reference)
                return thrown(error);
            const std::string tableId = resolveTableId(stores, *reference);
            const js::Value options = argumentAt(args, 1);
            if (!options.isObject()) {
                const CapturedRows all = stores.rows.allRows(tableId);
                return js::Completion::returning(tableObject(context, all.columns, all.rows));
            }
            const std::vector<std::string> columns = stores.rows.columns(tableId);
            if (columns.empty())
                return js::Completion::returning(tableObject(context, {}, {}));

            RowConditions conditions;
            const js::Value filters = options.property("filters");
            if (auto list = filters.arrayElements()) {
                for (const auto& entry : *list) {
                    if (!entry.isObject() || !entry.property("column").isString())
                        continue;
                    auto column = matchColumn(columns, entry.property("column").toString().value_or(""));
                    auto needle = needleText(entry.property("needle"));
                    if (column && needle)
                        conditions.textFilters.push_back({*column, *needle});
                }
            } else if (auto entries = scriptOptionEntries(filters)) {
                for (const auto& [name, value] : *entries) {
                    auto column = matchColumn(columns, name);
                    auto needle = needleText(value);
                    if (!column || !needle) {
                        session.runner().log(unknownFilterPrefix + name + unknownFilterSuffix);
                        continue;
                    }
                    conditions.textFilters.push_back({*column, *needle});
                }
            }

            const auto dateStart = textOption(options, "dateStart");
            const auto dateEnd = textOption(options, "dateEnd");
            if (dateStart || dateEnd) {
                if (auto dateColumn = matchColumn(columns, dateColumnName)) {
                    conditions.rangeColumn = *dateColumn;
                    conditions.rangeStart = dateStart;
                    conditions.rangeEnd = dateEnd;
                }
            }

            std::optional<std::string> sortColumn;
            if (auto sort = scriptStringOption(options, "sort")) {
                sortColumn = matchColumn(columns, *sort);
                if (!sortColumn)
                    session.runner().log(unknownSortPrefix + *sort + unknownSortSuffix);
            }
            const js::Value desc = options.property("desc");
            const bool ascending = !((desc.isBoolean() || desc.isNumber()) && desc.toBoolean());
            std::int64_t limit = wholeOption(options, "limit").value_or(-1);
            if (limit < 0)
                limit = -1;
            std::int64_t offset = std::max<std::int64_t>(0, wholeOption(options, "offset").value_or(0));
            if (limit < 0)
                offset = 0;

            const auto rows = stores.rows.page(tableId, columns, conditions, sortColumn, ascending, limit, offset);
            return js::Completion::returning(tableObject(context, columns, rows));
        });

    registry.add("setFlowMode",
                 [stores](ScriptSession& session, js::Context& context, const std::vector<js::Value>& args) {
                     js::Value error;
                     auto name = textArgument(context, args, 0, &error);
                     if (!name)
                         return thrown(error);
                     AutomationRunner& runner = session.runner();
                     for (const auto& mode : stores.flowModes.flowModes()) {
                         if (mode->name() != *name)
                             continue;
                         const std::string id = mode->id();
                         runner.currentFlowModeId = id;
                         if (runner.onSetFlowMode)
                             runner.onSetFlowMode(id);
                         runner.log(flowModeSetPrefix + *name + flowModeSetSuffix);
                         return js::Completion::returning(context.boolean(true));
                     }
                     runner.log(flowModeNotFoundPrefix + *name + flowModeNotFoundSuffix);
                     return js::Completion::returning(context.boolean(false));
                 });

    registry.add("getFlowMode", [stores](ScriptSession& session, js::Context& context, const std::vector<js::Value>&) {
        const auto current = session.runner().currentFlowModeId;
        if (current) {
            for (const auto& mode : stores.flowModes.flowModes()) {
                if (mode->id() == *current)
                    return js::Completion::returning(context.string(mode->name()));
            }
        }
        return js::Completion::returning(context.null());
    });
}

}  // namespace zemblaro

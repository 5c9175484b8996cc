/*
 * Runs the variable, table and flow mode functions of scripts against real stores in a temporary
 * folder. Each test fills the stores directly, runs short scripts through the fixture, and then
 * checks the script's result, the store's new content or the log. Results with structure travel as
 * JSON text, which the fixture parses back for comparison. The stores live as long as the fixture,
 * so later scripts in a test see what earlier ones wrote.
 */
#include "core/Identifier.h"
#include "core/TableCaptureSettings.h"
#include "script/ScriptFixture.h"
#include "stores/FlowModeStore.h"
#include "stores/ImageStores.h"
#include "stores/ScenarioStore.h"
#include "stores/TableSideStores.h"
#include "stores/VariableStore.h"

#include <nlohmann/json.hpp>

using namespace zemblaro;
using namespace zemblaro::testing;

namespace {

// Every variable gets a fresh identifier, so two with the same key remain separate entries.
Variable variable(std::string key, std::string value, VariableType type = VariableType::text)
{
    return Variable{newIdentifier(), std::move(key), std::move(value), type, false};
}

// The data functions over stores of their own in a temporary folder.
class DataFunctionTest : public ScriptFixture
{
protected:
    // The stores are members of this class and are fully built before this body runs, so they can
    // be handed to the functions here.
    DataFunctionTest()
    {
        addDataFunctions(registry, ScriptDataStores{variables, tables, side.captures, flowModes, scenarios});
    }

    // The script must end in JSON text or in a value that prints as JSON, such as the number 3. A
    // run without a value is read as JSON null, so a failed script shows up as a mismatch and not
    // as a parse error.
    nlohmann::json json(const std::string& source) { return nlohmann::json::parse(runScript(source).value_or("null")); }

    // The pointer leads into the member copy of the variables, so it is valid only until the next
    // call, which replaces that copy. It is null when no variable has the key.
    const Variable* lastWithKey(const std::string& key)
    {
        stored = variables.allVariables();
        const Variable* found = nullptr;
        // There is no early exit, so of several entries with one key the last wins, as it does for
        // getVariable.
        for (const auto& v : stored)
            if (v.key == key)
                found = &v;
        return found;
    }

    // A table "Scores" with three captured rows on three days.
    std::string scoresTable()
    {
        // The score column mixes 100, 20 and abc on purpose: sorting them shows whether numbers
        // compare as numbers and where text goes.
        const std::string id = tables.addTable(std::string("Scores")).id;
        const std::pair<const char*, std::vector<std::string>> rows[] = {
            {"2024-01-01 10:00:00", {"a", "100"}},
            {"2024-01-02 10:00:00", {"b", "20"}},
            {"2024-01-03 10:00:00", {"c", "abc"}},
        };
        for (const auto& [time, row] : rows)
            side.captures.append(id, time, {}, {"name", "score"}, {row});
        return id;
    }

    // Declaration order matters: the folder comes first because the stores take their paths from
    // it, images precede the variables that use them, and side precedes the tables that take its
    // links. Destruction runs the other way round.
    TempDir dir;
    VariableImageStore images{dir.path() / "variable-images"};
    VariableStore variables{dir.path(), images};
    TableSideStores side;
    TableStore tables{dir.path(), side.links()};
    FlowModeStore flowModes{dir.path() / "flowModes.json"};
    ScenarioStore scenarios{dir.path() / "scenarios.json"};
    std::vector<Variable> stored;
};

TEST_F(DataFunctionTest, GetVariableReadsTheLastOfAKeyWithItsType)
{
    // One key sits both at the top level and in a later group, so the group's value must win. The
    // number variables "3,5" and " 4" are not plain numbers and come back as text, while "3.5"
    // comes back as a number. Keys are case-sensitive, so 'Dup' finds nothing.
    variables.replaceTree({
        variable("dup", "first"),
        VariableGroup{
            newIdentifier(), "G", true, {variable("dup", "last"), variable("n", "3.5", VariableType::number)}},
        variable("comma", "3,5", VariableType::number),
        variable("spaced", " 4", VariableType::number),
        variable("textFive", "5"),
    });
    EXPECT_EQ(json("JSON.stringify([getVariable('dup'), getVariable('n'), getVariable('comma'), getVariable('spaced'),"
                   " getVariable('textFive'), getVariable('missing'), getVariable('Dup')])"),
              nlohmann::json::parse(R"(["last", 3.5, "3,5", " 4", "5", null, null])"));
}

TEST_F(DataFunctionTest, SetVariableStoresTextAndType)
{
    struct Case
    {
        const char* call;
        const char* key;
        const char* value;
        VariableType type;
    };

    // Without a type argument, a JavaScript number is stored as a number and anything else as
    // text. An explicit 'text' or 'number' overrides that, but 'image' is not accepted here and
    // falls back to the value's own type. The text is what JavaScript's string conversion gives,
    // hence 1e+20 and [object Object].
    const Case cases[] = {
        {"setVariable('a', 5)", "a", "5", VariableType::number},
        {"setVariable('b', 2.5, 'text')", "b", "2.5", VariableType::text},
        {"setVariable('c', '5')", "c", "5", VariableType::text},
        {"setVariable('d', '7', 'number')", "d", "7", VariableType::number},
        {"setVariable('e', true)", "e", "true", VariableType::text},
        {"setVariable('f', 1e20, 'image')", "f", "1e+20", VariableType::number},
        {"setVariable('g', {})", "g", "[object Object]", VariableType::text},
        {"setVariable('h')", "h", "undefined", VariableType::text},
    };
    for (const auto& c : cases) {
        runScript(c.call);
        const Variable* v = lastWithKey(c.key);
        ASSERT_NE(v, nullptr) << c.call;
        EXPECT_EQ(v->value, c.value) << c.call;
        EXPECT_EQ(v->type, c.type) << c.call;
    }
    runScript("setVariable('a', 'again')");
    EXPECT_EQ(lastWithKey("a")->value, "again");
    // Relies on the lookup just above having refreshed the copy; setting an existing key must
    // change its entry and not add a second one.
    EXPECT_EQ(std::count_if(stored.begin(), stored.end(), [](const Variable& v) { return v.key == "a"; }), 1);
}

TEST_F(DataFunctionTest, ReadTableQueries)
{
    const std::string id = scoresTable();
    const nlohmann::json all = json("JSON.stringify(readTable('Scores'))");
    EXPECT_EQ(all["columns"], nlohmann::json::parse(R"(["datetime", "name", "score"])"));
    ASSERT_EQ(all["rows"].size(), 3u);
    EXPECT_EQ(all["rows"][0], nlohmann::json::parse(R"(["2024-01-01 10:00:00", "a", "100"])"));
    // The table's identifier works as well as its name, and options that are not an object are
    // ignored.
    EXPECT_EQ(json("JSON.stringify(readTable('" + id + "'))"), all);
    EXPECT_EQ(json("JSON.stringify(readTable('" + id + "', 'not options'))"), all);

    // The names of the second column of each row the options select.
    struct Case
    {
        const char* options;
        std::vector<std::string> names;
    };

    // Column names and filter text ignore case. Ascending by score gives abc, 20, 100, so text
    // sorts below numbers and 100 above 20. Filters that lack a text column name are passed over.
    // A limit of 1.9 counts as 1, and an offset has no effect without a usable limit: offset 5
    // alone, or with limit -1, still returns every row.
    const Case cases[] = {
        {"{}", {"a", "b", "c"}},
        {"{sort: 'SCORE', desc: true}", {"a", "b", "c"}},
        {"{sort: 'score'}", {"c", "b", "a"}},
        {"{filters: {NAME: 'B'}}", {"b"}},
        {"{filters: {nope: 'x', name: 'c'}}", {"c"}},
        {"{filters: {score: 20}}", {"b"}},
        {"{filters: [{column: 'name', needle: 'a'}, {column: 5, needle: 'x'}, {needle: 'b'}]}", {"a"}},
        {"{limit: 1, offset: 1}", {"b"}},
        {"{limit: 1.9}", {"a"}},
        {"{offset: 5}", {"a", "b", "c"}},
        {"{limit: -1, offset: 1}", {"a", "b", "c"}},
        {"{dateStart: '2024-01-02 00:00:00'}", {"b", "c"}},
        {"{dateStart: '2024-01-02 00:00:00', dateEnd: '2024-01-02 23:59:59'}", {"b"}},
        {"{sort: 'missing'}", {"a", "b", "c"}},
    };
    for (const auto& c : cases) {
        const nlohmann::json result = json("JSON.stringify(readTable('Scores', " + std::string(c.options) + "))");
        std::vector<std::string> names;
        // Column 0 is the capture time, so the name is at index 1.
        for (const auto& row : result["rows"])
            names.push_back(row[1]);
        EXPECT_EQ(names, c.names) << c.options;
    }
    EXPECT_TRUE(contains(log(), "⚠️ readTable: unknown filter column 'nope' — skipped"));
    EXPECT_TRUE(contains(log(), "⚠️ readTable: unknown sort column 'missing' — ignored"));

    // An unknown table gives empty columns and rows, so a script can read rows.length without a
    // null check.
    const auto empty = nlohmann::json::parse(R"({"columns": [], "rows": []})");
    EXPECT_EQ(json("JSON.stringify(readTable('Nothing'))"), empty);
    EXPECT_EQ(json("JSON.stringify(readTable('Nothing', {limit: 1}))"), empty);
}

TEST_F(DataFunctionTest, ReadTableFindsTheTableOfACaptureAction)
{
    const std::string id = scoresTable();
    ActionFields fields;
    // The action's text holds the reference to the table; readTable follows it from the action's
    // name or identifier.
    fields.text = tableCaptureReferenceText(id);
    auto capture = makeAction(ActionType::plain(ActionType::Kind::tableCapture), "Grab", fields);
    scenarios.setTree({Scenario{newIdentifier(), "S", {capture}}});
    EXPECT_EQ(json("readTable('Grab').rows.length"), 3);
    EXPECT_EQ(json("readTable('" + capture->id() + "').rows.length"), 3);
    // A reference that matches nothing comes back unchanged.
    EXPECT_EQ(resolveTableId(ScriptDataStores{variables, tables, side.captures, flowModes, scenarios}, "unknown"),
              "unknown");
}

TEST_F(DataFunctionTest, FlowModesAreChosenByNameAndReadBack)
{
    const std::string fast = newIdentifier();
    const std::string other = newIdentifier();
    flowModes.setFlowModes({std::make_shared<FlowMode>(fast, "Fast"),
                            std::make_shared<FlowMode>(other, "Fast"),
                            std::make_shared<FlowMode>(newIdentifier(), "Slow")});
    std::vector<std::string> told;
    runner().onSetFlowMode = [&](const std::string& id) {
        told.push_back(id);
    };

    // With no mode chosen, the script's null arrives here as no value. The check at the end of the
    // test wraps the call in String() to see the null itself.
    EXPECT_EQ(runScript("getFlowMode()"), std::nullopt);
    EXPECT_EQ(runScript("setFlowMode('Fast') + ',' + getFlowMode()"), "true,Fast");
    EXPECT_EQ(runner().currentFlowModeId, fast) << "the first of two with one name";
    EXPECT_EQ(told, std::vector<std::string>{fast});
    EXPECT_TRUE(contains(log(), "🎚 Script: flow mode → 'Fast'"));

    // An unknown name returns false and leaves the earlier choice in place.
    EXPECT_EQ(runScript("setFlowMode('Nope')"), "false");
    EXPECT_TRUE(contains(log(), "⚠️ Script: setFlowMode — 'Nope' not found"));
    EXPECT_EQ(runner().currentFlowModeId, fast);

    // The name is looked up when asked for, so a chosen mode that has left the store reads as
    // null.
    flowModes.setFlowModes({});
    EXPECT_EQ(runScript("String(getFlowMode())"), "null") << "the chosen mode was deleted";
}

}  // namespace

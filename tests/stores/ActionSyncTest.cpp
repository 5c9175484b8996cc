/*
 * Tests the short dictionary that describes an action for syncing: four common keys, plus clipped
 * source text for a script or a table description for a table capture. The fixture links two
 * capture stores into a table store, and summary hands the tables and captures to syncDictionary
 * through a lookup. A capture action names its table by a reference in its text; settings come
 * from the table store, while data columns and sample rows come from what was appended to the
 * capture store.
 */
#include "stores/ActionSync.h"

#include "support/TempDir.h"

#include "core/TableCaptureSettings.h"
#include "stores/ImageStores.h"
#include "stores/TableCaptureStore.h"
#include "stores/TableStore.h"

#include <gtest/gtest.h>

namespace zemblaro {
namespace {

using Kind = ActionType::Kind;

// Lists the keys in the dictionary's own iteration order, so comparing with a vector checks the
// order as well as the names.
std::vector<std::string> keys(const Dictionary& d)
{
    std::vector<std::string> out;
    for (auto it = d.begin(); it != d.end(); ++it)
        out.push_back(it.key());
    return out;
}

class ActionSyncTest : public ::testing::Test
{
protected:
    testing::TempDir dir;
    TableCaptureStore captures{dir.path() / "tables"};
    OCRSnapshotStore snapshots{dir.path() / "snapshots"};
    // Holds pointers to captures and snapshots, so both are declared before it and outlive it.
    TableStore tables{dir.path(), TableStoreLinks{&captures, &snapshots}};

    Dictionary summary(const AutoAction& action) { return syncDictionary(action, tableSyncLookup(tables, captures)); }
};

TEST_F(ActionSyncTest, CommonKeysCarryTheKindWordOnly)
{
    struct Case
    {
        ActionType type;
        const char* word;
    };

    const Case cases[] = {
        {ActionType::ocr(OCRMode::scenarioMove), "ocr"},
        {ActionType::wait(WaitType::time), "wait"},
        {ActionType::openBrowser("https://example.com"), "openBrowser"},
        {ActionType::imageMatch(ImageMatchMode::script), "imageMatch"},
        {ActionType::plain(Kind::click), "click"},
        {ActionType::plain(Kind::ai), "ai"},
    };
    for (const auto& c : cases) {
        ActionFields fields;
        fields.disabled = true;
        // These kinds are neither a script nor a table capture, so their text must not show up in
        // the summary. Modes, wait types and addresses are left out in the same way.
        fields.text = "some text";
        AutoAction action("ID-1", c.type, "Step", fields);
        auto d = summary(action);
        EXPECT_EQ(d, (Dictionary{{"id", "ID-1"}, {"type", c.word}, {"name", "Step"}, {"disabled", true}})) << c.word;
        EXPECT_EQ(keys(d), (std::vector<std::string>{"id", "type", "name", "disabled"}));
    }
}

TEST_F(ActionSyncTest, ScriptSourceIsClippedToItsFirstCharacters)
{
    AutoAction empty("S", ActionType::plain(Kind::script), "s");
    // Without text the key is absent, not present with an empty value.
    EXPECT_FALSE(summary(empty).contains("scriptSource"));

    AutoAction shortScript("S", ActionType::plain(Kind::script), "s");
    shortScript.text.push("log(1)");
    EXPECT_EQ(summary(shortScript)["scriptSource"], "log(1)");

    // Characters, not bytes: each "한" is three bytes, each "é" written with a combining accent is two
    // code points.
    std::string longText;
    for (std::size_t i = 0; i < kSyncScriptSourceLimit - 1; ++i)
        longText += "한";
    // The text now has exactly the limit in visible characters, but one code point more and three
    // times as many bytes. A cut by code points would lose the accent, and a cut by bytes would
    // end after about a third.
    longText += "e\xCC\x81";
    std::string expected = longText;
    longText += "tail";
    AutoAction longScript("S", ActionType::plain(Kind::script), "s");
    longScript.text.push(longText);
    EXPECT_EQ(summary(longScript)["scriptSource"], expected);

    std::string exact(kSyncScriptSourceLimit, 'x');
    AutoAction exactScript("S", ActionType::plain(Kind::script), "s");
    exactScript.text.push(exact + "y");
    EXPECT_EQ(summary(exactScript)["scriptSource"], exact);
}

TEST_F(ActionSyncTest, TableCaptureDescribesItsTableAndTheNewestRows)
{
    auto table = tables.addTable("Prices");
    setTableCaptureColumns(*table.captureAction, 2);
    setTableCaptureColumnName(*table.captureAction, 0, "item");
    addTableCaptureVariable(*table.captureAction);
    // The table is set to 4 rows while 5 are captured below, so the two numbers cannot be confused
    // in the result.
    setTableCaptureRows(*table.captureAction, 4);
    for (int i = 1; i <= 5; ++i) {
        auto n = std::to_string(i);
        // Adds one row per call under its own time text; the return value is the number of rows
        // added.
        ASSERT_EQ(captures.append(table.id, "t" + n, {{"Column 1", "v" + n}}, {"item", "col2"}, {{"a" + n, "b" + n}}),
                  1);
    }
    AutoAction action("T", ActionType::plain(Kind::tableCapture), "Capture");
    action.text.push(tableCaptureReferenceText(table.id));
    auto d = summary(action);
    EXPECT_EQ(keys(d), (std::vector<std::string>{"id", "type", "name", "disabled", "table"}));
    EXPECT_EQ(keys(d["table"]),
              (std::vector<std::string>{
                  "tableId", "tableName", "columns", "variableColumns", "rows", "cols", "dataColumns", "sampleRows"}));
    EXPECT_EQ(d["type"], "tableCapture");
    EXPECT_EQ(d["table"]["tableId"], table.id);
    EXPECT_EQ(d["table"]["tableName"], "Prices");
    EXPECT_EQ(d["table"]["columns"], Dictionary::array({"item", "col2"}));
    EXPECT_EQ(d["table"]["variableColumns"], Dictionary::array({"Column 1"}));
    EXPECT_EQ(d["table"]["rows"], 4);
    EXPECT_EQ(d["table"]["cols"], 2);
    // The time column comes first, then the variables, then the table's own columns. Cells in the
    // sample rows follow this order.
    EXPECT_EQ(d["table"]["dataColumns"], Dictionary::array({"datetime", "Column 1", "item", "col2"}));
    // Three of the five captured rows are kept, the newest ones, with the oldest of them first:
    // t3, t4, t5.
    EXPECT_EQ(d["table"]["sampleRows"],
              Dictionary::array({Dictionary::array({"t3", "v3", "a3", "b3"}),
                                 Dictionary::array({"t4", "v4", "a4", "b4"}),
                                 Dictionary::array({"t5", "v5", "a5", "b5"})}));
}

TEST_F(ActionSyncTest, TableCaptureWithoutATable)
{
    const std::string missing = "99999999-8888-4777-8666-555555555555";
    // Captures can exist for an id that has no table. Both rows go in with one call and share the
    // time "t".
    ASSERT_EQ(captures.append(missing, "t", {}, {"x"}, {{"1"}, {"2"}}), 2);
    AutoAction action("T", ActionType::plain(Kind::tableCapture), "Capture");
    // The reference is found even below an option line. The 5 there does not reach the summary,
    // whose row count belongs to the table and is 0 without one.
    action.text.push("@rows=5\n" + tableCaptureReferenceText(missing));
    auto d = summary(action)["table"];
    EXPECT_EQ(d["tableId"], missing);
    EXPECT_EQ(d["tableName"], "");
    EXPECT_EQ(d["columns"], Dictionary::array());
    EXPECT_EQ(d["variableColumns"], Dictionary::array());
    EXPECT_EQ(d["rows"], 0);
    EXPECT_EQ(d["cols"], 0);
    EXPECT_EQ(d["dataColumns"], Dictionary::array({"datetime", "x"}));
    EXPECT_EQ(d["sampleRows"], Dictionary::array({Dictionary::array({"t", "1"}), Dictionary::array({"t", "2"})}));

    // Without a reference the table entry is still present, with empty values, so a reader need
    // not test for its keys.
    AutoAction none("T", ActionType::plain(Kind::tableCapture), "Capture");
    auto n = summary(none)["table"];
    EXPECT_EQ(n["tableId"], "");
    EXPECT_EQ(n["dataColumns"], Dictionary::array());
    EXPECT_EQ(n["sampleRows"], Dictionary::array());
}

}  // namespace
}  // namespace zemblaro

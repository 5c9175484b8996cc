/*
 * Runs batches of edit operations, given as dictionaries, against real stores in a temporary
 * directory. A test calls ok or failure, both of which go through run to applyRemoteOps, and then
 * looks at the tree in memory, the scenario file, the side table and the number of change
 * notifications. Operations run in order and are not rolled back: a failure ends the batch but
 * leaves earlier edits saved. A "ref" given to a created item names it for later operations of the
 * same batch.
 */
#include "stores/RemoteScenarioEdits.h"

#include "NotificationRecorder.h"
#include "TableSideStores.h"
#include "support/ScopedInstall.h"
#include "support/TempDir.h"

#include "core/AIPayload.h"
#include "core/Preferences.h"
#include "core/TableCaptureSettings.h"
#include "core/UUIDText.h"
#include "stores/ActionStore.h"
#include "stores/ImageStores.h"
#include "stores/ScenarioStore.h"
#include "stores/TableCaptureStore.h"
#include "stores/TableStore.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

namespace zemblaro {
namespace {

using Kind = ActionType::Kind;
using Ids = std::vector<std::string>;
using testing::NotificationRecorder;

// The identifiers are in upper case so that lower() can produce a different spelling of the same
// one. The last belongs to a group, which operations on scenarios must not accept as a scenario.
constexpr const char* kAlpha = "AAAAAAAA-0000-4000-8000-000000000001";
constexpr const char* kBeta = "BBBBBBBB-0000-4000-8000-000000000002";
constexpr const char* kGamma = "CCCCCCCC-0000-4000-8000-000000000003";
constexpr const char* kGroup = "DDDDDDDD-0000-4000-8000-000000000004";

// The name repeats the identifier, so a test can tell an untouched action from a renamed one.
AutoActionPtr click(const std::string& id)
{
    return std::make_shared<AutoAction>(id, ActionType::plain(Kind::click), "click " + id);
}

// tolower is undefined for negative values, which a plain char can hold, so the character goes
// through unsigned char first.
std::string lower(std::string s)
{
    for (auto& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Three scenarios: "Alpha" at the top with actions a1 a2 a3, a group holding "Beta" (b1, and a
// second a1) and "Alpha" again (Gamma, empty).
class RemoteScenarioEditsTest : public ::testing::Test, protected testing::TableSideStores
{
protected:
    TableStore tables{dir.path(), links()};
    // The store is handed pointers to the side stores, so those have to live at least as long as
    // it does.
    ScenarioStore scenarios{dir.path() / "scenarios.json", ScenarioSideStores{&actions, &snapshots, &templates}};
    std::unique_ptr<NotificationRecorder> saves;

    void SetUp() override
    {
        Scenario alpha{kAlpha, "Alpha", {click("a1"), click("a2"), click("a3")}};
        Scenario beta{kBeta, "Beta", {click("b1"), click("a1")}};
        Scenario gamma{kGamma, "Alpha", {}};
        ScenarioGroup group{kGroup, "Group", true, {beta, gamma}};
        scenarios.setTree({ScenarioNode(alpha), ScenarioNode(group)});
        scenarios.save();
        // The recorder starts after the first save, so saveCount begins at 0 in each test.
        saves = std::make_unique<NotificationRecorder>(std::vector<std::string>{ScenarioStore::kDidChangeNotification});
    }

    RemoteOpsResult run(std::vector<Dictionary> ops)
    {
        return applyRemoteOps(ops, RemoteEditStores{scenarios, tables, actions, snapshots});
    }

    // Runs a batch that must succeed.
    Dictionary ok(std::vector<Dictionary> ops)
    {
        auto r = run(std::move(ops));
        EXPECT_TRUE(r.success) << r.message.value_or("");
        EXPECT_FALSE(r.message);
        return r.result;
    }

    // A failed batch returns an empty result, without "refs" or "applied", even when its first
    // operations were carried out and kept.
    std::string failure(std::vector<Dictionary> ops)
    {
        auto r = run(std::move(ops));
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.result, Dictionary::object());
        return r.message.value_or("<none>");
    }

    // A missing scenario gives a marker entry instead of an empty list, so it cannot be mistaken
    // for a scenario without actions.
    Ids actionIds(const std::string& scenarioId) const
    {
        Ids out;
        auto scenario = scenarios.scenario(scenarioId);
        if (!scenario)
            return {"<no scenario>"};
        for (const auto& a : scenario->actions)
            out.push_back(a->id());
        return out;
    }

    // The list is flat: scenarios inside the group appear at the group's place, which gives Alpha,
    // Beta, Alpha at the start. Operations that search by name or by action go through the same
    // order.
    Ids scenarioNames() const
    {
        Ids out;
        for (const auto& s : scenarios.allScenarios())
            out.push_back(s.name);
        return out;
    }

    // What the scenario file holds now.
    Dictionary file() const { return Dictionary::parse(testing::readFile(dir.path() / "scenarios.json")); }

    // Counts the store's change notifications since SetUp, which stand for saves here.
    std::size_t saveCount() const { return saves->entries().size(); }

    // Asks the side table for a row under this identifier. The throwaway action takes whatever
    // restore does to its argument, so no action of the tree is touched.
    bool inSideTable(const std::string& id)
    {
        AutoAction probe(id, ActionType::plain(Kind::click), "");
        return actions.restore(probe);
    }
};

TEST_F(RemoteScenarioEditsTest, EmptyBatchSucceeds)
{
    auto result = ok({});
    // Comparing the dumped text also fixes the order of the keys, "refs" before "applied".
    EXPECT_EQ(result.dump(), R"({"refs":{},"applied":0})");
    EXPECT_EQ(saveCount(), 0u);
}

// Operations are numbered from 0, so the second one is reported as #1. The rename before it is
// already in the file, the create after it does not run, and the single save belongs to the
// rename.
TEST_F(RemoteScenarioEditsTest, FirstFailingOpEndsTheBatchAndKeepsWhatCameBefore)
{
    auto message = failure({
        {{"op", "rename_scenario"}, {"scenario", kAlpha}, {"name", "Renamed"}},
        {{"op", "rename_scenario"}, {"scenario", "Nowhere"}, {"name", "x"}},
        {{"op", "create_scenario"}, {"name", "Never"}},
    });
    EXPECT_EQ(message, "op #1 rename_scenario: scenario not found");
    EXPECT_EQ(file()[0]["name"], "Renamed");
    EXPECT_EQ(scenarioNames(), (Ids{"Renamed", "Beta", "Alpha"}));
    EXPECT_EQ(saveCount(), 1u);
}

// An empty object, an "op" that is not text and an entry that is no object at all share one
// message. Names of operations are matched with their case.
TEST_F(RemoteScenarioEditsTest, BatchLevelMessages)
{
    Dictionary keysButNoOp = {{"name", "x"}};
    EXPECT_EQ(failure({Dictionary::object()}), "op #0: missing 'op'");
    EXPECT_EQ(failure({keysButNoOp}), "op #0: missing 'op'");
    EXPECT_EQ(failure({{{"op", 3}}}), "op #0: missing 'op'");
    EXPECT_EQ(failure({Dictionary(7)}), "op #0: missing 'op'");
    EXPECT_EQ(failure({{{"op", "create_scenario"}}, {{"op", "explode"}}}), "op #1: unknown op 'explode'");
    EXPECT_EQ(failure({{{"op", "Create_scenario"}}}), "op #0: unknown op 'Create_scenario'");
}

TEST_F(RemoteScenarioEditsTest, OpMessages)
{
    struct Case
    {
        Dictionary op;
        const char* message;
    };

    // Each case runs as a batch of its own, hence #0 throughout. "beta" fails because names are
    // compared with their case. A type that is not text is reported as an empty one, and an order
    // list with a single entry that is not text is refused whole.
    const Case cases[] = {
        {{{"op", "rename_scenario"}, {"name", "x"}}, "op #0 rename_scenario: scenario not found"},
        {{{"op", "rename_scenario"}, {"scenario", "Beta"}, {"name", 5}}, "op #0 rename_scenario: missing 'name'"},
        {{{"op", "delete_scenario"}, {"scenario", ""}}, "op #0 delete_scenario: scenario not found"},
        {{{"op", "add_action"}, {"scenario", "beta"}, {"type", "script"}}, "op #0 add_action: scenario not found"},
        {{{"op", "add_action"}, {"scenario", "Beta"}, {"type", "click"}},
         "op #0 add_action: unsupported type 'click' (use script|ai|tableCapture)"},
        {{{"op", "add_action"}, {"scenario", "Beta"}, {"type", 3}},
         "op #0 add_action: unsupported type '' (use script|ai|tableCapture)"},
        {{{"op", "add_action"}, {"scenario", "Beta"}, {"type", "tableCapture"}, {"table", "No such table"}},
         "op #0 add_action: tableCapture needs an existing 'table' (id or name) — create/define its grid in the app "
         "first"},
        {{{"op", "update_action"}, {"action", "zz"}}, "op #0 update_action: action not found"},
        {{{"op", "update_action"}}, "op #0 update_action: action not found"},
        {{{"op", "delete_action"}, {"action", "zz"}}, "op #0 delete_action: action not found"},
        {{{"op", "reorder_actions"}, {"scenario", "Nope"}, {"order", Dictionary::array()}},
         "op #0 reorder_actions: scenario not found"},
        {{{"op", "reorder_actions"}, {"scenario", "Beta"}}, "op #0 reorder_actions: missing 'order'"},
        {{{"op", "reorder_actions"}, {"scenario", "Beta"}, {"order", Dictionary::array({"b1", 2})}},
         "op #0 reorder_actions: missing 'order'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure({c.op}), c.message) << c.op.dump();
    // The cases share one fixture, so this single check after the loop shows that none of them
    // saved anything.
    EXPECT_EQ(saveCount(), 0u);
    EXPECT_EQ(actionIds(kBeta), (Ids{"b1", "a1"}));
}

TEST_F(RemoteScenarioEditsTest, CreatedScenariosAndTheirReferences)
{
    // A missing, empty or non-text name falls back to the default one. The references are chosen
    // to be awkward: "Beta" is also the name of an existing scenario, and an empty one is still
    // recorded.
    auto result = ok({
        {{"op", "create_scenario"}},
        {{"op", "create_scenario"}, {"name", ""}, {"ref", "Beta"}},
        {{"op", "rename_scenario"}, {"scenario", "Beta"}, {"name", "Made here"}},
        {{"op", "create_scenario"}, {"name", 4}, {"ref", ""}},
    });
    EXPECT_EQ(result["applied"], 4);
    auto tree = scenarios.tree();
    // The tree starts with two top-level nodes, Alpha and the group, and three creates append to
    // it, so the new scenarios are at 2, 3 and 4.
    ASSERT_EQ(tree.size(), 5u);
    EXPECT_EQ(tree[2].scenario()->name, "New Scenario");
    // The reference wins over the scenario named Beta.
    EXPECT_EQ(tree[3].scenario()->name, "Made here");
    EXPECT_EQ(tree[4].scenario()->name, "New Scenario");
    EXPECT_EQ(scenarios.scenario(kBeta)->name, "Beta");
    EXPECT_EQ(result["refs"], (Dictionary{{"", tree[4].scenario()->id}, {"Beta", tree[3].scenario()->id}}));
    // Each operation saves for itself: three creates and one rename.
    EXPECT_EQ(saveCount(), 4u);
    EXPECT_EQ(file().size(), 5u);
}

TEST_F(RemoteScenarioEditsTest, ScenarioReferencesByIdentifierAndName)
{
    // A name finds the first match in flat order. The first rename takes the top-level Alpha;
    // after that the only Alpha left is Gamma, which the second rename takes. The third uses
    // Beta's identifier in lower case and shows that a rename, unlike a create, accepts an empty
    // name.
    ok({{{"op", "rename_scenario"}, {"scenario", "Alpha"}, {"name", "First"}},
        {{"op", "rename_scenario"}, {"scenario", "Alpha"}, {"name", "Second"}},
        {{"op", "rename_scenario"}, {"scenario", lower(kBeta)}, {"name", ""}}});
    EXPECT_EQ(scenarioNames(), (Ids{"First", "", "Second"}));
    EXPECT_EQ(failure({{{"op", "delete_scenario"}, {"scenario", "first"}}}),
              "op #0 delete_scenario: scenario not found");
    // A UUID of no scenario is tried as a name.
    ok({{{"op", "rename_scenario"}, {"scenario", kGamma}, {"name", kGroup}},
        {{"op", "delete_scenario"}, {"scenario", kGroup}}});
    // Gamma was renamed to the group's identifier and then deleted through that name. The group
    // itself is not matched, so Beta inside it survives under its empty name.
    EXPECT_EQ(scenarioNames(), (Ids{"First", ""}));

    // Deleting a scenario takes its actions' side-table rows with it.
    ASSERT_TRUE(actions.save(*scenarios.scenario(kAlpha)->actions[0]));
    ok({{{"op", "delete_scenario"}, {"scenario", kAlpha}}});
    // Rows are keyed by the action's identifier alone, so this one goes even though Beta still
    // holds an action called a1.
    EXPECT_FALSE(inSideTable("a1"));
    EXPECT_EQ(scenarioNames(), Ids{""});
}

// A reference keeps its identifier after the scenario is deleted, so later operations on it find
// nothing to change but do not fail either. They count as applied without causing a save.
TEST_F(RemoteScenarioEditsTest, ReferenceToAScenarioDeletedInTheBatch)
{
    auto result = ok({
        {{"op", "create_scenario"}, {"ref", "s"}},
        {{"op", "delete_scenario"}, {"scenario", "s"}},
        {{"op", "rename_scenario"}, {"scenario", "s"}, {"name", "x"}},
        {{"op", "reorder_actions"}, {"scenario", "s"}, {"order", Dictionary::array()}},
        {{"op", "delete_scenario"}, {"scenario", "s"}},
        {{"op", "add_action"}, {"scenario", "s"}, {"type", "script"}, {"ref", "orphan"}},
    });
    EXPECT_EQ(result["applied"], 6);
    // Only the create and the first delete saved.
    EXPECT_EQ(saveCount(), 2u);
    EXPECT_EQ(scenarioNames(), (Ids{"Alpha", "Beta", "Alpha"}));
    std::string orphan = result["refs"]["orphan"];
    // The added action has no scenario to go into, yet its side-table row is written.
    EXPECT_TRUE(inSideTable(orphan));
}

TEST_F(RemoteScenarioEditsTest, AddActionPositions)
{
    // Starting from a1 a2 a3, -5 is raised to 0 and 999 lowered to the end. 1.7 is cut to 1, which
    // puts "one" between "front" and a1. The text "2" is not a number and counts as no index, so
    // that action is appended.
    auto result = ok({
        {{"op", "add_action"}, {"scenario", kAlpha}, {"type", "script"}, {"index", -5}, {"ref", "front"}},
        {{"op", "add_action"}, {"scenario", kAlpha}, {"type", "script"}, {"index", 999}, {"ref", "back"}},
        {{"op", "add_action"}, {"scenario", kAlpha}, {"type", "script"}, {"index", 1.7}, {"ref", "one"}},
        {{"op", "add_action"}, {"scenario", kAlpha}, {"type", "script"}, {"index", "2"}, {"ref", "end"}},
    });
    auto refs = result["refs"];
    EXPECT_EQ(actionIds(kAlpha), (Ids{refs["front"], refs["one"], "a1", "a2", "a3", refs["back"], refs["end"]}));
    EXPECT_EQ(file()[0]["actions"].size(), 7u);
}

TEST_F(RemoteScenarioEditsTest, NewScriptActionTakesCreationValues)
{
    // A default delay in the preferences reaches the editor's new actions, never a remote one.
    Preferences preferences(dir.path() / "preferences.json");
    testing::ScopedInstall installed(preferences);
    // The preferences have to be installed before this line, since the value is set through the
    // shared instance that other code reads.
    Preferences::shared().set("defaultActionDelay", 5.0);
    auto result = ok({{{"op", "add_action"},
                       {"scenario", "Beta"},
                       {"type", "script"},
                       {"name", "Run"},
                       {"source", "log('hi')"},
                       {"disabled", true},
                       {"instruction", "ignored"},
                       {"ref", "r"}}});
    // Without an "index" the new action is the last one.
    auto action = scenarios.scenario(kBeta)->actions.back();
    EXPECT_EQ(action->id(), result["refs"]["r"]);
    // The generated identifier is already in canonical form, so normalising it changes nothing.
    EXPECT_TRUE(canonicalUUID(action->id()) == action->id());
    EXPECT_EQ(action->type(), ActionType::plain(Kind::script));
    EXPECT_EQ(action->name(), "Run");
    // A script takes its text from "source"; the "instruction" in the same operation has no effect
    // on it.
    EXPECT_EQ(action->currentText(), "log('hi')");
    EXPECT_TRUE(action->currentDisabled());
    // The delay stays 0 despite the preference of 5 seconds set above.
    EXPECT_EQ(action->currentDelay(), 0);
    EXPECT_EQ(action->currentCount(), 1);
    EXPECT_TRUE(inSideTable(action->id()));
}

TEST_F(RemoteScenarioEditsTest, NewAIAction)
{
    auto table = tables.addTable("Prices");
    // The first action gives only an instruction, to show the default for useCapture and that
    // spaces and braces are kept as written. The second lists three tables: one by name, one that
    // does not exist and one by its identifier in lower case.
    ok({{{"op", "add_action"}, {"scenario", "Beta"}, {"type", "ai"}, {"instruction", "  Sum it {x} "}},
        {{"op", "add_action"},
         {"scenario", "Beta"},
         {"type", "ai"},
         {"useCapture", true},
         {"outputVariable", "total"},
         {"tables",
          Dictionary::array({Dictionary{{"table", "Prices"}, {"hours", 1.5}, {"description", "d"}},
                             Dictionary{{"table", "Missing"}},
                             Dictionary{{"table", lower(table.id)}}})}}});
    auto list = scenarios.scenario(kBeta)->actions;
    // Beta had two actions, so the new ones are at 2 and 3. The check must stop the test, because
    // both are indexed below.
    ASSERT_EQ(list.size(), 4u);
    auto plain = AIPayload::decode(list[2]->currentText());
    EXPECT_FALSE(plain.useCapture);
    EXPECT_EQ(plain.instruction, "  Sum it {x} ");
    auto withTables = AIPayload::decode(list[3]->currentText());
    EXPECT_TRUE(withTables.useCapture);
    EXPECT_EQ(withTables.outputVariable, "total");
    // The unknown table is dropped without failing the operation. The other two keep their order,
    // even though they are the same table, and the second gets the defaults of 24 hours and an
    // empty description.
    EXPECT_EQ(withTables.tables, (std::vector<AIPayload::TableRef>{{table.id, 1.5, "d"}, {table.id, 24, ""}}));
}

TEST_F(RemoteScenarioEditsTest, NewTableCaptureAction)
{
    auto table = tables.addTable("Prices");
    ok({{{"op", "add_action"}, {"scenario", "Beta"}, {"type", "tableCapture"}, {"table", "Prices"}},
        {{"op", "add_action"}, {"scenario", "Beta"}, {"type", "tableCapture"}, {"table", lower(table.id)}}});
    auto list = scenarios.scenario(kBeta)->actions;
    ASSERT_EQ(list.size(), 4u);
    // Whichever way the table was referred to, the text holds its identifier as the table store
    // spells it, not as the caller did.
    EXPECT_EQ(list[2]->currentText(), "@tableId=" + table.id);
    EXPECT_EQ(list[3]->currentText(), "@tableId=" + table.id);

    // Taken after the successful batch, so the comparison below shows that the refused operation
    // saved nothing.
    auto before = saveCount();
    EXPECT_EQ(failure({{{"op", "add_action"}, {"scenario", "Beta"}, {"type", "tableCapture"}, {"ref", "t"}}}),
              "op #0 add_action: tableCapture needs an existing 'table' (id or name) — create/define its grid in the "
              "app first");
    EXPECT_EQ(saveCount(), before);
    EXPECT_EQ(scenarios.scenario(kBeta)->actions.size(), 4u);
}

// The action a1 is in both Alpha and Beta, and Alpha comes first in flat order.
TEST_F(RemoteScenarioEditsTest, UpdateAndDeleteTakeTheFirstScenarioInFlatOrder)
{
    ok({{{"op", "update_action"}, {"action", "a1"}, {"fields", Dictionary{{"name", "renamed"}, {"disabled", true}}}}});
    EXPECT_EQ(scenarios.scenario(kAlpha)->actions[0]->name(), "renamed");
    EXPECT_TRUE(scenarios.scenario(kAlpha)->actions[0]->currentDisabled());
    EXPECT_EQ(scenarios.scenario(kBeta)->actions[1]->name(), "click a1");
    EXPECT_EQ(file()[0]["actions"][0]["name"], "renamed");
    EXPECT_TRUE(inSideTable("a1"));

    // A picture is stored under the action's identifier so that its removal can be seen after the
    // delete.
    snapshots.save(cv::Mat(2, 2, CV_8UC3, cv::Scalar(0, 0, 0)), "a1");
    // The "scenario" given here does not narrow the search: it names Beta, yet Alpha loses its a1.
    ok({{{"op", "delete_action"}, {"action", "a1"}, {"scenario", kBeta}}});
    EXPECT_EQ(actionIds(kAlpha), (Ids{"a2", "a3"}));
    EXPECT_EQ(actionIds(kBeta), (Ids{"b1", "a1"}));
    EXPECT_FALSE(inSideTable("a1"));
    // Snapshots and side-table rows are found by the action's identifier, so both are gone
    // although Beta keeps an action of the same name.
    EXPECT_FALSE(snapshots.fileData("a1"));
}

TEST_F(RemoteScenarioEditsTest, UpdateFieldsByKind)
{
    // When "fields" is not an object, the values are read from the operation itself, which is how
    // a2 gets its name. For a3 the name is a number, so it is ignored and the old one stays.
    ok({{{"op", "update_action"}, {"action", "a2"}, {"fields", "not an object"}, {"name", "from op"}},
        {{"op", "update_action"}, {"action", "a3"}, {"fields", Dictionary{{"source", "x"}, {"name", 5}}}}});
    EXPECT_EQ(scenarios.scenario(kAlpha)->actions[1]->name(), "from op");
    // A click takes no "source"; the op still saves and counts.
    EXPECT_EQ(scenarios.scenario(kAlpha)->actions[2]->currentText(), "");
    EXPECT_EQ(scenarios.scenario(kAlpha)->actions[2]->name(), "click a3");
    EXPECT_EQ(saveCount(), 2u);

    auto table = tables.addTable("T");
    // The update finds the action through the reference given one operation earlier. For an ai
    // action the lone "table" field has no effect; its tables come from the list.
    auto result = ok(
        {{{"op", "add_action"}, {"scenario", "Alpha"}, {"type", "ai"}, {"ref", "ai"}},
         {{"op", "update_action"},
          {"action", "ai"},
          {"fields",
           Dictionary{
               {"tables", Dictionary::array({Dictionary{{"table", "T"}}, Dictionary{{"table", "gone"}, {"hours", 2}}})},
               {"table", "T"}}}}});
    auto ai = scenarios.scenario(kAlpha)->actions.back();
    auto payload = AIPayload::decode(ai->currentText());
    // Table "gone" is dropped together with its 2 hours, and T gets the default of 24.
    EXPECT_EQ(payload.tables, (std::vector<AIPayload::TableRef>{{table.id, 24, ""}}));
    // A reference means nothing in the next batch.
    EXPECT_EQ(failure({{{"op", "update_action"}, {"action", "ai"}}}), "op #0 update_action: action not found");
    // A list holding something other than objects is not a list of tables.
    ok({{{"op", "update_action"}, {"action", ai->id()}, {"fields", Dictionary{{"tables", Dictionary::array({1})}}}}});
    // The list stays as it was, while the empty list in the next batch clears it. The action was
    // fetched before these batches and still shows their changes, because updates edit the shared
    // object in place instead of replacing it.
    EXPECT_EQ(AIPayload::decode(ai->currentText()).tables.size(), 1u);
    ok({{{"op", "update_action"}, {"action", ai->id()}, {"fields", Dictionary{{"tables", Dictionary::array()}}}}});
    EXPECT_TRUE(AIPayload::decode(ai->currentText()).tables.empty());
}

TEST_F(RemoteScenarioEditsTest, UpdateTableCaptureKeepsItsTableWhenTheNewOneIsUnknown)
{
    auto first = tables.addTable("First");
    auto second = tables.addTable("Second");
    // The second operation has no "fields", so its "table" is read from the operation itself. An
    // unknown table does not fail the update here, whereas add_action refuses one.
    auto result
        = ok({{{"op", "add_action"}, {"scenario", "Beta"}, {"type", "tableCapture"}, {"table", first.id}, {"ref", "t"}},
              {{"op", "update_action"}, {"action", "t"}, {"table", "Nope"}}});
    auto action = scenarios.scenario(kBeta)->actions.back();
    EXPECT_EQ(tableCaptureTableId(*action), first.id);
    ok({{{"op", "update_action"}, {"action", action->id()}, {"fields", Dictionary{{"table", "Second"}}}}});
    // The change shows through the pointer taken earlier, since the store and this test share one
    // action object.
    EXPECT_EQ(action->currentText(), "@tableId=" + second.id);
}

// A reference from add_action can be used by delete_action in the same batch. The pair leaves
// Alpha and the side table as they were, yet both operations count as applied.
TEST_F(RemoteScenarioEditsTest, DeleteAnActionAddedEarlierInTheBatch)
{
    auto result = ok({{{"op", "add_action"}, {"scenario", "Alpha"}, {"type", "script"}, {"ref", "tmp"}},
                      {{"op", "delete_action"}, {"action", "tmp"}}});
    EXPECT_EQ(actionIds(kAlpha), (Ids{"a1", "a2", "a3"}));
    EXPECT_FALSE(inSideTable(result["refs"]["tmp"]));
    EXPECT_EQ(result["applied"], 2);
}

TEST_F(RemoteScenarioEditsTest, Reorders)
{
    // Actions missing from the order are not dropped: a3 moves to the front, and a1 and a2 follow
    // in the order they had.
    ok({{{"op", "reorder_actions"}, {"scenario", "Alpha"}, {"order", Dictionary::array({"a3"})}}});
    EXPECT_EQ(actionIds(kAlpha), (Ids{"a3", "a1", "a2"}));
    auto before = saveCount();
    ok({{{"op", "reorder_actions"}, {"scenario", "Alpha"}, {"order", Dictionary::array()}}});
    EXPECT_EQ(actionIds(kAlpha), (Ids{"a3", "a1", "a2"}));
    // An empty order changes nothing but still saves once.
    EXPECT_EQ(saveCount(), before + 1);

    // Alpha is now a3 a1 a2, and the add appends the new action. The order then takes a2, skips
    // the unknown "zz", resolves "new" through its reference, skips the repeated a2 and the empty
    // entry, and takes a1. Left over is a3, which goes last.
    auto result = ok({{{"op", "add_action"}, {"scenario", "Alpha"}, {"type", "script"}, {"ref", "new"}},
                      {{"op", "reorder_actions"},
                       {"scenario", "Alpha"},
                       {"order", Dictionary::array({"a2", "zz", "new", "a2", "", "a1"})}}});
    EXPECT_EQ(actionIds(kAlpha), (Ids{"a2", result["refs"]["new"], "a1", "a3"}));
    // The file holds the real identifier of the new action, not the reference used in the batch.
    EXPECT_EQ(file()[0]["actions"][1]["id"], result["refs"]["new"]);
}

}  // namespace
}  // namespace zemblaro

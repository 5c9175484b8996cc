#include "stores/ScenarioExchange.h"

#include "support/TempDir.h"

#include "core/Identifier.h"
#include "core/UUIDText.h"
#include "stores/ImageStores.h"
#include "stores/StoreFile.h"
#include "stores/TableCaptureStore.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <fstream>
#include <set>

using namespace zemblaro;
using namespace zemblaro::testing;
namespace fs = std::filesystem;
using K = ActionType::Kind;

namespace {

// Every store of one installation, in a folder of its own.
struct Installation
{
    TempDir dir;
    ActionStore actions{dir.path() / "actions.sqlite3"};
    OCRSnapshotStore snapshots{dir.path() / "snapshots"};
    TemplateImageStore templates{dir.path() / "templates"};
    TableCaptureStore captures{dir.path() / "tables"};
    TableStore tables{dir.path(), TableStoreLinks{&captures, &snapshots, &templates, &actions}};
    ScenarioStore scenarios{dir.path() / ScenarioStore::kFileName,
                            ScenarioSideStores{&actions, &snapshots, &templates}};
    FlowModeStore flowModes{dir.path() / FlowModeStore::kFileName};
    SharedScriptStore sharedScripts{dir.path()};

    Installation()
    {
        scenarios.start();
        flowModes.start();
    }

    ScenarioExchange::Stores stores()
    {
        return ScenarioExchange::Stores{
            scenarios, flowModes, tables, actions, ActionImageStores{snapshots, templates}, &sharedScripts};
    }

    // The tree as the scenario file writes it (no images).
    Dictionary treeJSON() const
    {
        Dictionary out = Dictionary::array();
        for (const auto& node : scenarios.tree())
            out.push_back(node.toJSON());
        return out;
    }

    std::vector<std::pair<std::string, std::string>> modes() const
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& m : flowModes.flowModes())
            out.emplace_back(m->id(), m->name());
        return out;
    }

    std::vector<AutoActionPtr> allActions() const
    {
        std::vector<AutoActionPtr> out;
        for (const auto& s : scenarios.allScenarios())
            out.insert(out.end(), s.actions.begin(), s.actions.end());
        return out;
    }
};

cv::Mat picture(int seed)
{
    return cv::Mat(6, 9, CV_8UC3, cv::Scalar(seed, 255 - seed, 40));
}

AutoActionPtr action(K kind, const std::string& name)
{
    return AutoAction::create(ActionType::plain(kind), name);
}

// A tree of a group with one scenario and a top-level scenario that captures into a table, two
// flow modes, a table, and images on two actions and on the table.
void fill(Installation& in)
{
    MacroTable table = in.tables.addTable(std::string("Prices"));
    in.snapshots.save(picture(9), table.id);

    auto click = action(K::click, "Press");
    click->count.push(3);
    in.snapshots.save(picture(1), click->id());
    in.templates.save(picture(2), click->id());
    auto capture = action(K::tableCapture, "Capture");
    capture->text.push("@tableId=" + table.id);
    for (const auto& a : {click, capture})
        in.actions.save(*a);

    ScenarioGroup group{newIdentifier(), "Daily", false, {Scenario{newIdentifier(), "Login", {click}}}};
    Scenario top{newIdentifier(), "Prices run", {capture, action(K::key, "Enter")}};
    in.scenarios.setTree({ScenarioNode(group), ScenarioNode(top)});
    in.scenarios.save();
    in.flowModes.withFlowModes(
        [](std::vector<FlowModePtr>& modes) { modes.push_back(std::make_shared<FlowMode>(newIdentifier(), "Night")); });
    in.flowModes.save();
    in.sharedScripts.importJSON({Dictionary{{"id", newIdentifier()}, {"name", "helpers"}, {"source", "var a = 1;"}},
                                 Dictionary{{"id", newIdentifier()}, {"name", "more"}, {"source", "\"quoted\"\n"}}});
}

std::optional<std::string> bytesOf(std::optional<std::string> data)
{
    return data;
}

}  // namespace

TEST(ScenarioExchange, AFullExportImportedIntoAFreshFolderGivesBackTheTreeModesTablesAndImages)
{
    Installation source;
    fill(source);
    auto text = ScenarioExchange::fullExportText(source.stores());
    ASSERT_TRUE(text);
    auto parsed = Dictionary::parse(*text);
    EXPECT_EQ(parsed["version"], 2);
    std::vector<std::string> keys;
    for (auto it = parsed.begin(); it != parsed.end(); ++it)
        keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "tree", "flowModes", "tables", "sharedScripts"}));

    Installation fresh;
    std::string error;
    auto document = ScenarioExchange::readDocument(*text, &error);
    ASSERT_TRUE(document) << error;
    EXPECT_EQ(document->kind, ScenarioExchange::Kind::fullExport);
    auto result = ScenarioExchange::applyFullImport(*document, fresh.stores(), &error);
    ASSERT_TRUE(result) << error;
    EXPECT_EQ(result->scenarios, 2u);

    EXPECT_EQ(fresh.treeJSON(), source.treeJSON());
    EXPECT_EQ(fresh.modes(), source.modes());
    EXPECT_EQ(fresh.tables.exportJSON(), source.tables.exportJSON());
    EXPECT_EQ(fresh.sharedScripts.exportJSON(), source.sharedScripts.exportJSON());
    EXPECT_EQ(fresh.sharedScripts.exportJSON().size(), 2u);
    auto table = source.tables.tables().front();
    EXPECT_EQ(bytesOf(fresh.snapshots.fileData(table.id)), bytesOf(source.snapshots.fileData(table.id)));
    for (const auto& a : source.allActions()) {
        EXPECT_EQ(bytesOf(fresh.snapshots.fileData(a->id())), bytesOf(source.snapshots.fileData(a->id()))) << a->name();
        EXPECT_EQ(bytesOf(fresh.templates.fileData(a->id())), bytesOf(source.templates.fileData(a->id()))) << a->name();
    }
    // The imported actions have their side-table rows.
    for (const auto& a : fresh.allActions()) {
        auto probe = std::make_shared<AutoAction>(a->id(), a->type(), "probe", ActionFields{});
        EXPECT_TRUE(fresh.actions.restore(*probe)) << a->name();
        EXPECT_EQ(probe->name(), a->name());
    }

    // An export written before the shared scripts travelled leaves an installation's scripts alone.
    Installation older;
    older.sharedScripts.importJSON({Dictionary{{"id", newIdentifier()}, {"name", "own"}, {"source", "1"}}});
    Dictionary withoutScripts = Dictionary::parse(*text);
    withoutScripts.erase("sharedScripts");
    auto olderDocument = ScenarioExchange::readDocument(withoutScripts.dump(), &error);
    ASSERT_TRUE(olderDocument) << error;
    ASSERT_TRUE(ScenarioExchange::applyFullImport(*olderDocument, older.stores(), &error)) << error;
    ASSERT_EQ(older.sharedScripts.exportJSON().size(), 1u);
    EXPECT_EQ(older.sharedScripts.exportJSON()[0]["name"], "own");

    // The file on disk reads back the same after a restart.
    ScenarioStore reopened(fresh.dir.path() / ScenarioStore::kFileName);
    Dictionary reread = Dictionary::array();
    for (const auto& node : reopened.tree())
        reread.push_back(node.toJSON());
    EXPECT_EQ(reread, source.treeJSON());
}

TEST(ScenarioExchange, AFullImportKeepsACopyOfThePreviousScenarioFileAndReplacesStaleImages)
{
    Installation in;
    fill(in);
    auto text = ScenarioExchange::fullExportText(in.stores());
    ASSERT_TRUE(text);
    std::ifstream before(in.scenarios.storeURL(), std::ios::binary);
    std::string previous((std::istreambuf_iterator<char>(before)), {});

    // An image the file does not carry for an action it brings back goes; others stay.
    auto key = in.allActions().back();  // the key action has no images in the file
    in.templates.save(picture(7), key->id());
    auto document = ScenarioExchange::readDocument(*text);
    ASSERT_TRUE(document);
    auto result = ScenarioExchange::applyFullImport(*document, in.stores());
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->backup);
    EXPECT_EQ(result->backup->filename(), std::string(ScenarioStore::kFileName) + ".before-import");
    std::ifstream copy(*result->backup, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(copy)), {}), previous);
    EXPECT_FALSE(in.templates.fileData(key->id()));

    // A second import keeps the first copy and writes another.
    auto again = ScenarioExchange::applyFullImport(*document, in.stores());
    ASSERT_TRUE(again && again->backup);
    EXPECT_NE(*again->backup, *result->backup);
    EXPECT_TRUE(fs::exists(*result->backup));
}

TEST(ScenarioExchange, ImportedIdentifiersThatCouldNameAnotherFileOrRepeatAreReplaced)
{
    Installation in;
    const std::string png = "iVBORw0KGgo=";
    const std::string repeated = newIdentifier();
    Dictionary act1
        = {{"name", "a"}, {"actionType", {{"kind", "click"}}}, {"id", "../../escape"}, {"templatePNG", png}};
    Dictionary act2 = {{"name", "b"}, {"actionType", {{"kind", "click"}}}, {"id", repeated}};
    Dictionary act3 = {{"name", "c"}, {"actionType", {{"kind", "click"}}}, {"id", repeated}};
    Dictionary tree = Dictionary::array();
    const std::string scenarioId = newIdentifier();
    tree.push_back({{"kind", "scenario"}, {"id", scenarioId}, {"name", "One"}, {"actions", {act1, act2}}});
    tree.push_back({{"kind", "scenario"}, {"id", scenarioId}, {"name", "Two"}, {"actions", {act3}}});
    tree.push_back({{"kind", "scenario"}, {"id", "not-an-id"}, {"name", "Three"}});
    Dictionary root = {{"version", 2}, {"tree", tree}};
    auto document = ScenarioExchange::readDocument(root.dump());
    ASSERT_TRUE(document);
    ASSERT_TRUE(ScenarioExchange::applyFullImport(*document, in.stores()));

    auto scenarios = in.scenarios.allScenarios();
    ASSERT_EQ(scenarios.size(), 3u);
    std::set<std::string> ids;
    for (const auto& s : scenarios) {
        EXPECT_TRUE(canonicalUUID(s.id)) << s.id;
        ids.insert(s.id);
        for (const auto& a : s.actions) {
            EXPECT_EQ(canonicalUUID(a->id()), a->id()) << a->name();
            ids.insert(a->id());
        }
    }
    EXPECT_EQ(ids.size(), 6u) << "every scenario and action has an identifier of its own";
    EXPECT_FALSE(fs::exists(in.dir.path().parent_path() / "escape.png"));
    EXPECT_FALSE(fs::exists(in.dir.path() / "escape.png"));
}

TEST(ScenarioExchange, FilesThatAreNoExportOrHoldNoScenarioChangeNothing)
{
    Installation in;
    fill(in);
    auto tree = in.treeJSON();
    auto modes = in.modes();

    struct Case
    {
        std::string text;
        const char* error;
    };

    const Case cases[] = {
        {"", ScenarioExchange::kNotAnExport},
        {"[1, 2]", ScenarioExchange::kNotAnExport},
        {"{}", ScenarioExchange::kNotAnExport},
        {R"({"version": 2, "tree": "x"})", ScenarioExchange::kNotAnExport},
        {R"({"version": 3, "tree": []})", ScenarioExchange::kUnsupportedVersion},
        {R"({"version": "2", "tree": []})", ScenarioExchange::kUnsupportedVersion},
        {R"({"version": 2, "scenarioExport": true})", ScenarioExchange::kNoScenarios},
        {R"({"version": 2, "tree": []})", ScenarioExchange::kNoScenarios},
        {R"({"version": 2, "tree": [{"kind": "scenario", "name": 5}, 7], "flowModes": []})",
         ScenarioExchange::kNoScenarios},
        {std::string(300, '[') + std::string(300, ']'), ScenarioExchange::kNotAnExport},
    };
    for (const auto& c : cases) {
        std::string error;
        auto document = ScenarioExchange::readDocument(c.text, &error);
        if (document) {
            EXPECT_FALSE(ScenarioExchange::applyFullImport(*document, in.stores(), &error)) << c.text;
        }
        EXPECT_EQ(error, c.error) << c.text;
    }
    EXPECT_EQ(in.treeJSON(), tree);
    EXPECT_EQ(in.modes(), modes);
    EXPECT_FALSE(fs::exists(in.scenarios.storeURL().string() + ".before-import"));

    std::string error;
    EXPECT_FALSE(ScenarioExchange::readDocumentFile(in.dir.path() / "missing.json", &error));
    EXPECT_EQ(error, ScenarioExchange::kUnreadable);
}

TEST(ScenarioExchange, AScenarioExportIsAddedAsANewScenarioWithItsTablesEachTimeItIsImported)
{
    Installation source;
    fill(source);
    auto login = source.scenarios.allScenarios().front();
    auto table = source.tables.tables().front();
    Dictionary scenario = login.toJSON(actionImageWriter(ActionImageStores{source.snapshots, source.templates}));
    Dictionary root
        = {{"version", 2}, {"scenarioExport", true}, {"scenario", scenario}, {"tables", source.tables.exportJSON()}};

    Installation target;
    auto before = target.scenarios.allScenarios().size();
    auto document = ScenarioExchange::readDocument(root.dump(4));
    ASSERT_TRUE(document);
    EXPECT_EQ(document->kind, ScenarioExchange::Kind::scenarioExport);
    auto first = ScenarioExchange::applyScenarioImport(*document, target.stores());
    auto second = ScenarioExchange::applyScenarioImport(*document, target.stores());
    ASSERT_TRUE(first && second);

    auto all = target.scenarios.allScenarios();
    ASSERT_EQ(all.size(), before + 2);
    EXPECT_EQ(all[before].id, first->id);
    EXPECT_EQ(all[before + 1].id, second->id);
    EXPECT_NE(first->id, login.id);
    EXPECT_NE(first->id, second->id);
    EXPECT_EQ(first->name, "Login");
    ASSERT_EQ(first->actions.size(), 1u);
    ASSERT_EQ(second->actions.size(), 1u);
    const auto& original = login.actions[0];
    for (const auto& copy : {first->actions[0], second->actions[0]}) {
        EXPECT_NE(copy->id(), original->id());
        EXPECT_EQ(copy->currentCount(), 3);
        EXPECT_EQ(bytesOf(target.templates.fileData(copy->id())), bytesOf(source.templates.fileData(original->id())));
        EXPECT_EQ(bytesOf(target.snapshots.fileData(copy->id())), bytesOf(source.snapshots.fileData(original->id())));
    }
    EXPECT_NE(first->actions[0]->id(), second->actions[0]->id());
    // The table came once: the second merge finds its identifier.
    ASSERT_EQ(target.tables.tables().size(), 1u);
    EXPECT_EQ(target.tables.tables()[0].id, table.id);
    EXPECT_EQ(target.tables.tables()[0].name, "Prices");
    // A scenario export is no full export and the other way round.
    EXPECT_FALSE(ScenarioExchange::applyFullImport(*document, target.stores()));
}

/*
 * Moves a scenario library between throwaway installations and compares what the stores hold
 * afterwards. A source installation is filled, written as JSON text, read back into a document and
 * applied to another installation, so text, document and stores are checked as one path. Reading
 * comes first because the apply calls take a document; a text can be refused at either step, and
 * refused input has to leave the stores as they were. Some tests build the JSON by hand to reach
 * input with repeated or path-like identifiers, wrong types, huge pictures or too many values. The
 * stores of one installation share a temporary folder and are linked to one another, which makes
 * their order of construction matter.
 */
#include "stores/ScenarioExchange.h"

#include "support/LogLines.h"
#include "support/TempDir.h"

#include "core/Base64.h"
#include "core/Identifier.h"
#include "core/JsonDepth.h"
#include "core/UUIDText.h"
#include "stores/ImageStores.h"
#include "stores/NotificationRecorder.h"
#include "stores/PictureHeaders.h"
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
    // Declared first because members are built in this order and destroyed in reverse: the stores
    // below take their paths from it and are gone before it is.
    TempDir dir;
    ActionStore actions{dir.path() / "actions.sqlite3"};
    OCRSnapshotStore snapshots{dir.path() / "snapshots"};
    TemplateImageStore templates{dir.path() / "templates"};
    TableCaptureStore captures{dir.path() / "tables"};
    // The links are addresses of members declared above, so those are already constructed when the
    // table store receives them. Moving this line up would hand over addresses of stores that do
    // not exist yet.
    TableStore tables{dir.path(), TableStoreLinks{&captures, &snapshots, &templates, &actions}};
    ScenarioStore scenarios{dir.path() / ScenarioStore::kFileName,
                            ScenarioSideStores{&actions, &snapshots, &templates}};
    FlowModeStore flowModes{dir.path() / FlowModeStore::kFileName};
    SharedScriptStore sharedScripts{dir.path()};
    VariableImageStore variableImages{dir.path() / VariableImageStore::kFolder};
    VariableStore variables{dir.path(), variableImages};

    // Both stores are started in the body, after the last member is built, so the side stores the
    // scenario store points to are ready by then.
    Installation()
    {
        scenarios.start();
        flowModes.start();
    }

    // Leaves the variables member unset. The export then has no "variables" member and an import
    // leaves the variable store alone, which is how the tests play an editor without variables.
    ScenarioExchange::Stores stores()
    {
        return ScenarioExchange::Stores{
            scenarios, flowModes, tables, actions, ActionImageStores{snapshots, templates}, &sharedScripts};
    }

    // With the variables too, as the editor gives them.
    ScenarioExchange::Stores storesWithVariables()
    {
        auto all = stores();
        all.variables = &variables;
        return all;
    }

    // The tree as the scenario file writes it (no images).
    Dictionary treeJSON() const
    {
        // Made an array up front, because a default JSON value is null: an installation without
        // scenarios has to compare as [] and not as null.
        Dictionary out = Dictionary::array();
        for (const auto& node : scenarios.tree())
            out.push_back(node.toJSON());
        return out;
    }

    // Identifier and name of each flow mode in store order, so a comparison also catches modes
    // that changed places.
    std::vector<std::pair<std::string, std::string>> modes() const
    {
        std::vector<std::pair<std::string, std::string>> out;
        for (const auto& m : flowModes.flowModes())
            out.emplace_back(m->id(), m->name());
        return out;
    }

    // Flattens the scenarios in the order the store lists them. Tests depend on that order: back()
    // is the last action of the last scenario, which after fill() is the key action.
    std::vector<AutoActionPtr> allActions() const
    {
        std::vector<AutoActionPtr> out;
        for (const auto& s : scenarios.allScenarios())
            out.insert(out.end(), s.actions.begin(), s.actions.end());
        return out;
    }
};

// A picture 9 wide and 6 high in one colour, with the seed telling pictures apart: picture(9) has
// the channels 9, 246 and 40. Seeds belong in 0 to 255, where both seed channels fit a byte;
// beyond that they saturate and different seeds could look the same.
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
    // The table has to exist before the rest, because its identifier is both the key of the
    // picture saved next and part of the capture action's text.
    MacroTable table = in.tables.addTable(std::string("Prices"));
    in.snapshots.save(picture(9), table.id);

    // This is the action with a picture in both image stores, so a mix-up between snapshots and
    // templates shows. The 3 pushed as its count is read back through currentCount() after a
    // scenario import.
    auto click = action(K::click, "Press");
    click->count.push(3);
    in.snapshots.save(picture(1), click->id());
    in.templates.save(picture(2), click->id());
    auto capture = action(K::tableCapture, "Capture");
    // The tie from action to table is plain text holding the table's identifier. It stays valid
    // after a full import only because both the text and the table's identifier come over
    // unchanged.
    capture->text.push("@tableId=" + table.id);
    // Only these two actions are saved here. The "Enter" action created below gets neither a row
    // here nor an image, and the test about stale images relies on its having no image.
    for (const auto& a : {click, capture})
        in.actions.save(*a);

    // The group goes first in the tree, which makes "Login" the front() of allScenarios(), the
    // scenario the single-scenario test exports.
    ScenarioGroup group{newIdentifier(), "Daily", false, {Scenario{newIdentifier(), "Login", {click}}}};
    Scenario top{newIdentifier(), "Prices run", {capture, action(K::key, "Enter")}};
    in.scenarios.setTree({ScenarioNode(group), ScenarioNode(top)});
    in.scenarios.save();
    // "Night" is appended to the list the store hands over, so modes that were already there stay
    // and take part in the comparisons.
    in.flowModes.withFlowModes(
        [](std::vector<FlowModePtr>& modes) { modes.push_back(std::make_shared<FlowMode>(newIdentifier(), "Night")); });
    in.flowModes.save();
    // The second source holds quotes and a line break, so it only survives if the export escapes
    // it and the import undoes that.
    in.sharedScripts.importJSON({Dictionary{{"id", newIdentifier()}, {"name", "helpers"}, {"source", "var a = 1;"}},
                                 Dictionary{{"id", newIdentifier()}, {"name", "more"}, {"source", "\"quoted\"\n"}}});
}

// Passes the value through as an optional, so an image absent on both sides compares equal while
// one absent on a single side does not. That lets the loops cover actions without pictures.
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
    // Walking the members checks their order as well as their presence. A map sorted by name would
    // start with "flowModes" and end with "version", and the comparison below would fail.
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
    // Groups are not counted: the 2 are "Login" inside the group and "Prices run" at the top
    // level.
    EXPECT_EQ(result->scenarios, 2u);

    // The trees are compared with their identifiers, so a full import has to keep valid ones. The
    // image checks below build on that, looking up both sides under the source's identifier.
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
        // The probe shares only identifier and type with the imported action and starts under
        // another name with empty fields. It can end up with the right name only if restore()
        // found a row and filled it in.
        auto probe = std::make_shared<AutoAction>(a->id(), a->type(), "probe", ActionFields{});
        EXPECT_TRUE(fresh.actions.restore(*probe)) << a->name();
        EXPECT_EQ(probe->name(), a->name());
    }

    // An export written before the shared scripts travelled leaves an installation's scripts alone.
    Installation older;
    // Gives this installation one script of its own, so that replacing the scripts, merging others
    // in and leaving them alone would give different results.
    older.sharedScripts.importJSON({Dictionary{{"id", newIdentifier()}, {"name", "own"}, {"source", "1"}}});
    Dictionary withoutScripts = Dictionary::parse(*text);
    // The member is removed and not set to an empty list, since its absence is what marks an older
    // file.
    withoutScripts.erase("sharedScripts");
    auto olderDocument = ScenarioExchange::readDocument(withoutScripts.dump(), &error);
    ASSERT_TRUE(olderDocument) << error;
    ASSERT_TRUE(ScenarioExchange::applyFullImport(*olderDocument, older.stores(), &error)) << error;
    // One script, and still "own": the list was neither replaced nor extended. The size is
    // asserted first because the next line takes element 0.
    ASSERT_EQ(older.sharedScripts.exportJSON().size(), 1u);
    EXPECT_EQ(older.sharedScripts.exportJSON()[0]["name"], "own");

    // The file on disk reads back the same after a restart.
    ScenarioStore reopened(fresh.dir.path() / ScenarioStore::kFileName);
    // The store was opened on the path alone, with no side stores and no start(), so the tree it
    // gives comes from the file.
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
    // Read before the import replaces the file. The backup is later compared with these bytes, so
    // a backup that merely held an equal tree in other formatting would fail.
    std::ifstream before(in.scenarios.storeURL(), std::ios::binary);
    std::string previous((std::istreambuf_iterator<char>(before)), {});

    // An image the file does not carry for an action it brings back goes; others stay.
    auto key = in.allActions().back();  // the key action has no images in the file
    // Saved after the export text was made, so the text has the action but no template for it.
    // That difference is what makes the image stale on import.
    in.templates.save(picture(7), key->id());
    auto document = ScenarioExchange::readDocument(*text);
    ASSERT_TRUE(document);
    auto result = ScenarioExchange::applyFullImport(*document, in.stores());
    ASSERT_TRUE(result);
    ASSERT_TRUE(result->backup);
    // The first backup gets the plain suffix. Since that name is then taken, the second import has
    // to pick a different one, which the last checks look at.
    EXPECT_EQ(result->backup->filename(), std::string(ScenarioStore::kFileName) + ".before-import");
    std::ifstream copy(*result->backup, std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(copy)), {}), previous);
    EXPECT_FALSE(in.templates.fileData(key->id()));

    // A second import keeps the first copy and writes another.
    auto again = ScenarioExchange::applyFullImport(*document, in.stores());
    // The same document was applied twice, so applying it must leave it usable. The order inside
    // the assertion matters: backup is only looked at once the result is known to exist.
    ASSERT_TRUE(again && again->backup);
    EXPECT_NE(*again->backup, *result->backup);
    EXPECT_TRUE(fs::exists(*result->backup));
}

TEST(ScenarioExchange, ImportedIdentifiersThatCouldNameAnotherFileOrRepeatAreReplaced)
{
    Installation in;
    const std::string png = "iVBORw0KGgo=";
    const std::string repeated = newIdentifier();
    // The path-like identifier comes with a template picture on purpose, because images are stored
    // in files and it is such a file that could land outside the folder.
    Dictionary act1
        = {{"name", "a"}, {"actionType", {{"kind", "click"}}}, {"id", "../../escape"}, {"templatePNG", png}};
    // This identifier is used again by act3 in another scenario, so finding repeats within one
    // action list would not be enough.
    Dictionary act2 = {{"name", "b"}, {"actionType", {{"kind", "click"}}}, {"id", repeated}};
    Dictionary act3 = {{"name", "c"}, {"actionType", {{"kind", "click"}}}, {"id", repeated}};
    Dictionary tree = Dictionary::array();
    const std::string scenarioId = newIdentifier();
    // The scenarios repeat an identifier too, and the third has a malformed one and no "actions"
    // member, which still counts as a scenario.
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
            // Stricter than the check on scenarios above: the identifier must not only be readable
            // as a UUID but already be in its canonical spelling.
            EXPECT_EQ(canonicalUUID(a->id()), a->id()) << a->name();
            ids.insert(a->id());
        }
    }
    // Three scenarios and three actions make 6. The set merges equal entries, so a single
    // identifier shared between any two of them would give 5.
    EXPECT_EQ(ids.size(), 6u) << "every scenario and action has an identifier of its own";
    // Seen from the templates folder, "../../escape" climbs out of templates and then out of the
    // installation folder, so the file would appear beside that folder. The next check covers a
    // climb of one level.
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

    // The expected errors also fix which check wins. Version 3 with an empty tree reports the
    // version and not the missing scenarios, and a version given as the text "2" is refused like
    // an unknown number. A tree whose entries are a scenario with a numeric name and a bare 7
    // counts as holding no scenario.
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
        // A case may fail while reading or only while applying. The error starts empty for each
        // case, so the comparison after this block sees the message of whichever step refused.
        if (document) {
            EXPECT_FALSE(ScenarioExchange::applyFullImport(*document, in.stores(), &error)) << c.text;
        }
        EXPECT_EQ(error, c.error) << c.text;
    }
    EXPECT_EQ(in.treeJSON(), tree);
    EXPECT_EQ(in.modes(), modes);
    // No backup either: a refused import has to stop before it makes a copy of the scenario file.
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
    // The writer passed to toJSON() embeds the pictures from both image stores in the actions.
    // Without it the scenario would travel without images and the byte comparisons below would
    // fail.
    Dictionary scenario = login.toJSON(actionImageWriter(ActionImageStores{source.snapshots, source.templates}));
    Dictionary root
        = {{"version", 2}, {"scenarioExport", true}, {"scenario", scenario}, {"tables", source.tables.exportJSON()}};

    Installation target;
    // Counted instead of taken as zero, so the checks hold whatever a newly started store
    // contains. The imported scenarios are then expected at the positions before and before + 1,
    // that is, at the end and in import order.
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
        // Each import gives the action a new identifier, and the pictures have to follow it. They
        // are looked up under the copy's identifier in the target and under the original's in the
        // source.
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

namespace {

// Each call makes a new identifier, so two variables with the same key are still different
// variables.
Variable variable(const std::string& key, const std::string& value, VariableType type, bool external = false)
{
    return Variable{newIdentifier(), key, value, type, external};
}

// Goes through text instead of wrapping the value directly, so hand-made roots pass the same
// reading step as a real file.
std::optional<ScenarioExchange::Document> documentOf(const Dictionary& root)
{
    return ScenarioExchange::readDocument(root.dump());
}

}  // namespace

// Moving a library to another computer used to lose every variable: the full export carries them,
// pictures included, and the import replaces the variables there as one change.
TEST(ScenarioExchange, TheFullExportCarriesTheVariablesAndTheirPicturesIntoAFreshFolder)
{
    Installation source;
    fill(source);
    Variable name = variable("name", "Ann", VariableType::text, true);
    Variable logo = variable("logo", "", VariableType::image);
    Variable count = variable("count", "3", VariableType::number);
    Variable blank = variable("blank", "", VariableType::image);  // an image variable without a picture
    source.variables.replaceTree({name, VariableGroup{newIdentifier(), "Pictures", false, {logo, count}}, blank});
    // Four channels with an alpha of 200, so that a picture stored without its alpha channel would
    // not match when it is read back.
    cv::Mat picture(5, 7, CV_8UC4, cv::Scalar(1, 2, 3, 200));
    ASSERT_TRUE(source.variableImages.save(picture, logo.id));

    auto text = ScenarioExchange::fullExportText(source.storesWithVariables());
    ASSERT_TRUE(text);
    Dictionary parsed = Dictionary::parse(*text);
    EXPECT_EQ(parsed["version"], 2) << "older copies read the file as before";
    // Three top-level entries: a variable, the group and a variable. Members of a group carry no
    // "kind", as only the top level mixes variables and groups.
    ASSERT_EQ(parsed["variables"].size(), 3u);
    EXPECT_EQ(parsed["variables"][0]["kind"], "variable");
    EXPECT_EQ(parsed["variables"][1]["kind"], "group");
    EXPECT_TRUE(parsed["variables"][1]["variables"][0].contains("imagePNG"));
    EXPECT_FALSE(parsed["variables"][1]["variables"][0].contains("kind"));
    EXPECT_FALSE(parsed["variables"][2].contains("imagePNG"));

    // The target has variables of its own, one with a picture; all of them go.
    Installation target;
    Variable old = variable("old", "", VariableType::image);
    target.variables.replaceTree({old, variable("name", "Bob", VariableType::text)});
    ASSERT_TRUE(target.variableImages.save(picture, old.id));
    auto document = ScenarioExchange::readDocument(*text);
    ASSERT_TRUE(document);
    // Four variables although the list has three entries: the two inside the group count, the
    // group itself does not.
    EXPECT_EQ(ScenarioExchange::variableCount(*document), 4u);
    // Created after the target's own variables were set, so only the import is counted. Two
    // variables go and four arrive, yet a single notification is expected.
    NotificationRecorder posts({VariableStore::kDidChangeNotification}, &target.variables);
    auto result = ScenarioExchange::applyFullImport(*document, target.storesWithVariables());
    ASSERT_TRUE(result);
    EXPECT_EQ(result->variables, 4u);
    EXPECT_EQ(posts.count(), 1u);

    EXPECT_EQ(target.variables.tree(), source.variables.tree());
    EXPECT_FALSE(target.variableImages.exists(old.id));
    auto back = target.variableImages.image(logo.id);
    ASSERT_TRUE(back);
    // The infinity norm is the largest difference in any channel of any pixel, so 0 means the
    // picture came back exactly.
    EXPECT_EQ(cv::norm(*back, picture, cv::NORM_INF), 0);
    EXPECT_FALSE(target.variableImages.exists(blank.id));

    // They are in the database: a restart reads them back.
    VariableStore reopened(target.dir.path(), target.variableImages);
    EXPECT_EQ(reopened.tree(), source.variables.tree());

    // The rest came over as before.
    EXPECT_EQ(target.treeJSON(), source.treeJSON());
    EXPECT_EQ(target.modes(), source.modes());
}

// An export written before the variables travelled, or by an editor without them, leaves the
// variables and their pictures alone.
TEST(ScenarioExchange, AnExportWithoutVariablesLeavesThemAsTheyAre)
{
    Installation source;
    fill(source);
    Dictionary older = Dictionary::parse(*ScenarioExchange::fullExportText(source.stores()));
    ASSERT_FALSE(older.contains("variables"));
    Dictionary notAList = older;
    // A member of the wrong type has to be treated like an absent one, without failing the rest of
    // the import.
    notAList["variables"] = "none";

    Installation target;
    Variable kept = variable("kept", "", VariableType::image);
    target.variables.replaceTree({kept, variable("name", "Bob", VariableType::text)});
    ASSERT_TRUE(target.variableImages.save(cv::Mat(3, 3, CV_8UC3, cv::Scalar(9, 9, 9)), kept.id));
    const auto before = target.variables.tree();
    for (const Dictionary& root : {older, notAList}) {
        auto document = documentOf(root);
        ASSERT_TRUE(document);
        // No value at all, as opposed to a count of 0: an empty list would be a statement about
        // the variables, an absent one is not.
        EXPECT_FALSE(ScenarioExchange::variableCount(*document));
        // A new recorder for each file, so the count starts at zero both times.
        NotificationRecorder posts({VariableStore::kDidChangeNotification}, &target.variables);
        auto result = ScenarioExchange::applyFullImport(*document, target.storesWithVariables());
        ASSERT_TRUE(result);
        EXPECT_FALSE(result->variables);
        EXPECT_EQ(posts.count(), 0u);
        EXPECT_EQ(target.variables.tree(), before);
        EXPECT_TRUE(target.variableImages.exists(kept.id));
        EXPECT_EQ(target.treeJSON(), source.treeJSON());
    }

    // A file with variables changes none when the editor gives no variable store.
    Dictionary withVariables = Dictionary::parse(*ScenarioExchange::fullExportText(source.storesWithVariables()));
    ASSERT_TRUE(ScenarioExchange::applyFullImport(*documentOf(withVariables), target.stores()));
    EXPECT_EQ(target.variables.tree(), before);
}

// What a hand-made or damaged list holds is read as the older variables file was: an entry without
// a text key is left out, identifiers that could name another file or repeat are replaced, and a
// picture too large to hold is skipped while its variable stays.
TEST(ScenarioExchange, ImportedVariablesAreReadForgivinglyAndNeverNameAnotherFile)
{
    Installation in;
    fill(in);
    Dictionary root = Dictionary::parse(*ScenarioExchange::fullExportText(in.stores()));
    const std::string repeated = newIdentifier();
    // The header claims 256 million pixels, so the picture has to be turned down on its claimed
    // size before it is decoded.
    const std::string oversized = base64Encode(zemblaro::testing::pngClaiming(16000, 16000));
    // Four entries survive: a, b, c and e inside the group. The one without a key, the unknown
    // kind "folder", the bare 7, the text "x" and the numeric key 3 fall out. The second entry has
    // no "kind" and is still read as a variable.
    root["variables"] = Dictionary::array({
        {{"kind", "variable"}, {"id", repeated}, {"key", "a"}, {"value", "1"}, {"type", "number"}},
        {{"id", repeated}, {"key", "b"}, {"type", "colour"}, {"external", "yes"}},
        {{"kind", "variable"}, {"id", "../../escape"}, {"key", "c"}, {"type", "image"}, {"imagePNG", oversized}},
        {{"kind", "variable"}, {"value", "no key"}},
        {{"kind", "folder"}, {"key", "d"}},
        7,
        {{"kind", "group"}, {"id", "bad"}, {"name", 5}, {"variables", {{{"key", "e"}}, "x", {{"key", 3}}}}},
    });
    auto document = documentOf(root);
    ASSERT_TRUE(document);
    EXPECT_EQ(ScenarioExchange::variableCount(*document), 4u);
    // Listening starts before the import, so the one line about the skipped picture is caught.
    zemblaro::testing::LogLines log;
    PNGCodec::reportRefusedAgain();
    ASSERT_TRUE(ScenarioExchange::applyFullImport(*document, in.storesWithVariables()));

    auto all = in.variables.allVariables();
    ASSERT_EQ(all.size(), 4u);
    std::set<std::string> ids;
    std::string summary;
    for (const auto& v : all) {
        EXPECT_EQ(canonicalUUID(v.id), v.id) << v.key;
        ids.insert(v.id);
        // Builds one text that shows key, value, type and flag together. The part "b=:text" has
        // two meanings: the unknown type "colour" fell back to text, and "external" given as "yes"
        // did not set the flag, which would have added "!".
        summary += v.key + "=" + v.value + ":" + variableTypeText(v.type) + (v.external ? "!" : "") + " ";
    }
    EXPECT_EQ(ids.size(), 4u);
    EXPECT_EQ(summary, "a=1:number b=:text c=:image e=:text ");
    // The first holder of a repeated identifier keeps it; only the later one gets a replacement.
    EXPECT_EQ(all[0].id, repeated);
    ASSERT_EQ(in.variables.groups().size(), 1u);
    // A group name that is a number becomes empty, and a group that does not say whether it is
    // expanded is expanded.
    EXPECT_EQ(in.variables.groups()[0].name, "");
    EXPECT_TRUE(in.variables.groups()[0].isExpanded);
    EXPECT_FALSE(in.variableImages.exists(all[2].id));
    EXPECT_FALSE(fs::exists(in.dir.path() / "escape.png"));
    EXPECT_EQ(log.containing("⚠️ Picture skipped: the picture of an imported variable is 16000 × 16000").size(),
              1u);
}

// A 2.6 MB scenario export holding a snapshot that claims 16000 x 16000 pixels took 3 GB and 15 s
// to import: the snapshot is now skipped from its header, and the scenario comes in without it.
TEST(ScenarioExchange, AnOversizedSnapshotInAnImportIsSkipped)
{
    Installation in;
    Dictionary action = AutoAction::create(ActionType::plain(K::click), "Find")->fullDictionary();
    // The picture is added to an otherwise complete action map, so the picture is the only thing
    // the import has to turn down.
    action["snapshotPNG"] = base64Encode(zemblaro::testing::pngClaiming(16000, 16000));
    Dictionary root = {{"version", 2},
                       {"scenarioExport", true},
                       {"scenario", {{"id", newIdentifier()}, {"name", "Big"}, {"actions", {action}}}},
                       {"tables", Dictionary::array()}};
    auto document = documentOf(root);
    ASSERT_TRUE(document);
    auto scenario = ScenarioExchange::applyScenarioImport(*document, in.stores());
    ASSERT_TRUE(scenario);
    ASSERT_EQ(scenario->actions.size(), 1u);
    EXPECT_EQ(scenario->actions[0]->name(), "Find");
    EXPECT_FALSE(in.snapshots.fileData(scenario->actions[0]->id()));
}

// A 48 MB full export of empty lists took more than 3 GB to import. A file of more values than any
// library makes is refused with the size error before anything is built from it.
TEST(ScenarioExchange, AnExportOfTooManyValuesIsRefusedBeforeItIsParsed)
{
    Installation in;
    fill(in);
    const auto tree = in.treeJSON();
    std::string text = R"({"version": 2, "tree": [)";
    // Each further element takes three characters, a comma and two brackets, so one reservation
    // covers the loop.
    text.reserve(text.size() + kMaxJsonNodes * 3);
    // The lists alone number kMaxJsonNodes; the root map, the version and the tree list come on
    // top of that.
    for (std::size_t i = 0; i < kMaxJsonNodes; ++i)
        text += i ? ",[]" : "[]";
    text += "]}";
    std::string error;
    EXPECT_FALSE(ScenarioExchange::readDocument(text, &error));
    EXPECT_EQ(error, ScenarioExchange::kTooLarge);

    const fs::path file = in.dir.path() / "empty-lists.json";
    writeFile(file, text);
    // Emptied so that the message of the first refusal cannot satisfy the check on the second.
    error.clear();
    EXPECT_FALSE(ScenarioExchange::readDocumentFile(file, &error));
    EXPECT_EQ(error, ScenarioExchange::kTooLarge);
    EXPECT_EQ(in.treeJSON(), tree);
}

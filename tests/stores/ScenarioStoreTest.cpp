/*
 * Runs ScenarioStore against a real file in a temporary folder, from loading and the rules for
 * rewriting or setting aside at start, through tree edits, to side data and concurrent reads. The
 * fixture seeds a store with setTree() and save() and only then attaches a NotificationRecorder,
 * so posts() counts what the test itself causes. Tests compare shape() of the tree in memory with
 * fileShape(), which loads the file through a second store; where the two differ, an edit still
 * waits for save(). The side stores belong to the fixture and are lent to the store by pointer, so
 * a test can fill and inspect them directly.
 */
#include "stores/ScenarioStore.h"

#include "support/LogLines.h"
#include "support/TempDir.h"

#include "core/Base64.h"
#include "core/Identifier.h"
#include "core/JsonDepth.h"
#include "stores/NotificationRecorder.h"
#include "stores/ScenarioFile.h"
#include "stores/StoreFileTesting.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <sys/stat.h>
#include <thread>

using namespace zemblaro;
using namespace zemblaro::testing;

namespace fs = std::filesystem;

namespace {

// Each call draws a fresh identifier, so equal names do not make two scenarios the same one; a
// test that needs a clash has to overwrite `id` itself.
Scenario makeScenario(const std::string& name, const std::vector<std::string>& actionNames = {})
{
    Scenario s{newIdentifier(), name, {}};
    for (const auto& actionName : actionNames)
        s.actions.push_back(AutoAction::create(ActionType::plain(ActionType::Kind::click), actionName));
    return s;
}

ScenarioGroup makeGroup(const std::string& name, std::vector<Scenario> members = {})
{
    // Groups begin expanded. GroupOperations relies on this when it sets the flag to true and
    // expects no notification.
    return ScenarioGroup{newIdentifier(), name, true, std::move(members)};
}

// The names of the top-level nodes, a group written as "name[member,member]".
std::string shape(const std::vector<ScenarioNode>& tree)
{
    // Names go in unescaped, so spaces inside a name show as they are: a group called "  spaced  "
    // after A gives "A   spaced  []", with three spaces behind the A.
    std::string out;
    for (const auto& node : tree) {
        if (!out.empty())
            out += " ";
        if (const auto* s = node.scenario()) {
            out += s->name;
            continue;
        }
        out += node.group()->name + "[";
        for (std::size_t i = 0; i < node.group()->scenarios.size(); ++i)
            out += (i ? "," : "") + node.group()->scenarios[i].name;
        out += "]";
    }
    return out;
}

// A save that swaps in a temporary file puts a new inode under the old path, while an untouched
// file keeps its number. Comparing two results therefore reveals a rewrite even when the bytes
// agree. A path that cannot be examined gives 0.
ino_t inodeOf(const fs::path& path)
{
    struct stat status = {};
    return ::stat(path.c_str(), &status) == 0 ? status.st_ino : 0;
}

// There is no separator, so one-letter action names join into a word and an order can be checked
// against a string such as "ACEBD".
std::string actionNames(const Scenario& s)
{
    std::string out;
    for (const auto& a : s.actions)
        out += a->name();
    return out;
}

class ScenarioStoreTest : public ::testing::Test
{
protected:
    // The fixture does not create this folder by itself. Either writeStoreFile() makes it, or the
    // store has to when it first saves.
    fs::path file() const { return m_dir.path() / "Kestrix" / ScenarioStore::kFileName; }

    void writeStoreFile(const std::string& bytes)
    {
        // Does nothing when the folder exists. Tests that loop over cases delete the whole folder
        // between them, so it must be made anew here.
        fs::create_directories(file().parent_path());
        writeFile(file(), bytes);
    }

    // The pointers are borrowed from the fixture's members, which outlive any store held in a test
    // body.
    ScenarioSideStores sideStores() { return {&m_rows, &m_snapshots, &m_templates}; }

    // A started store on the test file.
    std::unique_ptr<ScenarioStore> openStore()
    {
        auto store = std::make_unique<ScenarioStore>(file(), sideStores());
        store->start();
        return store;
    }

    // A started store holding `tree`, saved, and a counter of its notifications from then on.
    std::unique_ptr<ScenarioStore> storeWith(std::vector<ScenarioNode> tree)
    {
        auto store = openStore();
        store->setTree(std::move(tree));
        store->save();
        // Attached after the save, so the notification of the seeding is not counted. A later call
        // replaces the recorder, and the count begins at 0 again.
        m_posts = std::make_unique<NotificationRecorder>(
            std::vector<std::string>{ScenarioStore::kDidChangeNotification}, store.get());
        return store;
    }

    // Valid only after storeWith(): until then m_posts is null.
    int posts() const { return static_cast<int>(m_posts->count()); }

    // The tree as the file holds it now.
    std::string fileShape() const
    {
        // This second store is never started and gets no side stores, so it only loads. Looking at
        // the file this way neither rewrites it nor sets it aside.
        ScenarioStore reread(file());
        return shape(reread.tree());
    }

    std::vector<fs::path> filesBeside() const
    {
        std::vector<fs::path> names;
        for (const auto& entry : fs::directory_iterator(file().parent_path()))
            names.push_back(entry.path().filename());
        // directory_iterator promises no order, so the names are sorted before a test compares
        // them with a fixed list.
        std::sort(names.begin(), names.end());
        return names;
    }

    // Must stay the first member: the initializers below use its path, and members are destroyed
    // in reverse order, so the folder object outlives the stores inside it. The side stores have a
    // folder of their own, which keeps their files out of filesBeside().
    TempDir m_dir;
    ActionStore m_rows{m_dir.path() / "side" / ActionStore::kFileName};
    OCRSnapshotStore m_snapshots{m_dir.path() / "side" / OCRSnapshotStore::kFolder};
    TemplateImageStore m_templates{m_dir.path() / "side" / TemplateImageStore::kFolder};
    std::unique_ptr<NotificationRecorder> m_posts;
};

}  // namespace

TEST_F(ScenarioStoreTest, FirstStartSavesTheDefaultScenarioOnceAfterConstruction)
{
    ScenarioStore store(file());
    // Attached between construction and start(), so it would also catch a notification from the
    // first start.
    NotificationRecorder posts({ScenarioStore::kDidChangeNotification}, &store);
    EXPECT_FALSE(fs::exists(file()));  // construction only loads

    store.start();
    // The second call must have no effect: the count below stays at 1.
    store.start();
    EXPECT_EQ(posts.count(), 1u);
    auto tree = store.tree();
    ASSERT_EQ(tree.size(), 1u);
    ASSERT_TRUE(tree[0].scenario());
    EXPECT_EQ(tree[0].scenario()->name, "My Scenario");
    EXPECT_TRUE(tree[0].scenario()->actions.empty());

    Dictionary written = Dictionary::parse(readFile(file()));
    ASSERT_TRUE(written.is_array());
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0]["kind"], "scenario");
    EXPECT_EQ(written[0]["id"], tree[0].scenario()->id);
    EXPECT_EQ(written[0]["name"], "My Scenario");
    EXPECT_EQ(written[0]["actions"], Dictionary::array());
    // The mask leaves just the permission bits, which must be exactly 0600: the owner may read and
    // write, group and others may do nothing.
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

// A start rewrites the file only when its text would change: a file already in the written form
// keeps its bytes and its inode (no temporary file replaced it), one in another form is written
// anew; each start announces the tree once.
TEST_F(ScenarioStoreTest, StartRewritesTheFileOnlyWhenItsTextWouldChange)
{
    std::vector<ScenarioNode> tree{makeScenario("A", {"one", "two"}), makeGroup("G", {makeScenario("B", {"x"})})};
    const std::string written = ScenarioFile::text(tree);
    Dictionary compact = Dictionary::parse(written);

    struct Case
    {
        const char* name;
        std::string bytes;
        bool rewritten;
    };

    // The second and third texts load without loss but differ from what the store writes. Compact
    // JSON lacks the line breaks, and the third lacks a member that the writer puts back.
    const Case cases[] = {
        {"the written form", written, false},
        {"compact whitespace", compact.dump(), true},
        {"a member left out",
         [&] {
             // Reading fills in the missing member, so writing the tree again gives a longer text
             // than the file had, and that difference triggers the rewrite.
             Dictionary d = compact;
             d[0]["actions"][0].erase("fastMode");
             return d.dump(2);
         }(),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeStoreFile(c.bytes);
        const auto inode = inodeOf(file());
        ScenarioStore store(file(), sideStores());
        NotificationRecorder posts({ScenarioStore::kDidChangeNotification}, &store);
        store.start();
        EXPECT_EQ(posts.count(), 1u);
        EXPECT_EQ(readFile(file()), c.rewritten ? ScenarioFile::text(store.tree()) : c.bytes);
        // The old file still exists while its replacement is being written, so the two cannot
        // share an inode number, and a changed number reliably means a replacement.
        EXPECT_EQ(inodeOf(file()) != inode, c.rewritten);
        EXPECT_EQ(shape(store.tree()), "A G[B]");
    }
}

TEST_F(ScenarioStoreTest, FilesThatYieldNoTreeGiveTheDefaultAndAreSetAside)
{
    // Only "[]" is a readable file that happens to be empty, so nothing is set aside. The others
    // are broken text, not a list, a list with an element that is not a map, or a list whose
    // entries all fail to load, like the one with kind "Group" beside an empty map.
    StoreFileCase cases[] = {
        {"[]", false},
        {"not json", true},
        {"\"a string\"", true},
        {"42", true},
        {"{\"id\": \"x\"}", true},
        {"[{\"kind\": \"scenario\"}, 3]", true},
        {"[{\"kind\": \"Group\", \"id\": \"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D\", \"name\": \"G\"}, {}]", true},
        {"[{\"kind\": \"scenario\", \"id\": \"0A1B2C3D", true},
    };

    for (const auto& c : cases) {
        // Clears what the previous case left behind; an old ".unreadable" file would otherwise
        // satisfy the check for this one.
        fs::remove_all(file().parent_path());
        writeStoreFile(c.content);
        auto store = openStore();
        auto tree = store->tree();
        ASSERT_EQ(tree.size(), 1u) << c.content;
        EXPECT_EQ(tree[0].scenario()->name, "My Scenario") << c.content;
        EXPECT_EQ(fileShape(), "My Scenario") << c.content;
        fs::path aside = besideFile(file(), ".unreadable");
        EXPECT_EQ(fs::exists(aside), c.setAside) << c.content;
        if (c.setAside) {
            EXPECT_EQ(readFile(aside), c.content);
        }
    }
}

TEST_F(ScenarioStoreTest, AFileThatCannotBeReadIsKeptAside)
{
    // A folder in the file's place cannot be read as a file.
    fs::create_directories(file());
    writeFile(file() / "inside", "keep me");
    auto store = openStore();
    EXPECT_EQ(store->readState(), StoreFile::ReadState::unreadable);
    fs::path aside = besideFile(file(), ".unreadable");
    // The folder was moved as a whole, so what was inside it is still there under the new name.
    EXPECT_EQ(readFile(aside / "inside"), "keep me");
    EXPECT_EQ(fileShape(), "My Scenario");

    // A second unreadable file never replaces the first one set aside.
    fs::remove(file());
    writeStoreFile("garbage");
    // The store is dropped at once, since only what its start leaves on disk matters here. The
    // name ".unreadable" is already taken, so the file goes to ".unreadable-2".
    openStore();
    fs::path second = besideFile(file(), ".unreadable-2");
    EXPECT_EQ(readFile(second), "garbage");
    EXPECT_EQ(readFile(aside / "inside"), "keep me");
}

TEST_F(ScenarioStoreTest, DroppedEntriesLeaveOneBackup)
{
    const std::string content = R"([
  {"kind": "scenario", "id": "0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d", "name": "Kept",
   "actions": [{"name": "a", "actionType": {"kind": "click"}}, {"name": "b"}]},
  {"kind": "folder", "id": "11111111-2222-4333-8444-555555555555", "name": "Dropped"}
])";
    writeStoreFile(content);
    auto store = openStore();
    // One for action "b", which has no actionType, and one for the entry of kind "folder". Dropped
    // actions and dropped entries share a single count.
    EXPECT_EQ(store->droppedWhileReading(), 2u);
    EXPECT_EQ(shape(store->tree()), "Kept");
    EXPECT_EQ(store->tree()[0].scenario()->id, "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");

    fs::path backup = besideFile(file(), ".backup");
    // The backup holds the bytes as they were found, with the lower-case identifier and both
    // dropped parts, while the store file is written in the new form.
    EXPECT_EQ(readFile(backup), content);
    Dictionary written = Dictionary::parse(readFile(file()));
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0]["id"], "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D");
    EXPECT_EQ(written[0]["actions"].size(), 1u);

    // The rewritten file drops nothing, so the next start makes no further backup.
    store.reset();
    openStore();
    // The exact list also shows that no numbered second backup and no temporary file remained.
    EXPECT_EQ(filesBeside(), (std::vector<fs::path>{"scenarios.json", "scenarios.json.backup"}));
}

TEST_F(ScenarioStoreTest, ImagesEmbeddedInTheFileAreStoredBeforeTheSaveLeavesThemOut)
{
    const std::string actionId = "A0A0A0A0-1111-4222-8333-444444444444";
    std::vector<unsigned char> png;
    ASSERT_TRUE(cv::imencode(".png", cv::Mat(2, 3, CV_8UC3, cv::Scalar(4, 5, 6)), png));
    const std::string picture = base64Encode(std::string(png.begin(), png.end()));
    Dictionary action = {{"id", actionId},
                         {"name", "find"},
                         {"actionType", {{"kind", "click"}}},
                         {"snapshotPNG", picture},
                         {"templatePNG", picture}};
    Dictionary entry
        = {{"kind", "scenario"}, {"id", "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"}, {"name", "S"}, {"actions", {action}}};
    // The pictures exist only inside this text at first. The written form has no place for them,
    // so a save that came before storing them would lose them.
    writeStoreFile(Dictionary::array({entry}).dump());

    ScenarioStore store(file(), sideStores());
    EXPECT_FALSE(m_snapshots.image(actionId));  // construction only loads
    // The start has to store both pictures under the action's identifier first and rewrite the
    // file afterwards; the checks below look at both results.
    store.start();
    EXPECT_TRUE(m_snapshots.image(actionId));
    EXPECT_TRUE(m_templates.image(actionId));
    std::string bytes = readFile(file());
    EXPECT_EQ(bytes.find("snapshotPNG"), std::string::npos);
    EXPECT_EQ(bytes.find("templatePNG"), std::string::npos);
    EXPECT_EQ(store.tree()[0].scenario()->actions[0]->id(), actionId);
}

TEST_F(ScenarioStoreTest, AFileNestedTooDeeplyIsSetAsideAndTheStoreKeepsWorking)
{
    // Copying the trigger templates of an action this deep used to overflow the stack at start.
    Dictionary action = {{"id", "A0A0A0A0-1111-4222-8333-444444444444"},
                         {"name", "find"},
                         {"actionType", {{"kind", "click"}}},
                         {"triggerTemplates", "@deep@"}};
    Dictionary entry
        = {{"kind", "scenario"}, {"id", "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D"}, {"name", "S"}, {"actions", {action}}};
    const std::string shallow = Dictionary::array({entry}).dump();
    for (std::size_t depth : {std::size_t{1000}, std::size_t{100000}}) {
        std::string content = shallow;
        // The marker is replaced together with its quotes, hence 8 characters: six for @deep@ and
        // two quotes. For depth 1000 the value becomes 1000 opening and 1000 closing brackets.
        // Working on text avoids ever building such a deep Dictionary in the test.
        content.replace(content.find("\"@deep@\""), 8, std::string(depth, '[') + std::string(depth, ']'));
        fs::remove_all(file().parent_path());
        writeStoreFile(content);

        auto store = openStore();
        EXPECT_EQ(store->readState(), StoreFile::ReadState::unreadable) << depth;
        EXPECT_EQ(shape(store->tree()), "My Scenario") << depth;
        EXPECT_EQ(readFile(besideFile(file(), ".unreadable")), content) << depth;
        // After the file was set aside the store must accept edits and save as usual, over the
        // default tree it started with.
        store->setTree({makeScenario("After", {"a"})});
        store->save();
        EXPECT_EQ(fileShape(), "After") << depth;
    }
}

// A 1 GB file was read whole at every start. Above the import's bounds, in bytes or in values, the
// file is set aside unread, with one line, and the store starts afresh; nothing of the file is lost.
TEST_F(ScenarioStoreTest, AFileTooLargeIsSetAsideUnreadWithOneLine)
{
    // 10,000,000 empty lists are 30 MB of text, and would have been gigabytes once parsed.
    std::string manyValues = "[";
    // The first list takes 2 characters, each later one 3 with its comma, and the outer brackets 2
    // more. For 10,000,000 lists that is 30,000,001 bytes, within the reserved size. With the
    // outer list the text holds 10,000,001 values, one past the bound.
    manyValues.reserve(kMaxJsonNodes * 3 + 2);
    for (std::size_t i = 0; i < kMaxJsonNodes; ++i)
        manyValues += i ? ",[]" : "[]";
    manyValues += "]";

    struct Case
    {
        const char* what;
        std::uintmax_t size;  // a sparse file of this size, or `manyValues` when 0
        const char* line;
    } cases[] = {
        {"1 GiB", std::uintmax_t{1} << 30, "scenarios.json is too large (1024 MiB; at most 512 MiB and 10000000"},
        {"one byte past the limit", ScenarioStore::kMaxFileBytes + 1, "scenarios.json is too large (512.1 MiB;"},
        {"too many values", 0, "scenarios.json is too large (28.7 MiB;"},
    };

    for (const auto& c : cases) {
        fs::remove_all(file().parent_path());
        // A sparse file has its full size without filling the disk, so the large cases stay cheap.
        if (c.size > 0)
            writeSparseFile(file(), c.size, R"([{"kind": "scenario", "id": "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D", )");
        else
            writeStoreFile(manyValues);
        const std::uintmax_t size = fs::file_size(file());
        // Created before the store, so that lines logged during construction and during start()
        // are both caught.
        LogLines log;
        ScenarioStore store(file(), sideStores());
        EXPECT_EQ(store.readState(), StoreFile::ReadState::tooLarge) << c.what;
        EXPECT_EQ(fs::file_size(file()), size) << "loading writes nothing: " << c.what;
        store.start();
        EXPECT_EQ(shape(store.tree()), "My Scenario") << c.what;
        EXPECT_EQ(fileShape(), "My Scenario") << c.what;
        // Equal size is enough to show that the file was moved and not cut short, without reading
        // a gigabyte back.
        EXPECT_EQ(fs::file_size(besideFile(file(), ".unreadable")), size) << c.what;
        auto lines = log.containing("⚠️ Not read: ");
        // Construction finds the file too large and start() sets it aside, yet the two together
        // must log a single line.
        ASSERT_EQ(lines.size(), 1u) << c.what;
        EXPECT_NE(lines[0].find(c.line), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find(" — set aside as scenarios.json.unreadable"), std::string::npos) << lines[0];
    }
}

TEST_F(ScenarioStoreTest, StartRemovesTheTemporaryFilesOfKilledWrites)
{
    const std::string uuid = "6F9619FF-8B86-4011-B42D-00C04FC964FF";
    writeStoreFile("[]");
    // The first two names are leftovers of this store's own file and of its backup. The third
    // belongs to another file and the last does not end in a UUID, so both of those must survive.
    // The explicit std::string is needed because all elements of the list must have one type.
    for (const std::string& name : {"scenarios.json.tmp-" + uuid,
                                    "scenarios.json.backup.tmp-" + uuid,
                                    "flowModes.json.tmp-" + uuid,
                                    std::string("scenarios.json.tmp-notes")})
        writeFile(file().parent_path() / name, std::string(100, 'x'));

    ScenarioStore store(file(), sideStores());
    // The store file and the four files written above.
    EXPECT_EQ(filesBeside().size(), 5u);  // construction only loads
    store.start();
    EXPECT_EQ(filesBeside(),
              (std::vector<fs::path>{"flowModes.json.tmp-" + uuid, "scenarios.json", "scenarios.json.tmp-notes"}));
}

TEST_F(ScenarioStoreTest, SavesTheWholeTreeInTheFileForm)
{
    Scenario top = makeScenario("Top", {"a", "b"});
    top.actions[0]->text.push("hello\nworld");
    top.actions[0]->setGroup("grp");
    ScenarioGroup group = makeGroup("Folder", {makeScenario("In", {"c"})});
    group.isExpanded = false;
    auto store = storeWith({top, group});
    EXPECT_EQ(posts(), 0);

    // The file is parsed on its own here, without ScenarioStore, so a mistake shared by its reader
    // and writer cannot hide.
    Dictionary written = Dictionary::parse(readFile(file()));
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0]["kind"], "scenario");
    EXPECT_EQ(written[0]["actions"][0], top.actions[0]->fullDictionary());
    EXPECT_EQ(written[1]["kind"], "group");
    EXPECT_EQ(written[1]["isExpanded"], false);
    // Only top-level entries need a kind to tell scenarios from groups; a member of a group can be
    // nothing but a scenario.
    EXPECT_FALSE(written[1]["scenarios"][0].contains("kind"));
    std::string bytes = readFile(file());
    EXPECT_NE(bytes.find("\n  {"), std::string::npos);  // pretty-printed
    for (const char* asset : {"snapshotPNG", "templatePNG", "triggerTemplates"})
        EXPECT_EQ(bytes.find(asset), std::string::npos);

    ScenarioStore reread(file());
    auto tree = reread.tree();
    EXPECT_EQ(shape(tree), "Top Folder[In]");
    EXPECT_EQ(tree[0].scenario()->id, top.id);
    EXPECT_EQ(tree[0].scenario()->actions[0]->id(), top.actions[0]->id());
    EXPECT_EQ(tree[0].scenario()->actions[0]->currentText(), "hello\nworld");
    EXPECT_EQ(tree[1].group()->id, group.id);
    EXPECT_FALSE(tree[1].group()->isExpanded);
}

TEST_F(ScenarioStoreTest, WritesTheBytesOfTheWholeTreeDumpedAtOnce)
{
    // Entries are written one at a time; the file must still be the one dump of the whole tree:
    // nested indentation, escapes, empty lists and text that is not valid UTF-8 included.
    Scenario top = makeScenario("Top", {"a", "b"});
    // The spaces after \x01 and \x80 are needed: a hex escape swallows every hex digit that
    // follows, and both "caf" and "bad" consist of hex digits. The byte 0xff occurs nowhere in
    // valid UTF-8.
    top.actions[0]->text.push("tab\t \"quoted\" \\ \x01 caf\xc3\xa9 \xf0\x9f\x98\x80 bad\xff\nnext line");
    // Covers a negative fraction and a number beyond the range of 64-bit integers, which can only
    // be written as a floating-point value.
    top.actions[1]->point.push(Point{-3.5, 1e21});
    ScenarioGroup group = makeGroup("Folder", {makeScenario("In", {"c"}), makeScenario("Hollow")});
    std::vector<ScenarioNode> tree{top, group, makeGroup("None"), makeScenario("Empty")};
    auto store = storeWith(tree);

    Dictionary root = Dictionary::array();
    for (const auto& node : tree) {
        if (const auto* scenario = node.scenario()) {
            // The kind goes in before the fields because the comparison is of text, and members
            // are written in the order they were inserted. A scenario's toJSON() gives no kind,
            // whereas a group's already contains one.
            Dictionary entry = Dictionary::object();
            entry["kind"] = "scenario";
            Dictionary fields = scenario->toJSON();
            for (auto it = fields.begin(); it != fields.end(); ++it)
                entry[it.key()] = it.value();
            root.push_back(entry);
        } else {
            root.push_back(node.group()->toJSON());
        }
    }
    const std::string bytes = readFile(file());
    EXPECT_EQ(bytes, StoreFile::jsonText(root).value());
    {
        // Loading and saving again must reproduce the same bytes, so whatever the first save did
        // with the invalid byte has to be stable.
        ScenarioStore again(file());
        again.save();
    }
    EXPECT_EQ(readFile(file()), bytes);

    store->setTree({});
    store->save();
    // An emptied tree is saved as an empty list. The default scenario comes in at start only, so a
    // running store may hold no nodes at all.
    EXPECT_EQ(readFile(file()), "[]\n");
}

TEST_F(ScenarioStoreTest, AFileFoundUnreadableLateKeepsNothingOfItsFirstEntries)
{
    // The first entry is a whole scenario and already read when the fault further on shows.
    const std::string first = "{\"kind\": \"scenario\", \"id\": \"0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D\", "
                              "\"name\": \"Read\", \"actions\": []}";
    // A bare number, a nested list and text that breaks off each void the whole file. A map that
    // merely fails to load would be dropped alone, with the other entries kept.
    for (const std::string& content : {"[" + first + ", 7]", "[" + first + ", [1]]", "[" + first + ", {\"kind\""}) {
        fs::remove_all(file().parent_path());
        writeStoreFile(content);
        auto store = openStore();
        EXPECT_EQ(shape(store->tree()), "My Scenario") << content;
        EXPECT_EQ(store->readState(), StoreFile::ReadState::unreadable) << content;
        EXPECT_EQ(readFile(besideFile(file(), ".unreadable")), content);
    }
}

TEST_F(ScenarioStoreTest, LookupsScanInTreeOrder)
{
    Scenario a = makeScenario("A");
    Scenario b = makeScenario("B");
    Scenario c = makeScenario("C");
    Scenario twin = makeScenario("Twin");
    // Two scenarios now share an identifier, one inside G1 and one after it, so that a lookup has
    // to choose.
    twin.id = b.id;
    ScenarioGroup g1 = makeGroup("G1", {b, c});
    ScenarioGroup g2 = makeGroup("G2");
    auto store = storeWith({a, g1, twin, g2});

    std::vector<std::string> flat;
    for (const auto& s : store->allScenarios())
        flat.push_back(s.name);
    EXPECT_EQ(flat, (std::vector<std::string>{"A", "B", "C", "Twin"}));

    EXPECT_EQ(store->scenario(b.id)->name, "B");  // the first of two with one identifier
    std::string lower = c.id;
    // The parameter is unsigned char because tolower() is undefined for negative values, which a
    // plain char may hold.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
    EXPECT_EQ(store->scenario(lower)->name, "C");
    EXPECT_FALSE(store->scenario(newIdentifier()));
    EXPECT_EQ(store->locationOfScenario(a.id), (ScenarioLocation{0, std::nullopt}));
    // The first number is the position in the top-level list, the second the position inside the
    // group found there: C is the second member of the node at 1.
    EXPECT_EQ(store->locationOfScenario(c.id), (ScenarioLocation{1, 1}));
    EXPECT_FALSE(store->locationOfScenario("nope"));

    ASSERT_EQ(store->groups().size(), 2u);
    EXPECT_EQ(store->groups()[1].name, "G2");
    EXPECT_EQ(store->group(g2.id)->name, "G2");
    // Counted over all top-level nodes, scenarios included: A is 0, G1 is 1, Twin is 2 and G2 is
    // 3, although G2 is at 1 in groups().
    EXPECT_EQ(store->indexOfGroup(g2.id), 3u);
    EXPECT_FALSE(store->indexOfGroup(a.id));

    // Renames the first match alone, so Twin keeps its name, and stores the spaces around the new
    // name untrimmed.
    EXPECT_TRUE(store->renameScenario(b.id, " renamed "));
    EXPECT_EQ(shape(store->tree()), "A G1[ renamed ,C] Twin G2[]");
    EXPECT_FALSE(store->renameScenario(newIdentifier(), "x"));
    EXPECT_EQ(posts(), 0);  // renaming waits for the caller's save
    EXPECT_EQ(fileShape(), "A G1[B,C] Twin G2[]");

    Scenario probe = makeScenario("P", {"x", "y"});
    EXPECT_TRUE(probe.containsActionIndex(1));
    EXPECT_FALSE(probe.containsActionIndex(2));
    EXPECT_FALSE(probe.containsActionIndex(-1));
}

TEST_F(ScenarioStoreTest, MoveNodeCountsPositionsAfterTheRemoval)
{
    Scenario a = makeScenario("A");
    Scenario b = makeScenario("B");
    Scenario c = makeScenario("C");
    Scenario m = makeScenario("M");
    ScenarioGroup g = makeGroup("G", {m});
    auto store = storeWith({a, b, c, g});

    // Taking B out leaves A C G, and position 2 in that list lies between C and G. Counted before
    // the removal, position 2 would have left B where it was.
    store->moveNode(b.id, std::nullopt, 2);
    EXPECT_EQ(shape(store->tree()), "A C B G[M]");
    // Negative positions become 0 and those past the end become the end, both at the top level and
    // inside a group.
    store->moveNode(g.scenarios[0].id, std::nullopt, -5);
    EXPECT_EQ(shape(store->tree()), "M A C B G[]");
    store->moveNode(a.id, std::nullopt, 999);
    EXPECT_EQ(shape(store->tree()), "M C B G[] A");
    store->moveNode(c.id, g.id, 999);
    store->moveNode(b.id, g.id, -5);
    EXPECT_EQ(shape(store->tree()), "M G[B,C] A");
    // A move within one group follows the same rule: without C the group holds only B, and
    // position 0 lies before it.
    store->moveNode(c.id, g.id, 0);
    EXPECT_EQ(shape(store->tree()), "M G[C,B] A");
    // Each of the six moves saved and announced itself once, so the file is already up to date
    // without a call to save().
    EXPECT_EQ(posts(), 6);
    EXPECT_EQ(fileShape(), "M G[C,B] A");

    // An unknown group puts the scenario back where it was, and still saves.
    store->moveNode(b.id, newIdentifier(), 0);
    store->moveNode(a.id, newIdentifier(), 0);
    EXPECT_EQ(shape(store->tree()), "M G[C,B] A");
    // Both failed moves still saved, which raises the count from 6 to 8.
    EXPECT_EQ(posts(), 8);

    // An unknown scenario changes and saves nothing.
    store->moveNode(newIdentifier(), std::nullopt, 0);
    EXPECT_EQ(posts(), 8);
}

TEST_F(ScenarioStoreTest, GroupOperations)
{
    Scenario a = makeScenario("A");
    Scenario s1 = makeScenario("S1", {"x"});
    Scenario s2 = makeScenario("S2");
    ScenarioGroup g = makeGroup("G", {s1, s2});
    ScenarioGroup h = makeGroup("H");
    Scenario z = makeScenario("Z");
    auto store = storeWith({a, h, g, z});

    // Groups move by the same rule as scenarios: without H there are three nodes left, and 99 is
    // brought down to the end.
    store->moveGroup(h.id, 99);
    EXPECT_EQ(shape(store->tree()), "A G[S1,S2] Z H[]");
    store->moveGroup(h.id, 1);
    EXPECT_EQ(shape(store->tree()), "A H[] G[S1,S2] Z");
    EXPECT_EQ(posts(), 2);
    store->moveGroup(newIdentifier(), 0);
    EXPECT_EQ(posts(), 2);

    store->renameGroup(h.id, "");
    // Neither an empty name nor surrounding spaces are refused or altered, and each rename saves
    // by itself, unlike renameScenario().
    EXPECT_EQ(store->group(h.id)->name, "");
    store->renameGroup(h.id, "  spaced  ");
    EXPECT_EQ(store->group(h.id)->name, "  spaced  ");
    EXPECT_EQ(posts(), 4);
    store->renameGroup(newIdentifier(), "x");
    EXPECT_EQ(posts(), 4);

    store->setGroupExpanded(g.id, true);  // already expanded
    EXPECT_EQ(posts(), 4);
    store->setGroupExpanded(g.id, false);
    EXPECT_FALSE(store->group(g.id)->isExpanded);
    EXPECT_EQ(posts(), 5);
    store->setGroupExpanded(g.id, false);
    EXPECT_EQ(posts(), 5);

    // Moving the members out puts them where the group stood, in order.
    store->deleteGroup(g.id, true);
    EXPECT_EQ(shape(store->tree()), "A   spaced  [] S1 S2 Z");
    // G stood at 2, after A and the renamed H, so its members take 2 and 3 and Z moves back by
    // one.
    EXPECT_EQ(store->locationOfScenario(s1.id), (ScenarioLocation{2, std::nullopt}));
    EXPECT_EQ(store->locationOfScenario(s2.id), (ScenarioLocation{3, std::nullopt}));
    EXPECT_EQ(store->scenario(s1.id)->actions.size(), 1u);
    EXPECT_EQ(posts(), 6);

    store->deleteGroup(newIdentifier(), false);
    EXPECT_EQ(posts(), 6);
    // Puts S1 into H first, so that deleting H with `false` has a member to delete along with the
    // group.
    store->moveNode(s1.id, h.id, 0);
    store->deleteGroup(h.id, false);
    EXPECT_EQ(shape(store->tree()), "A S2 Z");
    EXPECT_FALSE(store->scenario(s1.id));
    EXPECT_EQ(posts(), 8);
    EXPECT_EQ(fileShape(), "A S2 Z");
}

// The target counts positions in the list before the removal, unlike in moveNode(). For {1, 3} and
// target 2, B stands before the target, so the block goes to 2 - 1 = 1 among A C E, giving ABDCE.
// For {4, 0} and 3, A and E go to 2 among B C D in list order, giving BCAED. Selected positions
// outside the list are ignored.
TEST_F(ScenarioStoreTest, MoveActionsMovesTheSelectionAsOneBlock)
{
    struct Case
    {
        std::set<std::int64_t> selection;
        std::int64_t target;
        const char* result;
    } cases[] = {
        {{1, 3}, 5, "ACEBD"},
        {{1, 3}, 0, "BDACE"},
        {{1, 3}, 2, "ABDCE"},
        {{1, 3}, 99, "ACEBD"},
        {{1, 3}, -4, "BDACE"},
        {{0}, 1, "ABCDE"},
        {{0}, 2, "BACDE"},
        {{4, 0}, 3, "BCAED"},
        {{-1, 2, 7}, 0, "CABDE"},
        {{5, 6}, 0, "ABCDE"},
        {{}, 3, "ABCDE"},
    };

    for (const auto& c : cases) {
        Scenario other = makeScenario("Other");
        Scenario s = makeScenario("S", {"A", "B", "C", "D", "E"});
        auto store = storeWith({other, makeGroup("G", {s})});
        // The last argument is the scenario's position in allScenarios(), which runs through
        // groups too: Other is 0 and S, inside G, is 1.
        store->moveActions(c.selection, c.target, 1);
        EXPECT_EQ(actionNames(*store->scenario(s.id)), c.result) << c.target;
        EXPECT_EQ(posts(), 1) << c.target;  // also when nothing moved
        EXPECT_EQ(actionNames(ScenarioStore(file()).allScenarios()[1]), c.result);
    }

    auto store = storeWith({makeScenario("S", {"A", "B"})});
    // The only scenario is at 0, so 1 and -1 both name none, and nothing is saved. Compare the
    // loop above, where a valid scenario is saved even if its order stays the same.
    store->moveActions({0}, 2, 1);
    store->moveActions({0}, 2, -1);
    EXPECT_EQ(posts(), 0);
}

TEST_F(ScenarioStoreTest, ActionListEditsWaitForTheCallersSave)
{
    Scenario s = makeScenario("S", {"A", "B"});
    ScenarioGroup g = makeGroup("G", {s});
    auto store = storeWith({g});
    auto make = [](const char* name) {
        return AutoAction::create(ActionType::plain(ActionType::Kind::key), name);
    };

    // Positions are limited to the list: 99 appends Y and Z, and -1 puts X in front. Position 1
    // then falls between X and A, which gives X1ABYZ.
    EXPECT_TRUE(store->insertActions(s.id, 99, {make("Y"), make("Z")}));
    EXPECT_TRUE(store->insertActions(s.id, -1, {make("X")}));
    EXPECT_TRUE(store->insertActions(s.id, 1, {make("1")}));
    EXPECT_EQ(actionNames(*store->scenario(s.id)), "X1ABYZ");
    EXPECT_FALSE(store->insertActions(newIdentifier(), 0, {make("Q")}));

    AutoActionPtr taken;
    // The result says only whether the scenario was found. The six actions end at 5, so 6 takes
    // nothing, yet the call returns true; a caller has to look at `taken` to learn whether it got
    // an action.
    EXPECT_TRUE(store->takeAction(6, s.id, &taken));
    EXPECT_TRUE(store->takeAction(-1, s.id, &taken));
    EXPECT_FALSE(taken);
    EXPECT_TRUE(store->takeAction(1, s.id, &taken));
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->name(), "1");
    // Without a place to put it, the action, here X, is removed all the same.
    EXPECT_TRUE(store->takeAction(0, s.id));
    EXPECT_FALSE(store->takeAction(0, newIdentifier(), &taken));
    EXPECT_EQ(actionNames(*store->scenario(s.id)), "ABYZ");

    EXPECT_TRUE(store->setActions(s.id, {make("only")}));
    EXPECT_FALSE(store->setActions(newIdentifier(), {}));
    EXPECT_TRUE(store->modifyScenario(s.id, [](Scenario& edited) { edited.name = "Edited"; }));
    EXPECT_FALSE(store->modifyScenario(newIdentifier(), [](Scenario&) {}));
    EXPECT_EQ(shape(store->tree()), "G[Edited]");
    EXPECT_EQ(actionNames(*store->scenario(s.id)), "only");

    // None of the edits above saved anything, so memory and file differ until save(), which
    // announces them all with one notification.
    EXPECT_EQ(posts(), 0);
    EXPECT_EQ(fileShape(), "G[S]");
    store->save();
    EXPECT_EQ(posts(), 1);
    EXPECT_EQ(fileShape(), "G[Edited]");
}

TEST_F(ScenarioStoreTest, DuplicateAndDelete)
{
    Scenario a = makeScenario("A");
    Scenario m = makeScenario("M", {"x", "y"});
    m.actions[0]->text.push("settings");
    m.actions[0]->setGroup("g1");
    ScenarioGroup g = makeGroup("G", {m});
    auto store = storeWith({a, g});
    const cv::Mat picture(3, 5, CV_8UC3, cv::Scalar(1, 2, 3));
    m_snapshots.save(picture, m.actions[0]->id());
    m_templates.save(picture, m.actions[0]->id());

    // Position 1 counts through groups and means M, the member of G. The copy lands at the top
    // level, not in its source's group.
    auto copy = store->duplicateScenario(1, "Copy");
    ASSERT_TRUE(copy);
    EXPECT_EQ(shape(store->tree()), "A G[M] Copy");
    EXPECT_NE(copy->id, m.id);
    ASSERT_EQ(copy->actions.size(), 2u);
    // The copied actions need identifiers of their own, because side data is kept by action
    // identifier; with shared ones, deleting either scenario would take the other's snapshot away.
    EXPECT_NE(copy->actions[0]->id(), m.actions[0]->id());
    EXPECT_EQ(copy->actions[0]->currentText(), "settings");
    EXPECT_EQ(copy->actions[0]->group(), "");
    // The pictures were duplicated under the new identifiers, so the copy does not depend on the
    // original's.
    EXPECT_TRUE(m_snapshots.image(copy->actions[0]->id()));
    EXPECT_TRUE(m_templates.image(copy->actions[0]->id()));
    EXPECT_EQ(posts(), 1);
    // A, M and Copy occupy 0 to 2, so 3 is the first position past the end.
    EXPECT_FALSE(store->duplicateScenario(3, "x"));
    EXPECT_FALSE(store->duplicateScenario(-1, "x"));
    EXPECT_EQ(posts(), 1);

    store->deleteScenario(newIdentifier());
    store->deleteScenarioAt(3);
    store->deleteScenarioAt(-1);
    EXPECT_EQ(posts(), 1);

    // Deleting drops the actions' rows and snapshots; the templates stay.
    for (const auto& action : m.actions)
        ASSERT_TRUE(m_rows.save(*action));
    // Tells whether a row is still stored: a new action with the same identifier can be restored
    // only from that row, not from anything the original object holds.
    auto probe = [&](const AutoActionPtr& action) {
        auto fresh = std::make_shared<AutoAction>(action->id(), action->type(), "probe");
        return m_rows.restore(*fresh);
    };
    NotificationRecorder snapshotPosts({OCRSnapshotStore::kNotification});
    store->deleteScenario(m.id);  // the group's only member: the group stays
    EXPECT_EQ(shape(store->tree()), "A G[] Copy");
    EXPECT_FALSE(probe(m.actions[0]));
    EXPECT_FALSE(probe(m.actions[1]));
    EXPECT_FALSE(m_snapshots.image(m.actions[0]->id()));
    EXPECT_TRUE(m_templates.image(m.actions[0]->id()));
    // One notification for each of the two deleted actions, although a snapshot had been saved for
    // the first one only.
    EXPECT_EQ(snapshotPosts.count(), 2u);

    // With M gone, the positions are A at 0 and Copy at 1.
    store->deleteScenarioAt(1);
    EXPECT_EQ(shape(store->tree()), "A G[]");
    EXPECT_FALSE(m_snapshots.image(copy->actions[0]->id()));
    store->deleteScenarioAt(0);
    EXPECT_EQ(shape(store->tree()), "G[]");
    EXPECT_EQ(posts(), 4);
    EXPECT_EQ(fileShape(), "G[]");
}

TEST_F(ScenarioStoreTest, DeletingAGroupWithItsScenariosDropsTheirSideData)
{
    Scenario s1 = makeScenario("S1", {"x"});
    Scenario s2 = makeScenario("S2", {"y"});
    ScenarioGroup kept = makeGroup("Kept", {s1});
    ScenarioGroup gone = makeGroup("Gone", {s2});
    auto store = storeWith({kept, gone});
    for (const auto* s : {&s1, &s2}) {
        ASSERT_TRUE(m_rows.save(*s->actions[0]));
        m_snapshots.save(cv::Mat(2, 2, CV_8UC3, cv::Scalar(9, 9, 9)), s->actions[0]->id());
    }

    // Dissolving Kept moves S1 to the top level, so its row and snapshot must stay, whereas
    // deleting Gone with its member must remove those of S2.
    store->deleteGroup(kept.id, true);
    store->deleteGroup(gone.id, false);
    EXPECT_EQ(shape(store->tree()), "S1");
    EXPECT_TRUE(m_snapshots.image(s1.actions[0]->id()));
    EXPECT_FALSE(m_snapshots.image(s2.actions[0]->id()));
    auto fresh = std::make_shared<AutoAction>(s2.actions[0]->id(), s2.actions[0]->type(), "probe");
    EXPECT_FALSE(m_rows.restore(*fresh));
    auto other = std::make_shared<AutoAction>(s1.actions[0]->id(), s1.actions[0]->type(), "probe");
    EXPECT_TRUE(m_rows.restore(*other));
    EXPECT_EQ(posts(), 2);
}

TEST_F(ScenarioStoreTest, ReadersOnOtherThreadsSeeWholeStates)
{
    Scenario s = makeScenario("S", {"A"});
    ScenarioGroup g = makeGroup("G");
    auto store = storeWith({s, g});
    std::atomic<bool> done{false};
    std::atomic<int> badReads{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!done) {
                auto all = store->allScenarios();
                // S is either at the top level or in G. A reader that caught a move between the
                // removal and the insertion would see no scenario, so anything but exactly one
                // counts as a bad read.
                if (all.size() != 1 || !store->scenario(s.id))
                    ++badReads;
            }
        });
    }
    // The same action is put in and taken out in each round, so the list returns to its starting
    // state.
    auto key = AutoAction::create(ActionType::plain(ActionType::Kind::key), "K");
    for (int i = 0; i < 1000; ++i) {
        // Every save writes the file through, so only some rounds save.
        if (i % 20 == 0)
            store->moveNode(s.id, i % 40 ? std::nullopt : std::optional<std::string>(g.id), 0);
        store->insertActions(s.id, 0, {key});
        store->takeAction(0, s.id);
    }
    // The readers loop until this is set, so it has to come before the joins, or they would never
    // return.
    done = true;
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(badReads, 0);
    // Rounds 0, 20, 40 and so on up to 980 move S, into G and out again by turns. That makes 50
    // saves, while the 2000 action edits add no notifications.
    EXPECT_EQ(posts(), 50);
}

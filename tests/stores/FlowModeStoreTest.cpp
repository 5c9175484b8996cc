/*
 * Tests a list of modes kept in a JSON file: what becomes of missing, damaged, oversized or partly
 * valid content, and how later edits reach the file. The fixture writes the content, builds a
 * store, attaches a notification recorder to it and then starts it, so the change posted by start
 * is counted. Checks compare the modes in memory with the file as parsed afresh. The order of the
 * list matters as well, because its first mode is the default one for scenario moves.
 */
#include "stores/FlowModeStore.h"

#include "support/LogLines.h"
#include "support/TempDir.h"

#include "core/Identifier.h"
#include "stores/NextScenarioMoves.h"
#include "stores/NotificationRecorder.h"
#include "stores/StoreFileTesting.h"

#include <gtest/gtest.h>

using namespace zemblaro;
using namespace zemblaro::testing;

namespace fs = std::filesystem;

namespace {

constexpr const char* kM1 = "AAAAAAAA-0000-4000-8000-000000000001";
constexpr const char* kM2 = "AAAAAAAA-0000-4000-8000-000000000002";
constexpr const char* kM3 = "AAAAAAAA-0000-4000-8000-000000000003";

class FlowModeStoreTest : public ::testing::Test
{
protected:
    fs::path file() const { return m_dir.path() / FlowModeStore::kFileName; }

    std::unique_ptr<FlowModeStore> openStore()
    {
        auto store = std::make_unique<FlowModeStore>(file());
        // Has to exist before start, which posts a change itself. Each opening replaces the
        // recorder, so posts() counts from the latest one.
        m_posts = std::make_unique<NotificationRecorder>(
            std::vector<std::string>{FlowModeStore::kDidChangeNotification}, store.get());
        store->start();
        return store;
    }

    std::unique_ptr<FlowModeStore> openStoreWith(const std::string& content)
    {
        writeFile(file(), content);
        return openStore();
    }

    static std::string names(const FlowModeStore& store)
    {
        std::string out;
        auto modes = store.flowModes();
        for (std::size_t i = 0; i < modes.size(); ++i)
            out += (i ? "," : "") + modes[i]->name();
        return out;
    }

    // What the file holds now, as "id=name" pairs.
    std::vector<std::string> filePairs() const
    {
        std::vector<std::string> pairs;
        for (const auto& entry : Dictionary::parse(readFile(file())))
            pairs.push_back(entry["id"].get<std::string>() + "=" + entry["name"].get<std::string>());
        return pairs;
    }

    int posts() const { return static_cast<int>(m_posts->count()); }

    TempDir m_dir;
    std::unique_ptr<NotificationRecorder> m_posts;
};

// The second entry has its name before its id, so reading must not depend on the order of keys.
const std::string kThreeModes = std::string(R"([{"id": ")") + kM1 + R"(", "name": "One"}, {"name": "Two", "id": ")"
    + kM2 + R"("}, {"id": ")" + kM3 + R"(", "name": "Three"}])";

}  // namespace

TEST_F(FlowModeStoreTest, FirstStartMakesTheDefaultModeAndSavesOnce)
{
    // Built without openStore so that the missing file can be checked between construction and
    // start. Building a store alone writes nothing.
    FlowModeStore store(file());
    EXPECT_FALSE(fs::exists(file()));
    NotificationRecorder posts({FlowModeStore::kDidChangeNotification}, &store);
    store.start();
    store.start();
    EXPECT_EQ(posts.count(), 1u);
    ASSERT_EQ(store.flowModes().size(), 1u);
    EXPECT_EQ(store.flowModes()[0]->name(), "Default Mode");
    EXPECT_EQ(store.defaultModeId(), store.flowModes()[0]->id());
    EXPECT_EQ(filePairs(), (std::vector<std::string>{store.flowModes()[0]->id() + "=Default Mode"}));
    EXPECT_NE(readFile(file()).find("\n  {\n    \""), std::string::npos);  // pretty-printed, two spaces
}

TEST_F(FlowModeStoreTest, FilesWithoutModesGiveTheDefaultMode)
{
    // An empty list is valid and is not set aside. The others are: no JSON, an object instead of a
    // list, a list with no usable entry, and a list holding a value that is not an object, which
    // rejects even the valid entry beside it.
    StoreFileCase cases[] = {
        {"[]", false},
        {"not json", true},
        {"{\"id\": \"AAAAAAAA-0000-4000-8000-000000000001\", \"name\": \"x\"}", true},
        {"[{\"id\": \"nope\", \"name\": \"x\"}]", true},
        {"[{\"id\": \"AAAAAAAA-0000-4000-8000-000000000001\", \"name\": \"x\"}, 1]", true},
    };

    for (const auto& c : cases) {
        // Also removes the file set aside by the previous case, which would otherwise be taken for
        // this one's.
        fs::remove_all(m_dir.path());
        fs::create_directories(m_dir.path());
        auto store = openStoreWith(c.content);
        EXPECT_EQ(names(*store), "Default Mode") << c.content;
        EXPECT_EQ(filePairs().size(), 1u) << c.content;
        fs::path aside = besideFile(file(), ".unreadable");
        EXPECT_EQ(readFile(aside), c.setAside ? c.content : "") << c.content;
    }
}

TEST_F(FlowModeStoreTest, AFileNestedTooDeeplyIsSetAside)
{
    // The id and name are valid, but the extra key nests 100000 arrays. The whole file is refused
    // for its depth instead of keeping that entry.
    const std::string content = R"([{"id": "AAAAAAAA-0000-4000-8000-000000000001", "name": "x", "extra": )"
        + std::string(100000, '[') + std::string(100000, ']') + "}]";
    auto store = openStoreWith(content);
    EXPECT_EQ(names(*store), "Default Mode");
    EXPECT_EQ(readFile(besideFile(file(), ".unreadable")), content);
    EXPECT_LT(fs::file_size(file()), 200u);
}

// Modes take a few KiB; a larger file is set aside unread rather than held whole in memory.
TEST_F(FlowModeStoreTest, AFileTooLargeIsSetAsideUnread)
{
    LogLines log;
    const std::string head = std::string(R"([{"id": ")") + kM1 + R"(", "name": "Kept"}, {"name": ")";
    // One byte over the limit. The head holds a complete entry named "Kept", so its absence below
    // shows that nothing was taken from the start of the file.
    writeSparseFile(file(), FlowModeStore::kMaxFileBytes + 1, head);
    auto store = openStore();
    EXPECT_EQ(store->readState(), StoreFile::ReadState::tooLarge);
    EXPECT_EQ(names(*store), "Default Mode");
    fs::path aside = besideFile(file(), ".unreadable");
    EXPECT_EQ(fs::file_size(aside), FlowModeStore::kMaxFileBytes + 1);
    EXPECT_EQ(filePairs().size(), 1u);
    // The size is rounded up, so 16 MiB and one byte appears as 16.1 MiB and not as the permitted
    // 16.
    EXPECT_EQ(log.containing("⚠️ Not read: flowModes.json is too large (16.1 MiB; at most 16 MiB and 10000000 JSON "
                             "values are read) — set aside as flowModes.json.unreadable")
                  .size(),
              1u);
}

TEST_F(FlowModeStoreTest, ReadsValidEntriesAndBacksUpTheFileOnce)
{
    std::string content = std::string(R"([{"id": ")") + kM1 + R"(", "name": "One"}, {"id": "bad", "name": "Bad"},
        {"id": "aaaaaaaa-0000-4000-8000-000000000002", "name": "Two", "extra": 1}, {"id": ")"
        + kM3 + R"(", "name": 5}])";
    auto store = openStoreWith(content);
    EXPECT_EQ(names(*store), "One,Two");
    // The entries with a bad id or a numeric name are dropped, and the lower-case id comes back in
    // upper case.
    EXPECT_EQ(filePairs(), (std::vector<std::string>{std::string(kM1) + "=One", std::string(kM2) + "=Two"}));
    fs::path backup = besideFile(file(), ".backup");
    // The start rewrites the file without the dropped entries, so the backup is what still holds
    // them.
    EXPECT_EQ(readFile(backup), content);
    EXPECT_EQ(posts(), 1);

    store.reset();
    // The file now has valid entries alone, so a second opening has nothing to back up.
    openStore();
    fs::path second = besideFile(file(), ".backup-2");
    EXPECT_FALSE(fs::exists(second));
}

TEST_F(FlowModeStoreTest, MoveAndRename)
{
    struct Case
    {
        // A from outside the list does nothing. The target is the index after the move, clamped to
        // the list: 99 becomes 2 and -5 becomes 0. In the last case 7 becomes 2, where the mode
        // already is, so nothing is saved.
        std::int64_t from;
        std::int64_t to;
        const char* order;
        bool saved;
    } cases[] = {
        {0, 99, "Two,Three,One", true},
        {2, -5, "Three,One,Two", true},
        {0, 1, "Two,One,Three", true},
        {2, 0, "Three,One,Two", true},
        {1, 1, "One,Two,Three", false},
        {3, 0, "One,Two,Three", false},
        {-1, 0, "One,Two,Three", false},
        {2, 7, "One,Two,Three", false},
    };

    for (const auto& c : cases) {
        auto store = openStoreWith(kThreeModes);
        store->move(c.from, c.to);
        EXPECT_EQ(names(*store), c.order) << c.from << "->" << c.to;
        // One notification comes from start, so a saved move makes two.
        EXPECT_EQ(posts(), c.saved ? 2 : 1) << c.from << "->" << c.to;
        // This store is not started, so it shows what the move left on disk.
        FlowModeStore reread(file());
        EXPECT_EQ(names(reread), c.order);
    }

    auto store = openStoreWith(kThreeModes);
    store->rename(5, "x");
    store->rename(-1, "x");
    EXPECT_EQ(posts(), 1);
    store->rename(0, "");
    EXPECT_EQ(names(*store), ",Two,Three");
    EXPECT_EQ(posts(), 2);
    EXPECT_EQ(filePairs()[0], std::string(kM1) + "=");

    // Direct edits of the list reach the file with the caller's save.
    store->withFlowModes(
        [](std::vector<FlowModePtr>& modes) { modes.push_back(std::make_shared<FlowMode>(newIdentifier(), "Four")); });
    EXPECT_EQ(filePairs().size(), 3u);
    store->save();
    EXPECT_EQ(filePairs().size(), 4u);
}

TEST_F(FlowModeStoreTest, OlderMoveTextsFollowTheFirstStoredMode)
{
    auto store = openStoreWith(kThreeModes);
    ActionFields fields;
    // In the older form, moves are "mode=scenario" pairs split by |, and the part from @ on is
    // dropped, so "S2@old" gives S2. The pair of the first stored mode is decoded with an empty
    // mode id, as the default move.
    fields.text = std::string(kM1) + "=S1|" + kM2 + "=S2@old";
    auto action = AutoAction::create(ActionType::plain(ActionType::Kind::nextScenario), "next", fields);

    EXPECT_EQ(decodeNextScenarioMoves(action->currentText(), *store),
              (std::vector<NextScenarioMove>{{"", "S1"}, {kM2, "S2"}}));
    // The third mode has no move of its own and takes the default one.
    EXPECT_EQ(nextScenarioTarget(*action, kM3, *store), "S1");
    EXPECT_EQ(nextScenarioTarget(*action, kM2, *store), "S2");

    store->move(1, 0);  // the second mode becomes the default one
    // The same text now decodes differently: S2 has become the default move and S1 belongs to the
    // first mode's id.
    EXPECT_EQ(decodeNextScenarioMoves(action->currentText(), *store),
              (std::vector<NextScenarioMove>{{"", "S2"}, {kM1, "S1"}}));
    EXPECT_EQ(nextScenarioTarget(*action, kM3, *store), "S2");

    appendNextScenarioMove(*action, kM3, "S3", *store);
    // Appending rewrites the text in the newer form, one move per line with nothing before | for
    // the default. That fixes the default as S2, decoded with the order of modes at this moment.
    EXPECT_EQ(action->currentText(), std::string("@moves\n|S2\n") + kM1 + "|S1\n" + kM3 + "|S3");
    removeNextScenarioMove(*action, 0, *store);
    // Index 0 was the default move. The second mode relied on it and now has no target, while the
    // third keeps its own.
    EXPECT_EQ(nextScenarioTarget(*action, kM2, *store), "");
    EXPECT_EQ(nextScenarioTarget(*action, kM3, *store), "S3");
}

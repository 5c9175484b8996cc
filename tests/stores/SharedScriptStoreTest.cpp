/*
 * Checks a script list that lives both in memory and in an SQLite file. Each test gets its own
 * temporary folder, drives a store there, and then compares the store's list with the rows read
 * back over a separate connection, or opens a second store on the same folder to see what was
 * saved. The tests hold lock() while they call update, move or persistAllTransaction or touch
 * scriptsStorage(), and call importJSON and deleteScripts without holding it. A recorder counts
 * the change notifications that imports and deletes post.
 */
#include "stores/SharedScriptStore.h"

#include "support/TempDir.h"

#include "stores/NotificationRecorder.h"

#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace zemblaro {
namespace {

using testing::NotificationRecorder;
using testing::TempDir;

// Pads the number to twelve digits, so id(7) ends in 000000000007 and the whole identifier is 36
// characters long. Its letters are upper case, the form in which the store is expected to keep
// identifiers.
std::string id(int n)
{
    return "CCCCCCCC-0000-4000-8000-" + std::string(12 - std::to_string(n).size(), '0') + std::to_string(n);
}

Dictionary dict(const std::string& scriptId, const std::string& name, const std::string& source)
{
    return Dictionary{{"id", scriptId}, {"name", name}, {"source", source}};
}

class SharedScriptStoreTest : public ::testing::Test
{
protected:
    std::filesystem::path dbFile() const { return m_dir.path() / SharedScriptStore::kDatabaseFile; }

    // Builds a new store over the same folder with every call, so a second call shows what an
    // earlier store left on disk.
    std::unique_ptr<SharedScriptStore> open() { return std::make_unique<SharedScriptStore>(m_dir.path()); }

    // Reads the file over its own read-only connection, so the result shows what was committed
    // rather than what the store holds in memory. The sort number is part of the text, which makes
    // a gap or a wrong position visible.
    std::vector<std::string> rows()
    {
        SQLite::Database db(dbFile().string(), SQLite::OPEN_READONLY);
        SQLite::Statement query(db, R"(SELECT id, name, source, sort FROM "shared_scripts" ORDER BY sort)");
        std::vector<std::string> out;
        while (query.executeStep()) {
            out.push_back(query.getColumn(0).getString() + "|" + query.getColumn(1).getString() + "|"
                          + query.getColumn(2).getString() + "|" + query.getColumn(3).getString());
        }
        return out;
    }

    // Takes the store's lock while copying. The tests call it only when they hold no guard
    // themselves.
    std::vector<std::string> names(SharedScriptStore& store)
    {
        std::lock_guard guard(store.lock());
        std::vector<std::string> out;
        for (const auto& s : store.scriptsStorage())
            out.push_back(s.name);
        return out;
    }

    // Three scripts s1, s2, s3 in that order.
    std::unique_ptr<SharedScriptStore> withThree()
    {
        auto store = open();
        store->importJSON({dict(id(1), "s1", "one"), dict(id(2), "s2", "two"), dict(id(3), "s3", "three")});
        return store;
    }

    TempDir m_dir;
};

TEST_F(SharedScriptStoreTest, CreatesItsTableWithTheColumnsInOrder)
{
    // The store is destroyed at the end of this statement, so the table must come from
    // construction alone.
    open();
    SQLite::Database db(dbFile().string(), SQLite::OPEN_READONLY);
    // The column name notnull is quoted because NOTNULL is also an SQL keyword. A missing default
    // is NULL and reads as empty text, hence the two bars in a row for id, while a default of
    // empty text shows as two quote marks.
    SQLite::Statement query(db,
                            R"(SELECT name, type, "notnull", dflt_value, pk FROM pragma_table_info('shared_scripts'))");
    std::vector<std::string> columns;
    while (query.executeStep()) {
        std::string column;
        for (int i = 0; i < query.getColumnCount(); ++i)
            column += (i ? "|" : "") + query.getColumn(i).getString();
        columns.push_back(column);
    }
    EXPECT_EQ(
        columns,
        (std::vector<std::string>{"id|TEXT|1||1", "name|TEXT|1|''|0", "source|TEXT|1|''|0", "sort|INTEGER|1|0|0"}));
}

TEST_F(SharedScriptStoreTest, LoadsRowsBySortAndSkipsRowsWithoutAnIdentifier)
{
    open();
    {
        // The inner block closes this connection before the store opens the file. The lower-case
        // and upper-case forms of identifier 3 can both be inserted because SQLite compares text
        // keys by exact bytes.
        SQLite::Database db(dbFile().string(), SQLite::OPEN_READWRITE);
        db.exec(R"(INSERT INTO "shared_scripts" VALUES ('cccccccc-0000-4000-8000-000000000003', 'c', '', 2);
                   INSERT INTO "shared_scripts" VALUES ('CCCCCCCC-0000-4000-8000-000000000001', 'a', 'x', 0);
                   INSERT INTO "shared_scripts" VALUES ('not an id', 'bad', '', 1);
                   INSERT INTO "shared_scripts" VALUES ('CCCCCCCC-0000-4000-8000-000000000002', 'b', '', 1);
                   INSERT INTO "shared_scripts" VALUES ('CCCCCCCC-0000-4000-8000-000000000003', 'again', '', 3);)");
    }
    auto store = open();
    // The identifier repeated in upper case keeps its first row, so the rewrite below succeeds.
    EXPECT_EQ(names(*store), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(store->script(id(3))->name, "c");

    std::lock_guard guard(store->lock());
    EXPECT_TRUE(store->persistAllTransaction());
    // Saving writes identifiers in upper case and numbers the rows afresh from 0. The row with the
    // bad identifier and the repeated one are gone from the file.
    EXPECT_EQ(rows(), (std::vector<std::string>{id(1) + "|a|x|0", id(2) + "|b||1", id(3) + "|c||2"}));
}

TEST_F(SharedScriptStoreTest, UpdateAnswersWhetherAnythingChanged)
{
    auto store = withThree();
    std::lock_guard guard(store->lock());
    // False covers both unchanged values and an unknown identifier.
    EXPECT_FALSE(store->update(id(2), "s2", "two"));
    EXPECT_FALSE(store->update(id(9), "x", "y"));
    EXPECT_TRUE(store->update(id(2), "s2", "changed"));
    // The row is already changed in the file without a call to persistAllTransaction, so update
    // saves by itself.
    EXPECT_EQ(rows()[1], id(2) + "|s2|changed|1");
    EXPECT_EQ(store->scriptsStorage()[1], (SharedScript{id(2), "s2", "changed"}));
    // An import line could never name a script whose name has a line break.
    for (const char* name : {"two\nlines", "cr\r", "\n"})
        EXPECT_FALSE(store->update(id(2), name, "changed")) << name;
    EXPECT_EQ(rows()[1], id(2) + "|s2|changed|1");
}

TEST_F(SharedScriptStoreTest, MoveClampsTheTargetIndex)
{
    struct Case
    {
        std::int64_t index;
        std::vector<std::string> expected;
    };

    // The index counts positions after the script has been taken out: s1 moved to 1 leaves s2, s3
    // and lands between them. An index of 10 ends up last and -1 ends up first.
    const Case cases[] = {
        {2, {"s2", "s3", "s1"}},
        {10, {"s2", "s3", "s1"}},
        {-1, {"s1", "s2", "s3"}},
        {1, {"s2", "s1", "s3"}},
    };
    for (const auto& c : cases) {
        // Importing replaces the whole list, so the order left by the previous case does not
        // matter.
        auto store = withThree();
        std::lock_guard guard(store->lock());
        // The answer is true even for -1, where s1 stays in front: it tells that the script was
        // found, not that the order changed.
        EXPECT_TRUE(store->move(id(1), c.index));
        std::vector<std::string> got;
        for (const auto& s : store->scriptsStorage())
            got.push_back(s.name);
        EXPECT_EQ(got, c.expected) << c.index;
        EXPECT_EQ(rows().size(), 3u);
        // The identifier takes 36 characters and the bar one more, so the two-letter name starts
        // at offset 37.
        EXPECT_EQ(rows()[0].substr(37, 2), c.expected[0]);
    }
    auto store = withThree();
    std::lock_guard guard(store->lock());
    EXPECT_FALSE(store->move(id(9), 0));
}

TEST_F(SharedScriptStoreTest, DeleteRewritesAndPostsUnlessTheSetIsEmpty)
{
    auto store = withThree();
    NotificationRecorder changes({SharedScriptStore::kDidChangeNotification});
    store->deleteScripts({});
    EXPECT_EQ(changes.count(), 0u);

    // Only the address of this variable matters; it must come back as the originator.
    int window = 0;
    // An identifier that matches no script still posts, because only an empty set is ignored.
    store->deleteScripts({id(9)}, &window);
    ASSERT_EQ(changes.count(), 1u);
    EXPECT_EQ(changes.entries()[0].object, store.get());
    EXPECT_EQ(changes.entries()[0].originator, static_cast<const void*>(&window));

    store->deleteScripts({id(2)});
    EXPECT_FALSE(changes.entries()[1].hasUserInfo);
    EXPECT_EQ(names(*store), (std::vector<std::string>{"s1", "s3"}));
    // The gap left by s2 is closed: s3 moves from sort 2 to 1.
    EXPECT_EQ(rows(), (std::vector<std::string>{id(1) + "|s1|one|0", id(3) + "|s3|three|1"}));
}

TEST_F(SharedScriptStoreTest, ImportReplacesTheListAndSkipsUnreadableEntries)
{
    auto store = withThree();
    NotificationRecorder changes({SharedScriptStore::kDidChangeNotification});
    Dictionary noId{{"name", "x"}};
    Dictionary badId = dict("nope", "y", "");
    Dictionary numberId{{"id", 5}, {"name", "z"}};
    // This entry is kept: its identifier is readable and gets upper-cased, while the numeric name
    // and the absent source both become empty texts.
    Dictionary partial{{"id", "cccccccc-0000-4000-8000-000000000007"}, {"name", 3}};
    // Of six entries two survive. Identifier 8 appears twice and keeps its first entry, and the
    // whole import posts a single notification.
    store->importJSON({noId, badId, numberId, partial, dict(id(8), "eight", "src"), dict(id(8), "again", "")});
    ASSERT_EQ(changes.count(), 1u);
    std::lock_guard guard(store->lock());
    EXPECT_EQ(store->scriptsStorage(), (std::vector<SharedScript>{{id(7), "", ""}, {id(8), "eight", "src"}}));
    EXPECT_EQ(rows(), (std::vector<std::string>{id(7) + "|||0", id(8) + "|eight|src|1"}));
}

TEST_F(SharedScriptStoreTest, ImportingAnEmptyListEmptiesTheStore)
{
    auto store = withThree();
    store->importJSON({});
    EXPECT_TRUE(names(*store).empty());
    EXPECT_TRUE(rows().empty());
    // A store opened afresh must find nothing either, so the old rows cannot come back on the next
    // start.
    EXPECT_TRUE(open()->exportJSON().empty());
}

TEST_F(SharedScriptStoreTest, ExportGivesOneDictionaryPerScriptInOrder)
{
    auto store = withThree();
    auto exported = store->exportJSON();
    ASSERT_EQ(exported.size(), 3u);
    EXPECT_EQ(exported[0].dump(), dict(id(1), "s1", "one").dump());
    // What is exported imports back unchanged.
    auto other = open();
    other->importJSON(exported);
    EXPECT_EQ(other->exportJSON(), exported);
}

TEST_F(SharedScriptStoreTest, NameLookupsAreExact)
{
    auto store = open();
    store->importJSON({dict(id(1), "Utils", "first"), dict(id(2), "Utils", "second"), dict(id(3), "Math", "")});
    // Two scripts may share a name; the lookup then gives the one that comes first in the list.
    EXPECT_EQ(store->scriptNamed("Utils")->source, "first");
    EXPECT_FALSE(store->scriptNamed("utils"));
    EXPECT_FALSE(store->scriptNamed("Math "));
    // The second argument leaves one script out of the check, so a script may keep its own name.
    // Utils without script 1 is still taken, by script 2.
    EXPECT_FALSE(store->nameTaken("Math", id(3)));
    EXPECT_TRUE(store->nameTaken("Math"));
    EXPECT_TRUE(store->nameTaken("Utils", id(1)));
    EXPECT_FALSE(store->nameTaken("Other"));
}

TEST_F(SharedScriptStoreTest, AddingUnderTheLockPersists)
{
    auto store = open();
    {
        std::lock_guard guard(store->lock());
        // Adding to the list changes memory only; the call after it writes the file, which the
        // newly opened store then reads.
        store->scriptsStorage().push_back({id(4), "added", "code"});
        store->persistAllTransaction();
    }
    EXPECT_EQ(open()->script(id(4))->source, "code");
}

TEST_F(SharedScriptStoreTest, WithoutADatabaseTheStoreWorksInMemory)
{
    // A directory in the database's place makes SQLite fail to open it.
    std::filesystem::create_directory(dbFile());
    auto store = open();
    EXPECT_FALSE(store->hasDatabase());
    store->importJSON({dict(id(1), "a", "")});
    std::lock_guard guard(store->lock());
    EXPECT_FALSE(store->persistAllTransaction());
    // With one script, index 3 is clamped to 0. Both move and update report success although
    // nothing can be saved.
    EXPECT_TRUE(store->move(id(1), 3));
    EXPECT_TRUE(store->update(id(1), "b", ""));
    EXPECT_EQ(store->scriptsStorage().size(), 1u);
}

}  // namespace
}  // namespace zemblaro

/*
 * Checks the variable store, which keeps single variables and groups of variables in one ordered
 * tree and writes them to two SQLite tables. Tests change the tree through the store and then read
 * the file over a separate connection, or open another store on the same folder to see what
 * survived. Others write rows or a legacy JSON file by hand before opening. Opening takes two
 * steps: the constructor loads, and importLegacyJSON then stores the legacy data, announces it and
 * deletes its file.
 */
#include "stores/VariableStore.h"

#include "support/TempDir.h"

#include "core/DataPaths.h"
#include "stores/ImageStores.h"
#include "stores/NotificationRecorder.h"

#include <gtest/gtest.h>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <thread>

namespace zemblaro {
namespace {

using testing::NotificationRecorder;
using testing::TempDir;

// The identifiers contain hexadecimal letters, so the tests can write them in lower case and check
// that they are still recognised.
constexpr const char* kA = "AAAAAAAA-0000-4000-8000-000000000001";
constexpr const char* kB = "AAAAAAAA-0000-4000-8000-000000000002";
constexpr const char* kC = "AAAAAAAA-0000-4000-8000-000000000003";
constexpr const char* kG = "BBBBBBBB-0000-4000-8000-000000000001";

// Builds a variable that is not external; tests that need the flag write out all five fields.
Variable var(const char* id, std::string key, std::string value, VariableType type = VariableType::text)
{
    return Variable{id, std::move(key), std::move(value), type, false};
}

class VariableStoreTest : public ::testing::Test
{
protected:
    std::filesystem::path dbFile() const { return m_dir.path() / VariableStore::kDatabaseFile; }

    std::filesystem::path legacyFile() const { return m_dir.path() / VariableStore::kLegacyFile; }

    // Opens the store in both steps, so an existing legacy file is dealt with before a test sees
    // the store. Each call builds a new store that reads the file afresh.
    std::unique_ptr<VariableStore> open()
    {
        auto store = std::make_unique<VariableStore>(m_dir.path(), m_images);
        store->importLegacyJSON();
        return store;
    }

    // Runs SQL on the database file before a store opens it.
    void exec(const std::string& sql)
    {
        // Creates the file when there is none. The connection closes on return, so it holds no
        // lock when a store opens the file.
        SQLite::Database db(dbFile().string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec(sql);
    }

    // Returns one text per row with the columns joined by a bar. A null column reads as empty
    // text, so a missing default appears as two bars in a row, as in "id|TEXT|1||1".
    std::vector<std::string> rows(const std::string& sql)
    {
        SQLite::Database db(dbFile().string(), SQLite::OPEN_READONLY);
        SQLite::Statement query(db, sql);
        std::vector<std::string> out;
        while (query.executeStep()) {
            std::string row;
            for (int i = 0; i < query.getColumnCount(); ++i)
                row += (i ? "|" : "") + query.getColumn(i).getString();
            out.push_back(row);
        }
        return out;
    }

    std::vector<std::string> keys(const VariableStore& store)
    {
        std::vector<std::string> out;
        for (const auto& v : store.allVariables())
            out.push_back(v.key);
        return out;
    }

    TempDir m_dir;
    TempDir m_imageDir;
    // Declared after its folder, because members are built in the order of declaration and this
    // one needs the path.
    VariableImageStore m_images{m_imageDir.path()};
};

TEST_F(VariableStoreTest, CreatesBothTablesWithTheirColumnsInOrder)
{
    // The store is dropped at once; the file it created is all that is needed.
    open();
    // The name "notnull" is quoted because it is also an SQL keyword. Defaults are reported as SQL
    // text, so an empty string shows up as two quote marks. Later tests insert rows without naming
    // columns and depend on this order.
    EXPECT_EQ(rows(R"(SELECT name, type, "notnull", dflt_value, pk FROM pragma_table_info('variables'))"),
              (std::vector<std::string>{"id|TEXT|1||1",
                                        "key|TEXT|1|''|0",
                                        "value|TEXT|1|''|0",
                                        "type|TEXT|1|'text'|0",
                                        "sort|INTEGER|1|0|0",
                                        "groupId|TEXT|1|''|0",
                                        "external|INTEGER|1|0|0"}));
    EXPECT_EQ(rows(R"(SELECT name, type, "notnull", dflt_value, pk FROM pragma_table_info('variable_groups'))"),
              (std::vector<std::string>{
                  "id|TEXT|1||1", "name|TEXT|1|''|0", "isExpanded|INTEGER|1|1|0", "sort|INTEGER|1|0|0"}));
}

TEST_F(VariableStoreTest, AnOlderTableGainsItsColumnsAndLoadsAsTextUngroupedNotExternal)
{
    // This layout lacks type, groupId and external. The row has to load with their defaults: text,
    // no group and not external.
    exec(R"(CREATE TABLE "variables" ("id" TEXT PRIMARY KEY NOT NULL, "key" TEXT NOT NULL DEFAULT '',
            "value" TEXT NOT NULL DEFAULT '', "sort" INTEGER NOT NULL DEFAULT 0);
            INSERT INTO "variables" VALUES ('AAAAAAAA-0000-4000-8000-000000000001', 'a', '1', 0);)");
    auto store = open();
    auto all = store->allVariables();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0], var(kA, "a", "1"));
    EXPECT_EQ(store->tree().size(), 1u);
    // Added columns go to the end, so "sort" stands before "type" here but after it in a new file.
    // Statements that must work on both have to name their columns.
    EXPECT_EQ(rows(R"(SELECT name FROM pragma_table_info('variables'))"),
              (std::vector<std::string>{"id", "key", "value", "sort", "type", "groupId", "external"}));
}

TEST_F(VariableStoreTest, LoadOrdersGroupsAndVariablesBySort)
{
    open();
    // The values follow the column order id, key, value, type, sort, groupId, external. The sorts
    // inside the group run against the order of insertion, so only sorting can put "first" ahead
    // of "second".
    exec(R"(INSERT INTO "variable_groups" VALUES ('bbbbbbbb-0000-4000-8000-000000000001', 'G', 0, 1);
            INSERT INTO "variable_groups" VALUES ('not-an-id', 'Bad', 1, 0);
            INSERT INTO "variables" VALUES ('AAAAAAAA-0000-4000-8000-000000000001', 'loose', '', 'number', 1, '', 1);
            INSERT INTO "variables" VALUES ('AAAAAAAA-0000-4000-8000-000000000002', 'second', '', 'weird', 1,
                                            'bbbbbbbb-0000-4000-8000-000000000001', 0);
            INSERT INTO "variables" VALUES ('AAAAAAAA-0000-4000-8000-000000000003', 'first', '', 'image', 0,
                                            'bbbbbbbb-0000-4000-8000-000000000001', 0);
            INSERT INTO "variables" VALUES ('AAAAAAAA-0000-4000-8000-000000000004', 'orphan', '', 'text', 0,
                                            'CCCCCCCC-0000-4000-8000-000000000009', 0);
            INSERT INTO "variables" VALUES ('nope', 'skipped', '', 'text', 5, '', 0);)");
    auto store = open();
    auto tree = store->tree();
    // The orphan's sort 0 puts it first; the group (sort 1) comes before the variable of sort 1.
    ASSERT_EQ(tree.size(), 3u);
    // Its group does not exist, so the variable is kept at the top level instead of being lost.
    EXPECT_EQ(std::get<Variable>(tree[0]).key, "orphan");
    const auto& group = std::get<VariableGroup>(tree[1]);
    EXPECT_EQ(group.id, kG);  // read in either case, kept in upper case
    EXPECT_FALSE(group.isExpanded);
    ASSERT_EQ(group.variables.size(), 2u);
    EXPECT_EQ(group.variables[0].key, "first");
    EXPECT_EQ(group.variables[0].type, VariableType::image);
    EXPECT_EQ(group.variables[1].type, VariableType::text);  // an unknown type text reads as text
    EXPECT_EQ(std::get<Variable>(tree[2]), (Variable{kA, "loose", "", VariableType::number, true}));

    // The next rewrite drops the unreadable rows and writes canonical identifiers and sorts.
    store->setValue("new", "x", VariableType::text);
    EXPECT_EQ(rows(R"(SELECT id, name, sort FROM "variable_groups")"),
              (std::vector<std::string>{std::string(kG) + "|G|1"}));
    // Top-level variables and groups share one numbering: orphan 0, the group 1, loose 2, new 3.
    // Inside the group counting starts again at 0. The orphan's groupId is now empty.
    EXPECT_EQ(rows(R"(SELECT key, sort, groupId FROM "variables" ORDER BY groupId, sort)"),
              (std::vector<std::string>{
                  "orphan|0|", "loose|2|", "new|3|", "first|0|" + std::string(kG), "second|1|" + std::string(kG)}));
}

// Another program may have written one identifier twice, in two letter cases. Loading keeps the
// first row, so the next rewrite does not fail on the primary key for ever.
TEST_F(VariableStoreTest, AnIdentifierRepeatedInAnotherCaseKeepsItsFirstRow)
{
    open();
    // SQLite compares these keys byte by byte, so the primary key accepts both letter cases as
    // separate rows. They only collide once the store turns them into upper case.
    exec(R"(INSERT INTO "variable_groups" VALUES ('bbbbbbbb-0000-4000-8000-000000000001', 'G', 1, 0);
            INSERT INTO "variable_groups" VALUES ('BBBBBBBB-0000-4000-8000-000000000001', 'G2', 1, 1);
            INSERT INTO "variables" VALUES ('aaaaaaaa-0000-4000-8000-000000000001', 'first', '', 'text', 2, '', 0);
            INSERT INTO "variables" VALUES ('AAAAAAAA-0000-4000-8000-000000000001', 'again', '', 'text', 3, '', 0);)");
    auto store = open();
    auto all = store->allVariables();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].key, "first");
    // One group and one variable remain from four rows.
    ASSERT_EQ(store->tree().size(), 2u);
    EXPECT_EQ(std::get<VariableGroup>(store->tree()[0]).name, "G");

    // Forces a rewrite. Had loading kept both rows, they would now have the same primary key.
    store->setValue("new", "x", VariableType::text);
    EXPECT_EQ(rows(R"(SELECT key FROM "variables" ORDER BY sort)"), (std::vector<std::string>{"first", "new"}));
    EXPECT_EQ(rows(R"(SELECT name FROM "variable_groups")"), (std::vector<std::string>{"G"}));
}

TEST_F(VariableStoreTest, TheTreeSurvivesReopening)
{
    {
        auto store = open();
        // A loose variable, a collapsed group and three different types, so that none of these can
        // fall back to a default unnoticed.
        store->replaceTree(
            {var(kA, "a", "1", VariableType::number),
             VariableGroup{kG, "Group", false, {var(kB, "b", "two"), var(kC, "c", "", VariableType::image)}}});
        // Key, value and type equal what is stored, so only the external flag changes. That alone
        // has to be written, which the comparison after reopening confirms.
        store->update(var(kB, "", ""), "b", "two", VariableType::text, true);
    }
    auto store = open();
    auto tree = store->tree();
    ASSERT_EQ(tree.size(), 2u);
    EXPECT_EQ(std::get<Variable>(tree[0]), var(kA, "a", "1", VariableType::number));
    EXPECT_EQ(
        std::get<VariableGroup>(tree[1]),
        (VariableGroup{
            kG, "Group", false, {{kB, "b", "two", VariableType::text, true}, var(kC, "c", "", VariableType::image)}}));
}

TEST_F(VariableStoreTest, LookupsFindTheLastVariableInTreeOrder)
{
    auto store = open();
    // Both variables have the key "k". The grouped one comes later in the tree and so wins the
    // lookup by key; by identifier each can still be reached.
    store->replaceTree({var(kA, "k", "top"), VariableGroup{kG, "G", true, {var(kB, "k", "grouped")}}});
    EXPECT_EQ(store->valueForKey("k"), "grouped");
    EXPECT_EQ(store->variable(kA)->value, "top");
    EXPECT_EQ(store->variable("aaaaaaaa-0000-4000-8000-000000000002")->value, "grouped");
    // The first number is the place at the top level, the second the place inside the group. A
    // variable outside any group has no second number.
    EXPECT_EQ(store->locationOfVariable(kB), (VariableLocation{1, 0}));
    EXPECT_EQ(store->locationOfVariable(kA), (VariableLocation{0, std::nullopt}));
    EXPECT_EQ(store->indexOfGroup(kG), 1u);
    // This identifier belongs to a variable, so no group is found.
    EXPECT_FALSE(store->group(kA));
    EXPECT_EQ(store->groups().size(), 1u);

    NotificationRecorder changes({VariableStore::kDidChangeNotification});
    // Setting by key changes the same variable that the lookup finds, the last one, and leaves the
    // first untouched.
    store->setValue("k", "changed", VariableType::text);
    EXPECT_EQ(store->variable(kB)->value, "changed");
    EXPECT_EQ(store->variable(kA)->value, "top");
    EXPECT_EQ(changes.count(), 1u);
}

TEST_F(VariableStoreTest, KeysCompareExactlyButCanonicallyEquivalentTextsMatch)
{
    auto store = open();
    const std::string composed = "caf\xC3\xA9";     // é as one code point
    const std::string decomposed = "cafe\xCC\x81";  // e + combining acute
    store->replaceTree({var(kA, composed, "1")});
    // Another letter case and a space before or after each make a different key; nothing is folded
    // or trimmed.
    for (const char* other : {"CAF\xC3\x89", " caf\xC3\xA9", "caf\xC3\xA9 "})
        EXPECT_FALSE(store->valueForKey(other)) << other;
    // Both spellings are the same text under Unicode canonical equivalence although their bytes
    // differ, so a plain byte comparison would not find the variable.
    EXPECT_EQ(store->valueForKey(decomposed), "1");
    EXPECT_TRUE(store->keyTaken(decomposed));

    // Finds the existing variable by its equivalent key, so its value changes and no second
    // variable is added.
    store->setValue(decomposed, "2", VariableType::text);
    auto all = store->allVariables();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].key, decomposed);  // a change writes the key as given
    EXPECT_EQ(all[0].value, "2");
    EXPECT_EQ(rows(R"(SELECT key FROM "variables")"), (std::vector<std::string>{decomposed}));

    // An equivalent key alone is no change: nothing is written.
    store->setValue(composed, "2", VariableType::text);
    // The key still has the spelling written by the last real change.
    EXPECT_EQ(store->allVariables()[0].key, decomposed);
}

TEST_F(VariableStoreTest, SetValueAppendsANewVariableAndAnnouncesTheOriginator)
{
    auto store = open();
    // The empty group takes place 0. A new variable goes to the end of the top level, not into the
    // group, and so gets sort 1.
    store->replaceTree({VariableGroup{kG, "G", true, {}}});
    NotificationRecorder changes({VariableStore::kDidChangeNotification});
    int window = 0;
    store->setValue("n", "3", VariableType::number, &window);
    auto tree = store->tree();
    ASSERT_EQ(tree.size(), 2u);
    const auto& added = std::get<Variable>(tree[1]);
    EXPECT_EQ(added.key, "n");
    EXPECT_EQ(added.type, VariableType::number);
    EXPECT_FALSE(added.external);
    // A generated identifier in text form: 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(added.id.size(), 36u);
    EXPECT_EQ(rows(R"(SELECT key, value, type, sort FROM "variables")"), (std::vector<std::string>{"n|3|number|1"}));

    store->setValue("n", "4", VariableType::number);
    auto entries = changes.entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].object, store.get());
    // The originator is the address that was passed in, so a window can recognise its own change.
    EXPECT_EQ(entries[0].originator, static_cast<const void*>(&window));
    EXPECT_FALSE(entries[1].hasUserInfo);  // no originator, no user info
}

TEST_F(VariableStoreTest, SetValueWithoutAChangeWritesAndPostsNothing)
{
    auto store = open();
    store->replaceTree({Variable{kA, "k", "v", VariableType::text, true}});
    // Changes the file without the store knowing. The store still holds "v" in memory, so "marker"
    // survives only as long as nothing is written.
    exec(R"(UPDATE "variables" SET "value" = 'marker')");
    NotificationRecorder changes({VariableStore::kDidChangeNotification});
    store->setValue("k", "v", VariableType::text);
    EXPECT_EQ(changes.count(), 0u);
    EXPECT_EQ(rows(R"(SELECT value FROM "variables")"), (std::vector<std::string>{"marker"}));

    // A new type is a change; the external flag stays as it was.
    store->setValue("k", "v", VariableType::number);
    EXPECT_EQ(changes.count(), 1u);
    EXPECT_EQ(*store->variable(kA), (Variable{kA, "k", "v", VariableType::number, true}));
    // The marker is gone because the row was written from memory. The flag is still 1, since
    // setValue takes no external argument.
    EXPECT_EQ(rows(R"(SELECT value, type, external FROM "variables")"), (std::vector<std::string>{"v|number|1"}));
}

TEST_F(VariableStoreTest, UpdateChangesOnlyTheStoredVariableAndPostsNothing)
{
    auto store = open();
    store->replaceTree({var(kA, "a", "1"), VariableGroup{kG, "G", true, {var(kB, "b", "2")}}});
    NotificationRecorder changes({VariableStore::kDidChangeNotification});
    // The identifier is unknown, so nothing is updated, although a variable with the same key and
    // value exists.
    EXPECT_FALSE(store->update(var(kC, "a", "1"), "x", "y", VariableType::text));
    // Only the identifier of the record counts; the comparison is against the stored variable.
    EXPECT_FALSE(store->update(var(kB, "other", "other"), "b", "2", VariableType::text));
    // The record passed in has an empty key and value; its identifier alone selects the variable.
    // The new key, value, type and flag come from the other arguments.
    EXPECT_TRUE(store->update(var(kB, "", ""), "renamed", "2", VariableType::text, true));
    EXPECT_EQ(*store->variable(kB), (Variable{kB, "renamed", "2", VariableType::text, true}));
    EXPECT_EQ(store->locationOfVariable(kB), (VariableLocation{1, 0}));
    // Unlike setValue, update reports a change only through its return value. A caller that wants
    // others to know has to see to that itself.
    EXPECT_EQ(changes.count(), 0u);
    EXPECT_EQ(rows(R"(SELECT key, external, groupId FROM "variables" WHERE id = ')" + std::string(kB) + "'"),
              (std::vector<std::string>{"renamed|1|" + std::string(kG)}));
}

TEST_F(VariableStoreTest, LegacyFileIsImportedIntoAnEmptyStoreAndThenDeleted)
{
    // Entries without a text key are skipped, and so is the later one whose identifier repeats the
    // first in upper case. An unreadable identifier is replaced and not fatal, and unknown fields
    // are ignored.
    testing::writeFile(legacyFile(),
                       R"([{"key": "a", "id": "aaaaaaaa-0000-4000-8000-000000000001", "value": "1", "type": "number"},
            {"value": "no key"},
            {"key": 5},
            {"key": "b", "id": "not an id", "type": "image", "extra": true},
            {"key": "dup", "id": "AAAAAAAA-0000-4000-8000-000000000001", "value": "later"},
            {"key": "c", "type": "TEXT"}])");
    NotificationRecorder changes({VariableStore::kDidChangeNotification});
    // Built directly and not through open(), so that the state between loading and importing can
    // be seen.
    VariableStore store(m_dir.path(), m_images);
    // Construction only loads: the variables are there, nothing is written or posted yet.
    EXPECT_EQ(keys(store), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(changes.count(), 0u);
    EXPECT_TRUE(std::filesystem::exists(legacyFile()));

    store.importLegacyJSON();
    EXPECT_FALSE(std::filesystem::exists(legacyFile()));
    ASSERT_EQ(changes.count(), 1u);
    EXPECT_FALSE(changes.entries()[0].hasUserInfo);
    auto all = store.allVariables();
    // The identifier was in lower case in the file and is held in upper case.
    EXPECT_EQ(all[0], var(kA, "a", "1", VariableType::number));
    EXPECT_EQ(all[1].type, VariableType::image);
    EXPECT_NE(all[1].id, kA);
    // "TEXT" is not one of the known type words, which are in lower case, so the type is text by
    // default.
    EXPECT_EQ(all[2].type, VariableType::text);
    EXPECT_EQ(rows(R"(SELECT key, sort FROM "variables" ORDER BY sort)"),
              (std::vector<std::string>{"a|0", "b|1", "c|2"}));

    store.importLegacyJSON();  // a second call does nothing
    EXPECT_EQ(changes.count(), 1u);
}

TEST_F(VariableStoreTest, LegacyFileBesideExistingVariablesIsDeletedUnread)
{
    open()->setValue("kept", "1", VariableType::text);
    testing::writeFile(legacyFile(), R"([{"key": "ignored"}])");
    // Created after the first change, so it counts only what opening posts.
    NotificationRecorder changes({VariableStore::kDidChangeNotification});
    // Variables already in the database take precedence: the legacy file is neither merged nor
    // announced, just removed.
    auto store = open();
    EXPECT_EQ(keys(*store), (std::vector<std::string>{"kept"}));
    EXPECT_FALSE(std::filesystem::exists(legacyFile()));
    EXPECT_EQ(changes.count(), 0u);
}

TEST_F(VariableStoreTest, LegacyFileIsKeptWhenItCouldNotBeImportedOrWritten)
{
    // Valid JSON, but with arrays nested 100000 deep. Reading it has to end like any other
    // unreadable file and must not exhaust the stack.
    const std::string deep
        = R"([{"key": "a", "value": "1", "extra": )" + std::string(100000, '[') + std::string(100000, ']') + "}]";
    // The second text is an object where a list is expected. In the third a single element that is
    // no object rejects the whole file, whereas an object without a key is merely skipped.
    for (const std::string& unreadable :
         std::vector<std::string>{"not json", R"({"key": "a"})", R"([{"key": "a"}, 3])", deep}) {
        testing::writeFile(legacyFile(), unreadable);
        auto store = open();
        // The text is cut to 40 characters so that a failure does not print all 200000 brackets.
        EXPECT_TRUE(store->allVariables().empty()) << unreadable.substr(0, 40);
        EXPECT_TRUE(std::filesystem::exists(legacyFile())) << unreadable.substr(0, 40);
    }

    // Without a database the variables live in memory only, so the file keeps the only copy.
    TempDir other;
    // A folder in the place of the database file makes opening it fail.
    std::filesystem::create_directory(other.path() / VariableStore::kDatabaseFile);
    testing::writeFile(other.path() / VariableStore::kLegacyFile, R"([{"key": "a", "value": "1"}])");
    VariableStore store(other.path(), m_images);
    store.importLegacyJSON();
    EXPECT_FALSE(store.hasDatabase());
    EXPECT_EQ(store.valueForKey("a"), "1");
    // The import reached memory, but deleting the file now would lose the variables when the store
    // closes.
    EXPECT_TRUE(std::filesystem::exists(other.path() / VariableStore::kLegacyFile));
}

TEST_F(VariableStoreTest, WithoutADatabaseTheStoreWorksInMemory)
{
    std::filesystem::create_directory(dbFile());
    auto store = open();
    EXPECT_FALSE(store->hasDatabase());
    store->setValue("a", "1", VariableType::text);
    store->addGroup(VariableGroup{kG, "G", true, {}});
    // Moves the variable to place 0 of the group. Editing the tree works the same way without a
    // file.
    EXPECT_TRUE(store->moveVariable(store->allVariables()[0].id, std::string(kG), 0));
    EXPECT_EQ(store->group(kG)->variables.size(), 1u);
    EXPECT_EQ(store->valueForKey("a"), "1");
}

TEST_F(VariableStoreTest, ConcurrentSettersAndEditsLoseNoChange)
{
    auto store = open();
    store->addGroup(VariableGroup{kG, "G", true, {}});
    // The prefixes keep the keys of the two threads apart, so each call adds a variable: 2 * 60 =
    // 120 in all.
    constexpr int kPerThread = 60;
    auto setter = [&](const std::string& prefix) {
        for (int i = 0; i < kPerThread; ++i)
            store->setValue(prefix + std::to_string(i), std::to_string(i), VariableType::number);
    };
    std::thread a(setter, "a");
    std::thread b(setter, "b");
    // Meanwhile the window moves whatever it finds into the group.
    for (int i = 0; i < 40; ++i) {
        // A copy that may be outdated by the time of the move. The identifier still fits, because
        // nothing here deletes variables.
        auto all = store->allVariables();
        // The loop may run before either thread has added its first variable, and back() needs at
        // least one element.
        if (!all.empty())
            store->moveVariable(all.back().id, std::string(kG), 0);
    }
    // Both threads must have ended before the counts are compared; they also use the local lambda
    // and the store by reference.
    a.join();
    b.join();
    EXPECT_EQ(store->allVariables().size(), 2u * kPerThread);
    EXPECT_EQ(store->valueForKey("a59"), "59");
    auto reopened = open();
    // Compares the file with the memory of the store that is still open: the last write must
    // contain all moves and additions, not just those of one thread.
    EXPECT_EQ(reopened->tree().size(), store->tree().size());
    EXPECT_EQ(reopened->allVariables().size(), 2u * kPerThread);
}

TEST(VariableTypeTest, TextFormsAreExactlyTheThreeWords)
{
    EXPECT_EQ(variableTypeFromText("text"), VariableType::text);
    EXPECT_EQ(variableTypeFromText("number"), VariableType::number);
    EXPECT_EQ(variableTypeFromText("image"), VariableType::image);
    // Letter case counts, and empty text is no type. The function returns nothing for an unknown
    // word; falling back to text is left to the code that loads variables.
    EXPECT_FALSE(variableTypeFromText("Number"));
    EXPECT_FALSE(variableTypeFromText(""));
    // Compares the characters; a plain equality check on C strings would compare addresses.
    EXPECT_STREQ(variableTypeText(VariableType::image), "image");
}

}  // namespace
}  // namespace zemblaro

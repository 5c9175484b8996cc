/*
 * Runs the table store against a real SQLite file in a temporary folder, together with the
 * capture, snapshot, template and action stores it is linked to. Most tests follow one path:
 * change the store, compare its list in memory and the posted notifications, then build a second
 * store on the same folder to see what reached the file. Tests of older or damaged data close the
 * store first, write the file by hand and open it again. A separate connection counts rows, so
 * those checks do not depend on what the store holds in memory.
 */
#include "stores/TableStore.h"

#include "NotificationRecorder.h"
#include "TableSideStores.h"
#include "support/TempDir.h"

#include "core/Base64.h"
#include "core/Identifier.h"
#include "core/TableCaptureSettings.h"
#include "stores/ActionStore.h"
#include "stores/ImageStores.h"
#include "stores/TableCaptureStore.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <SQLiteCpp/SQLiteCpp.h>

namespace zemblaro {
namespace {

namespace fs = std::filesystem;
using testing::NotificationRecorder;

// This identifier contains hexadecimal letters, so it has a distinct lower-case form. kIdB
// consists of digits only and reads the same in either case.
constexpr const char* kIdA = "0A1B2C3D-4E5F-4A6B-8C7D-9E0F1A2B3C4D";
constexpr const char* kIdB = "11111111-2222-4333-8444-555555555555";

// The side stores are a base class so that the folder and the linked stores exist before the table
// store is built and outlive it. As a member they would have to be declared ahead of it.
class TableStoreTest : public ::testing::Test, protected testing::TableSideStores
{
protected:
    // The initialiser calls a member function, which works because open() uses only the base
    // class. The recorder is declared after the store, so it does not see anything posted while
    // this first store opens.
    std::unique_ptr<TableStore> store = open();
    NotificationRecorder recorder{{TableStore::kDidChangeNotification}};

    std::unique_ptr<TableStore> open() { return std::make_unique<TableStore>(dir.path(), links()); }

    // The new store is built before the assignment destroys the old one, so two stores have the
    // file open for a moment. Tests that replace the file call store.reset() beforehand.
    void reopen() { store = open(); }

    fs::path dbPath() const { return dir.path() / "tables.sqlite3"; }

    // Names come in list order, so one comparison checks order, count and names together.
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& t : store->tables())
            out.push_back(t.name);
        return out;
    }

    // Gives a table captured rows, a snapshot and a side-table row.
    void fill(const std::string& id)
    {
        // A failed ASSERT leaves only this helper, not the test that called it; the test then goes
        // on with incomplete data.
        ASSERT_EQ(captures.append(id, "t", {}, {"a"}, {{"1"}}), 1);
        // The result of saving is not looked at here, so the next line reads the picture back to
        // prove that it was stored.
        snapshots.save(cv::Mat(2, 2, CV_8UC3, cv::Scalar(1, 2, 3)), id);
        ASSERT_TRUE(snapshots.fileData(id));
        ASSERT_TRUE(actions.save(*MacroTable::defaultCaptureAction(id, "row")));
    }

    // Tries to restore a throwaway action with the same identifier. The answer tells whether the
    // side table has a row, and whatever was loaded into the probe is dropped.
    bool hasSideRow(const std::string& id)
    {
        auto probe = MacroTable::defaultCaptureAction(id, "probe");
        return actions.restore(*probe);
    }

    // Whether anything of the table's other data is left.
    bool hasFiles(const std::string& id)
    {
        // Joined with "or", so a false result proves that all three kinds of data are gone.
        // hasAllFiles joins with "and", so a true result proves that all three are still there.
        // Neither can stand in for the negation of the other.
        return captures.exists(id) || snapshots.fileData(id).has_value() || hasSideRow(id);
    }

    bool hasAllFiles(const std::string& id)
    {
        return captures.exists(id) && snapshots.fileData(id).has_value() && hasSideRow(id);
    }

    // Opens its own read-only connection, so it counts committed rows and not what the store holds
    // in memory. The condition is pasted into the SQL as it stands; the default "1" is true for
    // every row.
    std::int64_t dbCount(const std::string& where = "1") const
    {
        SQLite::Database db(dbPath().string());
        return db.execAndGet("SELECT COUNT(*) FROM \"tables\" WHERE " + where).getInt64();
    }
};

TEST_F(TableStoreTest, FirstStartCreatesTheFileAndTheFirstTable)
{
    EXPECT_TRUE(fs::exists(dbPath()));
    EXPECT_TRUE(store->hasDatabase());
    // An empty store reports -1, so that the highest sort plus one gives 0 for the first table, as
    // the row count below confirms.
    EXPECT_EQ(store->maxSort(), -1);
    EXPECT_EQ(dbCount(), 0);

    // No name asks for a generated one. An empty string is a name of its own and is kept, as the
    // second addTable below shows.
    auto table = store->addTable(std::nullopt);
    EXPECT_EQ(table.name, "New Table 1");
    EXPECT_EQ(dbCount("sort = 0 AND name = 'New Table 1' AND id = '" + table.id + "'"), 1);
    ASSERT_EQ(recorder.entries().size(), 1u);
    EXPECT_EQ(recorder.entries()[0].object, store.get());
    // User info is present only when the caller passes an originator; compare the second entry
    // below.
    EXPECT_FALSE(recorder.entries()[0].hasUserInfo);

    // The default capture action.
    const auto& action = *table.captureAction;
    EXPECT_EQ(action.id(), table.id);
    EXPECT_EQ(action.type(), ActionType::plain(ActionType::Kind::tableCapture));
    EXPECT_EQ(action.name(), "New Table 1");
    // The count packs the scan area as width times 10000 plus height: 480 * 10000 + 320 = 4800320.
    EXPECT_EQ(action.currentCount(), 4800320);
    EXPECT_EQ(action.currentPoint(), (Point{0, 0}));
    EXPECT_EQ(action.currentText(), TableCaptureSettings{}.encode());

    int marker = 0;
    // Only the address of the marker matters; it stands for the window or object that made the
    // change.
    auto named = store->addTable(std::string(), &marker);
    EXPECT_EQ(named.name, "");
    ASSERT_EQ(recorder.entries().size(), 2u);
    EXPECT_TRUE(recorder.entries()[1].hasUserInfo);
    EXPECT_EQ(store->maxSort(), 1);

    reopen();
    EXPECT_EQ(names(), (std::vector<std::string>{"New Table 1", ""}));
    EXPECT_EQ(store->tables()[0].captureAction->currentText(), action.currentText());
}

TEST_F(TableStoreTest, OriginatorTravelsInTheNotification)
{
    int marker = 0;
    const void* seen = nullptr;
    // The bag is declared after the variable that the observer writes to, so it is destroyed first
    // and the captured reference stays valid for as long as the bag holds the observer.
    DisposeBag bag;
    bag.insert(
        NotificationCenter::defaultCenter().addObserver(TableStore::kDidChangeNotification, [&](const Notification& n) {
            if (auto* o = n.info<const void*>(TableStore::kOriginatorKey))
                seen = *o;
        }));
    store->addTable("x", &marker);
    EXPECT_EQ(seen, &marker);
}

TEST_F(TableStoreTest, DefaultAndUniqueNames)
{
    store->addTable(std::nullopt);
    store->addTable("New Table 3");
    // Numbers 1 and 3 are in use. The gap at 2 is not filled; the next name is number 4.
    EXPECT_EQ(store->nextDefaultName(), "New Table 4");
    EXPECT_EQ(store->addTable(std::nullopt).name, "New Table 4");

    store->addTable("Prices");
    store->addTable("Prices 2");
    // "Prices" and "Prices 2" are taken, so the first free suffix is 3. Names compare by exact
    // case, so "prices" is free and comes back unchanged.
    EXPECT_EQ(store->uniqueName("Prices"), "Prices 3");
    EXPECT_EQ(store->uniqueName("prices"), "prices");
}

TEST_F(TableStoreTest, Lookups)
{
    auto a = store->addTable("Shop");
    auto b = store->addTable("shop");
    std::string lower = a.id;
    for (auto& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Identifiers are found in any letter case, while names must match exactly in case and
    // spacing. That is why "Shop" and "shop" can be two tables.
    EXPECT_EQ(store->tableWithIdString(lower), a);
    EXPECT_FALSE(store->tableWithIdString("Shop"));
    // One extra character must not match: the whole identifier counts, not its beginning.
    EXPECT_FALSE(store->tableWithIdString(a.id + "0"));
    EXPECT_EQ(store->tableNamed("shop"), b);
    EXPECT_FALSE(store->tableNamed("SHOP"));
    EXPECT_FALSE(store->tableNamed(" Shop"));
    // The second argument leaves one table out of the search, so a table may keep its own name
    // during a rename. It is matched in any letter case too.
    EXPECT_FALSE(store->nameTaken("Shop", a.id));
    EXPECT_FALSE(store->nameTaken("Shop", lower));
    EXPECT_TRUE(store->nameTaken("Shop", b.id));
    EXPECT_TRUE(store->nameTaken("Shop"));
}

TEST_F(TableStoreTest, Renames)
{
    auto a = store->addTable("A");
    store->addTable("B");
    recorder.clear();
    // Renaming to the current name, or renaming a table that does not exist, changes nothing and
    // so posts nothing.
    store->rename(a.id, "A");
    store->rename(kIdB, "Z");
    EXPECT_TRUE(recorder.entries().empty());
    // The store accepts a name that another table already has. A caller that wants distinct names
    // must ask nameTaken or uniqueName first.
    store->rename(a.id, "B");
    EXPECT_EQ(recorder.entries().size(), 1u);
    EXPECT_EQ(names(), (std::vector<std::string>{"B", "B"}));
    // Only the table's name changes; the capture action keeps the name it was created with.
    EXPECT_EQ(store->tables()[0].captureAction->name(), "A");
    reopen();
    EXPECT_EQ(names(), (std::vector<std::string>{"B", "B"}));
}

TEST_F(TableStoreTest, CaptureActionChangesBecomeDurable)
{
    auto a = store->addTable("A");
    // The returned table and the one in the store share a single action object, so these edits
    // reach the store without being passed back. updateCaptureAction needs only the identifier to
    // write them.
    setTableCaptureColumns(*a.captureAction, 5);
    a.captureAction->setScanAreaSize(100, 50);
    recorder.clear();
    store->updateCaptureAction(kIdB);
    EXPECT_TRUE(recorder.entries().empty());
    store->updateCaptureAction(a.id);
    EXPECT_EQ(recorder.entries().size(), 1u);
    reopen();
    auto loaded = store->table(a.id);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(TableCaptureSettings::decode(loaded->captureAction->currentText()).cols, 5);
    // 100 * 10000 + 50 = 1000050.
    EXPECT_EQ(loaded->captureAction->currentCount(), 1000050);
}

TEST_F(TableStoreTest, DeleteRemovesRowsAndFiles)
{
    auto a = store->addTable("A");
    auto b = store->addTable("B");
    fill(a.id);
    fill(b.id);
    recorder.clear();
    store->deleteTables({});
    EXPECT_TRUE(recorder.entries().empty());

    // An identifier no table has still loses its files.
    fill(kIdA);
    store->deleteTables({kIdA});
    EXPECT_FALSE(hasFiles(kIdA));
    // The change is announced although no table left the list, because files were removed.
    EXPECT_EQ(recorder.entries().size(), 1u);
    EXPECT_EQ(store->tables().size(), 2u);

    // Text that is not an identifier is passed over and does not stop the deletion of the other
    // entry.
    store->deleteTables({a.id, "not a uuid"});
    EXPECT_EQ(names(), std::vector<std::string>{"B"});
    EXPECT_FALSE(hasFiles(a.id));
    EXPECT_TRUE(hasAllFiles(b.id));
    EXPECT_EQ(dbCount(), 1);
    // Gaps in "sort" are never filled.
    EXPECT_EQ(store->addTable("C").name, "C");
    // B keeps sort 1 after A is gone, so C gets 1 + 1 = 2 even though it is only the second row.
    EXPECT_EQ(dbCount("sort = 2"), 1);
}

TEST_F(TableStoreTest, OlderGridColumnIsRenamedAndUnreadableActionsGetTheDefault)
{
    // The store is closed before its file is removed, so that the next one opens the hand-made
    // file from the start.
    store.reset();
    fs::remove(dbPath());
    {
        SQLite::Database db(dbPath().string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // This layout has "grid" where the current one has "action". The inserts below name no
        // columns and depend on the order id, name, grid, sort.
        db.exec("CREATE TABLE \"tables\" (\"id\" TEXT PRIMARY KEY NOT NULL, \"name\" TEXT NOT NULL DEFAULT '', "
                "\"grid\" TEXT NOT NULL DEFAULT '', \"sort\" INTEGER NOT NULL DEFAULT 0)");
        auto good = MacroTable::make(kIdA, "Good");
        // Seven rows differ from the default settings, which proves later that the text was read
        // through the renamed column.
        setTableCaptureRows(*good.captureAction, 7);
        SQLite::Statement st(db, "INSERT INTO \"tables\" VALUES (?, ?, ?, ?)");
        st.bind(1, kIdA);
        st.bind(2, "Good");
        st.bind(3, good.captureAction->fullDictionary().dump());
        st.bind(4, 5);
        st.exec();
        // Lower-case identifier, text that is not an action.
        db.exec(std::string("INSERT INTO \"tables\" VALUES ('") + "11111111-2222-4333-8444-555555555555"
                + "', 'Grid', '@rows=2', 2)");
        // Another action's identifier.
        auto other = MacroTable::make(kIdB, "Other");
        // The stored action carries kIdB while the row has another identifier. Such an action is
        // not taken over; the table gets a default one under its own identifier and name.
        SQLite::Statement st2(
            db, "INSERT INTO \"tables\" VALUES ('22222222-2222-4333-8444-555555555555', 'Foreign', ?, 3)");
        st2.bind(1, other.captureAction->fullDictionary().dump());
        st2.exec();
        // A row whose identifier cannot be read is skipped, and its sort of 99 does not count
        // towards maxSort, which stays 5.
        db.exec("INSERT INTO \"tables\" VALUES ('not-a-uuid', 'Bad', '', 99)");
    }
    reopen();
    // The order follows the sort values 2, 3 and 5, not the order of insertion.
    EXPECT_EQ(names(), (std::vector<std::string>{"Grid", "Foreign", "Good"}));
    EXPECT_EQ(store->maxSort(), 5);
    auto tables = store->tables();
    EXPECT_EQ(tables[0].captureAction->currentText(), TableCaptureSettings{}.encode());
    EXPECT_EQ(tables[0].captureAction->name(), "Grid");
    EXPECT_EQ(tables[1].captureAction->id(), "22222222-2222-4333-8444-555555555555");
    EXPECT_EQ(tables[1].captureAction->name(), "Foreign");
    EXPECT_EQ(TableCaptureSettings::decode(tables[2].captureAction->currentText()).rows, 7);

    SQLite::Database db(dbPath().string());
    // Both counts are needed: the new column must exist and the old one must be gone, so it was
    // renamed and not copied.
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM pragma_table_info('tables') WHERE name = 'action'").getInt64(), 1);
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM pragma_table_info('tables') WHERE name = 'grid'").getInt64(), 0);
}

TEST_F(TableStoreTest, UnreadableActionIsRestoredFromTheSideTable)
{
    // Size and row count both differ from the defaults, so a fallback to the default action would
    // be noticed. The side table is asked before that fallback.
    auto saved = MacroTable::defaultCaptureAction(kIdA, "Saved");
    saved->setScanAreaSize(640, 200);
    setTableCaptureRows(*saved, 8);
    ASSERT_TRUE(actions.save(*saved));
    store.reset();
    {
        SQLite::Database db(dbPath().string(), SQLite::OPEN_READWRITE);
        // The store created this file, so the values follow its column order: id, name, action,
        // sort.
        db.exec(std::string("INSERT INTO \"tables\" VALUES ('") + kIdA + "', 'Broken', '{not json', 0)");
    }
    reopen();
    ASSERT_EQ(store->tables().size(), 1u);
    const auto& action = *store->tables()[0].captureAction;
    // 640 * 10000 + 200 = 6400200, the size saved in the side table.
    EXPECT_EQ(action.currentCount(), 6400200);
    EXPECT_EQ(TableCaptureSettings::decode(action.currentText()).rows, 8);
}

TEST_F(TableStoreTest, ExportCarriesImagesAndTheDatabaseNever)
{
    auto a = store->addTable("A");
    fill(a.id);
    // Writes the row again now that a snapshot exists. Without this the check that the database
    // holds no image would only see the row from before the picture.
    store->updateCaptureAction(a.id);
    auto exported = store->exportJSON();
    ASSERT_EQ(exported.size(), 1u);
    EXPECT_EQ(exported[0]["id"], a.id);
    EXPECT_EQ(exported[0]["name"], "A");
    EXPECT_TRUE(exported[0]["action"].is_object());
    EXPECT_TRUE(exported[0]["action"].contains("snapshotPNG"));
    EXPECT_EQ(dbCount("action LIKE '%snapshotPNG%'"), 0);
    // Proves that the column does hold the action's JSON, so the zero above does not come from an
    // empty text. The pattern expects no space after the colon.
    EXPECT_EQ(dbCount("action LIKE '%\"id\":\"" + a.id + "\"%'"), 1);

    // Importing puts the images back.
    snapshots.deleteImage(a.id);
    store->replaceAll(exported);
    EXPECT_TRUE(snapshots.fileData(a.id).has_value());
}

TEST_F(TableStoreTest, MissingActionColumnIsAdded)
{
    store.reset();
    fs::remove(dbPath());
    {
        SQLite::Database db(dbPath().string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        // Here the table has neither "action" nor "grid", so there is nothing to rename and the
        // column has to be added.
        db.exec("CREATE TABLE \"tables\" (\"id\" TEXT PRIMARY KEY NOT NULL, \"name\" TEXT NOT NULL DEFAULT '', "
                "\"sort\" INTEGER NOT NULL DEFAULT 0)");
        db.exec(std::string("INSERT INTO \"tables\" VALUES ('") + kIdA + "', 'Old', 0)");
    }
    reopen();
    EXPECT_EQ(names(), std::vector<std::string>{"Old"});
    // The added column holds no action for the old row, so the default scan area of 480 by 320
    // appears.
    EXPECT_EQ(store->tables()[0].captureAction->currentCount(), 4800320);
}

TEST_F(TableStoreTest, ReplaceAllKeepsTheRowsOfTablesThatComeBack)
{
    auto a = store->addTable("A");
    auto b = store->addTable("B");
    auto c = store->addTable("C");
    fill(a.id);
    fill(b.id);
    fill(c.id);
    auto exported = store->exportJSON();
    ASSERT_EQ(exported.size(), 3u);

    // Table B comes back with its identifier in lower case, table C does not come back.
    Dictionary incoming = Dictionary::array();
    std::string lowerB = b.id;
    for (auto& ch : lowerB)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    Dictionary objectB = exported[1];
    objectB["id"] = lowerB;
    objectB["name"] = "B again";
    incoming.push_back(objectB);
    // A now follows B. The imported order becomes the order of the list.
    incoming.push_back(exported[0]);
    // An identifier that is a number cannot be read; this entry is left out and the others are
    // still imported.
    incoming.push_back(Dictionary{{"id", 7}});
    recorder.clear();
    store->replaceAll(incoming);
    EXPECT_EQ(recorder.entries().size(), 1u);
    EXPECT_EQ(names(), (std::vector<std::string>{"B again", "A"}));
    // The lower-case identifier is matched to the existing table and kept in its upper-case form.
    // Were B taken for a new table, its files would be deleted with the old one.
    EXPECT_EQ(store->tables()[0].id, b.id);
    EXPECT_TRUE(hasAllFiles(a.id));
    EXPECT_TRUE(hasAllFiles(b.id));
    EXPECT_FALSE(hasFiles(c.id));
    // Sorts are numbered afresh from 0 on replacing: "B again" gets 0 and "A" gets 1.
    EXPECT_EQ(store->maxSort(), 1);
    EXPECT_EQ(dbCount("sort = 0 AND name = 'B again'"), 1);
    reopen();
    EXPECT_EQ(names(), (std::vector<std::string>{"B again", "A"}));

    // A malformed import is not an empty list: nothing is replaced or deleted.
    for (const auto& malformed : {Dictionary::object(), Dictionary("tables"), Dictionary()}) {
        store->replaceAll(malformed);
        EXPECT_EQ(names(), (std::vector<std::string>{"B again", "A"}));
        EXPECT_TRUE(hasAllFiles(a.id));
    }
    EXPECT_EQ(recorder.entries().size(), 1u);

    // A real empty array does replace the list, so all tables go together with their files.
    store->replaceAll(Dictionary::array());
    EXPECT_TRUE(store->tables().empty());
    EXPECT_FALSE(hasFiles(a.id));
    EXPECT_FALSE(hasFiles(b.id));
    EXPECT_EQ(dbCount(), 0);
    EXPECT_EQ(recorder.entries().size(), 2u);
}

TEST_F(TableStoreTest, ImportsKeepTheFirstEntryOfAnIdentifierInAnyLetterCase)
{
    auto a = store->addTable("A");
    fill(a.id);
    store->updateCaptureAction(a.id);
    const auto firstPicture = snapshots.fileData(a.id);
    Dictionary first = store->exportJSON()[0];
    first["name"] = "First";

    std::string lower = a.id;
    for (auto& ch : lower)
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::vector<unsigned char> png;
    // A picture of another size and colour, so that an overwritten snapshot would differ from the
    // bytes kept in firstPicture.
    ASSERT_TRUE(cv::imencode(".png", cv::Mat(5, 5, CV_8UC3, cv::Scalar(9, 9, 9)), png));
    Dictionary second = first;
    second["id"] = lower;
    second["name"] = "Second";
    // The action's identifier is changed along with the entry's, so the entry is skipped for being
    // a repeat and not for a mismatch.
    second["action"]["id"] = lower;
    second["action"]["snapshotPNG"] = base64Encode(std::string(png.begin(), png.end()));
    Dictionary third = {{"id", a.id}, {"name", "Third"}};
    Dictionary other = {{"id", kIdB}, {"name", "B"}};

    // The repeats stand on both sides of kIdB: one directly after the first entry and one further
    // on, so comparing neighbours alone would not be enough.
    store->replaceAll(Dictionary::array({first, second, other, third}));
    EXPECT_EQ(names(), (std::vector<std::string>{"First", "B"}));
    EXPECT_EQ(store->table(a.id)->name, "First");
    EXPECT_EQ(snapshots.fileData(a.id), firstPicture);  // the skipped entries store no images
    EXPECT_EQ(dbCount(), 2);
    EXPECT_EQ(dbCount("name = 'First'"), 1);
    reopen();
    EXPECT_EQ(names(), (std::vector<std::string>{"First", "B"}));

    // A merge skips them the same way.
    store->mergeImport(
        Dictionary::array({Dictionary{{"id", "ABCDEF12-3333-4444-8555-666666666666"}, {"name", "C"}},
                           Dictionary{{"id", "abcdef12-3333-4444-8555-666666666666"}, {"name", "C again"}}}));
    EXPECT_EQ(names(), (std::vector<std::string>{"First", "B", "C"}));
    reopen();
    EXPECT_EQ(names(), (std::vector<std::string>{"First", "B", "C"}));
}

TEST_F(TableStoreTest, ReplaceAllIsOneTransaction)
{
    store->addTable("A");
    auto exported = store->exportJSON();
    // One exported table plus twenty new ones gives the 21 expected below.
    for (int i = 0; i < 20; ++i)
        exported.push_back(Dictionary{{"id", newIdentifier()}, {"name", "T"}});
    // The file change counter of the database header grows by one per committed transaction.
    auto changeCounter = [&] {
        // Reads the raw file, because the counter is part of the header. This relies on a rollback
        // journal; in WAL mode SQLite need not raise the counter with each transaction.
        auto bytes = testing::readFile(dbPath());
        // An ASSERT would not compile here, since it returns without a value from a lambda that
        // returns a number.
        EXPECT_GE(bytes.size(), 28u);
        std::uint32_t n = 0;
        // The counter is stored in bytes 24 to 27, highest byte first: 0, 0, 1, 2 gives 1 * 256 +
        // 2 = 258.
        for (int k = 24; k < 28; ++k)
            n = (n << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(k)]);
        return n;
    };
    auto before = changeCounter();
    store->replaceAll(exported);
    // A commit for each table would raise the counter by more than one.
    EXPECT_EQ(changeCounter(), before + 1);
    EXPECT_EQ(store->tables().size(), 21u);
    EXPECT_EQ(dbCount(), 21);
}

TEST_F(TableStoreTest, MergeAddsOnlyNewTables)
{
    auto a = store->addTable("Shop");
    Dictionary incoming = Dictionary::array();
    // A table that already exists is left as it is, even when the import has another name for it.
    incoming.push_back(Dictionary{{"id", a.id}, {"name", "Renamed"}});
    incoming.push_back(Dictionary{{"id", "not a uuid"}, {"name", "X"}});
    recorder.clear();
    store->mergeImport(incoming);
    EXPECT_TRUE(recorder.entries().empty());
    EXPECT_EQ(names(), std::vector<std::string>{"Shop"});

    incoming.push_back(Dictionary{{"id", kIdA}, {"name", "Shop"}});
    // An action that is not an object does not reject the entry; the table gets a default action.
    incoming.push_back(Dictionary{{"id", kIdB}, {"name", "Shop"}, {"action", "not an object"}});
    // Repeats an identifier that the same import has just added, so it is skipped like one that
    // was there before.
    incoming.push_back(Dictionary{{"id", kIdB}, {"name", "Again"}});
    store->mergeImport(incoming);
    EXPECT_EQ(recorder.entries().size(), 1u);
    // Each new name is checked against the tables added so far: "Shop" is taken, then "Shop 2" as
    // well, which leads to "Shop 3".
    EXPECT_EQ(names(), (std::vector<std::string>{"Shop", "Shop 2", "Shop 3"}));
    EXPECT_EQ(store->table(kIdB)->captureAction->id(), kIdB);
    reopen();
    EXPECT_EQ(names(), (std::vector<std::string>{"Shop", "Shop 2", "Shop 3"}));
}

TEST_F(TableStoreTest, FromDictTakesTheActionOnlyWhenItsIdentifierMatches)
{
    auto own = MacroTable::make(kIdA, "A");
    setTableCaptureRows(*own.captureAction, 6);
    auto table
        = MacroTable::fromDict(Dictionary{{"id", kIdA}, {"name", 3}, {"action", own.captureAction->fullDictionary()}});
    // A name that is not a string reads as empty and does not reject the table. A missing
    // identifier does, as does anything but an object.
    ASSERT_TRUE(table);
    EXPECT_EQ(table->name, "");
    EXPECT_EQ(TableCaptureSettings::decode(table->captureAction->currentText()).rows, 6);

    auto foreign = MacroTable::fromDict(
        Dictionary{{"id", kIdB}, {"name", "B"}, {"action", own.captureAction->fullDictionary()}});
    ASSERT_TRUE(foreign);
    EXPECT_EQ(foreign->captureAction->id(), kIdB);
    EXPECT_EQ(foreign->captureAction->currentText(), TableCaptureSettings{}.encode());
    EXPECT_FALSE(MacroTable::fromDict(Dictionary{{"name", "x"}}));
    EXPECT_FALSE(MacroTable::fromDict(Dictionary::array()));
}

TEST_F(TableStoreTest, EqualityLooksAtIdentifierAndName)
{
    auto a = MacroTable::make(kIdA, "A");
    auto b = MacroTable::make(kIdA, "A");
    setTableCaptureRows(*b.captureAction, 9);
    // The differing settings play no part, so comparing two tables says nothing about their
    // actions.
    EXPECT_EQ(a, b);
    b.name = "B";
    EXPECT_NE(a, b);
}

TEST_F(TableStoreTest, WorksInMemoryWithoutADatabase)
{
    store.reset();
    fs::remove(dbPath());
    // A folder with the name of the database file makes opening it fail, whatever rights the user
    // running the tests has.
    fs::create_directory(dbPath());
    reopen();
    EXPECT_FALSE(store->hasDatabase());
    auto a = store->addTable(std::nullopt);
    EXPECT_EQ(a.name, "New Table 1");
    // Stays at -1 with one table in the list: the value does not follow the tables held in memory.
    EXPECT_EQ(store->maxSort(), -1);
    store->rename(a.id, "B");
    store->updateCaptureAction(a.id);
    EXPECT_EQ(names(), std::vector<std::string>{"B"});
    // Adding, renaming and updating each post once, with or without a database.
    EXPECT_EQ(recorder.entries().size(), 3u);
    reopen();
    EXPECT_TRUE(store->tables().empty());
}

}  // namespace
}  // namespace zemblaro

/*
 * Tests how an action's values travel between an AutoAction, a row in a SQLite table and older
 * entries in a preferences file. Most tests save one action, restore into a second one built with
 * the same id, and compare the two; separate connections to the same file count or alter rows
 * without the store taking part. restoreFromStore adds the migration path: a row answers first,
 * otherwise a legacy entry is applied, saved as a row and then removed from the preferences. Where
 * the table or the file is unusable, unsaved changes and deletions are answered from memory.
 */
#include "stores/ActionStore.h"

#include "support/TempDir.h"

#include "core/DataPaths.h"

#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <sys/stat.h>

namespace zemblaro {
namespace {

namespace fs = std::filesystem;
using ::testing::internal::CaptureStdout;
using ::testing::internal::GetCapturedStdout;

// A side table and a preferences file of their own, in a temporary folder.
class ActionStoreTest : public ::testing::Test
{
protected:
    // Declared first because file and preferences take their paths from it, and members are built
    // in declaration order. It is destroyed after them for the same reason.
    testing::TempDir dir;
    // Nothing here creates the parent folder. Opening a store does, but a test that touches the
    // file before that has to make the folder itself.
    fs::path file = dir.path() / "Kestrix" / ActionStore::kFileName;
    Preferences preferences{dir.path() / "preferences.json"};

    // The values differ from the column defaults (clicks 2 against 1, drag hold 66 against 30, and
    // so on), so a field lost on the way cannot pass for one that was restored.
    static AutoActionPtr sampleAction()
    {
        ActionFields f;
        f.point = {10.9, -20.2};
        f.delay = 1.25;
        f.count = 3000400;
        f.text = "@threshold=0.9\nscript";
        f.clicks = 2;
        f.clickIntervalMs = 55;
        f.dragHoldMs = 66;
        f.fastMode = true;
        f.disabled = true;
        f.disableExpr = "{a} > 1";
        f.delayUnitIsMinutes = true;
        return std::make_shared<AutoAction>("", ActionType::imageMatch(ImageMatchMode::click), "sample", f);
    }

    // Counts through a connection of its own, so the result shows what is committed to the file
    // and not what the store may hold in memory. The connection is read-only by default, so the
    // file has to exist already. COUNT(*) yields exactly one row even for an unknown id, which is
    // why a single step is enough.
    std::int64_t rowCount(const std::string& id) const
    {
        SQLite::Database db(file);
        SQLite::Statement q(db, R"(SELECT COUNT(*) FROM "actions" WHERE "id" = ?)");
        q.bind(1, id);
        q.executeStep();
        return q.getColumn(0).getInt64();
    }

    // Changes the file from outside the store. OPEN_CREATE allows a call before any store exists,
    // but SQLite creates just the file, not its folder. The connection closes on return, so no
    // lock is left to block the store.
    void exec(const std::string& sql) const
    {
        SQLite::Database db(file, SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec(sql);
    }
};

TEST_F(ActionStoreTest, TheTableHasItsSchema)
{
    ActionStore store(file);
    ASSERT_TRUE(store.hasDatabase());

    struct stat st
    {};

    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The mask removes the file type bits. What remains must be read and write for the owner and
    // nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    SQLite::Database db(file);
    SQLite::Statement info(db, R"(PRAGMA table_info("actions"))");
    std::vector<std::string> columns;
    while (info.executeStep()) {
        // Joins name, type, not-null flag, default and primary key flag, which are columns 1 to 5
        // of table_info. "clicks INTEGER 1 1 0" thus reads as not null, default 1, not part of the
        // key; "-" marks a column without a default, as for id.
        columns.push_back(info.getColumn(1).getString() + " " + info.getColumn(2).getString() + " "
                          + std::to_string(info.getColumn(3).getInt()) + " "
                          + (info.getColumn(4).isNull() ? "-" : info.getColumn(4).getString()) + " "
                          + std::to_string(info.getColumn(5).getInt()));
    }
    // Comparing vectors pins the column order too. The first six columns are those of the older
    // table used further down, and the seven after them are the ones such a table gains.
    EXPECT_EQ(columns,
              (std::vector<std::string>{"id TEXT 1 - 1",
                                        "point TEXT 1 '0&0' 0",
                                        "delay REAL 1 0 0",
                                        "count INTEGER 1 1 0",
                                        "text TEXT 1 '' 0",
                                        "name TEXT 1 '' 0",
                                        "clicks INTEGER 1 1 0",
                                        "click_interval_ms INTEGER 1 100 0",
                                        "drag_hold_ms INTEGER 1 30 0",
                                        "fast_mode INTEGER 1 0 0",
                                        "disabled INTEGER 1 0 0",
                                        "disable_expr TEXT 1 '' 0",
                                        "delay_unit_minutes INTEGER 1 0 0"}));
}

TEST_F(ActionStoreTest, SaveInsertsThenUpdatesOneRowAndRestoreBringsItBack)
{
    ActionStore store(file);
    auto action = sampleAction();
    EXPECT_TRUE(store.save(*action));
    // Moves clicks from 2 to 9 between the saves. Reading 9 back below shows that the second save
    // updated the row, and the count of 1 shows that it added none.
    action->clicks.push(9);
    EXPECT_TRUE(store.save(*action));
    EXPECT_EQ(rowCount(action->id()), 1);

    auto other = std::make_shared<AutoAction>(action->id(), ActionType::plain(ActionType::Kind::click), "other");
    ASSERT_TRUE(store.restore(*other));
    auto expected = action->toDictionary();
    // Saving cuts the coordinates toward zero: 10.9 becomes 10, and -20.2 becomes -20 where
    // rounding down would give -21. The other values must come back exactly as they were.
    expected["point"] = "10&-20";
    EXPECT_EQ(other->toDictionary(), expected);
    EXPECT_EQ(other->currentPoint(), (Point{10, -20}));
    EXPECT_EQ(other->currentClicks(), 9);

    // Survives reopening.
    ActionStore reopened(file);
    // The first store is still open at this point, so the second one can see the row only if save
    // has already committed it.
    auto third = std::make_shared<AutoAction>(action->id(), ActionType::plain(ActionType::Kind::click), "");
    EXPECT_TRUE(reopened.restore(*third));
    EXPECT_EQ(third->name(), "sample");

    store.deleteRow(action->id());
    EXPECT_EQ(rowCount(action->id()), 0);
    // Deleting an id without a row must pass quietly; an exception would fail the test.
    store.deleteRow("never there");
}

TEST_F(ActionStoreTest, RestoringWithoutARowChangesNothing)
{
    ActionStore store(file);
    auto action = sampleAction();
    auto before = action->toDictionary();
    // False means that no row was found. The action must then keep its own values rather than fall
    // back to the column defaults.
    EXPECT_FALSE(store.restore(*action));
    EXPECT_EQ(action->toDictionary(), before);
}

TEST_F(ActionStoreTest, AListIsRestoredTogetherAndWhatItBringsAgainChangesNothing)
{
    ActionStore store(file);
    auto stored = sampleAction();
    ASSERT_TRUE(store.save(*stored));
    // The three actions cover the three outcomes: same shares its id with a stored row, rowless
    // has neither a row nor legacy data, and legacy has no row but an entry in the preferences.
    auto same = std::make_shared<AutoAction>(stored->id(), stored->type(), "");
    auto rowless = AutoAction::create(ActionType::plain(ActionType::Kind::key), "rowless");
    auto legacy = std::make_shared<AutoAction>("", ActionType::plain(ActionType::Kind::click), "Name");
    legacy->setGroup("Group");
    // The legacy key is the group directly followed by the name, here "Group" + "Name", without a
    // separator.
    preferences.setData("GroupName", R"({"clicks":4})");

    const std::vector<AutoActionPtr> list{same, nullptr, rowless, legacy};
    // Results keep the positions of the list. The null pointer gets its own false, so the answer
    // for legacy stays at index 3.
    EXPECT_EQ(store.restore(list), (std::vector<bool>{true, false, false, false}));
    auto expected = stored->toDictionary();
    expected["point"] = "10&-20";
    EXPECT_EQ(same->toDictionary(), expected);

    restoreFromStore(list, store, preferences);
    EXPECT_EQ(legacy->currentClicks(), 4) << "an action without a row is migrated as alone";
    EXPECT_EQ(rowCount(legacy->id()), 1);
    EXPECT_EQ(rowCount(rowless->id()), 0) << "one without either stays as it is";

    // Restoring values the action already holds is no change of it.
    const auto revision = same->revision();
    EXPECT_TRUE(store.restore(*same));
    EXPECT_EQ(store.restore(list)[0], true);
    EXPECT_EQ(same->revision(), revision);
    // Now the row differs from the action again, 1.25 against 9, so this restore is a real change:
    // the delay goes back to 1.25 and the revision rises above the one taken after the push.
    same->delay.push(9);
    const auto edited = same->revision();
    EXPECT_TRUE(store.restore(*same));
    EXPECT_EQ(same->currentDelay(), 1.25);
    EXPECT_GT(same->revision(), edited);
}

// Columns are read independently. An unreadable one leaves its field as it was, while the others
// in the same row are still applied and restore still returns true.
TEST_F(ActionStoreTest, StoredValuesThatCannotBeReadLeaveTheirFields)
{
    ActionStore store(file);
    auto action = sampleAction();
    store.save(*action);

    // The row holds point "bad", count 500, clicks 2 and the name "stored" before each case; the
    // action starts at (1, 1), count 11, clicks 12 and the name "mine".
    const struct
    {
        const char* set;
        // A readable point has exactly two numbers, and empty parts between the & signs are
        // ignored: '&&7&&8&&' gives (7, 8), while '10&20&30', '5' and 'x&1' leave (1, 1). Reading
        // keeps fractions, as 10.5 shows, although saving cuts them.
        Point point;
        // SQLite's integer affinity turns 7.0 into 7 as it is written, but leaves 2.5, 'many', the
        // blob, 1e300 and 9e18 * 10 as they are. None of those is a 64-bit integer, so the action
        // keeps its 11 or 12.
        std::int64_t count;
        std::int64_t clicks;
        const char* name;
    } cases[] = {
        {R"("point" = '10&20&30')", {1, 1}, 500, 2, "stored"},
        {R"("point" = '10.5&20')", {10.5, 20}, 500, 2, "stored"},
        {R"("point" = '&&7&&8&&')", {7, 8}, 500, 2, "stored"},
        {R"("point" = 'x&1')", {1, 1}, 500, 2, "stored"},
        {R"("point" = '5')", {1, 1}, 500, 2, "stored"},
        {R"("name" = '')", {1, 1}, 500, 2, "mine"},
        {R"("count" = 1e300, "clicks" = 'many')", {1, 1}, 11, 12, "stored"},
        {R"("count" = 7.0, "clicks" = 2.5)", {1, 1}, 7, 12, "stored"},
        {R"("count" = 9e18 * 10, "clicks" = X'00')", {1, 1}, 11, 12, "stored"},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        // Puts the row back first, because the changes of the previous case stay in the file. The
        // point 'bad' is itself unreadable, so cases that do not set a point expect the starting
        // (1, 1).
        exec(R"(UPDATE "actions" SET "point" = 'bad', "count" = 500, "clicks" = 2, "name" = 'stored')");
        exec(std::string(R"(UPDATE "actions" SET )") + c.set);
        auto restored = std::make_shared<AutoAction>(action->id(), action->type(), "mine");
        restored->point.push({1, 1});
        restored->count.push(11);
        restored->clicks.push(12);
        ASSERT_TRUE(store.restore(*restored));
        EXPECT_EQ(restored->currentPoint(), c.point);
        EXPECT_EQ(restored->currentCount(), c.count);
        EXPECT_EQ(restored->currentClicks(), c.clicks);
        EXPECT_EQ(restored->name(), c.name);
        // No case touches the text column, so it must arrive from the row even when its neighbours
        // cannot be read.
        EXPECT_EQ(restored->currentText(), action->currentText());
    }
}

TEST_F(ActionStoreTest, AnOlderTableGainsTheAddedColumns)
{
    // No store has been opened yet, so the folder is missing and SQLite could not create the file
    // in it.
    fs::create_directories(file.parent_path());
    exec(R"(CREATE TABLE "actions" ("id" TEXT PRIMARY KEY NOT NULL, "point" TEXT NOT NULL DEFAULT '0&0', )"
         R"("delay" REAL NOT NULL DEFAULT 0, "count" INTEGER NOT NULL DEFAULT 1, "text" TEXT NOT NULL DEFAULT '', )"
         R"("name" TEXT NOT NULL DEFAULT ''))");
    exec(R"(INSERT INTO "actions" VALUES ('OLD-ROW', '5&6', 2.5, 40, 'txt', 'old'))");

    ActionStore store(file);
    auto action = std::make_shared<AutoAction>("OLD-ROW", ActionType::plain(ActionType::Kind::click), "");
    // These three differ from the defaults of the added columns. The checks below therefore show
    // that the defaults were read from the upgraded row, and not that the fields were left alone.
    action->clicks.push(5);
    action->fastMode.push(true);
    action->disableExpr.push("x");
    ASSERT_TRUE(store.restore(*action));
    EXPECT_EQ(action->currentPoint(), (Point{5, 6}));
    EXPECT_EQ(action->currentDelay(), 2.5);
    EXPECT_EQ(action->currentCount(), 40);
    EXPECT_EQ(action->currentText(), "txt");
    EXPECT_EQ(action->name(), "old");
    EXPECT_EQ(action->currentClicks(), 1);
    EXPECT_EQ(action->currentClickIntervalMs(), 100);
    EXPECT_EQ(action->currentDragHoldMs(), 30);
    EXPECT_FALSE(action->currentFastMode());
    EXPECT_FALSE(action->currentDisabled());
    EXPECT_EQ(action->currentDisableExpr(), "");
    EXPECT_FALSE(action->currentDelayUnitIsMinutes());

    // A second start finds every column in place.
    ActionStore again(file);
    EXPECT_TRUE(again.save(*sampleAction()));
}

TEST_F(ActionStoreTest, FailuresPrintTheirMessages)
{
    ActionStore store(file);
    auto action = sampleAction();
    // Removes the table under the open store, so its next statements fail and their messages end
    // in SQLite's own error text.
    exec(R"(DROP TABLE "actions")");

    // googletest allows one stdout capture at a time, so each is closed by GetCapturedStdout
    // before the next begins.
    CaptureStdout();
    EXPECT_FALSE(store.save(*action));
    EXPECT_EQ(GetCapturedStdout(), "ActionStore.save failed: no such table: actions\n");
    // The action that could not be saved is kept in memory; another one is read from the file.
    EXPECT_TRUE(store.restore(*action));
    CaptureStdout();
    EXPECT_FALSE(store.restore(*sampleAction()));
    EXPECT_EQ(GetCapturedStdout(), "ActionStore.restore failed: no such table: actions\n");
    CaptureStdout();
    store.deleteRow(action->id());
    // Unlike save and restore, a deletion prints nothing when the table is gone.
    EXPECT_EQ(GetCapturedStdout(), "");
}

TEST_F(ActionStoreTest, AFileThatCannotBeOpenedLeavesNoDatabase)
{
    fs::create_directories(file);  // a folder where the file should be
    ActionStore store(file);
    EXPECT_FALSE(store.hasDatabase());
    auto action = sampleAction();
    CaptureStdout();
    EXPECT_FALSE(store.save(*action));
    // Kept in memory until the file can be written; the deletion is kept the same way.
    EXPECT_TRUE(store.restore(*action));
    // The list form must consult the same unsaved values as the single form, and an action listed
    // twice is answered twice.
    EXPECT_EQ(store.restore(std::vector<AutoActionPtr>{action, action}), (std::vector<bool>{true, true}));
    store.deleteRow(action->id());
    // The deletion also has to end the answer from memory, or a deleted action would come back
    // with its old values.
    EXPECT_FALSE(store.restore(*action));
    EXPECT_EQ(store.restore(std::vector<AutoActionPtr>{action, action}), (std::vector<bool>{false, false}));
    // One capture spans the whole sequence. Without a database these calls stay silent, whereas a
    // failing save on an open one prints a line.
    EXPECT_EQ(GetCapturedStdout(), "");
}

TEST_F(ActionStoreTest, LegacyPreferencesAreMigratedOnce)
{
    ActionStore store(file);
    auto action = std::make_shared<AutoAction>("", ActionType::plain(ActionType::Kind::click), "Name");
    action->setGroup("Group");
    preferences.setData("GroupName", R"({"name":"Legacy","clicks":4,"point":"7&8","delay":2})");

    restoreFromStore(*action, store, preferences);
    EXPECT_EQ(action->name(), "Legacy");
    EXPECT_EQ(action->currentClicks(), 4);
    EXPECT_EQ(action->currentPoint(), (Point{7, 8}));
    // The entry goes once its values are in a row. If the save fails it stays, as the last test
    // shows.
    EXPECT_FALSE(preferences.contains("GroupName"));
    EXPECT_EQ(rowCount(action->id()), 1);

    // The next time the row answers.
    auto again = std::make_shared<AutoAction>(action->id(), ActionType::plain(ActionType::Kind::click), "Name");
    // The legacy entry is gone by now, so 4 and "Legacy" can come from nowhere but the row.
    restoreFromStore(*again, store, preferences);
    EXPECT_EQ(again->currentClicks(), 4);
    EXPECT_EQ(again->name(), "Legacy");
}

TEST_F(ActionStoreTest, TheIdentifierKeyComesFirstAndARowWins)
{
    ActionStore store(file);
    auto action = std::make_shared<AutoAction>("", ActionType::plain(ActionType::Kind::click), "N");
    // Both keys fit this action, as its id and as its name without a group. Clicks 3 against 5 and
    // the two names tell which entry was used.
    preferences.setData(action->id(), R"({"name":"by id","clicks":3})");
    preferences.setData("N", R"({"name":"by name","clicks":5})");
    restoreFromStore(*action, store, preferences);
    EXPECT_EQ(action->name(), "by id");
    EXPECT_FALSE(preferences.contains(action->id()));
    EXPECT_TRUE(preferences.contains("N"));

    // With a row, a legacy key is not touched.
    preferences.setData(action->id(), R"({"clicks":8})");
    restoreFromStore(*action, store, preferences);
    // 3 is the value the first migration saved. An 8 would mean that the legacy entry had been
    // applied over the row.
    EXPECT_EQ(action->currentClicks(), 3);
    EXPECT_TRUE(preferences.contains(action->id()));
}

TEST_F(ActionStoreTest, WithoutLegacyDataNothingIsSaved)
{
    ActionStore store(file);
    auto action = std::make_shared<AutoAction>("", ActionType::plain(ActionType::Kind::click), "");
    preferences.set(action->id(), 42);  // not data
    restoreFromStore(*action, store, preferences);
    // A row written here would hold nothing but the action's current values, and since a row wins,
    // it would hide legacy data added later.
    EXPECT_EQ(rowCount(action->id()), 0);
    EXPECT_TRUE(preferences.contains(action->id()));

    // A setting whose key happens to be an action's group and name is text, not data: it is
    // neither read as legacy values nor removed.
    auto named = std::make_shared<AutoAction>("", ActionType::plain(ActionType::Kind::click), "defaultOCRFilter");
    preferences.set("defaultOCRFilter", "binary");
    restoreFromStore(*named, store, preferences);
    EXPECT_EQ(preferences.stringValue("defaultOCRFilter"), "binary");
    EXPECT_EQ(rowCount(named->id()), 0);
}

TEST_F(ActionStoreTest, UnreadableLegacyDataPrintsItsErrorAndIsStillMigrated)
{
    ActionStore store(file);
    // The first text is not JSON at all; the second is valid JSON, but an array instead of an
    // object.
    for (const char* data : {"{not json", "[1, 2]"}) {
        SCOPED_TRACE(data);
        auto action = std::make_shared<AutoAction>("", ActionType::plain(ActionType::Kind::click), "keep");
        preferences.setData(action->id(), data);
        CaptureStdout();
        restoreFromStore(*action, store, preferences);
        std::string out = GetCapturedStdout();
        EXPECT_FALSE(out.empty());
        // The first line break is also the last character, so the output is exactly one line.
        EXPECT_EQ(out.find('\n'), out.size() - 1);  // one line
        EXPECT_EQ(action->name(), "keep");
        // The action's own values are saved and the entry is removed, so the next start finds a
        // row and does not report the same error again.
        EXPECT_EQ(rowCount(action->id()), 1);
        EXPECT_FALSE(preferences.contains(action->id()));
    }
}

TEST_F(ActionStoreTest, ALegacyEntryStaysWhenItsValuesCouldNotBeSaved)
{
    ActionStore store(file);
    exec(R"(DROP TABLE "actions")");
    auto action = std::make_shared<AutoAction>("", ActionType::plain(ActionType::Kind::click), "");
    preferences.setData(action->id(), R"({"clicks":4})");
    CaptureStdout();
    restoreFromStore(*action, store, preferences);
    std::string out = GetCapturedStdout();
    EXPECT_NE(out.find("ActionStore.save failed: "), std::string::npos);
    // The values that could not be saved are held in memory and end with the process, so the entry
    // must remain as their lasting copy.
    EXPECT_TRUE(preferences.contains(action->id()));
}

}  // namespace
}  // namespace zemblaro

/*
 * Checks a store that keeps captured table rows in one SQLite file per table identifier. Tests
 * append rows through the store, read them back through its queries, and use direct SQLite
 * connections to plant values, hold locks or inspect the file. The first groups cover column
 * naming, filters, sorting, paging and CSV text. The later ones cover deletes and file replacement
 * between reads, threads that wait for each other's locks, and recovery after a process is killed
 * in the middle of a transaction.
 */
#include "stores/TableCaptureStore.h"

#include "support/Subprocess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <future>
#include <limits>
#include <thread>

namespace zemblaro {
namespace {

namespace fs = std::filesystem;
using Rows = std::vector<std::vector<std::string>>;
using Names = std::vector<std::string>;

constexpr const char* kTable = "6F1C2B9A-0D3E-4F5A-8B7C-112233445566";
constexpr const char* kTime = "2026-03-02 09:15:00";

class TableCaptureStoreTest : public ::testing::Test
{
protected:
    testing::TempDir dir;
    TableCaptureStore store{dir.path() / "tables"};

    // Dereferences without a check, which holds because kTable is an identifier the store accepts.
    fs::path file() const { return *store.filePath(kTable); }

    // Appends rows that each hold one value in a column "v".
    void appendValues(const std::vector<std::optional<std::string>>& values)
    {
        // The store creates the file and the column, and the rows then go in directly, because the
        // store itself would write a missing value as empty text and never as NULL.
        ASSERT_EQ(store.append(kTable, kTime, {}, {"v"}, {{"seed"}}), 1);
        SQLite::Database db(file().string(), SQLite::OPEN_READWRITE);
        // Also clears rows from an earlier call, so a test can call this helper twice and start
        // clean. Row numbers do not start again: the seed row has used number 1, so the first
        // value here gets 2.
        db.exec("DELETE FROM \"rows\"");
        for (const auto& v : values) {
            SQLite::Statement st(db, "INSERT INTO \"rows\" (datetime, v) VALUES ('t', ?)");
            // A parameter left unbound is NULL in SQLite.
            if (v)
                st.bind(1, *v);
            st.exec();
        }
    }

    // Picks one cell from each row; at() throws if a row is shorter than asked for.
    Names column(const Rows& rows, std::size_t i = 0) const
    {
        Names out;
        for (const auto& r : rows)
            out.push_back(r.at(i));
        return out;
    }
};

TEST_F(TableCaptureStoreTest, AppendOfNoRowsCreatesNoFile)
{
    // Variables and headers alone are not enough to create a file. The path can still be worked
    // out, as the file name check shows.
    EXPECT_EQ(store.append(kTable, kTime, {{"a", "1"}}, {"x"}, {}), 0);
    EXPECT_FALSE(store.exists(kTable));
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(file().filename(), std::string("table_") + kTable + ".sqlite");
}

TEST_F(TableCaptureStoreTest, RowsOfDifferentLengthsFollowTheWidestRow)
{
    // The widest row has four cells but there are three headers, so a fourth column is made up.
    // The empty row still counts and is stored.
    Rows rows = {{"a", "b"}, {"1", "2", "3", "4"}, {}};
    EXPECT_EQ(store.append(kTable, kTime, {{"shop", "Mart"}}, {" Name ", "", "Price"}, rows), 3);
    EXPECT_TRUE(store.exists(kTable));
    auto all = store.allRows(kTable);
    // Headers are trimmed. A blank or missing one is named after its position, counted from 1
    // among the headers, hence col2 and col4. Variable columns stand between the time and the
    // cells.
    EXPECT_EQ(all.columns, (Names{"datetime", "shop", "Name", "col2", "Price", "col4"}));
    EXPECT_EQ(all.rows,
              (Rows{{kTime, "Mart", "a", "b", "", ""},
                    {kTime, "Mart", "1", "2", "3", "4"},
                    {kTime, "Mart", "", "", "", ""}}));
    // Missing cells are empty texts, not NULL.
    SQLite::Database db(file().string());
    EXPECT_EQ(db.execAndGet("SELECT COUNT(*) FROM \"rows\" WHERE col4 IS NULL").getInt64(), 0);
    EXPECT_EQ(store.columns(kTable), all.columns);
}

TEST_F(TableCaptureStoreTest, ColumnNamesAreMadeUnique)
{
    std::vector<TableVariableColumn> vars = {{"datetime", "d"}, {"id", "i"}, {" ", "e1"}, {"", "e2"}, {"shop", "s"}};
    EXPECT_EQ(store.append(kTable, kTime, vars, {"shop", "shop"}, {{"x", "y"}}), 1);
    auto all = store.allRows(kTable);
    // The names datetime and id are already used by the table itself, so variables with those
    // names get the suffix _2. Blank variable names become var and are then numbered like other
    // repeats. The headers are named after the variables, so the two shop headers become shop_2
    // and shop_3.
    EXPECT_EQ(all.columns, (Names{"datetime", "datetime_2", "id_2", "var", "var_2", "shop", "shop_2", "shop_3"}));
    EXPECT_EQ(all.rows, (Rows{{kTime, "d", "i", "e1", "e2", "s", "x", "y"}}));
}

TEST_F(TableCaptureStoreTest, NamesDifferingOnlyInCaseGetASuffixSoNoCellIsLost)
{
    // SQLite takes "Name" and "name" for one column; exact comparison would drop the second cell,
    // and a variable column "ID" would write into the row number.
    EXPECT_EQ(store.append(kTable, kTime, {{"ID", "7x"}}, {"Name", "name", "DateTime"}, {{"a", "b", "c"}}), 1);
    auto all = store.allRows(kTable);
    // The table's own id column holds the row number and is not listed, yet it still forces ID to
    // become ID_2.
    EXPECT_EQ(all.columns, (Names{"datetime", "ID_2", "Name", "name_2", "DateTime_2"}));
    EXPECT_EQ(all.rows, (Rows{{kTime, "7x", "a", "b", "c"}}));
    // A later append whose name differs in case only reuses the existing column.
    EXPECT_EQ(store.append(kTable, kTime, {}, {"NAME"}, {{"z"}}), 1);
    EXPECT_EQ(store.columns(kTable).size(), 5u);
    // The value lands in the existing Name column, and the columns this append did not mention
    // read as empty text.
    EXPECT_EQ(store.allRows(kTable).rows.back(), (Names{kTime, "", "z", "", ""}));
}

TEST_F(TableCaptureStoreTest, ControlCharactersAreDroppedFromColumnNames)
{
    // A NUL used to cut the SQL text short, so that every append stored nothing.
    struct Case
    {
        // Names containing NUL are built with an explicit length below, since a plain literal
        // would end at the first NUL.
        std::string given;
        std::string stored;
    } cases[] = {
        {std::string("pri\0ce", 6), "price"},
        {std::string("\0", 1), "col3"},
        {"\x01shop\x7F", "shop"},
        {" \x1B[31m red ", "[31m red"},
        {"line\nbreak\ttab", "linebreaktab"},
        {"\xC2\x85next\xC2\x9F", "next"},  // C1 controls
        {"Pr\xC3\xA9is \xE2\x82\xAC", "Pr\xC3\xA9is \xE2\x82\xAC"},
    };

    // One ordinary header comes first, which puts the header made of a single NUL third. It is
    // blank once cleaned and so becomes col3.
    Names given = {"first"};
    Names expected = {"datetime", "var", "first"};
    for (const auto& c : cases) {
        given.push_back(c.given);
        expected.push_back(c.stored);
    }
    // Two NULs leave an empty name, which is handled like a blank variable name and becomes var.
    const std::vector<TableVariableColumn> vars = {{std::string("\0\0", 2), "v"}};
    const Names row(given.size(), "x");
    EXPECT_EQ(store.append(kTable, kTime, vars, given, {row, row}), 2);
    EXPECT_EQ(store.columns(kTable), expected);
    EXPECT_EQ(store.count(kTable, {}), 2);
    // The same raw names must lead to the same columns again. If they were compared before
    // cleaning, this append would add columns or lose cells.
    EXPECT_EQ(store.append(kTable, kTime, vars, given, {row}), 1);
    EXPECT_EQ(store.columns(kTable), expected);
}

TEST_F(TableCaptureStoreTest, AFailingInsertSkipsOnlyItsRow)
{
    ASSERT_EQ(store.append(kTable, kTime, {}, {"v"}, {{"0"}}), 1);
    {
        SQLite::Database db(file().string(), SQLite::OPEN_READWRITE);
        // RAISE(ABORT) undoes just the failing statement and leaves the surrounding transaction
        // open, so the rows before and after it can still be stored.
        db.exec("CREATE TRIGGER refuse BEFORE INSERT ON \"rows\" WHEN NEW.v = 'bad' BEGIN SELECT RAISE(ABORT, 'no'); "
                "END");
    }
    // The result counts rows stored, not rows given: three of five.
    EXPECT_EQ(store.append(kTable, kTime, {}, {"v"}, {{"1"}, {"bad"}, {"2"}, {"bad"}, {"3"}}), 3);
    EXPECT_EQ(column(store.allRows(kTable).rows, 1), (Names{"0", "1", "2", "3"}));
}

TEST_F(TableCaptureStoreTest, RenamedColumnAddsAColumnAndKeepsTheOld)
{
    ASSERT_EQ(store.append(kTable, "t1", {}, {"a", "b", "c"}, {{"1", "2", "3"}}), 1);
    ASSERT_EQ(store.append(kTable, "t2", {}, {"a", "b", "price"}, {{"4", "5", "6"}}), 1);
    auto all = store.allRows(kTable);
    EXPECT_EQ(all.columns, (Names{"datetime", "a", "b", "c", "price"}));
    // Cells go to columns by name, not by position. The third cell of the second row belongs to
    // price, so c stays empty there, and price is empty in the older row.
    EXPECT_EQ(all.rows, (Rows{{"t1", "1", "2", "3", ""}, {"t2", "4", "5", "", "6"}}));
}

TEST_F(TableCaptureStoreTest, TextFiltersMatchTheirCharactersLiterally)
{
    // The values pair each LIKE special character with a near miss: 50% with 500, a_b with axb,
    // and a backslash with the same text without it.
    appendValues({"50%", "500", "a_b", "axb", "AXB", "c:\\dir", "c:dir", std::nullopt, ""});

    struct Case
    {
        std::string needle;
        Names matches;
    };

    // A filter finds its text anywhere in the value and ignores the case of ASCII letters, so x
    // finds both axb and AXB. An empty filter matches the empty text but not NULL, which leaves
    // eight of the nine rows.
    const Case cases[] = {
        {"50%", {"50%"}},
        {"a_b", {"a_b"}},
        {"x", {"axb", "AXB"}},
        {"\\", {"c:\\dir"}},
        {"%", {"50%"}},
        {"", {"50%", "500", "a_b", "axb", "AXB", "c:\\dir", "c:dir", ""}},
    };
    for (const auto& c : cases) {
        RowConditions cond;
        cond.textFilters = {{"v", c.needle}};
        // Without a sort column the rows come in the order they were added, and a limit of -1
        // means no limit.
        EXPECT_EQ(column(store.page(kTable, {"v"}, cond, std::nullopt, true, -1, 0)), c.matches) << c.needle;
        EXPECT_EQ(store.count(kTable, cond), static_cast<std::int64_t>(c.matches.size())) << c.needle;
    }
    RowConditions both;
    // Several filters on one column must all match: a and b together find a_b, axb and AXB.
    both.textFilters = {{"v", "a"}, {"v", "b"}};
    EXPECT_EQ(store.count(kTable, both), 3);
}

TEST_F(TableCaptureStoreTest, RangeIsAnInclusiveTextComparison)
{
    ASSERT_EQ(store.append(kTable, "2026-03-01 09:00:00", {}, {"v"}, {{"a"}}), 1);
    ASSERT_EQ(store.append(kTable, "2026-03-02 10:00:00", {}, {"v"}, {{"b"}}), 1);
    ASSERT_EQ(store.append(kTable, "2026-03-03 11:00:00", {}, {"v"}, {{"c"}}), 1);
    RowConditions cond;
    // Both bounds equal the time of a stored row, so the result shows that each end is included.
    // Comparing as text works because every part of the time has a fixed width, largest unit
    // first.
    cond.rangeColumn = "datetime";
    cond.rangeStart = "2026-03-02 10:00:00";
    cond.rangeEnd = "2026-03-03 11:00:00";
    EXPECT_EQ(column(store.page(kTable, {"v"}, cond, std::nullopt, true, -1, 0)), (Names{"b", "c"}));
    // With the end removed the start still applies and combines with the text filter: rows b and c
    // are in range, and C matches c alone.
    cond.rangeEnd.reset();
    cond.textFilters = {{"v", "C"}};
    EXPECT_EQ(store.count(kTable, cond), 1);
    // Without a range column the bounds are ignored.
    RowConditions ignored;
    // Applied to the time column, this bound would shut out all three rows.
    ignored.rangeStart = "2099";
    EXPECT_EQ(store.count(kTable, ignored), 3);
}

TEST_F(TableCaptureStoreTest, SortReadsNumbersFirstThenTextWithoutCase)
{
    appendValues({"abc", "10", std::nullopt, "9", ""});
    // Numbers compare by value, so 9 comes before 10, although as text it would come after. In
    // ascending order values that are not numbers come before these numbers, with the empty ones
    // in front.
    EXPECT_EQ(column(store.page(kTable, {"v"}, {}, "v", true, -1, 0)), (Names{"", "", "abc", "9", "10"}));
    EXPECT_EQ(column(store.page(kTable, {"v"}, {}, "v", false, -1, 0)), (Names{"10", "9", "abc", "", ""}));

    appendValues({"b", "B2", "A", "2"});
    // Letter case does not count, so A, b and B2 follow the alphabet. B2 is text even though it
    // contains a digit.
    EXPECT_EQ(column(store.page(kTable, {"v"}, {}, "v", true, -1, 0)), (Names{"A", "b", "B2", "2"}));
}

TEST_F(TableCaptureStoreTest, NullSortsBeforeTheEmptyText)
{
    appendValues({"", std::nullopt});
    SQLite::Database db(file().string(), SQLite::OPEN_READWRITE);
    // NULL and empty text read back the same, so the row number is copied into datetime to tell
    // them apart. The empty text was inserted as row 2 and NULL as row 3, so 3 must come first.
    db.exec("UPDATE \"rows\" SET datetime = CAST(id AS TEXT)");
    auto rows = store.page(kTable, {"datetime", "v"}, {}, "v", true, -1, 0);
    EXPECT_EQ(column(rows), (Names{"3", "2"}));
}

TEST_F(TableCaptureStoreTest, LimitsAndOffsets)
{
    appendValues({"1", "2", "3", "4", "5"});
    // Without a limit the offset of 3 is ignored and all five rows come back.
    EXPECT_EQ(column(store.page(kTable, {"v"}, {}, std::nullopt, true, -1, 3)), (Names{"1", "2", "3", "4", "5"}));
    EXPECT_TRUE(store.page(kTable, {"v"}, {}, std::nullopt, true, 0, 0).empty());
    EXPECT_EQ(column(store.page(kTable, {"v"}, {}, std::nullopt, true, 2, 3)), (Names{"4", "5"}));
    // The offset counts in the sorted order: from 5, 4, 3, 2, 1 one row is skipped and two are
    // taken.
    EXPECT_EQ(column(store.page(kTable, {"v"}, {}, "v", false, 2, 1)), (Names{"4", "3"}));
    EXPECT_TRUE(store.page(kTable, {}, {}, std::nullopt, true, -1, 0).empty());
    // These are the newest three rows, but still listed oldest first. Index 1 skips the time
    // column.
    EXPECT_EQ(column(store.lastRows(kTable, 3).rows, 1), (Names{"3", "4", "5"}));
    EXPECT_EQ(store.lastRows(kTable, 9).rows.size(), 5u);
}

TEST_F(TableCaptureStoreTest, UnknownColumnsGiveEmptyResults)
{
    appendValues({"1"});
    RowConditions cond;
    cond.textFilters = {{"missing", "1"}};
    EXPECT_TRUE(store.page(kTable, {"v"}, cond, std::nullopt, true, -1, 0).empty());
    EXPECT_EQ(store.count(kTable, cond), 0);
    EXPECT_TRUE(store.page(kTable, {"missing"}, {}, std::nullopt, true, -1, 0).empty());
    EXPECT_TRUE(store.page(kTable, {"v"}, {}, "missing", true, -1, 0).empty());
    // SQLite can read an unknown name in double quotes as a text literal. The filter would then
    // search the word missing itself, find miss in it, and match each row, so the store has to
    // check the column name first.
    cond.textFilters = {{"missing", "miss"}};
    EXPECT_EQ(store.count(kTable, cond), 0);
}

// Queries run again on statements kept from before: they must leave no read lock behind for the
// next append (a count stops at its first row) and must see the columns and rows added since.
TEST_F(TableCaptureStoreTest, RepeatedQueriesLetAppendsInAndSeeTheirColumns)
{
    appendValues({"a", "b", "c"});
    EXPECT_EQ(store.count(kTable, {}), 3);
    // A limit of 1 ends the query while further rows are left, which is where a statement that is
    // not reset would keep its read lock.
    EXPECT_EQ(column(store.page(kTable, {"v"}, {}, std::nullopt, true, 1, 0)), (Names{"a"}));
    // Column w does not exist yet, so this query is empty. The same query must work once the
    // append below has added w.
    EXPECT_TRUE(store.page(kTable, {"v", "w"}, {}, std::nullopt, true, -1, 0).empty());

    EXPECT_EQ(store.append(kTable, kTime, {}, {"v", "w"}, {{"d", "x"}}), 1);
    EXPECT_EQ(store.count(kTable, {}), 4);
    EXPECT_EQ(column(store.page(kTable, {"v"}, {}, std::nullopt, true, 1, 0)), (Names{"a"}));
    // Rows stored before w existed read as empty text in it.
    EXPECT_EQ(column(store.page(kTable, {"v", "w"}, {}, std::nullopt, true, -1, 0), 1), (Names{"", "", "", "x"}));
    EXPECT_EQ(store.allRows(kTable).columns, (Names{"datetime", "v", "w"}));
    EXPECT_EQ(store.lastRows(kTable, 1).rows, (Rows{{kTime, "d", "x"}}));
    EXPECT_EQ(store.append(kTable, kTime, {}, {"v"}, {{"e"}}), 1);
    EXPECT_EQ(store.lastRows(kTable, 1).rows, (Rows{{kTime, "e", ""}}));
}

TEST_F(TableCaptureStoreTest, MissingFilesGiveEmptyResults)
{
    EXPECT_TRUE(store.columns(kTable).empty());
    EXPECT_TRUE(store.allRows(kTable).columns.empty());
    // No value means there is no file; a table without rows gives a value holding just the header.
    EXPECT_FALSE(store.recentRows(kTable, 24).has_value());
    EXPECT_TRUE(store.page(kTable, {"datetime"}, {}, std::nullopt, true, -1, 0).empty());
    EXPECT_EQ(store.count(kTable, {}), 0);
    // None of the reads above may create the file as a side effect.
    EXPECT_FALSE(fs::exists(file()));
}

TEST_F(TableCaptureStoreTest, RecentRowsAsCsv)
{
    using namespace std::chrono;
    auto now = system_clock::now();
    // Row times and the queries below use the same fixed now. With separate clock readings, the
    // row exactly 24 hours old could fall just outside the range.
    auto at = [&](hours h) {
        return TableCaptureStore::timeText(now - h);
    };
    ASSERT_EQ(store.append(kTable, at(hours(30)), {}, {"name", "note"}, {{"old", "x"}}), 1);
    ASSERT_EQ(store.append(kTable, at(hours(24)), {}, {"name", "note"}, {{"edge", "a,b"}}), 1);
    ASSERT_EQ(store.append(kTable, at(hours(1)), {}, {"name", "note"}, {{"new", "say \"hi\"\nbye"}}), 1);

    auto all = store.recentRows(kTable, 0, now);
    ASSERT_TRUE(all);
    EXPECT_EQ(all->count, 3);
    // Zero and negative hours both mean no time limit.
    EXPECT_EQ(store.recentRows(kTable, -2, now)->count, 3);

    auto day = store.recentRows(kTable, 24, now);
    ASSERT_TRUE(day);
    EXPECT_EQ(day->count, 2);
    // The row exactly 24 hours old is included. A cell with a comma, quote or line break is put in
    // quotes and its own quotes are doubled, and no line break follows the last row.
    EXPECT_EQ(day->csv,
              "datetime,name,note\n" + at(hours(24)) + ",edge,\"a,b\"\n" + at(hours(1))
                  + ",new,\"say \"\"hi\"\"\nbye\"");
    // Fractions of an hour count: the newest row is one hour old, so 0.5 misses it and 1.5 finds
    // it.
    EXPECT_EQ(store.recentRows(kTable, 0.5, now)->count, 0);
    EXPECT_EQ(store.recentRows(kTable, 1.5, now)->count, 1);
}

TEST_F(TableCaptureStoreTest, RecentRowsReachingBackPastTheClockReturnEveryRow)
{
    // The year 900 shows whether the start time is padded to four digits. Ten million hours before
    // 2026 is about the year 885, and as text 885 without its zero would sort after both rows and
    // hide them.
    ASSERT_EQ(store.append(kTable, "0900-06-01 00:00:00", {}, {"v"}, {{"old"}}), 1);
    ASSERT_EQ(store.append(kTable, "2026-03-01 09:00:00", {}, {"v"}, {{"new"}}), 1);
    // About 1141 years back (a year below 1000), before the year 1, past the clock, infinite.
    for (double hours : {1e7, 1e8, 1e300, std::numeric_limits<double>::infinity()}) {
        auto csv = store.recentRows(kTable, hours);
        ASSERT_TRUE(csv) << hours;
        EXPECT_EQ(csv->count, 2) << hours;
    }
    // NaN compares false with every number, so it would slip past ordinary range checks; it too
    // returns every row.
    EXPECT_EQ(store.recentRows(kTable, std::nan(""))->count, 2);
}

TEST_F(TableCaptureStoreTest, RecentRowsOfATableWithoutRowsIsTheHeaderAlone)
{
    ASSERT_EQ(store.append(kTable, kTime, {}, {"a,b"}, {{"1"}}), 1);
    // The connection is a temporary that closes at the end of the statement, so the store then
    // reads a file nobody else has open.
    SQLite::Database(file().string(), SQLite::OPEN_READWRITE).exec("DELETE FROM \"rows\"");
    auto csv = store.recentRows(kTable, 24);
    ASSERT_TRUE(csv);
    // The header follows the same quoting rule as the cells, and no line break comes after it.
    EXPECT_EQ(csv->csv, "datetime,\"a,b\"");
    EXPECT_EQ(csv->count, 0);
}

TEST_F(TableCaptureStoreTest, ValuesOfOtherTypesReadAsText)
{
    // No values are given, so this leaves a table with its columns but without rows.
    appendValues({});
    SQLite::Database db(file().string(), SQLite::OPEN_READWRITE);
    // A column without a declared type keeps the types of other programs' values.
    db.exec("ALTER TABLE \"rows\" ADD COLUMN n");
    db.exec("INSERT INTO \"rows\" (datetime, n) VALUES ('a', 42), ('b', 2.0), ('c', 0.1), ('d', -1e300), ('e', NULL),"
            " ('f', x'4142')");
    auto all = store.allRows(kTable);
    EXPECT_EQ(all.columns, (Names{"datetime", "v", "n"}));
    // Index 2 is column n, after datetime and v. A whole real number keeps its .0, NULL becomes
    // empty text, and the bytes 41 and 42 of the blob read as AB.
    EXPECT_EQ(column(all.rows, 2), (Names{"42", "2.0", "0.1", "-1e+300", "", "AB"}));
}

TEST_F(TableCaptureStoreTest, DeleteRemovesTheFileAndItsCompanions)
{
    store.deleteFiles(kTable);  // nothing there: nothing happens
    ASSERT_EQ(store.append(kTable, kTime, {}, {}, {{"1"}}), 1);
    // These stand in for the files SQLite may keep beside a database. Left behind, an old journal
    // or log could be applied to a new file that later takes the same name.
    testing::writeFile(file().string() + "-wal", "w");
    testing::writeFile(file().string() + "-shm", "s");
    testing::writeFile(file().string() + "-journal", "j");
    store.deleteFiles(kTable);
    EXPECT_FALSE(store.exists(kTable));
    EXPECT_FALSE(fs::exists(file().string() + "-journal"));
    EXPECT_FALSE(fs::exists(file().string() + "-wal"));
    EXPECT_FALSE(fs::exists(file().string() + "-shm"));
    // A later append starts a new file whose row numbers begin again.
    ASSERT_EQ(store.append(kTable, kTime, {}, {}, {{"2"}}), 1);
    SQLite::Database db(file().string());
    // The counter for row numbers is kept inside the database file, so it goes away with it.
    EXPECT_EQ(db.execAndGet("SELECT id FROM \"rows\"").getInt64(), 1);
}

TEST_F(TableCaptureStoreTest, ReadsFollowTheFileThroughChangesDeletesAndReplacements)
{
    // Reads keep their connection between calls; every way the file changes under it must still
    // show in the next read.
    ASSERT_EQ(store.append(kTable, kTime, {}, {"v"}, {{"1"}}), 1);
    // This read opens the connection that the later reads could go on using, so it has to come
    // before the changes.
    EXPECT_EQ(store.count(kTable, {}), 1);
    ASSERT_EQ(store.append(kTable, kTime, {}, {"v", "w"}, {{"2", "x"}}), 1);
    EXPECT_EQ(store.count(kTable, {}), 2);
    EXPECT_EQ(store.columns(kTable), (Names{"datetime", "v", "w"}));

    store.deleteFiles(kTable);
    // On POSIX systems an open connection can still read a file that has been unlinked, so a kept
    // one would go on counting the two old rows.
    EXPECT_EQ(store.count(kTable, {}), 0);
    ASSERT_EQ(store.append(kTable, kTime, {}, {"u"}, {{"new"}}), 1);
    EXPECT_EQ(store.columns(kTable), (Names{"datetime", "u"}));
    EXPECT_EQ(column(store.allRows(kTable).rows, 1), Names{"new"});

    // Removed by another store on the same folder, then made again.
    TableCaptureStore other(dir.path() / "tables");
    // The delete does not go through the first store, which has to notice the change from the file
    // itself.
    other.deleteFiles(kTable);
    EXPECT_EQ(store.count(kTable, {}), 0);
    ASSERT_EQ(other.append(kTable, kTime, {}, {"t"}, {{"a"}, {"b"}}), 2);
    EXPECT_EQ(store.count(kTable, {}), 2);
    EXPECT_EQ(store.columns(kTable), (Names{"datetime", "t"}));

    // Replaced by a rename, as a restore from elsewhere would do it.
    const std::string otherTable = "7A2D3C0B-1E4F-4A6B-9C8D-223344556677";
    ASSERT_EQ(other.append(otherTable, kTime, {}, {"s"}, {{"1"}, {"2"}, {"3"}}), 3);
    // The path exists before and after, but now leads to a different file. Checking merely that
    // the file exists would miss this.
    fs::rename(*other.filePath(otherTable), file());
    EXPECT_EQ(store.count(kTable, {}), 3);
    EXPECT_EQ(store.columns(kTable), (Names{"datetime", "s"}));
}

TEST_F(TableCaptureStoreTest, IdentifiersThatAreNoFileNamesTouchNothing)
{
    // The list covers an empty name, path parts, a dot, a leading hyphen and a name of 65
    // characters. For each of them filePath gives no value, so it must not be dereferenced here.
    for (const auto& bad : Names{"", "../escape", "a/b", "x.sqlite", "-rf", std::string(65, 'A')}) {
        EXPECT_FALSE(store.filePath(bad)) << bad;
        EXPECT_EQ(store.append(bad, kTime, {}, {}, {{"1"}}), 0) << bad;
        EXPECT_FALSE(store.exists(bad));
        EXPECT_TRUE(store.columns(bad).empty());
        store.deleteFiles(bad);
    }
    // is_empty throws if the folder does not exist, so this also needs the store to have created
    // it.
    EXPECT_TRUE(fs::is_empty(store.dir()));
    EXPECT_FALSE(fs::exists(dir.path() / "escape.sqlite"));
}

TEST_F(TableCaptureStoreTest, AppendWaitsForAReaderInsteadOfLosingRows)
{
    ASSERT_EQ(store.append(kTable, kTime, {}, {"v"}, {{"0"}}), 1);
    SQLite::Database reader(file().string(), SQLite::OPEN_READWRITE);
    // An exclusive transaction keeps other connections from reading or writing the file until it
    // ends.
    reader.exec("BEGIN EXCLUSIVE");
    auto pending = std::async(std::launch::async, [&] {
        return store.append(kTable, kTime, {}, {"v"}, {{"1"}, {"2"}, {"3"}});
    });
    // The append cannot finish while the other connection holds the file.
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    // This has to come within the store's busy timeout, or the waiting append would give up.
    // Afterwards all three rows are stored beside the first.
    reader.exec("COMMIT");
    EXPECT_EQ(pending.get(), 3);
    EXPECT_EQ(store.count(kTable, {}), 4);
}

TEST_F(TableCaptureStoreTest, ADeleteWaitsForARunningAppendAndLaterRowsGoToANewFile)
{
    ASSERT_EQ(store.append(kTable, kTime, {}, {"v"}, {{"seed"}}), 1);
    // Held by pointer so that the connection can be closed in the middle of the test, before the
    // delete finishes.
    auto holder = std::make_unique<SQLite::Database>(file().string(), SQLite::OPEN_READWRITE);
    holder->exec("BEGIN EXCLUSIVE");
    auto running = std::async(std::launch::async, [&] { return store.append(kTable, kTime, {}, {"v"}, {{"during"}}); });
    // The append must be known to be waiting before the delete starts; otherwise the delete could
    // run first and the test would check a different order.
    ASSERT_EQ(running.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    auto deleting = std::async(std::launch::async, [&] { store.deleteFiles(kTable); });
    // The file may not go while the append still writes to it.
    EXPECT_EQ(deleting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    holder->exec("COMMIT");
    holder.reset();
    // The waiting append does store its row, and the delete then removes it with the file. Both
    // calls succeed in the order they began.
    EXPECT_EQ(running.get(), 1);
    deleting.get();
    EXPECT_FALSE(store.exists(kTable));
    EXPECT_FALSE(fs::exists(fs::path(file().string() + "-journal")));

    ASSERT_EQ(store.append(kTable, kTime, {}, {"v"}, {{"later"}}), 1);
    auto all = store.allRows(kTable);
    ASSERT_EQ(all.rows.size(), 1u);
    EXPECT_EQ(all.rows[0].back(), "later");
}

TEST_F(TableCaptureStoreTest, DeletesBetweenAppendsOfAnotherThreadLoseNoLaterRow)
{
    // With 1500 appends the twelve deletes wait for append 107, 214 and so on up to 1285, so about
    // two hundred appends normally remain after the last one.
    constexpr int kAppends = 1500;
    std::atomic<int> started{0};
    std::thread appender([&] {
        for (int i = 0; i < kAppends; ++i) {
            // Set before the append, so the number read by the other thread is that of an append
            // which may already be running.
            started.store(i, std::memory_order_seq_cst);
            store.append(kTable, kTime, {}, {"seq"}, {{std::to_string(i)}});
        }
        started.store(kAppends);
    });
    // Each delete is followed by the first append that began after it had returned.
    int firstAfterLastDelete = 0;
    for (int round = 1; round <= 12; ++round) {
        while (started.load() < round * kAppends / 14)
            std::this_thread::yield();
        store.deleteFiles(kTable);
        // The append whose number is read here may have begun before the delete returned, but the
        // next one cannot have. If the number is 1290, row 1291 and all later ones must survive,
        // while 1290 may or may not.
        firstAfterLastDelete = started.load() + 1;
        (void)store.count(kTable, {});
    }
    appender.join();

    auto all = store.allRows(kTable);
    if (all.rows.empty()) {
        // The last delete came after the last capture had begun.
        EXPECT_GE(firstAfterLastDelete, kAppends);
        return;
    }
    auto seq = std::find(all.columns.begin(), all.columns.end(), "seq");
    ASSERT_NE(seq, all.columns.end());
    const auto at = static_cast<std::size_t>(seq - all.columns.begin());
    // What remains is one unbroken run of captures up to the last one, reaching back at least to
    // the first capture that began after the last delete.
    const int first = std::stoi(all.rows.front()[at]);
    EXPECT_LE(first, firstAfterLastDelete);
    // The number of rows must match the run from the first survivor to 1499. A first row of 1290
    // calls for 210 rows, and the loop below then checks that no number is missing or out of
    // order.
    ASSERT_EQ(static_cast<int>(all.rows.size()), kAppends - first);
    for (std::size_t i = 0; i < all.rows.size(); ++i)
        EXPECT_EQ(all.rows[i][at], std::to_string(first + static_cast<int>(i)));
    // Correct rows alone would not show damage to the file's structure, so SQLite checks that
    // itself.
    SQLite::Database check(file().string(), SQLite::OPEN_READONLY);
    EXPECT_EQ(check.execAndGet("PRAGMA integrity_check").getString(), "ok");
}

TEST_F(TableCaptureStoreTest, AReaderSeesEachCaptureWholeOrNotAtAll)
{
    constexpr int kCaptures = 20;
    constexpr int kRowsPerCapture = 100;
    Rows capture;
    for (int i = 0; i < kRowsPerCapture; ++i)
        capture.push_back({std::to_string(i)});
    // The first capture is stored before the reader starts, because a read-only connection cannot
    // create the file or the table.
    ASSERT_EQ(store.append(kTable, kTime, {}, {"v"}, capture), kRowsPerCapture);

    std::atomic<bool> writing{true};
    // The reader thread alone writes to this, and the test looks at it only after the join, so it
    // needs no lock.
    std::vector<std::int64_t> partial;
    std::thread reader([&] {
        // A connection of its own, kept open, reads as often as it can.
        SQLite::Database db(file().string(), SQLite::OPEN_READONLY);
        db.setBusyTimeout(TableCaptureStore::busyTimeoutMs);
        while (writing) {
            try {
                const std::int64_t seen = db.execAndGet("SELECT COUNT(*) FROM \"rows\"").getInt64();
                // Captures have 100 rows each, so a count such as 250 would mean that a reader saw
                // half of one.
                if (seen % kRowsPerCapture != 0)
                    partial.push_back(seen);
            } catch (const SQLite::Exception&) {
                // Busy beyond the timeout: nothing was seen.
            }
        }
    });
    for (int i = 1; i < kCaptures; ++i)
        EXPECT_EQ(store.append(kTable, kTime, {}, {"v"}, capture), kRowsPerCapture);
    // The reader loops until this is cleared, so it must happen before the join.
    writing = false;
    reader.join();
    EXPECT_TRUE(partial.empty()) << partial.size() << " counts saw part of a capture";
    EXPECT_EQ(store.count(kTable, {}), kCaptures * kRowsPerCapture);
    // The rows keep their order within and across captures.
    Names expected;
    // The expected column is 0 to 99 repeated twenty times, which also shows rows of two captures
    // being mixed or swapped.
    for (int i = 0; i < kCaptures; ++i)
        for (const auto& row : capture)
            expected.push_back(row[0]);
    const CapturedRows all = store.allRows(kTable);
    const auto v = std::find(all.columns.begin(), all.columns.end(), "v");
    ASSERT_NE(v, all.columns.end());
    EXPECT_EQ(column(all.rows, static_cast<std::size_t>(v - all.columns.begin())), expected);
}

TEST_F(TableCaptureStoreTest, QueriesWaitForAWriterAndTheFileIsPrivate)
{
    ASSERT_EQ(store.append(kTable, kTime, {}, {"v"}, {{"1"}}), 1);
    // The mask leaves the read, write and execute bits for owner, group and others, so the file
    // must be readable and writable by its owner and nobody else.
    EXPECT_EQ(fs::status(file()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    SQLite::Database writer(file().string(), SQLite::OPEN_READWRITE);
    writer.exec("BEGIN EXCLUSIVE");
    // The row is written but not committed. A count that did not wait could at best see one row,
    // so the 2 below shows that it waited for the commit.
    writer.exec("INSERT INTO \"rows\" (datetime, v) VALUES ('t', '2')");
    auto pending = std::async(std::launch::async, [&] { return store.count(kTable, {}); });
    EXPECT_EQ(pending.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    writer.exec("COMMIT");
    EXPECT_EQ(pending.get(), 2);
}

// Names the environment variable through which the parent test hands its folder to the child.
constexpr const char* kChildFolder = "ZEMBLARO_TEST_TABLES_FOLDER";
// Holds the rows as they read back. The time comes first, so the child appends cells 1 and 2, and
// the parent compares whole rows.
const Rows kCommitted = {{kTime, "1", "one"}, {kTime, "2", "two"}, {kTime, "3", "three"}};

// Run by the test below in a child: commits three rows through the store, then is killed in the
// middle of a transaction that has written pages of the file, leaving a hot rollback journal.
TEST(TableCaptureStoreChild, DISABLED_KilledDuringAnAppend)
{
    const char* folder = std::getenv(kChildFolder);
    // Keeps the test from killing the whole run when someone enables disabled tests without
    // setting the folder.
    if (!folder)
        GTEST_SKIP() << "only run as a child";
    TableCaptureStore store{fs::path(folder)};
    for (const auto& row : kCommitted)
        ASSERT_EQ(store.append(kTable, kTime, {}, {"n", "word"}, {{row[1], row[2]}}), 1);
    SQLite::Database db(store.filePath(kTable)->string(), SQLite::OPEN_READWRITE);
    db.exec("PRAGMA cache_size = 4");  // small, so that the transaction spills into the file
    db.exec("BEGIN");
    // Changes a committed row as well, so the rollback has to bring row 2 back and not merely drop
    // the new rows.
    db.exec("DELETE FROM \"rows\" WHERE n = '2'");
    SQLite::Statement insert(db, "INSERT INTO \"rows\" (datetime, n, word) VALUES ('later', ?, ?)");
    // About a million bytes of text go through a cache of four pages, so changed pages have to be
    // written to the file before any commit.
    for (int i = 0; i < 2000; ++i) {
        // SQLite refuses new bindings on a statement that has run and has not been reset.
        insert.reset();
        insert.bind(1, i);
        insert.bind(2, std::string(500, 'u'));
        insert.exec();
    }
    // This signal cannot be caught, so no destructor runs to roll back the transaction or remove
    // the journal.
    std::raise(SIGKILL);
}

TEST(TableCaptureStoreRecovery, AJournalLeftByAKilledAppendIsRolledBackBeforeReading)
{
    testing::TempDir dir;
    // The test program starts itself with a filter for the one child test. The second flag is
    // needed because names that begin with DISABLED_ are otherwise skipped, and the folder is
    // passed in the environment.
    auto result = testing::runProcess({testing::selfExecutable(),
                                       "--gtest_filter=TableCaptureStoreChild.DISABLED_KilledDuringAnAppend",
                                       "--gtest_also_run_disabled_tests"},
                                      {{kChildFolder, dir.path().string()}},
                                      "",
                                      std::chrono::seconds(60));
    ASSERT_TRUE(result.started);
    ASSERT_TRUE(result.finished) << result.output;
    // A filter that matches nothing also ends quietly, so the output must show that the child test
    // really started.
    ASSERT_NE(result.output.find("[ RUN      ] TableCaptureStoreChild"), std::string::npos) << result.output;
    EXPECT_EQ(result.exitCode, -1) << result.output;  // killed, not ended
    TableCaptureStore store{dir.path()};
    const fs::path journal = store.filePath(kTable)->string() + "-journal";
    // Without a journal that has content there would be nothing to recover, and the checks below
    // would pass without proving anything.
    ASSERT_TRUE(fs::exists(journal));
    ASSERT_GT(fs::file_size(journal), 0u);

    // This is the first read after the kill. SQLite rolls the file back from the journal before it
    // returns data, which needs write access even for a query.
    EXPECT_EQ(store.columns(kTable), (Names{"datetime", "n", "word"}));
    EXPECT_EQ(store.allRows(kTable).rows, kCommitted);
    // The journal goes once the rollback is complete; the remaining queries then work on the
    // recovered file and must agree on the three rows.
    EXPECT_FALSE(fs::exists(journal));
    EXPECT_EQ(store.lastRows(kTable, 2).rows, (Rows{kCommitted[1], kCommitted[2]}));
    EXPECT_EQ(store.count(kTable, {}), 3);
    EXPECT_EQ(store.page(kTable, {"word"}, {}, std::nullopt, true, -1, 0), (Rows{{"one"}, {"two"}, {"three"}}));
    auto recent = store.recentRows(kTable, 0);
    ASSERT_TRUE(recent);
    EXPECT_EQ(recent->count, 3);
}

}  // namespace
}  // namespace zemblaro

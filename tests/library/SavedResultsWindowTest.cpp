/*
 * Drives the saved-results window through its own widgets and test hooks, and checks paging,
 * filters, date range, sorting, CSV export and reuse of an open window. A test appends rows to the
 * fixture's captures, opens the window on them and compares its rows and footer. Loading finishes
 * in the event loop, so after a change the tests pump events until the window is no longer
 * loading, and only then read the rows. Open windows are found by table id across tests, which is
 * why the fixture removes a leftover one when it is destroyed.
 */
#include "library/SavedResultsWindow.h"

#include "library/CsvExport.h"
#include "library/TablesFixture.h"

#include <QCheckBox>
#include <QDateEdit>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace zemblaro {
namespace {

using namespace zemblaro::testing;

// One id serves all the tests here, so a window that outlived its test would be handed to the next
// one by show.
constexpr const char* kTable = "6F1C2B9A-0D3E-4F5A-8B7C-112233445566";

class SavedResultsWindowTest : public ::testing::Test, protected TablesFixture
{
protected:
    // This body runs before the TablesFixture base is destroyed, so the window goes before the
    // captures it was opened on. A test that already closed its window finds nothing here to
    // delete.
    ~SavedResultsWindowTest() override
    {
        if (auto* open = TableResultsWindowController::openWindow(kTable))
            delete open;
    }

    // Rows appended before this call are part of the first page. The wait uses EXPECT because
    // ASSERT can't be used in a function that returns a value.
    TableResultsWindowController& open(const std::string& title = "Sales")
    {
        auto* window = TableResultsWindowController::show(captures, kTable, title);
        EXPECT_TRUE(pumpUntil([&] { return !window->isLoading(); }));
        return *window;
    }

    static bool settled(TableResultsWindowController& w) { return !w.isLoading(); }

    static std::string footer(TableResultsWindowController& w) { return w.footer()->text().toStdString(); }

    // Index 0 is the datetime column, so the first captured column is 1. Only loaded rows are
    // seen, and the index isn't checked.
    static std::vector<std::string> column(TableResultsWindowController& w, std::size_t index)
    {
        std::vector<std::string> out;
        for (const auto& row : w.rows())
            out.push_back(row[index]);
        return out;
    }

    // Scrolls to the end again and again until every row is loaded.
    static void scrollToEnd(TableResultsWindowController& w)
    {
        // The scroll sits inside the condition because each loaded page makes the table longer and
        // moves its end. A timeout isn't reported here; the caller's row count shows it.
        pumpUntil(
            [&] {
                w.tableView()->scrollToBottom();
                return !w.hasMore() && settled(w);
            },
            std::chrono::seconds(60));
    }
};

TEST_F(SavedResultsWindowTest, PagesAsItScrollsAndStopsAtTheEnd)
{
    appendRows(kTable, 135);
    auto& w = open();
    // Loaded before the first layout: the smallest page.
    EXPECT_EQ(w.pageSize(), 20);
    EXPECT_EQ(w.rows().size(), 20u);
    // While rows remain to be loaded the footer shows loaded and total; once all are loaded, only
    // the total.
    EXPECT_EQ(footer(w), "20 / 135 rows");
    EXPECT_EQ(w.windowTitle().toStdString(), "Saved Results — Sales");
    ASSERT_EQ(w.columns(), (std::vector<std::string>{"datetime", "name", "amount"}));
    saveScreenshot(w, "saved_results_window");

    scrollToEnd(w);
    EXPECT_EQ(w.rows().size(), 135u);
    EXPECT_EQ(footer(w), "135 rows");
    EXPECT_EQ(w.rows().back()[1], "row134");
    const int queries = w.pageQueries();
    w.tableView()->scrollToBottom();
    pumpEvents();
    EXPECT_EQ(w.pageQueries(), queries);  // nothing is asked after the end

    // Later first pages cover the visible height plus five rows.
    w.loadFirstPage();
    ASSERT_TRUE(pumpUntil([&] { return settled(w); }));
    const int visible = w.tableView()->viewport()->height();
    // Adding 21 before dividing by 22 rounds up, so a partly visible row counts. A height of 500
    // gives 521 / 22 = 23, plus 5 is 28; a height of 300 gives 14 + 5 = 19, which the minimum
    // raises to 20.
    const int expected = std::max(20, (visible + 21) / 22 + 5);
    EXPECT_EQ(w.pageSize(), expected);
}

TEST_F(SavedResultsWindowTest, FiltersMatchLiterallyAndCombine)
{
    // The names come in pairs that differ only under wildcard matching: as SQL LIKE patterns, 50%
    // would also find 500 and a_b would also find axb.
    captures.append(kTable,
                    "2024-03-05 10:00:00",
                    {},
                    {"name", "amount"},
                    {{"50%", "3"}, {"500", "3"}, {"a_b", "ok"}, {"axb", "ok"}, {"OK then", "13"}, {"ok", "4"}});
    auto& w = open();
    // A failed ASSERT leaves only this lambda, so the test itself would go on to the next check.
    auto type = [&](int index, const char* text) {
        w.filterFields()[static_cast<std::size_t>(index)]->setText(QString::fromUtf8(text));
        ASSERT_TRUE(pumpUntil([&] { return settled(w); }));
    };
    // A filter of blanks alone counts as no filter, so all six rows stay.
    type(1, " \t ");
    EXPECT_EQ(w.rows().size(), 6u);
    type(1, "50%");
    EXPECT_EQ(column(w, 1), (std::vector<std::string>{"50%"}));
    type(1, "a_b");
    EXPECT_EQ(column(w, 1), (std::vector<std::string>{"a_b"}));
    // Matching ignores case and finds the text anywhere in the value. The rows with ok as their
    // amount stay out, since a field filters its own column only.
    type(1, "ok");
    EXPECT_EQ(column(w, 1), (std::vector<std::string>{"OK then", "ok"}));
    // The amount filter alone would match 3, 3 and 13. Together with the name filter only the row
    // with 13 is left, so the filters are joined by "and".
    type(2, "3");
    EXPECT_EQ(column(w, 1), (std::vector<std::string>{"OK then"}));
    EXPECT_EQ(footer(w), "1 rows");

    // Refresh keeps the filters while the columns stay; a new column clears them.
    w.reload();
    ASSERT_TRUE(pumpUntil([&] { return settled(w); }));
    EXPECT_EQ(w.filterFields()[1]->text(), "ok");
    EXPECT_EQ(w.rows().size(), 1u);
    // The third captured column makes four with datetime, hence four empty filters, and the new
    // row joins the six old ones.
    captures.append(kTable, "2024-03-05 10:00:00", {}, {"name", "amount", "extra"}, {{"z", "1", "e"}});
    TableResultsWindowController::reloadIfOpen(kTable);
    ASSERT_TRUE(pumpUntil([&] { return settled(w); }));
    EXPECT_EQ(w.filters(), (std::vector<std::string>(4, "")));
    EXPECT_EQ(w.rows().size(), 7u);
}

TEST_F(SavedResultsWindowTest, DateRangeCoversWholeDays)
{
    // The four times lie on both sides of the two midnights that bound 5 March, one second apart
    // at each.
    for (const char* time :
         {"2024-03-04 23:59:59", "2024-03-05 00:00:00", "2024-03-05 23:59:59", "2024-03-06 00:00:00"})
        captures.append(kTable, time, {}, {"name"}, {{time}});
    auto& w = open();
    auto* startCheck = w.findChild<QCheckBox*>("startCheck");
    auto* startPicker = w.findChild<QDateEdit*>("startPicker");
    auto* endCheck = w.findChild<QCheckBox*>("endCheck");
    auto* endPicker = w.findChild<QDateEdit*>("endPicker");
    EXPECT_FALSE(startPicker->isEnabled());
    startPicker->setDate(QDate(2024, 3, 5));
    endPicker->setDate(QDate(2024, 3, 5));
    ASSERT_TRUE(pumpUntil([&] { return settled(w); }));
    EXPECT_EQ(w.rows().size(), 4u);  // unchecked bounds filter nothing
    startCheck->setChecked(true);
    ASSERT_TRUE(pumpUntil([&] { return settled(w); }));
    EXPECT_TRUE(startPicker->isEnabled());
    // The start day counts from its first second, so only the row from 4 March drops out.
    EXPECT_EQ(column(w, 0),
              (std::vector<std::string>{"2024-03-05 00:00:00", "2024-03-05 23:59:59", "2024-03-06 00:00:00"}));
    endCheck->setChecked(true);
    ASSERT_TRUE(pumpUntil([&] { return settled(w); }));
    // The end day counts to its last second: 23:59:59 stays and the next midnight goes. A bound at
    // the start of the end day would lose the former.
    EXPECT_EQ(column(w, 0), (std::vector<std::string>{"2024-03-05 00:00:00", "2024-03-05 23:59:59"}));
}

TEST_F(SavedResultsWindowTest, HeaderClicksSortNumbersThenTextAndReverse)
{
    // As text, 10 would sort before 2.5 and 9, so this data tells numeric order from text order.
    captures.append(kTable, "2024-03-05 10:00:00", {}, {"v"}, {{"10"}, {"9"}, {"b"}, {"A"}, {"2.5"}});
    auto& w = open();
    // The header needs its real geometry before a click position can be worked out from it.
    ASSERT_TRUE(waitForWindow(w));
    pumpEvents();
    QHeaderView* header = w.tableView()->horizontalHeader();
    const QPoint at(header->sectionViewportPosition(1) + header->sectionSize(1) / 2, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at);
    // Waiting for A in front makes sure the sorted rows have arrived, because the unsorted rows
    // begin with 10. Ascending order puts text before numbers.
    pumpUntil([&] { return settled(w) && column(w, 1).front() == "A"; });
    EXPECT_EQ(column(w, 1), (std::vector<std::string>{"A", "b", "2.5", "9", "10"}));
    // A little apart, so that the two clicks are no double click.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, at + QPoint(20, 0));
    ASSERT_TRUE(pumpUntil([&] { return settled(w) && column(w, 1).front() == "10"; }));
    EXPECT_EQ(column(w, 1), (std::vector<std::string>{"10", "9", "2.5", "b", "A"}));

    // The export follows the window's order.
    const auto file = dir.path() / "sorted.csv";
    // The outer optional tells whether the callback has run, the inner one holds the failure text.
    // An engaged outer with an empty inner means success.
    std::optional<std::optional<std::string>> result;
    w.writeExport(file.string(), [&](std::optional<std::string> failure) { result = failure; });
    ASSERT_TRUE(pumpUntil([&] { return result.has_value(); }));
    EXPECT_EQ(*result, std::nullopt);
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    // The byte order mark is a literal of its own because a hex escape takes in every hex digit
    // that follows, and the d and a of datetime are such digits.
    EXPECT_EQ(text.str(),
              "\xEF\xBB\xBF"
              "datetime,v\r\n2024-03-05 10:00:00,10\r\n2024-03-05 10:00:00,9\r\n2024-03-05 10:00:00,2.5\r\n"
              "2024-03-05 10:00:00,b\r\n2024-03-05 10:00:00,A\r\n");
}

TEST_F(SavedResultsWindowTest, ExportWritesEveryMatchingRowOrReportsTheFailure)
{
    appendRows(kTable, 135);
    auto& w = open("Sales/2024: Q1");
    QString suggested;
    QString chosen = QString::fromStdString((dir.path() / "all.csv").string());
    // The hook reads chosen by reference, so the second export below can be sent elsewhere without
    // a new hook.
    w.chooseExportPath = [&](const QString& name) -> std::optional<QString> {
        suggested = name;
        return chosen;
    };
    std::vector<QString> failures;
    w.showFailure = [&](const QString& message, const QString& detail) {
        failures.push_back(message + "|" + detail);
    };
    w.findChild<QPushButton*>("exportButton")->click();
    // The slash and the colon each become a hyphen, while the space stays.
    EXPECT_EQ(suggested, "Sales-2024- Q1.csv");
    ASSERT_TRUE(pumpUntil([&] { return std::filesystem::exists(dir.path() / "all.csv"); }));
    std::ifstream in(dir.path() / "all.csv", std::ios::binary);
    std::string line;
    int lines = 0;
    while (std::getline(in, line))
        ++lines;
    EXPECT_EQ(lines, 136);  // the header and every row, not only the 20 loaded

    // The folder missing was never created, so the file can't be opened and the failure has to
    // arrive through showFailure.
    chosen = QString::fromStdString((dir.path() / "missing" / "x.csv").string());
    w.findChild<QPushButton*>("exportButton")->click();
    ASSERT_TRUE(pumpUntil([&] { return !failures.empty(); }));
    EXPECT_TRUE(failures[0].startsWith("Couldn't save the CSV file.|"));
}

TEST_F(SavedResultsWindowTest, WithoutRowsTheExportBeepsAndASecondShowBringsTheSameWindow)
{
    auto& w = open("First");
    EXPECT_EQ(footer(w), "0 rows");
    int beeped = 0;
    bool panel = false;
    w.beep = [&] {
        ++beeped;
    };
    w.chooseExportPath = [&](const QString&) -> std::optional<QString> {
        panel = true;
        return std::nullopt;
    };
    // With no rows the beep comes during the call itself, and the path is never asked for.
    w.exportCSV();
    EXPECT_EQ(beeped, 1);
    EXPECT_FALSE(panel);

    appendRows(kTable, 3);
    // A second show for the same id returns the open window and loads its rows afresh, but the
    // first title stays.
    auto* again = TableResultsWindowController::show(captures, kTable, "Second");
    EXPECT_EQ(again, &w);
    ASSERT_TRUE(pumpUntil([&] { return settled(w); }));
    EXPECT_EQ(w.windowTitle().toStdString(), "Saved Results — First");
    EXPECT_EQ(footer(w), "3 rows");
    w.close();
    // Once closed, the window must no longer be found under its id. w may be gone by then, so
    // nothing may use it after this point.
    ASSERT_TRUE(pumpUntil([&] { return TableResultsWindowController::openWindow(kTable) == nullptr; }));
}

}  // namespace
}  // namespace zemblaro

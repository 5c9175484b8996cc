#include "library/TablesWindow.h"

#include "core/TableCaptureSettings.h"
#include "library/SavedResultsWindow.h"
#include "library/TableGridOverlay.h"
#include "library/TablesFixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>
#include <QWindow>

#include <gtest/gtest.h>

namespace zemblaro {
namespace {

using namespace zemblaro::testing;

// The TablesFixture base comes up first, with the application and the stores, and `window` after
// it; on the way down the window goes before the stores it was given.
class TablesWindowTest : public ::testing::Test, protected TablesFixture
{
protected:
    TablesWindowTest()
        : window(services())
    {}

    ~TablesWindowTest() override
    {
        // Results windows are found by table id through a static lookup and belong to no member
        // here. The one a test opens is given `captures`, so it is deleted in the destructor's
        // body, which runs before the base takes that store down.
        for (const auto& t : tables.tables()) {
            if (auto* open = TableResultsWindowController::openWindow(t.id))
                delete open;
        }
    }

    void showWindow()
    {
        window.show();
        // A failed ASSERT returns from this helper alone; the test that called it goes on.
        ASSERT_TRUE(waitForWindow(window));
        pumpEvents();
    }

    std::vector<std::string> sectionTitles() const
    {
        std::vector<std::string> titles;
        // Looks at direct children only, so a widget of the same name deeper in a section does not
        // count as a section.
        for (QWidget* section : window.formStack()->findChildren<QWidget*>("formSection", Qt::FindDirectChildrenOnly))
            titles.push_back(section->property("sectionTitle").toString().toStdString());
        return titles;
    }

    std::string storedAction(const std::string& id)
    {
        // A second store reads what the first wrote to the file.
        TableStore reader(dir.path(), TableStoreLinks{});
        auto t = reader.table(id);
        // An unknown id, or an action without text, gives an empty string.
        return t ? t->captureAction->text.valueOr({}) : std::string();
    }

    TablesWindowController window;
};

TEST_F(TablesWindowTest, WithoutTablesNothingIsSelectedAndDeleteDoesNothing)
{
    showWindow();
    EXPECT_EQ(window.tableView()->count(), 0);
    EXPECT_TRUE(window.emptyLabel()->isVisible());
    EXPECT_EQ(window.emptyLabel()->text(), "No table selected");
    EXPECT_FALSE(window.nameField()->isVisible());
    QMenu menu;
    // Row -1 means no row was hit; with no selection either, the menu gets no actions.
    window.fillContextMenu(menu, -1);
    EXPECT_TRUE(menu.isEmpty());
    window.onDelete();
    EXPECT_TRUE(asked.empty());
    saveScreenshot(window, "tables_window_empty");
}

TEST_F(TablesWindowTest, AddingNamesTablesAfterTheCountAndShowsTheSixSections)
{
    tables.addTable(std::string("Sales"));
    tables.addTable(std::string("New Table 3"));
    showWindow();
    window.findChild<QPushButton*>("addButton")->click();
    pumpEvents();
    ASSERT_EQ(tables.tables().size(), 3u);
    // The number starts from the count, 2 + 1 = 3, and moves on to 4 because "New Table 3" exists.
    EXPECT_EQ(tables.tables().back().name, "New Table 4");
    EXPECT_TRUE(logged("➕ Table added: New Table 4"));
    EXPECT_EQ(window.editingId(), tables.tables().back().id);
    EXPECT_EQ(window.nameField()->text(), "New Table 4");
    EXPECT_TRUE(window.nameField()->hasFocus());
    // The new name has the focus and is fully selected, so typing replaces it at once.
    EXPECT_EQ(window.nameField()->selectedText(), "New Table 4");
    EXPECT_EQ(sectionTitles(),
              (std::vector<std::string>{"Scan Area", "Rows", "Columns", "Grid", "Variables", "Results"}));
    saveScreenshot(window, "tables_window");
}

TEST_F(TablesWindowTest, NamesAreTrimmedUniqueAndStoredWhileTyping)
{
    const auto a = tables.addTable(std::string("Alpha"));
    const auto b = tables.addTable(std::string("Beta"));
    showWindow();
    // Showing the window selects the first table, so the form edits Alpha.
    ASSERT_EQ(window.editingId(), a.id);
    QLineEdit* field = window.nameField();
    field->setFocus();
    field->selectAll();
    // Typed letter by letter: "B" and "Be" are free, "Beta" is taken and skipped silently.
    for (const char* key : {"B", "e", "t", "a"})
        QTest::keyClicks(field, key);
    // Each free spelling was stored as it was typed, "Bet" being the last one. The field runs
    // ahead of the store until the edit is committed.
    EXPECT_EQ(tables.table(a.id)->name, "Bet");
    EXPECT_EQ(field->text(), "Beta");
    EXPECT_FALSE(logged("already exists: Beta"));
    // The commit makes the refusal visible: it is logged, and the field goes back to the stored
    // name.
    window.commitNameEdit();
    EXPECT_TRUE(logged("⚠️ A table with this name already exists: Beta"));
    EXPECT_EQ(field->text(), "Bet");
    EXPECT_EQ(tables.table(a.id)->name, "Bet");

    field->setText("  beta  ");  // differs only in case: accepted, trimmed
    window.commitNameEdit();
    EXPECT_EQ(tables.table(a.id)->name, "beta");
    EXPECT_EQ(window.tableView()->item(0)->text(), "beta");
    // A blank name is not stored; the field returns to the last one.
    field->setText("   ");
    window.commitNameEdit();
    EXPECT_EQ(field->text(), "beta");
    EXPECT_EQ(tables.table(b.id)->name, "Beta");
}

TEST_F(TablesWindowTest, SelectionsShowOneFormOrASummaryAndDeletionAsks)
{
    const auto a = tables.addTable(std::string("Alpha"));
    const auto b = tables.addTable(std::string("Beta"));
    tables.addTable(std::string(""));
    showWindow();
    // A table stored with an empty name is listed under this text.
    EXPECT_EQ(window.tableView()->item(2)->text(), "New Table");
    window.tableView()->selectAll();
    pumpEvents();
    EXPECT_TRUE(window.multiLabel()->isVisible());
    EXPECT_EQ(window.multiLabel()->text(), "3 tables selected");
    // With several tables selected there is no single one to edit, so the form gives way to the
    // summary.
    EXPECT_FALSE(window.editingId().has_value());
    QMenu menu;
    window.fillContextMenu(menu, 1);  // inside the selection: it stays
    ASSERT_EQ(menu.actions().size(), 1);
    EXPECT_EQ(menu.actions()[0]->text(), "Delete Selected");

    window.tableView()->clearSelection();
    window.tableView()->item(0)->setSelected(true);
    window.tableView()->item(1)->setSelected(true);
    window.fillContextMenu(menu, 2);  // outside: it alone
    EXPECT_EQ(menu.actions()[0]->text(), "Delete");
    EXPECT_EQ(window.selectedIds().size(), 1u);

    window.tableView()->clearSelection();
    window.tableView()->item(0)->setSelected(true);
    window.tableView()->item(1)->setSelected(true);
    answer = false;
    window.onDelete();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, "Delete Selected");
    EXPECT_EQ(asked[0].second, "Delete 2 tables and all their saved rows?");
    EXPECT_EQ(tables.tables().size(), 3u);

    // One table: its rows file, snapshot and record go; the first remaining table is selected.
    appendRows(b.id, 2);
    snapshots.save(cv::Mat(4, 4, CV_8UC3, cv::Scalar(1, 2, 3)), b.id);
    window.tableView()->clearSelection();
    window.tableView()->item(1)->setSelected(true);
    answer = true;
    window.onDelete();
    EXPECT_EQ(asked.back().second, "Delete table 'Beta' and all its saved rows?");
    EXPECT_FALSE(tables.table(b.id).has_value());
    EXPECT_FALSE(captures.exists(b.id));
    EXPECT_FALSE(snapshots.image(b.id).has_value());
    EXPECT_TRUE(logged("🗑 Tables deleted: 1"));
    // Beta was the selected table; once it is gone the selection falls to the first one left.
    EXPECT_EQ(window.selectedIds(), (std::vector<std::string>{a.id}));
}

TEST_F(TablesWindowTest, FormEditsAreStoredButBuildingWritesNothing)
{
    const auto a = tables.addTable(std::string("Alpha"));
    const std::string before = storedAction(a.id);
    showWindow();
    pumpEvents();
    // Filling the fields while the form is built must not count as an edit: the text in the file
    // is the same as before the window was shown.
    EXPECT_EQ(storedAction(a.id), before);

    auto* rows = window.findChild<QLineEdit*>("rowCountField");
    ASSERT_NE(rows, nullptr);
    rows->setFocus();
    rows->selectAll();
    // The old number is selected, so the "4" replaces it rather than being added to it.
    QTest::keyClicks(rows, "4");
    ASSERT_TRUE(pumpUntil([&] { return TableCaptureSettings::decode(storedAction(a.id)).rows == 4; }));
    const auto settings = TableCaptureSettings::decode(storedAction(a.id));
    // Four rows need three lines, spread evenly at 1/4, 2/4 and 3/4. The column lines stay as they
    // were.
    EXPECT_EQ(settings.rowLines, (std::vector<double>{0.25, 0.5, 0.75}));
    EXPECT_EQ(settings.colLines, TableCaptureSettings::decode(before).colLines);
    // The grid preview follows the new lines.
    // The view has no meta-object of its own: it is found by its name.
    auto* overlay = static_cast<TableGridOverlayView*>(window.findChild<QWidget*>("tableGridOverlay"));
    ASSERT_NE(overlay, nullptr);
    ASSERT_TRUE(pumpUntil([&] { return overlay->rowLines().size() == 3; }))
        << overlay->rowLines().size() << " " << window.findChildren<TableGridOverlayView*>().size() << " "
        << overlay->colLines().size() << " " << overlay->nameFields().size();
}

TEST_F(TablesWindowTest, CountFieldsClampTypedNumbersAndTheStepperStopsAtItsBounds)
{
    struct Case
    {
        const char* text;
        std::optional<int> value;
    };

    // Whole numbers are held between 1 and 50, with blanks around them and a plus sign allowed.
    // The long one is too big for an int and still gives 50. Text that is no whole number, such as
    // "1.5" or an empty string, gives no value.
    for (const Case& c : {Case{"0", 1},
                          Case{"75", 50},
                          Case{"12", 12},
                          Case{" +7 ", 7},
                          Case{"-3", 1},
                          Case{"99999999999999999999999", 50},
                          Case{"abc", std::nullopt},
                          Case{"", std::nullopt},
                          Case{"1.5", std::nullopt}}) {
        EXPECT_EQ(TableCaptureSections::countFromText(c.text), c.value) << c.text;
    }

    const auto a = tables.addTable(std::string("Alpha"));
    showWindow();
    auto* field = window.findChild<QLineEdit*>("columnCountField");
    auto* stepper = static_cast<CountStepper*>(window.findChild<QWidget*>("columnCountStepper"));
    field->setText("75");
    // setText() does not emit textEdited, so the signal is sent by hand to make the change count
    // as typing.
    emit field->textEdited(field->text());
    EXPECT_EQ(field->text(), "50");
    EXPECT_EQ(stepper->value(), 50);
    EXPECT_EQ(TableCaptureSettings::decode(tables.table(a.id)->captureAction->text.valueOr({})).cols, 50);
    // The stepper stands at its upper bound, so a step up changes nothing; further down the same
    // holds for a step below 1.
    stepper->step(1);
    EXPECT_EQ(field->text(), "50");
    field->setText("abc");
    emit field->textEdited(field->text());
    // Unreadable text stays in the field, so typing can go on, and the stored count keeps its last
    // valid value of 50.
    EXPECT_EQ(field->text(), "abc");
    EXPECT_EQ(TableCaptureSettings::decode(tables.table(a.id)->captureAction->text.valueOr({})).cols, 50);
    field->setText("1");
    emit field->textEdited(field->text());
    stepper->step(-1);
    EXPECT_EQ(stepper->value(), 1);
    stepper->step(1);
    EXPECT_EQ(field->text(), "2");
    EXPECT_EQ(TableCaptureSettings::decode(tables.table(a.id)->captureAction->text.valueOr({})).cols, 2);
}

TEST_F(TablesWindowTest, VariableColumnsAreAddedEditedAndRemoved)
{
    const auto a = tables.addTable(std::string("Alpha"));
    showWindow();
    auto settingsNow = [&] {
        return TableCaptureSettings::decode(tables.table(a.id)->captureAction->text.valueOr({}));
    };
    auto* placeholder = window.findChild<QLabel*>("noVariablesLabel");
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(placeholder->text(), "(No variable columns)");
    auto* add = window.findChild<QPushButton*>("addVariableButton");
    window.findChild<QScrollArea*>("formScroll")->ensureWidgetVisible(add);
    pumpEvents();
    QTest::mouseClick(add, Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return settingsNow().vars.size() == 1; }));
    EXPECT_EQ(settingsNow().vars[0], (TableVariableColumn{"Column 1", ""}));
    auto* value = window.findChild<QLineEdit*>("variableValueField");
    ASSERT_NE(value, nullptr);
    // The new row shows once the loop has run, as it has before a person types into it; the
    // picture below shows it.
    ASSERT_TRUE(pumpUntil([&] { return value->isVisible(); }));
    EXPECT_EQ(value->placeholderText(), "Value (supports {variable})");
    value->setFocus();
    QTest::keyClicks(value, "shop ");
    ASSERT_TRUE(pumpUntil([&] { return settingsNow().vars[0].value == "shop "; })) << settingsNow().vars[0].value;
    saveScreenshot(window, "tables_window_variables");
    window.findChild<QPushButton*>("removeVariableButton")->click();
    EXPECT_TRUE(settingsNow().vars.empty());
    EXPECT_NE(window.findChild<QLabel*>("noVariablesLabel"), nullptr);
}

TEST_F(TablesWindowTest, DeleteDataAsksWithTheCountAndKeepsTheTable)
{
    const auto a = tables.addTable(std::string("T"));
    showWindow();
    auto* erase = window.findChild<QPushButton*>("deleteDataButton");
    ASSERT_NE(erase, nullptr);
    erase->click();
    // With no rows saved there is nothing to confirm: a beep and a log line take the place of the
    // question.
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(asked.empty());
    EXPECT_TRUE(logged("⚠️ No saved data: T"));

    appendRows(a.id, 3);
    auto* results = TableResultsWindowController::show(captures, a.id, "T");
    // The results window loads its rows on its own time, so both the end of loading and the count
    // are awaited.
    ASSERT_TRUE(pumpUntil([&] { return !results->isLoading() && results->totalCount() == 3; }));
    answer = false;
    erase->click();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].first, "Delete Data");
    EXPECT_EQ(asked[0].second, "Delete all 3 saved rows in table 'T'? This can't be undone.");
    EXPECT_EQ(captures.count(a.id, {}), 3);
    answer = true;
    erase->click();
    // The saved rows are gone as a whole, while the table itself stays in its store.
    EXPECT_FALSE(captures.exists(a.id));
    EXPECT_TRUE(logged("🗑 Table data deleted: T (3)"));
    EXPECT_TRUE(tables.table(a.id).has_value());
    // The results window was open during the deletion and follows it without being opened again.
    ASSERT_TRUE(pumpUntil([&] { return !results->isLoading() && results->totalCount() == 0; }));
    EXPECT_EQ(results->footer()->text(), "0 rows");

    window.findChild<QPushButton*>("viewResultsButton")->click();
    // A table has one results window: the button brings up the one already open.
    EXPECT_EQ(TableResultsWindowController::openWindow(a.id), results);
}

TEST_F(TablesWindowTest, ChangesMadeElsewhereReloadKeepingTheRowsSelected)
{
    tables.addTable(std::string("A"));
    tables.addTable(std::string("B"));
    tables.addTable(std::string("C"));
    showWindow();
    window.tableView()->clearSelection();
    window.tableView()->item(1)->setSelected(true);
    window.tableView()->item(2)->setSelected(true);
    pumpEvents();
    // Another originator deletes the first table: rows 1 and 2 are now C and nothing.
    tables.deleteTables({tables.tables().front().id});
    ASSERT_TRUE(pumpUntil([&] { return window.tableView()->count() == 2; }));
    // The selection is kept by row number, not by table. Rows 1 and 2 were B and C; with A gone,
    // row 1 is C and row 2 no longer exists, so C alone is selected.
    EXPECT_EQ(window.selectedIds(), (std::vector<std::string>{tables.tables()[1].id}));
    // The window's own changes leave the form standing.
    QWidget* form = window.findChild<QWidget*>("tableGridPreview");
    // The last argument names the window as the originator of the change. The same preview widget
    // afterwards shows that the form was not rebuilt.
    tables.rename(tables.tables()[1].id, "C2", &window);
    pumpEvents();
    EXPECT_EQ(window.findChild<QWidget*>("tableGridPreview"), form);
}

}  // namespace
}  // namespace zemblaro

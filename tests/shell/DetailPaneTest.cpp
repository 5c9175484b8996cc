/*
 * Checks how typed numbers are read and how the detail pane shows and edits the selected action.
 * The first tests feed text straight to the reading functions. The later ones open an editor on
 * the fixture's stores, select rows, work the widgets by name, and compare the actions, the saved
 * rows and the screen. Selecting a row or changing a kind can replace the form, so widgets are
 * looked up again afterwards. Pumping the Qt loop or advancing the scheduler lets delayed work
 * finish before a check.
 */
#include "shell/DesktopFixture.h"
#include "support/ScopedLocale.h"
#include "ui/NumberField.h"
#include "ui/NumberReading.h"

#include "core/ClickButton.h"
#include "core/Identifier.h"
#include "core/OCRClickPayload.h"
#include "core/OCRSavePayload.h"
#include "core/ScriptImports.h"
#include "detail/ActionDetailBuilder.h"
#include "detail/ActionSymbols.h"
#include "detail/DetailCardHelpers.h"
#include "detail/DetailControlBridges.h"
#include "detail/ScenarioMenus.h"
#include "editor/ViewController.h"
#include "stores/SharedScriptStore.h"
#include "stores/VariableStore.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>
#include <cmath>

using namespace std::chrono_literals;
using namespace zemblaro;
using namespace zemblaro::testing;

namespace {

// White space around the number is ignored, and a digit may be missing on one side of the point
// but not on both: "3." is 3 while "." is nothing. An exponent needs digits, and 1e400 is refused
// because it exceeds the range of a double. Words such as "inf" and hexadecimal forms are refused
// although the C library's own parsing would take them.
TEST(NumberReading, AcceptsFiniteDecimalsOnly)
{
    struct Case
    {
        const char* text;
        std::optional<double> value;
    };

    for (const Case& c : {Case{"90", 90},
                          Case{" 1.5\n", 1.5},
                          Case{"-2", -2},
                          Case{"+.5", 0.5},
                          Case{"1e3", 1000},
                          Case{"3.", 3},
                          Case{"", std::nullopt},
                          Case{"abc", std::nullopt},
                          Case{"1,5", std::nullopt},
                          Case{"inf", std::nullopt},
                          Case{"-infinity", std::nullopt},
                          Case{"nan", std::nullopt},
                          Case{"0x10", std::nullopt},
                          Case{"1e", std::nullopt},
                          Case{"1e400", std::nullopt},
                          Case{".", std::nullopt},
                          Case{"2 3", std::nullopt}}) {
        // The comparison is between optionals, so a refused text must give nothing; a 0 in its
        // place would fail.
        EXPECT_EQ(readFiniteDecimal(c.text), c.value) << c.text;
    }
}

// A field that takes one decimal number reads a decimal comma as the point; nothing else that
// is not a plain decimal reads as a number.
TEST(NumberReading, OneDecimalFieldsReadADecimalComma)
{
    struct Case
    {
        const char* text;
        std::optional<double> value;
    };

    // A single comma is the decimal point, so "1,000" is 1 and not a thousand. Two commas, or a
    // comma together with a point, leave the meaning open and give nothing. The comma must also
    // touch the number: "7 ,25" is refused while white space at the ends is dropped.
    for (const Case& c : {Case{"7,25", 7.25},
                          Case{" 7,25\n", 7.25},
                          Case{"7.25", 7.25},
                          Case{"-0,5", -0.5},
                          Case{",5", 0.5},
                          Case{"7,", 7},
                          Case{"1,5e3", 1500},
                          Case{"1,000", 1},
                          Case{"1,000,000", std::nullopt},
                          Case{"1.000,5", std::nullopt},
                          Case{"1,000.5", std::nullopt},
                          Case{"7 ,25", std::nullopt},
                          Case{",", std::nullopt},
                          Case{"inf", std::nullopt},
                          Case{"nan,5", std::nullopt},
                          Case{"0x1,8", std::nullopt},
                          Case{"abc", std::nullopt},
                          Case{"", std::nullopt}}) {
        EXPECT_EQ(readFieldDecimal(c.text), c.value) << c.text;
    }
}

// The result is in seconds whatever the unit: "1.5" in minutes is 1.5 × 60 = 90. An empty or blank
// field gives the fallback, which is already in seconds, so 15 stays 15 even in minutes. A
// negative number becomes 0 and a huge one kMaxFieldSeconds, while text that is no number gives
// nothing and leaves the fallback unused.
TEST(NumberReading, DurationFieldsStoreBoundedSecondsOrNothing)
{
    struct Case
    {
        const char* text;
        bool minutes;
        double fallback;
        std::optional<double> seconds;
    };

    for (const Case& c : {Case{"2", true, 0, 120},
                          Case{"1.5", true, 0, 90},
                          Case{"1,5", true, 0, 90},
                          Case{"7,25", false, 0, 7.25},
                          Case{"90", false, 0, 90},
                          Case{"abc", false, 0, std::nullopt},
                          Case{"", true, 15, 15},
                          Case{" \t", false, 15, 15},
                          Case{"inf", false, 15, std::nullopt},
                          Case{"nan", true, 3600, std::nullopt},
                          Case{"1.000,5", false, 0, std::nullopt},
                          Case{"-5", false, 15, 0},
                          Case{"-0,5", false, 15, 0},
                          Case{"1e300", true, 0, kMaxFieldSeconds},
                          Case{"9e9", false, 0, kMaxFieldSeconds}}) {
        EXPECT_EQ(secondsFromFieldText(c.text, c.minutes, c.fallback), c.seconds) << c.text;
    }
    // The shown number is read in the unit it was shown in before the change.
    EXPECT_EQ(secondsBeforeUnitChange("90", true, 0), 90);
    // The flag is the unit just chosen, so the text is read in the other one. Here seconds were
    // chosen, so "1.5" was shown in minutes and means 90 seconds.
    EXPECT_EQ(secondsBeforeUnitChange("1.5", false, 0), 90);
    EXPECT_EQ(secondsBeforeUnitChange("1,5", false, 0), 90);
    // The fallback again counts as seconds and is not scaled, although the empty field had stood
    // in minutes.
    EXPECT_EQ(secondsBeforeUnitChange("", false, 15), 15);
    EXPECT_EQ(secondsBeforeUnitChange("abc", true, 0), std::nullopt);
    EXPECT_EQ(secondsBeforeUnitChange("inf", false, 0), std::nullopt);
    // The way back divides by 60 for minutes, 90 / 60 = 1.5, and writes a short decimal: no
    // trailing zeros, and no long tail for 0.1, which a double cannot hold exactly.
    EXPECT_EQ(durationFieldText(90, true), "1.5");
    EXPECT_EQ(durationFieldText(90, false), "90");
    EXPECT_EQ(durationFieldText(0.1, false), "0.1");
    EXPECT_EQ(durationFieldText(7.25, false), "7.25");
}

// In a whole number a comma could be a decimal or a thousands separator: it is no number.
TEST(NumberReading, WholeNumbersAndRepeatCounts)
{
    struct Whole
    {
        const char* text;
        bool trim;
        std::int64_t fallback;
        std::optional<std::int64_t> value;
    };

    // The fallback is for a field that is empty, or blank when trimming is on. Without trimming a
    // single space is text and gives nothing. 99999999999 is refused although 64 bits could hold
    // it, so the accepted range is narrower than the result type.
    for (const Whole& c : {Whole{" 12 ", true, 0, 12},
                           Whole{" 12", false, 1, std::nullopt},
                           Whole{"-7", true, 0, -7},
                           Whole{"+7", false, 0, 7},
                           Whole{"", false, 5, 5},
                           Whole{" \n", true, 5, 5},
                           Whole{" ", false, 5, std::nullopt},
                           Whole{"3.5", true, 0, std::nullopt},
                           Whole{"1,000", true, 0, std::nullopt},
                           Whole{"7,25", false, 0, std::nullopt},
                           Whole{"1e3", true, 0, std::nullopt},
                           Whole{"-", true, 0, std::nullopt},
                           Whole{"2147483647", true, 0, 2147483647},
                           Whole{"99999999999", true, 0, std::nullopt}}) {
        EXPECT_EQ(readWholeNumber(c.text, c.trim, c.fallback), c.value) << c.text;
    }

    struct Case
    {
        const char* text;
        std::optional<std::int64_t> count;
    };

    // An empty count means once, and a negative one becomes 0. White space is not trimmed here, so
    // " 3" gives nothing.
    for (const Case& c : {Case{"", 1},
                          Case{"0", 0},
                          Case{"+3", 3},
                          Case{"-2", 0},
                          Case{" 3", std::nullopt},
                          Case{"3.5", std::nullopt},
                          Case{"1,5", std::nullopt}})
        EXPECT_EQ(readRepeatCount(c.text), c.count) << c.text;
}

TEST(NumberReading, BrowserSizesAreBoundedAndRoundedToFifty)
{
    struct Case
    {
        const char* text;
        std::optional<std::int64_t> size;
    };

    // Sizes go to the nearest 50 with halves upward: 1025 / 50 = 20.5 becomes 21, so 1050, while
    // 1024 / 50 = 20.48 becomes 20, so 1000. The result is kept between 200 and 3000, which lifts
    // 120 to 200. An empty field gives 1000. 99999999999 is cut to 3000 here, where
    // readWholeNumber refuses it.
    for (const Case& c : {Case{"2999", 3000},
                          Case{"120", 200},
                          Case{"1025", 1050},
                          Case{"1024", 1000},
                          Case{"", 1000},
                          Case{"wide", std::nullopt},
                          Case{"1,024", std::nullopt},
                          Case{"-800", 200},
                          Case{"+1275", 1300},
                          Case{"99999999999", 3000},
                          Case{"5000", 3000}}) {
        EXPECT_EQ(browserSizeFromFieldText(c.text), c.size) << c.text;
    }
}

struct DetailPaneFixture : ::testing::Test, DesktopFixture
{
    // Members of this struct are destroyed before its bases, so the editor goes while the stores
    // it works on still exist. It is null until open() is called.
    std::unique_ptr<ViewController> editor;
    // Shares its actions with the scenario in the tree, so a change made here is a change to what
    // the editor shows. Empty until open() fills it.
    Scenario scenario;

    DetailPaneFixture() { desktopApplication(); }

    // `give` hands the editor what the program gives it beyond the fixture's stores.
    ViewController& open(const std::function<void(EditorServices&)>& give = {})
    {
        // Three rows, of which the second becomes a wait action, so that tests can switch between
        // two kinds of form. The type changes after addScenario has saved, hence the second save.
        scenario = addScenario("S", {"First", "Second", "Third"});
        scenario.actions[1]->setType(ActionType::wait(WaitType::time));
        scenarios.save();
        EditorServices services = editorServices();
        // The additions must be in place before the editor is built, since it receives the
        // services in its constructor.
        if (give)
            give(services);
        editor = std::make_unique<ViewController>(services);
        editor->resize(1100, 700);
        editor->show();
        pumpEvents();
        return *editor;
    }

    // Searches all descendants of the editor and gives null when none has the name; tests use that
    // null to show that a row or card is absent.
    template <typename T = QWidget> T* find(const char* name) const { return editor->findChild<T*>(name); }

    // The info popover open now, if any.
    static QWidget* openPopover()
    {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "infoPopover" && w->isVisible())
                return w;
        return nullptr;
    }

    QTableView* table() const { return find<QTableView>("tableView"); }

    void selectRows(std::initializer_list<int> rows)
    {
        // Starting from nothing makes the list passed in the whole selection; an empty list
        // therefore leaves no row selected. The Select flag below adds each row to those before
        // it, so {0, 2} ends with two rows.
        table()->clearSelection();
        for (int r : rows)
            table()->selectionModel()->select(table()->model()->index(r, 0),
                                              QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // The pane follows the selection, so pointers into the earlier form should not be used
        // after this.
        pumpEvents();
    }

    std::vector<std::string> rowLabels() const
    {
        std::vector<std::string> labels;
        // The labels come in the order of the pane's children, so comparing the list checks the
        // order of the rows as well as their presence.
        for (auto* label : find<QWidget>("detailPane")->findChildren<QLabel*>("rowLabel"))
            labels.push_back(label->text().toStdString());
        return labels;
    }

    // Backspace first empties the field, and that counts as an edit of its own: a field with a
    // fallback stores it before the first new character arrives. Each character is then another
    // edit, so a test sees the value left by the last readable text.
    void retype(QLineEdit* field, const QString& text)
    {
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
        pumpEvents();
    }

    void chooseUnit(QComboBox* popup, int index)
    {
        // Through the popup's list, as a user would choose.
        popup->showPopup();
        pumpEvents();
        auto* view = popup->view();
        // Return on the list makes the pop-up emit activated, as a user's choice does; setting the
        // pop-up's index from code would not.
        view->setCurrentIndex(view->model()->index(index, 0));
        QTest::keyClick(view, Qt::Key_Return);
        pumpEvents();
    }
};

TEST_F(DetailPaneFixture, SelectionDecidesBetweenFormAndPlaceholders)
{
    open();
    selectRows({0});
    ASSERT_TRUE(find("headerCard"));
    EXPECT_EQ(find<QLabel>("namePill")->text(), "Click");
    // The whole list is compared, so a row that is added, dropped or moved in the click form fails
    // here.
    EXPECT_EQ(rowLabels(),
              (std::vector<std::string>{"Name",
                                        "Delay",
                                        "Disabled",
                                        "Skip Condition",
                                        "Position",
                                        "Options",
                                        "Button",
                                        "Modifiers",
                                        "Repeat",
                                        "Click Interval",
                                        "Fast Mode",
                                        "Preview"}));
    EXPECT_EQ(find<QLineEdit>("nameField")->text(), "First");
    std::vector<QString> titles;
    for (auto* t : find("detailPane")->findChildren<QLabel*>("cardTitle"))
        titles.push_back(t->text());
    EXPECT_EQ(titles, (std::vector<QString>{"Basic", "Click Position"}));
    // The name and repeat rows have no info button; the others have one each.
    EXPECT_EQ(find("detailPane")->findChildren<QToolButton*>("infoButton").size(), 10u);
    saveScreenshot(*editor, "detail-click-action");

    selectRows({1});
    EXPECT_EQ(find<QLabel>("namePill")->text(), "Wait Time");
    // A wait action has no delay of its own, so the field must be missing and not merely hidden:
    // find would still return a hidden one.
    EXPECT_FALSE(find("delayField"));
    EXPECT_EQ(rowLabels(), (std::vector<std::string>{"Name", "Disabled", "Skip Condition", "Type", "Options"}));

    // Rows 0 and 2 are not adjacent, so the count has to come from the selected rows and not from
    // a range, which would give 3.
    selectRows({0, 2});
    EXPECT_FALSE(find("headerCard"));
    EXPECT_EQ(find<QLabel>("detailPlaceholder")->text(), "2 actions selected");

    selectRows({});
    EXPECT_EQ(find<QLabel>("detailPlaceholder")->text(), "Select an action from the left");
}

// Scrolling down a form with the wheel must not change the pop-ups it passes over; a pop-up the
// user has clicked into still takes the wheel. The pane is never narrower than its form.
TEST_F(DetailPaneFixture, TheWheelScrollsTheFormPastItsPopUps)
{
    open();
    // A low window makes the form taller than its view, without which there would be nothing to
    // scroll.
    editor->resize(1100, 420);
    scenario.actions[0]->setType(ActionType::plain(ActionType::Kind::imageMatch));
    // Row 0 has just changed its kind; going to another row and back shows the form of the new
    // kind.
    selectRows({1});
    selectRows({0});
    auto* scroll = find<QScrollArea>("detailScroll");
    ASSERT_TRUE(scroll);
    EXPECT_GE(find("detailContainer")->width(), scroll->widget()->minimumSizeHint().width());
    // The scroll range is set during layout, which may come after the selection has been handled.
    ASSERT_TRUE(pumpUntil([&] { return scroll->verticalScrollBar()->maximum() > 0; }));

    // A pop-up with one entry could not change under the wheel and would prove nothing, so the
    // first visible one with more is taken.
    QComboBox* mode = nullptr;
    for (auto* popup : scroll->widget()->findChildren<QComboBox*>())
        if (popup->isVisible() && popup->count() > 1 && !mode)
            mode = popup;
    ASSERT_TRUE(mode);
    const int chosen = mode->currentIndex();
    // Sends one notch downwards to the middle of the widget: Qt counts in eighths of a degree, and
    // -120 is a turn of 15 degrees.
    auto turn = [](QWidget* target) {
        const QPointF at(target->width() / 2.0, target->height() / 2.0);
        QWheelEvent wheel(at,
                          target->mapToGlobal(at),
                          QPoint(),
                          QPoint(0, -120),
                          Qt::NoButton,
                          Qt::NoModifier,
                          Qt::NoScrollPhase,
                          false);
        QApplication::sendEvent(target, &wheel);
        pumpEvents();
    };
    turn(mode);
    EXPECT_EQ(mode->currentIndex(), chosen);
    // The event was sent to the pop-up, so a moved scroll bar shows that it was passed on to the
    // form and not just swallowed.
    EXPECT_GT(scroll->verticalScrollBar()->value(), 0);

    // Focus stands in for the user's click into the pop-up; with it the same turn must change the
    // choice.
    mode->setFocus();
    pumpEvents();
    turn(mode);
    EXPECT_NE(mode->currentIndex(), chosen);
}

TEST_F(DetailPaneFixture, DelayIsShownAndTypedInTheChosenUnit)
{
    open();
    const auto& a = scenario.actions[0];
    // Pushing makes 90 seconds the current value before the form is built, so the field is filled
    // from it.
    a->delay.push(90);
    selectRows({0});
    auto* field = find<QLineEdit>("delayField");
    auto* unit = find<QComboBox>("delayUnitPopup");
    EXPECT_EQ(field->text(), "90");

    chooseUnit(unit, 1);
    // Changing the unit rewrites the text, 90 / 60 = 1.5, while the stored delay stays in seconds.
    EXPECT_EQ(field->text(), "1.5");
    EXPECT_EQ(a->currentDelay(), 90);
    EXPECT_TRUE(a->currentDelayUnitIsMinutes());
    // Choosing the unit already shown changes nothing.
    chooseUnit(unit, 1);
    EXPECT_EQ(field->text(), "1.5");
    EXPECT_EQ(a->currentDelay(), 90);

    // The field is in minutes now, so 2 is stored as 120 seconds.
    retype(field, "2");
    EXPECT_EQ(a->currentDelay(), 120);
    retype(field, "abc");
    // Not the text but the emptied field gave this 0: Backspace stored the fallback in place of
    // 120, and "abc" then stored nothing.
    EXPECT_EQ(a->currentDelay(), 0);
    retype(field, "1e300");
    // The number is finite and so readable, but it is cut to the longest time a field may store.
    EXPECT_EQ(a->currentDelay(), kMaxFieldSeconds);
    retype(field, "-5");
    EXPECT_EQ(a->currentDelay(), 0);

    // A unit change made elsewhere (an undo) shows in the popup and the field.
    a->delay.push(90);
    // Value and unit are pushed straight into the action, past the widgets, so the form has to
    // notice the change by itself.
    a->delayUnitIsMinutes.push(false);
    ASSERT_TRUE(pumpUntil([&] { return unit->currentIndex() == 0; }));
    EXPECT_EQ(field->text(), "90");
}

// Pixels of the field in the red that marks an error.
int redPixels(QLineEdit& field)
{
    const QImage picture = field.grab().toImage();
    int count = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            // All three channels are tested: a white background fails on green and blue, and black
            // text fails on red. The comparison adds 1 or 0.
            count += c.red() > 200 && c.green() < 140 && c.blue() < 140;
        }
    return count;
}

// A person who writes a decimal comma, with real keys through the X server, under a locale whose
// decimal separator is one: the number typed is stored, and written with a point.
TEST_F(DetailPaneFixture, ADecimalCommaTypedIntoTheDelayIsStoredWithAPoint)
{
    // The locale must be in force before the editor opens and stay so for the whole test, so that
    // both reading and writing numbers meet the decimal comma.
    ScopedLocale german("de_DE.UTF-8");
    ASSERT_TRUE(german.ok()) << "scripts/setup generates de_DE.UTF-8";
    open();
    const auto& a = scenario.actions[0];
    a->delay.push(3);
    // Prepared here for the timeout at the end of the test, before the rows are first selected.
    scenario.actions[2]->setType(ActionType::ocr(OCRMode::click));
    scheduler.advance(2s);
    selectRows({0});
    auto* field = find<QLineEdit>("delayField");
    ASSERT_EQ(field->text(), "3");
    // Shows that an ordinary field has no such pixels, so those counted later come from the error
    // mark.
    EXPECT_EQ(redPixels(*field), 0);

    // Typing over the selection replaces it with the first key, so the field is never empty on the
    // way and no fallback is stored, unlike with retype.
    ASSERT_TRUE(typeOverField(*field, "7,25"));
    EXPECT_EQ(a->currentDelay(), 7.25);
    EXPECT_EQ(field->text(), "7,25") << "the field keeps what was typed";
    EXPECT_FALSE(showsUnreadableNumber(field));
    // Editor timers due within two seconds run now, before the file is read through a second
    // connection.
    scheduler.advance(2s);
    pumpEvents();
    {
        // The file's own text of the number, read and let go before the next edit.
        SQLite::Database probe(dir.path() / "actions.sqlite3", SQLite::OPEN_READONLY);
        // Read as text, the column shows how the number was written; a conversion to double on the
        // way could hide a wrong form.
        SQLite::Statement stored(probe, R"(SELECT CAST("delay" AS TEXT) FROM "actions" WHERE "id" = ?)");
        stored.bind(1, a->id());
        ASSERT_TRUE(stored.executeStep());
        EXPECT_EQ(stored.getColumn(0).getString(), "7.25");
    }
    // Leaving the row and coming back fills the field from the stored delay, which drops the typed
    // comma.
    selectRows({2});
    selectRows({0});
    field = find<QLineEdit>("delayField");
    EXPECT_EQ(field->text(), "7.25") << "shown again with the point";

    // Text that is no number stores nothing and says so where a person looks.
    ASSERT_TRUE(typeOverField(*field, "abc"));
    // 7.25 stays because each stage of the typing, "a", "ab" and "abc", is unreadable and stores
    // nothing.
    EXPECT_EQ(a->currentDelay(), 7.25) << "the delay stays";
    EXPECT_TRUE(showsUnreadableNumber(field));
    EXPECT_EQ(field->toolTip().toStdString(), kNotADecimalNumberText);
    EXPECT_EQ(field->accessibleDescription().toStdString(), kNotADecimalNumberText);
    // The margin of 20 asks for visible red letters and not a few stray pixels at the edge of a
    // glyph.
    EXPECT_GT(redPixels(*field), 20) << "the text shows in red";
    pumpEvents();
    saveScreenshot(*editor, "detail-delay-not-a-number");
    ASSERT_TRUE(typeOverField(*field, "0,5"));
    EXPECT_EQ(a->currentDelay(), 0.5);
    EXPECT_FALSE(showsUnreadableNumber(field));
    EXPECT_EQ(redPixels(*field), 0);
    // A readable number must take the mark away again, tooltip included, or the field would go on
    // reporting an error.
    EXPECT_TRUE(field->toolTip().isEmpty());

    // A timeout in the action's own text: written with a point too.
    const auto& ocr = scenario.actions[2];
    selectRows({2});
    // This field is found through its row: the label reading "Timeout" and the field share a
    // parent.
    QLineEdit* timeout = nullptr;
    for (auto* label : find<QWidget>("detailPane")->findChildren<QLabel*>("rowLabel"))
        if (label->text() == "Timeout")
            timeout = label->parentWidget()->findChild<QLineEdit*>();
    ASSERT_TRUE(timeout);
    ASSERT_TRUE(typeOverField(*timeout, "7,25"));
    EXPECT_EQ(OCRClickPayload::decode(ocr->currentText()).timeout, 7.25);
    EXPECT_NE(ocr->currentText().find("@timeout=7.25"), std::string::npos) << ocr->currentText();
    // The payload is plain text, so a comma anywhere in it would mean that the locale had reached
    // the writing of the number.
    EXPECT_EQ(ocr->currentText().find(','), std::string::npos) << ocr->currentText();
}

TEST_F(DetailPaneFixture, ValueAndUnitRowsTakeTheirFallbackAndKeepSecondsAcrossUnits)
{
    // The row is built without an editor, and its two callbacks collect what it stores: seconds in
    // one list, the unit flag in the other.
    ActionDetailBuilder builder(ActionDetailServices{actions, NotificationCenter::defaultCenter()});
    std::vector<double> stored;
    std::vector<bool> units;
    // The arguments are 30 seconds, shown in seconds, with 15 as the fallback. The row has no
    // parent, so the test owns it.
    std::unique_ptr<QWidget> row(builder.makeValueUnitRow(
        30, false, 15, [&](double s) { stored.push_back(s); }, [&](bool m) { units.push_back(m); }));
    row->show();
    auto* field = row->findChild<QLineEdit*>("valueField");
    auto* unit = row->findChild<QComboBox*>("valueUnitPopup");
    EXPECT_EQ(field->text(), "30");

    auto retypeHere = [&](const QString& text) {
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        QTest::keyClicks(field, text);
    };
    retypeHere("inf");
    // Emptying the field stored the fallback 15, and "inf" added nothing after it.
    EXPECT_EQ(stored.back(), 15);
    retypeHere("90");
    EXPECT_EQ(stored.back(), 90);

    unit->setCurrentIndex(1);
    // Setting the index from code does not emit activated, so the test emits it to stand for a
    // user's choice.
    emit unit->activated(1);
    EXPECT_EQ(field->text(), "1.5");
    EXPECT_EQ(stored.back(), 90);
    EXPECT_EQ(units, std::vector<bool>{true});
    // The number of calls is kept because the value alone could not tell a repeated store of 90
    // from none.
    const auto calls = stored.size();
    emit unit->activated(1);
    EXPECT_EQ(stored.size(), calls) << "the unit already shown is no change";
    EXPECT_EQ(field->text(), "1.5");

    retypeHere("abc");
    // The fallback is in seconds even though the row shows minutes; scaled, it would have been
    // 900.
    EXPECT_EQ(stored.back(), 15) << "the emptied field gave the fallback, which stays";
    EXPECT_TRUE(showsUnreadableNumber(field));
    const auto before = stored.size();
    // Unit and value part ways here: the unit callback runs and records seconds, while the value
    // callback is not called and the typed text stays.
    unit->setCurrentIndex(0);
    emit unit->activated(0);
    EXPECT_EQ(stored.size(), before) << "a text that is not a number converts to nothing";
    EXPECT_EQ(units, (std::vector<bool>{true, false}));
    EXPECT_EQ(field->text(), "abc");

    // A decimal comma is the point, in either unit.
    retypeHere("4,5");
    EXPECT_EQ(stored.back(), 4.5);
    EXPECT_FALSE(showsUnreadableNumber(field));
    unit->setCurrentIndex(1);
    emit unit->activated(1);
    // 4.5 seconds are 4.5 / 60 = 0.075 minutes, and the stored seconds do not drift through the
    // conversion.
    EXPECT_EQ(field->text(), "0.075") << "the field shows the point";
    EXPECT_EQ(stored.back(), 4.5);
    retypeHere("1,5");
    // Read in minutes: 1.5 × 60 = 90.
    EXPECT_EQ(stored.back(), 90);
}

TEST_F(DetailPaneFixture, NameAndSkipEditsReachTheListAtOnce)
{
    open();
    selectRows({2});
    const auto& a = scenario.actions[2];
    auto* name = find<QLineEdit>("nameField");
    name->setFocus();
    // Moves the cursor to the end and drops any selection, so the key is added to "Third" and does
    // not replace it.
    name->end(false);
    QTest::keyClicks(name, "X");
    pumpEvents();
    // The list's accessible text carries the row number, the name and the disabled state, so one
    // string shows what the row has taken over.
    EXPECT_EQ(table()->model()->index(2, 0).data(Qt::AccessibleTextRole).toString(), "3. ThirdX") << "while typing";
    EXPECT_EQ((*savedRow(a->id()))["name"].get<std::string>(), "ThirdX");
    EXPECT_TRUE(editor->undoHistory().canUndo());
    // The same pointer means that the form was not rebuilt; a rebuild at each key would take the
    // focus and cursor from the user.
    EXPECT_EQ(name, find<QLineEdit>("nameField")) << "the form stays while typing";
    EXPECT_TRUE(table()->selectionModel()->isRowSelected(2));

    auto* skip = find<QCheckBox>("skipCheckbox");
    // The click goes near the left edge, where the box is drawn, since the widget may be wider
    // than its box and text.
    QTest::mouseClick(skip, Qt::LeftButton, {}, QPoint(6, skip->height() / 2));
    pumpEvents();
    EXPECT_TRUE(a->currentDisabled());
    EXPECT_TRUE((*savedRow(a->id()))["disabled"].get<bool>());
    EXPECT_EQ(table()->model()->index(2, 0).data(Qt::AccessibleTextRole).toString(), "3. ThirdX, Disabled")
        << "the row is dimmed";
    EXPECT_TRUE(table()->selectionModel()->isRowSelected(2));

    auto* condition = find<QLineEdit>("skipConditionField");
    condition->setFocus();
    QTest::keyClicks(condition, "count > 3");
    EXPECT_EQ((*savedRow(a->id()))["disableExpr"].get<std::string>(), "count > 3");
}

TEST_F(DetailPaneFixture, InfoButtonOpensAndClosesItsPopover)
{
    open();
    selectRows({0});
    auto buttons = find("detailPane")->findChildren<QToolButton*>("infoButton");
    ASSERT_FALSE(buttons.empty());
    // The name row has no info button, so the first one belongs to the delay row, whose text is
    // expected below.
    QTest::mouseClick(buttons[0], Qt::LeftButton);
    QWidget* popover = nullptr;
    ASSERT_TRUE(pumpUntil([&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == "infoPopover" && w->isVisible())
                popover = w;
        return popover != nullptr;
    }));
    EXPECT_EQ(popover->findChild<QLabel*>("infoPopoverText")->text(),
              "Wait (sec) after this action before the next step");
    saveScreenshot(*popover, "detail-info-popover");
    // A QPointer turns null when its widget is deleted, so the wait below may accept a popover
    // that is either gone or just hidden.
    QPointer<QWidget> open = popover;
    popover->close();
    EXPECT_TRUE(pumpUntil([&] { return !open || !open->isVisible(); }));
}

// The header is drawn from the kind's row: its symbol in the badge, never an initial, and its
// help text in the popover, never the name again; the OCR mode chooses the help.
TEST_F(DetailPaneFixture, TheHeaderShowsTheKindsSymbolAndItsHelpText)
{
    open();
    // Row 0 is changed before it is selected, for the second half of the test; the first half
    // looks at the wait action in row 1.
    scenario.actions[0]->setType(ActionType::ocr(OCRMode::click));
    selectRows({1});
    auto* symbol = find<QLabel>("symbolImage");
    ASSERT_TRUE(symbol);
    EXPECT_TRUE(symbol->text().isEmpty());
    const QColor accent = find("detailContainer")->palette().color(QPalette::Highlight);
    // The expected picture is drawn with the same size, colour and pixel ratio as the badge, since
    // a difference in any of them would change the image.
    EXPECT_EQ(symbol->pixmap().toImage(),
              symbolImage(ActionType::wait(WaitType::time), 16, accent, qApp->devicePixelRatio()).toImage());
    QTest::mouseClick(find<QToolButton>("headerInfoButton"), Qt::LeftButton);
    QWidget* popover = nullptr;
    ASSERT_TRUE(pumpUntil([&] { return (popover = openPopover()) != nullptr; }));
    EXPECT_EQ(popover->findChild<QLabel*>("infoPopoverText")->text(),
              "Pauses until the specified clock time. The next action runs once the system time reaches that "
              "moment.");
    saveScreenshot(*editor, "detail-header-wait-time");
    saveScreenshot(*popover, "detail-header-help");
    QPointer<QWidget> shown = popover;
    popover->close();
    ASSERT_TRUE(pumpUntil([&] { return !shown || !shown->isVisible(); }));

    selectRows({0});
    // The button is looked up at each call, because a change of mode may replace the header it
    // belongs to.
    auto help = [&] {
        return find<QToolButton>("headerInfoButton")->findChild<ActionInfoButtonBridge*>()->descriptionText();
    };
    EXPECT_TRUE(help().startsWith("Captures the scan area, recognizes text with Vision OCR"));
    // Entry 3 of the pop-up is the script mode, as the wait below confirms on the action itself.
    chooseUnit(find<QComboBox>("ocrModePopup"), 3);
    ASSERT_TRUE(pumpUntil([&] { return scenario.actions[0]->type().isOCR(OCRMode::script); }));
    ASSERT_TRUE(pumpUntil([&] { return help().contains("runs a JavaScript program"); }));
    EXPECT_EQ(find<QLabel>("namePill")->text(), "Text Recognition");
}

// What the program gives the editor reaches the forms: the shared scripts a script imports and
// the variable an OCR save names by its identifier.
TEST_F(DetailPaneFixture, TheFormsUseTheSharedScriptsAndVariablesTheEditorIsGiven)
{
    SharedScriptStore shared{dir.path() / "shared"};
    {
        // The scripts are changed under the store's lock, and the block lets go of it before the
        // editor is opened.
        std::lock_guard guard(shared.lock());
        shared.scriptsStorage().push_back({"00000000-0000-4000-8000-000000000001", "helpers", "//"});
    }
    VariableImageStore images{dir.path() / "variable-images"};
    VariableStore variables{dir.path() / "variables", images};
    // The name differs from the identifier, so finding "balance" in the form proves that the
    // variable was looked up.
    const Variable balance{newIdentifier(), "balance", "0", VariableType::number, false};
    variables.appendVariable(balance);
    open([&](EditorServices& services) {
        services.sharedScripts = &shared;
        services.variables = &variables;
    });

    const auto& script = scenario.actions[2];
    script->setType(ActionType::plain(ActionType::Kind::script));
    selectRows({2});
    // The hint is for an empty store; with one script there must be a button with a menu instead.
    EXPECT_FALSE(find("noSharedScriptsHint"));
    auto* add = find<QToolButton>("addImportButton");
    ASSERT_TRUE(add);
    ASSERT_EQ(add->menu()->actions().size(), 1);
    EXPECT_EQ(add->menu()->actions()[0]->text(), "helpers");
    add->menu()->actions()[0]->trigger();
    ASSERT_TRUE(pumpUntil([&] { return find<QLabel>("importName") != nullptr; }));
    // The import is read back from the script's own text, so the menu choice has changed the
    // action and not just the form.
    EXPECT_EQ(ScriptImports::scriptImports(script->currentText()), std::vector<std::string>{"helpers"});

    const auto& save = scenario.actions[0];
    save->setType(ActionType::ocr(OCRMode::saveVariable));
    OCRSavePayload payload;
    payload.variableId = balance.id;
    // The payload names the variable by identifier alone, as a saved action would.
    save->text.push(payload.encode());
    selectRows({0});
    // All line edits are searched because the test does not depend on which of them shows the
    // variable.
    std::vector<QString> shown;
    for (auto* field : find("detailPane")->findChildren<QLineEdit*>())
        shown.push_back(field->text());
    EXPECT_NE(std::find(shown.begin(), shown.end(), QString("balance")), shown.end()) << "the variable's name";
}

TEST_F(DetailPaneFixture, SwitchingThePaletteRebuildsThePane)
{
    open();
    selectRows({0});
    // The pointer turns null if the old pane is deleted, so a new pane that lands at the same
    // address is still told apart from it.
    QPointer<QWidget> before = find("detailPane");
    // The palette belongs to the whole application, so the light one is kept and put back for the
    // tests that follow.
    const QPalette light = QApplication::palette();
    QPalette dark = light;
    const QColor text(235, 235, 240);
    dark.setColor(QPalette::Window, QColor(40, 40, 44));
    dark.setColor(QPalette::Base, QColor(20, 20, 22));
    dark.setColor(QPalette::AlternateBase, QColor(48, 48, 52));
    dark.setColor(QPalette::Button, QColor(58, 58, 62));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        dark.setColor(role, text);
    // The loop above set the text colour for every colour group; the disabled one is replaced
    // afterwards, or it would be overwritten.
    dark.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 120, 124));
    dark.setColor(QPalette::PlaceholderText, QColor(140, 140, 146));
    QApplication::setPalette(dark);
    pumpEvents();
    QWidget* after = find("detailPane");
    ASSERT_TRUE(after);
    EXPECT_NE(after, before.data());
    EXPECT_EQ(after->palette().color(QPalette::Window), QColor(40, 40, 44));
    // The pill's colour is written into its style sheet and does not follow the palette by itself,
    // so it shows whether the pane was built for the dark one.
    EXPECT_TRUE(find<QLabel>("namePill")->styleSheet().contains("rgba(30,30,33"));
    EXPECT_EQ(find<QLineEdit>("nameField")->text(), "First");
    saveScreenshot(*editor, "detail-dark");
    QApplication::setPalette(light);
    pumpEvents();
    EXPECT_FALSE(find<QLabel>("namePill")->styleSheet().contains("rgba(30,30,33"));
}

TEST_F(DetailPaneFixture, MoveOnlyKeepsTheClickAndSwitchesItsDependents)
{
    desktopApplication();
    // The action belongs to no scenario: the bridge is tested with hand-made widgets and needs no
    // editor.
    auto action = AutoAction::create(ActionType::plain(ActionType::Kind::click), "c");
    action->text.push("right|shift");
    QWidget form;
    auto* layout = new QHBoxLayout(&form);
    auto* checkbox = new QCheckBox("Move only", &form);
    auto* box = new QWidget(&form);
    auto* inner = new QHBoxLayout(box);
    auto* field = new QLineEdit(box);
    auto* label = new QLabel("times", box);
    auto* modifier = new QCheckBox("Shift", &form);
    inner->addWidget(field);
    inner->addWidget(label);
    layout->addWidget(checkbox);
    layout->addWidget(box);
    layout->addWidget(modifier);
    // The dependents are a container with a field and a label, and a single checkbox, to cover
    // both ways of being switched.
    auto* bridge = new ClickMoveOnlyBridge(checkbox, action, {box, modifier});
    form.show();

    QTest::mouseClick(checkbox, Qt::LeftButton, {}, QPoint(6, checkbox->height() / 2));
    // The mark is added behind the button and modifier, which stay in the text so that switching
    // back can restore them.
    EXPECT_EQ(action->currentText(), "right|shift|move");
    EXPECT_FALSE(field->isEnabled());
    EXPECT_FALSE(modifier->isEnabled());
    // The label stays enabled, so the container itself was not disabled: in Qt that would have
    // disabled everything inside it.
    EXPECT_TRUE(label->isEnabled());
    QTest::mouseClick(checkbox, Qt::LeftButton, {}, QPoint(6, checkbox->height() / 2));
    EXPECT_EQ(decodeClickText(action->currentText()).moveOnly, false);
    EXPECT_EQ(decodeClickText(action->currentText()).button, ClickButton::right);
    EXPECT_TRUE(field->isEnabled());
    EXPECT_TRUE(modifier->isEnabled());

    // With the action gone the dependents still follow the checkbox.
    action.reset();
    // This changes the state without a mouse click, so the bridge must follow the state and do so
    // without an action to write to.
    checkbox->setChecked(true);
    EXPECT_FALSE(field->isEnabled());
    (void)bridge;
}

TEST_F(DetailPaneFixture, ButtonTitlesNameTheChosenScenarioAndMode)
{
    Scenario daily = addScenario("Daily", {});
    EXPECT_EQ(scenarioMenuTitle(scenarios, daily.id), "Daily");
    EXPECT_EQ(scenarioMenuTitle(scenarios, ""), "No Movement");
    // An identifier that is no longer in the tree gets the same title as no choice at all.
    EXPECT_EQ(scenarioMenuTitle(scenarios, "00000000-0000-0000-0000-000000000000"), "No Movement") << "deleted";
    // The check needs an identifier with at least one capital letter; otherwise the copy would be
    // equal and find the scenario.
    std::string lower = daily.id;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(scenarioMenuTitle(scenarios, lower), "No Movement") << "identifiers compare exactly";

    auto modes = flowModes.flowModes();
    // A store on a new folder must already hold a mode, since the next check takes the first.
    ASSERT_FALSE(modes.empty());
    EXPECT_EQ(flowModeMenuTitle(flowModes, modes[0]->id()), modes[0]->name());
    EXPECT_EQ(flowModeMenuTitle(flowModes, ""), "All Modes");
    EXPECT_EQ(flowModeMenuTitle(flowModes, "gone"), "All Modes");
}

TEST_F(DetailPaneFixture, ScenarioMenuListsTheTreeAndMarksTheCurrentChoice)
{
    desktopApplication();
    Scenario daily = addScenario("Daily", {});
    Scenario inner{newIdentifier(), "Inner", {}};
    // The tree now holds a scenario, a group without scenarios and a group with one, which gives
    // each kind of menu entry.
    scenarios.withTree([&](std::vector<ScenarioNode>& tree) {
        tree.emplace_back(ScenarioGroup{newIdentifier(), "Empty group", true, {}});
        tree.emplace_back(ScenarioGroup{newIdentifier(), "Group", true, {inner}});
    });

    std::unique_ptr<QMenu> menu(makeScenarioMenu(scenarios, inner.id, nullptr, nullptr));
    std::vector<std::string> titles;
    // Separators are listed too, so positions in this list are those in the menu: 2 is "Daily", 3
    // the empty group and 4 the group with "Inner".
    for (QAction* item : menu->actions())
        titles.push_back(item->isSeparator() ? "-" : item->text().toStdString());
    EXPECT_EQ(titles, (std::vector<std::string>{"No Movement", "-", "Daily", "Empty group", "Group"}));
    QMenu* empty = menu->actions()[3]->menu();
    ASSERT_TRUE(empty);
    ASSERT_EQ(empty->actions().size(), 1);
    EXPECT_EQ(empty->actions()[0]->text(), "(empty)");
    // The entry is there to be read and must not be chosen, as it stands for no scenario.
    EXPECT_FALSE(empty->actions()[0]->isEnabled());
    QMenu* group = menu->actions()[4]->menu();
    EXPECT_TRUE(group->actions()[0]->isChecked()) << "a submenu's item is marked too";
    EXPECT_FALSE(menu->actions()[0]->isChecked());

    std::unique_ptr<QMenu> none(makeScenarioMenu(scenarios, "", nullptr, nullptr));
    EXPECT_TRUE(none->actions()[0]->isChecked());
    // A deleted scenario marks no entry at all, not even "No Movement", although the button's
    // title says just that.
    std::unique_ptr<QMenu> deleted(
        makeScenarioMenu(scenarios, "00000000-0000-0000-0000-000000000000", nullptr, nullptr));
    for (QAction* item : deleted->actions())
        EXPECT_FALSE(item->isChecked()) << item->text().toStdString();

    // A move row whose index lies beyond the list: empty moves fill up to it.
    auto action = AutoAction::create(ActionType::plain(ActionType::Kind::nextScenario), "n");
    QPushButton button;
    // The two functions read and write the move at index 2 of an action that has no moves yet.
    // They hold the action by value, which keeps it alive for the bridge.
    new ScenarioChoiceButtonBridge(
        &button,
        ScenarioChoiceButtonBridge::Kind::scenario,
        scenarios,
        flowModes,
        [action] { return nextScenarioMoveAt(*action, 2).targetScenarioId; },
        [action](const std::string& v) { setNextScenarioMoveValue(*action, 2, false, v); });
    // Reading past the end of the list gives a move without a target, so the title is the one for
    // no choice.
    EXPECT_EQ(button.text(), "No Movement");
    button.show();
    QTest::mouseClick(&button, Qt::LeftButton);
    QMenu* popped = button.findChild<QMenu*>("scenarioMenu");
    ASSERT_TRUE(popped);
    ASSERT_TRUE(pumpUntil([&] { return popped->isVisible(); }));
    // Index 2 is "Daily", after "No Movement" and the separator. Triggering from code leaves the
    // menu open, so it is closed by hand.
    popped->actions()[2]->trigger();
    popped->close();
    auto moves = NextScenarioMove::decodeList(action->currentText());
    // Writing index 2 made a list of three: the first two are default moves and the third names
    // the chosen scenario.
    ASSERT_EQ(moves.size(), 3u);
    EXPECT_EQ(moves[2].targetScenarioId, daily.id);
    EXPECT_EQ(moves[0], NextScenarioMove{});
    EXPECT_EQ(button.text(), "Daily");
}

}  // namespace

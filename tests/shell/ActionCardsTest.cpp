/*
 * Runs the cards of the action detail pane as live Qt widgets and checks both what they show and
 * what they write back into the action's text. CardFixture puts a whole card or a lone row into a
 * window, finds controls by object name and types or chooses in them as a user would; its
 * callbacks collect log lines and count rebuilds and scenario file changes. ScriptCardFixture adds
 * shared scripts and picks from the import menu. The widget tests make an action, show it, operate
 * a control, then compare the control with the decoded text. Lookups go through the current
 * window, so something must be shown first.
 */
#include "detail/ActionCards.h"

#include "shell/DesktopFixture.h"

#include "core/OCRScriptPayload.h"
#include "core/PuzzleSettings.h"
#include "detail/ActionDetailBuilder.h"
#include "detail/DateTimePickerControl.h"
#include "detail/DetailCardHelpers.h"
#include "stores/SharedScriptStore.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace zemblaro;
using namespace zemblaro::testing;

namespace {

// The day passed in fills the date only when the text has none: "08:30" takes 2026-03-04, while
// "2025-01-02 08:30" keeps its own date. Missing seconds read as 00, and text left over after a
// valid time makes the whole text unreadable.
TEST(ClockTimeText, ReadsTheFourFormats)
{
    const QDate today(2026, 3, 4);

    struct Case
    {
        const char* text;
        // Null marks text that must not be read at all.
        const char* read;
    };

    for (const Case& c : {Case{"08:30", "2026-03-04 08:30:00"},
                          Case{"08:30:15", "2026-03-04 08:30:15"},
                          Case{"2025-01-02 08:30", "2025-01-02 08:30:00"},
                          Case{"2025-01-02 08:30:05", "2025-01-02 08:30:05"},
                          Case{"", nullptr},
                          Case{"8.30", nullptr},
                          Case{"25:00", nullptr},
                          Case{"08:30 tomorrow", nullptr}}) {
        const auto read = clockTimeFromText(c.text, today);
        // The "none" fallback turns a failed read into an ordinary mismatch, so an empty optional
        // is not dereferenced and the loop goes on to the next case.
        if (!c.read)
            EXPECT_FALSE(read) << c.text;
        else
            EXPECT_EQ(read ? clockTimeText(*read) : std::string("none"), c.read) << c.text;
    }
}

struct CardFixture : ::testing::Test, DesktopFixture
{
    // The script card's imports list them; empty unless a test adds some.
    SharedScriptStore sharedScripts{dir.path() / "shared"};
    std::vector<std::string> logged;
    int rebuilds = 0;
    int scenarioFileChanges = 0;
    // Its initialiser calls detailServices(), which takes the address of sharedScripts, so that
    // store has to stay declared above. The callbacks only capture the fixture here and touch the
    // counters later, when they are called.
    ActionDetailBuilder builder{detailServices()};
    std::unique_ptr<QWidget> window;
    // Passed by reference into the builder, so it must exist before a card is built. It is
    // declared after the window and is therefore destroyed before it when a test ends.
    std::unique_ptr<DisposeBag> bag;

    ActionDetailServices detailServices()
    {
        // The qualified call is needed because this method hides the one it extends; without it
        // the method would call itself forever.
        ActionDetailServices services = DesktopFixture::detailServices();
        services.sharedScripts = &sharedScripts;
        services.log = [this](const std::string& line) {
            logged.push_back(line);
        };
        services.onActionTypeChanged = [this] {
            ++rebuilds;
        };
        services.onScenarioFileChanged = [this] {
            ++scenarioFileChanges;
        };
        return services;
    }

    // Without a text nothing is pushed, so the action keeps what create() gave it and the card has
    // to show its defaults.
    AutoActionPtr make(ActionType type, const std::string& text = {})
    {
        auto a = AutoAction::create(type, "W");
        if (!text.empty())
            a->text.push(text);
        return a;
    }

    void show(const AutoActionPtr& a)
    {
        // The old widgets go first, while the bag they were built with still exists; only then is
        // that bag replaced.
        window.reset();
        bag = std::make_unique<DisposeBag>();
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // The layout gives the card to the window as its parent, so resetting the window also
        // deletes the card.
        layout->addWidget(builder.build(a, *bag, QApplication::palette()));
        window->resize(720, 700);
        window->show();
        pumpEvents();
    }

    // A lone row in a card of its own, as a form would lay it out.
    void showRow(const char* label, QWidget* control)
    {
        // Replacing the window destroys the previous row with all its controls. Pointers found
        // earlier are dead after this, which is why tests look up the field and the popup again
        // after each showRow.
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        auto* card = new CardView(QStringLiteral("Card"), QApplication::palette());
        makeLabeledRow(*card, makeStandardRowLabel(QString::fromUtf8(label), QApplication::palette()), control, {});
        layout->addWidget(card);
        // The stretch takes the spare height, so the card stays at the top at its natural size.
        layout->addStretch(1);
        window->resize(720, 400);
        window->show();
        pumpEvents();
    }

    // Gives null when the window holds no such child, which the tests use to check that a control
    // is absent.
    template <typename T = QWidget> T* find(const char* name) const { return window->findChild<T*>(name); }

    void retype(QLineEdit* field, const QString& text)
    {
        field->setFocus();
        field->selectAll();
        // Backspace on the full selection empties the field first, and the text then arrives key
        // by key. Typing "15" takes the field through "", "1" and "15", so a row that stores on
        // each edit sees them all.
        QTest::keyClick(field, Qt::Key_Backspace);
        if (!text.isEmpty())
            QTest::keyClicks(field, text);
        pumpEvents();
    }

    void choose(QComboBox* popup, int index)
    {
        popup->setCurrentIndex(index);
        // QComboBox emits activated only when a user picks an entry, not from setCurrentIndex, so
        // the signal is sent by hand to reach handlers that listen for it.
        emit popup->activated(index);
        pumpEvents();
    }
};

TEST_F(CardFixture, WaitCardSwapsTheClockForTheDescription)
{
    auto a = make(ActionType::wait(WaitType::time), "08:30");
    show(a);
    auto* picker = find<DateTimePickerControl>("dateTimePickerControl");
    ASSERT_TRUE(picker);
    // The stored "08:30" has no date, and the card fills in the current day, so the expected text
    // must be built from the real date.
    const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
    EXPECT_EQ(picker->text(), today + QStringLiteral(" 08:30:00"));
    EXPECT_EQ(a->currentText(), "08:30") << "nothing is written when shown";
    saveScreenshot(*window, "card-wait-time");

    QTest::mouseClick(picker, Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return picker->popover() && picker->popover()->isVisible(); }));
    saveScreenshot(*picker->popover(), "card-wait-time-popover");
    // A change in the picker writes the full form with date and seconds, even though the action
    // began with a bare "08:30".
    picker->timeTextPicker()->setTime(QTime(9, 15, 30));
    EXPECT_EQ(a->currentText(), (today + QStringLiteral(" 09:15:30")).toStdString());
    EXPECT_EQ(picker->text(), today + QStringLiteral(" 09:15:30"));
    picker->popover()->close();

    auto* popup = find<QComboBox>("waitTypePopup");
    choose(popup, 1);
    EXPECT_TRUE(a->type() == ActionType::wait(WaitType::click));
    EXPECT_EQ(scenarioFileChanges, 1);
    // The picker may be deleted or merely hidden after the switch; both count as gone.
    ASSERT_TRUE(
        pumpUntil([&] { return !find("dateTimePickerControl") || !find("dateTimePickerControl")->isVisible(); }));
    EXPECT_EQ(find<QLabel>("waitDescription")->text(), "Pause until the user clicks the mouse");
    saveScreenshot(*window, "card-wait-click");
    // The popup found before the first switch is used again, so changing the type must not replace
    // it. The time picked earlier must come back too, which shows that the switch to a click kept
    // the action's text.
    choose(popup, 0);
    ASSERT_TRUE(pumpUntil([&] {
        auto* p = find<DateTimePickerControl>("dateTimePickerControl");
        return p && p->isVisible();
    }));
    EXPECT_EQ(find<DateTimePickerControl>("dateTimePickerControl")->text(), today + QStringLiteral(" 09:15:30"));

    show(make(ActionType::wait(WaitType::enter), "2025-01-02 08:30"));
    EXPECT_EQ(find<QComboBox>("waitTypePopup")->currentText(), "Wait Enter");
    EXPECT_EQ(find<QLabel>("waitDescription")->text(), "Pause until the user presses Enter");
    show(make(ActionType::wait(WaitType::time), "2025-01-02 08:30"));
    EXPECT_EQ(find<DateTimePickerControl>("dateTimePickerControl")->text(), "2025-01-02 08:30:00");
}

TEST_F(CardFixture, OCRScriptTimeoutConvertsUnitsAndShowsWhatWasStored)
{
    OCRScriptPayload p;
    p.timeout = 90;
    auto a = make(ActionType::ocr(OCRMode::script), p.encode());
    showRow("Timeout", builder.makeOCRScriptTimeoutRow(a));
    auto* field = find<QLineEdit>("valueField");
    auto* unit = find<QComboBox>("valueUnitPopup");
    EXPECT_EQ(field->text(), "90");
    // The timeout is stored in seconds and the unit only changes how it is shown: 90 seconds read
    // as 90 / 60 = 1.5 minutes, and the stored 90 stays.
    choose(unit, 1);
    EXPECT_EQ(field->text(), "1.5");
    EXPECT_EQ(OCRScriptPayload::decode(a->currentText()).timeout, 90);
    choose(unit, 0);
    EXPECT_EQ(field->text(), "90");

    p.timeout = 120;
    p.timeoutIsMinutes = true;
    // The row is built again from the new text, and the minutes flag makes 120 seconds appear as
    // 2. Typing 3 then stores 3 * 60 = 180.
    a->text.push(p.encode());
    showRow("Timeout", builder.makeOCRScriptTimeoutRow(a));
    field = find<QLineEdit>("valueField");
    EXPECT_EQ(field->text(), "2");
    EXPECT_EQ(find<QComboBox>("valueUnitPopup")->currentText(), "min");
    retype(field, "3");
    EXPECT_EQ(OCRScriptPayload::decode(a->currentText()).timeout, 180);
    choose(find<QComboBox>("valueUnitPopup"), 0);
    // The smallest stored timeout is 1 second. The field may differ from the stored value while
    // the user types and is corrected only when Return ends the edit.
    retype(field, "0");
    EXPECT_EQ(field->text(), "0") << "kept while typing";
    EXPECT_EQ(OCRScriptPayload::decode(a->currentText()).timeout, 1);
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(field->text(), "1") << "the stored value once editing ends";
    // Text that is no number stores 15 seconds instead of keeping the earlier value.
    retype(field, "abc");
    EXPECT_EQ(OCRScriptPayload::decode(a->currentText()).timeout, 15);
}

TEST_F(CardFixture, PuzzleRowsShowDefaultsAndFollowTheText)
{
    auto a = make(ActionType::plain(ActionType::Kind::puzzle));
    // The new bag is assigned to the fixture and passed on in one expression, so it outlives the
    // call and stays alive as long as the row is shown.
    showRow("Detection Similarity", builder.makePuzzleThresholdRow(a, *(bag = std::make_unique<DisposeBag>())));
    auto* slider = find<QSlider>("puzzleThresholdSlider");
    auto* value = find<QLabel>("puzzleThresholdValue");
    ASSERT_TRUE(pumpUntil([&] { return value->text() == "0.80"; }));
    // The slider counts in hundredths, so a threshold of 0.65 is position 65. Its two ends must
    // store exactly 1.0 and 0.3.
    slider->setValue(slider->maximum());
    EXPECT_EQ(PuzzleSettings::decode(a->currentText()).threshold, 1.0);
    EXPECT_EQ(value->text(), "1.00");
    slider->setValue(slider->minimum());
    EXPECT_EQ(PuzzleSettings::decode(a->currentText()).threshold, 0.3);
    EXPECT_EQ(value->text(), "0.30");
    // This changes the action behind the row's back; slider and label must both follow, which
    // takes a turn of the event loop.
    setPuzzleThreshold(*a, 0.65);
    EXPECT_TRUE(pumpUntil([&] { return value->text() == "0.65" && slider->value() == 65; }));
    saveScreenshot(*window, "card-puzzle-threshold");

    showRow("Timeout", builder.makePuzzleTimeoutRow(a));
    auto* field = find<QLineEdit>("valueField");
    auto* unit = find<QComboBox>("valueUnitPopup");
    EXPECT_EQ(field->text(), "30");
    EXPECT_EQ(unit->currentText(), "sec");

    struct Case
    {
        int unit;
        const char* text;
        double seconds;
    };

    // The cases run in order on one row, so the unit carries over and is chosen only when it
    // differs. 15 minutes would be 900 seconds but is held at 600, 0 is raised to 1, and "x" falls
    // back to 30.
    for (const Case& c : {Case{1, "15", 600}, Case{0, "0", 1}, Case{0, "x", 30}, Case{0, "120", 120}}) {
        if (unit->currentIndex() != c.unit)
            choose(unit, c.unit);
        retype(field, QString::fromUtf8(c.text));
        EXPECT_EQ(PuzzleSettings::decode(a->currentText()).timeout, c.seconds) << c.text;
    }
    choose(unit, 1);
    EXPECT_EQ(field->text(), "2");
    // The threshold of 0.65 set through the other row must survive all the timeout edits, since
    // both values share the action's text.
    EXPECT_EQ(PuzzleSettings::decode(a->currentText()), (PuzzleSettings{0.65, 120, true}));
    choose(unit, 0);
    EXPECT_EQ(field->text(), "120");
    EXPECT_FALSE(PuzzleSettings::decode(a->currentText()).timeoutIsMinutes);
}

struct ScriptCardFixture : CardFixture
{
    SharedScriptStore& store = sharedScripts;

    void addScripts(std::initializer_list<const char*> names)
    {
        // The scripts go straight into the store's list, so its lock is held throughout.
        // Identifiers are padded to twelve digits, the first ending in 000000000001, and the count
        // restarts with each call; a second call in one test would repeat them.
        std::lock_guard guard(store.lock());
        int n = 0;
        for (const char* name : names)
            store.scriptsStorage().push_back(
                {QStringLiteral("00000000-0000-4000-8000-%1").arg(++n, 12, 10, QChar('0')).toStdString(), name, "//"});
    }

    // Builds the row anew from the present text and store. Tests call it again after each change
    // they want to see, because the fixture's rebuild callback only counts.
    QWidget* imports(const AutoActionPtr& a)
    {
        showRow("Imports", builder.makeScriptImportsList(a));
        return find("scriptImports");
    }

    void addFromMenu(const QString& name)
    {
        // Needs a row from imports() that still has a script to offer; otherwise there is no
        // button and this lookup gives null. A name that is not in the menu changes nothing.
        auto* menu = find<QToolButton>("addImportButton")->menu();
        for (QAction* item : menu->actions())
            if (item->text() == name)
                item->trigger();
        pumpEvents();
    }
};

TEST_F(ScriptCardFixture, ImportsAreInsertedAfterTheLeadingImportsAndRemovedEverywhere)
{
    imports(make(ActionType::plain(ActionType::Kind::script)));
    EXPECT_EQ(find<QLabel>("noSharedScriptsHint")->text(),
              "No shared scripts yet — add one in the Shared Scripts window");
    EXPECT_FALSE(find("addImportButton"));

    addScripts({"U", "A", "B"});

    struct Case
    {
        const char* before;
        const char* name;
        const char* after;
    };

    // A new import goes below the unbroken run of import lines at the very top. A blank line or
    // code before the first import means there is no such run, so the new line becomes the first
    // one.
    for (const Case& c : {Case{"", "U", "//@import U\n"},
                          Case{"//@import A\ncode()", "B", "//@import A\n//@import B\ncode()"},
                          Case{"\n//@import A", "B", "//@import B\n\n//@import A"},
                          Case{"code()\n//@import A", "B", "//@import B\ncode()\n//@import A"}}) {
        auto a = make(ActionType::plain(ActionType::Kind::script));
        a->text.push(c.before);
        imports(a);
        addFromMenu(QString::fromUtf8(c.name));
        EXPECT_EQ(a->currentText(), c.after) << c.before;
        EXPECT_EQ(logged.back(), std::string("➕ Import added: ") + c.name);
    }
    EXPECT_EQ(rebuilds, 4) << "each add rebuilds the pane";

    // A line with spaces everywhere still imports; "@importX" imports nothing.
    auto a = make(ActionType::plain(ActionType::Kind::script));
    a->text.push("  //  @import   A  \nx()\n//@import B\n//@importA\n\n// end\n");
    QWidget* list = imports(a);
    std::vector<QString> names;
    for (auto* l : list->findChildren<QLabel*>("importName"))
        names.push_back(l->text());
    EXPECT_EQ(names, (std::vector<QString>{"A", "B"}));
    // Only U is left to add.
    auto items = find<QToolButton>("addImportButton")->menu()->actions();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0]->text(), "U");
    // The buttons follow the order of the names, so index 1 is B. Its line goes although it stands
    // below code, and "//@importA" stays because it is not an import.
    QTest::mouseClick(list->findChildren<QPushButton*>("removeImportButton")[1], Qt::LeftButton);
    EXPECT_EQ(a->currentText(), "  //  @import   A  \nx()\n//@importA\n\n// end\n");
    EXPECT_EQ(logged.back(), "🗑 Import removed: B");
    list = imports(a);
    QTest::mouseClick(list->findChildren<QPushButton*>("removeImportButton")[0], Qt::LeftButton);
    EXPECT_EQ(a->currentText(), "x()\n//@importA\n\n// end\n");
}

TEST_F(ScriptCardFixture, AMissingImportShowsInRedAndEveryImportedScriptLeavesNoMenu)
{
    addScripts({"Renamed", "B"});
    // "Old" is in the text but not in the store, as after a script has been renamed. The row still
    // lists it, so that the user can see the broken line.
    auto a = make(ActionType::plain(ActionType::Kind::script), "//@import Old\n//@import B\nrun()");
    QWidget* list = imports(a);
    auto labels = list->findChildren<QLabel*>("importName");
    ASSERT_EQ(labels.size(), 2);
    EXPECT_EQ(labels[0]->text(), "Old (missing)");
    EXPECT_EQ(labels[0]->palette().color(QPalette::WindowText), QColor(255, 59, 48));
    EXPECT_EQ(labels[1]->text(), "B");
    auto items = find<QToolButton>("addImportButton")->menu()->actions();
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0]->text(), "Renamed");
    saveScreenshot(*window, "card-script-imports");

    a->text.push("//@import Renamed\n//@import B\n");
    imports(a);
    // With both scripts imported there is nothing to add, yet the hint must stay away too, because
    // it belongs to an empty store.
    EXPECT_FALSE(find("addImportButton"));
    EXPECT_FALSE(find("noSharedScriptsHint"));

    // A name that would not read back through an import line is never offered.
    for (const char* name : {" padded", "trailing ", "Renamed"})
        EXPECT_EQ(script_card::importableName(name), std::string(name) == "Renamed") << name;
}

TEST_F(ScriptCardFixture, TheReferenceListsEveryFunctionAndCopiesASignature)
{
    std::size_t entries = 0;
    std::vector<std::string> titles;
    for (const auto& g : script_card::scriptFunctionGroups()) {
        titles.push_back(g.title);
        entries += g.entries.size();
    }
    EXPECT_EQ(titles,
              (std::vector<std::string>{"Mouse",
                                        "Keyboard",
                                        "Timing",
                                        "OCR",
                                        "Image",
                                        "Browser · Window",
                                        "Variables",
                                        "Shared Tables",
                                        "Scenario · Flow Mode",
                                        "AI",
                                        "Network",
                                        "Utility"}));
    // The label counts below, 33 signatures and 12 titles, must agree with this table. A function
    // added to the reference changes this number and the one for the labels.
    EXPECT_EQ(entries, 33u);

    showRow("Functions", builder.makeScriptFunctionReference());
    EXPECT_EQ(find("functionReferenceScroll")->height(), 150);
    auto signatures = window->findChildren<CopyOnClickLabel*>("copyOnClickLabel");
    ASSERT_EQ(signatures.size(), 33);
    EXPECT_EQ(window->findChildren<QLabel*>("functionGroupTitle").size(), 12);
    CopyOnClickLabel* ocr = nullptr;
    for (auto* s : signatures)
        if (s->text() == "ocr(rect, opts?)")
            ocr = s;
    ASSERT_TRUE(ocr);
    EXPECT_EQ(ocr->toolTip(), "ocr(rect, opts?)\nClick to copy");
    // Taken before the click, because the flash replaces this colour and the last check needs it
    // to prove that the label has gone back.
    const QColor normal = ocr->palette().color(QPalette::WindowText);
    QTest::mouseClick(ocr, Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text(), "ocr(rect, opts?)");
    EXPECT_EQ(ocr->palette().color(QPalette::WindowText), ocr->palette().color(QPalette::Highlight));
    EXPECT_TRUE(ocr->isFlashing());
    saveScreenshot(*window, "card-script-functions");
    EXPECT_TRUE(pumpUntil([&] { return !ocr->isFlashing(); }, 2s));
    EXPECT_EQ(ocr->palette().color(QPalette::WindowText), normal);
}

}  // namespace

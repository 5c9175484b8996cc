/*
 * Types into and clicks the forms of text recognition actions, then decodes the action's text to
 * see what each edit stored. The main fixture builds a form from one action and finds controls by
 * the label of their row. Form and test share that action object, so a test can also change it
 * from outside and watch the form follow. The last test uses the whole editor instead, because
 * undo and the scenario file are beyond a single form.
 */
#include "shell/DesktopFixture.h"
#include "ui/NumberField.h"

#include "core/OCRClickPayload.h"
#include "core/OCRSavePayload.h"
#include "core/OCRScriptPayload.h"
#include "core/OCRScrollPayload.h"
#include "core/OCRSwitchPayload.h"
#include "detail/ActionDetailBuilder.h"
#include "detail/DetailCardHelpers.h"
#include "detail/FormRows.h"
#include "editor/ViewController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

using namespace zemblaro;
using namespace zemblaro::testing;

namespace {

struct OCRFormFixture : ::testing::Test, DesktopFixture
{
    // The variable names the save form looks up by identifier.
    std::map<std::string, std::string> variableKeys;
    // The services given to the builder refer to this fixture and its map of names, so the map is
    // declared first.
    ActionDetailBuilder builder{detailServices()};
    std::unique_ptr<QWidget> window;
    std::unique_ptr<DisposeBag> bag;

    ActionDetailServices detailServices()
    {
        ActionDetailServices services = DesktopFixture::detailServices();
        // The map is read at each lookup, so a test can add a name after the builder was made. An
        // unknown identifier gives no value.
        services.variableKey = [this](const std::string& id) -> std::optional<std::string> {
            auto found = variableKeys.find(id);
            return found == variableKeys.end() ? std::nullopt : std::optional<std::string>(found->second);
        };
        return services;
    }

    AutoActionPtr make(ActionType type)
    {
        auto a = AutoAction::create(type, "T");
        // Saved before any form is shown, so the action has a stored row from the start.
        actions.save(*a);
        return a;
    }

    void show(const AutoActionPtr& a)
    {
        // The old form goes before its bag is replaced, and the new bag is ready before build
        // fills it. Pointers to controls found before this call are dead afterwards.
        window.reset();
        bag = std::make_unique<DisposeBag>();
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        // Adding the form to the layout makes it a child of the window, which deletes it.
        layout->addWidget(builder.build(a, *bag, QApplication::palette()));
        window->resize(760, 1050);
        window->show();
        pumpEvents();
    }

    std::vector<QString> cardTitles() const
    {
        // findChildren follows the order in which children were added, so comparing the whole list
        // checks the order as well as the titles.
        std::vector<QString> titles;
        for (auto* t : window->findChildren<QLabel*>("cardTitle"))
            titles.push_back(t->text());
        return titles;
    }

    std::vector<std::string> ownRowLabels() const
    {
        // The card at index 1 is the one for the action's kind; index 0 is "Basic". The form must
        // therefore have at least two cards.
        auto cards = window->findChildren<CardView*>("cardView");
        std::vector<std::string> labels;
        for (auto* label : cards.at(1)->findChildren<QLabel*>("rowLabel"))
            labels.push_back(label->text().toStdString());
        return labels;
    }

    // The control of the row labelled `label` in the kind's card: the row's n-th widget of type T.
    template <typename T> T* inRow(const char* label, int n = 0) const
    {
        auto cards = window->findChildren<CardView*>("cardView");
        for (auto* l : cards.at(1)->findChildren<QLabel*>("rowLabel")) {
            // Labels have to match exactly, and the first match decides. A label that is missing,
            // or a row with too few widgets of the type, gives null.
            if (l->text() != QString::fromUtf8(label))
                continue;
            // The label's parent holds the whole row. For "Click Offset", index 0 is the x field
            // and index 1 the y field.
            auto found = l->parentWidget()->findChildren<T*>();
            return n < found.size() ? found[n] : nullptr;
        }
        return nullptr;
    }

    void retype(QLineEdit* field, const QString& text)
    {
        // A failure here leaves this helper, while the calling test goes on.
        ASSERT_TRUE(field);
        // Keys are sent instead of calling setText, which would not emit textEdited. The form sees
        // every step: retyping 90 passes through an empty field, then 9, then 90. A setting can
        // thus fall back to its default before the new text arrives, and an empty text ends at
        // that point.
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        if (!text.isEmpty())
            QTest::keyClicks(field, text);
        pumpEvents();
    }
};

TEST_F(OCRFormFixture, EachModeShowsItsRowsInOrderThenTheFilterCard)
{
    struct Case
    {
        OCRMode mode;
        std::vector<std::string> rows;
        const char* shot;
    };

    // The modes differ in their rows and share the three cards, so the titles are compared with
    // one fixed list.
    for (const Case& c :
         {Case{OCRMode::click,
               {"Mode",
                "Search Text",
                "Spelling",
                "Length",
                "Presence",
                "Standalone",
                "Scan Area",
                "Timeout",
                "Fallback",
                "Settle Scan",
                "Click Offset",
                "Repeat",
                "Result Variable"},
               "form-ocr-click"},
          Case{OCRMode::saveVariable, {"Mode", "Variable", "Scan Area", "Timeout"}, "form-ocr-save"},
          Case{OCRMode::scenarioMove,
               {"Mode", "Scan Area", "Timeout", "Triggers", "Spelling", "External Trigger", "On Timeout"},
               "form-ocr-switch"},
          Case{OCRMode::script,
               {"Mode", "Search Text", "Spelling", "Scan Area", "Timeout", "Script"},
               "form-ocr-script"}}) {
        show(make(ActionType::ocr(c.mode)));
        EXPECT_EQ(ownRowLabels(), c.rows) << c.shot;
        EXPECT_EQ(cardTitles(), (std::vector<QString>{"Basic", "Text Recognition", "Image Filters"})) << c.shot;
        // The popup lists the modes in the order of the enum, so an index can stand for a mode.
        // The undo test at the end depends on this when it picks entry 1.
        EXPECT_EQ(window->findChild<QComboBox*>("ocrModePopup")->currentIndex(), static_cast<int>(c.mode));
        saveScreenshot(*window, c.shot);
    }

    // Scrolling is an action kind of its own and not a mode, so its card has no "Mode" row.
    show(make(ActionType::plain(ActionType::Kind::ocrScroll)));
    EXPECT_EQ(ownRowLabels(),
              (std::vector<std::string>{"Search Text",
                                        "Spelling",
                                        "Scan Area",
                                        "Scroll Direction",
                                        "Scroll Limit",
                                        "Ticks per Scroll",
                                        "Max Retries",
                                        "Scan Delay",
                                        "Click Delay",
                                        "Click Offset",
                                        "Click Repeat",
                                        "Result Variable"}));
    EXPECT_EQ(cardTitles(), (std::vector<QString>{"Basic", "OCR Scroll", "Image Filters"}));
    saveScreenshot(*window, "form-ocr-scroll");
}

TEST_F(OCRFormFixture, ClickModeShowsDefaultsAndBoundsItsNumbers)
{
    auto a = make(ActionType::ocr(OCRMode::click));
    show(a);
    std::vector<bool> checks;
    // Of these five boxes just "Spelling" starts checked.
    for (const char* row : {"Spelling", "Length", "Presence", "Standalone", "Fallback"})
        checks.push_back(inRow<QCheckBox>(row)->isChecked());
    EXPECT_EQ(checks, (std::vector<bool>{true, false, false, false, false}));
    EXPECT_EQ(inRow<QLineEdit>("Timeout")->text(), "15");
    EXPECT_EQ(inRow<QComboBox>("Timeout")->currentText(), "sec");
    EXPECT_EQ(inRow<QLineEdit>("Settle Scan")->text(), "0");
    EXPECT_EQ(inRow<QLineEdit>("Click Offset", 0)->text(), "0");
    EXPECT_TRUE(inRow<QLineEdit>("Result Variable")->text().isEmpty());

    struct Case
    {
        const char* row;
        const char* text;
        double seconds;
    };

    // The cases run on one action, each starting from what the last one stored. A timeout of 0 is
    // raised to 1 and 100000 is cut to 86400, the seconds of a day. After 4000 was stored as 3600,
    // "abc" gives 0, which shows that text without a number returns to the default and does not
    // keep the last value.
    for (const Case& c : {Case{"Timeout", "abc", 15},
                          Case{"Timeout", "0", 1},
                          Case{"Timeout", "100000", 86400},
                          Case{"Timeout", "90", 90},
                          Case{"Settle Scan", "-5", 0},
                          Case{"Settle Scan", "4000", 3600},
                          Case{"Settle Scan", "abc", 0}}) {
        retype(inRow<QLineEdit>(c.row), QString::fromUtf8(c.text));
        const OCRClickPayload p = OCRClickPayload::decode(a->currentText());
        EXPECT_EQ(std::string(c.row) == "Timeout" ? p.timeout : p.postScan, c.seconds) << c.row << " " << c.text;
    }

    // Spaces around a number do not matter: this reads as 12.
    retype(inRow<QLineEdit>("Click Offset", 0), " 12 ");
    EXPECT_EQ(OCRClickPayload::decode(a->currentText()).offsetX, 12);
    // Offsets are whole numbers. The 1 is stored as soon as it is typed; with the point the text
    // no longer reads as one, so the 1 stays and the field is marked.
    retype(inRow<QLineEdit>("Click Offset", 1), "1.5");
    EXPECT_EQ(OCRClickPayload::decode(a->currentText()).offsetY, 1) << "what was typed before the point stays";
    EXPECT_TRUE(showsUnreadableNumber(inRow<QLineEdit>("Click Offset", 1)));
    // A variable's name is trimmed, while the search text below keeps its spaces because they are
    // part of what is looked for.
    retype(inRow<QLineEdit>("Result Variable"), " total\t");
    EXPECT_EQ(OCRClickPayload::decode(a->currentText()).resultVariable, "total");
    retype(inRow<QLineEdit>("Search Text"), " OK ");
    EXPECT_EQ(OCRClickPayload::decode(a->currentText()).searchText, " OK ");
    // The repeat count belongs to the action itself and not to the payload, so it is read from
    // there. Text without a number gives 1.
    retype(inRow<QLineEdit>("Repeat"), "x");
    EXPECT_EQ(a->currentClicks(), 1);

    // The search field follows changes made elsewhere, but never while it is typed in.
    auto* search = inRow<QLineEdit>("Search Text");
    search->setFocus();
    setOCRClickSearchText(*a, "Buy");
    pumpEvents();
    // The field has the focus, so the outside change to "Buy" is in the action but not on the
    // screen.
    EXPECT_EQ(search->text(), " OK ");
    // With the focus elsewhere the next outside change gets through, and the field goes straight
    // from " OK " to "Sell".
    inRow<QLineEdit>("Result Variable")->setFocus();
    setOCRClickSearchText(*a, "Sell");
    EXPECT_TRUE(pumpUntil([&] { return search->text() == "Sell"; }));

    // The timeout keeps its seconds across units.
    retype(inRow<QLineEdit>("Timeout"), "90");
    auto* unit = inRow<QComboBox>("Timeout");
    // The payload keeps seconds and a flag for the unit. Switching to minutes shows 90 as 90 / 60
    // = 1.5, and typing 2 afterwards stores 2 * 60 = 120. The signal is sent by hand because
    // setting the index does not emit it.
    unit->setCurrentIndex(1);
    emit unit->activated(1);
    EXPECT_EQ(inRow<QLineEdit>("Timeout")->text(), "1.5");
    EXPECT_TRUE(OCRClickPayload::decode(a->currentText()).timeoutIsMinutes);
    retype(inRow<QLineEdit>("Timeout"), "2");
    EXPECT_EQ(OCRClickPayload::decode(a->currentText()).timeout, 120);
}

TEST_F(OCRFormFixture, SaveModeShowsAVariableNamedByIdentifierAndTurnsItIntoAName)
{
    auto a = make(ActionType::ocr(OCRMode::saveVariable));
    const std::string id = "0A1B2C3D-0000-4000-8000-000000000001";
    OCRSavePayload p;
    // The payload carries an identifier and no name, so the form has to look the name up to have
    // something to show.
    p.variableId = id;
    a->text.push(p.encode());
    variableKeys[id] = "balance";
    show(a);
    auto* variable = inRow<QLineEdit>("Variable");
    EXPECT_EQ(variable->text(), "balance");
    // Typing makes the variable one known by name: the text is trimmed to "cash" and the
    // identifier is cleared, so the two cannot disagree.
    retype(variable, " cash ");
    const OCRSavePayload stored = OCRSavePayload::decode(a->currentText());
    EXPECT_EQ(stored.variableName, "cash");
    EXPECT_TRUE(stored.variableId.empty());
    retype(inRow<QLineEdit>("Timeout"), "abc");
    EXPECT_EQ(OCRSavePayload::decode(a->currentText()).timeout, 15);
}

TEST_F(OCRFormFixture, SwitchAlwaysShowsATriggerAndEditsItsLists)
{
    auto target = addScenario("Shop", {"x"});
    auto a = make(ActionType::ocr(OCRMode::scenarioMove));
    show(a);
    // Decodes anew at each call, because every edit replaces the action's text.
    auto triggers = [&] {
        return OCRSwitchPayload::decode(a->currentText()).triggers;
    };
    ASSERT_EQ(triggers().size(), 1u);
    // Both lists use the same object names for their rows and buttons, so searches start from one
    // list and not from the window.
    auto* list = window->findChild<QWidget*>("triggerList");
    auto* timeoutList = window->findChild<QWidget*>("timeoutTriggerList");
    EXPECT_EQ(list->findChildren<QWidget*>("triggerRow").size(), 1u);
    EXPECT_EQ(list->findChild<QPushButton*>("triggerScenarioButton")->text(), "No Movement");
    EXPECT_EQ(list->findChild<QPushButton*>("triggerFlowModeButton")->text(), "All Modes");
    EXPECT_EQ(list->findChild<QAbstractButton*>("addTriggerButton")->text(), "＋ Add Trigger");
    EXPECT_TRUE(timeoutList->findChildren<QWidget*>("triggerRow").empty());
    EXPECT_EQ(timeoutList->findChild<QAbstractButton*>("addTriggerButton")->text(), "＋ Add Timeout Action");

    QTest::mouseClick(timeoutList->findChild<QAbstractButton*>("addTriggerButton"), Qt::LeftButton);
    // The click changes the payload, and the new row is awaited because the list is rebuilt
    // through the event loop.
    ASSERT_TRUE(pumpUntil([&] { return timeoutList->findChildren<QWidget*>("triggerRow").size() == 1; }));
    EXPECT_FALSE(timeoutList->findChild<QLineEdit*>("triggerTextField")) << "timeout actions have no text";
    EXPECT_EQ(OCRSwitchPayload::decode(a->currentText()).timeoutTriggers.size(), 1u);

    // Typed before the list is edited, so that the check further down can tell a rebuilt list from
    // a rebuilt form.
    retype(inRow<QLineEdit>("Timeout"), "45");
    // The button is looked up again for each click, since a rebuild of the list may have replaced
    // it. One row and two clicks make three.
    for (int i = 0; i < 2; ++i)
        QTest::mouseClick(list->findChild<QAbstractButton*>("addTriggerButton"), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return list->findChildren<QWidget*>("triggerRow").size() == 3; }));
    // Fetched once the three rows exist. The pointers are used through the whole loop, so typing
    // into one row must not rebuild the others.
    auto fields = list->findChildren<QLineEdit*>("triggerTextField");
    for (int i = 0; i < 3; ++i) {
        fields[i]->setFocus();
        QTest::keyClicks(fields[i], QStringLiteral("t%1 ").arg(i));
    }
    EXPECT_EQ(triggers()[0].text, "t0 ") << "kept untrimmed";
    // The setter takes the complete list, so the current triggers are read, the third gets its
    // target, and the list is handed back.
    setOCRSwitchTriggers(*a, [&] {
        auto t = triggers();
        t[2].targetScenarioId = target.id;
        return t;
    }());
    // Deleting the middle row leaves "t0 " and "t2 ". The third trigger moves to index 1 and must
    // bring its target along, which the button text "Shop" confirms.
    QTest::mouseClick(list->findChildren<QAbstractButton*>("deleteTriggerButton")[1], Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return list->findChildren<QWidget*>("triggerRow").size() == 2; }));
    ASSERT_EQ(triggers().size(), 2u);
    EXPECT_EQ(triggers()[0].text, "t0 ");
    EXPECT_EQ(triggers()[1].text, "t2 ");
    EXPECT_EQ(list->findChildren<QPushButton*>("triggerScenarioButton")[1]->text(), "Shop");
    EXPECT_EQ(inRow<QLineEdit>("Timeout")->text(), "45") << "only the list was rebuilt";
    // The rebuilt rows have to be on the screen before the picture is taken.
    ASSERT_TRUE(pumpUntil([&] { return list->findChildren<QPushButton*>("triggerScenarioButton")[1]->isVisible(); }));
    saveScreenshot(*window, "form-ocr-switch-lists");

    auto* yield = inRow<QCheckBox>("External Trigger");
    EXPECT_TRUE(yield->isChecked());
    // A check box reacts on its mark and text, not across its full width, so the click goes near
    // the left edge at half height and not to the centre.
    QTest::mouseClick(yield, Qt::LeftButton, {}, QPoint(6, yield->height() / 2));
    EXPECT_FALSE(OCRSwitchPayload::decode(a->currentText()).yieldToTrigger);
    retype(inRow<QLineEdit>("Timeout"), "abc");
    // Without a readable number this mode falls back to 3600 seconds, where the other modes use
    // 15.
    EXPECT_EQ(OCRSwitchPayload::decode(a->currentText()).timeout, 3600);
}

TEST_F(OCRFormFixture, ScriptModeEditsTimeoutAndAScriptThatNeverWraps)
{
    auto a = make(ActionType::ocr(OCRMode::script));
    show(a);
    auto* editor = window->findChild<QPlainTextEdit*>("scriptEditor");
    auto* hint = editor->findChild<QLabel*>("placeholderLabel");
    EXPECT_EQ(editor->lineWrapMode(), QPlainTextEdit::NoWrap);
    EXPECT_EQ(editor->height(), 176);
    // The hint shows while the editor is empty: one key hides it and deleting that key brings it
    // back.
    EXPECT_TRUE(hint->isVisible());
    EXPECT_EQ(hint->text(), "click(matchX, matchY); setVariable(\"found\", 1) …");
    editor->setFocus();
    QTest::keyClicks(editor, "x");
    EXPECT_FALSE(hint->isVisible());
    QTest::keyClick(editor, Qt::Key_Backspace);
    EXPECT_TRUE(hint->isVisible());
    // The statement has 21 characters with its last space, so twelve of them make one line of 252,
    // wider than the editor.
    const QString longLine = QStringLiteral("setVariable(\"a\", 1); ").repeated(12);
    QTest::keyClicks(editor, longLine);
    EXPECT_EQ(OCRScriptPayload::decode(a->currentText()).script, longLine.toStdString());
    pumpEvents();
    // lineCount counts lines as laid out and not paragraphs, so a wrapped text would give more
    // than 1. Events are pumped first to let the layout settle.
    EXPECT_EQ(editor->document()->lineCount(), 1);
    EXPECT_TRUE(editor->horizontalScrollBar()->maximum() > 0) << "reached sideways";
    saveScreenshot(*window, "form-ocr-script-long-line");

    struct Case
    {
        const char* text;
        double seconds;
    };

    // The limits are those of the click mode: at least 1, at most 86400, and 15 when there is no
    // number.
    for (const Case& c : {Case{"0", 1}, Case{"abc", 15}, Case{"100000", 86400}, Case{"90", 90}}) {
        retype(inRow<QLineEdit>("Timeout"), QString::fromUtf8(c.text));
        EXPECT_EQ(OCRScriptPayload::decode(a->currentText()).timeout, c.seconds) << c.text;
    }
    // The comma is part of the search text and has to survive encoding and decoding.
    retype(inRow<QLineEdit>("Search Text"), "Buy,OK");
    EXPECT_EQ(OCRScriptPayload::decode(a->currentText()).searchText, "Buy,OK");
    // The script row is a stretched row: its info button sits right after the editor.
    auto* info = editor->parentWidget()->findChild<QAbstractButton*>("infoButton");
    ASSERT_TRUE(info);
    // right() is the last pixel inside the editor, so one more is taken off to get the gap. An
    // editor ending at pixel 99 and a button starting at 114 are 114 - 99 - 1 = 14 apart.
    EXPECT_EQ(info->geometry().left() - editor->geometry().right() - 1, 14);
}

TEST_F(OCRFormFixture, OCRScrollFieldsKeepTheirRanges)
{
    auto a = make(ActionType::plain(ActionType::Kind::ocrScroll));
    show(a);
    EXPECT_EQ(window->findChild<SegmentedControl*>("ocrScrollDirectionControl")->selectedIndex(), 0);
    EXPECT_TRUE(inRow<QCheckBox>("Spelling")->isChecked());
    EXPECT_TRUE(inRow<QCheckBox>("Scroll Limit")->isChecked());

    struct Case
    {
        const char* field;
        const char* text;
        std::int64_t stored;
    };

    // Maps a field's object name to its number in the payload. A name not tested for reads as the
    // click delay.
    auto value = [&](const std::string& field) {
        const OCRScrollPayload p = OCRScrollPayload::decode(a->currentText());
        if (field == "ticksField")
            return p.ticksPerScroll;
        if (field == "retriesField")
            return p.maxRetries;
        if (field == "scanDelayField")
            return p.scanDelayMs;
        return p.clickDelayMs;
    };
    EXPECT_EQ(window->findChild<QLineEdit*>("ticksField")->text(), "3");
    EXPECT_EQ(window->findChild<QLineEdit*>("retriesField")->text(), "100");
    EXPECT_EQ(window->findChild<QLineEdit*>("scanDelayField")->text(), "500");
    EXPECT_EQ(window->findChild<QLineEdit*>("clickDelayField")->text(), "0");
    // Numbers outside a range go to its nearer end: 60 ticks become 50, 0 becomes 1, and 9000 ms
    // become 5000. An empty field gives the default, such as 3 ticks or 500 ms. For "4,5" the 4 is
    // stored when typed, and the comma makes the rest unreadable, so 4 stays.
    for (const Case& c : {Case{"ticksField", "7", 7},
                          Case{"ticksField", "60", 50},
                          Case{"ticksField", "", 3},
                          Case{"ticksField", "5 ", 5},
                          Case{"ticksField", "4,5", 4},
                          Case{"ticksField", "0", 1},
                          Case{"retriesField", "250", 200},
                          Case{"retriesField", "abc", 100},
                          Case{"scanDelayField", "", 500},
                          Case{"scanDelayField", "9000", 5000},
                          Case{"clickDelayField", "-10", 0},
                          Case{"clickDelayField", "", 0}}) {
        retype(window->findChild<QLineEdit*>(c.field), QString::fromUtf8(c.text));
        EXPECT_EQ(value(c.field), c.stored) << c.field << " '" << c.text << "'";
    }
    // The segments are counted from 0, so this is the third one, left.
    QTest::mouseClick(window->findChild<SegmentedControl*>("ocrScrollDirectionControl")->segment(2), Qt::LeftButton);
    EXPECT_EQ(OCRScrollPayload::decode(a->currentText()).direction, ScrollDirection::left);
}

// The mode popup in a Runner tab: one undo step and the scenario file.
struct OCRModeChangeFixture : ::testing::Test, DesktopFixture
{};

TEST_F(OCRModeChangeFixture, AModeChangeIsOneUndoStepAndReachesTheScenarioFile)
{
    Scenario scenario = addScenario("S", {"read"});
    auto a = scenario.actions[0];
    // The action gets its mode and text after the scenario was added, so both the action and the
    // scenario file are written again before the editor opens.
    a->setType(ActionType::ocr(OCRMode::click));
    setOCRClickSearchText(*a, "OK");
    actions.save(*a);
    scenarios.save();
    ViewController editor(editorServices());
    editor.resize(1100, 900);
    editor.show();
    pumpEvents();
    auto* table = editor.findChild<QTableView*>("tableView");
    // Selecting the row makes the editor build the form that holds the mode popup.
    table->selectRow(0);
    pumpEvents();
    auto* popup = editor.findChild<QComboBox*>("ocrModePopup");
    ASSERT_TRUE(popup);
    // Compared later instead of expecting false, so the check holds whatever history the set-up
    // left.
    const bool couldUndo = editor.undoHistory().canUndo();

    // The current mode again does nothing.
    emit popup->activated(0);
    pumpEvents();
    // A rebuilt form would have a new popup, so the same pointer shows that the form was left
    // alone.
    EXPECT_EQ(editor.findChild<QComboBox*>("ocrModePopup"), popup) << "not rebuilt";
    EXPECT_EQ(editor.undoHistory().canUndo(), couldUndo);

    // A real change rebuilds the form, so this popup pointer must not be used once the wait below
    // is over.
    popup->setCurrentIndex(1);
    emit popup->activated(1);
    ASSERT_TRUE(pumpUntil([&] { return editor.findChild<QWidget*>("triggerList") != nullptr; }));
    EXPECT_TRUE(a->type().isOCR(OCRMode::scenarioMove));
    const auto t = OCRSwitchPayload::decode(a->currentText()).triggers;
    ASSERT_EQ(t.size(), 1u);
    // The search text of the click mode becomes the text of the first trigger, so it is not lost
    // with the change.
    EXPECT_EQ(t[0].text, "OK");
    // The file is read before the scheduler is advanced, so the new mode must not depend on
    // delayed work to be written.
    std::ifstream in(dir.path() / "scenarios.json");
    std::stringstream file;
    file << in.rdbuf();
    EXPECT_NE(file.str().find("scenarioMove"), std::string::npos);
    EXPECT_TRUE(editor.undoHistory().canUndo());
    editor.undoHistory().undo();
    // The scheduler is moved on by hand, so work delayed by up to two seconds can run without a
    // real wait.
    scheduler.advance(std::chrono::seconds(2));
    ASSERT_TRUE(pumpUntil([&] {
        // Looked up again at each poll, because undo replaces the form and for a moment there may
        // be no popup. Index 0 is the click mode again.
        auto* p = editor.findChild<QComboBox*>("ocrModePopup");
        return p && p->currentIndex() == 0;
    }));
}

}  // namespace

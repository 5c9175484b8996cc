/*
 * Exercises the forms in an action's detail pane from both sides: input to a control must change
 * the action's stored text or numbers, and a change to the action must show in the controls. A
 * test makes an action with make(), builds its pane with show(), finds widgets by object name, and
 * sends input through QTest or, for the key recorder, through the X server. Scroll recordings go
 * to a fake whose callbacks the test calls itself. Values in the action are mostly checked at
 * once, while changes that reach widgets through the event loop are waited for with pumpUntil().
 * Tests without the fixture check plain conversion functions.
 */
#include "detail/InputForms.h"

#include "pickers/PickButton.h"
#include "shell/DesktopFixture.h"
#include "support/Subprocess.h"
#include "ui/NumberField.h"
#include "ui/TailTruncatedLabel.h"

#include "core/ClickButton.h"
#include "core/CustomKey.h"
#include "core/DragWaypoint.h"
#include "core/ScrollText.h"
#include "detail/ActionDetailBuilder.h"
#include "detail/DetailCardHelpers.h"
#include "detail/FormRows.h"
#include "detail/KeyRecorderView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace zemblaro;
using namespace zemblaro::testing;

namespace {

// A recording the test ends itself, standing in for the on-screen recorder.
struct FakeScrollRecorder
{
    // Handed over by the form at the start of a recording and replaced by the next one. The
    // vertical amount comes first: onEnd(2, -10) is a scroll mostly to the right.
    std::function<void(double, double)> onEnd;
    std::function<void()> onCancel;
    // Sessions alive now; it returns to 0 when the form lets go of its session.
    int running = 0;
    // Hide calls minus show calls. A balanced form ends at 0; a missing restore leaves 1 and a
    // doubled one gives -1.
    int hiddenDepth = 0;
    bool panelShown = false;

    // Counts itself in and out through a reference into the recorder, so a session must not
    // outlive the recorder.
    struct Session : PickSession
    {
        int& running;

        explicit Session(int& r)
            : running(r)
        {
            ++running;
        }

        ~Session() override { --running; }
    };

    // The callbacks capture this, so the fake must stay in place for as long as the picks are
    // used.
    void install(DetailPicks& picks)
    {
        picks.recordScroll = [this](std::function<void(double, double)> end, std::function<void()> cancel) {
            onEnd = std::move(end);
            onCancel = std::move(cancel);
            // The caller owns the session, and destroying it is what ends the recording.
            return std::unique_ptr<PickSession>(new Session(running));
        };
        picks.setPickerWindowsHidden = [this](bool hidden, QWidget*) {
            hiddenDepth += hidden ? 1 : -1;
        };
        picks.showScanPreview = [this](QSize size) {
            // True for a 40 by 40 preview alone, so a check of panelShown also checks the size
            // asked for.
            panelShown = size == QSize(40, 40);
        };
        picks.hideScanPreview = [this] {
            panelShown = false;
        };
    }
};

// A detail pane of one action in a window of its own, built as the editor builds it; its scroll
// recordings are the fake's.
struct FormFixture : ::testing::Test, DesktopFixture
{
    // Must stand before the builder: the builder's initializer calls detailServices(), which
    // installs this recorder's callbacks.
    FakeScrollRecorder scrollRecorder;
    ActionDetailBuilder builder{detailServices()};
    std::unique_ptr<QWidget> window;
    std::unique_ptr<DisposeBag> bag;
    AutoActionPtr action;
    std::vector<std::string> logged;

    ActionDetailServices detailServices()
    {
        // The qualified name reaches the base fixture's function, which this one hides; without it
        // the call would recurse.
        ActionDetailServices services = DesktopFixture::detailServices();
        services.log = [this](const std::string& line) {
            logged.push_back(line);
        };
        scrollRecorder.install(services.picks);
        return services;
    }

    // The text is pushed before the save, so the stored row has it from the start. An empty text
    // leaves whatever create() gave the action.
    AutoActionPtr make(ActionType type, const std::string& text = {})
    {
        auto a = AutoAction::create(type, "A");
        if (!text.empty())
            a->text.push(text);
        actions.save(*a);
        return a;
    }

    // Replaces the pane on display, also for the same action again. The old window is destroyed
    // first and then its bag, which ends what the old pane had running; widget pointers found
    // before this call dangle after it.
    void show(const AutoActionPtr& a, int height = 900)
    {
        action = a;
        window.reset();
        bag = std::make_unique<DisposeBag>();
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(builder.build(a, *bag, QApplication::palette()));
        window->resize(720, height);
        window->show();
        window->activateWindow();
        pumpEvents();
    }

    // Gives null when no descendant has that name and type; show() must have run first, since
    // there is no window before it.
    template <typename T = QWidget> T* find(const char* name) const { return window->findChild<T*>(name); }

    // The row labels of the kind's own card (the second card), top to bottom.
    std::vector<std::string> ownRowLabels() const
    {
        auto cards = window->findChildren<CardView*>("cardView");
        std::vector<std::string> labels;
        // With fewer than two cards the list is empty, so the caller's comparison fails instead of
        // indexing past the end.
        if (cards.size() < 2)
            return labels;
        for (auto* label : cards[1]->findChildren<QLabel*>("rowLabel"))
            labels.push_back(label->text().toStdString());
        return labels;
    }

    // The field is emptied first and then typed into key by key, so the form sees the empty text
    // and each beginning of the new one. Typing "250" passes through "", "2" and "25", and a
    // fallback or an earlier prefix may be what stays stored.
    void retype(QLineEdit* field, const QString& text)
    {
        field->setFocus();
        field->selectAll();
        QTest::keyClick(field, Qt::Key_Backspace);
        if (!text.isEmpty())
            QTest::keyClicks(field, text);
        pumpEvents();
    }

    QLineEdit* fieldIn(const char* name) const { return find<QLineEdit>(name); }

    // Presses keys the way a person does, through the X server.
    static void press(const std::string& keys)
    {
        // This returns when xdotool exits, which says nothing about the key having reached the
        // widget, so callers pump events afterwards. The assertion leaves this function alone; the
        // calling test runs on.
        auto result = runProcess({"xdotool", "key", keys}, {}, "", 5s);
        ASSERT_TRUE(result.finished && result.exitCode == 0) << result.output;
    }

    bool lastLogLineIs(const std::string& line) { return !logged.empty() && logged.back() == line; }
};

TEST_F(FormFixture, ClickCardHasItsEightRowsAndMoveOnlySwitchesItsDependents)
{
    // The text is the button, a bar, then the modifiers: "right" selects segment 1, and "cmd,opt"
    // ticks the first and last of the four boxes.
    show(make(ActionType::plain(ActionType::Kind::click), "right|cmd,opt"));
    EXPECT_EQ(ownRowLabels(),
              (std::vector<std::string>{
                  "Position", "Options", "Button", "Modifiers", "Repeat", "Click Interval", "Fast Mode", "Preview"}));
    auto* button = find<SegmentedControl>("clickButtonControl");
    EXPECT_EQ(button->selectedIndex(), 1);
    std::vector<bool> on;
    for (auto* check : find("clickModifierChecks")->findChildren<QCheckBox*>())
        on.push_back(check->isChecked());
    EXPECT_EQ(on, (std::vector<bool>{true, false, false, true})) << "⌘ ⇧ ⌃ ⌥";
    saveScreenshot(*window, "form-click");

    auto* moveOnly = find<QCheckBox>("moveOnlyCheckbox");
    // Aimed 6 pixels from the left edge, at the box itself: a check box stretched across its row
    // may not react to a click at its centre, beyond the label.
    QTest::mouseClick(moveOnly, Qt::LeftButton, {}, QPoint(6, moveOnly->height() / 2));
    EXPECT_TRUE(decodeClickText(action->currentText()).moveOnly);
    // The flag leaves the chosen button in the text, so switching it off again brings the earlier
    // choice back.
    EXPECT_EQ(decodeClickText(action->currentText()).button, ClickButton::right);
    EXPECT_FALSE(button->segment(0)->isEnabled());
    EXPECT_FALSE(find("clickModifierChecks")->findChildren<QCheckBox*>()[0]->isEnabled());
    EXPECT_FALSE(fieldIn("repeatField")->isEnabled());
    EXPECT_FALSE(fieldIn("clickIntervalField")->isEnabled());
    EXPECT_TRUE(find<QCheckBox>("fastModeCheckbox")->isEnabled());
    saveScreenshot(*window, "form-click-move-only");

    // Built again with the flag on, the dependents start disabled.
    show(action);
    EXPECT_FALSE(fieldIn("repeatField")->isEnabled());
    // Looked up again because show() destroyed the window that held the former check box.
    moveOnly = find<QCheckBox>("moveOnlyCheckbox");
    QTest::mouseClick(moveOnly, Qt::LeftButton, {}, QPoint(6, moveOnly->height() / 2));
    EXPECT_TRUE(fieldIn("repeatField")->isEnabled());

    // The button and a modifier change one field of the click text each.
    QTest::mouseClick(find<SegmentedControl>("clickButtonControl")->segment(0), Qt::LeftButton);
    auto shift = find("clickModifierChecks")->findChildren<QCheckBox*>()[1];
    QTest::mouseClick(shift, Qt::LeftButton, {}, QPoint(6, shift->height() / 2));
    const ClickText click = decodeClickText(action->currentText());
    EXPECT_EQ(click.button, ClickButton::left);
    // Command and Option come from the text the action was made with and lasted through both
    // changes of the flag; Shift is the one just clicked.
    EXPECT_EQ(click.modifiers, ModifierFlags::command() | ModifierFlags::shift() | ModifierFlags::option());
    EXPECT_FALSE(click.moveOnly);
}

// An emptied field stores its fallback; a text that is no whole number (a comma included) keeps
// what was stored before it, here what the text typed so far gave, and is marked.
TEST_F(FormFixture, WholeNumberFieldsTakeTheirFallbacks)
{
    struct Case
    {
        const char* field;
        const char* text;
        // The value expected once the whole text is typed; marked tells whether the field then
        // shows its text as unreadable.
        std::int64_t stored;
        bool marked = false;
    };

    auto click = make(ActionType::plain(ActionType::Kind::click));
    show(click);
    // Emptying the repeat field stores 1. " 3" cannot be read, so that 1 stays; "3.5" and "2,5"
    // keep the 3 and the 2 of their first digit; "-4" is readable and is raised to 0. For the
    // interval the fallback is 100, which "abc" keeps, while "1,000" keeps the 1 before its comma.
    for (const Case& c : {Case{"repeatField", "", 1},
                          Case{"repeatField", " 3", 1, true},
                          Case{"repeatField", "+3", 3},
                          Case{"repeatField", "0", 0},
                          Case{"repeatField", "3.5", 3, true},
                          Case{"repeatField", "2,5", 2, true},
                          Case{"repeatField", "-4", 0},
                          Case{"clickIntervalField", "", 100},
                          Case{"clickIntervalField", "-20", 0},
                          Case{"clickIntervalField", "250", 250},
                          Case{"clickIntervalField", "1,000", 1, true},
                          Case{"clickIntervalField", "abc", 100, true}}) {
        retype(fieldIn(c.field), QString::fromUtf8(c.text));
        EXPECT_EQ(showsUnreadableNumber(fieldIn(c.field)), c.marked) << c.text;
        const std::string name = c.field;
        if (name == "repeatField") {
            EXPECT_EQ(click->currentCount(), c.stored) << c.text;
        } else {
            EXPECT_EQ(click->currentClickIntervalMs(), c.stored) << c.text;
            // Saved at once, not with the next throttled save.
            EXPECT_EQ((*savedRow(click->id()))["clickIntervalMs"].get<std::int64_t>(), c.stored) << c.text;
        }
    }
    // The field keeps what is typed while it is edited and shows the stored value afterwards.
    auto* repeat = fieldIn("repeatField");
    retype(repeat, " 3");
    EXPECT_EQ(repeat->text(), " 3");
    // Return ends the editing, and the unreadable text gives way to the 1 stored when the field
    // was emptied.
    QTest::keyClick(repeat, Qt::Key_Return);
    EXPECT_EQ(repeat->text(), "1");
    // A count changed elsewhere shows while the field is not being edited.
    fieldIn("clickIntervalField")->setFocus();
    // Pushed straight into the action, past the field, so this tests the way from the action back
    // to the widget.
    click->count.push(7);
    EXPECT_TRUE(pumpUntil([&] { return repeat->text() == "7"; }));

    auto drag = make(ActionType::plain(ActionType::Kind::drag));
    show(drag);
    EXPECT_EQ(ownRowLabels(), (std::vector<std::string>{"Path", "Hold Before Move", "Repeat", "Fast Mode", "Preview"}));
    saveScreenshot(*window, "form-drag");
    // The hold falls back to 30, which "abc" keeps, and -1 is raised to 0. "8,5" keeps the 8 typed
    // before the comma.
    for (const Case& c : {Case{"dragHoldField", "abc", 30, true},
                          Case{"dragHoldField", "-1", 0},
                          Case{"dragHoldField", "80", 80},
                          Case{"dragHoldField", "8,5", 8, true}}) {
        retype(fieldIn(c.field), QString::fromUtf8(c.text));
        EXPECT_EQ(showsUnreadableNumber(fieldIn(c.field)), c.marked) << c.text;
        EXPECT_EQ(drag->currentDragHoldMs(), c.stored) << c.text;
        EXPECT_EQ((*savedRow(drag->id()))["dragHoldMs"].get<std::int64_t>(), c.stored) << c.text;
    }
}

TEST_F(FormFixture, TheDragPathSummaryTakesTheRowsFreeWidth)
{
    auto drag = make(ActionType::plain(ActionType::Kind::drag));
    drag->point.push({100, 100});
    // The last waypoint is the end of the drag, so these three entries read as 2 waypoints and an
    // end at (400, 300).
    setDragWaypoints(*drag, {{{150, 120}, 0}, {{250, 200}, 40}, {{400, 300}, 90}});
    const QString line = "  Start (100, 100)  →  2 waypoint(s)  →  End (400, 300)";

    // A pane as wide as a large window gives: the whole line, the buttons at the row's end.
    show(drag, 700);
    // show() sets a width of 720, so the wide size has to be asked for after it.
    window->resize(1060, 700);
    pumpEvents();
    auto* summary = find<TailTruncatedLabel>("dragPathSummary");
    auto* record = find<QPushButton>("recordDragButton");
    auto* thin = find<QPushButton>("removeWaypointsButton");
    ASSERT_TRUE(summary && record && thin);
    // The window manager grants the new size when it gets to it, and the row is laid out after that.
    ASSERT_TRUE(pumpUntil([&] {
        return window->width() == 1060 && summary->text() == line && summary->isVisible() && !summary->isTruncated();
    }));
    EXPECT_GE(summary->width(), summary->fontMetrics().horizontalAdvance(line)) << "the whole line shows";
    EXPECT_FALSE(summary->isTruncated());
    const QWidget* row = summary->parentWidget();
    // QRect::right() is the last pixel inside, left + width - 1, hence the extra 1: a line ending
    // at pixel 99 and a button starting at 108 are 8 pixels apart.
    EXPECT_EQ(record->geometry().left() - summary->geometry().right() - 1, 8) << "the buttons follow the line";
    EXPECT_LE(row->width() - thin->geometry().right() - 1, 1) << "and end the row: the line took the free width";
    EXPECT_EQ(summary->font().pixelSize(), 12);
    EXPECT_EQ(record->font().pixelSize(), 11);
    saveScreenshot(*window, "form-drag-path-wide");

    // A narrow pane cuts the line at its tail, never below its least width.
    window->resize(620, 700);
    // Waiting for the cut itself also waits for the new window size and the layout that follows
    // it.
    ASSERT_TRUE(pumpUntil([&] { return summary->isTruncated(); }));
    EXPECT_GE(summary->width(), 120);
    EXPECT_EQ(summary->text(), line) << "only the drawing is cut";
    saveScreenshot(*window, "form-drag-path-narrow");
}

TEST_F(FormFixture, ScrollCardShowsItsDefaultsAndBoundsTheSlowInterval)
{
    auto a = make(ActionType::plain(ActionType::Kind::scroll));
    show(a);
    EXPECT_EQ(ownRowLabels(), (std::vector<std::string>{"Direction", "Repeat", "Options", "Record"}));
    auto* direction = find<SegmentedControl>("scrollDirectionControl");
    auto* slow = find<QCheckBox>("scrollSlowCheckbox");
    auto* delay = fieldIn("scrollDelayField");
    // The segments run down, up, left, right, as the later steps show: 0 is the default, 2 writes
    // "left", and 1 and 3 are read back for up and right.
    EXPECT_EQ(direction->selectedIndex(), 0);
    EXPECT_FALSE(slow->isChecked());
    EXPECT_FALSE(delay->isEnabled());
    EXPECT_EQ(delay->text(), "300");
    saveScreenshot(*window, "form-scroll");

    QTest::mouseClick(slow, Qt::LeftButton, {}, QPoint(6, slow->height() / 2));
    EXPECT_TRUE(delay->isEnabled());

    struct Case
    {
        const char* text;
        std::int64_t stored;
        const char* spec;
    };

    // The delay is held between 50 and 5000, and the default of 300 is left out of the text. "20"
    // is stored as 50 and "9000" as 5000; "x" keeps the 300 set when the field was emptied, so no
    // delay is written.
    for (const Case& c : {Case{"20", 50, "down|slow,delay=50"},
                          Case{"9000", 5000, "down|slow,delay=5000"},
                          Case{"x", 300, "down|slow"},
                          Case{"800", 800, "down|slow,delay=800"}}) {
        retype(delay, QString::fromUtf8(c.text));
        EXPECT_EQ(ScrollSpec::decode(a->currentText()).delayMs, c.stored) << c.text;
        EXPECT_EQ(a->currentText(), c.spec) << c.text;
    }
    retype(delay, "20");
    EXPECT_EQ(delay->text(), "20") << "kept while typing";
    QTest::keyClick(delay, Qt::Key_Return);
    EXPECT_EQ(delay->text(), "50") << "the stored value afterwards";
    // Leaves a delay other than the default, so the next steps can tell whether it is kept or
    // dropped.
    retype(delay, "800");

    QTest::mouseClick(direction->segment(2), Qt::LeftButton);
    // Changing the direction rewrites that part alone; slow and its delay stay.
    EXPECT_EQ(ScrollSpec::decode(a->currentText()), (ScrollSpec{ScrollDirection::left, true, 800}));
    QTest::mouseClick(slow, Qt::LeftButton, {}, QPoint(6, slow->height() / 2));
    // Without slow the delay leaves the text too, so ticking slow again starts from 300 and not
    // from the earlier 800.
    EXPECT_EQ(a->currentText(), "left");
    EXPECT_FALSE(delay->isEnabled());
    QTest::mouseClick(slow, Qt::LeftButton, {}, QPoint(6, slow->height() / 2));
    EXPECT_TRUE(pumpUntil([&] { return delay->text() == "300"; }));

    // A change made elsewhere (an undo) shows in the controls.
    a->text.push("up");
    // The pushed text has no slow option, so the box must clear as well as the direction change.
    EXPECT_TRUE(pumpUntil([&] { return direction->selectedIndex() == 1 && !slow->isChecked(); }));
}

TEST(RecordedScroll, ChoosesTheAxisAndRoundsTicksUp)
{
    struct Case
    {
        // Vertical before horizontal. Positive dy means up and positive dx means left.
        double dy, dx;
        ScrollDirection direction;
        std::int64_t ticks;
    };

    // The larger amount picks the axis, and a tie such as 5 and -5 goes to the vertical. Ticks are
    // that amount divided by 3 and rounded up: 7 gives 3, 10 gives 4, 0.5 gives 1. The count stops
    // at 1000000, so 1e300 cannot overflow the integer.
    for (const Case& c : {Case{7, 2, ScrollDirection::up, 3},
                          Case{-3, 0, ScrollDirection::down, 1},
                          Case{2, -10, ScrollDirection::right, 4},
                          Case{5, -5, ScrollDirection::up, 2},
                          Case{0.5, 0, ScrollDirection::up, 1},
                          Case{0, 9, ScrollDirection::left, 3},
                          Case{1e300, 0, ScrollDirection::up, 1000000}}) {
        const RecordedScroll r = recordedScroll(c.dy, c.dx);
        EXPECT_EQ(r.direction, c.direction) << c.dy << "," << c.dx;
        EXPECT_EQ(r.ticks, c.ticks) << c.dy << "," << c.dx;
    }
}

TEST_F(FormFixture, ScrollRecordingFillsDirectionAndTicksAndAlwaysRestoresTheWindows)
{
    // Starts with slow and a delay set, which a recording must leave alone: it fills in just the
    // direction and the count.
    auto a = make(ActionType::plain(ActionType::Kind::scroll), "down|slow,delay=800");
    show(a);
    auto* record = find<QAbstractButton>("recordScrollButton");
    QTest::mouseClick(record, Qt::LeftButton);
    EXPECT_EQ(scrollRecorder.running, 1);
    EXPECT_EQ(scrollRecorder.hiddenDepth, 1);
    EXPECT_TRUE(scrollRecorder.panelShown);
    EXPECT_TRUE(isPickRunning(record));
    saveScreenshot(*window, "form-scroll-recording");

    // The horizontal 10 outweighs the vertical 2, and 10 / 3 rounds up to 4 ticks.
    scrollRecorder.onEnd(2, -10);
    EXPECT_TRUE(lastLogLineIs("🌀 Scroll recording: right 4 ticks"));
    EXPECT_EQ(ScrollSpec::decode(a->currentText()), (ScrollSpec{ScrollDirection::right, true, 800}));
    EXPECT_EQ(a->currentCount(), 4);
    // The action is checked at once, but the session's end is waited for, since it may come on a
    // later turn of the event loop than the callback.
    EXPECT_TRUE(pumpUntil([&] { return scrollRecorder.running == 0 && !scrollRecorder.panelShown; }));
    EXPECT_EQ(scrollRecorder.hiddenDepth, 0);
    EXPECT_TRUE(pumpUntil([&] { return find<SegmentedControl>("scrollDirectionControl")->selectedIndex() == 3; }));
    EXPECT_TRUE(pumpUntil([&] { return fieldIn("repeatField")->text() == "4"; }));
    EXPECT_FALSE(isPickRunning(record));

    QTest::mouseClick(record, Qt::LeftButton);
    // A recording without movement has no direction to give, so it is logged and the count of the
    // previous one stays.
    scrollRecorder.onEnd(0, 0);
    EXPECT_TRUE(lastLogLineIs("🌀 Scroll recording: no input"));
    EXPECT_EQ(a->currentCount(), 4);

    QTest::mouseClick(record, Qt::LeftButton);
    scrollRecorder.onCancel();
    EXPECT_TRUE(lastLogLineIs("⎋ Scroll recording cancelled"));
    // Cancelling leaves the text as the first recording wrote it.
    EXPECT_EQ(a->currentText(), "right|slow,delay=800");
    EXPECT_TRUE(pumpUntil([&] { return scrollRecorder.running == 0; }));
    EXPECT_EQ(scrollRecorder.hiddenDepth, 0);

    // A pane rebuilt mid-recording (a change from another tab) brings the windows back.
    QTest::mouseClick(find<QAbstractButton>("recordScrollButton"), Qt::LeftButton);
    EXPECT_EQ(scrollRecorder.hiddenDepth, 1);
    // Destroys the pane while its session is alive, with neither onEnd nor onCancel called;
    // everything must be restored by the time show() returns.
    show(a);
    EXPECT_EQ(scrollRecorder.hiddenDepth, 0);
    EXPECT_FALSE(scrollRecorder.panelShown);
    EXPECT_EQ(scrollRecorder.running, 0);
}

TEST(KeyRecorderNames, ShowsGlyphsAndNames)
{
    struct Case
    {
        const char* key;
        const char* shown;
    };

    // Several spellings share one sign: "enter" and "return", "esc" and "Escape", the word "space"
    // and the character itself. A name without a sign, such as "f5", is shown in capitals.
    for (const Case& c : {Case{"", ""},
                          Case{"space", "Space"},
                          Case{" ", "Space"},
                          Case{"tab", "⇥"},
                          Case{"enter", "↵"},
                          Case{"return", "↵"},
                          Case{"esc", "⎋"},
                          Case{"Escape", "⎋"},
                          Case{"backspace", "⌫"},
                          Case{"left", "←"},
                          Case{"down", "↓"},
                          Case{"f5", "F5"},
                          Case{"a", "A"}}) {
        EXPECT_EQ(KeyRecorderView::displayName(c.key), c.shown) << c.key;
    }
    CustomKey all{ModifierFlags::command() | ModifierFlags::shift() | ModifierFlags::control()
                      | ModifierFlags::option(),
                  "left",
                  false};
    // Modifiers are shown in a fixed order, Control, Option, Shift, Command, whatever order they
    // were combined in.
    EXPECT_EQ(KeyRecorderView::shortcutText(all), "⌃⌥⇧⌘←");
}

TEST_F(FormFixture, KeyRecorderRecordsRealKeyPressesAndTextModeWritesText)
{
    auto a = make(ActionType::plain(ActionType::Kind::key), "cmd:space");
    show(a);
    auto cards = window->findChildren<CardView*>("cardView");
    // An assertion and not an expectation, because cards[1] is indexed right below.
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[1]->findChildren<QWidget*>("labeledRow").size(), 2u) << "the mode row and Repeat";
    auto* recorder = find<KeyRecorderView>("keyRecorder");
    auto* popup = find<QComboBox>("keyModePopup");
    EXPECT_EQ(popup->currentIndex(), 0);
    EXPECT_EQ(recorder->title(), "⌘Space") << "a key named space is the space character";
    // The popup stands in the label column.
    auto labels = cards[1]->findChildren<QLabel*>("rowLabel");
    // Two rows but a single label: in the mode row the popup takes the label's place.
    ASSERT_EQ(labels.size(), 1u);
    // The popup and the label may have different parents, so both positions are turned into the
    // card's coordinates before they are compared.
    EXPECT_EQ(popup->mapTo(cards[1], QPoint(0, 0)).x(), labels[0]->mapTo(cards[1], QPoint(0, 0)).x());
    EXPECT_EQ(popup->width(), 100);

    QTest::mouseClick(recorder, Qt::LeftButton);
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_EQ(recorder->title(), "Waiting for key input...");
    saveScreenshot(*window, "form-key-recording");
    // Real key presses go to whatever has the focus, so the recorder must have it before the first
    // one is sent.
    ASSERT_TRUE(pumpUntil([&] { return QApplication::focusWidget() == recorder; }));
    press("ctrl+shift+a");
    ASSERT_TRUE(pumpUntil([&] { return !recorder->isRecording(); }));
    EXPECT_EQ(recorder->title(), "⌃⇧A");
    // The stored text puts Shift before Control, unlike the title, which follows the display
    // order.
    EXPECT_EQ(a->currentText(), "shift,ctrl:a");
    saveScreenshot(*window, "form-key");

    // Escape alone cancels and keeps the key; keypad Enter and Delete have their names.
    QTest::mouseClick(recorder, Qt::LeftButton);
    press("Escape");
    ASSERT_TRUE(pumpUntil([&] { return !recorder->isRecording(); }));
    EXPECT_EQ(a->currentText(), "shift,ctrl:a");

    struct Case
    {
        const char* keys;
        const char* title;
        const char* spec;
    };

    // A key without modifiers keeps the colon, as in ":return". Delete and BackSpace are stored
    // alike. Escape with Shift is recorded, since just the bare key cancels. On this keyboard
    // Super counts as Command and Alt as Option. The last case leaves "cmd:1", which the end of
    // this test expects back.
    for (const Case& c : {Case{"KP_Enter", "↵", ":return"},
                          Case{"Delete", "⌫", ":delete"},
                          Case{"BackSpace", "⌫", ":delete"},
                          Case{"alt+Left", "⌥←", "opt:left"},
                          Case{"shift+Escape", "⇧⎋", "shift:escape"},
                          Case{"super+1", "⌘1", "cmd:1"}}) {
        QTest::mouseClick(recorder, Qt::LeftButton);
        ASSERT_TRUE(recorder->isRecording());
        press(c.keys);
        ASSERT_TRUE(pumpUntil([&] { return !recorder->isRecording(); })) << c.keys;
        EXPECT_EQ(recorder->title(), QString::fromUtf8(c.title)) << c.keys;
        EXPECT_EQ(a->currentText(), c.spec) << c.keys;
    }
    // A second click cancels.
    QTest::mouseClick(recorder, Qt::LeftButton);
    QTest::mouseClick(recorder, Qt::LeftButton);
    EXPECT_FALSE(recorder->isRecording());

    auto* field = find<QLineEdit>("keyTextField");
    EXPECT_FALSE(field->isVisible());
    popup->setCurrentIndex(1);
    // setCurrentIndex() does not emit activated(), which Qt keeps for a choice by the user, so the
    // test emits it to make the form switch modes.
    emit popup->activated(1);
    EXPECT_TRUE(field->isVisible());
    EXPECT_FALSE(recorder->isVisible());
    // Text mode starts empty and does not take over the recorded key; the true in the third place
    // marks the value as text.
    EXPECT_EQ(a->currentText(), (CustomKey{{}, "", true}).serialized());
    field->setFocus();
    QTest::keyClicks(field, "hi");
    EXPECT_EQ(a->currentText(), (CustomKey{{}, "hi", true}).serialized());
    // rfind() from position 0 can match at the very start alone, so this checks the prefix.
    EXPECT_EQ(a->currentText().rfind("T:", 0), 0u);
    saveScreenshot(*window, "form-key-text");
    popup->setCurrentIndex(0);
    emit popup->activated(0);
    // Back in key mode the last recorded key returns, so switching to text and typing did not lose
    // it.
    EXPECT_EQ(a->currentText(), "cmd:1");
}

TEST_F(FormFixture, GoToScenarioStartsWithOneEmptyMove)
{
    auto target = addScenario("Target", {"x"});
    auto a = make(ActionType::plain(ActionType::Kind::nextScenario));
    show(a);
    EXPECT_EQ(ownRowLabels(), std::vector<std::string>{"Moves"});
    auto scenarioButtons = window->findChildren<QPushButton*>("moveScenarioButton");
    auto modeButtons = window->findChildren<QPushButton*>("moveFlowModeButton");
    ASSERT_EQ(scenarioButtons.size(), 1u);
    EXPECT_EQ(scenarioButtons[0]->text(), "No Movement");
    EXPECT_EQ(modeButtons[0]->text(), "All Modes");
    // Building the pane has already written one empty move into the action. Below the heading, a
    // line holds the flow mode, a bar and the target scenario, so a move with neither is a lone
    // bar.
    EXPECT_EQ(a->currentText(), "@moves\n|");
    saveScreenshot(*window, "form-go-to-scenario");

    QTest::mouseClick(find<QAbstractButton>("addMoveButton"), Qt::LeftButton);
    pumpEvents();
    EXPECT_EQ(a->currentText(), "@moves\n|\n|");
    scenarioButtons = window->findChildren<QPushButton*>("moveScenarioButton");
    // The action has its second line at once, but the new row is waited for before the pane is
    // built again.
    ASSERT_TRUE(pumpUntil([&] { return window->findChildren<QPushButton*>("moveScenarioButton").size() == 2; }));

    // A target naming no scenario shows "No Movement"; one naming a scenario shows its name.
    a->text.push("@moves\n|" + target.id + "\nnone|missing");
    show(a);
    scenarioButtons = window->findChildren<QPushButton*>("moveScenarioButton");
    ASSERT_EQ(scenarioButtons.size(), 2u);
    EXPECT_EQ(scenarioButtons[0]->text(), "Target");
    EXPECT_EQ(scenarioButtons[1]->text(), "No Movement");
    // A flow mode that cannot be matched, here "none", falls back to the label for all modes.
    EXPECT_EQ(window->findChildren<QPushButton*>("moveFlowModeButton")[1]->text(), "All Modes");

    QTest::mouseClick(window->findChildren<QAbstractButton*>("deleteMoveButton")[0], Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return window->findChildren<QPushButton*>("moveScenarioButton").size() == 1; }));
    // The first line is gone and the other is kept word for word, although its row shows "No
    // Movement" and "All Modes": names that match nothing are not cleaned out of the text.
    EXPECT_EQ(a->currentText(), "@moves\nnone|missing");
    QTest::mouseClick(window->findChildren<QAbstractButton*>("deleteMoveButton")[0], Qt::LeftButton);
    // The last move can be deleted too, leaving no rows; the add button must remain, or no move
    // could be added again.
    ASSERT_TRUE(pumpUntil([&] { return window->findChildren<QPushButton*>("moveScenarioButton").empty(); }));
    EXPECT_TRUE(find("addMoveButton"));
}

}  // namespace

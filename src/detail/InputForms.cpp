/*
 * Builds the forms for click, drag, scroll, key and next-scenario actions, as cards of labelled
 * rows whose widgets write into the action's observables. Callbacks hold the action weakly, so a
 * widget that outlives it does nothing to it. Several settings share the action's one text value,
 * so the click and scroll controls decode the current text, change their own part and push the
 * whole back. Number fields and scroll controls also follow the action through subscriptions kept
 * in the caller's DisposeBag. Scroll recording goes from start to either finish or cancel, and
 * both of these end in restore.
 */
#include "detail/InputForms.h"

#include "pickers/PickButton.h"
#include "ui/Bindings.h"
#include "ui/LayoutClearing.h"
#include "ui/NumberField.h"
#include "ui/NumberReading.h"

#include "core/ClickButton.h"
#include "core/MainQueue.h"
#include "core/ScrollText.h"
#include "detail/ActionDetailBuilder.h"
#include "detail/DetailCardHelpers.h"
#include "detail/DetailControlBridges.h"
#include "detail/FormRows.h"
#include "detail/KeyRecorderView.h"
#include "detail/ScenarioMenus.h"
#include "stores/ActionStore.h"
#include "stores/NextScenarioMoves.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace zemblaro {

using namespace input_forms;

namespace {

QString tr8(const char* text)
{
    return QString::fromUtf8(text);
}

// The position in this list is also the segment index in makeScrollDirectionControl, whose arrows
// and tooltips are written in the same order. Reordering one of the three alone would make a
// segment store another direction than it shows.
const std::vector<ScrollDirection> kScrollDirections{ScrollDirection::down,
                                                     ScrollDirection::up,
                                                     ScrollDirection::left,
                                                     ScrollDirection::right};

// A direction that is not in the list gives 0, which selects the first segment, down.
int scrollDirectionIndex(ScrollDirection d)
{
    for (std::size_t i = 0; i < kScrollDirections.size(); ++i)
        if (kScrollDirections[i] == d)
            return static_cast<int>(i);
    return 0;
}

// A whole-number field of the form (110 wide) with its unit, following the action's `value`
// while the field is not being edited.
QWidget* wholeNumberField(const char* objectName,
                          const AutoActionPtr& action,
                          Observable<std::int64_t> AutoAction::*value,
                          std::int64_t current,
                          DisposeBag& bag,
                          const QString& unit,
                          const QPalette& palette,
                          std::function<std::optional<std::int64_t>(const std::string&)> read,
                          std::function<void(std::int64_t)> store)
{
    auto* field = new QLineEdit(QString::number(current));
    field->setObjectName(QString::fromUtf8(objectName));
    field->setFixedWidth(110);
    // The mark and the storing below use the same reader, so a text marked as unreadable is one
    // that is not stored.
    markUnreadableNumbers(field, NumberKind::whole, [read](const std::string& text) { return read(text).has_value(); });
    // A text the reader refuses leaves the last stored number in place, so a half-typed value does
    // not overwrite it.
    new TextFieldChangeDelegate(field, [read, store](const std::string& text) {
        if (auto typed = read(text))
            store(*typed);
    });
    // The observer's callback can run on a later turn, when the field may already be destroyed;
    // the QPointer then reads as null.
    QPointer<QLineEdit> weak(field);
    // Typing stores a number, and that push comes back through this observer. Rewriting the text
    // at that moment would disturb the cursor, hence the test for editing.
    bag.insert(observeOnMain<std::int64_t>((*action).*value, field, [weak](const std::int64_t& v) {
        if (!weak || isBeingEdited(weak.data()))
            return;
        const QString text = QString::number(v);
        // QLineEdit::setText moves the cursor to the end and drops the undo history even when the
        // text is the same, so equal text is left alone.
        if (weak->text() != text)
            weak->setText(text);
    }));
    // Once editing ends the field shows what was stored. The field can outlive the action (a
    // focus change while the action is deleted ends the editing), so it holds the action weakly.
    std::weak_ptr<AutoAction> weakAction = action;
    // The number captured when the form was built is only a fallback for an observable that holds
    // no value yet. Otherwise a refused text is replaced by the last number that was accepted.
    QObject::connect(field, &QLineEdit::editingFinished, field, [weak, weakAction, value, current] {
        auto a = weakAction.lock();
        if (weak && a)
            weak->setText(QString::number(((*a).*value).valueOr(current)));
    });
    return makeHStack({field, makeUnitLabel(unit, palette)}, 6);
}

// Used for the choices in a move row. The accessible description tells screen readers that the
// button opens a choice, which a plain push button does not convey.
QPushButton* roundButton(const QString& title, int minWidth)
{
    auto* button = new QPushButton(title);
    button->setMinimumWidth(minWidth);
    button->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 3px 8px; }"));
    button->setAccessibleDescription(QStringLiteral("pop up button"));
    return button;
}

}  // namespace

// The log callback is optional; without one the line is dropped.
void ActionDetailBuilder::log(const std::string& line) const
{
    if (m_services.log)
        m_services.log(line);
}

// ---- Click and drag ----

QWidget* ActionDetailBuilder::makeRepeatField(const AutoActionPtr& action, DisposeBag& bag, const QString& unit)
{
    // The field keeps this callback for as long as it lives, so a shared pointer here would keep a
    // deleted action alive with the form.
    std::weak_ptr<AutoAction> weak = action;
    return wholeNumberField("repeatField",
                            action,
                            &AutoAction::count,
                            action->currentCount(),
                            bag,
                            unit,
                            m_palette,
                            // A negative count would make no sense to the runner; it counts as not at all.
                            readRepeatCount,
                            [weak](std::int64_t count) {
                                if (auto a = weak.lock())
                                    a->count.push(count);
                            });
}

QWidget* ActionDetailBuilder::makeClickIntervalField(const AutoActionPtr& action, DisposeBag& bag)
{
    std::weak_ptr<AutoAction> weak = action;
    // The callback takes the store's address and not the builder, so it does not need the builder
    // to exist when the user types. The store itself must outlive the field.
    ActionStore* store = &m_services.actions;
    return wholeNumberField(
        "clickIntervalField",
        action,
        &AutoAction::clickIntervalMs,
        action->currentClickIntervalMs(),
        bag,
        tr8(kMsUnit),
        m_palette,
        [](const std::string& text) { return readWholeNumber(text, false, 100); },
        [weak, store](std::int64_t ms) {
            auto a = weak.lock();
            if (!a)
                return;
            // Negative numbers are stored as 0: if the reader lets -5 through, 0 is pushed, and
            // the field shows 0 once editing ends. The push comes before the save so that the
            // store is handed the action with its new value.
            a->clickIntervalMs.push(std::max<std::int64_t>(0, ms));
            store->save(*a);
        });
}

// Takes the same path as the click interval, with its own observable and its own reader arguments:
// read, raise to at least 0, push, then save.
QWidget* ActionDetailBuilder::makeDragHoldField(const AutoActionPtr& action, DisposeBag& bag)
{
    std::weak_ptr<AutoAction> weak = action;
    ActionStore* store = &m_services.actions;
    return wholeNumberField(
        "dragHoldField",
        action,
        &AutoAction::dragHoldMs,
        action->currentDragHoldMs(),
        bag,
        tr8(kMsUnit),
        m_palette,
        [](const std::string& text) { return readWholeNumber(text, false, 30); },
        [weak, store](std::int64_t ms) {
            auto a = weak.lock();
            if (!a)
                return;
            a->dragHoldMs.push(std::max<std::int64_t>(0, ms));
            store->save(*a);
        });
}

QCheckBox* ActionDetailBuilder::makeFastModeCheckbox(const AutoActionPtr& action)
{
    auto* checkbox = new QCheckBox(tr8(kFastModeTitle));
    checkbox->setObjectName(QStringLiteral("fastModeCheckbox"));
    // The box is set before its bridge exists, so filling in the form cannot be mistaken for a
    // toggle by the user.
    checkbox->setChecked(action->currentFastMode());
    new FastModeBridge(checkbox, action, m_services.actions);
    return checkbox;
}

CardView* ActionDetailBuilder::makeClickCard(const AutoActionPtr& action, DisposeBag& bag)
{
    CardView* card = makeKindCard(action);
    auto label = [this](const char* text) {
        return makeStandardRowLabel(tr8(text), m_palette);
    };
    makeLabeledRow(*card, label(kPositionLabel), makePointRow(action, bag), tr8(kPositionInfo));

    // This copy only sets the initial state of the controls. Their callbacks must not use it,
    // since it is out of date after the first edit.
    const ClickText click = decodeClickText(action->currentText());
    std::weak_ptr<AutoAction> weak = action;

    auto* button = new SegmentedControl({tr8(kLeftSegment), tr8(kRightSegment)}, 110);
    button->setObjectName(QStringLiteral("clickButtonControl"));
    // Any button other than right is shown as left. The index is set before onChange is assigned,
    // so building the card pushes nothing.
    button->setSelectedIndex(click.button == ClickButton::right ? 1 : 0);
    button->onChange = [weak](int index) {
        auto a = weak.lock();
        if (!a)
            return;
        // The text is decoded afresh to keep what the other controls have stored since. If the
        // user ticks ⌘ and then picks Right, the modifiers read here include ⌘, while those in
        // `click` would drop it again.
        ClickText c = decodeClickText(a->currentText());
        a->text.push(encodeClickText(index == 1 ? ClickButton::right : ClickButton::left, c.modifiers, c.moveOnly));
    };

    auto* modifiers = new QWidget();
    modifiers->setObjectName(QStringLiteral("clickModifierChecks"));
    auto* modifierLayout = new QHBoxLayout(modifiers);
    modifierLayout->setContentsMargins(0, 0, 0, 0);
    modifierLayout->setSpacing(8);

    struct Modifier
    {
        const char* title;
        const char* name;
        ModifierFlags flag;
    };

    for (const Modifier& m : {Modifier{"⌘", "Command", ModifierFlags::command()},
                              Modifier{"⇧", "Shift", ModifierFlags::shift()},
                              Modifier{"⌃", "Control", ModifierFlags::control()},
                              Modifier{"⌥", "Option", ModifierFlags::option()}}) {
        auto* check = new QCheckBox(tr8(m.title), modifiers);
        check->setObjectName(QStringLiteral("clickModifier"));
        check->setAccessibleName(tr8(m.name));
        check->setChecked(click.modifiers.contains(m.flag));
        // The callback outlives the loop and the temporary list that `m` refers to, so it takes
        // its own copy of the flag.
        const ModifierFlags flag = m.flag;
        new CheckboxToggleBridge(check, [weak, flag](bool on) {
            if (auto a = weak.lock())
                setClickModifier(*a, flag, on);
        });
        modifierLayout->addWidget(check);
    }
    // A fixed horizontal policy holds the group at its natural width, so the row cannot spread the
    // four boxes apart.
    modifiers->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);

    QWidget* repeat = makeRepeatField(action, bag, tr8(kTimesUnit));
    QWidget* interval = makeClickIntervalField(action, bag);

    auto* moveOnly = new QCheckBox(tr8(kMoveOnlyTitle));
    moveOnly->setObjectName(QStringLiteral("moveOnlyCheckbox"));
    moveOnly->setChecked(click.moveOnly);
    // The bridge is given the four controls that depend on move-only, so all of them must be
    // created before it, although the move-only row comes first in the card.
    auto* moveOnlyBridge = new ClickMoveOnlyBridge(moveOnly, action, {button, modifiers, repeat, interval});
    // The box was checked before the bridge existed, so no toggle has reached the dependent
    // controls yet. This call brings them in line with the stored state.
    moveOnlyBridge->applyDependents();
    makeLabeledRow(*card, label(kOptionsLabel), moveOnly, tr8(kMoveOnlyInfo));

    makeLabeledRow(*card, label(kButtonLabel), button, tr8(kButtonInfo));
    makeLabeledRow(*card, label(kModifiersLabel), modifiers, tr8(kModifiersInfo));
    makeLabeledRow(*card, label(kRepeatLabel), repeat, {});
    makeLabeledRow(*card, label(kClickIntervalLabel), interval, tr8(kClickIntervalInfo));
    makeLabeledRow(*card, label(kFastModeLabel), makeFastModeCheckbox(action), tr8(kClickFastModeInfo));
    makeLabeledRow(*card, label(kPreviewLabel), makeSnapshotPreview(action, bag), tr8(kClickPreviewInfo));
    return card;
}

// No row here is given a widget of another row, unlike in the click card, so the calls can be
// reordered freely and only the display order changes.
CardView* ActionDetailBuilder::makeDragCard(const AutoActionPtr& action, DisposeBag& bag)
{
    CardView* card = makeKindCard(action);
    auto label = [this](const char* text) {
        return makeStandardRowLabel(tr8(text), m_palette);
    };
    makeLabeledRow(*card, label(kPathLabel), makeDragPathRow(action, bag), tr8(kPathInfo));
    makeLabeledRow(*card, label(kHoldLabel), makeDragHoldField(action, bag), tr8(kHoldInfo));
    makeLabeledRow(*card, label(kRepeatLabel), makeRepeatField(action, bag, tr8(kTimesUnit)), {});
    makeLabeledRow(*card, label(kFastModeLabel), makeFastModeCheckbox(action), tr8(kDragFastModeInfo));
    makeLabeledRow(*card, label(kPreviewLabel), makeSnapshotPreview(action, bag), tr8(kDragPreviewInfo));
    return card;
}

// ---- Scroll ----

QWidget* ActionDetailBuilder::makeScrollDirectionControl(const AutoActionPtr& action, DisposeBag& bag)
{
    auto* control = new SegmentedControl({tr8("↓"), tr8("↑"), tr8("←"), tr8("→")}, 180);
    control->setObjectName(QStringLiteral("scrollDirectionControl"));
    control->setAccessibleName(tr8(kScrollDirectionName));
    const char* tips[] = {"Down", "Up", "Left", "Right"};
    // The loop runs over the control's segments, not over the tips, so `tips` needs an entry for
    // each segment; a fifth segment without one would read past the array.
    for (int i = 0; i < control->count(); ++i)
        control->segment(i)->setToolTip(tr8(tips[i]));
    control->setSelectedIndex(scrollDirectionIndex(ScrollSpec::decode(action->currentText()).direction));
    std::weak_ptr<AutoAction> weak = action;
    // The index is checked before it is used on the direction list, since a control may report no
    // selection as a negative index. Slow mode and delay stay as they are, because only the
    // direction of the freshly decoded text is replaced.
    control->onChange = [weak](int index) {
        auto a = weak.lock();
        if (!a || index < 0 || index >= static_cast<int>(kScrollDirections.size()))
            return;
        ScrollSpec spec = ScrollSpec::decode(a->currentText());
        spec.direction = kScrollDirections[static_cast<std::size_t>(index)];
        a->text.push(spec.encode());
    };
    QPointer<SegmentedControl> guard(control);
    // The direction can also change from elsewhere, for example when a scroll is recorded. When
    // the change came from this control the indexes already agree, and the round trip ends here.
    bag.insert(observeOnMain<std::string>(action->text, control, [guard](const std::string& text) {
        const int index = scrollDirectionIndex(ScrollSpec::decode(text).direction);
        if (guard && guard->selectedIndex() != index)
            guard->setSelectedIndex(index);
    }));
    return control;
}

QWidget* ActionDetailBuilder::makeScrollSlowRow(const AutoActionPtr& action, DisposeBag& bag)
{
    const ScrollSpec spec = ScrollSpec::decode(action->currentText());
    auto* checkbox = new QCheckBox(tr8(kSlowTitle));
    checkbox->setObjectName(QStringLiteral("scrollSlowCheckbox"));
    checkbox->setChecked(spec.slow);
    auto* field = new QLineEdit(QString::number(spec.delayMs));
    field->setObjectName(QStringLiteral("scrollDelayField"));
    field->setFixedWidth(70);
    // The delay can be edited only while slow mode is on. The same rule is applied again in the
    // toggle callback and in the text observer below.
    field->setEnabled(spec.slow);
    std::weak_ptr<AutoAction> weak = action;
    QPointer<QLineEdit> weakField(field);
    new CheckboxToggleBridge(checkbox, [weak, weakField](bool on) {
        if (auto a = weak.lock()) {
            // Direction and delay come from the current text, so switching slow mode does not undo
            // a direction picked after the row was built.
            ScrollSpec s = ScrollSpec::decode(a->currentText());
            a->text.push(ScrollSpec::encode(s.direction, on, s.delayMs));
        }
        if (weakField)
            weakField->setEnabled(on);
    });
    // The reader arguments must stay the same as in the change callback below, or the field could
    // mark a text that is stored, or leave one unmarked that is not.
    markUnreadableNumbers(field, NumberKind::whole, [](const std::string& text) {
        return readWholeNumber(text, false, 300).has_value();
    });
    new TextFieldChangeDelegate(field, [weak](const std::string& text) {
        auto delay = readWholeNumber(text, false, 300);
        if (auto a = weak.lock(); a && delay)
            setScrollDelayMs(*a, *delay);
    });
    // Shared by the two ways back into the field. The observer passes false, since a direction
    // change also pushes the text and must not overwrite a delay that is being typed.
    auto showStored = [weakField](const std::string& text, bool evenWhileEditing) {
        if (!weakField || (isBeingEdited(weakField.data()) && !evenWhileEditing))
            return;
        const QString shown = QString::number(ScrollSpec::decode(text).delayMs);
        if (weakField->text() != shown)
            weakField->setText(shown);
    };
    // Return ends the editing but can leave the focus in the field, where it may still count as
    // being edited. Passing true shows the stored delay even then.
    QObject::connect(field, &QLineEdit::editingFinished, field, [weak, showStored] {
        if (auto a = weak.lock())
            showStored(a->currentText(), true);
    });
    QPointer<QCheckBox> weakCheck(checkbox);
    bag.insert(
        observeOnMain<std::string>(action->text, checkbox, [weakCheck, weakField, showStored](const std::string& text) {
            const ScrollSpec s = ScrollSpec::decode(text);
            if (weakCheck && weakCheck->isChecked() != s.slow) {
                // Without the blocker, checking the box could set off its toggle callback, which
                // would push the text again from within the observer of that same text.
                const QSignalBlocker block(weakCheck.data());
                weakCheck->setChecked(s.slow);
            }
            // With the signals blocked, the toggle callback cannot enable or disable the field, so
            // it is done here.
            if (weakField)
                weakField->setEnabled(s.slow);
            showStored(text, false);
        }));
    return makeHStack({checkbox, field, makeUnitLabel(tr8(kMsUnit), m_palette)}, 6);
}

QAbstractButton* ActionDetailBuilder::makeRecordScrollButton(const AutoActionPtr& action)
{
    auto* button = makeSmallButton(tr8(kRecordScrollTitle));
    button->setObjectName(QStringLiteral("recordScrollButton"));
    button->setToolTip(tr8(kRecordScrollTooltip));
    // The state object is a child of the button and the connection has it as context, so both end
    // with the button and need no cleanup elsewhere.
    auto* state = new ScrollRecordingState(button, action, this);
    QObject::connect(button, &QAbstractButton::clicked, state, [state] { state->start(); });
    return button;
}

CardView* ActionDetailBuilder::makeScrollCard(const AutoActionPtr& action, DisposeBag& bag)
{
    CardView* card = makeKindCard(action);
    auto label = [this](const char* text) {
        return makeStandardRowLabel(tr8(text), m_palette);
    };
    makeLabeledRow(*card, label(kDirectionLabel), makeScrollDirectionControl(action, bag), tr8(kDirectionInfo));
    makeLabeledRow(*card, label(kRepeatLabel), makeRepeatField(action, bag, tr8(kTicksUnit)), tr8(kScrollRepeatInfo));
    makeLabeledRow(*card, label(kOptionsLabel), makeScrollSlowRow(action, bag), tr8(kSlowInfo));
    makeLabeledRow(*card, label(kRecordLabel), makeRecordScrollButton(action), tr8(kRecordScrollInfo));
    return card;
}

// Reduces the summed wheel movement to one direction and a tick count. The axis with the larger
// movement wins and the other is dropped: dy = -10 with dx = 4 is vertical and negative, so down,
// with 10 / 3 rounded up to 4 ticks.
RecordedScroll recordedScroll(double dy, double dx)
{
    RecordedScroll r;
    // A tie counts as vertical, so dy = 5 with dx = 5 scrolls up and not left.
    const bool vertical = std::fabs(dx) <= std::fabs(dy);
    const double sum = vertical ? dy : dx;
    if (vertical)
        r.direction = dy > 0 ? ScrollDirection::up : ScrollDirection::down;
    else
        r.direction = dx > 0 ? ScrollDirection::left : ScrollDirection::right;
    // Rounding up keeps small movements: 1 gives one tick and 7 gives three. The result is held
    // between 1 and 1,000,000, and a sum that is not finite gives 1, because converting such a
    // double to an integer is undefined.
    const double ticks = std::ceil(std::fabs(sum) / 3.0);
    // The sums come from the wheel; a huge one still gives a count the runner can carry out.
    r.ticks = std::isfinite(ticks) ? static_cast<std::int64_t>(std::clamp(ticks, 1.0, 1e6)) : 1;
    return r;
}

// Being a child of the button, the state is destroyed with the pane. The weak action lets the user
// delete it during a recording without it being kept alive.
ScrollRecordingState::ScrollRecordingState(QAbstractButton* button,
                                           std::weak_ptr<AutoAction> action,
                                           ActionDetailBuilder* builder)
    : QObject(button)
    , m_button(button)
    , m_action(std::move(action))
    , m_builder(builder)
{}

ScrollRecordingState::~ScrollRecordingState()
{
    // The pane went away mid-recording: end it without touching the action.
    if (m_recording) {
        // Here the session is released at once, where restore hands it to a later turn: this
        // object is going away and must not leave a recording running behind it.
        m_session.reset();
        // The button is being destroyed together with this child, so null is passed in its place.
        if (m_picks.setPickerWindowsHidden)
            m_picks.setPickerWindowsHidden(false, nullptr);
        if (m_picks.hideScanPreview)
            m_picks.hideScanPreview();
    }
}

// Does nothing while a recording is running, so a second click cannot replace the session and
// repeat the changes that restore undoes only once.
void ScrollRecordingState::start()
{
    if (m_action.expired() || !m_builder || m_recording)
        return;
    // The callbacks are copied, so restore and the destructor can undo what was done here without
    // going back to the builder, which may be gone by then.
    m_picks = m_builder->picks;
    if (!m_picks.recordScroll) {
        m_builder->log(kScrollUnavailable);
        return;
    }
    // The recorder keeps both callbacks and may call them after the button and this object are
    // destroyed; the QPointer turns such calls into nothing.
    QPointer<ScrollRecordingState> self(this);
    auto session = m_picks.recordScroll(
        [self](double dy, double dx) {
            if (self)
                self->finish(dy, dx);
        },
        [self] {
            if (self)
                self->cancel();
        });
    // The recorder has logged why it could not start.
    if (!session)
        return;
    // Nothing visible has changed up to this point, so a recorder that gives no session leaves
    // nothing to undo. What follows, namely the running mark, the hidden windows and the preview,
    // is what restore reverses.
    m_session = std::move(session);
    m_recording = true;
    if (m_button)
        setPickRunning(m_button, true);
    if (m_picks.setPickerWindowsHidden)
        m_picks.setPickerWindowsHidden(true, m_button);
    if (m_picks.showScanPreview)
        m_picks.showScanPreview(QSize(40, 40));
}

// Ends a recording for both finish and cancel. It neither changes the action nor logs, which is
// left to the caller.
void ScrollRecordingState::restore()
{
    // Cleared first, so that a second finish or cancel returns early and the destructor does not
    // undo everything again.
    m_recording = false;
    // The session may be the caller; it is released on a later turn.
    if (auto session = std::move(m_session))
        MainQueue::post([session] {});
    if (m_button)
        setPickRunning(m_button, false);
    if (m_picks.setPickerWindowsHidden)
        m_picks.setPickerWindowsHidden(false, m_button);
    // The callback itself is posted as a copy, so the later turn needs neither this object nor its
    // m_picks.
    if (auto hide = m_picks.hideScanPreview)
        MainQueue::post(hide);
}

void ScrollRecordingState::finish(double dy, double dx)
{
    if (!m_recording)
        return;
    // No movement at all leaves the action as it was. Without this test recordedScroll would turn
    // it into one tick down, since its count is never below 1.
    if (dy == 0 && dx == 0) {
        restore();
        if (m_builder)
            m_builder->log(kScrollNoInput);
        return;
    }
    const RecordedScroll r = recordedScroll(dy, dx);
    // If the action was deleted while recording, nothing is stored, but the windows are still
    // restored and the result is still logged.
    if (auto a = m_action.lock()) {
        // Only the direction is replaced, so slow mode and delay survive a recording. The ticks go
        // to the repeat count, and both pushes reach the card's direction control and repeat field
        // through their observers.
        ScrollSpec spec = ScrollSpec::decode(a->currentText());
        spec.direction = r.direction;
        a->text.push(spec.encode());
        a->count.push(r.ticks);
    }
    restore();
    if (m_builder)
        m_builder->log(std::string(kScrollRecordedPrefix) + std::string(rawValue(r.direction)) + " "
                       + std::to_string(r.ticks) + kScrollTicksSuffix);
}

// The action keeps its earlier direction and count, since nothing is written to it before finish.
void ScrollRecordingState::cancel()
{
    if (!m_recording)
        return;
    restore();
    if (m_builder)
        m_builder->log(kScrollCancelled);
}

// ---- Key ----

std::pair<QComboBox*, QWidget*> ActionDetailBuilder::makeKeyRow(const AutoActionPtr& action)
{
    // One stored value holds either a key or a text to type, and isText decides which of the two
    // controls below is filled.
    const CustomKey stored = CustomKey::fromSerialized(action->currentText());
    auto* popup = new QComboBox();
    popup->setObjectName(QStringLiteral("keyModePopup"));
    // The order of the two items matters: index 0 is the key mode and index 1 the text mode, as
    // the initial selection below assumes.
    popup->addItem(tr8(kKeyModeItem));
    popup->addItem(tr8(kTextModeItem));
    popup->setCurrentIndex(stored.isText ? 1 : 0);

    auto* recorder = new KeyRecorderView();
    recorder->setMinimumWidth(220);
    recorder->setFixedHeight(26);
    auto* field = new QLineEdit();
    field->setObjectName(QStringLiteral("keyTextField"));
    field->setPlaceholderText(tr8(kTextPlaceholder));
    field->setFixedWidth(240);
    if (stored.isText) {
        field->setText(QString::fromStdString(stored.key));
    } else {
        CustomKey key = stored;
        // A key named "space" is kept as the character it types.
        if (QString::fromStdString(key.key).toLower() == QStringLiteral("space"))
            key.key = " ";
        // The key is set before onChange is assigned further down, so showing the stored key does
        // not commit it. The title is then refreshed explicitly to match.
        recorder->customKey = key;
        recorder->refreshTitle();
    }

    auto* controls = new QWidget();
    controls->setObjectName(QStringLiteral("keyRowControls"));
    auto* layout = new QHBoxLayout(controls);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(recorder, 0, Qt::AlignVCenter);
    layout->addWidget(field, 0, Qt::AlignVCenter);
    controls->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);

    auto* state = new CustomKeyState(action, popup, recorder, field, controls);
    QPointer<CustomKeyState> weakState(state);
    // QComboBox emits activated only for a choice made by the user, so setting the index from code
    // does not change the mode.
    QObject::connect(popup, &QComboBox::activated, state, [weakState] {
        if (weakState)
            weakState->modeChanged();
    });
    // The recorder and the text field both commit through the same state object, so there is a
    // single place where the row writes to the action.
    recorder->onChange = [weakState](const CustomKey&) {
        if (weakState)
            weakState->commit();
    };
    new TextFieldChangeDelegate(field, [weakState](const std::string&) {
        if (weakState)
            weakState->commit();
    });
    return {popup, controls};
}

CardView* ActionDetailBuilder::makeKeyCard(const AutoActionPtr& action, DisposeBag& bag)
{
    CardView* card = makeKindCard(action);
    auto [popup, controls] = makeKeyRow(action);
    // The mode popup stands where the other rows have their label.
    auto* row = new QWidget(card);
    row->setObjectName(QStringLiteral("labeledRow"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 10, 0, 10);
    layout->setSpacing(14);
    // The fixed width gives the popup a steady column of its own, as it takes the place of a
    // label.
    popup->setFixedWidth(100);
    layout->addWidget(popup, 0, Qt::AlignVCenter);
    layout->addWidget(controls, 0, Qt::AlignVCenter | Qt::AlignLeft);
    // The stretch takes the spare width, which keeps the controls next to the popup and moves the
    // info button to the right edge.
    layout->addStretch(1);
    layout->addWidget(makeInfoButton(tr8(kKeyRowInfo), m_palette), 0, Qt::AlignVCenter);
    card->stack()->addWidget(row);
    makeLabeledRow(
        *card, makeStandardRowLabel(tr8(kRepeatLabel), m_palette), makeRepeatField(action, bag, tr8(kTimesUnit)), {});
    return card;
}

// ---- Go to Scenario ----

namespace {

// The moves list of a next-scenario action; redrawn after each add or delete.
class NextScenarioMovesState final : public QObject
{
public:
    // The container is also the parent, so the state lives as long as the list it redraws.
    NextScenarioMovesState(std::weak_ptr<AutoAction> action, QWidget* container, ActionDetailBuilder* builder)
        : QObject(container)
        , m_action(std::move(action))
        , m_container(container)
        , m_builder(builder)
    {}

    void rebuild()
    {
        // Rows and button callbacks dereference the scenarios and flow modes without checking
        // them, so nothing is drawn unless both are present.
        auto a = m_action.lock();
        if (!a || !m_container || !m_builder || !m_builder->services().scenarios || !m_builder->services().flowModes)
            return;
        // The cast is unchecked: the container must have a QVBoxLayout, as
        // makeNextScenarioMovesList gives it.
        auto* layout = static_cast<QVBoxLayout*>(m_container->layout());
        // The clicked button may be among them: it goes once its click is handled.
        clearLayout(*layout, RemovedWidgets::deleteLater);
        // A row knows its move only by index, so the whole list is redrawn after a change.
        // Deleting move 1 of 0, 1 and 2 turns move 2 into move 1, and a row kept from before would
        // edit the wrong one.
        const auto moves = decodeNextScenarioMoves(a->currentText(), *m_builder->services().flowModes);
        for (std::size_t i = 0; i < moves.size(); ++i)
            layout->addWidget(makeRow(i), 0, Qt::AlignLeft);
        auto* add = makeSmallButton(QString::fromUtf8(kAddMoveTitle));
        add->setObjectName(QStringLiteral("addMoveButton"));
        QPointer<NextScenarioMovesState> self(this);
        new ClosureButtonBridge(add, [self] {
            if (!self)
                return;
            auto action = self->m_action.lock();
            if (!action || !self->m_builder)
                return;
            // The new move starts with both ids empty, to be chosen in its row. This list does not
            // observe the text, so the rebuild that follows is what makes the row appear.
            appendNextScenarioMove(*action, "", "", *self->m_builder->services().flowModes);
            self->rebuild();
        });
        layout->addWidget(add, 0, Qt::AlignLeft);
    }

private:
    QWidget* makeRow(std::size_t index)
    {
        std::weak_ptr<AutoAction> weak = m_action;
        // The move is read from the action at each call, not copied when the row is made, so the
        // buttons can show what was stored last. With the action gone the id is empty.
        auto getter = [weak, index](bool flowMode) {
            auto a = weak.lock();
            if (!a)
                return std::string();
            const NextScenarioMove move = nextScenarioMoveAt(*a, index);
            return flowMode ? move.flowModeId : move.targetScenarioId;
        };
        // The flag picks which half of the move is written: true for the flow mode, false for the
        // target scenario, the same as in the getter.
        auto setter = [weak, index](bool flowMode, const std::string& value) {
            if (auto a = weak.lock())
                setNextScenarioMoveValue(*a, index, flowMode, value);
        };
        auto* scenario = roundButton({}, 180);
        scenario->setObjectName(QStringLiteral("moveScenarioButton"));
        new ScenarioChoiceButtonBridge(
            scenario,
            ScenarioChoiceButtonBridge::Kind::scenario,
            *m_builder->services().scenarios,
            *m_builder->services().flowModes,
            [getter] { return getter(false); },
            [setter](const std::string& v) { setter(false, v); });
        auto* mode = roundButton({}, 120);
        mode->setObjectName(QStringLiteral("moveFlowModeButton"));
        new ScenarioChoiceButtonBridge(
            mode,
            ScenarioChoiceButtonBridge::Kind::flowMode,
            *m_builder->services().scenarios,
            *m_builder->services().flowModes,
            [getter] { return getter(true); },
            [setter](const std::string& v) { setter(true, v); });
        auto* remove = makeSmallButton(QString::fromUtf8(kDeleteMoveTitle));
        remove->setObjectName(QStringLiteral("deleteMoveButton"));
        remove->setAccessibleName(QString::fromUtf8(kDeleteName));
        remove->setFixedWidth(28);
        QPointer<NextScenarioMovesState> self(this);
        // The index is the one from the time of drawing. It stays right because each add or delete
        // made here is followed by a redraw.
        new ClosureButtonBridge(remove, [self, index] {
            if (!self)
                return;
            auto action = self->m_action.lock();
            if (!action || !self->m_builder)
                return;
            removeNextScenarioMove(*action, static_cast<std::int64_t>(index), *self->m_builder->services().flowModes);
            self->rebuild();
        });
        return makeHStack({scenario, mode, remove}, 6);
    }

    // Weak, because the list may still be on screen after the action has been deleted; the methods
    // then return without doing anything.
    std::weak_ptr<AutoAction> m_action;
    QPointer<QWidget> m_container;
    QPointer<ActionDetailBuilder> m_builder;
};

}  // namespace

QWidget* ActionDetailBuilder::makeNextScenarioMovesList(const AutoActionPtr& action)
{
    // Both services are optional. Without them the moves can be neither decoded nor offered as
    // choices, so a placeholder text takes the place of the list.
    if (!m_services.scenarios || !m_services.flowModes)
        return makePendingRowText();
    auto* list = new QWidget();
    list->setObjectName(QStringLiteral("nextScenarioMoves"));
    auto* layout = new QVBoxLayout(list);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    // An action without moves gets an empty one, so the form opens with a row to fill in. Building
    // the form therefore changes the text of such an action.
    if (decodeNextScenarioMoves(action->currentText(), *m_services.flowModes).empty())
        appendNextScenarioMove(*action, "", "", *m_services.flowModes);
    // The state is a child of the list and is deleted with it, so the pointer need not be kept.
    auto* state = new NextScenarioMovesState(action, list, this);
    state->rebuild();
    return list;
}

// The bag is not needed, as no subscription is made here: the list redraws itself after its own
// edits.
CardView* ActionDetailBuilder::makeNextScenarioCard(const AutoActionPtr& action, DisposeBag&)
{
    CardView* card = makeKindCard(action);
    makeLabeledRow(
        *card, makeStandardRowLabel(tr8(kMovesLabel), m_palette), makeNextScenarioMovesList(action), tr8(kMovesInfo));
    return card;
}

}  // namespace zemblaro

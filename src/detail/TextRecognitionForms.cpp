#include "detail/TextRecognitionForms.h"

#include "ui/Bindings.h"
#include "ui/LayoutClearing.h"
#include "ui/NumberField.h"
#include "ui/NumberReading.h"

#include "core/OCRClickPayload.h"
#include "core/OCRSavePayload.h"
#include "core/OCRScriptPayload.h"
#include "core/OCRScrollPayload.h"
#include "core/OCRSwitchPayload.h"
#include "detail/ActionDetailBuilder.h"
#include "detail/DetailCardHelpers.h"
#include "detail/DetailControlBridges.h"
#include "detail/FormRows.h"
#include "detail/ScenarioMenus.h"
#include "stores/ActionStore.h"
#include "stores/ScenarioStore.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace zemblaro {

using namespace text_recognition_forms;

namespace {

QString tr8(const char* text)
{
    return QString::fromUtf8(text);
}

using Setter = std::function<void(AutoAction&, std::string)>;
using BoolSetter = void (*)(AutoAction&, bool);

std::string trimmedSpacesAndTabs(const std::string& text)
{
    // Works on the first and last character that is neither a space nor a tab, and leaves line
    // breaks alone. For a tab, a space, "ab" and a space, first is 2 and last is 3, so substr(2,
    // 2) returns "ab". Text made of blanks alone has no such character and returns empty before
    // the subtraction could go wrong.
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// A text field that takes the row's free width and writes its text as typed on every change.
QLineEdit* wideTextField(const std::string& value, const char* placeholder, int minWidth)
{
    // Only builds and sizes the field. Writing starts when the caller attaches a
    // TextFieldChangeDelegate, after the initial value is already in place.
    auto* field = new QLineEdit(QString::fromStdString(value));
    field->setPlaceholderText(tr8(placeholder));
    field->setMinimumWidth(minWidth);
    field->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    return field;
}

// The search field of a form: untrimmed text on every keystroke; follows the action's text
// elsewhere only while the user is not typing in it, so no character is ever lost.
QLineEdit* searchField(const AutoActionPtr& action,
                       DisposeBag& bag,
                       const std::string& value,
                       std::function<std::string(const std::string& text)> read,
                       std::function<void(AutoAction&, std::string)> write)
{
    QLineEdit* field = wideTextField(value, kSearchPlaceholder, 220);
    field->setObjectName(QStringLiteral("searchField"));
    // The delegate's closure holds the action weakly, so an open form does not extend its life;
    // once the action is gone, typing changes nothing.
    std::weak_ptr<AutoAction> weak = action;
    new TextFieldChangeDelegate(field, [weak, write](const std::string& text) {
        if (auto a = weak.lock())
            write(*a, text);
    });
    QPointer<QLineEdit> guard(field);
    bag.insert(observeOnMain<std::string>(action->text, field, [guard, read](const std::string& text) {
        if (!guard || isBeingEdited(guard.data()))
            return;
        const QString shown = QString::fromStdString(read(text));
        // setText moves the cursor to the end and drops the field's undo history, so it is called
        // only when the shown text really differs.
        if (guard->text() != shown)
            guard->setText(shown);
    }));
    return field;
}

// A name field: the text without leading and trailing spaces and tabs on every change.
QLineEdit* nameField(const AutoActionPtr& action, const std::string& value, const char* placeholder, Setter write)
{
    QLineEdit* field = wideTextField(value, placeholder, 240);
    std::weak_ptr<AutoAction> weak = action;
    new TextFieldChangeDelegate(field, [weak, write](const std::string& text) {
        // Only the stored value is trimmed, not the field. A space typed before the next word
        // therefore stays visible while the action holds the name without it. Unlike the search
        // field, this one does not observe the action's text, so a change made elsewhere is not
        // shown here.
        if (auto a = weak.lock())
            write(*a, trimmedSpacesAndTabs(text));
    });
    return field;
}

QCheckBox* optionCheckbox(const AutoActionPtr& action, const char* title, const char* tip, bool on, BoolSetter set)
{
    auto* checkbox = new QCheckBox(tr8(title));
    checkbox->setObjectName(QStringLiteral("optionCheckbox"));
    // The state is set before the bridge is attached, so building the form does not count as a
    // change by the user.
    checkbox->setChecked(on);
    checkbox->setToolTip(tr8(tip));
    std::weak_ptr<AutoAction> weak = action;
    new CheckboxToggleBridge(checkbox, [weak, set](bool value) {
        if (auto a = weak.lock())
            set(*a, value);
    });
    return checkbox;
}

QCheckBox* fuzzyCheckbox(const AutoActionPtr& action, bool on, BoolSetter set)
{
    return optionCheckbox(action, kFuzzyTitle, kFuzzyTip, on, set);
}

QLabel* smallLabel(const QString& text, const QColor& color)
{
    auto* label = new QLabel(text);
    QFont f = label->font();
    f.setPixelSize(11);
    label->setFont(f);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
    return label;
}

// Refreshes an X/Y pair from the action unless a field is being edited.
void syncXYFields(QLineEdit* x, QLineEdit* y, std::int64_t xValue, std::int64_t yValue)
{
    // Each field is tested on its own: while the user types in X, Y is still refreshed. A null
    // pointer, as a guarded pointer gives for a deleted field, is skipped.
    for (auto [field, value] : {std::pair{x, xValue}, std::pair{y, yValue}}) {
        if (!field || isBeingEdited(field))
            continue;
        const QString text = QString::number(value);
        if (field->text() != text)
            field->setText(text);
    }
}

struct ScrollDirectionChoice
{
    const char* title;
    const char* tip;
    ScrollDirection direction;
};

// The position in this table is the segment index in the scroll card, both for the selection and
// for the tool tips. The card's change handler accepts the indices 0 to 3, so another entry also
// needs that limit raised.
constexpr ScrollDirectionChoice kScrollDirectionChoices[] = {{"↓", "Down", ScrollDirection::down},
                                                             {"↑", "Up", ScrollDirection::up},
                                                             {"←", "Left", ScrollDirection::left},
                                                             {"→", "Right", ScrollDirection::right}};

// What a value row shows once editing ends: the seconds the action then holds.
std::function<double()> storedSeconds(const AutoActionPtr& action, double (*read)(const std::string& text))
{
    std::weak_ptr<AutoAction> weak = action;
    // The text is read when the function is called, not when the row is built. The row thus shows
    // what the setter really stored, even where that differs from what was typed.
    return [weak, read] {
        auto a = weak.lock();
        return read(a ? a->currentText() : std::string());
    };
}

}  // namespace

// ---- The card and its mode row ----

namespace {

// The mode popup: another mode retypes the action, saves it and the scenario file at once and
// lets the editor rebuild the pane (one undo step); the current mode again does nothing.
QComboBox* makeOCRModePopup(const AutoActionPtr& action, ActionDetailBuilder* builder)
{
    auto* popup = new QComboBox();
    popup->setObjectName(QStringLiteral("ocrModePopup"));
    for (const char* item : kModeItems)
        popup->addItem(tr8(item));
    const ActionType type = action->type();
    // The enum value serves as the item index here and the index is cast back to the enum below,
    // so the order of kModeItems must match the values of OCRMode. An action of another kind shows
    // the first item.
    popup->setCurrentIndex(type.kind == ActionType::Kind::ocr ? static_cast<int>(type.ocrMode) : 0);
    std::weak_ptr<AutoAction> weak = action;
    QPointer<ActionDetailBuilder> weakBuilder(builder);
    // The two stores are captured as plain pointers and must outlive the popup; the action and the
    // builder are guarded.
    ActionStore* store = &builder->store();
    ScenarioStore* scenarios = builder->services().scenarios;
    // activated comes from a choice by the user, so setting the index above or by code does not
    // retype the action. It also comes when the current item is chosen again, which is why the
    // handler compares the modes.
    QObject::connect(popup, &QComboBox::activated, popup, [weak, weakBuilder, store, scenarios](int index) {
        auto a = weak.lock();
        // The index must name one of the four modes, 0 to 3, before it is cast; Qt uses -1 for no
        // item.
        if (!a || index < 0 || index > 3)
            return;
        const ActionType current = a->type();
        const auto mode = static_cast<OCRMode>(index);
        if (current.kind == ActionType::Kind::ocr && current.ocrMode == mode)
            return;
        // A function of its own for each mode performs the change on the same action object, so
        // closures that hold that action stay valid across the switch.
        switch (mode) {
        case OCRMode::click:
            changeOCRModeToClick(*a);
            break;
        case OCRMode::scenarioMove:
            changeOCRModeToScenarioMove(*a);
            break;
        case OCRMode::saveVariable:
            changeOCRModeToSaveVariable(*a);
            break;
        case OCRMode::script:
            changeOCRModeToScript(*a);
            break;
        }
        store->save(*a);
        // The type lives in the scenario file.
        if (scenarios)
            scenarios->save();
        // Comes last because the callback may rebuild the pane and with it this popup. Both saves
        // are done by then, and nothing after it touches the popup or the action.
        if (weakBuilder && weakBuilder->services().onActionTypeChanged)
            weakBuilder->services().onActionTypeChanged();
    });
    return popup;
}

}  // namespace

namespace {

// A labelled row of a text recognition card, its info button only with an info text.
void addRow(CardView& card, const QPalette& palette, const char* label, QWidget* control, const char* info)
{
    makeLabeledRow(card, makeStandardRowLabel(tr8(label), palette), control, info ? tr8(info) : QString());
}

}  // namespace

// Common start of the four mode cards: the mode row is added first, so the popup keeps its place
// when the user moves from one mode to another.
CardView* ActionDetailBuilder::makeOCRModeCard(const AutoActionPtr& action)
{
    CardView* card = makeKindCard(action);
    addRow(*card, m_palette, kModeLabel, makeOCRModePopup(action, this), kModeInfo);
    return card;
}

CardView* ActionDetailBuilder::makeOCRClickCard(const AutoActionPtr& action, DisposeBag& bag)
{
    CardView* card = makeOCRModeCard(action);
    auto row = [this, card](const char* label, QWidget* control, const char* info) {
        addRow(*card, m_palette, label, control, info);
    };
    // p gives the controls their first values and lives only while the card is built. Closures
    // that run later decode the text again, because it may have changed by then.
    const OCRClickPayload p = OCRClickPayload::decode(action->currentText());
    row(kSearchLabel,
        searchField(
            action,
            bag,
            p.searchText,
            [](const std::string& t) { return OCRClickPayload::decode(t).searchText; },
            setOCRClickSearchText),
        kClickSearchInfo);
    row(kSpellingLabel, fuzzyCheckbox(action, p.fuzzy, setOCRClickFuzzy), kSpellingInfo);
    row(kLengthLabel,
        optionCheckbox(action, kExactLengthTitle, kExactLengthTip, p.exactLength, setOCRClickExactLength),
        kLengthInfo);
    row(kPresenceLabel,
        optionCheckbox(action, kAssumePresentTitle, kAssumePresentTip, p.assumePresent, setOCRClickAssumePresent),
        kPresenceInfo);
    row(kStandaloneLabel,
        optionCheckbox(action, kStandaloneTitle, kStandaloneTip, p.standaloneFirst, setOCRClickStandaloneFirst),
        kStandaloneInfo);
    row(kScanAreaLabel, makeScanAreaRow(action, bag), kScanAreaInfo);
    // The number and its unit are stored through separate setters. The last argument reads the
    // timeout back from the text, so the row can show the stored value after an edit.
    row(kTimeoutLabel,
        makeValueUnitRow(
            p.timeout,
            p.timeoutIsMinutes,
            15,
            weakActionValueSetter<double>(action, setOCRClickTimeout),
            weakActionBoolSetter(action, setOCRClickTimeoutIsMinutes),
            storedSeconds(action, [](const std::string& t) { return OCRClickPayload::decode(t).timeout; })),
        kNoMatchTimeoutInfo);
    row(kFallbackLabel,
        optionCheckbox(
            action, kTimeoutFallbackTitle, kTimeoutFallbackTip, p.timeoutFallback, setOCRClickTimeoutFallback),
        kFallbackInfo);
    row(kSettleLabel,
        makeValueUnitRow(
            p.postScan,
            p.postScanIsMinutes,
            0,
            weakActionValueSetter<double>(action, setOCRClickPostScan),
            weakActionBoolSetter(action, setOCRClickPostScanIsMinutes),
            storedSeconds(action, [](const std::string& t) { return OCRClickPayload::decode(t).postScan; })),
        kSettleInfo);
    row(kOffsetLabel,
        makeOffsetRow(
            action,
            bag,
            [](const std::string& t) {
                // One decode supplies both numbers, so X and Y come from the same state of the
                // text.
                const auto d = OCRClickPayload::decode(t);
                return std::pair{d.offsetX, d.offsetY};
            },
            setOCRClickOffsetX,
            setOCRClickOffsetY),
        kOffsetInfo);
    row(kRepeatLabel, makeClickRepeatField(action, bag, tr8(kTimesUnit)), kRepeatInfo);
    row(kResultLabel, nameField(action, p.resultVariable, kResultPlaceholder, setOCRClickResultVariable), kResultInfo);
    return card;
}

CardView* ActionDetailBuilder::makeOCRSaveCard(const AutoActionPtr& action, DisposeBag& bag)
{
    CardView* card = makeOCRModeCard(action);
    auto row = [this, card](const char* label, QWidget* control, const char* info) {
        addRow(*card, m_palette, label, control, info);
    };
    const OCRSavePayload p = OCRSavePayload::decode(action->currentText());
    // The name to show comes from ocrSaveVariableKey, which also receives the variableKey service,
    // and not from the payload; p is used for the timeout row alone. Edits are still written to
    // the payload through setOCRSaveVariableName.
    const std::string key = ocrSaveVariableKey(*action, m_services.variableKey);
    row(kVariableLabel, nameField(action, key, kVariablePlaceholder, setOCRSaveVariableName), kVariableInfo);
    row(kScanAreaLabel, makeScanAreaRow(action, bag), kScanAreaInfo);
    row(kTimeoutLabel,
        makeValueUnitRow(p.timeout,
                         p.timeoutIsMinutes,
                         15,
                         weakActionValueSetter<double>(action, setOCRSaveTimeout),
                         weakActionBoolSetter(action, setOCRSaveTimeoutIsMinutes),
                         storedSeconds(action, [](const std::string& t) { return OCRSavePayload::decode(t).timeout; })),
        kNoTextTimeoutInfo);
    return card;
}

CardView* ActionDetailBuilder::makeOCRSwitchCard(const AutoActionPtr& action, DisposeBag& bag)
{
    CardView* card = makeOCRModeCard(action);
    auto row = [this, card](const char* label, QWidget* control, const char* info) {
        addRow(*card, m_palette, label, control, info);
    };
    // The card takes only the timeout and the two switches from p. Both lists are read from the
    // text by makeOCRSwitchTriggerList, which may also append an entry after this decode, so the
    // lists in p should not be used for the rows.
    const OCRSwitchPayload p = OCRSwitchPayload::decode(action->currentText());
    row(kScanAreaLabel, makeScanAreaRow(action, bag), kScanAreaInfo);
    row(kTimeoutLabel,
        makeValueUnitRow(
            p.timeout,
            p.timeoutIsMinutes,
            3600,
            weakActionValueSetter<double>(action, setOCRSwitchTimeout),
            weakActionBoolSetter(action, setOCRSwitchTimeoutIsMinutes),
            storedSeconds(action, [](const std::string& t) { return OCRSwitchPayload::decode(t).timeout; })),
        kNoMatchTimeoutInfo);
    // The flag picks one of the two lists held in the same text: false edits the triggers, true
    // the entries for the timeout further down. Each call creates its own state object.
    row(kTriggersLabel, makeOCRSwitchTriggerList(action, false), kTriggersInfo);
    row(kSpellingLabel, fuzzyCheckbox(action, p.fuzzy, setOCRSwitchFuzzy), kSpellingInfo);
    row(kExternalTriggerLabel,
        optionCheckbox(action, kYieldTitle, kYieldTip, p.yieldToTrigger, setOCRSwitchYieldToTrigger),
        kExternalTriggerInfo);
    row(kOnTimeoutLabel, makeOCRSwitchTriggerList(action, true), kOnTimeoutInfo);
    return card;
}

CardView* ActionDetailBuilder::makeOCRScriptCard(const AutoActionPtr& action, DisposeBag& bag)
{
    CardView* card = makeOCRModeCard(action);
    auto row = [this, card](const char* label, QWidget* control, const char* info) {
        addRow(*card, m_palette, label, control, info);
    };
    // Needed here for the spelling checkbox only; the helpers for the search field, the timeout
    // and the script decode the text themselves.
    const OCRScriptPayload p = OCRScriptPayload::decode(action->currentText());
    row(kSearchLabel, makeOCRScriptSearchField(action, bag, tr8(kSearchPlaceholder)), kScriptSearchInfo);
    row(kSpellingLabel, fuzzyCheckbox(action, p.fuzzy, setOCRScriptFuzzy), kSpellingInfo);
    row(kScanAreaLabel, makeScanAreaRow(action, bag), kScanAreaInfo);
    row(kTimeoutLabel, makeOCRScriptTimeoutRow(action), kNoMatchTimeoutInfo);
    // The editor uses the stretched row, unlike the standard labelled rows above it.
    makeStretchedRow(
        *card, makeStandardRowLabel(tr8(kScriptLabel), m_palette), makeOCRScriptEditor(action), tr8(kScriptInfo));
    return card;
}

// ---- Shared rows ----

QWidget*
ActionDetailBuilder::makeOffsetRow(const AutoActionPtr& action,
                                   DisposeBag& bag,
                                   std::function<std::pair<std::int64_t, std::int64_t>(const std::string&)> read,
                                   void (*setX)(AutoAction&, std::int64_t),
                                   void (*setY)(AutoAction&, std::int64_t))
{
    // The reader and the two setters come from the caller, so the click card and the scroll card
    // share this row although their payloads differ. The same reader serves the first values and
    // every later refresh.
    const auto [x, y] = read(action->currentText());
    QLineEdit* xField = makeIntField(x, weakActionValueSetter<std::int64_t>(action, setX));
    xField->setObjectName(QStringLiteral("offsetXField"));
    QLineEdit* yField = makeIntField(y, weakActionValueSetter<std::int64_t>(action, setY));
    yField->setObjectName(QStringLiteral("offsetYField"));
    const QColor secondary = secondaryLabelColor(m_palette);
    const QColor tertiary = tertiaryLabelColor(m_palette);
    QPointer<QLineEdit> wx(xField);
    QPointer<QLineEdit> wy(yField);
    // One subscription refreshes both fields, so a change made outside them, such as a drag in the
    // snapshot preview of a kind that has a click offset, appears here as well. It is tied to the
    // X field, while each field has its own guard because the closure touches both.
    bag.insert(observeOnMain<std::string>(action->text, xField, [wx, wy, read](const std::string& text) {
        const auto [vx, vy] = read(text);
        syncXYFields(wx.data(), wy.data(), vx, vy);
    }));
    return makeHStack({smallLabel(QStringLiteral("X"), secondary),
                       xField,
                       smallLabel(QStringLiteral("px"), tertiary),
                       smallLabel(QStringLiteral("Y"), secondary),
                       yField,
                       smallLabel(QStringLiteral("px"), tertiary)},
                      6);
}

// ---- The switch lists ----

namespace {

// One list of an OCR switch (the triggers or the timeout actions); redrawn after an add or a
// remove, never as a whole pane.
class OCRSwitchTriggersState final : public QObject
{
public:
    // The container is the QObject parent, so the state lives as long as the list widget and needs
    // no other owner. The builder and the action may go earlier, which is why they are held by
    // guarded and weak pointers and tested in rebuild.
    OCRSwitchTriggersState(std::weak_ptr<AutoAction> action,
                           QWidget* container,
                           ActionDetailBuilder* builder,
                           bool timeoutList)
        : QObject(container)
        , m_action(std::move(action))
        , m_container(container)
        , m_builder(builder)
        , m_timeout(timeoutList)
    {}

    // Decodes the text on each call and keeps no copy, so both lists, each with a state object of
    // its own, can change the same text without overwriting each other with old data.
    static std::vector<OCRSwitchTrigger> list(const AutoAction& a, bool timeout)
    {
        OCRSwitchPayload p = OCRSwitchPayload::decode(a.currentText());
        return timeout ? p.timeoutTriggers : p.triggers;
    }

    static void store(AutoAction& a, bool timeout, std::vector<OCRSwitchTrigger> triggers)
    {
        if (timeout)
            setOCRSwitchTimeoutTriggers(a, std::move(triggers));
        else
            setOCRSwitchTriggers(a, std::move(triggers));
    }

    // Throws away all rows and builds them again from the current text. This gives every row a
    // fresh index and puts the add button back at the end. If the action, the container or the
    // builder is gone, the list is left as it is.
    void rebuild()
    {
        auto a = m_action.lock();
        if (!a || !m_container || !m_builder)
            return;
        // The cast is unchecked: the container must already have a QVBoxLayout, which
        // makeOCRSwitchTriggerList installs before it creates this object.
        auto* layout = static_cast<QVBoxLayout*>(m_container->layout());
        // The clicked button may be among them: it goes once its click is handled.
        clearLayout(*layout, RemovedWidgets::deleteLater);
        // Only the number of entries matters here; makeRow fetches the values by index through its
        // own getter.
        const auto entries = list(*a, m_timeout);
        for (std::size_t i = 0; i < entries.size(); ++i)
            layout->addWidget(makeRow(i), 0, Qt::AlignLeft);
        auto* add = makeSmallButton(tr8(kAddPrefix) + tr8(m_timeout ? kAddTimeoutActionTitle : kAddTriggerTitle));
        add->setObjectName(QStringLiteral("addTriggerButton"));
        QPointer<OCRSwitchTriggersState> self(this);
        // Appends an empty entry to the list this object stands for, then redraws so that its row
        // appears. The guarded pointer covers a click that arrives after the state object has
        // gone.
        new ClosureButtonBridge(add, [self] {
            if (!self)
                return;
            if (auto action = self->m_action.lock()) {
                if (self->m_timeout)
                    appendOCRSwitchTimeoutTrigger(*action, {});
                else
                    appendOCRSwitchTrigger(*action, {});
                self->rebuild();
            }
        });
        layout->addWidget(add, 0, Qt::AlignLeft);
    }

private:
    // Builds the widgets for one entry. The closures remember the entry's index, not its contents,
    // so a row is valid only until an entry before it is removed; the rebuild after each removal
    // keeps to this.
    QWidget* makeRow(std::size_t index)
    {
        std::weak_ptr<AutoAction> weak = m_action;
        const bool timeout = m_timeout;
        using Field = std::string OCRSwitchTrigger::*;
        // The member pointer selects which string of the entry is meant, so one getter and one
        // setter serve the text, the scenario and the flow mode. An index past the end reads as an
        // empty string.
        auto get = [weak, index, timeout](Field field) {
            auto a = weak.lock();
            if (!a)
                return std::string();
            const auto entries = list(*a, timeout);
            return index < entries.size() ? entries[index].*field : std::string();
        };
        // Reads the whole list, changes one string and stores the whole list again. The other
        // strings of the entry and the other entries are thus taken from the current text and not
        // from what the row showed when it was built.
        auto set = [weak, index, timeout](Field field, const std::string& value) {
            auto a = weak.lock();
            if (!a)
                return;
            auto entries = list(*a, timeout);
            // Fills up with empty entries so that the index exists. With one entry stored and
            // index 2, two are added and the write goes to the third.
            while (entries.size() <= index)
                entries.push_back({});
            entries[index].*field = value;
            store(*a, timeout, std::move(entries));
        };

        auto* row = new QWidget();
        row->setObjectName(QStringLiteral("triggerRow"));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        // Timeout rows have no search text: their entries are not matched against anything on
        // screen and carry just the two choices.
        if (!timeout) {
            auto* text = new QLineEdit(QString::fromStdString(get(&OCRSwitchTrigger::text)));
            text->setObjectName(QStringLiteral("triggerTextField"));
            text->setPlaceholderText(tr8(kSearchPlaceholder));
            text->setFixedWidth(130);
            new TextFieldChangeDelegate(text, [set](const std::string& value) { set(&OCRSwitchTrigger::text, value); });
            layout->addWidget(text, 0, Qt::AlignVCenter);
        }
        // This helper captures by reference because it is used only inside makeRow. The closures
        // given to the bridge run later, so they take copies of get, set and field. Both services
        // are dereferenced without a test here; makeOCRSwitchTriggerList creates no list when one
        // of them is null.
        auto choice = [&](ScenarioChoiceButtonBridge::Kind kind, Field field, int minWidth, const char* name) {
            auto* button = new QPushButton();
            button->setObjectName(QString::fromUtf8(name));
            button->setMinimumWidth(minWidth);
            button->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 3px 8px; }"));
            new ScenarioChoiceButtonBridge(
                button,
                kind,
                *m_builder->services().scenarios,
                *m_builder->services().flowModes,
                [get, field] { return get(field); },
                [set, field](const std::string& v) { set(field, v); });
            layout->addWidget(button, 0, Qt::AlignVCenter);
        };
        choice(ScenarioChoiceButtonBridge::Kind::scenario,
               &OCRSwitchTrigger::targetScenarioId,
               150,
               "triggerScenarioButton");
        choice(ScenarioChoiceButtonBridge::Kind::flowMode, &OCRSwitchTrigger::flowModeId, 120, "triggerFlowModeButton");
        auto* remove = makeSmallButton(tr8(kDeleteTitle));
        remove->setObjectName(QStringLiteral("deleteTriggerButton"));
        remove->setAccessibleName(tr8(kDeleteName));
        remove->setFixedWidth(28);
        QPointer<OCRSwitchTriggersState> self(this);
        new ClosureButtonBridge(remove, [self, index] {
            if (!self)
                return;
            if (auto action = self->m_action.lock()) {
                if (self->m_timeout)
                    removeOCRSwitchTimeoutTrigger(*action, static_cast<std::int64_t>(index));
                else
                    removeOCRSwitchTrigger(*action, static_cast<std::int64_t>(index));
                // Without the rebuild the later rows would keep old indices. After B is removed
                // from A, B, C, the row of C would still use index 2: its getter would return
                // empty strings and its setter would pad the list to three entries.
                self->rebuild();
            }
        });
        layout->addWidget(remove, 0, Qt::AlignVCenter);
        row->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        return row;
    }

    std::weak_ptr<AutoAction> m_action;
    QPointer<QWidget> m_container;
    QPointer<ActionDetailBuilder> m_builder;
    // Fixed for the object's life; it selects the list in the reads, the writes and the button's
    // title.
    bool m_timeout;
};

}  // namespace

QWidget* ActionDetailBuilder::makeOCRSwitchTriggerList(const AutoActionPtr& action, bool timeoutList)
{
    // The choice buttons need both stores, so a substitute text is returned before any widget is
    // made or the action is touched.
    if (!m_services.scenarios || !m_services.flowModes)
        return makePendingRowText();
    auto* list = new QWidget();
    list->setObjectName(QString::fromUtf8(timeoutList ? "timeoutTriggerList" : "triggerList"));
    auto* layout = new QVBoxLayout(list);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    // A switch always shows at least one trigger.
    if (!timeoutList && OCRSwitchPayload::decode(action->currentText()).triggers.empty())
        appendOCRSwitchTrigger(*action, {});
    // Created after the layout is set and the first trigger is ensured, so the first rebuild finds
    // both. The pointer is not kept: the list widget owns the object.
    auto* state = new OCRSwitchTriggersState(action, list, this, timeoutList);
    state->rebuild();
    return list;
}

// ---- The script mode's own rows ----

QLineEdit*
ActionDetailBuilder::makeOCRScriptSearchField(const AutoActionPtr& action, DisposeBag& bag, const QString& placeholder)
{
    // Shares the behaviour of the other search fields, including the refresh from the text while
    // the user is not typing; only the reader and the setter belong to the script payload.
    QLineEdit* field = searchField(
        action,
        bag,
        OCRScriptPayload::decode(action->currentText()).searchText,
        [](const std::string& t) { return OCRScriptPayload::decode(t).searchText; },
        setOCRScriptSearchText);
    // searchField has already set its default placeholder; the caller's text replaces it.
    field->setPlaceholderText(placeholder);
    return field;
}

QWidget* ActionDetailBuilder::makeOCRScriptTimeoutRow(const AutoActionPtr& action)
{
    // Decodes the text itself instead of taking a payload, so the row needs nothing but the
    // action.
    const OCRScriptPayload p = OCRScriptPayload::decode(action->currentText());
    return makeValueUnitRow(
        p.timeout,
        p.timeoutIsMinutes,
        15,
        weakActionValueSetter<double>(action, setOCRScriptTimeout),
        weakActionBoolSetter(action, setOCRScriptTimeoutIsMinutes),
        storedSeconds(action, [](const std::string& t) { return OCRScriptPayload::decode(t).timeout; }));
}

QWidget* ActionDetailBuilder::makeOCRScriptEditor(const AutoActionPtr& action)
{
    // The editor gets the bare script and a callback that writes it back to the action. It does
    // not observe the action's text, so a script changed elsewhere is not shown until the editor
    // is built again.
    return makeScriptEditor(OCRScriptPayload::decode(action->currentText()).script,
                            tr8(kScriptPlaceholder),
                            weakActionValueSetter<std::string>(action, setOCRScriptScript));
}

QWidget* ActionDetailBuilder::makeScriptEditor(const std::string& script,
                                               const QString& placeholder,
                                               std::function<void(std::string)> onChange)
{
    auto* editor = new QPlainTextEdit();
    editor->setObjectName(QStringLiteral("scriptEditor"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(12);
    editor->setFont(mono);
    // Lines never wrap; long ones scroll sideways.
    editor->setLineWrapMode(QPlainTextEdit::NoWrap);
    editor->setUndoRedoEnabled(true);
    editor->setPlainText(QString::fromStdString(script));
    editor->setFixedHeight(176);
    editor->setMinimumWidth(240);
    editor->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    editor->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    editor->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);

    auto* hint = new PlaceholderLabel(placeholder, editor->viewport());
    hint->setFont(mono);
    QPalette p = hint->palette();
    p.setColor(QPalette::WindowText, editor->palette().color(QPalette::PlaceholderText));
    hint->setPalette(p);
    hint->placeAt(QPoint(6 - static_cast<int>(editor->document()->documentMargin()) + 4, 4));
    hint->setVisible(script.empty());
    QPointer<PlaceholderLabel> weakHint(hint);
    QObject::connect(editor, &QPlainTextEdit::textChanged, editor, [editor, weakHint, onChange] {
        const QString text = editor->toPlainText();
        if (weakHint)
            weakHint->setVisible(text.isEmpty());
        if (onChange)
            onChange(text.toStdString());
    });
    return editor;
}

// ---- OCR scroll ----

CardView* ActionDetailBuilder::makeOCRScrollCard(const AutoActionPtr& action, DisposeBag& bag)
{
    // Starts from the plain kind card, without the mode popup: scrolling is a kind of its own and
    // not one of the four modes.
    CardView* card = makeKindCard(action);
    auto row = [this, card](const char* label, QWidget* control, const char* info) {
        makeLabeledRow(*card, makeStandardRowLabel(tr8(label), m_palette), control, tr8(info));
    };
    const OCRScrollPayload p = OCRScrollPayload::decode(action->currentText());
    std::weak_ptr<AutoAction> weak = action;

    row(kSearchLabel,
        searchField(
            action,
            bag,
            p.searchText,
            [](const std::string& t) { return OCRScrollPayload::decode(t).searchText; },
            setOCRScrollSearchText),
        kScrollSearchInfo);
    row(kSpellingLabel, fuzzyCheckbox(action, p.fuzzy, setOCRScrollFuzzy), kSpellingInfo);
    row(kScanAreaLabel, makeScanAreaRow(action, bag), kScanAreaInfo);

    std::vector<QString> titles;
    for (const auto& c : kScrollDirectionChoices)
        titles.push_back(tr8(c.title));
    auto* direction = new SegmentedControl(titles, 180);
    direction->setObjectName(QStringLiteral("ocrScrollDirectionControl"));
    direction->setAccessibleName(QStringLiteral("Scroll direction"));
    // Stays 0, the first entry of the direction table, if no entry matches the stored direction.
    int selected = 0;
    for (int i = 0; i < direction->count(); ++i) {
        direction->segment(i)->setToolTip(tr8(kScrollDirectionChoices[i].tip));
        if (kScrollDirectionChoices[i].direction == p.direction)
            selected = i;
    }
    // Selected before onChange is assigned, so the first selection is not written to the action as
    // a choice.
    direction->setSelectedIndex(selected);
    direction->onChange = [weak](int index) {
        auto a = weak.lock();
        // The limit of 4 is the length of kScrollDirectionChoices and keeps the lookup inside the
        // table. An index outside it, such as -1 for no selection, leaves the stored direction
        // alone.
        if (a && index >= 0 && index < 4)
            setOCRScrollDirection(*a, kScrollDirectionChoices[index].direction);
    };
    row(kScrollDirectionLabel, direction, kScrollDirectionInfo);
    row(kScrollLimitLabel,
        optionCheckbox(action, kReverseTitle, kReverseTip, p.reverseAtEdge, setOCRScrollReverseAtEdge),
        kScrollLimitInfo);

    // Builds a whole-number field with its unit. The helper captures by reference and is used only
    // while the card is built; the closures it attaches live on with the field, so they copy the
    // action pointer, the fallback and the setter.
    auto numberField = [&](const char* name,
                           std::int64_t value,
                           const char* unit,
                           std::int64_t fallback,
                           void (*set)(AutoAction&, std::int64_t)) {
        auto* field = new QLineEdit(QString::number(value));
        field->setObjectName(QString::fromUtf8(name));
        field->setFixedWidth(110);
        // The marking and the writing below use the same reading with the same arguments. A text
        // that cannot be read is therefore both marked and not stored, and the action keeps its
        // last readable value while the user corrects it.
        markUnreadableNumbers(field, NumberKind::whole, [fallback](const std::string& text) {
            return readWholeNumber(text, false, fallback).has_value();
        });
        new TextFieldChangeDelegate(field, [weak, fallback, set](const std::string& text) {
            auto typed = readWholeNumber(text, false, fallback);
            // Two conditions must hold: the action still exists and the text could be read. The
            // setter receives the parsed number, not the typed text.
            if (auto a = weak.lock(); a && typed)
                set(*a, *typed);
        });
        return makeHStack({field, makeUnitLabel(tr8(unit), m_palette)}, 6);
    };
    row(kTicksLabel, numberField("ticksField", p.ticksPerScroll, "ticks", 3, setOCRScrollTicksPerScroll), kTicksInfo);
    row(kRetriesLabel, numberField("retriesField", p.maxRetries, "times", 100, setOCRScrollMaxRetries), kRetriesInfo);
    row(kScanDelayLabel,
        numberField("scanDelayField", p.scanDelayMs, "ms", 500, setOCRScrollScanDelayMs),
        kScanDelayInfo);
    row(kClickDelayLabel,
        numberField("clickDelayField", p.clickDelayMs, "ms", 0, setOCRScrollClickDelayMs),
        kClickDelayInfo);
    // The same row as in the click card with the scroll payload's reader and setters, so here too
    // both fields follow the action's text.
    row(kOffsetLabel,
        makeOffsetRow(
            action,
            bag,
            [](const std::string& t) {
                const auto d = OCRScrollPayload::decode(t);
                return std::pair{d.offsetX, d.offsetY};
            },
            setOCRScrollOffsetX,
            setOCRScrollOffsetY),
        kOffsetInfo);
    row(kClickRepeatLabel, makeClickRepeatField(action, bag, tr8(kTimesUnit)), kRepeatInfo);
    // Uses the same trimming as the click card, so blanks around the name do not become part of
    // the variable's name.
    row(kResultLabel, nameField(action, p.resultVariable, kResultPlaceholder, setOCRScrollResultVariable), kResultInfo);
    return card;
}

}  // namespace zemblaro

/*
 * Carries user input from single form controls into the action being edited. Each constructor
 * connects its control's signal; the handler then locks the weak action, pushes the new value,
 * saves it where the bridge has a store, and runs its callbacks last, so they see the new state.
 * Stores are held by reference and must outlive the bridges. Popups are followed through
 * activated, which only a user's choice emits, while a checkbox's toggled also fires when code
 * changes the state, so a checkbox should get its first state before its bridge is attached.
 */
#include "detail/DetailControlBridges.h"

#include "ui/NumberReading.h"

#include "core/ClickButton.h"
#include "stores/ActionStore.h"
#include "stores/FlowModeStore.h"
#include "stores/ScenarioStore.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QWidget>

namespace zemblaro {

TextFieldChangeDelegate::TextFieldChangeDelegate(QLineEdit* field, std::function<void(const std::string&)> onChange)
    : QObject(field)
    , m_onChange(std::move(onChange))
{
    QPointer<QLineEdit> weak(field);
    auto report = [this, weak] {
        if (weak && m_onChange)
            m_onChange(weak->text().toStdString());
    };
    // textEdited is not emitted for setText(), so text filled in by code is not reported as
    // typing.
    connect(field, &QLineEdit::textEdited, this, report);
    connect(field, &QLineEdit::editingFinished, this, report);
}

DelayUnitBridge::DelayUnitBridge(QComboBox* popup,
                                 std::weak_ptr<AutoAction> action,
                                 std::function<void(double)> onChange)
    : QObject(popup)
    , m_action(std::move(action))
    , m_onChange(std::move(onChange))
{
    connect(popup, &QComboBox::activated, this, &DelayUnitBridge::changed);
}

void DelayUnitBridge::changed(int index)
{
    // Index 1 means minutes; every other index counts as seconds.
    const bool minutes = index == 1;
    if (auto a = m_action.lock()) {
        // The seconds stay; a repeated choice publishes nothing.
        if (a->currentDelayUnitIsMinutes() != minutes)
            a->delayUnitIsMinutes.push(minutes);
    }
    // Runs even when the action is gone or the unit was already chosen. The factor is the number
    // of seconds in one shown unit.
    if (m_onChange)
        m_onChange(minutes ? 60 : 1);
}

DisabledToggleBridge::DisabledToggleBridge(QCheckBox* checkbox,
                                           std::weak_ptr<AutoAction> action,
                                           ActionStore& store,
                                           std::function<void()> onToggled)
    : QObject(checkbox)
    , m_action(std::move(action))
    , m_store(store)
    , m_onToggled(std::move(onToggled))
{
    connect(checkbox, &QCheckBox::toggled, this, &DisabledToggleBridge::toggled);
}

void DisabledToggleBridge::toggled(bool on)
{
    if (auto a = m_action.lock()) {
        // The push comes first so that the save below includes the new flag.
        a->disabled.push(on);
        m_store.save(*a);
    }
    if (m_onToggled)
        m_onToggled();
}

CheckboxToggleBridge::CheckboxToggleBridge(QCheckBox* checkbox, std::function<void(bool)> handler)
    : QObject(checkbox)
    , m_checkbox(checkbox)
    , m_handler(std::move(handler))
{
    connect(checkbox, &QCheckBox::toggled, this, [this] {
        // The state is read from the checkbox itself; a checkbox that no longer exists counts as
        // unchecked.
        if (m_handler)
            m_handler(m_checkbox && m_checkbox->isChecked());
    });
}

ClosureButtonBridge::ClosureButtonBridge(QAbstractButton* button, std::function<void()> action)
    : QObject(button)
    , m_action(std::move(action))
{
    connect(button, &QAbstractButton::clicked, this, [this] {
        if (m_action)
            m_action();
    });
}

FastModeBridge::FastModeBridge(QCheckBox* checkbox, std::weak_ptr<AutoAction> action, ActionStore& store)
    : QObject(checkbox)
    , m_action(std::move(action))
    , m_store(store)
{
    connect(checkbox, &QCheckBox::toggled, this, &FastModeBridge::toggled);
}

void FastModeBridge::toggled(bool on)
{
    // The lock keeps the action alive until the save is finished.
    if (auto a = m_action.lock()) {
        a->fastMode.push(on);
        m_store.save(*a);
    }
}

WaitTypeBridge::WaitTypeBridge(QComboBox* popup,
                               std::weak_ptr<AutoAction> action,
                               std::vector<WaitType> waitTypes,
                               ActionStore& store,
                               std::function<void()> onSaved,
                               std::function<void()> onChange)
    : QObject(popup)
    , m_action(std::move(action))
    , m_waitTypes(std::move(waitTypes))
    , m_store(store)
    , m_onSaved(std::move(onSaved))
    , m_onChange(std::move(onChange))
{
    connect(popup, &QComboBox::activated, this, &WaitTypeBridge::changed);
}

void WaitTypeBridge::changed(int index)
{
    // The index is a position in m_waitTypes, so the popup must list its entries in that same
    // order. -1 and positions past the end are ignored.
    if (index < 0 || static_cast<std::size_t>(index) >= m_waitTypes.size())
        return;
    auto a = m_action.lock();
    if (!a)
        return;
    ActionType type = ActionType::wait(m_waitTypes[static_cast<std::size_t>(index)]);
    // Choosing the current type again stops here, so it causes no save and runs neither callback.
    if (a->type() == type)
        return;
    a->setType(type);
    m_store.save(*a);
    // onSaved comes before onChange, so the stored state is dealt with before the options are
    // rebuilt.
    if (m_onSaved)
        m_onSaved();
    if (m_onChange)
        m_onChange();
}

OCRSwitchUnitBridge::OCRSwitchUnitBridge(QComboBox* popup,
                                         QLineEdit* field,
                                         bool minutesShown,
                                         double fallbackSeconds,
                                         std::function<void(bool)> onUnit,
                                         std::function<void(double)> onValueChange)
    : QObject(popup)
    , m_field(field)
    , m_minutesShown(minutesShown)
    , m_fallbackSeconds(fallbackSeconds)
    , m_onUnit(std::move(onUnit))
    , m_onValueChange(std::move(onValueChange))
{
    connect(popup, &QComboBox::activated, this, &OCRSwitchUnitBridge::changed);
}

void OCRSwitchUnitBridge::changed(int index)
{
    const bool minutes = index == 1;
    // The text is already in this unit, so converting it again would change the duration.
    if (minutes == m_minutesShown)
        return;
    m_minutesShown = minutes;
    // Read before onUnit runs, so a callback that rewrites the field cannot change the number
    // being converted.
    const std::string text = m_field ? m_field->text().toStdString() : std::string("0");
    // The text is still in the old unit here: 2 under "min", switched to "sec", gives 120 seconds.
    const std::optional<double> seconds = secondsBeforeUnitChange(text, minutes, m_fallbackSeconds);
    if (m_onUnit)
        m_onUnit(minutes);
    if (!seconds)
        return;
    if (m_onValueChange)
        m_onValueChange(*seconds);
    // setText() does not emit textEdited, so the converted text is not taken for typing by the
    // user.
    if (m_field)
        m_field->setText(QString::fromStdString(durationFieldText(*seconds, minutes)));
}

std::string scenarioMenuTitle(const ScenarioStore& scenarios, const std::string& scenarioId)
{
    if (scenarioId.empty())
        return kNoMovementTitle;
    for (const Scenario& s : scenarios.allScenarios())
        if (s.id == scenarioId)
            return s.name;
    // An identifier that matches no scenario, such as one since removed, gets the same title as an
    // empty one.
    return kNoMovementTitle;
}

std::string flowModeMenuTitle(const FlowModeStore& flowModes, const std::string& flowModeId)
{
    if (flowModeId.empty())
        return kAllModesTitle;
    // Null entries in the list are skipped.
    for (const auto& mode : flowModes.flowModes())
        if (mode && mode->id() == flowModeId)
            return mode->name();
    return kAllModesTitle;
}

void setControlsEnabled(const std::vector<QPointer<QWidget>>& views, bool enabled)
{
    for (const auto& view : views) {
        // The pointer is null once its widget has been deleted, so a list may outlive some of its
        // widgets.
        if (!view)
            continue;
        // Labels and layout boxes keep their look; only what takes input is switched.
        auto apply = [enabled](QWidget* w) {
            // Plain containers are passed over because disabling one would also grey out
            // everything inside it, labels included. Buttons and combo boxes are named separately
            // so that they are switched even when they refuse focus.
            if (w->focusPolicy() != Qt::NoFocus || qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w))
                w->setEnabled(enabled);
        };
        apply(view);
        for (QWidget* child : view->findChildren<QWidget*>())
            apply(child);
    }
}

ClickMoveOnlyBridge::ClickMoveOnlyBridge(QCheckBox* checkbox,
                                         std::weak_ptr<AutoAction> action,
                                         std::vector<QPointer<QWidget>> dependents)
    : QObject(checkbox)
    , m_action(std::move(action))
    , m_checkbox(checkbox)
    , m_dependents(std::move(dependents))
{
    connect(checkbox, &QCheckBox::toggled, this, &ClickMoveOnlyBridge::toggled);
}

void ClickMoveOnlyBridge::toggled(bool on)
{
    if (auto a = m_action.lock()) {
        // Decoding and encoding again replaces the move-only flag alone; button and modifiers go
        // back as they were read.
        ClickText click = decodeClickText(a->currentText());
        a->text.push(encodeClickText(click.button, click.modifiers, on));
    }
    // Outside the lock, so the dependent controls follow the checkbox even when the action is
    // gone.
    applyDependents();
}

// Works from the checkbox's current state, so it can also be called before any toggle. The
// constructor does not call it, so the controls' first state needs a call from the creator. A
// missing checkbox leaves them enabled.
void ClickMoveOnlyBridge::applyDependents()
{
    setControlsEnabled(m_dependents, !(m_checkbox && m_checkbox->isChecked()));
}

}  // namespace zemblaro

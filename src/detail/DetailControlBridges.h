#pragma once

#include "core/ActionType.h"
#include "core/AutoAction.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QWidget;

namespace zemblaro {

class ActionStore;
class FlowModeStore;
class ScenarioStore;

// The small objects that bind one control of a form to the action it edits. Each is a child of
// its control, so it lives exactly as long as the control; each holds the action weakly and
// writes nothing once the action is gone.

// Reports every edit of a line edit while typing and once more when editing ends.
class TextFieldChangeDelegate final : public QObject
{
public:
    TextFieldChangeDelegate(QLineEdit* field, std::function<void(const std::string&)> onChange);

private:
    std::function<void(const std::string&)> m_onChange;
};

// The delay's "sec"/"min" popup: stores the minutes flag, then lets the field show the new unit.
class DelayUnitBridge final : public QObject
{
public:
    DelayUnitBridge(QComboBox* popup, std::weak_ptr<AutoAction> action, std::function<void(double factor)> onChange);

    void changed(int index);

private:
    std::weak_ptr<AutoAction> m_action;
    std::function<void(double)> m_onChange;
};

// The "Skip this action" checkbox: stores the flag, saves the action and reports the toggle.
class DisabledToggleBridge final : public QObject
{
public:
    DisabledToggleBridge(QCheckBox* checkbox,
                         std::weak_ptr<AutoAction> action,
                         ActionStore& store,
                         std::function<void()> onToggled);

    void toggled(bool on);

private:
    std::weak_ptr<AutoAction> m_action;
    ActionStore& m_store;
    std::function<void()> m_onToggled;
};

// Any checkbox: calls its handler with the new state.
class CheckboxToggleBridge final : public QObject
{
public:
    CheckboxToggleBridge(QCheckBox* checkbox, std::function<void(bool)> handler);

private:
    QPointer<QCheckBox> m_checkbox;
    std::function<void(bool)> m_handler;
};

// A push button that runs its closure.
class ClosureButtonBridge final : public QObject
{
public:
    ClosureButtonBridge(QAbstractButton* button, std::function<void()> action);

private:
    std::function<void()> m_action;
};

// The fast-mode checkbox of a click or drag action. The flag is saved at once: nothing else
// would store it until the action's next save for another reason.
class FastModeBridge final : public QObject
{
public:
    FastModeBridge(QCheckBox* checkbox, std::weak_ptr<AutoAction> action, ActionStore& store);

    void toggled(bool on);

private:
    std::weak_ptr<AutoAction> m_action;
    ActionStore& m_store;
};

// The type popup of a wait action. The new type is saved at once with the action, and
// `onSaved` lets the editor store the scenario file, reload the row and record an undo step;
// `onChange` then rebuilds the card's options.
class WaitTypeBridge final : public QObject
{
public:
    WaitTypeBridge(QComboBox* popup,
                   std::weak_ptr<AutoAction> action,
                   std::vector<WaitType> waitTypes,
                   ActionStore& store,
                   std::function<void()> onSaved,
                   std::function<void()> onChange);

    void changed(int index);

private:
    std::weak_ptr<AutoAction> m_action;
    std::vector<WaitType> m_waitTypes;
    ActionStore& m_store;
    std::function<void()> m_onSaved;
    std::function<void()> m_onChange;
};

// The "sec"/"min" popup of a value-and-unit row: converts the shown number to seconds, stores
// the unit and the seconds, and shows the same seconds in the new unit (an empty field stands for
// `fallbackSeconds`). A text that is not a number stores the unit only and stays as it is, so the
// seconds stored before stay. Choosing the unit that is already shown changes nothing.
class OCRSwitchUnitBridge final : public QObject
{
public:
    OCRSwitchUnitBridge(QComboBox* popup,
                        QLineEdit* field,
                        bool minutesShown,
                        double fallbackSeconds,
                        std::function<void(bool minutes)> onUnit,
                        std::function<void(double seconds)> onValueChange);

    void changed(int index);

private:
    QPointer<QLineEdit> m_field;
    bool m_minutesShown;
    double m_fallbackSeconds;
    std::function<void(bool)> m_onUnit;
    std::function<void(double)> m_onValueChange;
};

inline constexpr const char* kNoMovementTitle = "No Movement";
inline constexpr const char* kAllModesTitle = "All Modes";

// The title of a scenario button: the name of the first scenario (tree order) whose identifier
// is exactly `scenarioId`, else "No Movement" (also for an empty identifier).
std::string scenarioMenuTitle(const ScenarioStore& scenarios, const std::string& scenarioId);

// The title of a flow-mode button: the name of the first mode with that identifier, else
// "All Modes".
std::string flowModeMenuTitle(const FlowModeStore& flowModes, const std::string& flowModeId);

// Enables or disables every control among `views` and below them.
void setControlsEnabled(const std::vector<QPointer<QWidget>>& views, bool enabled);

// The move-only checkbox of a click action: stores the flag in the click text, button and
// modifiers kept, and leaves the controls that only matter for a real click enabled exactly
// while it is off.
class ClickMoveOnlyBridge final : public QObject
{
public:
    ClickMoveOnlyBridge(QCheckBox* checkbox,
                        std::weak_ptr<AutoAction> action,
                        std::vector<QPointer<QWidget>> dependents);

    void toggled(bool on);
    void applyDependents();

private:
    std::weak_ptr<AutoAction> m_action;
    QPointer<QCheckBox> m_checkbox;
    std::vector<QPointer<QWidget>> m_dependents;
};

}  // namespace zemblaro

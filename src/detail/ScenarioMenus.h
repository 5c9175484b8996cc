#pragma once

#include "core/AutoAction.h"
#include "core/NextScenarioMove.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>
#include <string>

class QAbstractButton;
class QMenu;
class QWidget;

namespace zemblaro {

class FlowModeStore;
class ScenarioStore;

inline constexpr const char* kEmptyGroupItem = "(empty)";

// The menu of a scenario button: "No Movement", then the scenario tree, groups as submenus. The
// item whose identifier is `current` carries the check mark ("No Movement" for an empty one);
// choosing an item calls `pick` with its identifier ("" for "No Movement").
QMenu* makeScenarioMenu(const ScenarioStore& scenarios,
                        const std::string& current,
                        std::function<void(const std::string&)> pick,
                        QWidget* parent);

// The menu of a flow-mode button: "All Modes", then every flow mode in store order.
QMenu* makeFlowModeMenu(const FlowModeStore& flowModes,
                        const std::string& current,
                        std::function<void(const std::string&)> pick,
                        QWidget* parent);

// The scenario or flow-mode button of a move or trigger row: a click pops up its menu just
// below the button; a choice is written through `setValue` and the title is refreshed.
class ScenarioChoiceButtonBridge final : public QObject
{
public:
    enum class Kind
    {
        scenario,
        flowMode
    };

    ScenarioChoiceButtonBridge(QAbstractButton* button,
                               Kind kind,
                               const ScenarioStore& scenarios,
                               const FlowModeStore& flowModes,
                               std::function<std::string()> getValue,
                               std::function<void(const std::string&)> setValue);

    void buttonClicked();
    void refreshTitle();

private:
    QPointer<QAbstractButton> m_button;
    Kind m_kind;
    const ScenarioStore& m_scenarios;
    const FlowModeStore& m_flowModes;
    std::function<std::string()> m_getValue;
    std::function<void(const std::string&)> m_setValue;
};

// The move at `index` of a next-scenario action, or an empty move when there is none.
NextScenarioMove nextScenarioMoveAt(const AutoAction& action, std::size_t index);
// Sets the target (or the flow mode) of the move at `index`, appending empty moves up to it.
void setNextScenarioMoveValue(AutoAction& action, std::size_t index, bool flowMode, const std::string& value);

}  // namespace zemblaro

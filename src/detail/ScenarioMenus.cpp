/*
 * Builds the pop-up menus for choosing a scenario or a flow mode, and ties them to a button.
 * Choices travel as identifiers, with the empty string standing for the first entry of each menu.
 * A click reads the current value, builds a new menu around it and shows it; a choice is then
 * written through the setter and the button's title is read back. The two functions at the end
 * read and write such identifiers in the list of moves that an action keeps encoded in its text.
 */
#include "detail/ScenarioMenus.h"

#include "detail/DetailControlBridges.h"
#include "stores/FlowModeStore.h"
#include "stores/ScenarioStore.h"

#include <QAbstractButton>
#include <QMenu>

namespace zemblaro {

namespace {

// Adds one checkable entry. An identifier that matches no entry leaves the whole menu without a
// check mark.
QAction* addChoice(QMenu* menu,
                   const std::string& title,
                   const std::string& value,
                   const std::string& current,
                   const std::function<void(const std::string&)>& pick)
{
    QAction* item = menu->addAction(QString::fromStdString(title));
    item->setData(QString::fromStdString(value));
    item->setCheckable(true);
    item->setChecked(value == current);
    // The closure owns copies of the callback and the identifier, because the references passed in
    // may be gone by the time the user chooses. With the menu as context, the connection ends when
    // the menu is destroyed.
    QObject::connect(item, &QAction::triggered, menu, [pick, value] {
        if (pick)
            pick(value);
    });
    return item;
}

}  // namespace

QMenu* makeScenarioMenu(const ScenarioStore& scenarios,
                        const std::string& current,
                        std::function<void(const std::string&)> pick,
                        QWidget* parent)
{
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("scenarioMenu"));
    addChoice(menu, kNoMovementTitle, "", current, pick);
    // The tree is a local copy. Names and identifiers are copied into the entries, so the finished
    // menu does not refer back to it.
    auto tree = scenarios.tree();
    if (!tree.empty())
        menu->addSeparator();
    for (auto& node : tree) {
        if (ScenarioGroup* group = node.group()) {
            QMenu* sub = menu->addMenu(QString::fromStdString(group->name));
            // A disabled placeholder gives an empty group something to show and cannot be chosen.
            if (group->scenarios.empty())
                sub->addAction(QString::fromUtf8(kEmptyGroupItem))->setEnabled(false);
            for (const Scenario& s : group->scenarios)
                addChoice(sub, s.name, s.id, current, pick);
        } else if (const auto* s = std::get_if<Scenario>(&node.value)) {
            addChoice(menu, s->name, s->id, current, pick);
        }
    }
    return menu;
}

QMenu* makeFlowModeMenu(const FlowModeStore& flowModes,
                        const std::string& current,
                        std::function<void(const std::string&)> pick,
                        QWidget* parent)
{
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("flowModeMenu"));
    addChoice(menu, kAllModesTitle, "", current, pick);
    auto modes = flowModes.flowModes();
    if (!modes.empty())
        menu->addSeparator();
    // Null entries in the list are skipped.
    for (const auto& mode : modes)
        if (mode)
            addChoice(menu, mode->name(), mode->id(), current, pick);
    return menu;
}

// The button is the bridge's parent and destroys it. The stores are kept as references, so both
// must outlive the button.
ScenarioChoiceButtonBridge::ScenarioChoiceButtonBridge(QAbstractButton* button,
                                                       Kind kind,
                                                       const ScenarioStore& scenarios,
                                                       const FlowModeStore& flowModes,
                                                       std::function<std::string()> getValue,
                                                       std::function<void(const std::string&)> setValue)
    : QObject(button)
    , m_button(button)
    , m_kind(kind)
    , m_scenarios(scenarios)
    , m_flowModes(flowModes)
    , m_getValue(std::move(getValue))
    , m_setValue(std::move(setValue))
{
    connect(button, &QAbstractButton::clicked, this, &ScenarioChoiceButtonBridge::buttonClicked);
    refreshTitle();
}

void ScenarioChoiceButtonBridge::buttonClicked()
{
    if (!m_button)
        return;
    // Read at each click, so the check mark follows changes made since the last menu.
    const std::string current = m_getValue ? m_getValue() : std::string();
    // The menu is shown without blocking and the choice arrives later, so the closure holds a
    // guarded pointer and does nothing if the bridge is gone by then.
    QPointer<ScenarioChoiceButtonBridge> self(this);
    auto pick = [self](const std::string& value) {
        if (!self)
            return;
        if (self->m_setValue)
            self->m_setValue(value);
        // The title is derived from the getter again, so it shows the value actually stored, even
        // if the setter did not take the choice as given.
        self->refreshTitle();
    };
    QMenu* menu = m_kind == Kind::scenario ? makeScenarioMenu(m_scenarios, current, pick, m_button)
                                           : makeFlowModeMenu(m_flowModes, current, pick, m_button);
    // Each click builds a new menu; without this attribute the closed ones would pile up as
    // children of the button.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(m_button->mapToGlobal(QPoint(0, m_button->height() + 4)));
}

void ScenarioChoiceButtonBridge::refreshTitle()
{
    if (!m_button)
        return;
    const std::string value = m_getValue ? m_getValue() : std::string();
    const std::string title
        = m_kind == Kind::scenario ? scenarioMenuTitle(m_scenarios, value) : flowModeMenuTitle(m_flowModes, value);
    m_button->setText(QString::fromStdString(title));
}

NextScenarioMove nextScenarioMoveAt(const AutoAction& action, std::size_t index)
{
    // The text is decoded on every call, so the result reflects the action as it is now.
    auto moves = NextScenarioMove::decodeList(action.currentText());
    return index < moves.size() ? moves[index] : NextScenarioMove{};
}

void setNextScenarioMoveValue(AutoAction& action, std::size_t index, bool flowMode, const std::string& value)
{
    // Decodes the whole list, changes one identifier in one move and encodes everything again.
    // With one move stored and index 2, two empty moves are appended and the third receives the
    // value.
    auto moves = NextScenarioMove::decodeList(action.currentText());
    // The list may have shrunk elsewhere since the row was built.
    while (moves.size() <= index)
        moves.push_back({});
    (flowMode ? moves[index].flowModeId : moves[index].targetScenarioId) = value;
    // The text is replaced in a single push, so observers do not see the padded list before the
    // value is in it.
    action.text.push(NextScenarioMove::encodeList(moves));
}

}  // namespace zemblaro

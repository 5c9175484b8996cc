// The Delete command of the Scenario Manager: one scenario, one group (dissolved, its scenarios
// move out in place) or several items, after a confirmation, keeping at least one scenario.
#include "library/ManagerWindowSupport.h"
#include "library/ScenarioManagerWindow.h"

#include <algorithm>
#include <set>

namespace zemblaro {

using Selection = ScenarioListEditorWindowController::Selection;
using SelectionKind = ScenarioListEditorWindowController::SelectionKind;

// Handles the three shapes of selection in turn; each asks before touching the store and ends in
// afterDeletion(). A refusal or a failed check returns with nothing changed.
void ScenarioListEditorWindowController::onDelete()
{
    auto selections = selectedSelections();
    if (selections.empty())
        return;
    auto& store = m_services.scenarios;
    auto ask = [this](const QString& message, const QString& informative) {
        // Without a confirmation hook the answer is no, so nothing is deleted unasked.
        return confirmDeletion && confirmDeletion(message, informative);
    };

    if (selections.size() == 1 && selections.front().kind == SelectionKind::scenario) {
        auto scenario = store.scenario(selections.front().id);
        // A scenario that can no longer be found takes the same way out as the last remaining one.
        if (store.allScenarios().size() < 2 || !scenario) {
            m_services.logger.log(kCannotDeleteLastLog);
            return;
        }
        if (!ask(localized(kDeleteScenarioMessage), QString::fromStdString(scenario->name)))
            return;
        store.deleteScenario(scenario->id);
        m_services.logger.log(std::string(kScenarioDeletedLog) + scenario->name);
        afterDeletion();
        return;
    }

    // A single selection that gets this far is a group, since the scenario case has returned.
    if (selections.size() == 1) {
        auto group = store.group(selections.front().id);
        if (!group)
            return;
        QString name = QString::fromStdString(group->name);
        QString informative = group->scenarios.empty()
            ? localized(kEmptyGroupFormat).arg(name)
            : localized(kGroupMovedOutFormat).arg(name, QString::number(group->scenarios.size()));
        if (!ask(localized(kDeleteGroupMessage), informative))
            return;
        store.deleteGroup(group->id, true);
        m_services.logger.log(std::string(kGroupDeletedLog) + group->name);
        afterDeletion();
        return;
    }

    std::set<std::string> selectedScenarios;
    std::size_t g = 0;
    std::size_t s = 0;
    std::size_t movedOut = 0;
    for (const auto& selection : selections) {
        if (selection.kind == SelectionKind::scenario) {
            selectedScenarios.insert(selection.id);
            ++s;
        } else {
            ++g;
            if (auto group = store.group(selection.id))
                movedOut += group->scenarios.size();
        }
    }
    // Only scenarios selected themselves count as going, because dissolving a group keeps its
    // members. With A and B in the list, selecting A and its group leaves B, so the command goes
    // on; selecting both is refused.
    auto all = store.allScenarios();
    bool someRemain = std::any_of(
        all.begin(), all.end(), [&](const Scenario& scenario) { return !selectedScenarios.count(scenario.id); });
    if (!someRemain) {
        m_services.logger.log(kCannotDeleteAllLog);
        return;
    }
    QString text = summary(g, s);
    QString informative = localized(kItemsDeletedFormat).arg(text);
    // This sentence is added only when a selected group has scenarios to move out.
    if (movedOut >= 1)
        informative += localized(kItemsMovedOutFormat).arg(QString::number(movedOut));
    if (!ask(localized(kDeleteItemsMessage), informative))
        return;
    // Groups are dissolved first, so a scenario selected together with its group has left it by
    // the time it is deleted by its id.
    for (const auto& selection : selections)
        if (selection.kind == SelectionKind::group)
            store.deleteGroup(selection.id, true);
    for (const auto& selection : selections)
        if (selection.kind == SelectionKind::scenario)
            store.deleteScenario(selection.id);
    m_services.logger.log(std::string(kItemsDeletedLog) + text.toStdString());
    afterDeletion();
}

// Moves the selection to the first remaining scenario, since the previous one may refer to deleted
// items. An empty list gives an empty selection.
void ScenarioListEditorWindowController::afterDeletion()
{
    auto all = m_services.scenarios.allScenarios();
    std::vector<Selection> selecting;
    if (!all.empty())
        selecting.push_back({SelectionKind::scenario, all.front().id});
    // The list is reloaded before anyone is notified, so listeners find the new selection in
    // place.
    reload(selecting);
    notifyScenarioSelected();
    if (onMutated)
        onMutated();
}

}  // namespace zemblaro

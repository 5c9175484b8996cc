// The commands of the Scenario Manager that create, name and export: a new empty scenario, a copy,
// a new group, the start of a sequence recording, the commit of a typed name and the export.
#include "core/DataPaths.h"
#include "core/Identifier.h"
#include "library/ManagerWindowSupport.h"
#include "library/ScenarioManagerExport.h"
#include "library/ScenarioManagerWindow.h"

#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QStandardPaths>

namespace zemblaro {

using Selection = ScenarioListEditorWindowController::Selection;
using SelectionKind = ScenarioListEditorWindowController::SelectionKind;

namespace {

std::vector<std::string> scenarioNames(const ScenarioStore& store)
{
    std::vector<std::string> names;
    for (const auto& s : store.allScenarios())
        names.push_back(s.name);
    return names;
}

// The position in the list of all scenarios regardless of groups, which is the index
// duplicateScenario takes. It differs from the index in a TreeLocation, which counts within one
// group or the top level.
std::optional<std::int64_t> flatIndexOf(const ScenarioStore& store, const std::string& id)
{
    auto all = store.allScenarios();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].id == id)
            return static_cast<std::int64_t>(i);
    return std::nullopt;
}

}  // namespace

// Names the new scenario after the first selected row, in outline order, or after a default word
// when nothing is selected. The clicked row plays no part in the name; it decides where the
// scenario goes.
void ScenarioListEditorWindowController::addEmpty(const std::optional<std::string>& clickedItem)
{
    auto selections = selectedSelections();
    QString base = localized(kDefaultBaseWord);
    if (!selections.empty()) {
        const auto& first = selections.front();
        if (first.kind == SelectionKind::scenario) {
            if (auto s = m_services.scenarios.scenario(first.id))
                base = QString::fromStdString(s->name);
        } else if (auto g = m_services.scenarios.group(first.id)) {
            base = QString::fromStdString(g->name);
        }
    }
    std::string name = uniqueName(localized(kNewFormat).arg(base).toStdString(), scenarioNames(m_services.scenarios));
    Scenario scenario{newIdentifier(), name, {}};
    // Appending at the top level has to come before placeNewScenario, which moves the scenario by
    // its id and counts on it being last.
    m_services.scenarios.withTree([&](std::vector<ScenarioNode>& tree) { tree.emplace_back(scenario); });
    m_services.scenarios.save();
    placeNewScenario(scenario, clickedItem);
    reload({Selection{SelectionKind::scenario, scenario.id}});
    // The reload selects the row with m_isReloading set, so selectionDidChange does nothing for
    // it. The listener is therefore told here.
    notifyScenarioSelected();
    if (onMutated)
        onMutated();
    m_services.logger.log(std::string(kScenarioAddedLog) + name);
}

// Without a clicked row the scenario stays at the end of the top level. A clicked group takes it
// as its first scenario, and a clicked scenario gets it directly below, in the same group or at
// the top level.
void ScenarioListEditorWindowController::placeNewScenario(const Scenario& scenario,
                                                          const std::optional<std::string>& clickedItem)
{
    auto target = clickedItem ? selectionFromItem(*clickedItem) : std::nullopt;
    if (!target)
        return;
    if (target->kind == SelectionKind::group) {
        m_services.scenarios.setGroupExpanded(target->id, true);
        m_services.scenarios.moveNode(scenario.id, target->id, 0);
        return;
    }
    // The new scenario is the last top-level node, so taking it out leaves this location valid.
    if (auto location = treeLocationOfScenario(target->id))
        m_services.scenarios.moveNode(scenario.id, location->groupId, location->index + 1);
}

// Works on the selected scenario and uses the clicked item merely as a sign that the command came
// from a row. From the add menu there is no clicked item, and the copy stays where the store put
// it.
void ScenarioListEditorWindowController::duplicateSelected(const std::optional<std::string>& clickedItem)
{
    auto selections = selectedSelections();
    if (selections.size() != 1 || selections.front().kind != SelectionKind::scenario)
        return;
    auto source = m_services.scenarios.scenario(selections.front().id);
    if (!source)
        return;
    auto flat = flatIndexOf(m_services.scenarios, source->id);
    if (!flat)
        return;
    std::string name = uniqueName(localized(kCopyFormat).arg(QString::fromStdString(source->name)).toStdString(),
                                  scenarioNames(m_services.scenarios));
    auto copy = m_services.scenarios.duplicateScenario(*flat, name);
    if (!copy)
        return;
    if (clickedItem && selectionFromItem(*clickedItem))
        if (auto location = treeLocationOfScenario(source->id))
            m_services.scenarios.moveNode(copy->id, location->groupId, location->index + 1);
    reload({Selection{SelectionKind::scenario, copy->id}});
    notifyScenarioSelected();
    if (onMutated)
        onMutated();
    m_services.logger.log(std::string(kScenarioDuplicatedLog) + source->name + kDuplicateArrow + copy->name);
}

void ScenarioListEditorWindowController::addGroup(const std::optional<std::string>& clickedItem)
{
    std::vector<std::string> names;
    for (const auto& g : m_services.scenarios.groups())
        names.push_back(g.name);
    // Group names are compared with other groups' names alone, so a group may share its name with
    // a scenario.
    std::string name = uniqueName(localized(kNewGroupName).toStdString(), names);
    ScenarioGroup group{newIdentifier(), name, true, {}};
    m_services.scenarios.withTree([&](std::vector<ScenarioNode>& tree) { tree.emplace_back(group); });
    m_services.scenarios.save();
    // The new group was appended last, so taking it out does not shift the target, and the index
    // right behind the target's top-level node can be used as it is. For a scenario inside a
    // group, that node is the group.
    if (auto target = clickedItem ? selectionFromItem(*clickedItem) : std::nullopt)
        if (auto index = topLevelIndexAfter(*target))
            m_services.scenarios.moveGroup(group.id, *index);
    reload({Selection{SelectionKind::group, group.id}});
    if (onMutated)
        onMutated();
    m_services.logger.log(std::string(kGroupAddedLog) + name);
}

void ScenarioListEditorWindowController::beginRecording()
{
    // A name still being typed is kept before the window goes.
    commitNameEdit();
    hide();
    if (onBeginSequenceRecording)
        onBeginSequenceRecording();
}

// Writes the typed name to the item in m_editingId, which is the one the detail pane was filled
// from and not necessarily the selected one. It runs when the field ends its editing, on a
// selection change, on closing and before recording. Repeated calls do no harm, because a name
// equal to the stored one returns early.
void ScenarioListEditorWindowController::commitNameEdit()
{
    if (!m_editingId || !m_editingKind)
        return;
    // Both are copied first, because a store change can lead to a reload, and refreshDetailPane
    // then rewrites m_editingId and the field.
    const std::string id = *m_editingId;
    const std::string name = m_nameField->text().trimmed().toStdString();
    // Puts the stored name back after an empty or unchanged entry, so " Intro " typed over "Intro"
    // shows "Intro" again. The comparison avoids a needless setText, which would move the cursor
    // and clear the undo history.
    auto restore = [this](const std::string& current) {
        if (m_nameField->text() != QString::fromStdString(current))
            m_nameField->setText(QString::fromStdString(current));
    };
    if (*m_editingKind == SelectionKind::scenario) {
        auto scenario = m_services.scenarios.scenario(id);
        if (!scenario)
            return;
        if (name.empty() || name == scenario->name) {
            restore(scenario->name);
            return;
        }
        if (m_services.scenarios.renameScenario(id, name))
            m_services.scenarios.save();
    } else {
        auto group = m_services.scenarios.group(id);
        if (!group)
            return;
        if (name.empty() || name == group->name) {
            restore(group->name);
            return;
        }
        m_services.scenarios.renameGroup(id, name);
    }
    // The rows are rebuilt with the current selection, which may already be another row when a
    // selection change caused this commit. The detail pane is left to the caller.
    reloadRows();
    notifyScenarioSelected();
    if (onMutated)
        onMutated();
}

// --- Export

void ScenarioListEditorWindowController::exportSelectedScenario()
{
    auto selections = selectedSelections();
    if (selections.size() != 1 || selections.front().kind != SelectionKind::scenario)
        return;
    auto scenario = m_services.scenarios.scenario(selections.front().id);
    if (!scenario)
        return;
    // Without a table store the export still goes ahead, with an empty list of tables.
    std::vector<MacroTable> tables = m_services.tables ? m_services.tables->tables() : std::vector<MacroTable>{};
    ActionImageStores images{m_services.snapshots, m_services.templates};
    // The bytes are made before a file is asked for, so a scenario that cannot be encoded brings
    // up no panel.
    auto encoded = ScenarioExport::encode(ScenarioExport::exportObject(*scenario, tables, images));
    if (!encoded)
        return;
    std::string suggested = ScenarioExport::suggestedFileName(scenario->name);
    std::optional<std::filesystem::path> path;
    // When chooseExportFile is set, it stands in for the panel and gets the suggested name.
    // Returning nothing from it has the same effect as cancelling the panel.
    if (chooseExportFile) {
        path = chooseExportFile(suggested);
    } else {
        QFileDialog panel(this, localized(kExportPanelTitle));
        panel.setObjectName("exportPanel");
        panel.setAcceptMode(QFileDialog::AcceptSave);
        panel.setFileMode(QFileDialog::AnyFile);
        panel.setNameFilter("JSON (*.json)");
        panel.setDefaultSuffix("json");
        // The documents folder, or the home folder on desktops without one.
        QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        panel.setDirectory(QDir(documents).exists() ? documents : QDir::homePath());
        panel.selectFile(QString::fromStdString(suggested));
        panel.setWindowModality(Qt::WindowModal);
        if (panel.exec() == QDialog::Accepted && !panel.selectedFiles().isEmpty())
            path = std::filesystem::path(panel.selectedFiles().front().toStdString());
    }
    finishExport(path, *encoded, scenario->name);
}

// An absent or empty path means the user chose no file, which ends the export without a log entry.
// A failed write is reported in the log, with the error's text.
void ScenarioListEditorWindowController::finishExport(const std::optional<std::filesystem::path>& path,
                                                      const std::string& bytes,
                                                      const std::string& scenarioName)
{
    if (!path || path->empty())
        return;
    if (auto error = DataPaths::writeDocumentAtomically(*path, bytes)) {
        m_services.logger.log(std::string(kExportFailedPrefix) + localized(kExportFailedPhrase).toStdString() + ": "
                              + *error);
        return;
    }
    // The log gets the file's name without its folder.
    m_services.logger.log(std::string(kExportedPrefix) + localized(kExportedPhrase).toStdString() + ": " + scenarioName
                          + kDuplicateArrow + path->filename().string());
}

}  // namespace zemblaro

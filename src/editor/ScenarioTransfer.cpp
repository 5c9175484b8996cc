/*
 * Writes the stores behind a tab to one export file and reads such a file back, either replacing
 * everything or adding a single scenario. Export and import work on the same bundle of stores. An
 * import parses the file, branches on its kind and applies it, then selects a scenario, clears the
 * undo history and takes a new baseline, in that order. A failure ends in a log line and false,
 * while a declined question returns false without a log line.
 */
#include "editor/ScenarioTransfer.h"

#include "core/DataPaths.h"
#include "core/UndoCoordinator.h"
#include "editor/EditorTexts.h"
#include "stores/ScenarioExchange.h"
#include "stores/VariableStore.h"

#include <QMessageBox>
#include <QPushButton>

namespace zemblaro {

using namespace EditorTexts;

namespace {

// What the full export and import carry.
ScenarioExchange::Stores exchangeStores(const EditorServices& services)
{
    // The members are filled by position, so this order has to follow the declaration of Stores.
    // Snapshots and templates go together into one nested member.
    return ScenarioExchange::Stores{services.scenarios,
                                    services.flowModes,
                                    services.tables,
                                    services.actions,
                                    {services.snapshots, services.templates},
                                    services.sharedScripts,
                                    services.variables};
}

}  // namespace

ScenarioTransfer::ScenarioTransfer(EditorServices& services, Tab tab)
    : m_services(services)
    , m_tab(std::move(tab))
{}

bool ScenarioTransfer::exportAllScenarios(const std::filesystem::path& file)
{
    m_tab.flushPendingSaves();
    auto text = ScenarioExchange::fullExportText(exchangeStores(m_services));
    // Written whole or not at all, so a failed export never spoils an earlier file.
    if (!text || !DataPaths::writeFileAtomically(file, *text)) {
        // A text that could not be built and a file that could not be written both end here, with
        // the same log line.
        m_services.logger.log(std::string(kExportFailedLog) + kCannotWriteFile, m_tab.runnerKey());
        return false;
    }
    m_services.logger.log(kScenariosExportedLog + file.filename().string(), m_tab.runnerKey());
    return true;
}

bool ScenarioTransfer::importScenarios(const std::filesystem::path& file)
{
    std::string error;
    // An unreadable file is turned down here, before the flush and before the stores are handed to
    // the import.
    auto document = ScenarioExchange::readDocumentFile(file, &error);
    if (!document) {
        m_services.logger.log(kImportFailedLog + error, m_tab.runnerKey());
        return false;
    }
    // This comes before the question below, so the held edits are saved even when the user then
    // declines.
    m_tab.flushPendingSaves();
    const ScenarioExchange::Stores stores = exchangeStores(m_services);
    // A single scenario is applied without a question, because it is added beside the others.
    if (document->kind == ScenarioExchange::Kind::scenarioExport) {
        auto scenario = ScenarioExchange::applyScenarioImport(*document, stores, &error);
        if (!scenario) {
            m_services.logger.log(kImportFailedLog + error, m_tab.runnerKey());
            return false;
        }
        m_tab.selectScenario(scenario->id);
        m_tab.undo.removeAllActions();
        m_tab.undo.resetBaseline();
        m_services.logger.log(kScenarioImportedLog + scenario->name, m_tab.runnerKey());
        return true;
    }

    // When confirmFullImport is set it answers in place of the message box, and the variables in
    // the file are not counted.
    if (confirmFullImport ? !confirmFullImport() : !askToReplaceAll(ScenarioExchange::variableCount(*document)))
        return false;
    auto result = ScenarioExchange::applyFullImport(*document, stores, &error);
    if (!result) {
        m_services.logger.log(kImportFailedLog + error, m_tab.runnerKey());
        return false;
    }
    m_tab.showFirstScenario();
    m_tab.undo.removeAllActions();
    m_tab.undo.resetBaseline();
    m_services.logger.log(kScenariosImportedLog + std::to_string(result->scenarios), m_tab.runnerKey());
    return true;
}

// With 3 current and 5 incoming variables the text ends in "3 here, 5 in the file." and the
// closing sentence. An incoming count of 0 still takes that branch, since the file has a list, if
// an empty one. With no list the text ends in "3).", so kKeepVariablesText has to open the
// parenthesis.
std::string ScenarioTransfer::replaceAllInformative(std::size_t current, std::optional<std::size_t> incoming)
{
    std::string text = std::string(kReplaceAllInformative) + "\n\n";
    if (incoming)
        return text + kReplaceVariablesText + std::to_string(current) + " here, " + std::to_string(*incoming)
            + " in the file. No copy of them is kept.";
    return text + kKeepVariablesText + std::to_string(current) + ").";
}

bool ScenarioTransfer::askToReplaceAll(std::optional<std::size_t> incomingVariables)
{
    // Without a variable store the import leaves variables alone, and the question says nothing of them.
    const std::string informative = m_services.variables
        ? replaceAllInformative(m_services.variables->allVariables().size(), incomingVariables)
        : std::string(kReplaceAllInformative);
    QMessageBox alert(m_tab.window);
    alert.setObjectName("replaceAllAlert");
    alert.setIcon(QMessageBox::Warning);
    alert.setText(QString::fromUtf8(kReplaceAllMessage));
    alert.setInformativeText(QString::fromStdString(informative));
    QPushButton* replace = alert.addButton(QString::fromUtf8(kReplaceAllButton), QMessageBox::DestructiveRole);
    replace->setObjectName("replaceAllButton");
    QPushButton* cancel = alert.addButton(QString::fromUtf8(kReplaceAllCancelButton), QMessageBox::RejectRole);
    cancel->setObjectName("replaceAllCancelButton");
    // Cancel is the default, so pressing Enter at once replaces nothing.
    alert.setDefaultButton(cancel);
    alert.exec();
    // Only a click on the replace button counts as yes; closing the box in another way answers
    // false.
    return alert.clickedButton() == replace;
}

}  // namespace zemblaro

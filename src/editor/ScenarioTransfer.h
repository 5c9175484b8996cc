#pragma once

#include "editor/EditorServices.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace zemblaro {

class UndoCoordinator;

// A Runner tab's import and export of scenarios: the full export of every scenario, flow mode and
// table, and the import of a full export (after a question) or of one scenario. Main thread only.
class ScenarioTransfer
{
public:
    // What the transfer asks of its tab.
    struct Tab
    {
        // Where the question is shown.
        QWidget* window;
        UndoCoordinator& undo;
        std::function<const std::string&()> runnerKey;
        // Saves every edit still held, before the stores are read or replaced.
        std::function<void()> flushPendingSaves;
        // Makes the scenario with this identifier current (an imported one).
        std::function<void(const std::string& id)> selectScenario;
        // Makes the first scenario current after a full import, and shows it.
        std::function<void()> showFirstScenario;
    };

    ScenarioTransfer(EditorServices& services, Tab tab);

    // The informative text of the full import's question: what goes, with the variables counted
    // (`incoming`: how many the file carries, nothing when it carries no list of them).
    static std::string replaceAllInformative(std::size_t current, std::optional<std::size_t> incoming);

    // Writes every scenario, flow mode and table with their images to `file`; false on failure.
    bool exportAllScenarios(const std::filesystem::path& file);
    // Reads a full export (replacing the tree after a confirmation) or a single-scenario export
    // (added as a new scenario); the undo history starts afresh. False when nothing was imported.
    bool importScenarios(const std::filesystem::path& file);

    // Answers whether a full import may replace every scenario; none: the user is asked.
    std::function<bool()> confirmFullImport;

private:
    bool askToReplaceAll(std::optional<std::size_t> incomingVariables);

    EditorServices& m_services;
    Tab m_tab;
};

}  // namespace zemblaro

#pragma once

#include "shell/ShellServices.h"

#include "editor/ViewController.h"
#include "stores/RunnerRegistry.h"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QStackedWidget;
class QTabBar;
class QToolButton;

namespace zemblaro {

// The main window's Runner tabs: a tab bar over the stacked editors, kept in step with the
// runner registry. Main thread only.
class MainContainerViewController final : public QWidget
{
public:
    static constexpr const char* kRenameTitle = "Rename Runner";
    static constexpr const char* kRenamePrompt = "Name (empty for the default name):";
    static constexpr const char* kNewTabTooltip = "New Runner tab";

    explicit MainContainerViewController(ShellServices services, QWidget* parent = nullptr);
    ~MainContainerViewController() override;

    // Makes a new tab at the end (from a saved entry when given) and shows it.
    ViewController* addRunner(const std::optional<RunnerRegistry::SavedRunner>& saved = std::nullopt);
    // Closes the tab (stopping its run); the last tab stays open.
    void closeTab(int index);
    void selectTab(int index);

    int selectedIndex() const { return m_selectedIndex; }

    ViewController* currentEditor() const;
    std::vector<ViewController*> editors() const;
    ViewController* editorAt(int index) const;
    int count() const;
    void renameTab(int index, const std::string& name);

    // The saved tabs come back; the first one reuses the tab that is already there.
    void restoreSavedRunners();
    // Quitting: every held save is written, the registry is saved and then left alone.
    void prepareForQuit();

    // Where every tab, open or still to come, reports the runs the service started.
    void setRemoteReporter(RemoteRunReporter* reporter);

    RunnerRegistry& registry() { return m_services.editor.registry; }

    ScenarioStore& scenarioStore() { return m_services.editor.scenarios; }

    AppLogger& logger() { return m_services.editor.logger; }

    // Called when the current tab or its menu state changes.
    std::function<void()> onCurrentChanged;
    std::function<void()> onSettings;
    std::function<void()> onVariables;
    std::function<void()> onSharedScripts;
    // Called with each tab's editor made after this container (its first tab comes with it).
    std::function<void(ViewController*)> onEditorAdded;

private:
    ViewController* makeEditor();
    void refreshTabTitles();
    void scenariosEdited(ViewController* source, const std::set<std::string>& ids);
    void currentChanged();

    ShellServices m_services;
    QTabBar* m_tabBar = nullptr;
    QStackedWidget* m_stack = nullptr;
    QToolButton* m_newTabButton = nullptr;
    int m_selectedIndex = 0;
    bool m_moving = false;
};

}  // namespace zemblaro

#pragma once

#include "shell/MainContainerViewController.h"
#include "shell/ShellServices.h"

#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <memory>

class QAction;
class QLabel;
class QMenu;

namespace zemblaro {

class AccountWindowController;
class LoginGateWindowController;
class MainWindowFrames;
class SettingsWindow;
class TablesWindowController;
class SharedScriptsWindowController;
class StatusItem;
class VariablesWindowController;

// The main window: the Runner tabs and the application's menus. Its frame is kept in the
// preferences. Main thread only.
class MainWindowController final : public QMainWindow
{
public:
    static constexpr const char* kFrameKey = "mainWindow.frame.v1";
    static constexpr const char* kWindowTitle = "Zemblaro";
    static constexpr const char* kPuzzleAvailabilityChanged = "puzzleAvailabilityChanged";
    // The main menu's add-action submenu, found by this number as other parts of the program do.
    static constexpr int kAddActionMenuTag = 9001;
    // The reason of the stop lines when the status item's "Stop All" stops the runs.
    static constexpr const char* kStopAllReason = "Stopped via Stop All";
    // The question of a quit while some store could not write its file, and its answers.
    static constexpr const char* kUnsavedQuestion = "Some changes are not saved.";
    static constexpr const char* kTryAgainButton = "Try Again";
    static constexpr const char* kQuitWithoutSavingButton = "Quit Without Saving";
    static constexpr const char* kCancelButton = "Cancel";
    // The bar over the tabs that names the files that could not be written.
    static constexpr const char* kSaveFailureBarName = "saveFailureBar";
    static constexpr const char* kSaveFailureTextName = "saveFailureText";
    static constexpr const char* kUnsavedAlertName = "unsavedChangesAlert";
    // The bar above it, shown from the start when the data folder's path is too long for the
    // databases: the path's length and the longest that works take %1 and %2.
    static constexpr const char* kDataFolderBarName = "dataFolderBar";
    static constexpr const char* kDataFolderTextName = "dataFolderText";
    static constexpr const char* kDataFolderTooLongText
        = "The data folder's path is too long for Zemblaro's databases: it is %1 bytes long, and they work only in "
          "a folder whose path is at most %2 bytes. Some or all of your actions, variables, tables and shared scripts "
          "cannot be saved. "
          "Point XDG_DATA_HOME at a folder with a shorter path and start Zemblaro again.";

    explicit MainWindowController(ShellServices services, QWidget* parent = nullptr);
    ~MainWindowController() override;

    // The main window's controller, once its window exists; nothing afterwards.
    static MainWindowController* current();

    MainContainerViewController& container() { return *m_container; }

    QMenu* addActionMenu() const { return m_addActionMenu; }

    SettingsWindow& settingsWindow();

    // Ask for a file and import it into, or export every scenario from, the current tab.
    void chooseImport();
    void chooseExportAll();
    // Empties the add-action submenu and fills it from the editor's insert menu.
    void rebuildAddActionMenu();
    void showSettings();
    // The Account window (made on first use); nothing without a sign-in session.
    AccountWindowController* accountWindow();
    void showAccount();
    // The log-in sheet on this window (made on first use); nothing without a sign-in session.
    LoginGateWindowController* loginGate();
    // Called once at launch: shows the log-in sheet later when nobody is signed in.
    void presentLoginIfNeeded();
    // Brings up the Tables window, made on first use; nothing without the table stores.
    void showTables();

    TablesWindowController* tablesWindow() const { return m_tablesWindow.get(); }

    // The library windows, made on first use and kept until the main window goes.
    void showVariables();
    void showSharedScripts();

    VariablesWindowController* variablesWindow() const { return m_variablesWindow.get(); }

    SharedScriptsWindowController* sharedScriptsWindow() const { return m_sharedScriptsWindow.get(); }

    void updateMenuState();
    // Stores the window frame; then every held save is written and the tabs are left alone.
    void prepareForQuit();

    // The one way to quit: the held saves are written, then, while some file could not be
    // written, confirmUnsavedChanges() asks; the application quits unless the user cancelled.
    // Answers false when the user cancelled (or a question is already open). While the quit it
    // started is under way (its windows closing), later calls answer true and do nothing more.
    bool requestQuit();
    // Writes the editors' held saves, then asks "Some changes are not saved." while any store's
    // file could not be written: "Try Again"
    // writes again at once (off the main thread) and asks again when something is still unsaved,
    // "Quit Without Saving" and "Cancel" answer. True when quitting may go on: nothing is unsaved
    // (no question is shown then), or the user chose to quit without saving.
    bool confirmUnsavedChanges();
    // Shows the window again, hidden, minimised or closed as it may be, in front and active.
    void bringToFront();
    // The same for the user's request made elsewhere: a later launch of the program, whose startup
    // notification id (when it had one) is `startupId`, or the status item's Show. A window on
    // another virtual desktop is brought to the user's first, as a pager would, since it is never
    // mapped where it is. Then the window system asks the window manager with the launch's time,
    // or the current one, once the window is mapped, where the toolkit's own request, with the
    // time of the last event this program saw, is refused by a window manager that prevents focus
    // stealing (mutter) after the user has used another window. Mutter also keeps a minimised
    // window mapped, so that showing it does not restore it; the window manager's activation does.
    // A window the window manager leaves unmapped is still asked for, and marked as demanding
    // attention.
    void presentForUser(const std::string& startupId = {});
    // Stops every running tab, as Escape does.
    void stopAllRuns();
    // With an item in the desktop's tray, closing the window only hides it; without one (or while
    // the tray is gone) closing it quits the program.
    void setStatusItem(StatusItem* item);

    static std::string frameText(const QRect& frame);
    static std::optional<QRect> frameFromText(const std::string& text);

    // Process-wide: whether the puzzle solver answered at start-up.
    static bool& puzzleAvailable;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildMenus();
    // A warning's band over the tabs, with its text in a label named `textName`.
    QWidget* makeWarningBar(QWidget* parent, const char* barName, const char* textName, QLabel*& text);
    QWidget* makeSaveFailureBar(QWidget* parent);
    QWidget* makeDataFolderBar(QWidget* parent, const storedb::FolderTooLong& tooLong);
    void showSaveFailures(const std::vector<std::string>& files);
    // Writes again off the main thread and waits for it with the window's events going on.
    void retryUnsavedAndWait();

    ShellServices m_services;
    MainWindowFrames* m_frames = nullptr;
    MainContainerViewController* m_container = nullptr;
    SettingsWindow* m_settings = nullptr;
    AccountWindowController* m_accountWindow = nullptr;
    LoginGateWindowController* m_loginGate = nullptr;
    std::unique_ptr<TablesWindowController> m_tablesWindow;
    std::unique_ptr<VariablesWindowController> m_variablesWindow;
    std::unique_ptr<SharedScriptsWindowController> m_sharedScriptsWindow;
    QMenu* m_addActionMenu = nullptr;
    QAction* m_undoAction = nullptr;
    QAction* m_redoAction = nullptr;
    QAction* m_copyAction = nullptr;
    QAction* m_pasteAction = nullptr;
    QAction* m_duplicateScenarioAction = nullptr;
    QAction* m_closeTabAction = nullptr;
    QAction* m_shiftAction = nullptr;
    QAction* m_recordAction = nullptr;
    QPointer<StatusItem> m_statusItem;
    // Shows the window again, out of the taskbar when it is minimised, in the size it had.
    void showRestored();
    // Polls until the window is mapped again for a later launch's request, for at most
    // kPresentWait.
    QPointer<QTimer> m_presentWait;
    static constexpr int kPresentPollMs = 20;
    static constexpr std::chrono::milliseconds kPresentWait{2000};
    QWidget* m_saveFailureBar = nullptr;
    QLabel* m_saveFailureText = nullptr;
    DisposeBag m_bag;
    bool m_quitting = false;
    bool m_quitAccepted = false;
    bool m_askingToQuit = false;

    static QPointer<MainWindowController> s_current;
};

}  // namespace zemblaro

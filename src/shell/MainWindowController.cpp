#include "shell/MainWindowController.h"

#include "shell/AccountWindowController.h"
#include "shell/LoginGateWindowController.h"
#include "shell/MainWindowFrames.h"
#include "shell/SettingsWindow.h"
#include "shell/StatusItem.h"
#include "ui/Bindings.h"
#include "ui/WindowFrameText.h"

#include "core/MainQueue.h"
#include "detail/ScanAreaRow.h"
#include "library/SharedScriptsWindowController.h"
#include "library/TablesWindow.h"
#include "library/VariablesWindowController.h"
#include "stores/ScenarioExchange.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMenuBar>
#include <QScreen>

namespace zemblaro {

QPointer<MainWindowController> MainWindowController::s_current;
bool& MainWindowController::puzzleAvailable = ViewController::puzzleSolverAvailable;

MainWindowController::MainWindowController(ShellServices services, QWidget* parent)
    : QMainWindow(parent)
    , m_services(services)
{
    setObjectName("MainWindow");
    setWindowTitle(QString::fromUtf8(kWindowTitle));
    if (m_services.tableCaptures && !m_services.editor.showTables)
        m_services.editor.showTables = [this] {
            showTables();
        };
    m_container = new MainContainerViewController(m_services, this);
    setCentralWidget(m_container);
    m_container->onCurrentChanged = [this] {
        updateMenuState();
    };
    m_container->onSettings = [this] {
        showSettings();
    };
    m_container->onVariables = [this] {
        showVariables();
    };
    m_container->onSharedScripts = [this] {
        showSharedScripts();
    };
    buildMenus();
    rebuildAddActionMenu();
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] { updateMenuState(); });
    m_bag.insert(observeNotificationOnMain<MainWindowController>(
        m_services.editor.notifications, kPuzzleAvailabilityChanged, this, [this](const Notification&) {
            rebuildAddActionMenu();
        }));
    m_frames = new MainWindowFrames(m_services.editor.preferences, kFrameKey, *this);
    m_frames->restoreFrame();
    for (ViewController* editor : m_container->editors())
        m_frames->attachEditor(editor);
    m_container->onEditorAdded = [this](ViewController* editor) {
        m_frames->attachEditor(editor);
    };
    updateMenuState();
    s_current = this;
}

MainWindowController::~MainWindowController()
{
    prepareForQuit();
}

MainWindowController* MainWindowController::current()
{
    return s_current.data();
}

SettingsWindow& MainWindowController::settingsWindow()
{
    if (!m_settings) {
        m_settings = new SettingsWindow(m_services.editor.preferences, this);
        if (m_services.auth)
            m_settings->setOpenAccountDialog([this] { showAccount(); });
    }
    return *m_settings;
}

AccountWindowController* MainWindowController::accountWindow()
{
    if (!m_accountWindow && m_services.auth)
        m_accountWindow = new AccountWindowController(*m_services.auth, m_services.devices, m_services.google, this);
    return m_accountWindow;
}

void MainWindowController::showAccount()
{
    if (AccountWindowController* window = accountWindow())
        window->show();
}

LoginGateWindowController* MainWindowController::loginGate()
{
    if (!m_loginGate && m_services.auth)
        m_loginGate = new LoginGateWindowController(*m_services.auth, m_services.devices, m_services.google, this);
    return m_loginGate;
}

void MainWindowController::presentLoginIfNeeded()
{
    if (!m_services.auth)
        return;
    QPointer<MainWindowController> self(this);
    LoginGateWindowController::presentIfNeeded(
        *m_services.auth,
        [self]() -> QWidget* { return self.data(); },
        [self]() -> LoginGateWindowController* { return self ? self->loginGate() : nullptr; });
}

void MainWindowController::showTables()
{
    if (!m_services.tableCaptures)
        return;
    if (!m_tablesWindow) {
        auto& e = m_services.editor;
        // The capture action's scan area is picked on the screen like any action's.
        PickerContext* pickers = e.pickers;
        auto scanAreaRow = [pickers](const AutoActionPtr& action, DisposeBag& bag) {
            return makeScanAreaRow(action, bag, pickers);
        };
        m_tablesWindow = std::make_unique<TablesWindowController>(TablesServices{e.tables,
                                                                                 *m_services.tableCaptures,
                                                                                 e.snapshots,
                                                                                 e.notifications,
                                                                                 e.logger,
                                                                                 &e.preferences,
                                                                                 scanAreaRow,
                                                                                 {},
                                                                                 {}});
    }
    m_tablesWindow->show();
}

void MainWindowController::showSettings()
{
    settingsWindow().showAndRaise();
}

void MainWindowController::showVariables()
{
    if (!m_services.variables || !m_services.variableImages)
        return;
    if (!m_variablesWindow) {
        m_variablesWindow
            = std::make_unique<VariablesWindowController>(VariablesWindowServices{*m_services.variables,
                                                                                  *m_services.variableImages,
                                                                                  m_services.editor.notifications,
                                                                                  m_services.editor.logger,
                                                                                  m_services.editor.preferences});
    }
    m_variablesWindow->show();
}

void MainWindowController::showSharedScripts()
{
    if (!m_services.sharedScripts)
        return;
    if (!m_sharedScriptsWindow) {
        m_sharedScriptsWindow = std::make_unique<SharedScriptsWindowController>(
            SharedScriptsWindowServices{*m_services.sharedScripts,
                                        m_services.editor.notifications,
                                        m_services.editor.logger,
                                        m_services.editor.preferences});
    }
    m_sharedScriptsWindow->show();
}

void MainWindowController::buildMenus()
{
    QMenu* app = menuBar()->addMenu("Zemblaro");
    app->setObjectName("applicationMenu");
    QAction* prefs = app->addAction("Preferences…", this, [this] { showSettings(); });
    prefs->setObjectName("preferencesItem");
    prefs->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    prefs->setMenuRole(QAction::PreferencesRole);
    app->addSeparator();
    QAction* quit = app->addAction("Quit Zemblaro", this, [this] { requestQuit(); });
    quit->setObjectName("quitItem");
    quit->setShortcut(QKeySequence::Quit);

    QMenu* file = menuBar()->addMenu("File");
    file->setObjectName("fileMenu");
    QAction* newTab = file->addAction("New Runner Tab", this, [this] { m_container->addRunner(); });
    newTab->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    m_closeTabAction
        = file->addAction("Close Runner Tab", this, [this] { m_container->closeTab(m_container->selectedIndex()); });
    m_closeTabAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_W));
    file->addSeparator();
    QAction* addScenario = file->addAction(QString::fromUtf8(ViewController::kNewScenarioItem), this, [this] {
        if (auto* e = m_container->currentEditor())
            e->addEmptyScenario();
    });
    addScenario->setObjectName("addScenarioItem");
    addScenario->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    m_duplicateScenarioAction
        = file->addAction(QString::fromUtf8(ViewController::kDuplicateScenarioItem), this, [this] {
              if (auto* e = m_container->currentEditor())
                  e->duplicateCurrentScenario();
          });
    m_duplicateScenarioAction->setObjectName("duplicateScenarioItem");
    m_duplicateScenarioAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    file->addSeparator();
    QAction* import = file->addAction(QString::fromUtf8(ViewController::kImportItem), this, [this] { chooseImport(); });
    import->setObjectName("importItem");
    QAction* exportAll
        = file->addAction(QString::fromUtf8(ViewController::kExportAllItem), this, [this] { chooseExportAll(); });
    exportAll->setObjectName("exportAllItem");

    QMenu* edit = menuBar()->addMenu("Edit");
    edit->setObjectName("editMenu");
    m_undoAction = edit->addAction("Undo", this, [this] {
        if (auto* e = m_container->currentEditor())
            e->undo();
    });
    m_undoAction->setObjectName("undoItem");
    m_undoAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    m_redoAction = edit->addAction("Redo", this, [this] {
        if (auto* e = m_container->currentEditor())
            e->redo();
    });
    m_redoAction->setObjectName("redoItem");
    m_redoAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    edit->addSeparator();
    m_copyAction = edit->addAction("Copy", this, [this] {
        if (auto* e = m_container->currentEditor())
            e->copyActions(e->rowsForClick(e->selectedRow()));
    });
    m_copyAction->setObjectName("copyItem");
    m_copyAction->setShortcut(QKeySequence::Copy);
    m_pasteAction = edit->addAction("Paste", this, [this] {
        if (auto* e = m_container->currentEditor()) {
            const std::int64_t row = e->selectedRow();
            e->pasteActions(row >= 0 ? row + 1 : static_cast<std::int64_t>(e->actions.valueOr({}).size()));
        }
    });
    m_pasteAction->setObjectName("pasteItem");
    m_pasteAction->setShortcut(QKeySequence::Paste);
    connect(edit, &QMenu::aboutToShow, this, [this] { updateMenuState(); });

    QMenu* actionsMenu = menuBar()->addMenu("Actions");
    connect(actionsMenu, &QMenu::aboutToShow, this, [this] { updateMenuState(); });
    actionsMenu->setObjectName("actionsMenu");
    m_addActionMenu = actionsMenu->addMenu("Add Action");
    m_addActionMenu->setObjectName("addActionMenu");
    m_addActionMenu->menuAction()->setData(kAddActionMenuTag);
    actionsMenu->addSeparator();
    m_shiftAction = actionsMenu->addAction("Shift Positions…", this, [this] {
        if (auto* e = m_container->currentEditor())
            e->presentShiftPositionsSheet();
    });
    m_shiftAction->setObjectName("shiftPositionsItem");
    m_recordAction = actionsMenu->addAction("Record Sequence", this, [this] {
        if (auto* e = m_container->currentEditor())
            e->beginSequenceRecording();
    });
    m_recordAction->setObjectName("recordSequenceItem");
}

void MainWindowController::chooseImport()
{
    auto* e = m_container->currentEditor();
    if (!e)
        return;
    QString path = QFileDialog::getOpenFileName(
        this, QString::fromUtf8(ViewController::kImportItem), QDir::homePath(), "JSON (*.json)");
    if (!path.isEmpty())
        e->importScenarios(path.toStdString());
}

void MainWindowController::chooseExportAll()
{
    auto* e = m_container->currentEditor();
    if (!e)
        return;
    QString suggested = QDir::home().filePath(QString::fromUtf8(ScenarioExchange::kFullExportFileName));
    QString path = QFileDialog::getSaveFileName(
        this, QString::fromUtf8(ViewController::kExportAllItem), suggested, "JSON (*.json)");
    if (!path.isEmpty())
        e->exportAllScenarios(path.toStdString());
}

void MainWindowController::rebuildAddActionMenu()
{
    m_addActionMenu->clear();
    QPointer<MainWindowController> weak(this);
    ViewController::fillInsertMenu(m_addActionMenu, puzzleAvailable, [weak](const ActionType& type) {
        if (!weak)
            return;
        if (auto* e = weak->m_container->currentEditor())
            e->appendAction(type);
    });
}

void MainWindowController::updateMenuState()
{
    if (!m_undoAction)
        return;
    ViewController* e = m_container->currentEditor();
    m_undoAction->setEnabled(e && e->canUndo());
    m_redoAction->setEnabled(e && e->canRedo());
    m_copyAction->setEnabled(e && e->canCopy());
    m_pasteAction->setEnabled(e && e->canPaste());
    m_duplicateScenarioAction->setEnabled(e && e->currentScenarioId().has_value());
    m_closeTabAction->setEnabled(m_container->count() > 1);
    m_shiftAction->setEnabled(e && !e->isLockedByOtherRunner());
    m_recordAction->setEnabled(e && !e->isRecordingSequence() && e->sequenceRecorderFactory);
}

std::string MainWindowController::frameText(const QRect& frame)
{
    return windowFrameText(frame);
}

std::optional<QRect> MainWindowController::frameFromText(const std::string& text)
{
    return MainWindowFrames::frameFromText(text);
}

bool MainWindowController::requestQuit()
{
    qApp->quit();
    return true;
}

void MainWindowController::bringToFront()
{
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

void MainWindowController::stopAllRuns()
{
    if (ViewController* editor = m_container->currentEditor())
        editor->stopAllRunners(kStopAllReason);
}

void MainWindowController::setStatusItem(StatusItem* item)
{
    m_statusItem = item;
}

void MainWindowController::closeEvent(QCloseEvent* event)
{
    // Only the user's close asks: quitting closes every window itself. The tray is asked now, since
    // a tray host that went away leaves no way back to a hidden window.
    if (!event->spontaneous() || (m_statusItem && m_statusItem->isInTray())) {
        QMainWindow::closeEvent(event);
        return;
    }
    event->ignore();
    requestQuit();
}

void MainWindowController::prepareForQuit()
{
    if (m_quitting)
        return;
    m_quitting = true;
    m_frames->saveNow();
    m_container->prepareForQuit();
}

}  // namespace zemblaro

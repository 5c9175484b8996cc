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
#include "editor/EditorTexts.h"
#include "library/SharedScriptsWindowController.h"
#include "library/TablesWindow.h"
#include "library/VariablesWindowController.h"
#include "stores/ScenarioExchange.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace zemblaro {

// A QPointer clears itself when the window is destroyed, so current() gives null afterwards and
// not a stale address.
QPointer<MainWindowController> MainWindowController::s_current;
// A reference, not a copy: writing through either name changes the one flag, and
// rebuildAddActionMenu() reads it when it fills the menu.
bool& MainWindowController::puzzleAvailable = ViewController::puzzleSolverAvailable;

// The showTables hook is filled in before the container is made, because the container takes its
// services by value and its first editor comes with it; a hook set later would miss that editor. A
// hook the caller already supplied is kept.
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
    // The bar of files that could not be written stands over the tabs, hidden while all is saved.
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    if (m_services.dataFolderTooLong)
        column->addWidget(makeDataFolderBar(central, *m_services.dataFolderTooLong));
    m_saveFailureBar = makeSaveFailureBar(central);
    column->addWidget(m_saveFailureBar);
    m_container = new MainContainerViewController(m_services, central);
    column->addWidget(m_container, 1);
    setCentralWidget(central);
    // Set only after the container exists, so changes during its construction are not reported
    // here; the updateMenuState() at the end of this constructor makes up for them.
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
    // Has to come before rebuildAddActionMenu(), which clears and fills the submenu created here.
    buildMenus();
    rebuildAddActionMenu();
    // Whether Paste is enabled is worked out again on each clipboard change, so its shortcut does
    // not wait for the Edit menu to be opened.
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] { updateMenuState(); });
    m_bag.insert(observeNotificationOnMain<MainWindowController>(
        m_services.editor.notifications, kPuzzleAvailabilityChanged, this, [this](const Notification&) {
            rebuildAddActionMenu();
        }));
    m_frames = new MainWindowFrames(m_services.editor.preferences, kFrameKey, *this);
    m_frames->restoreFrame();
    // The first tab's editor was made inside the container's constructor, before onEditorAdded
    // could be set, so the editors already there are attached by hand and later ones through the
    // callback.
    for (ViewController* editor : m_container->editors())
        m_frames->attachEditor(editor);
    m_container->onEditorAdded = [this](ViewController* editor) {
        m_frames->attachEditor(editor);
    };
    if (m_services.saveReporter) {
        m_bag.insert(observeOnMain<std::vector<std::string>, MainWindowController>(
            m_services.saveReporter->unsavedFiles, this, [this](const std::vector<std::string>& files) {
                showSaveFailures(files);
            }));
    }
    updateMenuState();
    // Set last, so current() does not hand out a window that is still being built. A window
    // constructed later takes the place of this one.
    s_current = this;
}

namespace {

constexpr const char* kSaveFailurePrefix = "Not saved: ";
constexpr const char* kSaveFailureSuffix
    = ". Your changes are kept and are written again as soon as the files can be written.";
constexpr const char* kUnsavedDetailPrefix = "These files could not be written: ";
constexpr const char* kUnsavedDetailSuffix = ".\nQuitting without saving loses the changes they do not have yet.";
// Names beyond these are counted, so that the bar stays one line.
constexpr std::size_t kNamedFiles = 4;

// Joins at most kNamedFiles names and counts the rest: six files give "a, b, c, d and 2 more",
// exactly four give the four names with no count, and an empty list gives an empty string.
QString fileList(const std::vector<std::string>& files)
{
    QStringList names;
    for (std::size_t i = 0; i < files.size() && i < kNamedFiles; ++i)
        names << QString::fromStdString(files[i]);
    QString text = names.join(", ");
    if (files.size() > kNamedFiles)
        text += QString(" and %1 more").arg(files.size() - kNamedFiles);
    return text;
}

// Asks the reporter for its list at the moment of the call, so calling it again while the question
// is open gives the files unsaved by then.
QString unsavedDetail(const SaveReporter& reporter)
{
    return QString::fromUtf8(kUnsavedDetailPrefix) + fileList(reporter.unsaved())
        + QString::fromUtf8(kUnsavedDetailSuffix);
}

}  // namespace

// Builds a band with a warning icon and a label, and hands the label back through text so that the
// caller can fill it. The object name also serves as the style sheet's selector: the single arg()
// fills both %1 markers, which keeps the colours to this bar and its labels.
QWidget* MainWindowController::makeWarningBar(QWidget* parent, const char* barName, const char* textName, QLabel*& text)
{
    auto* bar = new QFrame(parent);
    bar->setObjectName(barName);
    // A warning's colours whatever the palette: dark text on a pale amber band.
    bar->setStyleSheet(QString("QFrame#%1 { background: #fff3d6; border-bottom: 1px solid #e0a83a; }"
                               "QFrame#%1 QLabel { color: #4a3000; background: transparent; }")
                           .arg(barName));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 7, 12, 7);
    row->setSpacing(8);
    auto* icon = new QLabel(bar);
    const int side = style()->pixelMetric(QStyle::PM_SmallIconSize);
    icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(side, side));
    // Aligned to the top so that the icon stays beside the first line when the text wraps onto
    // several.
    row->addWidget(icon, 0, Qt::AlignTop);
    text = new QLabel(bar);
    text->setObjectName(textName);
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    row->addWidget(text, 1);
    return bar;
}

// The label is kept in m_saveFailureText, which showSaveFailures() writes to; the bar starts
// hidden because nothing has been reported yet.
QWidget* MainWindowController::makeSaveFailureBar(QWidget* parent)
{
    QWidget* bar = makeWarningBar(parent, kSaveFailureBarName, kSaveFailureTextName, m_saveFailureText);
    bar->hide();
    return bar;
}

// The label is only needed here, as this text is fixed once the window is built. The folder's
// length fills the lower-numbered marker of the text and the limit the next one.
QWidget* MainWindowController::makeDataFolderBar(QWidget* parent, const storedb::FolderTooLong& tooLong)
{
    QLabel* text = nullptr;
    QWidget* bar = makeWarningBar(parent, kDataFolderBarName, kDataFolderTextName, text);
    text->setText(QString::fromUtf8(kDataFolderTooLongText)
                      .arg(static_cast<qulonglong>(tooLong.length))
                      .arg(static_cast<qulonglong>(tooLong.limit)));
    // The path itself has no place to wrap in the band; it is one hover away.
    text->setToolTip(QString::fromStdString(tooLong.folder.string()));
    return bar;
}

// Takes the whole current list on each call, not a change to it: an empty list hides the bar, any
// other replaces the text. Names past the fourth are only counted.
void MainWindowController::showSaveFailures(const std::vector<std::string>& files)
{
    if (files.empty()) {
        m_saveFailureBar->hide();
        m_saveFailureText->clear();
        return;
    }
    m_saveFailureText->setText(QString::fromUtf8(kSaveFailurePrefix) + fileList(files)
                               + QString::fromUtf8(kSaveFailureSuffix));
    m_saveFailureBar->show();
}

// Returns true when a quit is going ahead, including one already under way, and false when the
// user cancels or the question is still open from an earlier request. m_quitAccepted is set before
// quit() so that requests arriving while the windows close are not asked about again.
bool MainWindowController::requestQuit()
{
    if (m_askingToQuit)
        return false;
    // A quit under way (its windows closing) is not asked about again.
    if (m_quitAccepted)
        return true;
    if (!confirmUnsavedChanges())
        return false;
    m_quitAccepted = true;
    QApplication::quit();
    // A window that refuses to close cancels the quit, and the loop goes on: the next request
    // asks again. When the loop ends instead, this never runs.
    QPointer<MainWindowController> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self)
            self->m_quitAccepted = false;
    });
    return true;
}

// Returns true when quitting may go on: nothing is unsaved, everything got written meanwhile, or
// the user chose to quit without saving. Each pass of the loop shows one question, and only Try
// Again leads to another pass.
bool MainWindowController::confirmUnsavedChanges()
{
    // Edits held back for a moment are written first, so that the question knows of them.
    if (!m_askingToQuit) {
        for (auto* editor : m_container->editors())
            editor->flushPendingSaves();
    }
    SaveReporter* reporter = m_services.saveReporter;
    // Two cases share this return: a question already open gives false, so a second request cannot
    // pass it by, while having no reporter gives true, as there is nothing to ask about.
    if (!reporter || m_askingToQuit)
        return !m_askingToQuit;
    // The message box and the retry both run nested event loops, in which another quit request can
    // arrive; this flag turns it away until the answer is in.
    m_askingToQuit = true;
    bool proceed = true;
    while (reporter->hasUnsaved()) {
        QMessageBox box(this);
        box.setObjectName(kUnsavedAlertName);
        box.setIcon(QMessageBox::Warning);
        box.setWindowTitle(QString::fromUtf8(kWindowTitle));
        box.setText(QString::fromUtf8(kUnsavedQuestion));
        box.setInformativeText(unsavedDetail(*reporter));
        QPushButton* tryAgain = box.addButton(QString::fromUtf8(kTryAgainButton), QMessageBox::AcceptRole);
        tryAgain->setObjectName("tryAgainButton");
        QPushButton* quit = box.addButton(QString::fromUtf8(kQuitWithoutSavingButton), QMessageBox::DestructiveRole);
        quit->setObjectName("quitWithoutSavingButton");
        QPushButton* cancel = box.addButton(QString::fromUtf8(kCancelButton), QMessageBox::RejectRole);
        cancel->setObjectName("cancelButton");
        // Enter retries and Escape cancels, so giving up the unsaved changes takes a deliberate
        // choice of the quit button.
        box.setDefaultButton(tryAgain);
        box.setEscapeButton(cancel);
        // The retries go on behind the question: once everything is written it has nothing left
        // to ask, and the quit goes on; until then it names what is still unsaved.
        bool allSaved = false;
        DisposeBag watching;
        // The callback asks the reporter for its present state and does not use the list it is
        // given. It holds references to this pass's box and allSaved, so the watch must not
        // outlive the pass.
        watching.insert(observeOnMain<std::vector<std::string>, QMessageBox>(
            reporter->unsavedFiles, &box, [&, reporter](const std::vector<std::string>&) {
                if (!reporter->hasUnsaved()) {
                    allSaved = true;
                    box.reject();
                    return;
                }
                box.setInformativeText(unsavedDetail(*reporter));
            }));
        // Everything may have been written between the loop's test and the watch's first value.
        if (!allSaved)
            box.exec();
        // Ended before the answer is handled, so that no update reaches the box during the retry
        // or after the box is gone.
        watching.disposeAll();
        QAbstractButton* answer = box.clickedButton();
        // allSaved is tested first: when the watch closed the box, or it was never shown, no
        // button was chosen, and that must not be taken for a cancel.
        if (allSaved || answer == quit)
            break;
        if (answer != tryAgain) {
            // Cancel, Escape, or the program ending under the question.
            proceed = false;
            break;
        }
        // Afterwards the loop tests hasUnsaved() again: if the retry wrote everything, no further
        // question appears; otherwise a new box names what is left.
        retryUnsavedAndWait();
    }
    m_askingToQuit = false;
    return proceed;
}

// Blocks the caller, but not the event loop, until the reporter says its retry is done. It returns
// no result; the caller asks the reporter again.
void MainWindowController::retryUnsavedAndWait()
{
    QEventLoop wait;
    QPointer<QEventLoop> waiting(&wait);
    // The writes can take a while (a large scenario file): they run on the reporter's thread,
    // and the window keeps drawing meanwhile.
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // The finished retry is posted to the window's thread as a queued call. Even if it finishes
    // before exec() below has started, the quit is then handled inside that loop; a direct quit()
    // at that point would have no effect and the wait would not end. The QPointer makes a late
    // call harmless once the local loop is gone.
    m_services.saveReporter->retrySoon([this, waiting] {
        QMetaObject::invokeMethod(
            this,
            [waiting] {
                if (waiting)
                    waiting->quit();
            },
            Qt::QueuedConnection);
    });
    // User input is held back during the wait, so no click or key press can act on the window
    // halfway through the retry; painting and posted calls still go on.
    wait.exec(QEventLoop::ExcludeUserInputEvents);
    QApplication::restoreOverrideCursor();
}

// Covers a window destroyed without an earlier prepareForQuit(). The container still exists here,
// because Qt deletes child widgets only in the base class destructor, after this body.
MainWindowController::~MainWindowController()
{
    prepareForQuit();
}

MainWindowController* MainWindowController::current()
{
    return s_current.data();
}

// Made on first use and then kept, with this window as parent. The way to the account dialog is
// offered only when there is an auth service to open it for.
SettingsWindow& MainWindowController::settingsWindow()
{
    if (!m_settings) {
        m_settings = new SettingsWindow(m_services.editor.preferences, this);
        if (m_services.auth)
            m_settings->setOpenAccountDialog([this] { showAccount(); });
    }
    return *m_settings;
}

// Returns null when there is no auth service, so callers must test the result, as showAccount()
// does.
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

// Both lambdas look the window up when they are called and give null if it has been destroyed by
// then. The gate itself is made only if the second one is called.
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

// Does nothing without the table captures service. Otherwise the window is made once and later
// calls show the same one again.
void MainWindowController::showTables()
{
    if (!m_services.tableCaptures)
        return;
    if (!m_tablesWindow) {
        auto& e = m_services.editor;
        // The capture action's scan area is picked on the screen like any action's.
        PickerContext* pickers = e.pickers;
        // Captures the picker pointer by value, so the function the tables window keeps does not
        // refer to this method's locals.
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

// Needs both the variables and their images, since the window's services take references to the
// two; if either is missing, nothing opens.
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

// The actions kept in members are those updateMenuState() switches on and off; the others stay
// enabled. Handlers fetch the current editor when triggered, so the menus need no rebuilding when
// the tab changes, and they do nothing if there is no editor.
void MainWindowController::buildMenus()
{
    QMenu* app = menuBar()->addMenu("Zemblaro");
    app->setObjectName("applicationMenu");
    QAction* prefs = app->addAction("Preferences…", this, [this] { showSettings(); });
    prefs->setObjectName("preferencesItem");
    prefs->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
    // Tells Qt which item this is, so that on macOS it is placed in the system's application menu.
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
    QAction* addScenario = file->addAction(QString::fromUtf8(EditorTexts::kNewScenarioItem), this, [this] {
        if (auto* e = m_container->currentEditor())
            e->addEmptyScenario();
    });
    addScenario->setObjectName("addScenarioItem");
    addScenario->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    m_duplicateScenarioAction = file->addAction(QString::fromUtf8(EditorTexts::kDuplicateScenarioItem), this, [this] {
        if (auto* e = m_container->currentEditor())
            e->duplicateCurrentScenario();
    });
    m_duplicateScenarioAction->setObjectName("duplicateScenarioItem");
    m_duplicateScenarioAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_D));
    file->addSeparator();
    QAction* import = file->addAction(QString::fromUtf8(EditorTexts::kImportItem), this, [this] { chooseImport(); });
    import->setObjectName("importItem");
    QAction* exportAll
        = file->addAction(QString::fromUtf8(EditorTexts::kExportAllItem), this, [this] { chooseExportAll(); });
    exportAll->setObjectName("exportAllItem");

    QMenu* edit = menuBar()->addMenu("Edit");
    edit->setObjectName("editMenu");
    m_undoAction = edit->addAction("Undo", this, [this] {
        if (auto* e = m_container->currentEditor())
            e->undoHistory().undo();
    });
    m_undoAction->setObjectName("undoItem");
    m_undoAction->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
    m_redoAction = edit->addAction("Redo", this, [this] {
        if (auto* e = m_container->currentEditor())
            e->undoHistory().redo();
    });
    m_redoAction->setObjectName("redoItem");
    m_redoAction->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
    edit->addSeparator();
    m_copyAction = edit->addAction("Copy", this, [this] {
        if (auto* e = m_container->currentEditor())
            e->listEditing().copyActions(e->listEditing().rowsForClick(e->selectedRow()));
    });
    m_copyAction->setObjectName("copyItem");
    m_copyAction->setShortcut(QKeySequence::Copy);
    m_pasteAction = edit->addAction("Paste", this, [this] {
        if (auto* e = m_container->currentEditor()) {
            // Pastes below the selected row: with row 2 selected the actions go in at index 3. A
            // negative row means no selection, and they go at the end, for example at index 5 of a
            // list of five, or at 0 when there is no list.
            const std::int64_t row = e->selectedRow();
            e->listEditing().pasteActions(row >= 0 ? row + 1
                                                   : static_cast<std::int64_t>(e->actions.valueOr({}).size()));
        }
    });
    m_pasteAction->setObjectName("pasteItem");
    m_pasteAction->setShortcut(QKeySequence::Paste);
    // Refreshed just before the menu is seen, so it is right even if something changed without a
    // callback. Between openings the shortcuts follow the state last set, since a disabled action
    // ignores its shortcut.
    connect(edit, &QMenu::aboutToShow, this, [this] { updateMenuState(); });

    QMenu* actionsMenu = menuBar()->addMenu("Actions");
    connect(actionsMenu, &QMenu::aboutToShow, this, [this] { updateMenuState(); });
    actionsMenu->setObjectName("actionsMenu");
    // Left empty here; rebuildAddActionMenu() fills it and does so again when the puzzle
    // availability changes.
    m_addActionMenu = actionsMenu->addMenu("Add Action");
    m_addActionMenu->setObjectName("addActionMenu");
    m_addActionMenu->menuAction()->setData(kAddActionMenuTag);
    actionsMenu->addSeparator();
    m_shiftAction = actionsMenu->addAction("Shift Positions…", this, [this] {
        if (auto* e = m_container->currentEditor())
            e->positionShift().presentShiftPositionsSheet();
    });
    m_shiftAction->setObjectName("shiftPositionsItem");
    m_recordAction = actionsMenu->addAction("Record Sequence", this, [this] {
        if (auto* e = m_container->currentEditor())
            e->sequenceRecording().beginSequenceRecording();
    });
    m_recordAction->setObjectName("recordSequenceItem");
}

void MainWindowController::chooseImport()
{
    auto* e = m_container->currentEditor();
    if (!e)
        return;
    QString path = QFileDialog::getOpenFileName(
        this, QString::fromUtf8(EditorTexts::kImportItem), QDir::homePath(), "JSON (*.json)");
    // An empty path means that the dialog was cancelled, and then nothing is imported.
    if (!path.isEmpty())
        e->transfer().importScenarios(path.toStdString());
}

void MainWindowController::chooseExportAll()
{
    auto* e = m_container->currentEditor();
    if (!e)
        return;
    // Offers the export's usual file name in the home folder; the user can change both in the
    // dialog.
    QString suggested = QDir::home().filePath(QString::fromUtf8(ScenarioExchange::kFullExportFileName));
    QString path = QFileDialog::getSaveFileName(
        this, QString::fromUtf8(EditorTexts::kExportAllItem), suggested, "JSON (*.json)");
    if (!path.isEmpty())
        e->transfer().exportAllScenarios(path.toStdString());
}

// The flag is read while the menu is filled, so a change shows only after another call; the
// notification watched in the constructor makes that call. The old entries are cleared first, as
// filling would otherwise add to them. The chosen type goes to the editor that is current at that
// time.
void MainWindowController::rebuildAddActionMenu()
{
    m_addActionMenu->clear();
    QPointer<MainWindowController> weak(this);
    ViewController::fillInsertMenu(m_addActionMenu, puzzleAvailable, [weak](const ActionType& type) {
        if (!weak)
            return;
        if (auto* e = weak->m_container->currentEditor())
            e->listEditing().appendAction(type);
    });
}

// Works out every state from scratch, so it can be called at any time and in any order. Without a
// current editor, everything that acts on one is disabled.
void MainWindowController::updateMenuState()
{
    // The container's callbacks are set before the menus exist. One action stands for them all
    // here, because buildMenus() makes the whole set in one go.
    if (!m_undoAction)
        return;
    ViewController* e = m_container->currentEditor();
    m_undoAction->setEnabled(e && e->undoHistory().canUndo());
    m_redoAction->setEnabled(e && e->undoHistory().canRedo());
    m_copyAction->setEnabled(e && e->listEditing().canCopy());
    m_pasteAction->setEnabled(e && e->listEditing().canPaste());
    m_duplicateScenarioAction->setEnabled(e && e->currentScenarioId().has_value());
    // Matches closeTab(), which keeps the last tab open: with one tab the item is disabled, with
    // two or more it is enabled.
    m_closeTabAction->setEnabled(m_container->count() > 1);
    m_shiftAction->setEnabled(e && !e->isLockedByOtherRunner());
    // Recording needs a factory to be set and no recording already in progress.
    m_recordAction->setEnabled(e && !e->sequenceRecording().isRecordingSequence() && e->sequenceRecording().factory);
}

std::string MainWindowController::frameText(const QRect& frame)
{
    return windowFrameText(frame);
}

std::optional<QRect> MainWindowController::frameFromText(const std::string& text)
{
    return MainWindowFrames::frameFromText(text);
}

void MainWindowController::showRestored()
{
    // showNormal() would also take a maximised or full-screen window out of that state. A window
    // on another desktop reads as minimised too, since window managers mark it iconic.
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
}

void MainWindowController::bringToFront()
{
    showRestored();
    raise();
    activateWindow();
}

void MainWindowController::presentForUser(const std::string& startupId)
{
    WindowSystem* windows = m_services.windows;
    if (!windows) {
        bringToFront();
        return;
    }
    // No raise of its own: the window manager raises the window it activates, and one that
    // refuses the request (focus stealing prevention) keeps it from covering the user's work.
    showRestored();
    windows->moveToCurrentDesktop(winId());
    // A window that was hidden or unmapped, or on another desktop, is asked for once the window
    // manager has mapped it again; a later request ends the wait of the one before.
    delete m_presentWait.data();
    auto* wait = new QTimer(this);
    m_presentWait = wait;
    wait->setInterval(kPresentPollMs);
    const auto deadline = std::chrono::steady_clock::now() + kPresentWait;
    auto present = [this, windows, startupId, deadline, wait] {
        QWindow* handle = windowHandle();
        const bool mapped = handle && handle->isExposed();
        if (!mapped && std::chrono::steady_clock::now() < deadline)
            return;
        wait->stop();
        wait->deleteLater();
        // Where the window system cannot ask: the toolkit's requests, as bringToFront() makes them.
        if (!windows->presentWindow(winId(), startupId)) {
            raise();
            activateWindow();
            return;
        }
        // Still unmapped: the window manager kept it on another desktop, and may switch there
        // for the request; where it does not, the user sees the mark in a taskbar or pager.
        if (!mapped)
            windows->demandAttention(winId());
    };
    connect(wait, &QTimer::timeout, this, present);
    wait->start();
    present();
}

// The request goes through the current editor alone, with kStopAllReason as the reason; without an
// editor nothing happens.
void MainWindowController::stopAllRuns()
{
    if (ViewController* editor = m_container->currentEditor())
        editor->stopAllRunners(kStopAllReason);
}

// Null is accepted: closeEvent() then acts as if there were no tray icon, and the user's close
// becomes a request to quit.
void MainWindowController::setStatusItem(StatusItem* item)
{
    m_statusItem = item;
}

// Three cases: a close made by the program goes through; the user's close with the tray icon
// present goes through too, and the tray remains as the way back; the user's close without it is
// turned into a quit request.
void MainWindowController::closeEvent(QCloseEvent* event)
{
    // Only the user's close asks: quitting closes every window itself. The tray is asked now, since
    // a tray host that went away leaves no way back to a hidden window.
    if (!event->spontaneous() || (m_statusItem && m_statusItem->isInTray())) {
        QMainWindow::closeEvent(event);
        return;
    }
    // Refused first, so the window stays up while the question is asked and remains if the user
    // cancels. If the quit is accepted, the program's own close comes back here and passes.
    event->ignore();
    requestQuit();
}

// Runs its work once, however often it is called; the destructor calls it too. The flag is set
// before the work, so a call made from within it returns at once.
void MainWindowController::prepareForQuit()
{
    if (m_quitting)
        return;
    m_quitting = true;
    m_frames->saveNow();
    m_container->prepareForQuit();
}

}  // namespace zemblaro

#include "editor/ViewController.h"

#include "pickers/PickerContext.h"
#include "ui/AppearanceAwareContainer.h"
#include "ui/Bindings.h"
#include "ui/LayoutFitting.h"

#include "core/DataPaths.h"
#include "core/Identifier.h"
#include "core/MainQueue.h"
#include "detail/ActionDetailBuilder.h"
#include "detail/ActionSymbols.h"
#include "detail/DateTimePickerControl.h"
#include "detail/PickerFormServices.h"
#include "editor/ActionListItemModel.h"
#include "editor/ActionListModel.h"
#include "editor/ActionListViews.h"
#include "editor/ActionTableView.h"
#include "editor/EditorTexts.h"
#include "editor/ScenarioLookup.h"
#include "editor/ShiftPositions.h"
#include "stores/ActionAssets.h"
#include "stores/ScenarioExchange.h"
#include "stores/ScenarioSnapshots.h"
#include "stores/VariableStore.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QClipboard>
#include <QEvent>
#include <QFontDatabase>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QTabBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <unordered_set>

namespace zemblaro {

using namespace EditorTexts;

namespace {

// The detail pane's narrowest width while it shows no form.
constexpr int kDetailMinimumWidth = 260;
// The log's share when the vertical splitter is first laid out, against 560 for the panes above
// it. The user may drag it down to the minimum below, but not to nothing, as the splitter's
// children do not collapse.
constexpr int kLogPaneHeight = 160;
constexpr int kLogPaneMinimumHeight = 60;

// The editor whose own save of the scenario store is being posted. The store posts on the saving
// thread, so the observer learns from it, on that same thread, whether a change was its own; a
// change saved on another thread is never taken for an editor's.
thread_local const void* g_savingEditor = nullptr;

// Selections and the running row's own widget are addressed through this column; the Rows flag
// then widens a selection to the whole row.
constexpr int kNameColumn = 0;
constexpr int kMenuSymbolSize = 14;

// Tries the names from left to right and takes the first that the desktop theme knows. A null icon
// is a normal answer: callers then show text instead of an image.
QIcon themedIcon(std::initializer_list<const char*> names)
{
    for (const char* name : names) {
        QIcon icon = QIcon::fromTheme(QString::fromUtf8(name));
        if (!icon.isNull())
            return icon;
    }
    return {};
}

// Doubles that read the same: equal, or both not a number.
bool sameNumber(double a, double b)
{
    // Plain equality says that a NaN differs from itself, so without the second half an action
    // holding one would look edited at every push and be saved again each time.
    return a == b || (std::isnan(a) && std::isnan(b));
}

// Keeps a cover on the whole of the widget it watches; it lives as long as the cover.
class CoverFollower final : public QObject
{
public:
    // Being the cover's child, the follower is deleted together with it, and Qt then drops it from
    // the watched widget's event filters.
    explicit CoverFollower(QWidget* cover)
        : QObject(cover)
        , m_cover(cover)
    {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A resize would leave part of the pane uncovered, and a child added later would be
        // stacked above the cover. Both cases are answered in the same way, by fitting and raising
        // it.
        if (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded) {
            if (auto* widget = qobject_cast<QWidget*>(watched)) {
                m_cover->setGeometry(widget->rect());
                m_cover->raise();
            }
        }
        // The event is only observed; answering true would keep the resize from the pane itself.
        return false;
    }

private:
    QWidget* m_cover;
};

// Set while actions are brought up to date from the action store on this thread: what that
// pushes into their fields is no edit, in this tab or in another that shows the same actions.
thread_local int g_restoringActions = 0;

}  // namespace

// The fields of an action that its binding saves, as the editor last knew them.
struct ObservedFields
{
    // The values are the ones compared to tell an edit from a repeated push. A new field needs a
    // place in of(), in operator== and among the subscriptions in bindCurrentScenarioActions, or
    // its changes go unsaved.
    Point point;
    double delay = 0;
    std::int64_t count = 0;
    std::string text;
    bool delayUnitIsMinutes = false;

    static ObservedFields of(const AutoAction& a)
    {
        // The values fill the members by position, so their order here must stay the order of the
        // declarations above.
        return {a.currentPoint(), a.currentDelay(), a.currentCount(), a.currentText(), a.currentDelayUnitIsMinutes()};
    }

    // Numbers go through sameNumber so that two NaN values count as equal. The text, which can be
    // long, is compared last and is reached only when everything else agrees.
    bool operator==(const ObservedFields& o) const
    {
        return sameNumber(point.x, o.point.x) && sameNumber(point.y, o.point.y) && sameNumber(delay, o.delay)
            && count == o.count && delayUnitIsMinutes == o.delayUnitIsMinutes && text == o.text;
    }
};

// One action of the current binding.
struct BoundAction
{
    AutoActionPtr action;
    // The field values last seen. They also follow changes that are not to be saved, so that such
    // a change is not mistaken for an edit at the next push.
    ObservedFields known;
    // Holds the save of this one action back for kSaveWindow; flushPendingSaves delivers it early.
    std::shared_ptr<LatestThrottle> throttle;
};

namespace {

// The colour is set as a palette role, not as a fixed value, so the label follows a change of the
// theme.
QLabel* secondaryLabel(const char* text, QWidget* parent)
{
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    QFont font = label->font();
    font.setPixelSize(11);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

}  // namespace

// The order matters. The run control comes before buildInterface, because buildToolbar places the
// widgets it owns. Undo, the run control and the run coordinator are hooked up last, when the
// list, the form and the first binding that their callbacks reach are in place.
ViewController::ViewController(EditorServices services, QWidget* parent)
    : QWidget(parent)
    , m_services(services)
    , m_runnerKey(newIdentifier())
    , m_undo(m_services)
{
    setObjectName("ViewController");
    m_undo.coordinator().onStacksChanged = [this] {
        if (onMenuStateChanged)
            onMenuStateChanged();
    };
    // Tells the outside which scenarios a step touched, found by comparing the snapshots from
    // before and after it. When the comparison gives no list, or an empty one, nothing is
    // reported.
    m_undo.coordinator().onStepRecorded = [this](const UndoSnapshot& before, const UndoSnapshot& after) {
        if (!onScenariosEdited)
            return;
        if (auto ids = changedScenarioIds(before, after); ids && !ids->empty())
            onScenariosEdited(*ids);
    };

    m_runControl = std::make_unique<RunControl>(m_services, runControlTab(), this);
    m_listEditing = std::make_unique<ActionListEditing>(m_services, listEditingTab());
    m_sequenceRecording = std::make_unique<SequenceRecordingControl>(m_services, sequenceRecorderTab());
    m_positionShift = std::make_unique<PositionShift>(m_services, positionShiftTab());
    m_transfer = std::make_unique<ScenarioTransfer>(
        m_services,
        ScenarioTransfer::Tab{.window = this,
                              .undo = m_undo.coordinator(),
                              .runnerKey = [this]() -> const std::string& { return m_runnerKey; },
                              .flushPendingSaves = [this] { flushPendingSaves(); },
                              .selectScenario = [this](const std::string& id) { selectScenario(id); },
                              .showFirstScenario =
                                  [this] {
                                      // The order is that of every move of the index: it is set,
                                      // stored as the last scenario, clamped by the title refresh,
                                      // and then bound.
                                      m_currentScenarioIndex = 0;
                                      saveLastScenarioId();
                                      refreshScenarioButtonTitle();
                                      refreshFlowModeButtonTitle();
                                      bindCurrentScenarioActions();
                                  }});

    buildInterface();
    m_undo.attach(undoTab());
    m_runControl->attach();
    subscribeRunCoordinator();
}

// Takes the tab apart from the outside in: undo first, then the run, then the observers. Edits
// still held by a throttle are delivered at the end, while the members that the save needs are
// still alive.
ViewController::~ViewController()
{
    m_undo.detach();
    // The run stops (and has returned) while the controls it shows its state in still exist.
    m_runControl.reset();
    m_bag.disposeAll();
    flushPendingSaves();
}

ActionListEditing::Tab ViewController::listEditingTab()
{
    // The helper gets callbacks instead of values, so each call sees the scenario, the selection
    // and the lock as they are at that moment. The written return type of runnerKey makes it hand
    // out a reference to the member; a plain lambda would return a copy.
    return ActionListEditing::Tab{
        .window = this,
        .undo = m_undo.coordinator(),
        .actions = [this] { return actions.valueOr({}); },
        .currentScenarioId = [this] { return currentScenarioId(); },
        .currentScenarioIndex = [this] { return m_currentScenarioIndex; },
        .isLocked = [this] { return isLockedByOtherRunner(); },
        .runnerKey = [this]() -> const std::string& { return m_runnerKey; },
        .flushPendingSaves = [this] { flushPendingSaves(); },
        .saveAsOwn = [this](const std::function<void()>& change) { changeAsOwn(change); },
        .bind = [this](std::optional<std::int64_t> row) { bindCurrentScenarioActions(row); },
        .bindKeepingSelection = [this] { bindKeepingSelection(); },
        .selectedRows = [this] { return selectedRows(); },
        .selectedRow = [this] { return selectedRow(); },
        .pickOnShow = [this](std::optional<std::string> id) { m_automaticPickFor = std::move(id); },
        .menuStateChanged =
            [this] {
                if (onMenuStateChanged)
                    onMenuStateChanged();
            },
    };
}

// The builder behind pickerWindowsHidden is created on first use, so asking for it here may be
// what creates it.
SequenceRecordingControl::Tab ViewController::sequenceRecorderTab()
{
    return SequenceRecordingControl::Tab{
        .view = this,
        .undo = m_undo.coordinator(),
        .runnerKey = [this]() -> const std::string& { return m_runnerKey; },
        .currentScenarioIndex = [this] { return m_currentScenarioIndex; },
        .actionCount = [this] { return actions.valueOr({}).size(); },
        .addEmptyScenario = [this] { addEmptyScenario(); },
        .flushPendingSaves = [this] { flushPendingSaves(); },
        .saveScenarioStore = [this] { saveScenarioStore(); },
        .bind = [this] { bindCurrentScenarioActions(); },
        .pickerWindowsHidden = [this] { return detailBuilder().picks.setPickerWindowsHidden; },
    };
}

PositionShift::Tab ViewController::positionShiftTab()
{
    return PositionShift::Tab{
        .view = this,
        .undo = m_undo.coordinator(),
        .runnerKey = [this]() -> const std::string& { return m_runnerKey; },
        .currentScenarioIndex = [this] { return m_currentScenarioIndex; },
        .isLocked = [this] { return isLockedByOtherRunner(); },
        .flushPendingSaves = [this] { flushPendingSaves(); },
        .withoutBindingSaves =
            [this](const std::function<void()>& change) {
                // While the count is above zero, boundFieldsChanged still takes in the new values
                // but starts no save; the one who makes the change saves the moved actions itself.
                // A count instead of a flag lets such changes nest: the inner one ends at 1, not
                // at 0.
                ++m_bindingSignalsHeld;
                change();
                --m_bindingSignalsHeld;
            },
        .bindKeepingSelection = [this] { bindKeepingSelection(); },
    };
}

EditorUndo::Tab ViewController::undoTab()
{
    return EditorUndo::Tab{
        .currentScenarioIndex = [this] { return m_currentScenarioIndex; },
        .selectedRow = [this] { return selectedRow(); },
        .isLocked = [this] { return isLockedByOtherRunner(); },
        .flushPendingSaves = [this] { flushPendingSaves(); },
        .changeAsOwn = [this](const std::function<void()>& change) { changeAsOwn(change); },
        .showRestored =
            [this](std::int64_t scenarioIndex, std::int64_t row) {
                // Undo may bring back a scenario with fewer scenarios or actions around it than
                // the numbers expect. The title refresh clamps the index and the bind clamps the
                // row: row 7 of a list of three selects row 2, and row -1 selects row 0.
                m_currentScenarioIndex = scenarioIndex;
                saveLastScenarioId();
                refreshScenarioButtonTitle();
                bindCurrentScenarioActions(row);
            },
    };
}

// Offers two ways to change the scenario that differ in the undo history.
// selectScenarioFromManager resets the baseline after the switch, while switchToScenario leaves
// the switch as a step and answers whether the scenario was found.
RunControl::Tab ViewController::runControlTab()
{
    return RunControl::Tab{
        .isRunning = isRunning,
        .currentScenarioId = [this] { return currentScenarioId(); },
        .currentScenarioIndex = [this] { return m_currentScenarioIndex; },
        .currentFlowModeIndex = [this] { return m_currentFlowModeIndex; },
        .actions = [this] { return actions.valueOr({}); },
        .runnerKey = [this]() -> const std::string& { return m_runnerKey; },
        .selectScenarioFromManager = [this](const std::string& id) { selectScenarioFromManager(id); },
        .switchToScenario = [this](const std::string& id) { return switchToScenario(id); },
        .selectFlowMode = [this](const std::string& id) { selectFlowMode(id); },
        .showRunningRow = [this](std::optional<std::int64_t> index) { showRunningRow(index); },
        .isSelectedTab = [this] { return isSelectedTab(); },
        .selectTab =
            [this](int index) {
                if (selectTabInContainer)
                    selectTabInContainer(index);
            },
        .reporter = [this] { return remoteReporter; },
        .stopAllRunners = [this](const std::string& reason) { stopAllRunners(reason); },
    };
}

// --- Interface

void ViewController::buildInterface()
{
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(14, 10, 14, 8);
    root->setSpacing(6);
    buildToolbar(*root);
    buildPanes(*root);

    m_bag.insert(observeNotificationOnMain<ViewController>(
        m_services.notifications, FlowModeStore::kDidChangeNotification, this, [this](const Notification&) {
            flowModeStoreDidChange();
        }));

    // The index is restored first, then the title refresh clamps it, and only then does the bind
    // read the scenario at it.
    restoreLastScenario();
    refreshScenarioButtonTitle();
    bindCurrentScenarioActions();
}

void ViewController::buildToolbar(QVBoxLayout& root)
{
    auto* top = new QHBoxLayout();
    top->setSpacing(6);
    root.addLayout(top);
    auto* second = new QHBoxLayout();
    root.addLayout(second);

    m_groupTab = new QTabBar(this);
    m_groupTab->setObjectName("groupTab");

    // The setup calls create the buttons and also the two labels that are looked up by name below,
    // so they have to run before any widget is placed.
    setupScenarioButton();
    styleSettingsButton();
    setupIconButtons();
    setupFlowModeButton();

    // The label has no member of its own. It is found by the object name that setupScenarioButton
    // gives it, so the name must be changed in both places or the lookup gives null. The same
    // holds for the flow mode label.
    top->addWidget(findChild<QLabel*>("scenarioLabel"));
    top->addWidget(m_scenarioButton);
    top->addStretch(1);
    top->addWidget(m_sharedScriptsButton);
    top->addWidget(m_tablesButton);
    top->addWidget(m_variablesButton);
    top->addWidget(m_settingsButton);

    RunControl& run = *m_runControl;
    second->addWidget(run.startButton());
    second->addWidget(run.datePicker());
    second->addWidget(run.statusLabel(), 1);
    second->addWidget(run.progressLabel());
    second->addWidget(findChild<QLabel*>("flowModeLabel"));
    second->addWidget(m_flowModeButton);

    auto* third = new QHBoxLayout();
    root.addLayout(third);
    third->addWidget(run.progressBar(), 1);
    root.addWidget(run.errorLabel());
}

void ViewController::buildPanes(QVBoxLayout& root)
{
    setupActionList();
    auto* split = new QSplitter(Qt::Horizontal, this);
    split->setObjectName("editorSplit");
    split->addWidget(m_tableView);
    split->addWidget(m_detailContainer);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 2);
    split->setChildrenCollapsible(false);
    // The forms' rows need about 480 pixels; the list takes the rest of the window's width.
    split->setSizes({580, 500});

    // The log pane below takes the height the user drags it to; closed, it gives it all back.
    setupLogPane();
    auto* logSplit = new QSplitter(Qt::Vertical, this);
    logSplit->setObjectName("editorLogSplit");
    logSplit->setChildrenCollapsible(false);
    auto* upper = new QWidget(logSplit);
    auto* upperLayout = new QVBoxLayout(upper);
    upperLayout->setContentsMargins(0, 0, 0, 0);
    upperLayout->addWidget(split, 1);
    auto* logRow = new QHBoxLayout();
    logRow->addWidget(m_logToggleButton);
    logRow->addStretch(1);
    upperLayout->addLayout(logRow);
    logSplit->addWidget(upper);
    logSplit->addWidget(m_logTextView);
    // With a factor of 0 against 1, a window that grows gives its new height to the panes above,
    // and the log keeps the height the user chose.
    logSplit->setStretchFactor(0, 1);
    logSplit->setStretchFactor(1, 0);
    logSplit->setSizes({560, kLogPaneHeight});
    root.addWidget(logSplit, 1);
}

void ViewController::setupScenarioButton()
{
    m_groupTab->hide();
    m_scenarioButton = new QPushButton(this);
    m_scenarioButton->setObjectName("scenarioButton");
    m_scenarioButton->setToolTip(QString::fromUtf8(kManageScenarios));
    m_scenarioButton->setMinimumWidth(200);
    auto* label = secondaryLabel(kScenarioLabel, this);
    label->setObjectName("scenarioLabel");
    // The built-in menu is the fallback for a tab whose owner has set no scenario manager
    // callback. The callback is looked up at the click, so it may be set after the tab was built.
    connect(m_scenarioButton, &QPushButton::clicked, this, [this] {
        if (onShowScenarioManager)
            onShowScenarioManager();
        else
            showScenarioMenu();
    });

    // A change's author is known only while it is posted; the handling waits for the main queue.
    QPointer<ViewController> weak(this);
    m_bag.insert(
        m_services.notifications.addObserver(ScenarioStore::kDidChangeNotification, [weak, this](const Notification&) {
            // The notification may arrive on any thread that saves. Here the tab's address is only
            // compared; everything that touches the tab waits for the main queue and goes through
            // the weak pointer. The comparison cannot wait as well, since changeAsOwn has put the
            // mark back by then.
            bool causedHere = g_savingEditor == this;
            MainQueue::post([weak, causedHere] {
                if (weak)
                    weak->scenarioStoreDidChange(causedHere);
            });
        }));
}

void ViewController::styleSettingsButton()
{
    m_settingsButton = new QToolButton(this);
    m_settingsButton->setObjectName("settingsButton");
    m_settingsButton->setAutoRaise(true);
    QIcon gear = themedIcon({"preferences-system", "emblem-system", "preferences-other"});
    if (!gear.isNull()) {
        m_settingsButton->setIcon(gear);
        m_settingsButton->setIconSize(QSize(18, 18));
        // An image says nothing to a screen reader, so the words that would otherwise be the
        // button's text go into its description.
        m_settingsButton->setAccessibleDescription(QString::fromUtf8(kSettingsDescription));
    } else {
        m_settingsButton->setText(QString::fromUtf8(kSettingsTooltip));
    }
    m_settingsButton->setToolTip(QString::fromUtf8(kSettingsTooltip));
    connect(m_settingsButton, &QToolButton::clicked, this, [this] {
        if (onSettings)
            onSettings();
    });
}

void ViewController::setupIconButtons()
{
    struct Member
    {
        // Points at the tab's own member for the button, so the loop below can store there what it
        // creates.
        QToolButton** field;
        const char* objectName;
        const char* tooltip;
        std::initializer_list<const char*> icons;
        const char* label;
    };

    const Member members[] = {
        {&m_variablesButton, "variablesButton", "Manage variables", {"accessories-dictionary"}, "Variables"},
        {&m_tablesButton, "tablesButton", "Manage tables", {"x-office-spreadsheet"}, "Tables"},
        {&m_sharedScriptsButton, "sharedScriptsButton", "Manage shared scripts", {"text-x-script"}, "Shared Scripts"},
    };
    for (const auto& m : members) {
        auto* button = new QToolButton(this);
        button->setObjectName(m.objectName);
        button->setToolTip(QString::fromUtf8(m.tooltip));
        QIcon icon = themedIcon(m.icons);
        if (!icon.isNull()) {
            button->setIcon(icon);
            button->setIconSize(QSize(18, 18));
            button->setAutoRaise(true);
            button->setAccessibleDescription(QString::fromUtf8(m.label));
        } else {
            // Without an image the button shows its label as a bordered text button.
            button->setText(QString::fromUtf8(m.label));
        }
        // The library windows open from here once they exist.
        button->setEnabled(false);
        *m.field = button;
    }
    // Here the callback is checked once, while the button is built: a tab made without showTables
    // keeps a disabled tables button.
    if (m_services.showTables) {
        m_tablesButton->setEnabled(true);
        connect(m_tablesButton, &QToolButton::clicked, this, [this] { m_services.showTables(); });
    }
    // The pairs hold pointers to members, not the callbacks themselves. Each click reads the
    // callback afresh, so it may be set or replaced after the buttons are built, and a click
    // before that does nothing.
    for (const auto& entry : {std::pair{m_variablesButton, &ViewController::onVariables},
                              std::pair{m_sharedScriptsButton, &ViewController::onSharedScripts}}) {
        QToolButton* button = entry.first;
        auto open = entry.second;  // a plain copy: a lambda may not capture a structured binding
        button->setEnabled(true);
        // Copied into the capture: clang 14 cannot capture a structured binding itself.
        connect(button, &QToolButton::clicked, this, [this, open = open] {
            if (this->*open)
                (this->*open)();
        });
    }
}

void ViewController::setupFlowModeButton()
{
    m_flowModeButton = new QPushButton(this);
    m_flowModeButton->setObjectName("flowModeButton");
    m_flowModeButton->setToolTip(QString::fromUtf8(kManageFlowModes));
    m_flowModeButton->setMinimumWidth(140);
    QFont font = m_flowModeButton->font();
    // A small control's text, as the flow-mode label beside it.
    font.setPixelSize(11);
    m_flowModeButton->setFont(font);
    auto* label = secondaryLabel(kFlowModeLabel, this);
    label->setObjectName("flowModeLabel");
    connect(m_flowModeButton, &QPushButton::clicked, this, [this] {
        if (onShowFlowModeManager)
            onShowFlowModeManager();
        else
            showFlowModeMenu();
    });
    refreshFlowModeButtonTitle();
}

// Builds the list and the empty container of the detail pane. The form itself is put in by
// showDetailForSelection, which needs both the table's selection model and the container's layout
// from here.
void ViewController::setupActionList()
{
    m_tableView = new ActionTableView(this);
    m_tableView->setObjectName("tableView");
    m_rows = new ActionListItemModel(m_tableView);
    m_tableView->setModel(m_rows);
    m_tableView->setMinimumWidth(320);
    setupContextMenu();
    // Asked whenever a drag is about to start, so a run that begins later locks the list without
    // any further call.
    m_tableView->canStartDrag = [this] {
        return !isLockedByOtherRunner();
    };
    m_tableView->onDrop = [this](const std::vector<std::string>& items, std::int64_t row) {
        m_listEditing->acceptDrop(items, row);
    };
    m_tableView->onSelectionChanged = [this] {
        showDetailForSelection();
        if (onMenuStateChanged)
            onMenuStateChanged();
    };

    m_detailContainer = new AppearanceAwareContainer(this);
    m_detailContainer->setObjectName("detailContainer");
    m_detailContainer->setMinimumWidth(kDetailMinimumWidth);
    auto* detailLayout = new QVBoxLayout(m_detailContainer);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    QPointer<ViewController> weak(this);
    // A form is built with the palette of the moment, so after a change of appearance it is built
    // anew instead of being recoloured.
    m_detailContainer->onAppearanceChange = [weak] {
        if (weak)
            weak->showDetailForSelection();
    };
}

void ViewController::setupLogPane()
{
    m_logToggleButton = new QToolButton(this);
    m_logToggleButton->setObjectName("logToggleButton");
    m_logToggleButton->setText("Log");
    m_logToggleButton->setCheckable(true);
    m_logToggleButton->setAutoRaise(true);
    m_logTextView = new QPlainTextEdit(this);
    m_logTextView->setObjectName("logTextView");
    m_logTextView->setReadOnly(true);
    // Oldest lines are dropped beyond this number. It counts text blocks, which is why showLog
    // turns each line break into a block.
    m_logTextView->setMaximumBlockCount(static_cast<int>(AppLogger::maxLines));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPixelSize(11);
    m_logTextView->setFont(mono);
    m_logTextView->setMinimumHeight(kLogPaneMinimumHeight);
    connect(m_logToggleButton, &QToolButton::toggled, this, [this](bool open) { setLogOpen(open); });
    // With no stored value the log starts closed. If it was open, checking the button fires
    // toggled and setLogOpen runs. If it was closed, the button does not change and nothing fires,
    // so the visibility has to be set by hand below.
    bool open = m_services.preferences.boolValue(kIsLogOpenKey).value_or(false);
    m_logToggleButton->setChecked(open);
    m_logTextView->setVisible(open);
    m_bag.insert(observeOnMain<std::string, ViewController>(
        m_services.logger.logText, this, [this](const std::string& text) { showLog(text); }));
}

// Asks whether the pane would show if the tab did. Plain visibility would answer no for an open
// log in a tab that is in the background.
bool ViewController::isLogOpen() const
{
    return m_logTextView->isVisibleTo(this);
}

void ViewController::setLogOpen(bool open)
{
    // Called from outside with a new state, this fires toggled, which enters the method a second
    // time with the same value. The second call finds the button already right and goes no deeper;
    // both calls then write the same state.
    if (m_logToggleButton->isChecked() != open)
        m_logToggleButton->setChecked(open);
    m_logTextView->setVisible(open);
    m_services.preferences.set(kIsLogOpenKey, open);
}

// --- Scenario choice

std::optional<std::string> ViewController::currentScenarioId() const
{
    if (auto heading = headingAt(m_services.scenarios, m_currentScenarioIndex))
        return heading->id;
    return std::nullopt;
}

// Without a current scenario the identifier stored before is kept, so an empty store does not wipe
// it.
void ViewController::saveLastScenarioId()
{
    auto id = currentScenarioId();
    if (!id)
        return;
    m_services.preferences.set(kLastScenarioIdKey, *id);
    m_services.registry.save();
}

// The choice is kept as an identifier because positions shift when scenarios are added or removed.
// A missing or unknown identifier leads to the first scenario.
void ViewController::restoreLastScenario()
{
    auto id = m_services.preferences.stringValue(kLastScenarioIdKey);
    m_currentScenarioIndex = 0;
    if (!id)
        return;
    if (auto index = flatIndexOf(m_services.scenarios, *id))
        m_currentScenarioIndex = *index;
}

// An unknown identifier changes nothing. Resetting the baseline after the switch makes later steps
// count from the scenario now shown.
void ViewController::selectScenario(const std::string& id)
{
    if (auto index = flatIndexOf(m_services.scenarios, id)) {
        makeScenarioCurrent(*index);
        m_undo.coordinator().resetBaseline();
    }
}

void ViewController::makeScenarioCurrent(std::int64_t index)
{
    // An edit still waiting is a step of its own, taken before the switch.
    flushPendingSaves();
    // Read before the bind below replaces it: recordScenarioSwitch needs the old identifier to see
    // whether the binding moved at all.
    const std::string previous = m_boundScenarioId;
    m_currentScenarioIndex = index;
    saveLastScenarioId();
    refreshScenarioButtonTitle();
    bindCurrentScenarioActions();
    recordScenarioSwitch(previous);
}

// Records a step only when the binding moved to another scenario and that one has actions.
// Rebinding the same scenario, or moving to an empty one, adds nothing to the history.
void ViewController::recordScenarioSwitch(const std::string& previousScenarioId)
{
    // The coordinator itself records nothing while an undo or redo is being applied.
    if (m_boundScenarioId != previousScenarioId && !actions.valueOr({}).empty())
        m_undo.coordinator().recordChange();
}

// Choosing the scenario that is already shown does nothing; going on would bind it again and lose
// the selected row.
void ViewController::selectScenarioFromManager(const std::string& id)
{
    auto index = flatIndexOf(m_services.scenarios, id);
    if (!index || *index == m_currentScenarioIndex)
        return;
    selectScenario(id);
}

void ViewController::showScenarioMenu()
{
    auto* menu = new QMenu(this);
    // popup returns at once and leaves the menu open, so the menu has to delete itself when it
    // closes.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName("scenarioMenu");
    auto all = m_services.scenarios.allScenarios();
    for (std::size_t i = 0; i < all.size(); ++i) {
        QAction* item = menu->addAction(QString::fromStdString(all[i].name));
        item->setCheckable(true);
        item->setChecked(static_cast<std::int64_t>(i) == m_currentScenarioIndex);
        // The item carries the identifier, not the position, so a change of the store while the
        // menu is open cannot make it pick a neighbour.
        std::string id = all[i].id;
        connect(item, &QAction::triggered, this, [this, id] { selectScenarioFromManager(id); });
    }
    menu->addSeparator();
    menu->addAction(QString::fromUtf8(kNewScenarioItem), this, [this] { addEmptyScenario(); });
    QAction* duplicate
        = menu->addAction(QString::fromUtf8(kDuplicateScenarioItem), this, [this] { duplicateCurrentScenario(); });
    duplicate->setEnabled(currentScenarioId().has_value());
    menu->popup(m_scenarioButton->mapToGlobal(QPoint(0, m_scenarioButton->height())));
}

void ViewController::showFlowModeMenu()
{
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setObjectName("flowModeMenu");
    auto modes = m_services.flowModes.flowModes();
    for (std::size_t i = 0; i < modes.size(); ++i) {
        QAction* item = menu->addAction(QString::fromStdString(modes[i]->name()));
        item->setCheckable(true);
        item->setChecked(static_cast<std::int64_t>(i) == m_currentFlowModeIndex);
        auto index = static_cast<std::int64_t>(i);
        // This item carries a position. Should the list of modes have shrunk while the menu was
        // open, the title refresh clamps it into range.
        connect(item, &QAction::triggered, this, [this, index] {
            m_currentFlowModeIndex = index;
            refreshFlowModeButtonTitle();
        });
    }
    // An empty menu is never shown and so never closes, which means it would not delete itself.
    if (modes.empty()) {
        delete menu;
        return;
    }
    menu->popup(m_flowModeButton->mapToGlobal(QPoint(0, m_flowModeButton->height())));
}

// An unknown identifier leaves the chosen flow mode as it was.
void ViewController::selectFlowMode(const std::string& id)
{
    auto modes = m_services.flowModes.flowModes();
    for (std::size_t i = 0; i < modes.size(); ++i)
        if (modes[i]->id() == id) {
            m_currentFlowModeIndex = static_cast<std::int64_t>(i);
            refreshFlowModeButtonTitle();
            return;
        }
}

// Does more than write the title: it also brings the current index into range. With three
// scenarios, index 4 becomes 2. Code that moves the index calls this before binding, because the
// bind gives up on an index out of range. In an empty store the index is left alone and the button
// offers the manager.
void ViewController::refreshScenarioButtonTitle()
{
    const auto count = static_cast<std::int64_t>(m_services.scenarios.scenarioCount());
    if (count == 0) {
        m_scenarioButton->setText(QString::fromUtf8(kManageScenarios));
        return;
    }
    m_currentScenarioIndex = std::clamp<std::int64_t>(m_currentScenarioIndex, 0, count - 1);
    auto heading = headingAt(m_services.scenarios, m_currentScenarioIndex);
    m_scenarioButton->setText(QString::fromStdString(heading ? heading->name : std::string()));
}

void ViewController::refreshFlowModeButtonTitle()
{
    if (!m_flowModeButton)
        return;
    auto modes = m_services.flowModes.flowModes();
    if (modes.empty()) {
        m_flowModeButton->setText(QString::fromUtf8(kManageFlowModes));
        return;
    }
    // The same clamp as for scenarios: if the last of three modes was chosen and one is removed,
    // index 2 becomes 1.
    m_currentFlowModeIndex
        = std::clamp<std::int64_t>(m_currentFlowModeIndex, 0, static_cast<std::int64_t>(modes.size()) - 1);
    m_flowModeButton->setText(QString::fromStdString(modes[static_cast<std::size_t>(m_currentFlowModeIndex)]->name()));
}

// Brings the tab back in line after any save of the scenario store. There are three outcomes: the
// bound scenario only moved, and index and title follow; its list of actions differs, and it is
// bound again with the selected row kept; or it is gone, and the first scenario takes its place.
// causedHere says whether this tab made the change.
void ViewController::scenarioStoreDidChange(bool causedHere)
{
    if (!m_scenarioButton)
        return;
    // An edit of this tab still waiting is its own step, not part of the change made elsewhere.
    flushPendingSaves();
    // The editor follows its scenario by identifier, so that edits never land in another one.
    std::optional<std::int64_t> found;
    bool sameActions = false;
    const auto bound = actions.valueOr({});
    // Looks for the bound scenario by identifier and stops at the first match. If it was at
    // position 2 and the one before it was removed, it is found at 1 with the same actions, so the
    // form and the selection stay untouched.
    visitScenarios(m_services.scenarios, [&](const Scenario& s, std::int64_t position) {
        if (s.id != m_boundScenarioId)
            return true;
        found = position;
        sameActions = s.actions == bound;
        return false;
    });
    // A change made elsewhere becomes part of this tab's baseline, never a step of its own.
    if (!causedHere)
        m_undo.coordinator().resetBaseline();
    const std::string previous = m_boundScenarioId;
    bool rebind = false;
    if (found) {
        m_currentScenarioIndex = *found;
        rebind = !sameActions;
    } else {
        m_currentScenarioIndex = 0;
        rebind = true;
    }
    refreshScenarioButtonTitle();
    if (rebind) {
        if (!found)
            saveLastScenarioId();
        // Read before the bind, which replaces the selection. When nothing was selected this is
        // -1, which the bind turns into row 0.
        std::int64_t row = selectedRow();
        bindCurrentScenarioActions(found ? std::optional<std::int64_t>(row) : std::nullopt);
        // Its own scenario is gone: the one it shows now is made current, a step of its own.
        if (!found)
            recordScenarioSwitch(previous);
    }
    // One case leaves the baseline alone: the tab's own change that needed no new binding. After a
    // rebind the next step has to be measured from the list that is now shown.
    if (!causedHere || rebind)
        m_undo.coordinator().resetBaseline();
}

// The form is rebuilt too, since its builder is given the flow mode store and may show what is in
// it.
void ViewController::flowModeStoreDidChange()
{
    refreshFlowModeButtonTitle();
    showDetailForSelection();
}

void ViewController::saveScenarioStore()
{
    changeAsOwn([this] { m_services.scenarios.save(); });
}

// Marks every store change made inside the call as this tab's own. This works because the store
// posts on the thread that saves, so the observer reads the mark before the call returns.
void ViewController::changeAsOwn(const std::function<void()>& change)
{
    const void* previous = std::exchange(g_savingEditor, this);
    change();
    // Puts back the earlier mark instead of clearing it: when one such call runs inside another,
    // the rest of the outer one still counts as its editor's own.
    g_savingEditor = previous;
}

// The rows come in the selection model's order, which need not be ascending.
std::vector<std::int64_t> ViewController::selectedRows() const
{
    std::vector<std::int64_t> rows;
    for (const auto& index : m_tableView->selectionModel()->selectedRows())
        rows.push_back(index.row());
    return rows;
}

// A bind leaves a single row selected, so the rows are noted before it and selected again after
// it. They are kept by number, so this suits changes that leave the order of the actions alone. If
// nothing was selected, the row the bind chose stays.
void ViewController::bindKeepingSelection()
{
    const std::vector<std::int64_t> selected = selectedRows();
    bindCurrentScenarioActions();
    if (!selected.empty()) {
        QSignalBlocker block(m_tableView);
        QItemSelection selection;
        for (auto row : selected) {
            QModelIndex index = m_tableView->model()->index(static_cast<int>(row), kNameColumn);
            selection.select(index, index);
        }
        m_tableView->selectionModel()->select(selection,
                                              QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // The view's signals were blocked while the rows were put back, so the form is brought up to
    // date by hand.
    showDetailForSelection();
}

// --- Binding

void ViewController::flushPendingSaves()
{
    // Copies: a delivered save may rebind and replace the list.
    auto bound = m_bound;
    for (auto& b : bound)
        b->throttle->flush();
    // What follows is an operation of its own.
    closeEditGroup();
}

// Makes the list, the form and the field subscriptions belong to the scenario at the current
// index. The steps depend on each other: waiting edits are saved under the old binding, the old
// subscriptions end, the fields are restored from the store, and only then are they read and
// watched. The row asked for is clamped into the new list, and an absent one means the first.
void ViewController::bindCurrentScenarioActions(std::optional<std::int64_t> selectingRow)
{
    const auto count = static_cast<std::int64_t>(m_services.scenarios.scenarioCount());
    const bool inRange = m_currentScenarioIndex >= 0 && m_currentScenarioIndex < count;
    // An index out of range while scenarios exist keeps the present binding and only rebuilds the
    // form. With no scenarios at all the method goes on and binds an empty list.
    if (!inRange && count > 0) {
        showDetailForSelection();
        return;
    }

    // Edits still held in their window are saved before their subscriptions end.
    flushPendingSaves();
    std::vector<AutoActionPtr> list;
    std::optional<Scenario> scenario = inRange ? m_services.scenarios.scenarioAt(m_currentScenarioIndex) : std::nullopt;
    if (scenario) {
        list = scenario->actions;
        // This identifier, not the index, is what the undo steps and scenarioStoreDidChange go by
        // until the next bind.
        m_boundScenarioId = scenario->id;
    } else {
        m_boundScenarioId.clear();
    }

    // The old throttles and subscriptions go before restoreFromStore writes to the fields, so this
    // tab's old binding does not hear those writes. Other tabs still do, and for them the count
    // below is raised.
    m_bound.clear();
    m_actionsBag = std::make_unique<DisposeBag>();
    actions.push(list);

    // Bringing the actions up to date from the action store is no edit: it saves nothing and records
    // no step, here or in another tab that shows the same actions.
    ++g_restoringActions;
    restoreFromStore(list, m_services.actions, m_services.preferences);
    --g_restoringActions;

    QPointer<ViewController> weak(this);
    const std::thread::id mainThread = std::this_thread::get_id();
    ActionStore* store = &m_services.actions;
    m_bound.reserve(list.size());
    for (const auto& action : list) {
        auto bound = std::make_shared<BoundAction>();
        bound->action = action;
        // Taken after the restore, so the first real edit is compared with the values the store
        // holds.
        bound->known = ObservedFields::of(*action);
        // The throttle keeps the action itself and a plain pointer to the store. If a held save is
        // delivered when the tab is already gone, the action is still saved, though no undo step
        // is recorded for it.
        bound->throttle = std::make_shared<LatestThrottle>(m_services.scheduler, kSaveWindow, [weak, action, store] {
            if (weak)
                weak->actionFieldsDidChange(action);
            else
                store->save(*action);
        });
        m_bound.push_back(bound);
        // A delivery that waited in the main queue may arrive after another bind. The weak pointer
        // no longer resolves then, and the outdated signal is dropped.
        std::weak_ptr<BoundAction> weakBound = bound;
        // Only later pushes: the values the fields hold now are what was just read, no change.
        auto signal = [weak, weakBound, mainThread] {
            auto deliver = [weak, weakBound] {
                auto b = weakBound.lock();
                if (weak && b)
                    weak->boundFieldsChanged(*b);
            };
            // On the binding thread the change is handled at once, inside the push. That is what
            // lets boundFieldsChanged see g_restoringActions and m_bindingSignalsHeld while they
            // are still raised; queued, it would run after they had dropped. Pushes from other
            // threads have to wait for the main queue, since the tab's state belongs to the main
            // thread.
            if (std::this_thread::get_id() == mainThread)
                deliver();
            else
                MainQueue::post(deliver);
        };
        m_actionsBag->insert(action->point.subscribeChanges([signal](const Point&) { signal(); }));
        m_actionsBag->insert(action->delay.subscribeChanges([signal](const double&) { signal(); }));
        m_actionsBag->insert(action->count.subscribeChanges([signal](const std::int64_t&) { signal(); }));
        m_actionsBag->insert(action->text.subscribeChanges([signal](const std::string&) { signal(); }));
        m_actionsBag->insert(action->delayUnitIsMinutes.subscribeChanges([signal](const bool&) { signal(); }));
    }

    reloadTable();
    if (!list.empty()) {
        std::int64_t row = selectingRow.value_or(0);
        // In a list of four, row 9 becomes 3 and row -1 becomes 0.
        row = std::max<std::int64_t>(0, std::min<std::int64_t>(row, static_cast<std::int64_t>(list.size()) - 1));
        selectRow(row);
    }
    // The pane is rebuilt even when the selection stayed the same row of a new list.
    showDetailForSelection();
    // A tab that now shows the running scenario is locked, one that left it is free again.
    updateEditLock(m_services.runCoordinator.activeScenarioId.valueOr(std::nullopt));
}

void ViewController::boundFieldsChanged(BoundAction& bound)
{
    // A value pushed again, or pushed and pushed back before this ran, is no change.
    ObservedFields now = ObservedFields::of(*bound.action);
    if (now == bound.known)
        return;
    // The new values are noted even when no save follows. If a restore moves the delay from 1 to
    // 2, a later push of 2 is no change, and a later push of 1 is an edit.
    bound.known = std::move(now);
    if (g_restoringActions > 0 || m_bindingSignalsHeld > 0)
        return;
    bound.throttle->signal();
}

// Reached when a throttle delivers, so the store and the undo history both take the edit at that
// point and not at each single push.
void ViewController::actionFieldsDidChange(const AutoActionPtr& action)
{
    m_services.actions.save(*action);
    recordEdit();
}

// Gathers the edits of one event into one step. The first call records the step and opens the
// group, later calls add to it, and the queued close adds the rest. An action that reports three
// edits during one click thus gives one step to undo. When the coordinator records nothing, no
// group is opened.
void ViewController::recordEdit()
{
    if (m_editGroupOpen) {
        m_undo.coordinator().amendLastStep({m_boundScenarioId});
        return;
    }
    // The step is taken at once, so that it holds only what this tab changed; the rest of the
    // event's changes join it when the event is over.
    if (!m_undo.coordinator().recordChange())
        return;
    m_editGroupOpen = true;
    // A queued call runs once the present handler has returned to the event loop, and Qt drops it
    // if the tab is destroyed before that.
    QMetaObject::invokeMethod(
        this, [this] { closeEditGroup(); }, Qt::QueuedConnection);
}

void ViewController::closeEditGroup()
{
    // Only the edited scenario: a change another tab made meanwhile is that tab's step.
    if (std::exchange(m_editGroupOpen, false))
        m_undo.coordinator().amendLastStep({m_boundScenarioId});
}

void ViewController::reloadTable()
{
    QSignalBlocker block(m_tableView);
    // The rows are drawn from the list when they come into view: nothing here grows with it.
    m_rows->setActions(actions.valueOr({}));
    // The running row has a widget besides its drawn cell, and that widget has to be made again
    // for the new list.
    if (m_currentRunningIndex)
        reloadRow(*m_currentRunningIndex);
}

// Redraws one row and, if it is the running one, gives it a fresh widget. Rows out of range are
// ignored, so a running index left over from a longer list does no harm.
void ViewController::reloadRow(std::int64_t row)
{
    if (row < 0 || row >= m_tableView->rowCount())
        return;
    m_rows->rowsChanged(row, row);
    const QModelIndex index = m_rows->index(static_cast<int>(row), kNameColumn);
    // The running row alone has a view of its own, for its ring that fills over the delay. It is
    // never reused: each reload makes it anew with the state of the moment. The table deletes an
    // old view later, so it is hidden now and never shows through.
    if (QWidget* old = m_tableView->indexWidget(index)) {
        old->hide();
        m_tableView->setIndexWidget(index, nullptr);
    }
    const auto state = m_rows->rowState(row);
    // A row that has stopped running ends here: its widget is gone and it is drawn like the
    // others.
    if (!state || !state->running)
        return;
    auto* rowView = new ActiveRowView();
    rowView->setObjectName("actionRow");
    rowView->isActive = true;
    // Clicks, drags and the context menu reach the list through the row as through any other.
    rowView->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* layout = new QHBoxLayout(rowView);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* cell = new ActionListCellView(rowView);
    cell->setObjectName("actionCell");
    layout->addWidget(cell);
    cell->configure(*state);
    m_tableView->setIndexWidget(index, rowView);
}

void ViewController::setCurrentRunningIndex(std::optional<std::int64_t> index)
{
    // Without this check, a repeated report of the same index would rebuild the row's widget and
    // start its ring anew.
    if (m_currentRunningIndex == index)
        return;
    auto previous = std::exchange(m_currentRunningIndex, index);
    // The model has to know the new index before the rows are reloaded, because reloadRow asks it
    // which row is running. Going from 2 to 3, row 2 then loses its widget and row 3 gets one.
    m_rows->setRunningIndex(index);
    if (previous)
        reloadRow(*previous);
    if (index)
        reloadRow(*index);
}

// Reduces a selection to one row. The current row wins if it is selected; it need not be, as a
// Ctrl+click can deselect the row it lands on. Otherwise the last entry of the selection counts,
// and -1 stands for no selection.
std::int64_t ViewController::selectedRow() const
{
    auto rows = m_tableView->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return -1;
    int current = m_tableView->currentIndex().row();
    for (const auto& r : rows)
        if (r.row() == current)
            return current;
    return rows.last().row();
}

// A row out of range just clears the selection. The view's signals are blocked meanwhile, so
// callers refresh the form themselves.
void ViewController::selectRow(std::int64_t row)
{
    // Through the selection model: the view's own row selection follows the keyboard modifiers
    // held at the moment, and Ctrl+Z would toggle the row instead of selecting it.
    QSignalBlocker block(m_tableView);
    QItemSelectionModel* selection = m_tableView->selectionModel();
    selection->clearSelection();
    if (row >= 0 && row < m_tableView->rowCount()) {
        QModelIndex index = m_tableView->model()->index(static_cast<int>(row), kNameColumn);
        // Moves the current row without touching the selection, which the next line sets.
        // selectedRow and the arrow keys both go by the current row.
        selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
        selection->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        m_tableView->scrollTo(index);
    }
}

void ViewController::showDetailForSelection()
{
    // A pick started from the old form ends with it: the windows come back and the grab goes.
    if (m_services.pickers)
        m_services.pickers->activePick().cancelActive();
    // The old form may be in the middle of one of its own signals: it leaves the container now
    // and is deleted once that signal is over.
    if (m_detailContent) {
        m_detailContent->hide();
        m_detailContent->setParent(nullptr);
        m_detailContent->deleteLater();
    }
    m_detailBag = std::make_unique<DisposeBag>();
    auto rows = m_tableView->selectionModel()->selectedRows();
    auto list = actions.valueOr({});
    AutoActionPtr shown;
    if (rows.size() == 1 && rows.first().row() < static_cast<int>(list.size()))
        shown = list[static_cast<std::size_t>(rows.first().row())];
    const QPalette palette = m_detailContainer->palette();
    m_detailContent = rows.size() >= 2
        ? detailBuilder().multiSelectionPlaceholder(static_cast<int>(rows.size()), palette)
        : detailBuilder().build(shown, *m_detailBag, palette);
    m_detailContainer->layout()->addWidget(m_detailContent);
    // The splitter gives the pane at least what its form needs, also once the texts posted to
    // its rows have come; the list gives up the rest.
    QPointer<QWidget> container(m_detailContainer);
    QPointer<QWidget> content(m_detailContent);
    auto fitPane = [container, content] {
        if (container && content && content->parentWidget() == container)
            container->setMinimumWidth(std::max(kDetailMinimumWidth, content->minimumSizeHint().width()));
    };
    fitPane();
    followLayout(*m_detailContent, fitPane);
    m_detailContent->show();
    // A new form goes under the lock's cover, never above it.
    if (m_detailLockOverlay)
        m_detailLockOverlay->raise();
    if (m_automaticPickFor && shown && shown->id() == *m_automaticPickFor) {
        m_automaticPickFor.reset();
        const bool point = shown->type().kind == ActionType::Kind::click;
        QPointer<QAbstractButton> button
            = point ? detailBuilder().lastPointPickButton : detailBuilder().lastScanAreaPickButton;
        QPointer<QWidget> form = m_detailContent;
        // Once the new pane is laid out; only a button of this form, on the screen and usable.
        QTimer::singleShot(0, this, [button, form] {
            if (button && form && form->isAncestorOf(button) && button->isVisible() && button->isEnabled())
                button->click();
        });
    }
}

// Creates the builder on first use and keeps it for the life of the tab. The services hold
// pointers to the stores, so those must outlive the tab. The callbacks hold the tab weakly and do
// nothing once it is gone.
ActionDetailBuilder& ViewController::detailBuilder()
{
    if (m_detailBuilder)
        return *m_detailBuilder;
    ActionDetailServices services{m_services.actions, m_services.notifications};
    services.scenarios = &m_services.scenarios;
    services.flowModes = &m_services.flowModes;
    services.sharedScripts = m_services.sharedScripts;
    services.variables = m_services.variables;
    services.tables = &m_services.tables;
    services.templates = &m_services.templates;
    services.snapshots = &m_services.snapshots;
    services.capture = m_services.capture;
    // Without a variable store the lookup stays unset, and a known store answers nothing for an
    // identifier it does not have.
    if (VariableStore* variables = m_services.variables)
        services.variableKey = [variables](const std::string& id) -> std::optional<std::string> {
            if (auto v = variables->variable(id))
                return v->key;
            return std::nullopt;
        };
    AppLogger* logger = &m_services.logger;
    services.log = [logger](const std::string& line) {
        logger->log(line);
    };
    QPointer<ViewController> weak(this);
    // A new name or a toggled state shows in the list, so the rows are redrawn before the edit is
    // recorded. The form stays, which keeps the cursor in the field being typed in.
    auto rowsChanged = [weak] {
        if (!weak)
            return;
        weak->refreshRows();
        weak->recordEdit();
    };
    services.onActionRenamed = rowsChanged;
    services.onActionDisabledToggled = rowsChanged;
    services.onActionTypeChanged = [weak] {
        if (!weak)
            return;
        weak->refreshRows();
        // Another type has other fields, so the form must be replaced as well, not only the row.
        weak->showDetailForSelection();
        weak->recordEdit();
    };
    services.onScenarioFileChanged = [weak] {
        if (!weak)
            return;
        // Saved as this tab's own change, so that scenarioStoreDidChange does not treat it as one
        // made elsewhere and reset the baseline.
        weak->saveScenarioStore();
        weak->refreshRows();
        weak->recordEdit();
    };
    services.onManageTables = m_services.showTables;
    if (m_services.pickers)
        usePickers(services, *m_services.pickers);
    m_detailBuilder = std::make_unique<ActionDetailBuilder>(std::move(services));
    return *m_detailBuilder;
}

void ViewController::refreshRows()
{
    // Rows are drawn from the actions, so redrawing them in place keeps the selection.
    m_rows->rowsChanged(0, m_tableView->rowCount() - 1);
    // The running row's view is made anew only when what it shows changed: its ring goes on.
    if (m_currentRunningIndex) {
        const auto* rowView = m_tableView->indexWidget(m_rows->index(static_cast<int>(*m_currentRunningIndex), 0));
        const auto* cell
            = rowView ? dynamic_cast<const ActionListCellView*>(rowView->findChild<QWidget*>("actionCell")) : nullptr;
        // Covers both a missing widget and one whose content is out of date. Renaming the running
        // action rebuilds its row, while renaming another one leaves the ring alone.
        if (!cell || cell->state() != m_rows->rowState(*m_currentRunningIndex))
            reloadRow(*m_currentRunningIndex);
    }
}

// --- Scenarios

void ViewController::addEmptyScenario()
{
    // The new name is the prefix followed by the current scenario's name, or by the default when
    // there is none. It is not checked against the names in use.
    std::string base = kDefaultScenarioBase;
    if (auto current = headingAt(m_services.scenarios, m_currentScenarioIndex))
        base = current->name;
    std::string name = kNewScenarioPrefix + base;

    flushPendingSaves();
    m_services.scenarios.withTree([&](std::vector<ScenarioNode>& tree) {
        tree.emplace_back(Scenario{newIdentifier(), name, {}});
    });
    saveScenarioStore();
    // The new scenario was appended at the end of the tree, so it holds the last position: when
    // five become six, the index is 5.
    m_currentScenarioIndex = static_cast<std::int64_t>(m_services.scenarios.scenarioCount()) - 1;
    saveLastScenarioId();
    refreshScenarioButtonTitle();
    bindCurrentScenarioActions();
    // Recorded directly, because recordScenarioSwitch skips a scenario without actions and the new
    // one has none.
    m_undo.coordinator().recordChange();
    m_services.logger.log(kScenarioAddedLog + name);
}

// Tries the plain copy name first and then numbers it from 2: if both the copy name and its " 2"
// form are taken, the answer ends in " 3". The names in use are finite, so the loop ends.
std::string ViewController::uniqueCopyName(const std::string& name) const
{
    std::unordered_set<std::string> names;
    visitScenarios(m_services.scenarios, [&](const Scenario& s, std::int64_t) {
        names.insert(s.name);
        return true;
    });
    std::string base = QString::fromUtf8(kCopyFormat).arg(QString::fromStdString(name)).toStdString();
    if (!names.count(base))
        return base;
    for (int k = 2;; ++k) {
        std::string candidate = base + " " + std::to_string(k);
        if (!names.count(candidate))
            return candidate;
    }
}

void ViewController::duplicateCurrentScenario()
{
    auto current = headingAt(m_services.scenarios, m_currentScenarioIndex);
    if (!current)
        return;
    flushPendingSaves();
    const std::string original = current->name;
    const std::string copyName = uniqueCopyName(original);
    // The same marking as in changeAsOwn, written out because the call's result is needed. The
    // mark is put back before the result is looked at, so the early return cannot leave it set.
    const void* previous = std::exchange(g_savingEditor, this);
    auto copy = m_services.scenarios.duplicateScenario(m_currentScenarioIndex, copyName);
    g_savingEditor = previous;
    if (!copy)
        return;
    // Relies on the copy being placed last in the store's order.
    m_currentScenarioIndex = static_cast<std::int64_t>(m_services.scenarios.scenarioCount()) - 1;
    saveLastScenarioId();
    refreshScenarioButtonTitle();
    bindCurrentScenarioActions();
    m_undo.coordinator().recordChange();
    m_services.logger.log(kScenarioDuplicatedLog + original + " → " + copy->name);
}

// Compares scenarios and not runners: the answer is true whenever the active scenario is the one
// shown here, whichever tab runs it.
bool ViewController::isLockedByOtherRunner() const
{
    auto active = m_services.runCoordinator.activeScenarioId.valueOr(std::nullopt);
    auto current = currentScenarioId();
    return active && current && *active == *current;
}

void ViewController::setupContextMenu()
{
    m_contextMenu = new QMenu(this);
    m_contextMenu->setObjectName("actionContextMenu");
    // showContextMenu finds the entries by these object names, so a name changed here must be
    // changed there too.
    auto addNamed = [this](const char* title, const char* objectName) {
        QAction* item = m_contextMenu->addAction(QString::fromUtf8(title));
        item->setObjectName(objectName);
        return item;
    };
    // The position is a function because it is not known yet: it is asked when a type is chosen.
    // After a click on row 3, inserting above gives 3 and below gives 4, while appending gives the
    // length of the list.
    auto insertMenu = [this](const char* title, const char* objectName, std::function<std::int64_t()> position) {
        QMenu* sub = m_contextMenu->addMenu(QString::fromUtf8(title));
        sub->menuAction()->setObjectName(objectName);
        m_insertMenus.emplace_back(sub, std::move(position));
    };
    insertMenu(kInsertAboveItem, "insertAboveMenuItem", [this] { return m_clickedRow; });
    insertMenu(kInsertBelowItem, "insertBelowMenuItem", [this] { return m_clickedRow + 1; });
    insertMenu(
        kAddActionItem, "appendMenuItem", [this] { return static_cast<std::int64_t>(actions.valueOr({}).size()); });
    refillInsertMenus();
    m_contextMenu->addSeparator()->setObjectName("copyPasteSeparatorMenuItem");
    connect(addNamed(kCopyItem, "copyActionMenuItem"), &QAction::triggered, this, [this] {
        m_listEditing->copyActions(m_listEditing->rowsForClick(m_clickedRow));
    });
    connect(addNamed(kPasteItem, "pasteActionMenuItem"), &QAction::triggered, this, [this] {
        // A click below the rows leaves -1, and the paste then goes to the end of the list.
        m_listEditing->pasteActions(m_clickedRow >= 0 ? m_clickedRow + 1
                                                      : static_cast<std::int64_t>(actions.valueOr({}).size()));
    });
    m_contextMenu->addSeparator()->setObjectName("deleteSeparatorMenuItem");
    connect(addNamed(kDuplicateItem, "duplicateActionMenuItem"), &QAction::triggered, this, [this] {
        m_listEditing->duplicateActions(m_listEditing->rowsForClick(m_clickedRow));
    });
    connect(addNamed(kDeleteItem, "deleteActionMenuItem"), &QAction::triggered, this, [this] {
        m_listEditing->deleteActions(m_listEditing->rowsForClick(m_clickedRow));
    });
    m_contextMenu->addSeparator()->setObjectName("toggleDisableSeparatorMenuItem");
    connect(addNamed(kToggleDisableItem, "toggleDisableMenuItem"), &QAction::triggered, this, [this] {
        m_listEditing->toggleDisabled(m_listEditing->rowsForClick(m_clickedRow));
    });

    m_tableView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_tableView, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) { showContextMenu(p); });
}

void ViewController::refillInsertMenus()
{
    for (auto& [sub, position] : m_insertMenus) {
        sub->clear();
        // A structured binding cannot be captured portably, and the entry's own copy must live as
        // long as the menu item.
        auto where = position;
        fillInsertMenu(sub, puzzleSolverAvailable, [this, where](const ActionType& type) {
            m_listEditing->insertAction(type, where());
        });
    }
}

// Prepares the one shared menu for the place that was clicked. m_clickedRow has to be set first,
// because the items' handlers read it when they are chosen.
void ViewController::showContextMenu(const QPoint& position)
{
    QModelIndex index = m_tableView->indexAt(position);
    m_clickedRow = index.isValid() ? index.row() : -1;
    std::vector<std::int64_t> selected;
    for (const auto& r : m_tableView->selectionModel()->selectedRows())
        selected.push_back(r.row());
    const auto visibility = contextMenuVisibility(m_clickedRow, selected);
    // Submenus are found in the same way as plain items, since their menu action carries the name.
    auto show = [this](const char* name, bool shown) {
        for (QAction* a : m_contextMenu->actions())
            if (a->objectName() == name)
                a->setVisible(shown);
    };
    for (const char* name : {"insertAboveMenuItem",
                             "insertBelowMenuItem",
                             "copyActionMenuItem",
                             "deleteSeparatorMenuItem",
                             "duplicateActionMenuItem",
                             "deleteActionMenuItem"})
        show(name, visibility.rowItems);
    show("appendMenuItem", visibility.appendItem);
    show("toggleDisableSeparatorMenuItem", visibility.toggleDisable);
    show("toggleDisableMenuItem", visibility.toggleDisable);
    // The solver's availability may have changed since the menu was last shown.
    refillInsertMenus();

    // Copying changes nothing and so stays possible while a run locks the scenario. Pasting is
    // left to the list editing to decide, and every other entry needs a scenario that is not
    // locked.
    const bool hasScenario = currentScenarioId().has_value();
    const bool editable = hasScenario && !isLockedByOtherRunner();
    for (QAction* a : m_contextMenu->actions()) {
        const QString name = a->objectName();
        if (name == "copyActionMenuItem")
            a->setEnabled(hasScenario);
        else if (name == "pasteActionMenuItem")
            a->setEnabled(m_listEditing->canPaste());
        else
            a->setEnabled(editable);
    }
    m_contextMenu->popup(m_tableView->viewport()->mapToGlobal(position));
}

void ViewController::fillInsertMenu(QMenu* menu,
                                    bool puzzleAvailable,
                                    const std::function<void(const ActionType&)>& choose)
{
    for (const auto& entry : insertEntries(puzzleAvailable)) {
        QAction* item = menu->addAction(QString::fromStdString(entry.title));
        // The symbol takes the menu's text colour of the moment. The submenus are refilled each
        // time the menu is shown, so a change of theme is picked up then.
        QPixmap symbol = symbolImage(entry.type, kMenuSymbolSize, menu->palette().color(QPalette::Text));
        if (!symbol.isNull())
            item->setIcon(QIcon(symbol));
        ActionType type = entry.type;
        QObject::connect(item, &QAction::triggered, menu, [choose, type] { choose(type); });
    }
}

// --- Undo

// --- The tab's side of its runs

void ViewController::setRunnerKey(std::string key)
{
    if (key == m_runnerKey)
        return;
    // The member changes before the run control is told, so that code asking through the runnerKey
    // callbacks during that call already gets the new key.
    m_runnerKey = std::move(key);
    m_runControl->useRunnerKey(m_runnerKey);
}

void ViewController::subscribeRunCoordinator()
{
    m_bag.insert(observeOnMain<std::optional<std::string>, ViewController>(
        m_services.runCoordinator.activeScenarioId, this, [this](const std::optional<std::string>& id) {
            updateEditLock(id);
        }));
}

// Switches for a run, by identifier. A missing scenario is logged under this tab's runner key and
// answered with false, and the tab stays where it was.
bool ViewController::switchToScenario(const std::string& id)
{
    auto index = flatIndexOf(m_services.scenarios, id);
    auto target = index ? headingAt(m_services.scenarios, *index) : std::nullopt;
    if (!target) {
        m_services.logger.log(kScenarioMissingLog + id + kScenarioMissingEnd, m_runnerKey);
        return false;
    }
    // The switch is a step of its own and the history stays.
    makeScenarioCurrent(*index);
    m_services.logger.log(kScenarioSwitchLog + target->name, m_runnerKey);
    return true;
}

// Goes through the registered tabs, this one included, and passes over those that are not running.
// Each stop is logged under the key of the tab it concerns, before the tab is told to stop.
void ViewController::stopAllRunners(const std::string& reason)
{
    for (auto* entry : m_services.registry.runners()) {
        auto* tab = dynamic_cast<ViewController*>(entry);
        if (!tab || !tab->isRunning.valueOr(false))
            continue;
        m_services.logger.log(kStopLinePrefix + reason + ": " + m_services.registry.displayName(tab), tab->m_runnerKey);
        tab->isRunning.push(false);
    }
}

bool ViewController::isSelectedTab() const
{
    // A tab whose container has set no callback counts as not selected.
    return isSelectedInContainer && isSelectedInContainer(this);
}

void ViewController::showRunningRow(std::optional<std::int64_t> index)
{
    setCurrentRunningIndex(index);
    if (index) {
        // An index past the end scrolls to the last row: 5 in a list of three gives 2. In an empty
        // list the result is -1 and nothing is scrolled.
        const int row = static_cast<int>(std::min<std::int64_t>(*index, m_tableView->rowCount() - 1));
        if (row >= 0)
            m_tableView->scrollTo(m_tableView->model()->index(row, 0));
    }
}

// Takes the active scenario as a value, so the observer can pass on what it was just given and a
// bind can pass the present one.
void ViewController::updateEditLock(const std::optional<std::string>& activeScenarioId)
{
    auto current = currentScenarioId();
    setEditLocked(activeScenarioId && current && *activeScenarioId == *current);
}

// Puts the cover over the form or takes it away. Calls that change nothing are harmless: unlocking
// without a cover does nothing, and locking twice keeps the first one.
void ViewController::setEditLocked(bool locked)
{
    if (!locked) {
        if (m_detailLockOverlay) {
            m_detailLockOverlay->hide();
            m_detailLockOverlay->deleteLater();
            // The cover is deleted later, but the pointer is cleared now. A lock that follows
            // within the same event then makes a new cover instead of relying on one about to
            // vanish.
            m_detailLockOverlay = nullptr;
        }
        return;
    }
    if (m_detailLockOverlay || !m_detailContainer)
        return;
    // A translucent cover over the whole pane, above every other child of it.
    auto* overlay = new QFrame(m_detailContainer);
    overlay->setObjectName("detailLockOverlay");
    overlay->setAutoFillBackground(true);
    QPalette palette = overlay->palette();
    QColor cover = palette.color(QPalette::Window);
    // Slightly see-through, so the form can still be made out beneath the notice.
    cover.setAlphaF(0.86f);
    palette.setColor(QPalette::Window, cover);
    overlay->setPalette(palette);
    auto* layout = new QVBoxLayout(overlay);
    auto* label = new QLabel(QString::fromUtf8(kEditLockText), overlay);
    label->setObjectName("detailLockLabel");
    QFont font = label->font();
    font.setPixelSize(13);
    font.setWeight(QFont::Medium);
    label->setFont(font);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label);
    // Set once by hand, because the follower only reacts to events that come after it is
    // installed.
    overlay->setGeometry(m_detailContainer->rect());
    m_detailContainer->installEventFilter(new CoverFollower(overlay));
    overlay->raise();
    overlay->show();
    m_detailLockOverlay = overlay;
}

// --- Log view

void ViewController::showLog(const std::string& text)
{
    // Every value replaces the whole text.
    m_logTextView->clear();
    QTextCursor cursor(m_logTextView->document());
    QTextCharFormat plain;
    plain.setFont(m_logTextView->font());
    for (const auto& run : attributedLog(text, m_logTextView->palette())) {
        // Each piece starts from the plain format, so the colour of one does not carry over to the
        // next.
        QTextCharFormat format = plain;
        if (run.color)
            format.setForeground(*run.color);
        // Line breaks become blocks, the unit in which the pane limits its length.
        if (run.text == "\n")
            cursor.insertBlock();
        else
            cursor.insertText(run.text, format);
    }
    // Keeps the newest lines in view, since clearing the text has also lost the old scroll
    // position.
    m_logTextView->verticalScrollBar()->setValue(m_logTextView->verticalScrollBar()->maximum());
}

}  // namespace zemblaro

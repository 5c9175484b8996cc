/*
 * Runs the tabbed area of the main window, with one editor per tab. The tab bar, the page stack
 * and the runner registry hold the same tabs in the same order, and an index means the same tab in
 * all three, so adding, closing, moving and restoring must change them together. selectTab() is
 * the common way to change the selection: it updates bar and stack, then activates the tab's log
 * and tells the host. m_moving is raised while code changes the bar, so that the bar's own signal
 * does not select again.
 */
#include "shell/MainContainerViewController.h"

#include "shell/TabManagerWindows.h"

#include "editor/SequenceRecording.h"
#include "stores/ScenarioSnapshots.h"

#include <QInputDialog>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace zemblaro {

MainContainerViewController::MainContainerViewController(ShellServices services, QWidget* parent)
    : QWidget(parent)
    , m_services(services)
{
    setObjectName("MainContainerViewController");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->setSpacing(0);

    auto* barRow = new QHBoxLayout();
    barRow->setContentsMargins(8, 0, 8, 0);
    m_tabBar = new QTabBar(this);
    m_tabBar->setObjectName("runnerTabBar");
    m_tabBar->setTabsClosable(true);
    m_tabBar->setMovable(true);
    m_tabBar->setExpanding(false);
    m_tabBar->setDocumentMode(true);
    m_tabBar->setDrawBase(false);
    m_newTabButton = new QToolButton(this);
    m_newTabButton->setObjectName("newRunnerButton");
    m_newTabButton->setText("+");
    m_newTabButton->setAutoRaise(true);
    m_newTabButton->setToolTip(QString::fromUtf8(kNewTabTooltip));
    barRow->addWidget(m_tabBar);
    barRow->addWidget(m_newTabButton);
    barRow->addStretch(1);
    layout->addLayout(barRow);

    m_stack = new QStackedWidget(this);
    m_stack->setObjectName("runnerStack");
    layout->addWidget(m_stack, 1);

    connect(m_newTabButton, &QToolButton::clicked, this, [this] { addRunner(); });
    connect(m_tabBar, &QTabBar::currentChanged, this, [this](int index) {
        if (m_moving || index < 0)
            return;
        selectTab(index);
    });
    connect(m_tabBar, &QTabBar::tabCloseRequested, this, [this](int index) { closeTab(index); });
    connect(m_tabBar, &QTabBar::tabMoved, this, [this](int from, int to) {
        // The bar has moved its tab; the stack and the registry follow.
        QWidget* page = m_stack->widget(from);
        m_moving = true;
        m_stack->removeWidget(page);
        m_stack->insertWidget(to, page);
        m_stack->setCurrentIndex(m_tabBar->currentIndex());
        m_moving = false;
        m_services.editor.registry.move(static_cast<std::size_t>(from), static_cast<std::size_t>(to));
        m_selectedIndex = m_tabBar->currentIndex();
        m_services.editor.registry.save();
    });
    // A double click beside the tabs arrives as index -1. Cancelling leaves `ok` false and the
    // name untouched, while an emptied field is passed on as an empty name.
    connect(m_tabBar, &QTabBar::tabBarDoubleClicked, this, [this](int index) {
        if (index < 0)
            return;
        auto* editor = editorAt(index);
        bool ok = false;
        QString current = QString::fromStdString(m_services.editor.registry.entry(editor)->customName);
        QString name = QInputDialog::getText(
            this, QString::fromUtf8(kRenameTitle), QString::fromUtf8(kRenamePrompt), QLineEdit::Normal, current, &ok);
        if (ok)
            renameTab(index, name.trimmed().toStdString());
    });

    // The window starts with one tab, and closeTab() refuses to remove the last one, so there is a
    // current editor from here on.
    addRunner();
}

// The editors are children of the stack and are deleted only later, by the QWidget destructor, so
// they can still be flushed and stopped here.
MainContainerViewController::~MainContainerViewController()
{
    prepareForQuit();
}

// Creates and wires an editor but adds it to neither bar, stack nor registry; addRunner() does
// that. The callbacks look up the host's handlers when they fire, so a handler assigned after the
// tab was made still works.
ViewController* MainContainerViewController::makeEditor()
{
    auto* editor = new ViewController(m_services.editor, m_stack);
    editor->onScenariosEdited = [this, editor](const std::set<std::string>& ids) {
        scenariosEdited(editor, ids);
    };
    // A background tab's menu state is not what the host shows, so only the current editor's
    // changes are passed on.
    editor->onMenuStateChanged = [this, editor] {
        if (editor == currentEditor() && onCurrentChanged)
            onCurrentChanged();
    };
    editor->onSettings = [this] {
        if (onSettings)
            onSettings();
    };
    editor->onVariables = [this] {
        if (onVariables)
            onVariables();
    };
    editor->onSharedScripts = [this] {
        if (onSharedScripts)
            onSharedScripts();
    };
    // Asks the registry instead of the stack, which works only while both keep the same order. The
    // range check covers a moment when nothing is selected or the selected entry has just been
    // removed.
    editor->isSelectedInContainer = [this](const ViewController* tab) {
        auto runners = m_services.editor.registry.runners();
        return m_selectedIndex >= 0 && m_selectedIndex < static_cast<int>(runners.size())
            && runners[static_cast<std::size_t>(m_selectedIndex)] == tab;
    };
    editor->selectTabInContainer = [this](int index) {
        selectTab(index);
    };
    editor->remoteReporter = m_services.remoteReporter;
    // Sequence recording watches the desktop through the same observer as the picks.
    if (m_services.editor.pickers)
        editor->sequenceRecording().factory
            = makeSequenceRecorderFactory(*m_services.editor.pickers, m_services.editor.logger);
    attachManagerWindows(editor, m_services);
    return editor;
}

// The registry entry comes first because it supplies the runner key and the tab's title. The key
// must be set before selectTab(), which activates the log under it, and the page must be in the
// stack by then, since count() counts pages.
ViewController* MainContainerViewController::addRunner(const std::optional<RunnerRegistry::SavedRunner>& saved)
{
    ViewController* editor = makeEditor();
    const auto& entry = m_services.editor.registry.add(editor, saved);
    editor->setRunnerKey(entry.runnerId);
    if (saved && !saved->scenarioId.empty())
        editor->selectScenario(saved->scenarioId);
    m_stack->addWidget(editor);
    // The first tab put in an empty bar becomes current and emits currentChanged; the flag leaves
    // the selection to the selectTab() call below.
    m_moving = true;
    int index = m_tabBar->addTab(QString::fromStdString(m_services.editor.registry.displayName(editor)));
    m_moving = false;
    selectTab(index);
    m_services.editor.registry.save();
    if (onEditorAdded)
        onEditorAdded(editor);
    return editor;
}

// Pending edits are written and the run is stopped while the editor is still complete, then its
// log and registry entry go, and it is deleted last, when bar and stack no longer refer to it.
void MainContainerViewController::closeTab(int index)
{
    if (index < 0 || index >= count() || count() <= 1)
        return;
    ViewController* editor = editorAt(index);
    editor->flushPendingSaves();
    editor->runControl().teardownRun();
    m_services.editor.logger.remove(editor->runnerKey());
    m_services.editor.registry.remove(editor);
    m_moving = true;
    m_stack->removeWidget(editor);
    m_tabBar->removeTab(index);
    m_moving = false;
    delete editor;
    m_services.editor.registry.save();
    // m_selectedIndex may be past the end until this call. Closing index 2 of three tabs leaves
    // two, and min(2, 1) selects index 1.
    selectTab(std::min(index, count() - 1));
}

// The stored pointer serves tabs made later, through makeEditor(); the loop reaches those already
// open.
void MainContainerViewController::setRemoteReporter(RemoteRunReporter* reporter)
{
    m_services.remoteReporter = reporter;
    for (auto* editor : editors())
        editor->remoteReporter = reporter;
}

// Out-of-range indexes are clamped, so -1 selects the first tab. The empty case must return before
// that, because std::clamp needs an upper bound no lower than the lower one. Titles and the host
// are refreshed even when the index stays the same.
void MainContainerViewController::selectTab(int index)
{
    if (count() == 0)
        return;
    index = std::clamp(index, 0, count() - 1);
    m_selectedIndex = index;
    m_moving = true;
    m_tabBar->setCurrentIndex(index);
    m_stack->setCurrentIndex(index);
    m_moving = false;
    refreshTabTitles();
    currentChanged();
}

void MainContainerViewController::currentChanged()
{
    if (auto* editor = currentEditor())
        m_services.editor.logger.activate(editor->runnerKey());
    if (onCurrentChanged)
        onCurrentChanged();
}

ViewController* MainContainerViewController::currentEditor() const
{
    return editorAt(m_selectedIndex);
}

// Gives null for an index outside the stack, which is also how currentEditor() answers when
// nothing is selected.
ViewController* MainContainerViewController::editorAt(int index) const
{
    return dynamic_cast<ViewController*>(m_stack->widget(index));
}

int MainContainerViewController::count() const
{
    return m_stack->count();
}

std::vector<ViewController*> MainContainerViewController::editors() const
{
    std::vector<ViewController*> list;
    for (int i = 0; i < count(); ++i)
        list.push_back(editorAt(i));
    return list;
}

void MainContainerViewController::renameTab(int index, const std::string& name)
{
    auto* editor = editorAt(index);
    if (!editor)
        return;
    m_services.editor.registry.setCustomName(editor, name);
    m_services.editor.registry.save();
    refreshTabTitles();
}

// The style decides on which side of a tab the close button sits, so both sides are tried and the
// empty one yields null.
void MainContainerViewController::refreshTabTitles()
{
    for (int i = 0; i < count(); ++i) {
        m_tabBar->setTabText(i, QString::fromStdString(m_services.editor.registry.displayName(editorAt(i))));
        // The last tab stays open, so it offers no close button.
        for (auto side : {QTabBar::LeftSide, QTabBar::RightSide})
            if (QWidget* button = m_tabBar->tabButton(i, side))
                button->setVisible(count() > 1);
    }
}

// Meant for a window that still has only its first tab, since further runners are appended: three
// saved entries reuse one tab and add two. `saved` is a copy, so the registry saves made by
// addRunner() do not disturb the loop.
void MainContainerViewController::restoreSavedRunners()
{
    auto saved = m_services.editor.registry.savedRunners();
    if (saved.empty())
        return;
    // The first entry reuses the tab the window already has.
    if (ViewController* first = editorAt(0)) {
        // The entry is replaced at position 0 to stay in line with the tab, which keeps its place
        // in bar and stack.
        m_services.editor.registry.remove(first);
        const auto& entry = m_services.editor.registry.add(first, saved.front(), 0);
        first->setRunnerKey(entry.runnerId);
        if (!saved.front().scenarioId.empty())
            first->selectScenario(saved.front().scenarioId);
    }
    for (std::size_t i = 1; i < saved.size(); ++i)
        addRunner(saved[i]);
    // Each added tab selected itself, so the selection returns to the first one, whose log is
    // activated under its new key.
    selectTab(0);
    m_services.editor.registry.save();
}

// May run twice, at quit and again from the destructor. The second pass flushes and stops the runs
// again but leaves the saved list alone, because the registry is already marked as terminating.
void MainContainerViewController::prepareForQuit()
{
    for (auto* editor : editors())
        editor->flushPendingSaves();
    if (!m_services.editor.registry.isTerminating()) {
        m_services.editor.registry.save();
        m_services.editor.registry.markTerminating();
    }
    for (auto* editor : editors())
        editor->runControl().teardownRun();
}

void MainContainerViewController::scenariosEdited(ViewController* source, const std::set<std::string>& ids)
{
    // The other tabs take the new text of these scenarios into their baselines, so that their
    // next step never carries, and their undo never reverts, this tab's edit. The source's
    // baseline is the state its step left.
    const auto& current = source->undoHistory().coordinator().lastSnapshot();
    if (!current)
        return;
    // `current` refers to the source's own snapshot, and skipping the source keeps it unchanged
    // during the loop. With ids holding one scenario, each other baseline takes over that scenario
    // alone.
    for (auto* editor : editors()) {
        if (editor == source)
            continue;
        editor->undoHistory().coordinator().editBaseline(
            [&](UndoSnapshot& baseline) { baseline = withScenariosFrom(baseline, *current, ids); });
    }
}

}  // namespace zemblaro

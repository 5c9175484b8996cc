/*
 * Shows the list of shared scripts beside a pane that edits the selected one, and writes edits
 * straight to the store. The list model caches just a row count and reads the scripts under the
 * store's lock, so a change in their number needs a reset(). Selection drives the pane: a
 * selection change first settles the pending name, then showDetail() fills the fields and records
 * in m_editingId which script the edits belong to. m_isReloading and m_settingSource mark changes
 * made by the code itself, so the signal handlers do not take them for user input.
 */
#include "library/SharedScriptsWindowController.h"

#include "ui/ChildSignals.h"
#include "ui/ListWindowScaffold.h"

#include "core/Identifier.h"
#include "core/Unicode.h"
#include "library/ManagerWindowSupport.h"
#include "library/VariablesWindowSupport.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>

namespace zemblaro {

namespace sharedscripts {

namespace {

// Accepts hex digits of either case with dashes at positions 8, 13, 18 and 23. The length test
// comes first, so an empty last line, or an identifier with a trailing carriage return (37
// characters), is turned away at once.
bool isUuidText(std::string_view text)
{
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // The cast is needed because std::isxdigit is undefined for negative values, which a plain
        // char can hold for a byte outside ASCII.
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> draggedIds(const QMimeData* data)
{
    std::vector<std::string> out;
    if (!data || !data->hasFormat(kRowPasteboardType))
        return out;
    for (const QByteArray& line : data->data(kRowPasteboardType).split('\n')) {
        std::string id = line.toStdString();
        if (!isUuidText(id))
            continue;
        // acceptDrop() compares identifiers as exact strings, so they all leave here in one letter
        // case.
        for (char& c : id)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        out.push_back(id);
    }
    return out;
}

ScriptListModel::ScriptListModel(SharedScriptStore& store, QObject* parent)
    : QAbstractListModel(parent)
    , m_store(store)
{}

// Row numbers worked out from the copy hold for that copy; the store may have changed by the next
// call.
std::vector<SharedScript> ScriptListModel::scripts() const
{
    std::lock_guard guard(m_store.lock());
    return m_store.scriptsStorage();
}

void ScriptListModel::reset()
{
    beginResetModel();
    m_rows = static_cast<int>(scripts().size());
    endResetModel();
}

// Answers with the count from the last reset(), not the live size of the store, because a view
// must not see the number of rows change without being told. The list is flat, so a valid parent
// has no rows.
int ScriptListModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

QVariant ScriptListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    // The script is copied out so that the lock is held for the lookup alone and the display
    // strings are built without it.
    std::optional<SharedScript> script;
    {
        std::lock_guard guard(m_store.lock());
        const auto& list = m_store.scriptsStorage();
        // The store may have shrunk since the last reset(), so the row is checked against the live
        // list. A negative row turns into a huge unsigned number and fails the same test.
        if (static_cast<std::size_t>(index.row()) < list.size())
            script = list[index.row()];
    }
    if (!script)
        return {};
    if (role == Qt::DisplayRole)
        return script->name.empty() ? QString::fromUtf8(SharedScriptsWindowController::kNewScript)
                                    : QString::fromStdString(script->name);
    // Greys the placeholder that stands in for an empty name, so it does not look like a real one.
    if (role == Qt::ForegroundRole && script->name.empty())
        return QApplication::palette().color(QPalette::Disabled, QPalette::Text);
    if (role == Qt::ToolTipRole)
        return QString::fromStdString(script->name);
    return {};
}

Qt::ItemFlags ScriptListModel::flags(const QModelIndex& index) const
{
    // Rows take no drop onto themselves, so the view offers only the gaps between rows.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList ScriptListModel::mimeTypes() const
{
    return {QString::fromUtf8(kRowPasteboardType)};
}

// Writes the identifiers in row order whatever order the view hands over, since acceptDrop() lays
// the scripts down in the order it receives them. Rows beyond the end of the current list are left
// out. The caller takes ownership of the result, which is null when no row was left to carry.
QMimeData* ScriptListModel::mimeData(const QModelIndexList& indexes) const
{
    QModelIndexList sorted = indexes;
    std::sort(
        sorted.begin(), sorted.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    auto list = scripts();
    QByteArray rows;
    for (const auto& i : sorted) {
        if (static_cast<std::size_t>(i.row()) >= list.size())
            continue;
        if (!rows.isEmpty())
            rows += '\n';
        rows += QByteArray::fromStdString(list[i.row()].id);
    }
    if (rows.isEmpty())
        return nullptr;
    auto* data = new QMimeData();
    data->setData(kRowPasteboardType, rows);
    return data;
}

Qt::DropActions ScriptListModel::supportedDragActions() const
{
    return Qt::MoveAction;
}

Qt::DropActions ScriptListModel::supportedDropActions() const
{
    return Qt::MoveAction;
}

bool ScriptListModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int, const QModelIndex& parent) const
{
    // Onto a row: refused; between rows or below the last one: a move.
    return !parent.isValid() && data && data->hasFormat(kRowPasteboardType);
}

bool ScriptListModel::dropMimeData(const QMimeData* data, Qt::DropAction, int row, int, const QModelIndex& parent)
{
    if (parent.isValid() || !drop)
        return false;
    // Qt passes row -1 when the drop is not at a particular gap, such as in the blank space under
    // the list; that counts as the end.
    return drop(draggedIds(data), row < 0 ? rowCount() : row);
}

}  // namespace sharedscripts

namespace {

QLabel* makeLabel(const char* text, const char* name, QWidget* parent)
{
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setObjectName(name);
    return label;
}

void setSecondary(QLabel* label)
{
    // Copies the disabled text colour into the label's normal colour, so it looks subdued while
    // the label itself stays enabled.
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::Disabled, QPalette::WindowText));
    label->setPalette(palette);
}

}  // namespace

SharedScriptsWindowController::SharedScriptsWindowController(SharedScriptsWindowServices services, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint)
    , m_services(services)
{
    setUpListWindow(*this, {kFrameAutosaveName, QString::fromUtf8(kWindowTitle), QSize(), QSize(640, 440)});
    buildViews();
    // A replaceable member rather than a direct call, so the question put by onDelete() can be
    // answered without a dialog.
    confirm = [this](const std::string& message, const std::string& informative) {
        return askToDeleteItems(this, message, informative, kDelete, kCancel);
    };
    // A reload asks for the identifiers selected at the moment of delivery, so the selection
    // follows the scripts even if their rows have moved.
    m_bag.insert(observeStoreChanges(
        m_services.notifications,
        SharedScriptStore::kDidChangeNotification,
        this,
        StoreChangeDelivery::queued,
        [this](const Notification&) { reload(selectedIds()); },
        SharedScriptStore::kOriginatorKey));
}

SharedScriptsWindowController::~SharedScriptsWindowController()
{
    // Qt deletes the child widgets in the base class destructor, when the members of this class
    // are already gone. A signal sent by a dying child must not reach the lambdas that capture
    // this.
    disconnectChildSignals(this);
}

void SharedScriptsWindowController::buildViews()
{
    m_addButton = makeAddButton(
        *this, QString::fromUtf8(kAddButtonTitle), QString::fromUtf8(kAddButtonTooltip), [this] { onAdd(); });

    m_model = new sharedscripts::ScriptListModel(m_services.store, this);
    m_model->drop = [this](const std::vector<std::string>& ids, int row) {
        return acceptDrop(ids, row);
    };
    m_tableView = new sharedscripts::ScriptListView(this);
    // The model is set before the selection signal is connected below, because setModel() gives
    // the view a new selection model and a connection to the earlier one would be of no use.
    m_tableView->setModel(m_model);
    setUpListView(*m_tableView, "tableView");
    m_tableView->setDragEnabled(true);
    m_tableView->setAcceptDrops(true);
    m_tableView->setDropIndicatorShown(true);
    m_tableView->setDragDropMode(QAbstractItemView::DragDrop);
    m_tableView->setDefaultDropAction(Qt::MoveAction);
    m_tableView->setDragDropOverwriteMode(false);
    m_tableView->setMovement(QListView::Snap);
    m_tableView->setContextMenuPolicy(Qt::CustomContextMenu);
    m_tableView->setFixedWidth(180);
    connect(
        m_tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { onSelectionChanged(); });
    m_contextMenu = new QMenu(this);
    m_contextMenu->setObjectName("listContextMenu");
    connect(m_tableView, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        populateContextMenu(m_tableView->indexAt(at));
        // A click below the last row leaves the menu empty, and then nothing pops up.
        if (!m_contextMenu->isEmpty())
            m_contextMenu->popup(m_tableView->viewport()->mapToGlobal(at));
    });

    auto* pane = new QWidget(this);
    pane->setObjectName("detailPane");
    m_nameLabel = makeLabel(kNameLabel, "nameLabel", pane);
    m_nameField = new QLineEdit(pane);
    m_nameField->setObjectName("nameField");
    m_sourceLabel = makeLabel(kSourceLabel, "sourceLabel", pane);
    m_sourceView = new QPlainTextEdit(pane);
    m_sourceView->setObjectName("sourceView");
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    m_sourceView->setFont(mono);
    m_sourceView->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_hintLabel = makeLabel(kHint, "hintLabel", pane);
    m_hintLabel->setWordWrap(true);
    setSecondary(m_hintLabel);
    m_emptyLabel = makeLabel(kNoScriptSelected, "emptyLabel", pane);
    setSecondary(m_emptyLabel);
    m_multiLabel = makeLabel("", "multiLabel", pane);
    setSecondary(m_multiLabel);
    m_multiLabel->hide();

    // textEdited fires for typing but not for setText(), so filling the field from showDetail()
    // does not start a rename.
    connect(m_nameField, &QLineEdit::textEdited, this, [this] { liveRename(); });
    connect(m_nameField, &QLineEdit::editingFinished, this, [this] { commitNameEdit(); });
    // textChanged also fires for setPlainText(), unlike textEdited above, so the flag has to tell
    // a programmatic fill from typing.
    connect(m_sourceView, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_settingSource)
            commitSource(m_sourceView->toPlainText().toStdString());
    });

    auto* form = new QVBoxLayout();
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(0);
    form->addWidget(m_nameLabel);
    form->addSpacing(6);
    form->addWidget(m_nameField);
    form->addSpacing(14);
    form->addWidget(m_sourceLabel);
    form->addSpacing(6);
    form->addWidget(m_sourceView, 1);
    form->addSpacing(8);
    form->addWidget(m_hintLabel);
    auto* grid = new QGridLayout(pane);
    grid->setContentsMargins(0, 0, 0, 0);
    // The form and the two labels share one grid cell, and showDetail() decides which of them is
    // visible.
    grid->addLayout(form, 0, 0);
    grid->addWidget(m_emptyLabel, 0, 0, Qt::AlignCenter);
    grid->addWidget(m_multiLabel, 0, 0, Qt::AlignCenter);

    arrangeListWindow(*this, m_addButton, m_tableView, pane, ListWindowWidths::fittedList);
}

// Keeps the present selection, or picks the first script when there is none. QWidget::show() is
// not virtual, so a call through a QWidget pointer would bypass the reload and the frame handling
// here.
void SharedScriptsWindowController::show()
{
    auto selection = selectedIds();
    if (selection.empty()) {
        auto list = m_model->scripts();
        if (!list.empty())
            selection.push_back(list.front().id);
    }
    reload(selection);
    // The saved frame is applied only when the window comes up from hidden; a window already open
    // stays where the user has put it.
    if (!isVisible())
        restoreWindowFrame(m_services.preferences, kFrameAutosaveName, *this);
    QWidget::show();
    raise();
    activateWindow();
}

void SharedScriptsWindowController::closeEvent(QCloseEvent* event)
{
    // Settles a name that liveRename() held back, since closing need not take the focus out of the
    // field first.
    commitNameEdit();
    saveWindowFrame(m_services.preferences, kFrameAutosaveName, *this);
    event->accept();
}

// Rebuilds the rows and selects the given scripts by identifier. Identifiers no longer in the
// store are skipped; if none is left, the first row is selected, and an empty list clears the
// selection.
void SharedScriptsWindowController::reload(const std::vector<std::string>& selecting)
{
    // The selection steps below would otherwise run onSelectionChanged(), which would commit the
    // name field and refill the pane halfway through. showDetail() runs once at the end instead.
    m_isReloading = true;
    m_model->reset();
    auto list = m_model->scripts();
    std::vector<int> rows;
    for (const auto& id : selecting) {
        auto it = std::find_if(list.begin(), list.end(), [&](const SharedScript& s) { return s.id == id; });
        if (it != list.end())
            rows.push_back(static_cast<int>(it - list.begin()));
    }
    if (rows.empty() && !list.empty())
        rows.push_back(0);
    auto* selection = m_tableView->selectionModel();
    if (!rows.empty()) {
        QItemSelection items;
        for (int r : rows)
            items.select(m_model->index(r), m_model->index(r));
        selection->select(items, QItemSelectionModel::ClearAndSelect);
        // Lowest on the screen, which is the highest row number: for rows 1 and 4 it is 4.
        int lowest = *std::max_element(rows.begin(), rows.end());
        // NoUpdate moves the current row without touching the selection just made; the default
        // behaviour could reduce several selected rows to one.
        selection->setCurrentIndex(m_model->index(lowest), QItemSelectionModel::NoUpdate);
        m_tableView->scrollTo(m_model->index(lowest));
    } else {
        selection->clearSelection();
    }
    m_isReloading = false;
    showDetail();
}

// Returns the identifiers from top to bottom. The selection model promises no order, so the rows
// are sorted first, and rows past the end of the current list are dropped.
std::vector<std::string> SharedScriptsWindowController::selectedIds() const
{
    QModelIndexList rows = m_tableView->selectionModel()->selectedRows();
    std::sort(rows.begin(), rows.end(), [](const QModelIndex& a, const QModelIndex& b) { return a.row() < b.row(); });
    auto list = m_model->scripts();
    std::vector<std::string> out;
    for (const auto& i : rows)
        if (static_cast<std::size_t>(i.row()) < list.size())
            out.push_back(list[i.row()].id);
    return out;
}

// Puts the pane into one of three states: nothing selected, several selected, or one script open
// for editing. m_editingId is set in the last state and cleared in the other two, which makes the
// commit methods return early when no single script is open.
void SharedScriptsWindowController::showDetail()
{
    auto selection = selectedIds();
    const QList<QWidget*> detail = {m_nameLabel, m_nameField, m_sourceLabel, m_sourceView, m_hintLabel};
    if (selection.empty()) {
        for (QWidget* w : detail)
            w->hide();
        m_emptyLabel->show();
        m_multiLabel->hide();
        m_editingId.reset();
        return;
    }
    if (selection.size() >= 2) {
        m_multiLabel->setText(
            QString::fromStdString(library::formatText(kScriptsSelected, {std::to_string(selection.size())})));
        for (QWidget* w : detail)
            w->hide();
        m_emptyLabel->hide();
        m_multiLabel->show();
        m_editingId.reset();
        return;
    }
    // The script may have left the store since the selection was read; the pane is then left as it
    // is.
    auto script = m_services.store.script(selection.front());
    if (!script)
        return;
    m_editingId = script->id;
    m_nameField->setText(QString::fromStdString(script->name));
    // Holds off the textChanged handler, which would otherwise send the text being loaded to
    // commitSource() as if it had been typed.
    m_settingSource = true;
    m_sourceView->setPlainText(QString::fromStdString(script->source));
    m_settingSource = false;
    for (QWidget* w : detail)
        w->show();
    m_emptyLabel->hide();
    m_multiLabel->hide();
}

// Runs on each change of the source text and stores it as it stands, without trimming. The list
// shows names only, so no row needs a redraw.
void SharedScriptsWindowController::commitSource(const std::string& text)
{
    if (!m_editingId)
        return;
    auto& store = m_services.store;
    auto script = store.script(*m_editingId);
    if (!script || script->source == text)
        return;
    bool changed;
    {
        // The lock covers the update alone. The change is posted after the block, because a
        // listener that reads the list takes the same lock.
        std::lock_guard guard(store.lock());
        changed = store.update(script->id, script->name, text);
    }
    if (changed)
        store.postDidChange(this);
}

void SharedScriptsWindowController::onAdd()
{
    auto& store = m_services.store;
    std::string name = library::firstFreeName(kNewScript, [&](const std::string& n) { return store.nameTaken(n); });
    SharedScript script{newIdentifier(), name, ""};
    {
        std::lock_guard guard(store.lock());
        store.scriptsStorage().push_back(script);
        // Without a database the store keeps it and says that it could not be written.
        store.persistAllTransaction();
    }
    store.postDidChange(this);
    // Selects the new script and fills the pane with it, so this must come before the name field
    // is focused and its text selected. Typing then replaces the suggested name.
    reload({script.id});
    m_nameField->setFocus();
    m_nameField->selectAll();
    m_services.logger.log(kScriptAdded + name);
}

// Stores the new name together with the source from the caller's copy, because update() takes both
// values.
void SharedScriptsWindowController::storeName(const SharedScript& script, const std::string& name)
{
    auto& store = m_services.store;
    bool changed;
    {
        std::lock_guard guard(store.lock());
        changed = store.update(script.id, name, script.source);
    }
    if (changed)
        store.postDidChange(this);
    redrawEditedRow();
}

// Settles the name once editing ends. An empty, multi-line or already used name is refused and the
// field goes back to the stored one; a duplicate is logged as well.
void SharedScriptsWindowController::commitNameEdit()
{
    if (!m_editingId)
        return;
    auto& store = m_services.store;
    auto script = store.script(*m_editingId);
    if (!script)
        return;
    std::string name = unicode::trimmed(m_nameField->text().toStdString());
    // A name must fit on one line: imports name scripts on a single line.
    if (name.empty() || library::containsLineBreak(name)) {
        m_nameField->setText(QString::fromStdString(script->name));
        return;
    }
    // Only the trimmed text is compared, so spaces typed around an unchanged name cause no write
    // and stay in the field until it is next filled.
    if (name == script->name)
        return;
    if (store.nameTaken(name, script->id)) {
        m_services.logger.log(std::string(kWarningPrefix) + kNameExists + ": " + name);
        m_nameField->setText(QString::fromStdString(script->name));
        return;
    }
    storeName(*script, name);
}

// Stores the name while it is being typed, so the list follows each keystroke. A name that cannot
// be used is passed over silently, with the field left alone, because it may be a step towards a
// good one. If "Util" is taken, typing it stores "Uti" and then waits; a further "s" stores
// "Utils", while leaving the field at "Util" makes commitNameEdit() restore "Uti".
void SharedScriptsWindowController::liveRename()
{
    if (!m_editingId)
        return;
    auto& store = m_services.store;
    auto script = store.script(*m_editingId);
    if (!script)
        return;
    std::string name = unicode::trimmed(m_nameField->text().toStdString());
    if (name.empty() || library::containsLineBreak(name) || name == script->name || store.nameTaken(name, script->id))
        return;
    storeName(*script, name);
}

// Announces changed data instead of reloading: a reload would refill the name field and move the
// cursor while the user is typing.
void SharedScriptsWindowController::redrawEditedRow()
{
    QModelIndexList rows = m_tableView->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return;
    m_isReloading = true;
    emit m_model->dataChanged(rows.front(), rows.front());
    m_isReloading = false;
}

void SharedScriptsWindowController::onSelectionChanged()
{
    if (m_isReloading)
        return;
    // Must run before showDetail(), while m_editingId and the field still belong to the script
    // being left. In the other order the text would already be overwritten.
    commitNameEdit();
    showDetail();
}

void SharedScriptsWindowController::onDelete()
{
    auto selection = selectedIds();
    if (selection.empty())
        return;
    auto& store = m_services.store;
    std::string message = kDeleteSelected;
    std::string informative = library::formatText(kDeleteCount, {std::to_string(selection.size())});
    // A single script is named in the question. If it has gone from the store meanwhile, the
    // wording with the count is kept.
    if (selection.size() == 1) {
        if (auto script = store.script(selection.front())) {
            message = kDelete;
            informative = script->name;
        }
    }
    if (!confirm(message, informative))
        return;
    // Cleared before the scripts go, so that an edit signal arriving during the deletion finds no
    // script to write to.
    m_editingId.reset();
    store.deleteScripts(std::set<std::string>(selection.begin(), selection.end()), this);
    auto list = m_model->scripts();
    reload(list.empty() ? std::vector<std::string>{} : std::vector<std::string>{list.front().id});
    m_services.logger.log(kScriptsDeleted + std::to_string(selection.size()));
}

// Refills the menu for the row under the pointer; an invalid index leaves it empty.
void SharedScriptsWindowController::populateContextMenu(const QModelIndex& clicked)
{
    m_contextMenu->clear();
    if (!clicked.isValid())
        return;
    auto* selection = m_tableView->selectionModel();
    // onDelete() works on the selection, so a click outside it selects the clicked row first. A
    // click inside keeps all the selected rows.
    if (!selection->isSelected(clicked))
        selection->select(clicked, QItemSelectionModel::ClearAndSelect);
    bool several = selection->selectedRows().size() >= 2;
    QAction* remove = m_contextMenu->addAction(
        QString::fromUtf8(several ? kDeleteSelected : kDelete), this, [this] { onDelete(); });
    remove->setObjectName("deleteMenuItem");
}

// Moves the scripts one at a time so that they end up side by side in the order given. With A B C
// D and A, B dropped at gap 4, A goes to index 3 (B C D A) and the target stays 4; B then goes
// from 0 to 3, giving C D A B.
bool SharedScriptsWindowController::acceptDrop(const std::vector<std::string>& ids, int row)
{
    if (ids.empty())
        return false;
    auto& store = m_services.store;
    std::int64_t target = row;
    for (const auto& id : ids) {
        // Read afresh for each script, because the move before it has shifted the rows.
        auto list = m_model->scripts();
        auto it = std::find_if(list.begin(), list.end(), [&](const SharedScript& s) { return s.id == id; });
        if (it == list.end())
            continue;
        std::int64_t from = it - list.begin();
        // Taking out a script above the gap shifts the gap up by one. A script at 2 dropped at gap
        // 2 or 3 gets destination 2 and is already in place.
        std::int64_t destination = from < target ? target - 1 : target;
        if (destination == from) {
            target = from + 1;
            continue;
        }
        bool moved;
        {
            std::lock_guard guard(store.lock());
            moved = store.move(id, destination);
        }
        if (moved)
            store.postDidChange(this);
        // The next script goes into the gap right after this one.
        target = destination + 1;
    }
    reload(ids);
    return true;
}

}  // namespace zemblaro

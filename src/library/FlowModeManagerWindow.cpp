/*
 * Lets a user add, rename, delete and reorder the flow modes of a shared store. An edit goes to
 * the store first; the window then copies the store's list into its model, selects modes by
 * identifier and refills the detail pane. That order matters, because the selection is resolved
 * against the model's copy and the pane against the selection. The mode at index 0 is the default:
 * it cannot be renamed, deleted or dragged here, and no drop lands above it. While m_isReloading
 * is set, selection signals caused by code are not taken for the user's.
 */
#include "library/FlowModeManagerWindow.h"

#include "ui/ChildSignals.h"
#include "ui/ListWindowScaffold.h"

#include "core/Identifier.h"
#include "core/UUIDText.h"
#include "library/ManagerWindowSupport.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

namespace zemblaro {

// --- Model

FlowModeListModel::FlowModeListModel(FlowModeStore& store, QObject* parent)
    : QAbstractListModel(parent)
    , m_store(store)
{}

// The reset drops the view's indexes, so a caller that wants to keep the selection reads the
// identifiers before this call and selects them again afterwards.
void FlowModeListModel::reload()
{
    beginResetModel();
    m_modes = m_store.flowModes();
    endResetModel();
}

int FlowModeListModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent is itself a row of this flat list, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_modes.size());
}

QVariant FlowModeListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount())
        return {};
    const auto& mode = m_modes[static_cast<std::size_t>(index.row())];
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return QString::fromStdString(mode->name());
    if (role == Qt::FontRole) {
        // The default mode is the one in the first row, whatever its name.
        QFont font = QApplication::font();
        font.setWeight(index.row() == 0 ? QFont::DemiBold : QFont::Normal);
        return font;
    }
    return {};
}

Qt::ItemFlags FlowModeListModel::flags(const QModelIndex& index) const
{
    // The invalid index stands for the list itself. Enabling drops there and not on the rows
    // means, in Qt's terms, between rows but not onto one.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Row 0 cannot be dragged, so the default mode keeps its place.
    if (index.row() > 0)
        flags |= Qt::ItemIsDragEnabled;
    return flags;
}

// --- View

FlowModeListView::FlowModeListView(FlowModeListEditorWindowController& owner, QWidget* parent)
    : RowDragView(FlowModeListEditorWindowController::kRowPasteboardType, parent)
    , m_owner(owner)
{}

// In a list of three, the part of row 1 counted as above gives {1, false}, the part counted as
// below gives {2, false} and the part between gives {1, true}. A point outside the rows gives {3,
// false}, which means the end of the list.
FlowModeListView::Proposal FlowModeListView::proposalAt(const QPoint& position) const
{
    const auto rows = static_cast<std::int64_t>(model() ? model()->rowCount() : 0);
    QModelIndex index = indexAt(position);
    if (!index.isValid())
        return {rows, false};
    switch (rowPartAt(visualRect(index), position.y())) {
    case RowPart::above:
        return {index.row(), false};
    case RowPart::below:
        return {index.row() + 1, false};
    case RowPart::onto:
        break;
    }
    return {index.row(), true};
}

QStringList FlowModeListView::rowsToDrag() const
{
    // The set puts the rows in list order and removes duplicates, so modes travel from top to
    // bottom however they were selected. Row 0 yields no item and drops out of a mixed selection.
    std::set<int> rows;
    for (const auto& index : selectionModel()->selectedIndexes())
        rows.insert(index.row());
    QStringList items;
    for (int row : rows)
        if (auto item = m_owner.pasteboardItemForRow(row))
            items << QString::fromStdString(*item);
    return items;
}

bool FlowModeListView::acceptsDragFrom(const QObject* source) const
{
    // Rows dragged from any Flow Mode Manager's list: they all show the one list of modes.
    return dynamic_cast<const FlowModeListView*>(source) != nullptr;
}

std::optional<std::int64_t> FlowModeListView::dropTarget(const QDropEvent* event) const
{
    Proposal p = proposalAt(event->position().toPoint());
    if (!m_owner.validateDrop(p.row, p.onto))
        return std::nullopt;
    // The onto flag can be left behind here: validateDrop has refused such proposals, so the
    // number always means the gap above that row.
    return p.row;
}

void FlowModeListView::dropRows(const std::vector<std::string>& rows, const std::int64_t& row)
{
    m_owner.acceptDrop(rows, row);
}

void FlowModeListView::markDrop(QPainter& painter, const std::int64_t& row)
{
    if (!model())
        return;
    const int rows = model()->rowCount();
    int y = 0;
    // A target equal to the row count has no row whose top edge could be used, so the line goes
    // under the last row. The extra 1 is needed because QRect::bottom() is the last pixel line
    // inside the rectangle. An empty list keeps y at 0.
    if (row < rows)
        y = visualRect(model()->index(static_cast<int>(row), 0)).top();
    else if (rows > 0)
        y = visualRect(model()->index(rows - 1, 0)).bottom() + 1;
    drawDropLine(painter, *viewport(), 4, y);
}

// --- Window

FlowModeListEditorWindowController::FlowModeListEditorWindowController(FlowModeManagerServices services,
                                                                       QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_services(services)
{
    setUpListWindow(*this, {"FlowModeListEditorWindow", localized(kTitle), QSize(360, 300), QSize()});
    confirmDeletion = [this](const QString& message, const QString& informative) {
        return askToDelete(this, message, informative);
    };
    buildContents();
    // Must follow buildContents, since the width is measured in the name field's font.
    resize(openingWidth(*m_nameField, localized(kMultiplePlaceholder)), 420);
    // Subscribed last because storeDidChange uses the widgets built above. The list itself stays
    // empty until showSelectingIndex or a store change loads it.
    m_bag.insert(observeStoreChanges(m_services.notifications,
                                     FlowModeStore::kDidChangeNotification,
                                     this,
                                     StoreChangeDelivery::atOnce,
                                     [this](const Notification&) { storeDidChange(); }));
}

FlowModeListEditorWindowController::~FlowModeListEditorWindowController()
{
    // QWidget destroys the children only after this class's members are gone, and a signal from a
    // dying child would then run a lambda that uses them. The connections are therefore cut first.
    disconnectChildSignals(this);
    m_bag.disposeAll();
}

void FlowModeListEditorWindowController::buildContents()
{
    m_addButton = makeAddButton(*this, QString::fromUtf8(kAddTitle), localized(kAddTooltip), [this] { onAdd(); });

    m_model = new FlowModeListModel(m_services.flowModes, this);
    m_tableView = new FlowModeListView(*this, this);
    m_tableView->setModel(m_model);
    setUpListView(*m_tableView, "tableView");
    m_tableView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_tableView->setAccessibleName(localized(kColumnTitle));
    // setModel gives the view a new selection model, so this connection has to be made after it.
    connect(
        m_tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { selectionDidChange(); });

    m_detailContainer = new QWidget(this);
    m_detailContainer->setObjectName("detailContainer");
    auto* nameLabel = new QLabel(localized(kNameLabel), m_detailContainer);
    nameLabel->setObjectName("nameLabel");
    m_nameField = new QLineEdit(m_detailContainer);
    m_nameField->setObjectName("nameField");
    // The signal comes on Return and on loss of focus, so it can arrive twice for one edit;
    // commitNameEdit does nothing the second time because the name is then unchanged.
    connect(m_nameField, &QLineEdit::editingFinished, this, [this] { commitNameEdit(); });
    m_noteLabel = new QLabel(m_detailContainer);
    m_noteLabel->setObjectName("noteLabel");
    m_noteLabel->setWordWrap(true);
    QFont small = m_noteLabel->font();
    small.setPixelSize(11);
    m_noteLabel->setFont(small);
    m_noteLabel->setForegroundRole(QPalette::PlaceholderText);
    m_deleteButton = new QPushButton(localized(kDeleteTitle), m_detailContainer);
    m_deleteButton->setObjectName("deleteButton");
    connect(m_deleteButton, &QPushButton::clicked, this, [this] { onDelete(); });

    auto* detail = new QVBoxLayout(m_detailContainer);
    detail->setContentsMargins(0, 0, 0, 0);
    detail->setSpacing(0);
    detail->addWidget(nameLabel);
    detail->addSpacing(6);
    detail->addWidget(m_nameField);
    detail->addSpacing(12);
    detail->addWidget(m_noteLabel);
    detail->addStretch(1);
    detail->addWidget(m_deleteButton, 0, Qt::AlignLeft);

    arrangeListWindow(*this, m_addButton, m_tableView, m_detailContainer, ListWindowWidths::even);
}

// The store's list as it is now, which can differ from the copy in m_model. A row number of the
// view must be looked up in m_model->modes(), not here.
std::vector<FlowModePtr> FlowModeListEditorWindowController::modes() const
{
    return m_services.flowModes.flowModes();
}

// The position in the store's present order; 0 means the default mode.
std::optional<std::size_t> FlowModeListEditorWindowController::indexOf(const std::string& id) const
{
    auto list = modes();
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i]->id() == id)
            return i;
    return std::nullopt;
}

void FlowModeListEditorWindowController::reloadTable()
{
    // With the flag set, selectionDidChange returns at once, so a reload neither commits the name
    // field nor reports a mode to the opener. It is a plain bool, not a counter: guarded stretches
    // must not be nested, or the inner one would end the protection early.
    m_isReloading = true;
    m_model->reload();
    m_isReloading = false;
}

void FlowModeListEditorWindowController::showSelectingIndex(std::int64_t index)
{
    // The index is turned into an identifier before the reload and found again in the fresh copy.
    // An empty store leaves ids empty, which clears the selection.
    auto list = modes();
    std::vector<std::string> ids;
    if (index >= 0 && index < static_cast<std::int64_t>(list.size()))
        ids.push_back(list[static_cast<std::size_t>(index)]->id());
    else if (!list.empty())
        ids.push_back(list.front()->id());
    reloadTable();
    selectFlowModes(ids);
    refreshDetailPane();
    // Only a hidden window takes the saved frame; one already on screen stays where the user put
    // it. Restoring before show() lets the window appear in place.
    if (!isVisible()) {
        m_placing = true;
        restoreWindowFrame(m_services.preferences, kFrameAutosaveName, *this);
        m_placing = false;
    }
    show();
    raise();
    activateWindow();
}

std::vector<std::string> FlowModeListEditorWindowController::selectedFlowModeIds() const
{
    // Rows are read against the list the table shows, so a selection keeps its modes by identity
    // when the store changed since.
    std::set<int> rows;
    for (const auto& index : m_tableView->selectionModel()->selectedIndexes())
        rows.insert(index.row());
    const auto& shown = m_model->modes();
    std::vector<std::string> ids;
    for (int row : rows)
        if (row >= 0 && static_cast<std::size_t>(row) < shown.size())
            ids.push_back(shown[static_cast<std::size_t>(row)]->id());
    return ids;
}

// Works on the rows the table shows, so after a store change reloadTable must come first. An empty
// list clears the selection, whereas a list with no identifier still shown falls back to the first
// row; unknown identifiers beside known ones are ignored. Since the signals are muted, callers
// refresh the pane and tell the opener themselves.
void FlowModeListEditorWindowController::selectFlowModes(const std::vector<std::string>& ids)
{
    auto* selection = m_tableView->selectionModel();
    if (ids.empty()) {
        m_isReloading = true;
        selection->clearSelection();
        m_isReloading = false;
        return;
    }
    const auto& shown = m_model->modes();
    std::vector<int> rows;
    for (const auto& id : ids)
        for (std::size_t i = 0; i < shown.size(); ++i)
            if (shown[i]->id() == id) {
                rows.push_back(static_cast<int>(i));
                break;
            }
    if (rows.empty()) {
        // The call repeats once at most, because the identifier of a shown row is sure to be
        // found.
        if (!shown.empty())
            selectFlowModes({shown.front()->id()});
        else {
            m_isReloading = true;
            selection->clearSelection();
            m_isReloading = false;
        }
        return;
    }
    QItemSelection wanted;
    for (int row : rows)
        wanted.select(m_model->index(row), m_model->index(row));
    m_isReloading = true;
    selection->select(wanted, QItemSelectionModel::ClearAndSelect);
    // NoUpdate moves the keyboard position to the first requested mode without reducing a multiple
    // selection to that row.
    selection->setCurrentIndex(m_model->index(rows.front()), QItemSelectionModel::NoUpdate);
    m_tableView->scrollTo(m_model->index(*std::max_element(rows.begin(), rows.end())));
    m_isReloading = false;
}

void FlowModeListEditorWindowController::refreshDetailPane()
{
    auto ids = selectedFlowModeIds();
    auto list = modes();
    auto defaultId = list.empty() ? std::optional<std::string>() : std::optional<std::string>(list.front()->id());
    const std::size_t n = ids.size();
    std::size_t k = 0;
    // k counts the selected modes that can be deleted, which leaves out the default. An empty
    // defaultId differs from every identifier.
    for (const auto& id : ids)
        if (id != defaultId)
            ++k;
    const std::size_t count = list.size();

    auto set = [this](const QString& text,
                      const QString& placeholder,
                      bool enabled,
                      const QString& note,
                      const char* deleteTitle,
                      bool deleteEnabled) {
        m_nameField->setText(text);
        m_nameField->setPlaceholderText(placeholder);
        m_nameField->setEnabled(enabled);
        m_noteLabel->setText(note);
        m_deleteButton->setText(localized(deleteTitle));
        m_deleteButton->setEnabled(deleteEnabled);
    };

    std::optional<std::size_t> single = n == 1 ? indexOf(ids.front()) : std::nullopt;
    // A mode can still be shown after it has left the store; it is then treated like no selection.
    if (n == 0 || (n == 1 && !single)) {
        m_editingId.reset();
        set({}, {}, false, {}, kDeleteTitle, false);
    } else if (n == 1) {
        // Records whose name the field holds, so that a later commit reaches this mode even when
        // the selection has moved on. It is set before the field changes because disabling a
        // focused field can emit editingFinished, and commitNameEdit must then see the new state.
        m_editingId = ids.front();
        QString name = QString::fromStdString(list[*single]->name());
        if (ids.front() == defaultId)
            set(name, {}, false, localized(kDefaultModeNote), kDeleteTitle, false);
        else
            set(name, {}, true, {}, kDeleteTitle, count > 1);
    } else {
        // No single mode is being edited here. Deletion needs a mode other than the default and
        // must leave one over: with 4 modes and 3 selected including the default, k is 2 and 2
        // remain, so the button is enabled.
        m_editingId.reset();
        set({},
            localized(kMultiplePlaceholder),
            false,
            localized(kModesSelectedFormat).arg(QString::number(n)),
            kDeleteSelectedTitle,
            k >= 1 && count - k >= 1);
    }
}

void FlowModeListEditorWindowController::storeDidChange()
{
    // Read before the reload, while the rows still match the old copy; afterwards the same row may
    // hold another mode.
    auto ids = selectedFlowModeIds();
    reloadTable();
    selectFlowModes(ids);
    refreshDetailPane();
}

void FlowModeListEditorWindowController::selectionDidChange()
{
    if (m_isReloading)
        return;
    // m_editingId still names the previously selected mode, so the typed text goes to that one.
    // The refresh below would overwrite the text, hence the commit first.
    commitNameEdit();
    refreshDetailPane();
    auto ids = selectedFlowModeIds();
    if (ids.size() == 1 && onFlowModeSelected)
        onFlowModeSelected(ids.front());
}

// --- Editing

void FlowModeListEditorWindowController::onAdd()
{
    // The first selected mode gives the new name: from "Draft" comes "New Draft", or "New Draft 2"
    // when that is taken. Without a selection the base word is used.
    auto ids = selectedFlowModeIds();
    QString base = localized(kDefaultBaseWord);
    if (!ids.empty())
        if (auto i = indexOf(ids.front()))
            base = QString::fromStdString(modes()[*i]->name());
    std::string proposed = localized(kNewFormat).arg(base).toStdString();
    std::vector<std::string> names;
    for (const auto& mode : modes())
        names.push_back(mode->name());
    std::string name = uniqueName(proposed, names);
    auto mode = std::make_shared<FlowMode>(newIdentifier(), name);
    std::string id = mode->id();
    // Appending leaves the default mode in place; only in an empty list does the new mode become
    // the default.
    m_services.flowModes.withFlowModes([&](std::vector<FlowModePtr>& list) { list.push_back(mode); });
    m_services.flowModes.save();
    // Until this reload the table does not know the new mode, and selecting it would fall back to
    // the first row.
    reloadTable();
    selectFlowModes({id});
    refreshDetailPane();
    if (onFlowModeSelected)
        onFlowModeSelected(id);
    if (onMutated)
        onMutated();
    m_services.logger.log(std::string(kModeAddedLog) + name);
}

void FlowModeListEditorWindowController::commitNameEdit()
{
    if (!m_editingId)
        return;
    std::string editing = *m_editingId;
    auto index = indexOf(editing);
    // Repeats the rule of the disabled field, since this method is public and the order may have
    // changed since the field was filled.
    if (!index || *index == 0)
        return;
    std::string current = modes()[*index]->name();
    std::string name = m_nameField->text().trimmed().toStdString();
    // An empty or unchanged name does not reach the store, and the field returns to the stored
    // text. Typing " Draft " for "Draft" therefore only loses its spaces.
    if (name.empty() || name == current) {
        if (m_nameField->text() != QString::fromStdString(current))
            m_nameField->setText(QString::fromStdString(current));
        return;
    }
    m_services.flowModes.rename(static_cast<std::int64_t>(*index), name);
    // The selection may already be on another mode when selectionDidChange calls this, so it is
    // kept as it is, while the callback names the renamed mode.
    auto ids = selectedFlowModeIds();
    reloadTable();
    selectFlowModes(ids);
    if (onFlowModeSelected)
        onFlowModeSelected(editing);
    if (onMutated)
        onMutated();
}

void FlowModeListEditorWindowController::onDelete()
{
    auto ids = selectedFlowModeIds();
    if (ids.empty())
        return;
    auto list = modes();
    auto defaultId = list.empty() ? std::optional<std::string>() : std::optional<std::string>(list.front()->id());
    std::vector<std::string> candidates;
    std::vector<std::size_t> selectedRows;
    // selectedRows also takes the default's position, because it decides what is selected
    // afterwards; candidates holds only what will be deleted.
    for (const auto& id : ids) {
        if (auto i = indexOf(id))
            selectedRows.push_back(*i);
        if (id != defaultId)
            candidates.push_back(id);
    }
    if (candidates.empty()) {
        m_services.logger.log(kCannotDeleteDefaultLog);
        return;
    }
    // One mode has to remain: with 3 modes, 2 candidates pass (3 < 3 is false) and 3 are refused
    // (3 < 4).
    if (list.size() < candidates.size() + 1) {
        m_services.logger.log(kCannotDeleteAllLog);
        return;
    }
    QString message;
    QString informative;
    if (candidates.size() == 1) {
        message = localized(kDeleteOneMessage);
        auto i = indexOf(candidates.front());
        informative = i ? QString::fromStdString(list[*i]->name()) : QString();
    } else {
        message = localized(kDeleteSeveralMessage);
        informative = localized(kModesFormat).arg(QString::number(candidates.size()));
    }
    // An unset confirmDeletion counts as a refusal.
    if (!confirmDeletion || !confirmDeletion(message, informative))
        return;
    // The store may have changed while the question was open, so each candidate is looked up again
    // by identifier; one already gone is skipped without a save or a log line.
    for (const auto& id : candidates) {
        std::string name;
        bool removed = false;
        m_services.flowModes.withFlowModes([&](std::vector<FlowModePtr>& modesList) {
            // Starting at 1 spares whichever mode is the default at this moment.
            for (std::size_t i = 1; i < modesList.size(); ++i)
                if (modesList[i]->id() == id) {
                    name = modesList[i]->name();
                    modesList.erase(modesList.begin() + static_cast<std::ptrdiff_t>(i));
                    removed = true;
                    return;
                }
        });
        if (!removed)
            continue;
        m_services.flowModes.save();
        m_services.logger.log(std::string(kModeDeletedLog) + name);
    }
    // The rows that were selected now show the modes that moved up into them; rows past the end
    // drop out, and the first mode is chosen when none is left.
    auto after = modes();
    // With A, B, C, D and rows 1 and 2 selected, A and D remain: row 1 now gives D, and row 2 is
    // past the end.
    std::vector<std::string> next;
    for (std::size_t row : selectedRows)
        if (row < after.size())
            next.push_back(after[row]->id());
    if (next.empty() && !after.empty())
        next.push_back(after.front()->id());
    reloadTable();
    selectFlowModes(next);
    refreshDetailPane();
    if (!next.empty() && onFlowModeSelected)
        onFlowModeSelected(next.front());
    if (onMutated)
        onMutated();
}

// --- Drag and drop

std::optional<std::string> FlowModeListEditorWindowController::pasteboardItemForRow(std::int64_t row) const
{
    // The row comes from the view, so it is looked up in the shown copy. Carrying the identifier
    // instead of the row lets the drop find the mode even if the order has changed meanwhile.
    const auto& shown = m_model->modes();
    if (row <= 0 || row >= static_cast<std::int64_t>(shown.size()))
        return std::nullopt;
    return shown[static_cast<std::size_t>(row)]->id();
}

bool FlowModeListEditorWindowController::validateDrop(std::int64_t row, bool onto) const
{
    // A drop above row 0 would displace the default mode. No upper limit is needed, as acceptDrop
    // brings larger rows down to the end.
    return row > 0 && !onto;
}

bool FlowModeListEditorWindowController::acceptDrop(const std::vector<std::string>& items, std::int64_t row)
{
    std::vector<std::string> ids;
    for (const auto& item : items)
        if (auto id = canonicalUUID(item))
            ids.push_back(*id);
    if (ids.empty())
        return false;
    auto count = static_cast<std::int64_t>(modes().size());
    // p is the gap for the next mode, kept between 1 and the count: with 4 modes, row 0 becomes 1
    // and row 9 becomes 4.
    std::int64_t p = std::max<std::int64_t>(1, std::min(row, count));
    for (const auto& id : ids) {
        auto found = indexOf(id);
        if (!found || *found == 0)
            continue;
        auto from = static_cast<std::int64_t>(*found);
        // Taking out a mode that lies before the gap shifts the gap up by one. In A, B, C, D,
        // dropping B at 3 gives target 2 and the order A, C, B, D; dropping D at 1 gives target 1
        // and A, D, B, C.
        std::int64_t target = from < p ? p - 1 : p;
        if (target == from) {
            // The mode is already in place, so the store is left alone, but p still steps past it
            // so that the next dragged mode follows it.
            p = from + 1;
            continue;
        }
        m_services.flowModes.move(from, target);
        p = target + 1;
    }
    reloadTable();
    selectFlowModes(ids);
    refreshDetailPane();
    if (onFlowModeSelected)
        onFlowModeSelected(ids.front());
    if (onMutated)
        onMutated();
    return true;
}

void FlowModeListEditorWindowController::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    // Moves of a window that is not on screen are not the user's and must not replace the saved
    // frame.
    if (isVisible() && !m_placing)
        saveWindowFrame(m_services.preferences, kFrameAutosaveName, *this);
}

void FlowModeListEditorWindowController::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The opening size set in the constructor also leads to a resize event; as the window is not
    // visible yet, the saved frame survives until it is restored.
    if (isVisible() && !m_placing)
        saveWindowFrame(m_services.preferences, kFrameAutosaveName, *this);
}

}  // namespace zemblaro

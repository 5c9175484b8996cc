/*
 * Shows the store's tree of groups and scenarios as an outline beside a pane for the selected
 * item's name. The model holds a copy of the tree, so a store change reaches the view through a
 * reload, which resets the model and then restores open groups and selection by id. Selection
 * changes made by the user commit the typed name, refill the pane and tell the listener. Changes
 * made by the code itself are marked with m_isReloading, so that the handlers for selection and
 * expansion ignore them. Anything that selects rows in code must therefore refresh the pane and
 * notify by itself.
 */
#include "library/ScenarioManagerWindow.h"

#include "ui/ChildSignals.h"
#include "ui/ListWindowScaffold.h"

#include "core/UUIDText.h"
#include "library/ManagerWindowSupport.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

namespace zemblaro {

using Selection = ScenarioListEditorWindowController::Selection;
using SelectionKind = ScenarioListEditorWindowController::SelectionKind;

// --- Model

ScenarioOutlineModel::ScenarioOutlineModel(ScenarioStore& store, QObject* parent)
    : QAbstractItemModel(parent)
    , m_store(store)
{}

// The copy is replaced between the two reset calls, as Qt requires. A reset invalidates all
// indexes and makes the view forget its selection and open rows, so callers save and restore these
// themselves.
void ScenarioOutlineModel::reload()
{
    beginResetModel();
    m_tree = m_store.tree();
    endResetModel();
}

// Top-level rows carry 0 as their internal id, a group's scenarios their group's row + 1.
QModelIndex ScenarioOutlineModel::index(int row, int column, const QModelIndex& parent) const
{
    if (column != 0 || row < 0)
        return {};
    if (!parent.isValid()) {
        if (static_cast<std::size_t>(row) >= m_tree.size())
            return {};
        return createIndex(row, 0, quintptr(0));
    }
    // A parent with a nonzero internal id is a scenario inside a group, and scenarios have no
    // children.
    if (parent.internalId() != 0 || parent.row() < 0 || static_cast<std::size_t>(parent.row()) >= m_tree.size())
        return {};
    const auto* group = m_tree[static_cast<std::size_t>(parent.row())].group();
    if (!group || static_cast<std::size_t>(row) >= group->scenarios.size())
        return {};
    // The second scenario of the group at top-level row 2 gets row 1 and internal id 3. The id
    // thus holds all that parent() needs, without a pointer into the tree.
    return createIndex(row, 0, quintptr(parent.row() + 1));
}

QModelIndex ScenarioOutlineModel::parent(const QModelIndex& child) const
{
    if (!child.isValid() || child.internalId() == 0)
        return {};
    // Undoes the coding in index(): internal id 3 leads back to top-level row 2.
    return createIndex(static_cast<int>(child.internalId() - 1), 0, quintptr(0));
}

int ScenarioOutlineModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return static_cast<int>(m_tree.size());
    if (parent.internalId() != 0 || static_cast<std::size_t>(parent.row()) >= m_tree.size())
        return 0;
    const auto* group = m_tree[static_cast<std::size_t>(parent.row())].group();
    return group ? static_cast<int>(group->scenarios.size()) : 0;
}

int ScenarioOutlineModel::columnCount(const QModelIndex&) const
{
    return 1;
}

bool ScenarioOutlineModel::hasChildren(const QModelIndex& parent) const
{
    // Every group can be opened, also one without scenarios.
    if (!parent.isValid())
        return !m_tree.empty();
    if (parent.internalId() != 0 || static_cast<std::size_t>(parent.row()) >= m_tree.size())
        return false;
    return m_tree[static_cast<std::size_t>(parent.row())].isGroup();
}

// Translates a position into an identifier that outlives a model reset. The ranges are checked
// against the current copy of the tree, so an index that no longer fits gives nothing instead of
// reading past the end.
std::optional<std::string> ScenarioOutlineModel::itemAt(const QModelIndex& index) const
{
    if (!index.isValid())
        return std::nullopt;
    if (index.internalId() == 0) {
        if (static_cast<std::size_t>(index.row()) >= m_tree.size())
            return std::nullopt;
        return ScenarioListEditorWindowController::itemIdentifier(m_tree[static_cast<std::size_t>(index.row())]);
    }
    auto top = static_cast<std::size_t>(index.internalId() - 1);
    if (top >= m_tree.size() || !m_tree[top].isGroup())
        return std::nullopt;
    const auto& scenarios = m_tree[top].group()->scenarios;
    if (static_cast<std::size_t>(index.row()) >= scenarios.size())
        return std::nullopt;
    return std::string(ScenarioListEditorWindowController::kScenarioItemPrefix)
        + scenarios[static_cast<std::size_t>(index.row())].id;
}

// Finds the row again by its id after the tree has changed, by searching the top level and each
// group. An item that is not in the model's copy gives an invalid index.
QModelIndex ScenarioOutlineModel::indexOfItem(const std::string& item) const
{
    auto selection = ScenarioListEditorWindowController::selectionFromItem(item);
    if (!selection)
        return {};
    for (std::size_t i = 0; i < m_tree.size(); ++i) {
        const auto& node = m_tree[i];
        if (const auto* group = node.group()) {
            if (selection->kind == SelectionKind::group && group->id == selection->id)
                return createIndex(static_cast<int>(i), 0, quintptr(0));
            if (selection->kind == SelectionKind::scenario)
                for (std::size_t j = 0; j < group->scenarios.size(); ++j)
                    if (group->scenarios[j].id == selection->id)
                        return createIndex(static_cast<int>(j), 0, quintptr(i + 1));
        } else if (selection->kind == SelectionKind::scenario && node.scenario()->id == selection->id) {
            return createIndex(static_cast<int>(i), 0, quintptr(0));
        }
    }
    return {};
}

QVariant ScenarioOutlineModel::data(const QModelIndex& index, int role) const
{
    // itemAt has checked the row and the group by the time it returns an item, which is why the
    // lookups below use them without further checks.
    auto item = itemAt(index);
    if (!item)
        return {};
    // rfind with position 0 can match at the start alone, so this tests for the prefix without
    // searching the whole string.
    bool isGroup = item->rfind(ScenarioListEditorWindowController::kGroupItemPrefix, 0) == 0;
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        if (index.internalId() == 0) {
            const auto& node = m_tree[static_cast<std::size_t>(index.row())];
            return QString::fromStdString(node.isGroup() ? node.group()->name : node.scenario()->name);
        }
        const auto* group = m_tree[static_cast<std::size_t>(index.internalId() - 1)].group();
        return QString::fromStdString(group->scenarios[static_cast<std::size_t>(index.row())].name);
    }
    if (role == Qt::FontRole) {
        QFont font = QApplication::font();
        font.setWeight(isGroup ? QFont::DemiBold : QFont::Normal);
        return font;
    }
    return {};
}

Qt::ItemFlags ScenarioOutlineModel::flags(const QModelIndex& index) const
{
    // The empty space below the rows has no valid index. It must accept drops too, so that rows
    // can be dropped at the end of the top level.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
}

// --- Window

ScenarioListEditorWindowController::ScenarioListEditorWindowController(ScenarioManagerServices services,
                                                                       QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_services(services)
{
    setUpListWindow(*this, {"ScenarioManagerWindow", localized(kTitle), QSize(360, 300), QSize()});
    confirmDeletion = [this](const QString& message, const QString& informative) {
        return askToDelete(this, message, informative);
    };
    buildContents();
    // The opening width is worked out from the name field, so this has to follow buildContents.
    resize(openingWidth(*m_nameField, localized(kMultiplePlaceholder)), 420);
    // The subscription is kept in m_bag and lasts until the destructor disposes of it. The handler
    // captures this and must not run afterwards.
    m_bag.insert(observeStoreChanges(m_services.notifications,
                                     ScenarioStore::kDidChangeNotification,
                                     this,
                                     StoreChangeDelivery::atOnce,
                                     [this](const Notification&) { storeDidChange(); }));
}

// The child widgets are destroyed by the QWidget base, after this class's own members are gone.
// Their signals are cut first, because a slot run that late would use destroyed members.
ScenarioListEditorWindowController::~ScenarioListEditorWindowController()
{
    disconnectChildSignals(this);
    m_bag.disposeAll();
}

void ScenarioListEditorWindowController::buildContents()
{
    m_addButton = makeAddButton(*this, QString::fromUtf8(kAddTitle), localized(kAddTooltip), [this] { showAddMenu(); });

    m_model = new ScenarioOutlineModel(m_services.scenarios, this);
    m_outlineView = new ScenarioOutlineView(*this, this);
    m_outlineView->setModel(m_model);
    setUpListView(*m_outlineView, "outlineView");
    m_outlineView->setHeaderHidden(true);
    m_outlineView->setIndentation(14);
    m_outlineView->setExpandsOnDoubleClick(true);
    m_outlineView->setAccessibleName(localized(kColumnTitle));
    m_outlineView->setContextMenuPolicy(Qt::CustomContextMenu);
    m_outlineView->header()->setStretchLastSection(true);
    m_contextMenu = new QMenu(this);
    m_contextMenu->setObjectName("outlineContextMenu");
    connect(m_outlineView, &QWidget::customContextMenuRequested, this, [this](const QPoint& position) {
        showContextMenu(position);
    });
    // The connection has to come after setModel, because the view gets a new selection model with
    // each model it is given.
    connect(m_outlineView->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        selectionDidChange();
    });
    // The view emits these signals also when code opens or closes a row, so itemExpansionChanged
    // depends on m_isReloading to tell the user's actions apart.
    connect(m_outlineView, &QTreeView::expanded, this, [this](const QModelIndex& index) {
        itemExpansionChanged(index, true);
    });
    connect(m_outlineView, &QTreeView::collapsed, this, [this](const QModelIndex& index) {
        itemExpansionChanged(index, false);
    });

    m_detailContainer = new QWidget(this);
    m_detailContainer->setObjectName("detailContainer");
    auto* nameLabel = new QLabel(localized(kNameLabel), m_detailContainer);
    nameLabel->setObjectName("nameLabel");
    m_nameField = new QLineEdit(m_detailContainer);
    m_nameField->setObjectName("nameField");
    // Fires on Return and when the field loses focus, so one edit can be committed more than once;
    // commitNameEdit allows for that.
    connect(m_nameField, &QLineEdit::editingFinished, this, [this] { commitNameEdit(); });
    m_actionCountLabel = new QLabel(m_detailContainer);
    m_actionCountLabel->setObjectName("actionCountLabel");
    m_actionCountLabel->setWordWrap(true);
    QFont small = m_actionCountLabel->font();
    small.setPixelSize(11);
    m_actionCountLabel->setFont(small);
    m_actionCountLabel->setForegroundRole(QPalette::PlaceholderText);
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
    detail->addWidget(m_actionCountLabel);
    detail->addStretch(1);
    detail->addWidget(m_deleteButton, 0, Qt::AlignLeft);

    arrangeListWindow(*this, m_addButton, m_outlineView, m_detailContainer, ListWindowWidths::even);
}

// --- Items and selections

std::optional<Selection> ScenarioListEditorWindowController::selectionFromItem(const std::string& item)
{
    // Reads one prefix followed by a UUID. A text shorter than the prefix is no problem, since
    // substr stops at the end and the comparison then fails. The id is returned in canonical form,
    // so it can be compared directly with other parsed ids.
    auto read = [&](const char* prefix, SelectionKind kind) -> std::optional<Selection> {
        std::string_view text(item);
        std::string_view p(prefix);
        if (text.substr(0, p.size()) != p)
            return std::nullopt;
        auto id = canonicalUUID(text.substr(p.size()));
        if (!id)
            return std::nullopt;
        return Selection{kind, *id};
    };
    if (auto group = read(kGroupItemPrefix, SelectionKind::group))
        return group;
    return read(kScenarioItemPrefix, SelectionKind::scenario);
}

std::string ScenarioListEditorWindowController::itemIdentifier(const ScenarioNode& node)
{
    if (const auto* group = node.group())
        return kGroupItemPrefix + group->id;
    return kScenarioItemPrefix + node.scenario()->id;
}

std::string ScenarioListEditorWindowController::itemIdentifier(const Selection& selection)
{
    return (selection.kind == SelectionKind::group ? kGroupItemPrefix : kScenarioItemPrefix) + selection.id;
}

// Collects the selected rows sorted from top to bottom, because Qt returns selected indexes in no
// promised order. Dragging, naming a new scenario and restoring the selection build on this order.
std::vector<Selection> ScenarioListEditorWindowController::selectedSelections() const
{
    // Rows in the outline's order: a group before its scenarios, top-level rows in tree order.
    std::vector<std::pair<std::pair<int, int>, QModelIndex>> rows;
    for (const auto& index : m_outlineView->selectionModel()->selectedIndexes()) {
        if (index.column() != 0)
            continue;
        // The sort key is the top-level row, then the row inside the group. A group at row 2 has
        // (2, -1), its first scenario (2, 0) and the next top-level row (3, -1), so a group comes
        // before its scenarios.
        if (index.internalId() == 0)
            rows.push_back({{index.row(), -1}, index});
        else
            rows.push_back({{static_cast<int>(index.internalId() - 1), index.row()}, index});
    }
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Selection> selections;
    for (const auto& row : rows)
        if (auto item = m_model->itemAt(row.second))
            if (auto selection = selectionFromItem(*item))
                selections.push_back(*selection);
    return selections;
}

// Opens and closes the groups as the stored isExpanded says, since a model reset closes them all.
// Callers set m_isReloading around it; otherwise each change would be written back to the store.
void ScenarioListEditorWindowController::restoreExpansion()
{
    const auto& tree = m_model->tree();
    for (std::size_t i = 0; i < tree.size(); ++i)
        if (const auto* group = tree[i].group())
            m_outlineView->setExpanded(m_model->index(static_cast<int>(i), 0), group->isExpanded);
}

// Rebuilds the rows, selects the given items and refills the detail pane. It does not tell the
// listener, so a caller that has changed the selected scenario calls notifyScenarioSelected
// afterwards.
void ScenarioListEditorWindowController::reload(const std::vector<Selection>& selecting)
{
    m_isReloading = true;
    m_model->reload();
    restoreExpansion();
    // The flag is a plain bool and not a counter. It is cleared before applySelection, which sets
    // and clears it by itself around each change to the view.
    m_isReloading = false;
    applySelection(selecting);
    refreshDetailPane();
}

// Like reload, but it keeps the current selection and leaves the detail pane as it is. The
// selection has to be read before the reset, which clears it.
void ScenarioListEditorWindowController::reloadRows()
{
    auto selections = selectedSelections();
    m_isReloading = true;
    m_model->reload();
    restoreExpansion();
    m_isReloading = false;
    applySelection(selections);
}

// Makes the given items the selection, in three steps: open the groups that hold them, gather the
// rows that still exist, then select those together. An empty list clears the selection, while a
// list whose items have all gone falls back to the first scenario.
void ScenarioListEditorWindowController::applySelection(const std::vector<Selection>& selections)
{
    auto* selection = m_outlineView->selectionModel();
    auto clear = [&] {
        m_isReloading = true;
        selection->clearSelection();
        m_isReloading = false;
    };
    if (selections.empty()) {
        clear();
        return;
    }
    // A selected scenario inside a closed group opens that group, and the group stays open.
    for (const auto& s : selections) {
        if (s.kind != SelectionKind::scenario)
            continue;
        for (const auto& group : m_services.scenarios.groups()) {
            bool holds = std::any_of(group.scenarios.begin(), group.scenarios.end(), [&](const Scenario& member) {
                return member.id == s.id;
            });
            if (!holds)
                continue;
            // The store is told as well as the view, because a group opened in the view alone
            // would close again at the next restoreExpansion.
            if (!group.isExpanded)
                m_services.scenarios.setGroupExpanded(group.id, true);
            QModelIndex index = m_model->indexOfItem(kGroupItemPrefix + group.id);
            if (index.isValid() && !m_outlineView->isExpanded(index)) {
                // Without the flag, itemExpansionChanged would schedule another write of a state
                // the store already has.
                m_isReloading = true;
                m_outlineView->expand(index);
                m_isReloading = false;
            }
            break;
        }
    }
    QItemSelection wanted;
    QModelIndex lowest;
    int lowestY = -1;
    QModelIndex first;
    for (const auto& s : selections) {
        QModelIndex index = m_model->indexOfItem(itemIdentifier(s));
        // Items that are no longer in the tree, such as deleted ones, are skipped, and the others
        // are still selected.
        if (!index.isValid())
            continue;
        wanted.select(index, index);
        if (!first.isValid())
            first = index;
        int y = m_outlineView->visualRect(index).top();
        if (y >= lowestY) {
            lowestY = y;
            lowest = index;
        }
    }
    if (wanted.isEmpty()) {
        auto all = m_services.scenarios.allScenarios();
        // The fallback calls this method again with the first scenario. The depth counter lets
        // that happen once: if the model does not have this row either, the nested call clears the
        // selection instead of recursing without end.
        if (!all.empty() && m_fallbackDepth == 0) {
            ++m_fallbackDepth;
            applySelection({Selection{SelectionKind::scenario, all.front().id}});
            --m_fallbackDepth;
        } else {
            clear();
        }
        return;
    }
    m_isReloading = true;
    // All rows are selected in one call, which replaces the old selection. Setting the current
    // index with NoUpdate afterwards moves the keyboard position without reducing a multiple
    // selection to one row.
    selection->select(wanted, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    selection->setCurrentIndex(first, QItemSelectionModel::NoUpdate);
    m_outlineView->scrollTo(lowest);
    m_isReloading = false;
}

// A count of zero is left out along with the separator, so no groups and 3 scenarios gives the
// scenario part alone.
QString ScenarioListEditorWindowController::summary(std::size_t groups, std::size_t scenarios) const
{
    QStringList parts;
    if (groups >= 1)
        parts << localized(kGroupsFormat).arg(QString::number(groups));
    if (scenarios >= 1)
        parts << localized(kScenariosFormat).arg(QString::number(scenarios));
    return parts.join(QString::fromUtf8(kSummarySeparator));
}

// Fills the pane for no, one or several selected rows, and sets m_editingId and m_editingKind,
// which decide what commitNameEdit renames. They are set just when a single existing item is shown
// and cleared for none or several.
void ScenarioListEditorWindowController::refreshDetailPane()
{
    auto selections = selectedSelections();
    const std::size_t n = selections.size();
    auto set = [this](const QString& text,
                      const QString& placeholder,
                      bool enabled,
                      const QString& count,
                      const char* deleteTitle,
                      bool deleteEnabled) {
        m_nameField->setText(text);
        m_nameField->setPlaceholderText(placeholder);
        m_nameField->setEnabled(enabled);
        m_actionCountLabel->setText(count);
        m_deleteButton->setText(localized(deleteTitle));
        m_deleteButton->setEnabled(deleteEnabled);
    };
    if (n == 0) {
        // Cleared before the field is emptied and disabled. Disabling a focused field takes its
        // focus away, and a commit set off by that then finds no item to rename.
        m_editingId.reset();
        m_editingKind.reset();
        set({}, {}, false, {}, kDeleteTitle, false);
        return;
    }
    if (n == 1) {
        const auto& s = selections.front();
        if (s.kind == SelectionKind::scenario) {
            // The delete button is enabled for a scenario when the store has at least two, so the
            // last one cannot be deleted with it.
            if (auto scenario = m_services.scenarios.scenario(s.id)) {
                m_editingId = s.id;
                m_editingKind = SelectionKind::scenario;
                set(QString::fromStdString(scenario->name),
                    {},
                    true,
                    localized(kActionsFormat).arg(QString::number(scenario->actions.size())),
                    kDeleteTitle,
                    m_services.scenarios.allScenarios().size() >= 2);
                return;
            }
        } else if (auto group = m_services.scenarios.group(s.id)) {
            m_editingId = s.id;
            m_editingKind = SelectionKind::group;
            set(QString::fromStdString(group->name),
                {},
                true,
                localized(kGroupSizeFormat).arg(QString::number(group->scenarios.size())),
                kDeleteGroupTitle,
                true);
            return;
        }
        // An item the store no longer holds: only the placeholder goes.
        m_nameField->setPlaceholderText({});
        return;
    }
    m_editingId.reset();
    m_editingKind.reset();
    std::size_t g = 0;
    // The ids of the scenarios that deleting the selection would remove. Being a set, it holds a
    // scenario once even when both it and its group are selected.
    std::set<std::string> gone;
    for (const auto& s : selections) {
        if (s.kind == SelectionKind::group) {
            ++g;
            if (auto group = m_services.scenarios.group(s.id))
                for (const auto& member : group->scenarios)
                    gone.insert(member.id);
        } else {
            gone.insert(s.id);
        }
    }
    auto all = m_services.scenarios.allScenarios();
    // Deleting is offered when at least one scenario would remain. With A and B in group G and C
    // outside it, selecting G and A leaves C and enables the button; adding C disables it.
    bool someLeft = std::any_of(all.begin(), all.end(), [&](const Scenario& s) { return !gone.count(s.id); });
    set({},
        localized(kMultiplePlaceholder),
        false,
        localized(kSelectedFormat).arg(summary(g, n - g)),
        kDeleteSelectedTitle,
        someLeft);
}

// Tells the listener about the selection when it is exactly one scenario that the store still
// holds. Groups, several rows or an empty selection are passed over in silence, so the listener
// keeps what it was last told.
void ScenarioListEditorWindowController::notifyScenarioSelected()
{
    auto selections = selectedSelections();
    if (selections.size() != 1 || selections.front().kind != SelectionKind::scenario)
        return;
    if (!m_services.scenarios.scenario(selections.front().id))
        return;
    if (onScenarioSelected)
        onScenarioSelected(selections.front().id);
}

std::optional<ScenarioListEditorWindowController::TreeLocation>
ScenarioListEditorWindowController::treeLocationOfScenario(const std::string& id) const
{
    // Searches the store's tree rather than the model's copy, so the result is right between a
    // store change and the next reload. An absent group id means the top level, where the index
    // counts groups as well: a loose scenario behind two groups is at 2.
    auto tree = m_services.scenarios.tree();
    for (std::size_t i = 0; i < tree.size(); ++i) {
        if (const auto* group = tree[i].group()) {
            for (std::size_t j = 0; j < group->scenarios.size(); ++j)
                if (group->scenarios[j].id == id)
                    return TreeLocation{group->id, static_cast<std::int64_t>(j)};
        } else if (tree[i].scenario()->id == id) {
            return TreeLocation{std::nullopt, static_cast<std::int64_t>(i)};
        }
    }
    return std::nullopt;
}

// The index at which a node would stand right behind the selection. A scenario inside a group
// gives the place behind the whole group: any scenario of the group at row 0 gives 1.
std::optional<std::int64_t> ScenarioListEditorWindowController::topLevelIndexAfter(const Selection& selection) const
{
    auto tree = m_services.scenarios.tree();
    for (std::size_t i = 0; i < tree.size(); ++i) {
        auto after = static_cast<std::int64_t>(i + 1);
        if (const auto* group = tree[i].group()) {
            if (group->id == selection.id)
                return after;
            if (selection.kind == SelectionKind::scenario
                && std::any_of(group->scenarios.begin(), group->scenarios.end(), [&](const Scenario& s) {
                       return s.id == selection.id;
                   }))
                return after;
        } else if (tree[i].scenario()->id == selection.id) {
            return after;
        }
    }
    return std::nullopt;
}

// --- Showing, changes and the user's selection

void ScenarioListEditorWindowController::showSelecting(std::int64_t index)
{
    auto all = m_services.scenarios.allScenarios();
    std::vector<Selection> selecting;
    // The index counts through all scenarios regardless of groups. One that is out of range
    // selects the first scenario, and with no scenarios the selection ends up empty.
    if (index >= 0 && index < static_cast<std::int64_t>(all.size()))
        selecting.push_back({SelectionKind::scenario, all[static_cast<std::size_t>(index)].id});
    else if (!all.empty())
        selecting.push_back({SelectionKind::scenario, all.front().id});
    reload(selecting);
    if (!isVisible()) {
        // moveEvent and resizeEvent do not save while this is set, so the frame being restored is
        // not written back to the preferences.
        m_placing = true;
        restoreWindowFrame(m_services.preferences, kFrameAutosaveName, *this);
        m_placing = false;
    }
    show();
    raise();
    activateWindow();
}

void ScenarioListEditorWindowController::storeDidChange()
{
    // The selection is read from the view before the reload resets it. It is carried over as ids,
    // so the same items stay selected even when their rows have moved.
    reload(selectedSelections());
}

void ScenarioListEditorWindowController::selectionDidChange()
{
    if (m_isReloading)
        return;
    // The commit must come before the refresh: m_editingId and the field still belong to the
    // previous item here, and refreshDetailPane would overwrite both and lose the typed name.
    commitNameEdit();
    refreshDetailPane();
    notifyScenarioSelected();
}

void ScenarioListEditorWindowController::itemExpansionChanged(const QModelIndex& index, bool expanded)
{
    if (m_isReloading)
        return;
    auto item = m_model->itemAt(index);
    if (!item)
        return;
    auto selection = selectionFromItem(*item);
    if (!selection || selection->kind != SelectionKind::group)
        return;
    // The save reloads the outline; the view is still inside its own handling of the click or key.
    QPointer<ScenarioListEditorWindowController> self(this);
    // The id is copied, because by the time the timer fires a reload may have made the index
    // invalid.
    std::string id = selection->id;
    QTimer::singleShot(0, this, [self, id, expanded] {
        if (self)
            self->m_services.scenarios.setGroupExpanded(id, expanded);
    });
}

// --- Menus

void ScenarioListEditorWindowController::addMenuItems(QMenu* menu, const std::optional<std::string>& clickedItem)
{
    // Each action keeps its function by value, together with the clicked item inside it. The menus
    // are opened with popup, which returns at once, so the actions run after this method has
    // ended.
    auto add = [&](const char* title, const char* name, std::function<void()> run) {
        QAction* item = menu->addAction(localized(title));
        item->setObjectName(name);
        connect(item, &QAction::triggered, this, [run] { run(); });
        return item;
    };
    add(kNewEmptyScenarioItem, "newEmptyScenarioMenuItem", [this, clickedItem] { addEmpty(clickedItem); });
    QAction* duplicate
        = add(kDuplicateItem, "duplicateScenarioMenuItem", [this, clickedItem] { duplicateSelected(clickedItem); });
    auto selections = selectedSelections();
    // Mirrors the condition at the start of duplicateSelected. It is evaluated when the menu is
    // filled, so the menu has to be filled after the selection is settled.
    duplicate->setEnabled(selections.size() == 1 && selections.front().kind == SelectionKind::scenario);
    add(kRecordSequenceItem, "recordSequenceMenuItem", [this] { beginRecording(); });
    menu->addSeparator();
    add(kAddGroupItem, "addGroupMenuItem", [this, clickedItem] { addGroup(clickedItem); });
}

// The add button belongs to no row, so no clicked item is passed and new scenarios and groups stay
// at the end of the top level. The menu is built for each click and deletes itself on closing.
void ScenarioListEditorWindowController::showAddMenu()
{
    auto* menu = new QMenu(this);
    menu->setObjectName("addMenu");
    menu->setAttribute(Qt::WA_DeleteOnClose);
    addMenuItems(menu, std::nullopt);
    menu->popup(m_addButton->mapToGlobal(QPoint(0, m_addButton->height() + 4)));
}

// Refills the one lasting context menu for the row under the pointer. The order matters: the
// selection is settled first, since both the enabled states and the delete title below are read
// from it or from the pane that follows it.
void ScenarioListEditorWindowController::fillContextMenu(QMenu* menu, const QPoint& position)
{
    menu->clear();
    QModelIndex clicked = m_outlineView->indexAt(position);
    std::optional<std::string> clickedItem = m_model->itemAt(clicked);
    // A click on a row that is already selected keeps the whole selection, so the delete command
    // can apply to several rows.
    if (clickedItem && !m_outlineView->selectionModel()->isSelected(clicked)) {
        // A click on a row outside the selection selects that row alone, as the user would.
        m_outlineView->selectionModel()->select(clicked,
                                                QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        m_outlineView->selectionModel()->setCurrentIndex(clicked, QItemSelectionModel::NoUpdate);
    }
    addMenuItems(menu, clickedItem);
    menu->addSeparator();
    QAction* exportItem = menu->addAction(localized(kExportItem));
    exportItem->setObjectName("exportScenarioMenuItem");
    auto selections = selectedSelections();
    exportItem->setEnabled(selections.size() == 1 && selections.front().kind == SelectionKind::scenario);
    connect(exportItem, &QAction::triggered, this, [this] { exportSelectedScenario(); });
    menu->addSeparator();
    // Title and state are taken from the delete button, which refreshDetailPane has set for the
    // current selection. A click on empty space leaves the item disabled even when rows are
    // selected.
    QAction* deleteItem = menu->addAction(m_deleteButton->text());
    deleteItem->setObjectName("deleteMenuItem");
    deleteItem->setEnabled(clickedItem.has_value() && m_deleteButton->isEnabled());
    connect(deleteItem, &QAction::triggered, this, [this] { onDelete(); });
}

void ScenarioListEditorWindowController::showContextMenu(const QPoint& position)
{
    fillContextMenu(m_contextMenu, position);
    // For a scroll area such as this view, the requested position is in viewport coordinates, so
    // the viewport does the mapping and not the view.
    m_contextMenu->popup(m_outlineView->viewport()->mapToGlobal(position));
}

// --- Closing and the frame

void ScenarioListEditorWindowController::closeEvent(QCloseEvent* event)
{
    // Ends the editing in the name field, and with it its commit; then commits once more.
    if (QWidget* focus = focusWidget())
        focus->clearFocus();
    commitNameEdit();
    event->accept();
}

void ScenarioListEditorWindowController::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    // Moves that happen before the window is shown, or while its frame is being restored, are not
    // the user's and are not saved.
    if (isVisible() && !m_placing)
        saveWindowFrame(m_services.preferences, kFrameAutosaveName, *this);
}

void ScenarioListEditorWindowController::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (isVisible() && !m_placing)
        saveWindowFrame(m_services.preferences, kFrameAutosaveName, *this);
}

}  // namespace zemblaro

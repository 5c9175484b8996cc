/*
 * Runs a list-and-form window over the table store. The list's row numbers are turned into table
 * ids through the store's order, so reload fills the rows in that order and then lets showDetail
 * rebuild the right side. showDetail sets m_editingId, the target of the name and capture-action
 * commits, so a pending name has to be committed before the detail changes. Changes from elsewhere
 * come in queued and lead to reload; the window's own changes skip that path, so the methods here
 * update the rows themselves. While m_isReloading is set, selection signals are ignored.
 */
#include "library/TablesWindow.h"

#include "ui/ChildSignals.h"
#include "ui/LayoutClearing.h"
#include "ui/ListWindowScaffold.h"
#include "ui/WindowFrameText.h"

#include "core/MainQueue.h"
#include "core/Unicode.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

namespace zemblaro {

namespace {

// The window's literals include characters outside ASCII, such as the add button's sign, so they
// are decoded as UTF-8 explicitly.
QString u8s(const char* text)
{
    return QString::fromUtf8(text);
}

QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}

// Takes the widget's present text colour and makes it 55 percent opaque. The result is a fixed
// colour: a palette change after the call does not alter labels or rows that were already
// coloured.
QColor secondaryColor(const QWidget* w)
{
    QColor c = w->palette().color(QPalette::WindowText);
    c.setAlphaF(0.55f);
    return c;
}

}  // namespace

// m_sections is built from the member m_services, not from the parameter, which has been moved
// from by then. This relies on m_services being declared before m_sections in the class.
TablesWindowController::TablesWindowController(TablesServices services, QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_services(std::move(services))
    , m_sections(std::make_unique<TableCaptureSections>(m_services))
{
    setWindowFlag(Qt::WindowMinimizeButtonHint, false);
    setUpListWindow(*this, {"tablesWindow", u8s(kWindowTitle), QSize(560, 420), QSize(700, 560)});
    // The views must exist before the subscription below, whose handler reads the list and refills
    // it.
    buildViews();
    m_bag.insert(observeStoreChanges(
        m_services.notifications,
        TableStore::kDidChangeNotification,
        this,
        StoreChangeDelivery::queued,
        [this](const Notification&) { reload(selectedIds()); },
        TableStore::kOriginatorKey));
}

// The child widgets are destroyed by the QWidget base, after this class's members are gone. Their
// signals are cut first so that a late selection or editing signal cannot run a handler on members
// that no longer exist.
TablesWindowController::~TablesWindowController()
{
    disconnectChildSignals(this);
    m_bag.disposeAll();
    m_detailBag->disposeAll();
}

void TablesWindowController::buildViews()
{
    m_addButton = makeAddButton(*this, u8s(kAddTitle), u8s(kAddTooltip), [this] { onAdd(); });
    m_tableView = new QListWidget(this);
    setUpListView(*m_tableView, "tableView", ListRows::native);
    m_tableView->setFixedWidth(200);
    m_tableView->setDragEnabled(false);
    m_tableView->setAcceptDrops(false);
    m_tableView->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_tableView, &QListWidget::itemSelectionChanged, this, [this] {
        // The list also reports selections that name the same tables (focus, refills).
        if (m_isReloading || selectedIds() == m_shownSelection)
            return;
        // The name is committed while m_editingId still points at the table being left. showDetail
        // then replaces both the id and the text in the field, so the reverse order would lose the
        // edit.
        commitNameEdit();
        showDetail();
    });
    connect(m_tableView, &QListWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        QMenu menu(this);
        menu.setObjectName("tablesContextMenu");
        const QModelIndex index = m_tableView->indexAt(pos);
        // A click below the last row passes -1, which leaves the menu empty, and an empty menu is
        // not opened.
        fillContextMenu(menu, index.isValid() ? index.row() : -1);
        if (!menu.isEmpty())
            menu.exec(m_tableView->viewport()->mapToGlobal(pos));
    });

    m_detailContainer = new QWidget(this);
    m_detailContainer->setObjectName("detailContainer");
    auto* detail = new QVBoxLayout(m_detailContainer);
    detail->setContentsMargins(0, 0, 0, 0);
    detail->setSpacing(0);
    m_nameLabel = new QLabel(u8s(kNameLabel), m_detailContainer);
    m_nameLabel->setObjectName("nameLabel");
    m_nameField = new QLineEdit(m_detailContainer);
    m_nameField->setObjectName("nameField");
    // Pressing Return emits both this signal and editingFinished. The second call does no harm: by
    // then the field holds the stored name, or the rejected text has been put back, and
    // commitNameEdit returns early.
    connect(m_nameField, &QLineEdit::returnPressed, this, [this] { commitNameEdit(); });
    connect(m_nameField, &QLineEdit::editingFinished, this, [this] { commitNameEdit(); });
    // textEdited reports the user's typing but not setText, so filling the field from showDetail
    // does not start a rename.
    connect(m_nameField, &QLineEdit::textEdited, this, [this](const QString& text) { liveRename(text); });
    m_formScroll = new QScrollArea(m_detailContainer);
    m_formScroll->setObjectName("formScroll");
    m_formScroll->setFrameShape(QFrame::NoFrame);
    m_formScroll->setWidgetResizable(true);
    m_formScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_formScroll->viewport()->setAutoFillBackground(false);
    // Created without a parent because setWidget below hands it to the scroll area, which then
    // owns it.
    m_formStack = new QWidget();
    m_formStack->setObjectName("formStack");
    m_formStack->setAutoFillBackground(false);
    m_formLayout = new QVBoxLayout(m_formStack);
    m_formLayout->setContentsMargins(0, 0, 12, 12);
    m_formLayout->setSpacing(14);
    m_formScroll->setWidget(m_formStack);
    m_emptyLabel = new QLabel(u8s(kNoSelection), m_detailContainer);
    m_emptyLabel->setObjectName("emptyLabel");
    m_emptyLabel->setAlignment(Qt::AlignCenter);
    m_multiLabel = new QLabel(m_detailContainer);
    m_multiLabel->setObjectName("multiLabel");
    m_multiLabel->setAlignment(Qt::AlignCenter);
    m_multiLabel->hide();
    for (QLabel* label : {m_emptyLabel, m_multiLabel}) {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, secondaryColor(label));
        label->setPalette(p);
    }
    detail->addWidget(m_nameLabel);
    detail->addSpacing(6);
    detail->addWidget(m_nameField);
    detail->addSpacing(14);
    // The form and the two labels have the same stretch. showDetail shows the form for one table,
    // the empty label for none and the multi label for several, and the visible one takes the free
    // height.
    detail->addWidget(m_formScroll, 1);
    detail->addWidget(m_emptyLabel, 1);
    detail->addWidget(m_multiLabel, 1);
    arrangeListWindow(*this, m_addButton, m_tableView, m_detailContainer, ListWindowWidths::fittedList);
}

// Refills the list before the window appears, so what the user sees comes from the store as it is
// now. This hides QWidget::show, which is not virtual; a call through a QWidget pointer would skip
// the refill and the placement.
void TablesWindowController::show()
{
    std::vector<std::string> selection = selectedIds();
    if (selection.empty()) {
        auto tables = m_services.tables.tables();
        if (!tables.empty())
            selection.push_back(tables.front().id);
    }
    reload(selection);
    // Placement is done just for a hidden window; one that is already open keeps its place and is
    // merely raised.
    if (!isVisible()) {
        if (!restoreFrame()) {
            // Subtracting the centres gives the top-left corner. On a usable area of 1920 by 1080
            // at the origin, a 700 by 560 window has centre (349, 279), the screen has (959, 539),
            // and the window moves to (610, 260).
            if (QScreen* screen = QGuiApplication::primaryScreen())
                move(screen->availableGeometry().center() - rect().center());
        }
    }
    QWidget::show();
    raise();
    activateWindow();
    // Set after QWidget::show so that move and resize events sent while the window first appears
    // are not saved as the user's frame.
    m_shownOnce = true;
}

// Refills the list from the store and selects the given ids. Ids the store does not have are
// dropped, and if none is left the first table is selected. An empty store gives an empty list and
// the empty detail.
void TablesWindowController::reload(const std::vector<std::string>& selecting)
{
    m_isReloading = true;
    const auto tables = m_services.tables.tables();
    m_tableView->clear();
    for (std::size_t i = 0; i < tables.size(); ++i) {
        // The row is added blank first because refreshRowCell fills an item that is already in the
        // list.
        m_tableView->addItem(new QListWidgetItem());
        refreshRowCell(static_cast<int>(i));
    }
    std::vector<int> rows;
    for (const auto& id : selecting) {
        for (std::size_t i = 0; i < tables.size(); ++i) {
            if (tables[i].id == id) {
                rows.push_back(static_cast<int>(i));
                break;
            }
        }
    }
    if (rows.empty() && !tables.empty())
        rows.push_back(0);
    m_tableView->clearSelection();
    for (int row : rows)
        m_tableView->item(row)->setSelected(true);
    if (!rows.empty()) {
        // The largest row number is the lowest row on screen: for rows 4 and 1 it is 4. NoUpdate
        // makes that row current without disturbing the selection just made.
        const int lowest = *std::max_element(rows.begin(), rows.end());
        m_tableView->setCurrentRow(lowest, QItemSelectionModel::NoUpdate);
        m_tableView->scrollToItem(m_tableView->item(lowest));
    }
    // Cleared before showDetail, which is called once by hand here in place of the selection
    // signals that were ignored during the refill.
    m_isReloading = false;
    showDetail();
}

// Returns the ids in row order, whatever order the user selected them in. Row numbers are looked
// up in the store's current order, and a row beyond the store's last table is left out.
std::vector<std::string> TablesWindowController::selectedIds() const
{
    const auto tables = m_services.tables.tables();
    std::vector<int> rows;
    for (const QModelIndex& index : m_tableView->selectionModel()->selectedRows())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> ids;
    for (int row : rows) {
        if (row >= 0 && row < static_cast<int>(tables.size()))
            ids.push_back(tables[static_cast<std::size_t>(row)].id);
    }
    return ids;
}

// Writes one row's text and colour from the store. A table without a name gets the placeholder in
// the faint colour. Both branches set the colour, so a row that gains a name loses the faint look.
void TablesWindowController::refreshRowCell(int row)
{
    const auto tables = m_services.tables.tables();
    QListWidgetItem* item = m_tableView->item(row);
    if (!item || row < 0 || row >= static_cast<int>(tables.size()))
        return;
    const auto& table = tables[static_cast<std::size_t>(row)];
    if (table.name.empty()) {
        item->setText(u8s(kUnnamed));
        item->setForeground(secondaryColor(m_tableView));
    } else {
        item->setText(qs(table.name));
        item->setForeground(m_tableView->palette().color(QPalette::Text));
    }
}

void TablesWindowController::showDetail()
{
    // A new bag ends every subscription of the form shown so far.
    m_detailBag = std::make_unique<DisposeBag>();
    // Focus inside the form would fall to the list, which selects on focus.
    if (QWidget* focused = QApplication::focusWidget(); focused && m_formStack->isAncestorOf(focused))
        m_detailContainer->setFocus();
    clearLayout(*m_formLayout, RemovedWidgets::deleteNow);
    const auto ids = selectedIds();
    // Recorded before the early returns below, so the selection handler can tell in each case
    // whether a signal brings a new selection.
    m_shownSelection = ids;
    if (ids.empty()) {
        m_nameLabel->hide();
        m_nameField->hide();
        m_formScroll->hide();
        m_multiLabel->hide();
        m_emptyLabel->show();
        // Without an editing id the name and capture-action commits do nothing, so hidden fields
        // cannot write to a table.
        m_editingId.reset();
        return;
    }
    if (ids.size() >= 2) {
        m_multiLabel->setText(u8s(kMultiSelection).arg(ids.size()));
        m_nameLabel->hide();
        m_nameField->hide();
        m_formScroll->hide();
        m_emptyLabel->hide();
        m_multiLabel->show();
        m_editingId.reset();
        return;
    }
    auto table = m_services.tables.table(ids.front());
    if (!table) {
        m_editingId.reset();
        return;
    }
    m_editingId = table->id;
    m_nameField->setText(qs(table->name));
    m_nameLabel->show();
    m_nameField->show();
    m_formScroll->show();
    m_emptyLabel->hide();
    m_multiLabel->hide();

    // The reference points into the local copy of the table, so it is good only inside this call.
    // The callbacks below capture a weak window pointer instead of the action.
    const AutoActionPtr& action = table->captureAction;
    DisposeBag& bag = *m_detailBag;
    // A scan area row supplied by the services takes precedence; without one the section falls
    // back to the summary.
    addSection(u8s(kSectionTitles[0]),
               m_services.makeScanAreaRow ? m_services.makeScanAreaRow(action, bag)
                                          : m_sections->makeScanAreaSummary(action, bag));
    addSection(u8s(kSectionTitles[1]), m_sections->makeTableGridCountRow(action, true));
    addSection(u8s(kSectionTitles[2]), m_sections->makeTableGridCountRow(action, false));
    addSection(u8s(kSectionTitles[3]), m_sections->makeTableGridPreview(action, bag));
    addSection(u8s(kSectionTitles[4]), m_sections->makeTableVariableList(action));
    addSection(u8s(kSectionTitles[5]), m_sections->makeTableResultsButtons(action));
    m_formLayout->addStretch(1);

    // Only later changes are stored: the values the action has now are what the store holds.
    QPointer<TablesWindowController> weak(this);
    // The commit is posted to the main queue instead of run inside the change callback. The window
    // may be destroyed before the post runs, so it is held weakly and checked then.
    auto commit = [weak] {
        MainQueue::post([weak] {
            if (weak)
                weak->commitCaptureAction();
        });
    };
    // These subscriptions belong to the detail bag, so the next showDetail ends them. A change to
    // a property of the action other than these three does not start a commit here.
    bag.insert(action->point.subscribeChanges([commit](const Point&) { commit(); }));
    bag.insert(action->count.subscribeChanges([commit](const std::int64_t&) { commit(); }));
    bag.insert(action->text.subscribeChanges([commit](const std::string&) { commit(); }));
}

void TablesWindowController::addSection(const QString& title, QWidget* content)
{
    auto* section = new QWidget(m_formStack);
    section->setObjectName("formSection");
    section->setProperty("sectionTitle", title);
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(5);
    auto* caption = new QLabel(title, section);
    caption->setObjectName("sectionCaption");
    QFont f = caption->font();
    f.setPixelSize(11);
    f.setWeight(QFont::DemiBold);
    caption->setFont(f);
    QPalette p = caption->palette();
    p.setColor(QPalette::WindowText, secondaryColor(caption));
    caption->setPalette(p);
    layout->addWidget(caption);
    // The section becomes the parent of the content, so deleting the section deletes the content
    // with it.
    content->setParent(section);
    layout->addWidget(content);
    m_formLayout->addWidget(section);
}

void TablesWindowController::commitCaptureAction()
{
    if (m_editingId)
        m_services.tables.updateCaptureAction(*m_editingId, this);
}

// The store leaves this window out of the resulting notification, so the list is reloaded by hand.
// reload also fills the name field, which must happen before its text is selected for overtyping.
void TablesWindowController::onAdd()
{
    MacroTable table = m_services.tables.addTable(std::nullopt, this);
    reload({table.id});
    m_nameField->setFocus();
    m_nameField->selectAll();
    m_services.logger.log(std::string(kAddedLog) + table.name);
}

// Final check of the typed name, run on Return, on loss of focus, on a new selection and on
// closing. An empty or taken name puts the stored one back, and a taken name is also logged. A
// name that equals the stored one after trimming changes nothing, which makes repeated calls
// harmless.
void TablesWindowController::commitNameEdit()
{
    if (!m_editingId)
        return;
    auto table = m_services.tables.table(*m_editingId);
    if (!table)
        return;
    const std::string name = unicode::trimmed(m_nameField->text().toStdString());
    if (name.empty()) {
        m_nameField->setText(qs(table->name));
        return;
    }
    if (name == table->name)
        return;
    if (m_services.tables.nameTaken(name, table->id)) {
        m_services.logger.log(std::string("⚠️ ") + kNameTaken + ": " + name);
        m_nameField->setText(qs(table->name));
        return;
    }
    m_services.tables.rename(table->id, name, this);
    if (m_tableView->currentRow() >= 0 || !m_tableView->selectedItems().isEmpty()) {
        m_isReloading = true;
        for (QListWidgetItem* item : m_tableView->selectedItems())
            refreshRowCell(m_tableView->row(item));
        m_isReloading = false;
    }
}

// Renames while the user types, so the list follows letter by letter. Unlike commitNameEdit, it
// leaves an empty or taken name alone without a log line or a change to the field, since the user
// may still be in the middle of a word.
void TablesWindowController::liveRename(const QString& text)
{
    if (!m_editingId)
        return;
    auto table = m_services.tables.table(*m_editingId);
    if (!table)
        return;
    const std::string name = unicode::trimmed(text.toStdString());
    if (name.empty() || name == table->name || m_services.tables.nameTaken(name, table->id))
        return;
    m_services.tables.rename(table->id, name, this);
    m_isReloading = true;
    for (QListWidgetItem* item : m_tableView->selectedItems())
        refreshRowCell(m_tableView->row(item));
    m_isReloading = false;
}

void TablesWindowController::onDelete()
{
    const auto ids = selectedIds();
    if (ids.empty())
        return;
    QString message;
    QString informative;
    auto only = ids.size() == 1 ? m_services.tables.table(ids.front()) : std::nullopt;
    if (only) {
        message = u8s(kDelete);
        informative = u8s(kDeleteOne).arg(qs(only->name));
    } else {
        message = u8s(kDeleteSelected);
        informative = u8s(kDeleteMany).arg(ids.size());
    }
    if (!confirmDeletion(m_services, this, message, informative))
        return;
    // Dropped before the deletion so that a commit set off by the following reload does not
    // address a deleted table.
    m_editingId.reset();
    m_services.tables.deleteTables(std::set<std::string>(ids.begin(), ids.end()), this);
    auto remaining = m_services.tables.tables();
    reload(remaining.empty() ? std::vector<std::string>{} : std::vector<std::string>{remaining.front().id});
    m_services.logger.log(std::string(kDeletedLog) + std::to_string(ids.size()));
}

void TablesWindowController::fillContextMenu(QMenu& menu, int row)
{
    menu.clear();
    if (row < 0)
        return;
    QListWidgetItem* item = m_tableView->item(row);
    // A right click on an unselected row makes it the sole selection, while one inside the
    // selection keeps it whole. With rows 1 and 2 selected, clicking row 2 offers to delete both;
    // clicking row 5 selects and offers just that one.
    if (item && !item->isSelected()) {
        m_tableView->clearSelection();
        item->setSelected(true);
        m_tableView->setCurrentRow(row, QItemSelectionModel::NoUpdate);
    }
    const bool several = m_tableView->selectedItems().size() >= 2;
    QAction* action = menu.addAction(u8s(several ? kDeleteSelected : kDelete));
    action->setObjectName("deleteItem");
    connect(action, &QAction::triggered, this, [this] { onDelete(); });
}

void TablesWindowController::closeEvent(QCloseEvent* event)
{
    // Taking the focus away from the name field ends its editing. The explicit commit after it
    // covers the case where the field did not have the focus.
    setFocus();
    commitNameEdit();
    saveFrame();
    QWidget::closeEvent(event);
}

void TablesWindowController::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    if (m_shownOnce && isVisible())
        saveFrame();
}

void TablesWindowController::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_shownOnce && isVisible())
        saveFrame();
}

void TablesWindowController::saveFrame()
{
    // geometry() leaves out the title bar and borders, which matches the setGeometry call in
    // restoreFrame. Preferences may be absent, and then nothing is kept.
    if (m_services.preferences)
        m_services.preferences->set(kFrameAutosaveName, windowFrameText(geometry()));
}

// Returns false when there are no preferences, no saved text or no readable frame, and show then
// centres the window.
bool TablesWindowController::restoreFrame()
{
    if (!m_services.preferences)
        return false;
    auto text = m_services.preferences->stringValue(kFrameAutosaveName);
    auto frame = text ? windowFrameFromText(*text) : std::nullopt;
    if (!frame)
        return false;
    QScreen* screen = QGuiApplication::primaryScreen();
    // The saved frame has to overlap the usable area of the primary screen; one that lies wholly
    // outside it counts as no frame.
    if (screen && !screen->availableGeometry().intersects(*frame))
        return false;
    setGeometry(*frame);
    return true;
}

}  // namespace zemblaro

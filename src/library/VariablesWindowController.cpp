#include "library/VariablesWindowController.h"

#include "ui/ChildSignals.h"
#include "ui/ListWindowScaffold.h"
#include "ui/MatImage.h"

#include "core/Identifier.h"
#include "core/Unicode.h"
#include "library/ManagerWindowSupport.h"
#include "library/VariablesWindowSupport.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPixmap>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <set>

namespace zemblaro {

namespace variables {

namespace {

// Both prefixes are exactly two characters long, and selectionFromItemId cuts the text at that
// point. A prefix of another length would break the parsing.
constexpr const char* kGroupPrefix = "g:";
constexpr const char* kVariablePrefix = "v:";

// The standard 8-4-4-4-12 hexadecimal form, in either case.
bool isUuidText(std::string_view text)
{
    // The length is checked first so that the loop can index all 36 positions.
    if (text.size() != 36)
        return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // The blocks fill positions 0 to 7, 9 to 12, 14 to 17, 19 to 22 and 24 to 35, which leaves
        // 8, 13, 18 and 23 for the dashes.
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // The cast matters because isxdigit is undefined for negative values, which a plain char
        // may hold when the dragged text is not ASCII.
        if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    return true;
}

std::string upper(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

std::string itemId(const Selection& selection)
{
    // The parentheses choose the prefix before the id is appended.
    return (selection.kind == SelectionKind::group ? kGroupPrefix : kVariablePrefix) + selection.id;
}

std::string itemId(const VariableNode& node)
{
    if (const auto* group = std::get_if<VariableGroup>(&node))
        return kGroupPrefix + group->id;
    return kVariablePrefix + std::get<Variable>(node).id;
}

// Reverses itemId and checks the text, since it may come from drag data. A valid item has 38
// characters: a two-character prefix and a 36-character id. The id is returned in upper case
// whatever its case in the text; an unknown prefix or a malformed id gives nullopt.
std::optional<Selection> selectionFromItemId(std::string_view item)
{
    // substr(2) throws when the text is shorter than two characters, so those are refused first.
    // Exactly two characters leave an empty id, which the length check in isUuidText turns down.
    if (item.size() < 2)
        return std::nullopt;
    std::string_view rest = item.substr(2);
    if (!isUuidText(rest))
        return std::nullopt;
    if (item.substr(0, 2) == kGroupPrefix)
        return Selection{SelectionKind::group, upper(rest)};
    if (item.substr(0, 2) == kVariablePrefix)
        return Selection{SelectionKind::variable, upper(rest)};
    return std::nullopt;
}

// Joins the ids with a newline between them and none at the end, the form that draggedSelections
// splits again. An empty list gives an empty array.
QByteArray encodeRows(const std::vector<std::string>& itemIds)
{
    QByteArray out;
    for (const auto& id : itemIds) {
        if (!out.isEmpty())
            out += '\n';
        out += QByteArray::fromStdString(id);
    }
    return out;
}

// Reads the dragged rows back in their encoded order. Lines that do not parse are skipped, so an
// empty payload, which splits into one empty line, gives an empty list just as missing data does.
std::vector<Selection> draggedSelections(const QMimeData* data)
{
    std::vector<Selection> out;
    if (!data || !data->hasFormat(kRowPasteboardType))
        return out;
    for (const QByteArray& line : data->data(kRowPasteboardType).split('\n'))
        if (auto s = selectionFromItemId(line.toStdString()))
            out.push_back(*s);
    return out;
}

// The store is held by reference and has to outlive the model.
OutlineModel::OutlineModel(VariableStore& store, QObject* parent)
    : QAbstractItemModel(parent)
    , m_store(store)
{}

// Takes a fresh snapshot of the tree, in the store's order. The reset makes attached views drop
// their selection and open branches, so reload has to restore both afterwards.
void OutlineModel::rebuild()
{
    beginResetModel();
    m_rows.clear();
    for (const auto& node : m_store.tree()) {
        Row row{itemId(node), false, {}};
        if (const auto* group = std::get_if<VariableGroup>(&node)) {
            row.isGroup = true;
            // A child is kept as an item id alone; its key is read from the store in data().
            for (const auto& v : group->variables)
                row.children.push_back(kVariablePrefix + v.id);
        }
        m_rows.push_back(std::move(row));
    }
    endResetModel();
}

// Finds an item by linear search. The internal id of an index tells its level: 0 marks a top-level
// row, and a child carries its parent's row plus one. The second child of the third top-level row
// therefore has row 1 and internal id 3. An unknown item gives an invalid index.
QModelIndex OutlineModel::indexOfItem(const std::string& item) const
{
    for (std::size_t r = 0; r < m_rows.size(); ++r) {
        if (m_rows[r].item == item)
            return createIndex(static_cast<int>(r), 0, quintptr(0));
        const auto& children = m_rows[r].children;
        for (std::size_t c = 0; c < children.size(); ++c)
            if (children[c] == item)
                return createIndex(static_cast<int>(c), 0, quintptr(r + 1));
    }
    return {};
}

// Undoes the encoding of indexOfItem. An index that no longer fits the snapshot gives an empty
// string, which selectionFromItemId refuses, so callers need no range check of their own.
std::string OutlineModel::itemAt(const QModelIndex& index) const
{
    if (!index.isValid())
        return {};
    if (index.internalId() == 0)
        return static_cast<std::size_t>(index.row()) < m_rows.size() ? m_rows[index.row()].item : std::string();
    std::size_t parentRow = index.internalId() - 1;
    if (parentRow >= m_rows.size() || static_cast<std::size_t>(index.row()) >= m_rows[parentRow].children.size())
        return {};
    return m_rows[parentRow].children[index.row()];
}

QModelIndex OutlineModel::index(int row, int column, const QModelIndex& parent) const
{
    if (row < 0 || column != 0)
        return {};
    if (!parent.isValid())
        return static_cast<std::size_t>(row) < m_rows.size() ? createIndex(row, 0, quintptr(0)) : QModelIndex();
    // A parent with a nonzero internal id is itself a child. The outline has two levels, so
    // nothing stands below it.
    if (parent.internalId() != 0 || static_cast<std::size_t>(parent.row()) >= m_rows.size())
        return {};
    const auto& p = m_rows[parent.row()];
    if (static_cast<std::size_t>(row) >= p.children.size())
        return {};
    return createIndex(row, 0, quintptr(parent.row() + 1));
}

// Recovers the parent from the internal id: 3 leads to top-level row 2. Top-level rows, with id 0,
// have no parent.
QModelIndex OutlineModel::parent(const QModelIndex& child) const
{
    if (!child.isValid() || child.internalId() == 0)
        return {};
    return createIndex(static_cast<int>(child.internalId() - 1), 0, quintptr(0));
}

// An invalid parent stands for the root and gives the number of top-level rows. Variables have no
// rows under them, whether they stand at the top level or in a group.
int OutlineModel::rowCount(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return static_cast<int>(m_rows.size());
    if (parent.internalId() != 0 || static_cast<std::size_t>(parent.row()) >= m_rows.size())
        return 0;
    return static_cast<int>(m_rows[parent.row()].children.size());
}

int OutlineModel::columnCount(const QModelIndex&) const
{
    return 1;
}

bool OutlineModel::hasChildren(const QModelIndex& parent) const
{
    if (!parent.isValid())
        return !m_rows.empty();
    // A group shows its disclosure triangle even when it is empty.
    return parent.internalId() == 0 && static_cast<std::size_t>(parent.row()) < m_rows.size()
        && m_rows[parent.row()].isGroup;
}

// Looks the item up in the store on each call, so a changed name shows as soon as dataChanged is
// sent for its row. An item deleted since the last rebuild gives an empty value until reload
// removes its row.
QVariant OutlineModel::data(const QModelIndex& index, int role) const
{
    auto selection = selectionFromItemId(itemAt(index));
    if (!selection)
        return {};
    if (selection->kind == SelectionKind::group) {
        auto group = m_store.group(selection->id);
        if (!group)
            return {};
        if (role == Qt::DisplayRole)
            return QString::fromStdString(group->name);
        if (role == Qt::FontRole) {
            // The system font at its own size: semibold for groups, regular for variables.
            QFont font = QApplication::font();
            font.setWeight(QFont::DemiBold);
            return font;
        }
        return {};
    }
    auto variable = m_store.variable(selection->id);
    if (!variable)
        return {};
    // A variable without a key shows the placeholder text, and the foreground role below gives it
    // the disabled colour to set it apart from a real key.
    if (role == Qt::DisplayRole)
        return variable->key.empty() ? QString::fromUtf8(VariablesWindowController::kNewVariable)
                                     : QString::fromStdString(variable->key);
    if (role == Qt::FontRole) {
        return QApplication::font();
    }
    if (role == Qt::ForegroundRole && variable->key.empty())
        return QApplication::palette().color(QPalette::Disabled, QPalette::Text);
    return {};
}

Qt::ItemFlags OutlineModel::flags(const QModelIndex& index) const
{
    // The invalid index stands for the empty area and the root. It must accept drops so that items
    // can be moved to the top level.
    if (!index.isValid())
        return Qt::ItemIsDropEnabled;
    // Variables also take drops at this level, although a variable cannot be dropped onto another.
    // validateDrop makes that decision, because it depends on what is being dragged.
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
}

QStringList OutlineModel::mimeTypes() const
{
    return {QString::fromUtf8(kRowPasteboardType)};
}

// Returns nullptr when no index yields a valid item, and Qt then starts no drag. Otherwise the
// caller owns the returned object.
QMimeData* OutlineModel::mimeData(const QModelIndexList& indexes) const
{
    // One row per dragged item, in the order the rows stand in the outline.
    QModelIndexList sorted = indexes;
    // A top-level row gets (row, -1) and a child gets (parent row, own row), so pairs sort in
    // display order. A group in row 2 is (2, -1), its first variable (2, 0), and the next
    // top-level row (3, -1).
    auto position = [](const QModelIndex& i) {
        return i.internalId() == 0 ? std::pair<int, int>(i.row(), -1)
                                   : std::pair<int, int>(static_cast<int>(i.internalId() - 1), i.row());
    };
    std::sort(sorted.begin(), sorted.end(), [&](const QModelIndex& a, const QModelIndex& b) {
        return position(a) < position(b);
    });
    std::vector<std::string> items;
    for (const auto& i : sorted) {
        std::string item = itemAt(i);
        if (selectionFromItemId(item))
            items.push_back(item);
    }
    if (items.empty())
        return nullptr;
    auto* data = new QMimeData();
    data->setData(kRowPasteboardType, encodeRows(items));
    return data;
}

Qt::DropActions OutlineModel::supportedDragActions() const
{
    return Qt::MoveAction;
}

Qt::DropActions OutlineModel::supportedDropActions() const
{
    return Qt::MoveAction;
}

// Turns the Qt drop position into an item id and a child index and lets the window decide. No item
// means the root, and a row of -1 means onto the target itself, not between two rows. Without a
// callback every drop is refused.
bool OutlineModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int row, int, const QModelIndex& parent) const
{
    if (!canDrop)
        return false;
    std::optional<std::string> item;
    if (parent.isValid())
        item = itemAt(parent);
    return canDrop(draggedSelections(data), item, row);
}

// Uses the same translation as canDropMimeData, but calls the function that performs the move. The
// result says whether the drop was accepted.
bool OutlineModel::dropMimeData(const QMimeData* data, Qt::DropAction, int row, int, const QModelIndex& parent)
{
    if (!drop)
        return false;
    std::optional<std::string> item;
    if (parent.isValid())
        item = itemAt(parent);
    return drop(draggedSelections(data), item, row);
}

// Scaled down (never up) to the room it is given, as that changes.
class FittedPicture final : public QLabel
{
public:
    explicit FittedPicture(QWidget* parent)
        : QLabel(parent)
    {
        // The picture follows the box's size, never the other way round.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
        setMinimumSize(0, 0);
    }

    void setPicture(const QPixmap& picture)
    {
        m_picture = picture;
        fit();
    }

    void clearPicture()
    {
        m_picture = {};
        clear();
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        fit();
    }

private:
    void fit()
    {
        if (m_picture.isNull())
            return;
        const QSize room = contentsRect().size();
        if (m_picture.width() > room.width() || m_picture.height() > room.height())
            setPixmap(m_picture.scaled(room.expandedTo(QSize(1, 1)), Qt::KeepAspectRatio, Qt::SmoothTransformation));
        else
            setPixmap(m_picture);
    }

    QPixmap m_picture;
};

}  // namespace variables

using variables::selectionFromItemId;

namespace {

QLabel* makeLabel(const char* text, const char* name, QWidget* parent)
{
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setObjectName(name);
    return label;
}

// Gives the label the colour of disabled text while it stays enabled. The colour is copied once
// and does not follow later palette changes.
void setSecondary(QLabel* label)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::Disabled, QPalette::WindowText));
    label->setPalette(palette);
}

// The image box is 200 high where the window has the room, and lower where it has not (the
// window opens 360 high, and a taller font takes more of that above the box): never cut at the
// window's edge.
constexpr int kImageBoxHeight = 200;
constexpr int kImageBoxLeastHeight = 80;

}  // namespace

VariablesWindowController::VariablesWindowController(VariablesWindowServices services, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowMaximizeButtonHint)
    , m_services(services)
{
    setUpListWindow(*this, {kFrameAutosaveName, QString::fromUtf8(kWindowTitle), QSize(380, 280), QSize(480, 360)});
    buildViews();
    // The question is a replaceable function, so onDelete depends on its yes or no answer and not
    // on a particular dialog.
    confirm = [this](const std::string& message, const std::string& informative) {
        return askToDeleteItems(this, message, informative, kDelete, kCancel);
    };
    m_bag.insert(observeStoreChanges(
        m_services.notifications,
        VariableStore::kDidChangeNotification,
        this,
        StoreChangeDelivery::queued,
        [this](const Notification&) { reload(selectedSelections()); },
        VariableStore::kOriginatorKey));
    // Unlike the subscription above, this one names no originator key. The handler filters by
    // variable id instead, as a new picture affects just the preview of the variable being shown.
    m_bag.insert(observeStoreChanges(m_services.notifications,
                                     VariableImageStore::kNotification,
                                     this,
                                     StoreChangeDelivery::queued,
                                     [this](const Notification& n) { imageChanged(n); }));
}

VariablesWindowController::~VariablesWindowController()
{
    // The base class destroys the child widgets after the members are gone, so their signals are
    // cut here to keep late ones away from the handlers.
    disconnectChildSignals(this);
}

// The outline and the detail pane are built first, because the width calculation needs the
// checkbox and the arrangement needs both sides.
void VariablesWindowController::buildViews()
{
    m_addButton = makeAddButton(
        *this, QString::fromUtf8(kAddButtonTitle), QString::fromUtf8(kAddButtonTooltip), [this] { showAddMenu(); });
    buildOutline();
    buildDetailPane();
    // Both sides stay wide enough for the external flag's title, which must not be clipped.
    int side = m_externalCheckbox->sizeHint().width();
    arrangeListWindow(*this, m_addButton, m_outlineView, m_detailContainer, ListWindowWidths::equal, side);
    // Two equal sides plus 48 are needed at least. With a side of 250 that is 548, so a width of
    // 480 grows to 548 while 600 stays as it is.
    resize(std::max(width(), 2 * side + 48), height());
}

void VariablesWindowController::buildOutline()
{
    m_model = new variables::OutlineModel(m_services.store, this);
    // While a drag hovers, the model just asks whether a target exists; nothing is changed until
    // the drop callback runs.
    m_model->canDrop
        = [this](const std::vector<Selection>& dragged, const std::optional<std::string>& item, int child) {
              return validateDrop(dragged, item, child).has_value();
          };
    m_model->drop = [this](const std::vector<Selection>& dragged, const std::optional<std::string>& item, int child) {
        return acceptDrop(dragged, item, child);
    };
    m_outlineView = new variables::OutlineView(this);
    m_outlineView->setModel(m_model);
    setUpListView(*m_outlineView, "outlineView", ListRows::plain);
    m_outlineView->setHeaderHidden(true);
    m_outlineView->setIndentation(14);
    m_outlineView->setDragEnabled(true);
    m_outlineView->setAcceptDrops(true);
    m_outlineView->setDropIndicatorShown(true);
    m_outlineView->setDragDropMode(QAbstractItemView::DragDrop);
    m_outlineView->setDefaultDropAction(Qt::MoveAction);
    m_outlineView->setDragDropOverwriteMode(false);
    m_outlineView->setContextMenuPolicy(Qt::CustomContextMenu);
    // This has to come after setModel, which gives the view a new selection model; a connection
    // made earlier would stay on the old one.
    connect(m_outlineView->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        onSelectionChanged();
    });
    // Both signals also fire when the code opens or closes a group. storeExpansion tells the cases
    // apart by m_isReloading.
    connect(m_outlineView, &QTreeView::expanded, this, [this](const QModelIndex& i) { storeExpansion(i, true); });
    connect(m_outlineView, &QTreeView::collapsed, this, [this](const QModelIndex& i) { storeExpansion(i, false); });
    // The menus are members because popup() returns at once, while the menu is still open. They
    // are refilled before each showing.
    m_contextMenu = new QMenu(this);
    m_contextMenu->setObjectName("outlineContextMenu");
    connect(m_outlineView, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        populateContextMenu(m_outlineView->indexAt(at));
        m_contextMenu->popup(m_outlineView->viewport()->mapToGlobal(at));
    });
    m_addMenu = new QMenu(this);
    m_addMenu->setObjectName("addMenu");
}

void VariablesWindowController::buildDetailPane()
{
    // The container comes first since the helpers below create their widgets inside it.
    m_detailContainer = new QWidget(this);
    m_detailContainer->setObjectName("detailContainer");
    m_keyLabel = makeLabel(kVariableKeyLabel, "keyLabel", m_detailContainer);
    m_keyField = new QLineEdit(m_detailContainer);
    m_keyField->setObjectName("keyField");
    m_typeLabel = makeLabel(kTypeLabel, "typeLabel", m_detailContainer);
    m_typeSelector = makeTypeSelector();
    m_valueLabel = makeLabel(kCurrentValueLabel, "valueLabel", m_detailContainer);
    m_valueField = new QLineEdit(m_detailContainer);
    m_valueField->setObjectName("valueField");
    m_valueField->setAlignment(Qt::AlignLeft);
    m_imageBox = makeImageBox();
    m_externalCheckbox = new QCheckBox(QString::fromUtf8(kExternalTitle), m_detailContainer);
    m_externalCheckbox->setObjectName("externalCheckbox");
    // clicked comes from the user and not from setChecked, so showDetail can set the box without
    // writing to the store.
    connect(m_externalCheckbox, &QCheckBox::clicked, this, [this] { onExternalToggled(); });
    m_emptyLabel = makeLabel(kNoVariableSelected, "emptyLabel", m_detailContainer);
    setSecondary(m_emptyLabel);
    m_multiLabel = makeLabel("", "multiLabel", m_detailContainer);
    setSecondary(m_multiLabel);
    m_multiLabel->hide();

    // Typing goes to the live commit, which leaves the fields alone. The end of editing goes to
    // commitEdits, which may correct them. textEdited is not sent for setText, so filling the form
    // starts no commit.
    connect(m_keyField, &QLineEdit::textEdited, this, [this] { commitLiveEdit(); });
    connect(m_valueField, &QLineEdit::textEdited, this, [this] { commitLiveEdit(); });
    connect(m_keyField, &QLineEdit::editingFinished, this, [this] { commitEdits(); });
    connect(m_valueField, &QLineEdit::editingFinished, this, [this] { commitEdits(); });
    // The layout comes last because it places all the widgets created above.
    layOutDetailPane();
}

QWidget* VariablesWindowController::makeTypeSelector()
{
    auto* selector = new QWidget(m_detailContainer);
    selector->setObjectName("typeSelector");
    m_typeButtons = new QButtonGroup(this);
    m_typeButtons->setExclusive(true);
    auto* segments = new QHBoxLayout(selector);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    for (int i = 0; i < 3; ++i) {
        auto* segment = new QToolButton(selector);
        segment->setText(QString::fromUtf8(kTypeTitles[i]));
        segment->setObjectName(QString("typeSegment%1").arg(i));
        segment->setCheckable(true);
        segment->setMinimumWidth(64);
        // The button id is the index into kTypeOrder, which selectedType and showDetail use for
        // the conversion. kTypeTitles therefore has to keep the same order.
        m_typeButtons->addButton(segment, i);
        segments->addWidget(segment);
    }
    m_typeButtons->button(0)->setChecked(true);
    // idClicked follows the user's clicks but not setChecked. A click on the segment that is
    // already chosen arrives too, and onTypeChanged returns because the type is the same.
    connect(m_typeButtons, &QButtonGroup::idClicked, this, [this](int) { onTypeChanged(); });
    return selector;
}

QFrame* VariablesWindowController::makeImageBox()
{
    auto* box = new QFrame(m_detailContainer);
    box->setObjectName("imageBox");
    box->setMinimumHeight(kImageBoxLeastHeight);
    box->setMaximumHeight(kImageBoxHeight);
    box->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    box->setStyleSheet("#imageBox { border: 1px solid palette(mid); border-radius: 6px; background: palette(base); }");
    m_imagePreview = new variables::FittedPicture(box);
    m_imagePreview->setObjectName("imagePreview");
    m_imagePreview->setAlignment(Qt::AlignCenter);
    m_imagePlaceholder = makeLabel(kNoImageYet, "imagePlaceholder", box);
    m_imagePlaceholder->setAlignment(Qt::AlignCenter);
    setSecondary(m_imagePlaceholder);
    auto* boxLayout = new QGridLayout(box);
    boxLayout->setContentsMargins(6, 6, 6, 6);
    boxLayout->addWidget(m_imagePreview, 0, 0);
    boxLayout->addWidget(m_imagePlaceholder, 0, 0, Qt::AlignCenter);
    return box;
}

void VariablesWindowController::layOutDetailPane()
{
    auto* form = new QVBoxLayout();
    form->setContentsMargins(0, 0, 0, 0);
    form->setSpacing(0);
    form->addWidget(m_keyLabel);
    form->addSpacing(6);
    form->addWidget(m_keyField);
    form->addSpacing(14);
    form->addWidget(m_typeLabel);
    form->addSpacing(6);
    form->addWidget(m_typeSelector, 0, Qt::AlignLeft);
    form->addSpacing(14);
    form->addWidget(m_valueLabel);
    form->addSpacing(6);
    form->addWidget(m_valueField);
    // The box takes the free height first, up to its own height; the stretch below the rest.
    form->addWidget(m_imageBox, kImageBoxHeight);
    form->addSpacing(14);
    form->addWidget(m_externalCheckbox, 0, Qt::AlignLeft);
    form->addStretch(1);
    auto* detail = new QGridLayout(m_detailContainer);
    detail->setContentsMargins(0, 0, 0, 0);
    detail->addLayout(form, 0, 0);
    detail->addWidget(m_emptyLabel, 0, 0, Qt::AlignCenter);
    detail->addWidget(m_multiLabel, 0, 0, Qt::AlignCenter);
}

// Keeps the selection, or starts with the first variable when nothing is selected, and reloads
// from the store before the window appears. The saved frame is applied to a hidden window only, so
// calling this on an open one does not move it.
void VariablesWindowController::show()
{
    auto selection = selectedSelections();
    if (selection.empty()) {
        auto all = m_services.store.allVariables();
        if (!all.empty())
            selection.push_back(Selection{SelectionKind::variable, all.front().id});
    }
    reload(selection);
    if (!isVisible())
        restoreWindowFrame(m_services.preferences, kFrameAutosaveName, *this);
    QWidget::show();
    raise();
    activateWindow();
}

void VariablesWindowController::closeEvent(QCloseEvent* event)
{
    // Ends editing in a field; the pending key or value is stored before the window goes.
    if (QWidget* focused = QApplication::focusWidget(); focused && isAncestorOf(focused))
        focused->clearFocus();
    // This repeats the commit when clearing the focus has already caused one, and then it finds
    // nothing to change. It is needed when no field had the focus.
    commitEdits();
    saveWindowFrame(m_services.preferences, kFrameAutosaveName, *this);
    event->accept();
}

// Brings the whole window in line with the store. The order matters: the rebuild discards
// selection and open groups, the groups are opened before rows are selected, and the detail is
// filled from the final selection. The saved open state is applied under m_isReloading so that it
// is not written back as a user's action.
void VariablesWindowController::reload(const std::vector<Selection>& selecting)
{
    m_isReloading = true;
    m_model->rebuild();
    for (const auto& node : m_services.store.tree()) {
        if (const auto* group = std::get_if<VariableGroup>(&node)) {
            QModelIndex index = m_model->indexOfItem(variables::itemId(node));
            m_outlineView->setExpanded(index, group->isExpanded);
        }
    }
    m_isReloading = false;
    select(selecting);
    showDetail();
}

// Returns the selection in display order, because Qt does not promise one. The position pair is
// the one used in mimeData: (2, -1) for a group in row 2 comes before (2, 0) for its first
// variable.
std::vector<VariablesWindowController::Selection> VariablesWindowController::selectedSelections() const
{
    QModelIndexList rows = m_outlineView->selectionModel()->selectedRows();
    // The model's position is the row order: a group stands before its variables.
    auto position = [&](const QModelIndex& i) {
        return i.internalId() == 0 ? std::pair<int, int>(i.row(), -1)
                                   : std::pair<int, int>(static_cast<int>(i.internalId() - 1), i.row());
    };
    std::sort(rows.begin(), rows.end(), [&](const QModelIndex& a, const QModelIndex& b) {
        return position(a) < position(b);
    });
    std::vector<Selection> out;
    for (const auto& index : rows)
        if (auto s = selectionFromItemId(m_model->itemAt(index)))
            out.push_back(*s);
    return out;
}

// Selects the given items that exist in the model. If none does, it falls back to the first
// variable, and failing that to an empty selection. The detail is not refreshed here, since the
// selection signals are muted; reload calls showDetail afterwards.
void VariablesWindowController::select(const std::vector<Selection>& items)
{
    auto* selectionModel = m_outlineView->selectionModel();
    if (items.empty()) {
        m_isReloading = true;
        selectionModel->clearSelection();
        m_isReloading = false;
        return;
    }
    // Opening a group for a variable inside it is the user's view too: it is stored.
    for (const auto& item : items) {
        if (item.kind != SelectionKind::variable)
            continue;
        auto location = m_services.store.locationOfVariable(item.id);
        if (!location || !location->groupIndex)
            continue;
        // The store's top-level position is used directly as a row, so the model must have been
        // rebuilt from the same tree.
        QModelIndex groupIndex = m_model->index(static_cast<int>(location->index), 0);
        if (groupIndex.isValid() && !m_outlineView->isExpanded(groupIndex))
            m_outlineView->expand(groupIndex);
    }
    QItemSelection selection;
    QModelIndex lowest;
    for (const auto& item : items) {
        QModelIndex index = m_model->indexOfItem(variables::itemId(item));
        if (!index.isValid())
            continue;
        selection.select(index, index);
        // Compares positions on screen to find the lowest row, which becomes current and is
        // scrolled to. The groups have to be open by now, because a row in a closed group has no
        // rectangle to compare.
        if (!lowest.isValid() || m_outlineView->visualRect(index).top() > m_outlineView->visualRect(lowest).top())
            lowest = index;
    }
    if (!selection.isEmpty()) {
        m_isReloading = true;
        selectionModel->select(selection, QItemSelectionModel::ClearAndSelect);
        // NoUpdate moves the current row without reducing a multiple selection to that one row.
        selectionModel->setCurrentIndex(lowest, QItemSelectionModel::NoUpdate);
        m_outlineView->scrollTo(lowest);
        m_isReloading = false;
        return;
    }
    auto all = m_services.store.allVariables();
    // The second condition stops the recursion. If the request was already for just the first
    // variable and the model does not have it, asking again would not end, so the selection is
    // cleared below instead.
    if (!all.empty() && !(items.size() == 1 && items.front().id == all.front().id)) {
        select({Selection{SelectionKind::variable, all.front().id}});
        return;
    }
    m_isReloading = true;
    selectionModel->clearSelection();
    m_isReloading = false;
}

// Fills the right side for none, several or one selected item. The first two cases also clear the
// editing id and kind, which turns the commits off while the fields are hidden.
void VariablesWindowController::showDetail()
{
    auto selection = selectedSelections();
    const QList<QWidget*> fields = {m_keyLabel,
                                    m_keyField,
                                    m_typeLabel,
                                    m_typeSelector,
                                    m_valueLabel,
                                    m_valueField,
                                    m_imageBox,
                                    m_externalCheckbox};
    auto hideFields = [&] {
        for (QWidget* w : fields)
            w->hide();
    };
    if (selection.empty()) {
        m_keyField->clear();
        m_keyField->setEnabled(false);
        m_valueField->clear();
        m_valueField->setReadOnly(true);
        hideFields();
        m_emptyLabel->show();
        m_multiLabel->hide();
        m_editingId.reset();
        m_editingKind.reset();
        return;
    }
    if (selection.size() >= 2) {
        // Groups and variables are counted apart for the summary. One group and two variables give
        // both parts with the separator between them; if one kind is missing, its part and the
        // separator are left out.
        std::size_t groups = std::count_if(
            selection.begin(), selection.end(), [](const Selection& s) { return s.kind == SelectionKind::group; });
        std::size_t others = selection.size() - groups;
        std::string parts;
        if (groups > 0)
            parts = library::formatText(kGroupsCount, {std::to_string(groups)});
        if (others >= 1) {
            if (!parts.empty())
                parts += kSummarySeparator;
            parts += library::formatText(kVariablesCount, {std::to_string(others)});
        }
        m_multiLabel->setText(QString::fromStdString(library::formatText(kSelectedSummary, {parts})));
        hideFields();
        m_emptyLabel->hide();
        m_multiLabel->show();
        m_editingId.reset();
        m_editingKind.reset();
        return;
    }
    m_emptyLabel->hide();
    m_multiLabel->hide();
    const Selection& only = selection.front();
    if (only.kind == SelectionKind::variable) {
        auto variable = m_services.store.variable(only.id);
        if (!variable)
            return;
        m_keyLabel->setText(QString::fromUtf8(kVariableKeyLabel));
        m_keyLabel->show();
        m_keyField->show();
        m_keyField->setText(QString::fromStdString(variable->key));
        m_keyField->setEnabled(true);
        // Looks up the button for the stored type. A type that is not in kTypeOrder would leave
        // the first segment chosen.
        int segment = 0;
        for (int i = 0; i < 3; ++i)
            if (kTypeOrder[i] == variable->type)
                segment = i;
        m_typeButtons->button(segment)->setChecked(true);
        m_valueField->setText(QString::fromStdString(variable->value));
        m_valueField->setReadOnly(false);
        m_valueField->setPlaceholderText(variable->type == VariableType::number ? kNumberPlaceholder : "");
        m_externalCheckbox->setChecked(variable->external);
        // Set before setValueArea, which needs the id to load the picture.
        m_editingId = variable->id;
        m_editingKind = SelectionKind::variable;
        // All the value widgets are shown first, then setValueArea hides those that do not fit the
        // type. In the reverse order its choice would be undone.
        for (QWidget* w : valueWidgets())
            w->show();
        setValueArea(variable->type);
        return;
    }
    auto group = m_services.store.group(only.id);
    if (!group)
        return;
    // A group uses the key field for its name, so the label changes with the kind of item.
    // commitEdits reads m_editingKind to know which of the two the text is.
    m_keyLabel->setText(QString::fromUtf8(kNameLabel));
    m_keyField->setText(QString::fromStdString(group->name));
    m_keyField->setEnabled(true);
    m_editingId = group->id;
    m_editingKind = SelectionKind::group;
    for (QWidget* w : valueWidgets())
        w->hide();
    m_keyLabel->show();
    m_keyField->show();
}

QList<QWidget*> VariablesWindowController::valueWidgets() const
{
    return {m_typeLabel, m_typeSelector, m_valueLabel, m_valueField, m_imageBox, m_externalCheckbox};
}

// Switches between the text field with the external flag and the image box. The type is passed in
// because onTypeChanged and showDetail both know it; the stored variable is not read here.
void VariablesWindowController::setValueArea(VariableType type)
{
    if (type == VariableType::image) {
        m_valueField->hide();
        m_externalCheckbox->hide();
        m_imageBox->show();
        m_valueLabel->setText(QString::fromUtf8(kImageLabel));
        if (m_editingId)
            refreshImagePreview(*m_editingId);
    } else {
        m_valueField->show();
        m_externalCheckbox->show();
        m_imageBox->hide();
        m_valueLabel->setText(QString::fromUtf8(kCurrentValueLabel));
    }
}

void VariablesWindowController::refreshImagePreview(const std::string& id)
{
    // Through the store, whose decoder refuses a picture too large to hold.
    QPixmap pixmap;
    if (auto picture = m_services.images.image(id))
        pixmap = QPixmap::fromImage(imageFromMat(*picture));
    if (!pixmap.isNull()) {
        m_imagePreview->setPicture(pixmap);
        m_imagePlaceholder->hide();
    } else {
        m_imagePreview->clearPicture();
        m_imagePlaceholder->show();
    }
}

// checkedId is -1 when no button is checked, and that counts as text.
VariableType VariablesWindowController::selectedType() const
{
    int index = m_typeButtons->checkedId();
    return index >= 0 && index < 3 ? kTypeOrder[index] : VariableType::text;
}

// Announces a change with this window as the originator, so its own subscription passes over it.
// The callers release the store's lock first and then refresh the row or reload by themselves.
void VariablesWindowController::post()
{
    m_services.store.postDidChange(this);
}

// Stores the form's content when editing ends, the selection changes or the window closes. Unlike
// the live commit it corrects the fields: unusable names are replaced by the stored ones and
// numbers are normalised. It acts on m_editingId, so it has to run before showDetail moves on to
// another item.
void VariablesWindowController::commitEdits()
{
    if (!m_editingId || !m_editingKind)
        return;
    auto& store = m_services.store;
    if (*m_editingKind == SelectionKind::group) {
        auto group = store.group(*m_editingId);
        if (!group)
            return;
        std::string name = unicode::trimmed(m_keyField->text().toStdString());
        // An empty or unchanged name is not written. The field is set back to the stored name,
        // which also removes stray spaces around it.
        if (!name.empty() && name != group->name) {
            // The lock is held just for the write. The inner block ends before post(), so
            // observers do not run while it is held.
            bool changed;
            {
                std::lock_guard guard(store.lock());
                changed = store.renameGroup(group->id, name);
            }
            if (changed)
                post();
            redrawEditedRow();
        } else {
            m_keyField->setText(QString::fromStdString(group->name));
        }
        return;
    }
    auto variable = store.variable(*m_editingId);
    if (!variable)
        return;
    std::string typed = unicode::trimmed(m_keyField->text().toStdString());
    std::string value = m_valueField->text().toStdString();
    VariableType type = selectedType();
    std::string key = variable->key;
    // Checks the key in turn: an empty one goes back silently, while one that starts with a number
    // or is taken goes back with a log line. A refused key does not stop the rest. If the value
    // was also changed, it is still stored under the old key.
    if (typed.empty()) {
        m_keyField->setText(QString::fromStdString(variable->key));
    } else if (library::startsWithNumeric(typed)) {
        m_services.logger.log(std::string(kWarningPrefix) + kStartsWithNumber + ": " + typed);
        m_keyField->setText(QString::fromStdString(variable->key));
    } else if (typed == variable->key) {
    } else if (store.keyTaken(typed, variable->id)) {
        m_services.logger.log(std::string(kWarningPrefix) + kKeyExists + ": " + typed);
        m_keyField->setText(QString::fromStdString(variable->key));
    } else {
        key = typed;
        m_keyField->setText(QString::fromStdString(typed));
    }
    if (type == VariableType::number) {
        // The stored value is passed as the second argument beside the typed one, and the field
        // then shows the text that will be stored.
        value = library::normalisedNumberText(value, variable->value);
        m_valueField->setText(QString::fromStdString(value));
    }
    // Several signals can lead here for one edit, so an unchanged form ends without a write or a
    // notification.
    if (key == variable->key && value == variable->value && type == variable->type)
        return;
    bool changed;
    {
        std::lock_guard guard(store.lock());
        changed = store.update(*variable, key, value, type);
    }
    if (changed)
        post();
    redrawEditedRow();
}

// Runs on each keystroke and does not touch the fields, so the cursor and half-typed text stay
// put. An empty, numeric-leading or taken key keeps the stored key without a log line, while the
// value is still saved. Numbers are stored as typed and normalised later by commitEdits. Groups
// are left out: their name is stored when editing ends.
void VariablesWindowController::commitLiveEdit()
{
    if (!m_editingId || m_editingKind != SelectionKind::variable)
        return;
    auto& store = m_services.store;
    auto variable = store.variable(*m_editingId);
    if (!variable)
        return;
    std::string typed = unicode::trimmed(m_keyField->text().toStdString());
    std::string key = variable->key;
    if (!typed.empty() && !library::startsWithNumeric(typed) && !store.keyTaken(typed, variable->id))
        key = typed;
    std::string value = m_valueField->text().toStdString();
    VariableType type = selectedType();
    if (key == variable->key && value == variable->value && type == variable->type)
        return;
    bool changed;
    {
        std::lock_guard guard(store.lock());
        changed = store.update(*variable, key, value, type);
    }
    if (changed)
        post();
    redrawEditedRow();
}

// Carries the value over to the new type and stores both together. The stored key is passed
// unchanged, so this write does not include a key the user has typed but not yet committed.
void VariablesWindowController::onTypeChanged()
{
    if (!m_editingId || m_editingKind != SelectionKind::variable)
        return;
    auto& store = m_services.store;
    auto variable = store.variable(*m_editingId);
    if (!variable)
        return;
    VariableType type = selectedType();
    if (type == variable->type)
        return;
    std::string value = variable->value;
    if (type == VariableType::number) {
        // The stored value serves both as the text to normalise and as the second argument, since
        // nothing new was typed.
        value = library::normalisedNumberText(value, value);
    } else if (type == VariableType::image) {
        // If a picture already exists for this variable, the value becomes the path of its file,
        // named after the variable's id. Without one the earlier value stays.
        if (m_services.images.exists(variable->id))
            value = (m_services.images.directory() / (variable->id + ".png")).string();
    }
    m_valueField->setText(QString::fromStdString(value));
    m_valueField->setPlaceholderText(type == VariableType::number ? kNumberPlaceholder : "");
    bool changed;
    {
        std::lock_guard guard(store.lock());
        changed = store.update(*variable, variable->key, value, type);
    }
    if (changed)
        post();
    redrawEditedRow();
    setValueArea(type);
    // The text field is hidden for an image, so it gets the focus only for the other types.
    if (type != VariableType::image)
        m_valueField->setFocus();
}

// Passes the stored key, value and type back with the new flag, so nothing but the flag changes.
// The row needs no redraw because the outline does not show the flag.
void VariablesWindowController::onExternalToggled()
{
    if (!m_editingId || m_editingKind != SelectionKind::variable)
        return;
    auto& store = m_services.store;
    auto variable = store.variable(*m_editingId);
    if (!variable)
        return;
    bool changed;
    {
        std::lock_guard guard(store.lock());
        changed
            = store.update(*variable, variable->key, variable->value, variable->type, m_externalCheckbox->isChecked());
    }
    if (changed)
        post();
}

// Makes the view read the row's text from the store again. Unlike reload, this keeps the selection
// and the text being typed, so it can follow every keystroke. It is not enough when rows are
// added, moved or removed.
void VariablesWindowController::redrawEditedRow()
{
    if (!m_editingId || !m_editingKind)
        return;
    QModelIndex index = m_model->indexOfItem(variables::itemId(Selection{*m_editingKind, *m_editingId}));
    if (!index.isValid())
        return;
    m_isReloading = true;
    emit m_model->dataChanged(index, index);
    m_isReloading = false;
}

void VariablesWindowController::onSelectionChanged()
{
    if (m_isReloading)
        return;
    // The commit comes first because the editing id still names the item being left. showDetail
    // then replaces the id and the fields.
    commitEdits();
    showDetail();
}

// Saves the open state when the user toggles a group, or when select opens one to reveal a
// variable. While m_isReloading is set the state came from the store and is not written back.
void VariablesWindowController::storeExpansion(const QModelIndex& index, bool expanded)
{
    if (m_isReloading)
        return;
    auto selection = selectionFromItemId(m_model->itemAt(index));
    if (!selection || selection->kind != SelectionKind::group)
        return;
    bool changed;
    {
        std::lock_guard guard(m_services.store.lock());
        changed = m_services.store.setGroupExpanded(selection->id, expanded);
    }
    if (changed)
        post();
}

void VariablesWindowController::imageChanged(const Notification& notification)
{
    const auto* id = notification.info<std::string>("id");
    // A change to a picture that is not on display needs no work now; showDetail loads it when its
    // variable is selected.
    if (id && m_editingId && *m_editingId == *id)
        refreshImagePreview(*id);
}

void VariablesWindowController::populateAddMenu(QMenu* menu, const std::optional<std::string>& itemId)
{
    // The item id is captured by value because the menu item is triggered after this call has
    // returned.
    QAction* add = menu->addAction(QString::fromUtf8(kNewVariable), this, [this, itemId] { addVariable(itemId); });
    add->setObjectName("newVariableMenuItem");
    menu->addSeparator();
    QAction* group = menu->addAction(QString::fromUtf8(kAddGroup), this, [this, itemId] { addGroup(itemId); });
    group->setObjectName("addGroupMenuItem");
}

void VariablesWindowController::showAddMenu()
{
    // The menu is reused, so the old entries are removed first; otherwise they would pile up with
    // each click.
    m_addMenu->clear();
    populateAddMenu(m_addMenu, std::nullopt);
    m_addMenu->popup(m_addButton->mapToGlobal(QPoint(0, m_addButton->height() + 4)));
}

// A click on the empty area offers the add entries alone, without a context item. A click on a row
// also offers deletion, and new items are then placed relative to that row.
void VariablesWindowController::populateContextMenu(const QModelIndex& clicked)
{
    m_contextMenu->clear();
    if (!clicked.isValid()) {
        populateAddMenu(m_contextMenu, std::nullopt);
        return;
    }
    std::string item = m_model->itemAt(clicked);
    std::optional<std::string> context;
    if (selectionFromItemId(item)) {
        context = item;
        // A row outside the selection replaces it, so the delete entry acts on what was clicked.
        // Inside the selection nothing changes. The replacement counts as a user's selection and
        // commits pending edits first.
        if (!m_outlineView->selectionModel()->isSelected(clicked))
            m_outlineView->selectionModel()->select(clicked, QItemSelectionModel::ClearAndSelect);
    }
    populateAddMenu(m_contextMenu, context);
    m_contextMenu->addSeparator();
    bool several = m_outlineView->selectionModel()->selectedRows().size() >= 2;
    QAction* remove = m_contextMenu->addAction(
        QString::fromUtf8(several ? kDeleteSelected : kDelete), this, [this] { onDelete(); });
    remove->setObjectName("deleteMenuItem");
}

// Appends a variable under a free name and then moves it to where the user clicked. Without a
// context it stays where it was appended, on a group it becomes that group's first variable, and
// on a variable it goes right behind it.
void VariablesWindowController::addVariable(const std::optional<std::string>& context)
{
    auto& store = m_services.store;
    std::string name = library::firstFreeName(kNewVariable, [&](const std::string& n) { return store.keyTaken(n); });
    Variable variable{newIdentifier(), name, "", VariableType::text, false};
    {
        std::lock_guard guard(store.lock());
        store.appendVariable(variable);
    }
    post();
    auto selection = context ? selectionFromItemId(*context) : std::nullopt;
    if (selection && selection->kind == SelectionKind::group) {
        bool changed;
        {
            std::lock_guard guard(store.lock());
            // The group is stored as open so that the new variable is visible after the reload.
            changed = store.setGroupExpanded(selection->id, true);
        }
        if (changed)
            post();
        {
            std::lock_guard guard(store.lock());
            changed = store.moveVariable(variable.id, selection->id, 0);
        }
        if (changed)
            post();
    } else if (selection) {
        if (auto location = store.locationOfVariable(selection->id)) {
            std::optional<std::string> groupId;
            // One past the clicked variable. At the top level a variable in row 2 gives index 3.
            // Inside a group the position in the group counts instead, so the first variable
            // there, at 0, gives index 1.
            std::int64_t index = static_cast<std::int64_t>(location->index) + 1;
            if (location->groupIndex) {
                auto tree = store.tree();
                // When groupIndex is set, index is the row of the enclosing group, which is why
                // that node can be read as a group.
                groupId = std::get<VariableGroup>(tree[location->index]).id;
                index = static_cast<std::int64_t>(*location->groupIndex) + 1;
            }
            bool changed;
            {
                std::lock_guard guard(store.lock());
                changed = store.moveVariable(variable.id, groupId, index);
            }
            if (changed)
                post();
        }
    }
    // The window passes over its own notifications, so the outline is rebuilt by hand. The new
    // item has to be shown in the form before its name can be selected for overtyping.
    reload({Selection{SelectionKind::variable, variable.id}});
    m_keyField->setFocus();
    m_keyField->selectAll();
    m_services.logger.log(kVariableAdded + name);
}

// Gives the top-level position right behind an item. Groups do not nest, so a variable inside a
// group leads to the place behind that group. In a tree of a variable, a group with one variable
// and another variable, the inner one gives 2 and the last one 3. An item that is not in the tree
// gives nullopt.
std::optional<std::size_t> VariablesWindowController::groupInsertionIndex(const std::string& item) const
{
    auto selection = selectionFromItemId(item);
    if (!selection)
        return std::nullopt;
    auto tree = m_services.store.tree();
    for (std::size_t i = 0; i < tree.size(); ++i) {
        if (const auto* group = std::get_if<VariableGroup>(&tree[i])) {
            if (selection->kind == SelectionKind::group && group->id == selection->id)
                return i + 1;
            if (selection->kind == SelectionKind::variable)
                for (const auto& v : group->variables)
                    if (v.id == selection->id)
                        return i + 1;
        } else if (selection->kind == SelectionKind::variable && std::get<Variable>(tree[i]).id == selection->id) {
            return i + 1;
        }
    }
    return std::nullopt;
}

// Adds an empty, open group under a name no other group has. With a context it is then moved
// behind the clicked item's top-level row; if that item is gone, the group stays where the store
// put it.
void VariablesWindowController::addGroup(const std::optional<std::string>& context)
{
    auto& store = m_services.store;
    auto groups = store.groups();
    std::string name = library::firstFreeName(kNewGroup, [&](const std::string& n) {
        return std::any_of(groups.begin(), groups.end(), [&](const VariableGroup& g) { return g.name == n; });
    });
    VariableGroup group{newIdentifier(), name, true, {}};
    // The store's own addGroup takes the originator here, whereas the other changes are announced
    // through post().
    store.addGroup(group, this);
    if (context) {
        if (auto at = groupInsertionIndex(*context)) {
            bool changed;
            {
                std::lock_guard guard(store.lock());
                changed = store.moveGroup(group.id, static_cast<std::int64_t>(*at));
            }
            if (changed)
                post();
        }
    }
    reload({Selection{SelectionKind::group, group.id}});
    m_keyField->setFocus();
    m_keyField->selectAll();
    m_services.logger.log(kGroupAdded + name);
}

// Used after a deletion, when the old selection no longer exists. An empty store ends with nothing
// selected and the empty message in the detail.
void VariablesWindowController::selectFirstVariable()
{
    auto all = m_services.store.allVariables();
    if (all.empty())
        reload({});
    else
        reload({Selection{SelectionKind::variable, all.front().id}});
}

// Handles a single variable, a single group and a mixed selection apart, because the question
// differs. In all three nothing is touched until the user agrees, and afterwards the first
// variable is selected.
void VariablesWindowController::onDelete()
{
    auto selection = selectedSelections();
    auto& store = m_services.store;
    if (selection.empty())
        return;
    if (selection.size() == 1 && selection.front().kind == SelectionKind::variable) {
        auto variable = store.variable(selection.front().id);
        if (!variable)
            return;
        if (!confirm(kDelete, variable->key))
            return;
        // The editing target is dropped before the store changes, so that a later commit cannot
        // write the form's text to the deleted item.
        m_editingId.reset();
        m_editingKind.reset();
        {
            std::lock_guard guard(store.lock());
            store.deleteVariables({variable->id});
        }
        post();
        // The local copy of the variable is still there after the deletion and supplies the key
        // for the log.
        m_services.logger.log(kVariableDeleted + variable->key);
        selectFirstVariable();
        return;
    }
    if (selection.size() == 1) {
        auto group = store.group(selection.front().id);
        if (!group)
            return;
        // The size decides the wording: a group with variables is described with their number, an
        // empty one without.
        std::size_t n = group->variables.size();
        std::string informative = n > 0 ? library::formatText(kGroupMovedOut, {group->name, std::to_string(n)})
                                        : library::formatText(kEmptyGroup, {group->name});
        if (!confirm(kDeleteGroupQuestion, informative))
            return;
        m_editingId.reset();
        m_editingKind.reset();
        bool changed;
        {
            std::lock_guard guard(store.lock());
            changed = store.deleteGroup(group->id, true);
        }
        if (changed)
            post();
        m_services.logger.log(kGroupDeleted + group->name);
        selectFirstVariable();
        return;
    }
    std::set<std::string> variableIds;
    std::vector<std::string> groupIds;
    for (const auto& s : selection) {
        if (s.kind == SelectionKind::variable)
            variableIds.insert(s.id);
        else
            groupIds.push_back(s.id);
    }
    // Counts the variables inside the selected groups, so the question can add a sentence about
    // them. With no such variables the sentence is left out.
    std::size_t inner = 0;
    {
        auto tree = store.tree();
        for (const auto& id : groupIds)
            for (const auto& node : tree)
                if (const auto* g = std::get_if<VariableGroup>(&node); g && g->id == id)
                    inner += g->variables.size();
    }
    std::size_t g = groupIds.size();
    // The selection holds groups and variables only, so the rest after the groups are variables.
    // The summary built from both numbers is used again in the log line.
    std::size_t v = selection.size() - g;
    std::string summary;
    if (g > 0)
        summary = library::formatText(kGroupsCount, {std::to_string(g)});
    if (v >= 1) {
        if (!summary.empty())
            summary += kSummarySeparator;
        summary += library::formatText(kVariablesCount, {std::to_string(v)});
    }
    std::string informative = library::formatText(kWillBeDeleted, {summary});
    if (inner > 0)
        informative += library::formatText(kInnerMovedOut, {std::to_string(inner)});
    if (!confirm(kDeleteSelected, informative))
        return;
    m_editingId.reset();
    m_editingKind.reset();
    // The groups go first. The variables are then deleted by id, so it does not matter where they
    // stand by that time. The lock is taken for one change at a time and released before each
    // notification.
    for (const auto& id : groupIds) {
        bool changed;
        {
            std::lock_guard guard(store.lock());
            changed = store.deleteGroup(id, true);
        }
        if (changed)
            post();
    }
    if (!variableIds.empty()) {
        {
            std::lock_guard guard(store.lock());
            store.deleteVariables(variableIds);
        }
        post();
    }
    m_services.logger.log(kVariablesDeleted + summary);
    selectFirstVariable();
}

// Gives the index that means the end of a container: the top level without a group id, otherwise
// the group. An unknown group counts as empty.
std::size_t VariablesWindowController::childCount(const std::optional<std::string>& groupId) const
{
    if (!groupId)
        return m_services.store.tree().size();
    auto group = m_services.store.group(*groupId);
    return group ? group->variables.size() : 0;
}

// Decides where a drop would land, without changing anything, so it can run again and again while
// the drag hovers. Variables may go to the top level or into a group, but not onto another
// variable. Groups may go to the top level alone. A mix of both kinds is refused, as is an empty
// drag.
std::optional<VariablesWindowController::DropTarget>
VariablesWindowController::validateDrop(const std::vector<Selection>& dragged,
                                        const std::optional<std::string>& proposedItem,
                                        int childIndex) const
{
    if (dragged.empty())
        return std::nullopt;
    bool groups = std::any_of(
        dragged.begin(), dragged.end(), [](const Selection& s) { return s.kind == SelectionKind::group; });
    bool vars = std::any_of(
        dragged.begin(), dragged.end(), [](const Selection& s) { return s.kind == SelectionKind::variable; });
    if (groups && vars)
        return std::nullopt;
    if (vars) {
        auto target = proposedItem ? selectionFromItemId(*proposedItem) : std::nullopt;
        // A missing or unreadable target item counts as the top level for variables.
        if (!target)
            return DropTarget{proposedItem, childIndex};
        // The child index is passed on as it is. It may be -1 for a drop onto the group itself,
        // which moveVariables reads as its end.
        if (target->kind == SelectionKind::group)
            return DropTarget{proposedItem, childIndex};
        return std::nullopt;
    }
    if (!proposedItem) {
        if (childIndex >= 0)
            return DropTarget{std::nullopt, childIndex};
        // A drop onto the empty area has no position, so the groups go to the end.
        return DropTarget{std::nullopt, static_cast<int>(childCount(std::nullopt))};
    }
    if (!selectionFromItemId(*proposedItem))
        return std::nullopt;
    // A group dropped on or inside another item is redirected to the top level, right behind the
    // row that contains the target. The proposed child index is ignored in this case.
    auto at = groupInsertionIndex(*proposedItem);
    if (!at)
        return std::nullopt;
    return DropTarget{std::nullopt, static_cast<int>(*at)};
}

bool VariablesWindowController::acceptDrop(const std::vector<Selection>& dragged,
                                           const std::optional<std::string>& proposedItem,
                                           int childIndex)
{
    auto target = validateDrop(dragged, proposedItem, childIndex);
    if (dragged.empty())
        return false;
    // A drop that the checks refuse never reaches here from the outline; answer it as refused.
    if (!target)
        return false;
    bool anyVariable = std::any_of(
        dragged.begin(), dragged.end(), [](const Selection& s) { return s.kind == SelectionKind::variable; });
    // validateDrop refuses mixed drags, so a single variable in the list means that all of them
    // are variables.
    if (anyVariable)
        moveVariables(dragged, target->item, target->childIndex);
    else
        moveGroups(dragged, target->childIndex);
    return true;
}

// Moves the variables one after another so that they end up next to each other in dragged order.
// The insertion point is a gap between rows, counted before the moved row is taken out. Dragging A
// and C in A B C D to gap 1 leaves A in place, moves the insertion to 2 - 1 for C, and gives A C B
// D.
void VariablesWindowController::moveVariables(const std::vector<Selection>& dragged,
                                              const std::optional<std::string>& item,
                                              int childIndex)
{
    auto& store = m_services.store;
    std::optional<std::string> targetGroup;
    if (item)
        if (auto s = selectionFromItemId(*item); s && s->kind == SelectionKind::group)
            targetGroup = s->id;
    std::int64_t insertion = childIndex >= 0 ? childIndex : static_cast<std::int64_t>(childCount(targetGroup));
    for (const auto& d : dragged) {
        // Looked up anew for each variable, because the moves before it may have shifted the rows.
        // A variable that no longer exists is skipped.
        auto location = store.locationOfVariable(d.id);
        if (!location)
            continue;
        std::optional<std::string> container;
        std::int64_t own = static_cast<std::int64_t>(location->index);
        if (location->groupIndex) {
            auto tree = store.tree();
            if (location->index >= tree.size() || !std::holds_alternative<VariableGroup>(tree[location->index]))
                continue;
            container = std::get<VariableGroup>(tree[location->index]).id;
            own = static_cast<std::int64_t>(*location->groupIndex);
        }
        std::int64_t use = insertion;
        // Two empty values also compare equal, which covers a move within the top level. Coming
        // from another container, the variable leaves no hole in the target, so the gap is used
        // unchanged.
        if (container == targetGroup) {
            // Taking out a row above the gap shifts the gap up by one. In A B C D, moving A to gap
            // 4 uses index 3.
            use = own < insertion ? insertion - 1 : insertion;
            // The variable is already in place, so nothing is written, but the next one still has
            // to go behind it.
            if (use == own) {
                insertion = own + 1;
                continue;
            }
        }
        bool changed;
        {
            std::lock_guard guard(store.lock());
            changed = store.moveVariable(d.id, targetGroup, use);
        }
        if (changed)
            post();
        insertion = use + 1;
    }
    // All dragged variables are selected again, including those that did not have to move.
    std::vector<Selection> selecting;
    for (const auto& d : dragged)
        selecting.push_back(Selection{SelectionKind::variable, d.id});
    reload(selecting);
}

// Works like moveVariables, but the groups all live at the top level, so the correction for the
// removed row applies whenever a group stands above the gap. With a group, a variable and a second
// group, moving the first group to gap 3 uses index 2 and puts it last.
void VariablesWindowController::moveGroups(const std::vector<Selection>& dragged, int childIndex)
{
    auto& store = m_services.store;
    std::int64_t insertion = childIndex >= 0 ? childIndex : static_cast<std::int64_t>(childCount(std::nullopt));
    for (const auto& d : dragged) {
        // The position is read again for each group, since earlier moves change it. A group the
        // store no longer knows is skipped.
        auto position = store.indexOfGroup(d.id);
        if (!position)
            continue;
        std::int64_t own = static_cast<std::int64_t>(*position);
        std::int64_t use = own < insertion ? insertion - 1 : insertion;
        if (use == own) {
            insertion = own + 1;
            continue;
        }
        bool changed;
        {
            std::lock_guard guard(store.lock());
            changed = store.moveGroup(d.id, use);
        }
        if (changed)
            post();
        // The next group goes directly behind the one just moved, which keeps the dragged order.
        insertion = use + 1;
    }
    std::vector<Selection> selecting;
    for (const auto& d : dragged)
        selecting.push_back(Selection{SelectionKind::group, d.id});
    reload(selecting);
}

}  // namespace zemblaro

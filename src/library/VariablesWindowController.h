#pragma once

#include "ui/RowDragView.h"

#include "core/AppLogger.h"
#include "core/NotificationCenter.h"
#include "core/Observable.h"
#include "core/Preferences.h"
#include "stores/ImageStores.h"
#include "stores/VariableStore.h"

#include <QAbstractItemModel>
#include <QTreeView>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QMimeData;
class QPushButton;

namespace zemblaro {

// What the Variables window works on, handed in by the shell.
struct VariablesWindowServices
{
    VariableStore& store;
    VariableImageStore& images;
    NotificationCenter& notifications;
    AppLogger& logger;
    Preferences& preferences;
};

namespace variables {

enum class SelectionKind
{
    group,
    variable
};

// One outline item: a group or a variable by its identifier.
struct Selection
{
    SelectionKind kind = SelectionKind::variable;
    std::string id;

    bool operator==(const Selection&) const = default;
};

inline constexpr const char* kRowPasteboardType = "com.kestrix.variableListRow";

// "g:" or "v:" followed by the identifier.
std::string itemId(const Selection& selection);
std::string itemId(const VariableNode& node);
// The selection an item identifier names: "g:" or "v:" and a valid identifier; else nothing.
std::optional<Selection> selectionFromItemId(std::string_view item);

// The identifiers carried by a drag, one per line under the row type, in drag order.
QByteArray encodeRows(const std::vector<std::string>& itemIds);
std::vector<Selection> draggedSelections(const QMimeData* data);

// The outline's items, as the store held them at the last reload: every top-level entry and the
// variables of each group. Texts are looked up in the store when the view asks.
class OutlineModel final : public QAbstractItemModel
{
public:
    explicit OutlineModel(VariableStore& store, QObject* parent = nullptr);

    void rebuild();
    QModelIndex indexOfItem(const std::string& item) const;
    std::string itemAt(const QModelIndex& index) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override;
    Qt::DropActions supportedDropActions() const override;
    bool canDropMimeData(const QMimeData* data,
                         Qt::DropAction action,
                         int row,
                         int column,
                         const QModelIndex& parent) const override;
    bool
    dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column, const QModelIndex& parent) override;

    // The drop checks and the drop itself, answered by the window.
    std::function<bool(const std::vector<Selection>&, const std::optional<std::string>&, int)> canDrop;
    std::function<bool(const std::vector<Selection>&, const std::optional<std::string>&, int)> drop;

private:
    struct Row
    {
        std::string item;
        bool isGroup = false;
        std::vector<std::string> children;
    };

    VariableStore& m_store;
    std::vector<Row> m_rows;
};

// The outline; it takes drags only from itself.
using OutlineView = OwnDragsOnly<QTreeView>;

// An image variable's picture in the detail pane, scaled to the room it has.
class FittedPicture;

}  // namespace variables

// The "Variables" window: the outline of variable groups and variables and the detail pane that
// edits the selected item. Every edit goes to the store at once. Main thread only.
class VariablesWindowController final : public QWidget
{
public:
    using Selection = variables::Selection;
    using SelectionKind = variables::SelectionKind;

    static constexpr const char* kFrameAutosaveName = "VariablesWindow";
    static constexpr const char* kWindowTitle = "Variables";
    static constexpr const char* kAddButtonTitle = "＋";
    static constexpr const char* kAddButtonTooltip = "Add Variable / Group";
    static constexpr const char* kVariableKeyLabel = "Variable Key";
    static constexpr const char* kNameLabel = "Name";
    static constexpr const char* kTypeLabel = "Type";
    static constexpr const char* kCurrentValueLabel = "Current Value";
    static constexpr const char* kImageLabel = "Image";
    static constexpr const char* kNoImageYet = "No image yet";
    static constexpr const char* kExternalTitle = "External (editable on zemblaro.com)";
    static constexpr const char* kNoVariableSelected = "No variable selected";
    static constexpr const char* kGroupsCount = "%d groups";
    static constexpr const char* kVariablesCount = "%d variables";
    static constexpr const char* kSelectedSummary = "%@ selected";
    static constexpr const char* kSummarySeparator = " · ";
    static constexpr const char* kNewVariable = "New Variable";
    static constexpr const char* kAddGroup = "Add Group";
    static constexpr const char* kNewGroup = "New Group";
    static constexpr const char* kNumberPlaceholder = "0";
    static constexpr const char* kWarningPrefix = "⚠️ ";
    static constexpr const char* kStartsWithNumber = "Variable name cannot start with a number";
    static constexpr const char* kKeyExists = "Key already exists";
    static constexpr const char* kVariableAdded = "➕ Variable added: ";
    static constexpr const char* kGroupAdded = "➕ Variable group added: ";
    static constexpr const char* kDelete = "Delete";
    static constexpr const char* kDeleteSelected = "Delete Selected";
    static constexpr const char* kCancel = "Cancel";
    static constexpr const char* kDeleteGroupQuestion = "Delete this group?";
    static constexpr const char* kGroupMovedOut = "%@ — %d variable(s) inside will be moved out of the group.";
    static constexpr const char* kEmptyGroup = "%@ (empty group)";
    static constexpr const char* kWillBeDeleted = "%@ will be deleted.";
    static constexpr const char* kInnerMovedOut = " %d variable(s) inside the group(s) will be moved out.";
    static constexpr const char* kVariableDeleted = "🗑 Variable deleted: ";
    static constexpr const char* kGroupDeleted = "🗑 Variable group deleted: ";
    static constexpr const char* kVariablesDeleted = "🗑 Variables deleted: ";
    static constexpr const char* kTypeTitles[] = {"Text", "Number", "Image"};
    static constexpr VariableType kTypeOrder[] = {VariableType::text, VariableType::number, VariableType::image};

    explicit VariablesWindowController(VariablesWindowServices services, QWidget* parent = nullptr);
    ~VariablesWindowController() override;

    // Brings the window up, keeping the selection or selecting the first variable.
    void show();
    void reload(const std::vector<Selection>& selecting);
    std::vector<Selection> selectedSelections() const;
    void select(const std::vector<Selection>& items);
    void showDetail();
    void commitEdits();
    void commitLiveEdit();

    // The add commands; `context` is the item identifier of the clicked row, if any.
    void addVariable(const std::optional<std::string>& context);
    void addGroup(const std::optional<std::string>& context);
    void onTypeChanged();
    void onExternalToggled();
    void onDelete();

    // The drop checks: `proposedItem` is the item identifier the drop lands on or in (none for
    // the root), `childIndex` the position among its children (-1: onto the item itself).
    // Answers the retargeted drop when accepted.
    struct DropTarget
    {
        std::optional<std::string> item;
        int childIndex = -1;

        bool operator==(const DropTarget&) const = default;
    };

    std::optional<DropTarget> validateDrop(const std::vector<Selection>& dragged,
                                           const std::optional<std::string>& proposedItem,
                                           int childIndex) const;
    bool
    acceptDrop(const std::vector<Selection>& dragged, const std::optional<std::string>& proposedItem, int childIndex);

    // Asks the user to confirm a deletion (message, informative text); true for "Delete".
    // Tests put their own answer here.
    std::function<bool(const std::string& message, const std::string& informative)> confirm;

    std::optional<std::string> editingId() const { return m_editingId; }

    std::optional<SelectionKind> editingKind() const { return m_editingKind; }

    QMenu* contextMenu() const { return m_contextMenu; }

    // Builds the context menu for a click on `row` (an invalid index: below the rows).
    void populateContextMenu(const QModelIndex& clicked);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildViews();
    void buildOutline();
    void buildDetailPane();
    QWidget* makeTypeSelector();
    QFrame* makeImageBox();
    void layOutDetailPane();
    void populateAddMenu(QMenu* menu, const std::optional<std::string>& itemId);
    void showAddMenu();
    QList<QWidget*> valueWidgets() const;
    void setValueArea(VariableType type);
    void refreshImagePreview(const std::string& id);
    void redrawEditedRow();
    void onSelectionChanged();
    void storeExpansion(const QModelIndex& index, bool expanded);
    void imageChanged(const Notification& notification);
    void post();
    VariableType selectedType() const;
    void selectFirstVariable();
    std::optional<std::size_t> groupInsertionIndex(const std::string& itemId) const;
    std::size_t childCount(const std::optional<std::string>& groupId) const;
    void moveVariables(const std::vector<Selection>& dragged, const std::optional<std::string>& item, int childIndex);
    void moveGroups(const std::vector<Selection>& dragged, int childIndex);

    VariablesWindowServices m_services;
    variables::OutlineModel* m_model = nullptr;
    variables::OutlineView* m_outlineView = nullptr;
    QPushButton* m_addButton = nullptr;
    QWidget* m_detailContainer = nullptr;
    QLabel* m_keyLabel = nullptr;
    QLineEdit* m_keyField = nullptr;
    QLabel* m_typeLabel = nullptr;
    QWidget* m_typeSelector = nullptr;
    QButtonGroup* m_typeButtons = nullptr;
    QLabel* m_valueLabel = nullptr;
    QLineEdit* m_valueField = nullptr;
    QFrame* m_imageBox = nullptr;
    variables::FittedPicture* m_imagePreview = nullptr;
    QLabel* m_imagePlaceholder = nullptr;
    QCheckBox* m_externalCheckbox = nullptr;
    QLabel* m_emptyLabel = nullptr;
    QLabel* m_multiLabel = nullptr;
    QMenu* m_contextMenu = nullptr;
    QMenu* m_addMenu = nullptr;
    std::optional<std::string> m_editingId;
    std::optional<SelectionKind> m_editingKind;
    bool m_isReloading = false;
    DisposeBag m_bag;
};

}  // namespace zemblaro

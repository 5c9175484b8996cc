#pragma once

#include "ui/RowDragView.h"

#include "core/AppLogger.h"
#include "core/NotificationCenter.h"
#include "core/Preferences.h"
#include "stores/ImageStores.h"
#include "stores/ScenarioStore.h"
#include "stores/TableStore.h"

#include <QAbstractItemModel>
#include <QTreeView>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;

namespace zemblaro {

class ScenarioListEditorWindowController;

// What the Scenario Manager works on, handed in by its opener. Without a table store no table
// travels with an exported scenario.
struct ScenarioManagerServices
{
    ScenarioStore& scenarios;
    NotificationCenter& notifications;
    AppLogger& logger;
    Preferences& preferences;
    OCRSnapshotStore& snapshots;
    TemplateImageStore& templates;
    TableStore* tables = nullptr;
};

// The outline's rows: the tree of the store as it stood at the last reload, so that the view never
// sees a tree that changed under it between two reloads. Items are named by their identifier
// texts, "g:" or "s:" followed by the group's or scenario's UUID.
class ScenarioOutlineModel final : public QAbstractItemModel
{
public:
    explicit ScenarioOutlineModel(ScenarioStore& store, QObject* parent = nullptr);

    void reload();

    const std::vector<ScenarioNode>& tree() const { return m_tree; }

    // The identifier text of a row, or nothing for the root.
    std::optional<std::string> itemAt(const QModelIndex& index) const;
    // The row of an identifier text, invalid when the outline has no such item.
    QModelIndex indexOfItem(const std::string& item) const;

    QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    ScenarioStore& m_store;
    std::vector<ScenarioNode> m_tree;
};

// A proposed drop in the outline: onto an item (child index -1) or between the children of an
// item (the root when `item` is empty).
struct ScenarioDropProposal
{
    std::optional<std::string> item;
    std::int64_t childIndex = -1;

    bool operator==(const ScenarioDropProposal&) const = default;
};

// The outline of the window: dragged rows carry their item identifiers, and only drags that
// started in a Scenario Manager's outline are taken. The store moves the rows, never the view.
class ScenarioOutlineView final : public RowDragView<QTreeView, ScenarioDropProposal>
{
public:
    using Proposal = ScenarioDropProposal;

    ScenarioOutlineView(ScenarioListEditorWindowController& owner, QWidget* parent);

    Proposal proposalAt(const QPoint& position) const;

protected:
    QStringList rowsToDrag() const override;
    bool acceptsDragFrom(const QObject* source) const override;
    std::optional<Proposal> dropTarget(const QDropEvent* event) const override;
    void dropRows(const std::vector<std::string>& rows, const Proposal& drop) override;
    void markDrop(QPainter& painter, const Proposal& drop) override;

private:
    ScenarioListEditorWindowController& m_owner;
};

// The Scenario Manager: the outline of groups and scenarios, the selected item's name and size,
// and the commands that add, rename, delete, reorder and export. Each Runner tab has its own; all
// show the one shared tree. Main thread only.
class ScenarioListEditorWindowController final : public QWidget
{
public:
    enum class SelectionKind
    {
        group,
        scenario
    };

    struct Selection
    {
        SelectionKind kind = SelectionKind::scenario;
        std::string id;

        bool operator==(const Selection&) const = default;
    };

    // Where a scenario stands: the group that holds it (none at the top level) and its index there.
    struct TreeLocation
    {
        std::optional<std::string> groupId;
        std::int64_t index = 0;

        bool operator==(const TreeLocation&) const = default;
    };

    static constexpr const char* kFrameAutosaveName = "ScenarioManagerWindow";
    static constexpr const char* kRowPasteboardType = "com.kestrix.scenarioListRow";
    static constexpr const char* kGroupItemPrefix = "g:";
    static constexpr const char* kScenarioItemPrefix = "s:";
    static constexpr const char* kTitle = "Scenario Manager";
    static constexpr const char* kAddTitle = "＋";
    static constexpr const char* kAddTooltip = "Add Scenario / Group";
    static constexpr const char* kColumnTitle = "Scenario";
    static constexpr const char* kNameLabel = "Name";
    static constexpr const char* kDeleteTitle = "Delete";
    static constexpr const char* kDeleteGroupTitle = "Delete Group";
    static constexpr const char* kDeleteSelectedTitle = "Delete Selected";
    static constexpr const char* kActionsFormat = "%1 actions";
    static constexpr const char* kGroupSizeFormat = "Group · %1 scenarios";
    static constexpr const char* kSelectedFormat = "%1 selected";
    static constexpr const char* kGroupsFormat = "%1 groups";
    static constexpr const char* kScenariosFormat = "%1 scenarios";
    static constexpr const char* kSummarySeparator = " · ";
    static constexpr const char* kMultiplePlaceholder = "Multiple items — name not editable";
    static constexpr const char* kNewEmptyScenarioItem = "New Empty Scenario";
    static constexpr const char* kDuplicateItem = "Duplicate Current Scenario";
    static constexpr const char* kRecordSequenceItem = "Record Sequence";
    static constexpr const char* kAddGroupItem = "Add Group";
    static constexpr const char* kExportItem = "Export Scenario…";
    // Adding, duplicating, grouping.
    static constexpr const char* kDefaultBaseWord = "Scenario";
    static constexpr const char* kNewFormat = "New %1";
    static constexpr const char* kCopyFormat = "%1 copy";
    static constexpr const char* kNewGroupName = "New Group";
    static constexpr const char* kScenarioAddedLog = "➕ Scenario added: ";
    static constexpr const char* kScenarioDuplicatedLog = "➕ Scenario duplicated: ";
    static constexpr const char* kDuplicateArrow = " → ";
    static constexpr const char* kGroupAddedLog = "➕ Group added: ";
    // Deleting.
    static constexpr const char* kDeleteScenarioMessage = "Delete this scenario?";
    static constexpr const char* kDeleteGroupMessage = "Delete this group?";
    static constexpr const char* kDeleteItemsMessage = "Delete selected items?";
    static constexpr const char* kEmptyGroupFormat = "%1 (empty group)";
    static constexpr const char* kGroupMovedOutFormat = "%1 — %2 scenario(s) inside will be moved out of the group.";
    static constexpr const char* kItemsDeletedFormat = "%1 will be deleted.";
    static constexpr const char* kItemsMovedOutFormat = " %1 scenario(s) inside the group(s) will be moved out.";
    static constexpr const char* kCannotDeleteLastLog = "⚠️ Cannot delete the last scenario.";
    static constexpr const char* kCannotDeleteAllLog = "⚠️ Cannot delete all scenarios at once.";
    static constexpr const char* kScenarioDeletedLog = "🗑 Scenario deleted: ";
    static constexpr const char* kGroupDeletedLog = "🗑 Group deleted: ";
    static constexpr const char* kItemsDeletedLog = "🗑 Selected items deleted: ";
    // Exporting.
    static constexpr const char* kExportPanelTitle = "Export Scenario";
    static constexpr const char* kExportedPhrase = "Scenario exported";
    static constexpr const char* kExportFailedPhrase = "Export failed";
    static constexpr const char* kExportedPrefix = "💾 ";
    static constexpr const char* kExportFailedPrefix = "⚠️ ";

    explicit ScenarioListEditorWindowController(ScenarioManagerServices services, QWidget* parent = nullptr);
    ~ScenarioListEditorWindowController() override;

    // Called by "Record Sequence" after the window has closed.
    std::function<void()> onBeginSequenceRecording;
    // Called after each change this window made to the store.
    std::function<void()> onMutated;
    // Called with the one existing scenario that is selected (before onMutated).
    std::function<void(const std::string& id)> onScenarioSelected;
    // Asks before a deletion; true goes on. The modal alert unless replaced.
    std::function<bool(const QString& message, const QString& informative)> confirmDeletion;
    // Asks where an export goes, given the suggested file name; nothing when cancelled. The save
    // dialog unless replaced.
    std::function<std::optional<std::filesystem::path>(const std::string& suggestedName)> chooseExportFile;

    // Reloads, selects the scenario at `index` of the flat list (the first one for an index outside
    // it), restores the frame of a hidden window and brings it forward.
    void showSelecting(std::int64_t index);

    // --- Shared operations.
    std::vector<Selection> selectedSelections() const;
    static std::optional<Selection> selectionFromItem(const std::string& item);
    static std::string itemIdentifier(const ScenarioNode& node);
    static std::string itemIdentifier(const Selection& selection);
    void reload(const std::vector<Selection>& selecting);
    void applySelection(const std::vector<Selection>& selections);
    void refreshDetailPane();
    void notifyScenarioSelected();
    std::optional<TreeLocation> treeLocationOfScenario(const std::string& id) const;
    std::optional<std::int64_t> topLevelIndexAfter(const Selection& selection) const;

    // --- Commands. `clickedItem` is the item identifier of the context menu's row, when the
    // command came from there.
    void addEmpty(const std::optional<std::string>& clickedItem = std::nullopt);
    void duplicateSelected(const std::optional<std::string>& clickedItem = std::nullopt);
    void addGroup(const std::optional<std::string>& clickedItem = std::nullopt);
    void beginRecording();
    void commitNameEdit();
    void onDelete();
    void exportSelectedScenario();
    // Writes the encoded export to `path` and logs the outcome.
    void finishExport(const std::optional<std::filesystem::path>& path,
                      const std::string& bytes,
                      const std::string& scenarioName);

    // --- Drag and drop.
    static std::optional<std::string> pasteboardItem(const std::string& item);
    static std::vector<Selection> draggedSelections(const std::vector<std::string>& pasteboardItems);
    // The drop that a proposal becomes (retargeted for groups), or nothing when it is refused.
    std::optional<ScenarioOutlineView::Proposal> validateDrop(const std::vector<Selection>& dragged,
                                                              const ScenarioOutlineView::Proposal& proposal) const;
    // Moves the dragged rows to the (validated) drop; false when nothing could be read.
    bool acceptDrop(const std::vector<std::string>& pasteboardItems, const ScenarioOutlineView::Proposal& drop);

    // The add menu's items, for the "＋" button and the context menu.
    void addMenuItems(QMenu* menu, const std::optional<std::string>& clickedItem);
    // Fills the context menu for a click at `position` (viewport coordinates of the outline).
    void fillContextMenu(QMenu* menu, const QPoint& position);

    ScenarioOutlineView* outlineView() const { return m_outlineView; }

    ScenarioOutlineModel* outlineModel() const { return m_model; }

    QLineEdit* nameField() const { return m_nameField; }

    QLabel* actionCountLabel() const { return m_actionCountLabel; }

    QPushButton* deleteButton() const { return m_deleteButton; }

    QPushButton* addButton() const { return m_addButton; }

    const std::optional<std::string>& editingId() const { return m_editingId; }

    std::optional<SelectionKind> editingKind() const { return m_editingKind; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildContents();
    void showAddMenu();
    void showContextMenu(const QPoint& position);
    void storeDidChange();
    void selectionDidChange();
    void itemExpansionChanged(const QModelIndex& index, bool expanded);
    void restoreExpansion();
    void placeNewScenario(const Scenario& scenario, const std::optional<std::string>& clickedItem);
    QString summary(std::size_t groups, std::size_t scenarios) const;
    void afterDeletion();
    // Reloads the rows keeping the selection and the groups' expansion; the pane is left alone.
    void reloadRows();
    std::optional<std::string> dropTargetGroupId(const std::optional<std::string>& item) const;
    std::int64_t childCountOfDropTarget(const std::optional<std::string>& groupId) const;

    ScenarioManagerServices m_services;
    ScenarioOutlineModel* m_model = nullptr;
    ScenarioOutlineView* m_outlineView = nullptr;
    QPushButton* m_addButton = nullptr;
    QLineEdit* m_nameField = nullptr;
    QLabel* m_actionCountLabel = nullptr;
    QPushButton* m_deleteButton = nullptr;
    QWidget* m_detailContainer = nullptr;
    QMenu* m_contextMenu = nullptr;
    std::optional<std::string> m_editingId;
    std::optional<SelectionKind> m_editingKind;
    bool m_isReloading = false;
    bool m_placing = false;
    int m_fallbackDepth = 0;  // applySelection's fall-back to the first scenario runs once
    DisposeBag m_bag;
};

}  // namespace zemblaro

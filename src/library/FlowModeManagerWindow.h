#pragma once

#include "ui/RowDragView.h"

#include "core/AppLogger.h"
#include "core/NotificationCenter.h"
#include "core/Preferences.h"
#include "stores/FlowModeStore.h"

#include <QAbstractListModel>
#include <QListView>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;

namespace zemblaro {

class FlowModeListEditorWindowController;

// What the Flow Mode Manager works on, handed in by its opener.
struct FlowModeManagerServices
{
    FlowModeStore& flowModes;
    NotificationCenter& notifications;
    AppLogger& logger;
    Preferences& preferences;
};

// The list's rows: the modes of the store as they stood at the last reload, so that the view never
// sees a list that changed under it between two reloads.
class FlowModeListModel final : public QAbstractListModel
{
public:
    explicit FlowModeListModel(FlowModeStore& store, QObject* parent = nullptr);

    // Reads the store again; the view's selection is dropped.
    void reload();

    const std::vector<FlowModePtr>& modes() const { return m_modes; }

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    FlowModeStore& m_store;
    std::vector<FlowModePtr> m_modes;
};

// The list of the window: dragged rows carry their mode identifiers, and only drags that started in
// a Flow Mode Manager list are taken. A drop lands above a row (the row's index).
class FlowModeListView final : public RowDragView<QListView, std::int64_t>
{
public:
    FlowModeListView(FlowModeListEditorWindowController& owner, QWidget* parent);

    // The proposed drop at `position` (viewport coordinates): the row and whether it is onto the row
    // rather than above it.
    struct Proposal
    {
        std::int64_t row = 0;
        bool onto = false;
    };

    Proposal proposalAt(const QPoint& position) const;

protected:
    QStringList rowsToDrag() const override;
    bool acceptsDragFrom(const QObject* source) const override;
    std::optional<std::int64_t> dropTarget(const QDropEvent* event) const override;
    void dropRows(const std::vector<std::string>& rows, const std::int64_t& row) override;
    void markDrop(QPainter& painter, const std::int64_t& row) override;

private:
    FlowModeListEditorWindowController& m_owner;
};

// The Flow Mode Manager: the list of flow modes, the selected mode's name and the Delete button.
// Each Runner tab has its own; all show the one shared list. Main thread only.
class FlowModeListEditorWindowController final : public QWidget
{
public:
    static constexpr const char* kFrameAutosaveName = "FlowModeListEditorWindow";
    static constexpr const char* kRowPasteboardType = "com.kestrix.flowModeRow";
    static constexpr const char* kTitle = "Flow Mode Manager";
    static constexpr const char* kAddTitle = "＋";
    static constexpr const char* kAddTooltip = "Add Mode";
    static constexpr const char* kColumnTitle = "Mode";
    static constexpr const char* kNameLabel = "Name";
    static constexpr const char* kDeleteTitle = "Delete";
    static constexpr const char* kDeleteSelectedTitle = "Delete Selected";
    static constexpr const char* kDefaultModeNote = "Default mode — cannot be renamed or deleted";
    static constexpr const char* kModesSelectedFormat = "%1 modes selected";
    static constexpr const char* kMultiplePlaceholder = "Multiple items — name not editable";
    static constexpr const char* kNewFormat = "New %1";
    static constexpr const char* kDefaultBaseWord = "Mode";
    static constexpr const char* kDeleteOneMessage = "Delete this mode?";
    static constexpr const char* kDeleteSeveralMessage = "Delete selected modes?";
    static constexpr const char* kModesFormat = "%1 modes";
    static constexpr const char* kModeAddedLog = "➕ Mode added: ";
    static constexpr const char* kModeDeletedLog = "🗑 Mode deleted: ";
    static constexpr const char* kCannotDeleteDefaultLog = "⚠️ Cannot delete the default mode.";
    static constexpr const char* kCannotDeleteAllLog = "⚠️ Cannot delete all modes at once.";

    explicit FlowModeListEditorWindowController(FlowModeManagerServices services, QWidget* parent = nullptr);
    ~FlowModeListEditorWindowController() override;

    // Called after every change this window made to the store.
    std::function<void()> onMutated;
    // Called with the mode this window made the chosen one (always before onMutated).
    std::function<void(const std::string& id)> onFlowModeSelected;
    // Asks before a deletion; true goes on. The modal alert unless replaced.
    std::function<bool(const QString& message, const QString& informative)> confirmDeletion;

    // Reloads, selects the mode at `index` (the first one for an index outside the list), restores
    // the frame of a hidden window and brings it forward. Tells the opener nothing.
    void showSelectingIndex(std::int64_t index);

    void onAdd();
    void commitNameEdit();
    void onDelete();

    std::vector<std::string> selectedFlowModeIds() const;
    void selectFlowModes(const std::vector<std::string>& ids);
    void refreshDetailPane();

    // Drag and drop of rows: the pasteboard text of a row (nothing for the default mode), whether a
    // drop may land at a proposed row, and the drop of the dragged identifiers above `row`.
    std::optional<std::string> pasteboardItemForRow(std::int64_t row) const;
    bool validateDrop(std::int64_t row, bool onto) const;
    bool acceptDrop(const std::vector<std::string>& items, std::int64_t row);

    const std::optional<std::string>& editingId() const { return m_editingId; }

    FlowModeListView* tableView() const { return m_tableView; }

    QLineEdit* nameField() const { return m_nameField; }

    QPushButton* deleteButton() const { return m_deleteButton; }

    QLabel* noteLabel() const { return m_noteLabel; }

    QPushButton* addButton() const { return m_addButton; }

protected:
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildContents();
    void reloadTable();
    void storeDidChange();
    void selectionDidChange();
    std::optional<std::size_t> indexOf(const std::string& id) const;
    std::vector<FlowModePtr> modes() const;

    FlowModeManagerServices m_services;
    FlowModeListModel* m_model = nullptr;
    FlowModeListView* m_tableView = nullptr;
    QPushButton* m_addButton = nullptr;
    QLineEdit* m_nameField = nullptr;
    QPushButton* m_deleteButton = nullptr;
    QWidget* m_detailContainer = nullptr;
    QLabel* m_noteLabel = nullptr;
    std::optional<std::string> m_editingId;
    bool m_isReloading = false;
    bool m_placing = false;  // the frame is being restored: not a user's move
    DisposeBag m_bag;
};

}  // namespace zemblaro

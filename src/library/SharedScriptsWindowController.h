#pragma once

#include "ui/RowDragView.h"

#include "core/AppLogger.h"
#include "core/NotificationCenter.h"
#include "core/Observable.h"
#include "core/Preferences.h"
#include "stores/SharedScriptStore.h"

#include <QAbstractListModel>
#include <QListView>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QMenu;
class QMimeData;
class QPlainTextEdit;
class QPushButton;

namespace zemblaro {

// What the Shared Scripts window works on, handed in by the shell.
struct SharedScriptsWindowServices
{
    SharedScriptStore& store;
    NotificationCenter& notifications;
    AppLogger& logger;
    Preferences& preferences;
};

namespace sharedscripts {

inline constexpr const char* kRowPasteboardType = "com.kestrix.sharedScriptRow";

// The identifiers a drag carries, one per line under the row type, in drag order; lines that
// are no identifier are skipped.
std::vector<std::string> draggedIds(const QMimeData* data);

// Rows are the store's scripts, read under its lock whenever the view asks.
class ScriptListModel final : public QAbstractListModel
{
public:
    explicit ScriptListModel(SharedScriptStore& store, QObject* parent = nullptr);

    void reset();
    // A copy of the store's list, taken under its lock.
    std::vector<SharedScript> scripts() const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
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

    std::function<bool(const std::vector<std::string>& ids, int row)> drop;

private:
    SharedScriptStore& m_store;
    int m_rows = 0;
};

// The list; it takes drags only from itself.
using ScriptListView = OwnDragsOnly<QListView>;

}  // namespace sharedscripts

// The "Shared Scripts" window: the list of shared scripts and the pane that edits the selected
// one's name and source. Every edit goes to the store at once. Main thread only.
class SharedScriptsWindowController final : public QWidget
{
public:
    static constexpr const char* kFrameAutosaveName = "SharedScriptsWindow";
    static constexpr const char* kWindowTitle = "Shared Scripts";
    static constexpr const char* kAddButtonTitle = "＋";
    static constexpr const char* kAddButtonTooltip = "Add Script";
    static constexpr const char* kNameLabel = "Script Name";
    static constexpr const char* kSourceLabel = "JavaScript";
    static constexpr const char* kHint
        = "A script action imports shared scripts one by one — via its Imports option or a //@import <name> line at "
          "the top of its source. A shared script can //@import other shared scripts too; they are pulled in as well, "
          "and a cycle is skipped with a warning.";
    static constexpr const char* kNoScriptSelected = "No script selected";
    static constexpr const char* kScriptsSelected = "%d scripts selected";
    static constexpr const char* kNewScript = "New Script";
    static constexpr const char* kScriptAdded = "➕ Shared script added: ";
    static constexpr const char* kWarningPrefix = "⚠️ ";
    static constexpr const char* kNameExists = "A shared script with this name already exists";
    static constexpr const char* kDelete = "Delete";
    static constexpr const char* kDeleteSelected = "Delete Selected";
    static constexpr const char* kCancel = "Cancel";
    static constexpr const char* kDeleteCount = "Delete %d shared scripts?";
    static constexpr const char* kScriptsDeleted = "🗑 Shared scripts deleted: ";

    explicit SharedScriptsWindowController(SharedScriptsWindowServices services, QWidget* parent = nullptr);
    ~SharedScriptsWindowController() override;

    void show();
    void reload(const std::vector<std::string>& selecting);
    std::vector<std::string> selectedIds() const;
    void showDetail();
    void onAdd();
    void commitNameEdit();
    void liveRename();
    void commitSource(const std::string& text);
    void onDelete();
    // Moves the scripts to the gap before row `row` (the list's length: the end). False when no
    // identifier was readable.
    bool acceptDrop(const std::vector<std::string>& ids, int row);

    std::function<bool(const std::string& message, const std::string& informative)> confirm;

    std::optional<std::string> editingId() const { return m_editingId; }

    QMenu* contextMenu() const { return m_contextMenu; }

    void populateContextMenu(const QModelIndex& clicked);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildViews();
    void redrawEditedRow();
    void onSelectionChanged();
    // Stores a new name under the lock and posts; answers whether the store changed.
    void storeName(const SharedScript& script, const std::string& name);

    SharedScriptsWindowServices m_services;
    sharedscripts::ScriptListModel* m_model = nullptr;
    sharedscripts::ScriptListView* m_tableView = nullptr;
    QPushButton* m_addButton = nullptr;
    QLabel* m_nameLabel = nullptr;
    QLineEdit* m_nameField = nullptr;
    QLabel* m_sourceLabel = nullptr;
    QPlainTextEdit* m_sourceView = nullptr;
    QLabel* m_hintLabel = nullptr;
    QLabel* m_emptyLabel = nullptr;
    QLabel* m_multiLabel = nullptr;
    QMenu* m_contextMenu = nullptr;
    std::optional<std::string> m_editingId;
    bool m_isReloading = false;
    bool m_settingSource = false;
    DisposeBag m_bag;
};

}  // namespace zemblaro

#pragma once

#include "library/TablesSections.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace zemblaro {

// The "Tables" window: the tables on the left, the selected table's name and its capture action's
// form on the right; adding, renaming and deleting tables. It keeps no copy of the tables: it
// reads the store whenever it needs one, and every change it makes carries itself as the
// originator, so that it skips its own notifications. Closing only hides it. Main thread only.
class TablesWindowController final : public QWidget
{
public:
    static constexpr const char* kFrameAutosaveName = "TablesWindow";
    static constexpr const char* kWindowTitle = "Tables";
    static constexpr const char* kAddTooltip = "Add Table";
    static constexpr const char* kAddTitle = "＋";
    static constexpr const char* kNameLabel = "Table Name";
    static constexpr const char* kNoSelection = "No table selected";
    static constexpr const char* kMultiSelection = "%1 tables selected";
    static constexpr const char* kUnnamed = "New Table";
    static constexpr const char* kNameTaken = "A table with this name already exists";
    static constexpr const char* kDelete = "Delete";
    static constexpr const char* kDeleteSelected = "Delete Selected";
    static constexpr const char* kDeleteOne = "Delete table '%1' and all its saved rows?";
    static constexpr const char* kDeleteMany = "Delete %1 tables and all their saved rows?";
    static constexpr const char* kAddedLog = "➕ Table added: ";
    static constexpr const char* kDeletedLog = "🗑 Tables deleted: ";
    static constexpr const char* kSectionTitles[6] = {"Scan Area", "Rows", "Columns", "Grid", "Variables", "Results"};

    explicit TablesWindowController(TablesServices services, QWidget* parent = nullptr);
    ~TablesWindowController() override;

    // Brings the window up, keeping its selection (the first table when none is selected).
    void show();
    void reload(const std::vector<std::string>& selecting);
    std::vector<std::string> selectedIds() const;
    void showDetail();

    void onAdd();
    void onDelete();
    void commitNameEdit();
    // The context menu of the list for a right click on `row` (-1 below the last row).
    void fillContextMenu(QMenu& menu, int row);

    const std::optional<std::string>& editingId() const { return m_editingId; }

    QListWidget* tableView() const { return m_tableView; }

    QLineEdit* nameField() const { return m_nameField; }

    QWidget* formStack() const { return m_formStack; }

    QLabel* emptyLabel() const { return m_emptyLabel; }

    QLabel* multiLabel() const { return m_multiLabel; }

    TableCaptureSections& sections() { return *m_sections; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildViews();
    void refreshRowCell(int row);
    void addSection(const QString& title, QWidget* content);
    void liveRename(const QString& text);
    void commitCaptureAction();
    void saveFrame();
    bool restoreFrame();

    TablesServices m_services;
    std::unique_ptr<TableCaptureSections> m_sections;
    QPushButton* m_addButton = nullptr;
    QListWidget* m_tableView = nullptr;
    QLabel* m_nameLabel = nullptr;
    QLineEdit* m_nameField = nullptr;
    QScrollArea* m_formScroll = nullptr;
    QWidget* m_formStack = nullptr;
    QVBoxLayout* m_formLayout = nullptr;
    QWidget* m_detailContainer = nullptr;
    QLabel* m_emptyLabel = nullptr;
    QLabel* m_multiLabel = nullptr;
    std::unique_ptr<DisposeBag> m_detailBag = std::make_unique<DisposeBag>();
    std::optional<std::string> m_editingId;
    std::vector<std::string> m_shownSelection;
    bool m_isReloading = false;
    bool m_shownOnce = false;
    DisposeBag m_bag;
};

}  // namespace zemblaro

#pragma once

#include "core/AutoAction.h"
#include "core/NotificationCenter.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QComboBox;
class QWidget;

namespace zemblaro {

class ActionStore;
class TableStore;

// The table pop-up of a scenario's table-capture action: "(Select a table)", the tables in store
// order and, for a reference to a table that has gone, "(Deleted table)". A choice replaces the
// action's whole text by the reference and saves the action at once. It follows every change of
// the tables, posted on any thread, by refilling itself on the main queue. A child of the pop-up,
// so it lives as long as the pop-up does.
class TablePickerBridge final : public QObject
{
public:
    static constexpr const char* kSelectTable = "(Select a table)";
    static constexpr const char* kDeletedTable = "(Deleted table)";

    TablePickerBridge(QComboBox* popup,
                      std::weak_ptr<AutoAction> action,
                      TableStore& tables,
                      ActionStore& actions,
                      NotificationCenter& notifications);
    ~TablePickerBridge() override;

    // Fills the pop-up from the store and selects the action's table.
    void reload();
    // The item at `index` was chosen.
    void changed(int index);

    const std::vector<std::string>& ids() const { return m_ids; }

private:
    std::weak_ptr<AutoAction> m_action;
    QPointer<QComboBox> m_popup;
    TableStore& m_tables;
    ActionStore& m_actions;
    std::vector<std::string> m_ids;
    Disposable m_observer;
};

// The "Table" row's control: the pop-up and the "Manage Tables…" button, which calls `manage`.
QWidget* makeTablePickerRow(const AutoActionPtr& action,
                            TableStore& tables,
                            ActionStore& actions,
                            NotificationCenter& notifications,
                            std::function<void()> manage);

}  // namespace zemblaro

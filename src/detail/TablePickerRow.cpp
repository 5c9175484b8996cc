/*
 * Keeps a combo box of tables in step with the table store and with the reference held in an
 * action's text. reload rebuilds the items together with a parallel list of ids, and changed uses
 * that list to turn the chosen index back into a reference, which it writes and saves. The row
 * factory creates the bridge and fills it once; later refills come from the store's notification.
 */
#include "detail/TablePickerRow.h"

#include "core/MainQueue.h"
#include "core/TableCaptureSettings.h"
#include "stores/ActionStore.h"
#include "stores/TableStore.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPushButton>

namespace zemblaro {

namespace {

constexpr const char* kManageTables = "Manage Tables…";

}  // namespace

TablePickerBridge::TablePickerBridge(QComboBox* popup,
                                     std::weak_ptr<AutoAction> action,
                                     TableStore& tables,
                                     ActionStore& actions,
                                     NotificationCenter& notifications)
    : QObject(popup)
    , m_action(std::move(action))
    , m_popup(popup)
    , m_tables(tables)
    , m_actions(actions)
{
    // Posted on the store's caller's thread: the pop-up is refilled on the main queue only.
    QPointer<TablePickerBridge> weak(this);
    // The observer may run on another thread, so it only posts. The guarded pointer is tested
    // inside the posted closure, which skips a bridge deleted in the meantime.
    m_observer = notifications.addObserver(TableStore::kDidChangeNotification, [weak](const Notification&) {
        MainQueue::post([weak] {
            if (weak)
                weak->reload();
        });
    });
    // Qt emits activated for a choice by the user and not for setCurrentIndex, so the selection
    // made by reload does not come back as a change.
    connect(popup, &QComboBox::activated, this, &TablePickerBridge::changed);
}

TablePickerBridge::~TablePickerBridge()
{
    m_observer.dispose();
}

void TablePickerBridge::reload()
{
    auto action = m_action.lock();
    if (!action || !m_popup)
        return;
    const QSignalBlocker block(m_popup.data());
    m_popup->clear();
    // m_ids must match the items one for one, since changed looks up the id by the item's index.
    // Index 0 holds the empty id of the "no table" item.
    m_ids = {std::string()};
    m_popup->addItem(QString::fromUtf8(kSelectTable));
    for (const auto& table : m_tables.tables()) {
        m_popup->addItem(QString::fromStdString(table.name));
        m_ids.push_back(table.id);
    }
    const std::string reference = tableCaptureTableId(*action);
    // A reference to a missing table gets an item of its own, so a refill neither hides it nor
    // alters the action. With tables A and B and a reference to X, the ids are empty, A, B, X and
    // index 3 is selected.
    if (!reference.empty() && std::find(m_ids.begin(), m_ids.end(), reference) == m_ids.end()) {
        m_popup->addItem(QString::fromUtf8(kDeletedTable));
        m_ids.push_back(reference);
    }
    // An action without a reference stays at index 0, which carries the empty id.
    int selected = 0;
    for (std::size_t i = 0; i < m_ids.size(); ++i) {
        if (m_ids[i] == reference) {
            selected = static_cast<int>(i);
            break;
        }
    }
    m_popup->setCurrentIndex(selected);
}

void TablePickerBridge::changed(int index)
{
    auto action = m_action.lock();
    if (!action || index < 0 || index >= static_cast<int>(m_ids.size()))
        return;
    const std::string& id = m_ids[static_cast<std::size_t>(index)];
    // The whole text is the reference: other lines the action held are dropped.
    action->text.push(id.empty() ? std::string() : tableCaptureReferenceText(id));
    m_actions.save(*action);
}

QWidget* makeTablePickerRow(const AutoActionPtr& action,
                            TableStore& tables,
                            ActionStore& actions,
                            NotificationCenter& notifications,
                            std::function<void()> manage)
{
    auto* row = new QWidget();
    row->setObjectName("tablePickerRow");
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* popup = new QComboBox(row);
    popup->setObjectName("tablePopup");
    popup->setMinimumWidth(180);
    // Not deleted here: the pop-up is its parent and takes it along.
    auto* bridge = new TablePickerBridge(popup, action, tables, actions, notifications);
    bridge->setObjectName("tablePickerBridge");
    auto* button = new QPushButton(QString::fromUtf8(kManageTables), row);
    button->setObjectName("manageTablesButton");
    QObject::connect(button, &QPushButton::clicked, row, [manage] {
        if (manage)
            manage();
    });
    // The constructor leaves the pop-up empty, so this first fill is needed before any
    // notification arrives.
    bridge->reload();
    layout->addWidget(popup, 0, Qt::AlignVCenter);
    layout->addWidget(button, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    return row;
}

}  // namespace zemblaro

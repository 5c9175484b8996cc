#pragma once

#include "core/Observable.h"
#include "engine/RunCoordinator.h"

#include <QIcon>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace zemblaro {

// The program's icon, drawn at every size (the desktop may have no theme that holds it), and its
// variant with the running badge.
QIcon programIcon();
QIcon runningBadgeIcon();

// What the status item's menu does; each one is called on the main thread.
struct StatusItemActions
{
    std::function<void()> showMainWindow;
    std::function<void()> stopAll;
    std::function<void()> quit;
};

// The item in the desktop's tray (a StatusNotifierItem where the desktop offers one, the XEmbed
// tray otherwise): the program's icon, with the running badge while any run goes on, a tooltip
// and a menu. A tray host may start after the program or go away while it runs; the item follows
// it. Main thread only.
class StatusItem final : public QObject
{
public:
    static constexpr const char* kShowItem = "Show Zemblaro";
    static constexpr const char* kStopAllItem = "Stop All";
    static constexpr const char* kQuitItem = "Quit";
    static constexpr const char* kIdleToolTip = "Zemblaro";
    static constexpr const char* kRunningToolTip = "Zemblaro — running";
    // How often the tray host's presence is looked at; the desktop tells nobody when it changes.
    static constexpr int kTrayPollIntervalMs = 1000;

    StatusItem(RunCoordinator& runs, StatusItemActions actions, QObject* parent = nullptr);
    ~StatusItem() override;

    // Whether the desktop has a tray that shows the item now (asked of the desktop, not cached).
    bool isInTray() const;

    bool showsRunningBadge() const { return m_running; }

    QSystemTrayIcon& trayIcon() { return *m_icon; }

    QMenu& menu() { return *m_menu; }

private:
    void refreshRunning();
    void followTray();

    RunCoordinator& m_runs;
    StatusItemActions m_actions;
    std::unique_ptr<QMenu> m_menu;
    QSystemTrayIcon* m_icon = nullptr;
    QTimer m_trayPoll;
    bool m_trayAvailable = false;
    bool m_running = false;
    DisposeBag m_bag;
};

}  // namespace zemblaro

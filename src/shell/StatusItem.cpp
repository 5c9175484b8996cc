#include "shell/StatusItem.h"

#include "core/MainQueue.h"

#include <QAction>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPointer>
#include <QSystemTrayIcon>

namespace zemblaro {

namespace {

constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

// The program's picture on a 256-unit square: a blue tile with a white "Z" and a small dot; the
// running badge replaces the dot with a larger green disc holding a white "play" triangle.
QPixmap paintIcon(int size, bool running)
{
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(size / 256.0, size / 256.0);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x2f, 0x6f, 0xde));
    painter.drawRoundedRect(QRectF(16, 16, 224, 224), 48, 48);

    QPainterPath zed;
    zed.moveTo(72, 78);
    zed.lineTo(184, 78);
    zed.lineTo(184, 100);
    zed.lineTo(104, 178);
    zed.lineTo(184, 178);
    zed.lineTo(184, 200);
    zed.lineTo(72, 200);
    zed.lineTo(72, 178);
    zed.lineTo(152, 100);
    zed.lineTo(72, 100);
    zed.closeSubpath();
    painter.setBrush(Qt::white);
    painter.drawPath(zed);

    if (!running) {
        painter.setBrush(QColor(0xff, 0xd3, 0x4d));
        painter.drawEllipse(QPointF(190, 190), 18, 18);
        return pixmap;
    }
    // Big enough to read at tray sizes (16 to 24 pixels), with a white ring that parts it from the
    // tile.
    painter.setBrush(Qt::white);
    painter.drawEllipse(QPointF(182, 182), 74, 74);
    painter.setBrush(QColor(0x2e, 0xb8, 0x4f));
    painter.drawEllipse(QPointF(182, 182), 62, 62);
    QPainterPath play;
    play.moveTo(160, 146);
    play.lineTo(216, 182);
    play.lineTo(160, 218);
    play.closeSubpath();
    painter.setBrush(Qt::white);
    painter.drawPath(play);
    return pixmap;
}

QIcon paintedIcon(bool running)
{
    QIcon icon;
    for (int size : kIconSizes)
        icon.addPixmap(paintIcon(size, running));
    return icon;
}

}  // namespace

QIcon programIcon()
{
    static const QIcon icon = paintedIcon(false);
    return icon;
}

QIcon runningBadgeIcon()
{
    static const QIcon icon = paintedIcon(true);
    return icon;
}

StatusItem::StatusItem(RunCoordinator& runs, StatusItemActions actions, QObject* parent)
    : QObject(parent)
    , m_runs(runs)
    , m_actions(std::move(actions))
    , m_menu(std::make_unique<QMenu>())
{
    setObjectName("statusItem");
    m_menu->setObjectName("statusItemMenu");
    QAction* show = m_menu->addAction(QString::fromUtf8(kShowItem), this, [this] {
        if (m_actions.showMainWindow)
            m_actions.showMainWindow();
    });
    show->setObjectName("statusShowItem");
    QAction* stop = m_menu->addAction(QString::fromUtf8(kStopAllItem), this, [this] {
        if (m_actions.stopAll)
            m_actions.stopAll();
    });
    stop->setObjectName("statusStopAllItem");
    m_menu->addSeparator();
    QAction* quit = m_menu->addAction(QString::fromUtf8(kQuitItem), this, [this] {
        if (m_actions.quit)
            m_actions.quit();
    });
    quit->setObjectName("statusQuitItem");

    m_icon = new QSystemTrayIcon(programIcon(), this);
    m_icon->setObjectName("statusTrayIcon");
    m_icon->setToolTip(QString::fromUtf8(kIdleToolTip));
    m_icon->setContextMenu(m_menu.get());
    // A plain click brings the window back, as the first menu item does.
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if ((reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) && m_actions.showMainWindow)
            m_actions.showMainWindow();
    });

    // The coordinator fires on the thread that changed it; the badge is set on the main thread from
    // the state at that moment.
    QPointer<StatusItem> weak(this);
    auto changed = [weak] {
        MainQueue::post([weak] {
            if (weak)
                weak->refreshRunning();
        });
    };
    m_bag.insert(m_runs.activeScenarioId.subscribeChanges([changed](const std::optional<std::string>&) { changed(); }));
    m_bag.insert(m_runs.runningMarkDidChange.subscribe(changed));
    m_bag.insert(m_runs.queueDidChange.subscribe(changed));
    refreshRunning();

    m_trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
    m_icon->show();
    m_trayPoll.setInterval(kTrayPollIntervalMs);
    connect(&m_trayPoll, &QTimer::timeout, this, [this] { followTray(); });
    m_trayPoll.start();
}

StatusItem::~StatusItem()
{
    m_bag.disposeAll();
    m_icon->hide();
}

bool StatusItem::isInTray() const
{
    return m_icon->isVisible() && QSystemTrayIcon::isSystemTrayAvailable();
}

void StatusItem::refreshRunning()
{
    const bool running = m_runs.isAnyRunning();
    if (running == m_running)
        return;
    m_running = running;
    m_icon->setIcon(running ? runningBadgeIcon() : programIcon());
    m_icon->setToolTip(QString::fromUtf8(running ? kRunningToolTip : kIdleToolTip));
}

void StatusItem::followTray()
{
    const bool available = QSystemTrayIcon::isSystemTrayAvailable();
    if (available == m_trayAvailable)
        return;
    m_trayAvailable = available;
    // A tray host that has just started gets the item anew; one that went away took it along.
    m_icon->hide();
    if (available)
        m_icon->show();
}

}  // namespace zemblaro

/*
 * Hooks a replaceable handler into the application object's event filter, so it runs ahead of the
 * receivers. release() separates the end of filtering, which is immediate, from the deletion,
 * which waits for the event loop.
 */
#include "pickers/LocalEventMonitor.h"

#include <QCoreApplication>

namespace zemblaro {

LocalEventMonitor::LocalEventMonitor(Handler handler)
    : m_handler(std::move(handler))
{
    if (auto* app = QCoreApplication::instance())
        app->installEventFilter(this);
}

LocalEventMonitor::~LocalEventMonitor()
{
    if (auto* app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

void LocalEventMonitor::release(std::unique_ptr<LocalEventMonitor>& monitor)
{
    if (!monitor)
        return;
    LocalEventMonitor* released = monitor.release();
    if (auto* app = QCoreApplication::instance())
        app->removeEventFilter(released);
    // With the handler gone, a late call to eventFilter() lets the event pass, and what the
    // handler captured need not wait for the deletion.
    released->m_handler = nullptr;
    released->deleteLater();
}

bool LocalEventMonitor::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_handler)
        return false;
    // A copy: the handler may release this monitor.
    Handler handler = m_handler;
    return handler(watched, event);
}

}  // namespace zemblaro

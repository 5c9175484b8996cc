/*
 * Runs blocks later on Qt's event loop, as queued calls to the application object or, when
 * delayed, through a single-shot timer for each block.
 */
#include "ui/QtMainQueue.h"

#include "core/MainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

namespace zemblaro {

MainQueue::Dispatcher qtMainQueueDispatcher()
{
    return [](MainQueue::Block block) {
        // Looked up for each block; with no application the block is dropped.
        QCoreApplication* app = QCoreApplication::instance();
        if (!app)
            return;
        QMetaObject::invokeMethod(app, std::move(block), Qt::QueuedConnection);
    };
}

void installQtMainQueue()
{
    MainQueue::setDispatcher(qtMainQueueDispatcher());
}

Disposable QtScheduler::after(std::chrono::milliseconds delay, Block block)
{
    auto* timer = new QTimer();
    timer->setSingleShot(true);
    timer->setInterval(static_cast<int>(delay.count()));
    // Turns null once the timer is deleted, so disposing after it has fired and gone does nothing.
    QPointer<QTimer> guard(timer);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, block = std::move(block)] {
        timer->deleteLater();
        block();
    });
    timer->start();
    return Disposable([guard] {
        if (guard) {
            guard->stop();
            guard->deleteLater();
        }
    });
}

}  // namespace zemblaro

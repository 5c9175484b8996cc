/*
 * Two watchers lead to one fire(): the observer's callback goes through the main queue, the local
 * filter calls it directly. The first Escape latches the fired flag, takes both watchers down and
 * posts onCancel. Both handlers hold only a weak reference to m_self, so one that runs after
 * destruction finds nothing to call.
 */
#include "pickers/EscCancelMonitor.h"

#include "core/MainQueue.h"

#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>

namespace zemblaro {

EscCancelMonitor::EscCancelMonitor(std::shared_ptr<InputObserver> observer)
    : m_observer(std::move(observer))
{}

EscCancelMonitor::~EscCancelMonitor()
{
    stop();
}

void EscCancelMonitor::start()
{
    std::weak_ptr<EscCancelMonitor*> weak = m_self;
    if (m_observer && !m_globalMonitor) {
        m_globalMonitor = m_observer->observe([weak](const ObservedInput& input) {
            // Input marked as this process's own is passed over, so an Escape it sends itself does
            // not cancel the pick.
            if (input.type == InputEventType::keyDown && input.keyCode == escapeKeyCode && !input.fromThisProcess) {
                MainQueue::post([weak] {
                    // The desktop's raw keys include those sent to this program; those are the
                    // local monitor's, which must still be there to consume them.
                    if (QGuiApplication::focusWindow())
                        return;
                    if (auto self = weak.lock())
                        (*self)->fire();
                });
            }
            return InputDisposition::pass;
        });
    }
    if (!m_localMonitor) {
        m_localMonitor = std::make_unique<LocalEventMonitor>([weak](QObject*, QEvent* event) {
            // Qt sends ShortcutOverride ahead of the KeyPress. Both are consumed, but only the
            // KeyPress fires.
            if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
                return false;
            if (static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape)
                return false;
            if (event->type() == QEvent::KeyPress) {
                if (auto self = weak.lock())
                    (*self)->fire();
            }
            return true;  // no window of the program sees this Escape
        });
    }
}

void EscCancelMonitor::stop()
{
    if (m_globalMonitor) {
        m_globalMonitor->dispose();
        m_globalMonitor.reset();
    }
    LocalEventMonitor::release(m_localMonitor);
}

void EscCancelMonitor::fire()
{
    if (m_fired)
        return;
    m_fired = true;
    // This may run inside the local monitor's own handler, which works because release() defers
    // the deletion.
    stop();
    auto cancel = std::exchange(onCancel, nullptr);
    if (cancel)
        MainQueue::post(std::move(cancel));
}

}  // namespace zemblaro

/*
 * Keeps at most one pick running and undoes what that pick changed when it ends. begin() cancels
 * the current pick, then sets up window hiding, Escape, the cursor and the watchdog on a new
 * handle, with flags noting what was really applied. finish(), cancel() and the destructor all
 * lead to end(), which reverts those steps and reports back through ended(), so that the owner
 * lets go of the handle.
 */
#include "pickers/ActivePick.h"

#include "pickers/PickerWindowHiding.h"

#include "core/MainQueue.h"

#include <QGuiApplication>

#include <algorithm>

namespace zemblaro {

PickHandle::PickHandle(ActivePick& owner, PickOptions options, std::function<void()> onCancel)
    : m_activePick(&owner)
    , m_options(std::move(options))
    , m_onCancel(std::move(onCancel))
{}

PickHandle::~PickHandle()
{
    // A pick whose driver let go of it ends here: nothing it took stays behind.
    end(false);
}

void PickHandle::own(Disposable resource)
{
    if (!m_active) {
        resource.dispose();
        return;
    }
    m_resources.push_back(std::move(resource));
}

void PickHandle::finish()
{
    end(false);
}

void PickHandle::cancel()
{
    end(true);
}

void PickHandle::end(bool cancelled)
{
    if (!m_active)
        return;
    // Cleared before anything is released, so a release callback that calls cancel() or finish()
    // returns at once, and one that calls own() has its resource disposed immediately.
    m_active = false;
    m_watchdog.stop();
    QObject::disconnect(m_ownerGone);
    if (m_escape) {
        m_escape->stop();
        m_escape.reset();
    }
    auto resources = std::exchange(m_resources, {});
    std::reverse(resources.begin(), resources.end());
    for (auto& resource : resources)
        resource.dispose();
    if (m_cursorSet) {
        QGuiApplication::restoreOverrideCursor();
        m_cursorSet = false;
    }
    if (m_hid) {
        m_hid = false;
        PickerWindowHiding::setPickerWindowsHidden(false, m_options.sender);
    }
    if (m_activePick)
        m_activePick->ended(this);
    // Taken out however the pick ends, so finish() also drops whatever the callback captured.
    auto onCancel = std::exchange(m_onCancel, nullptr);
    if (cancelled && onCancel)
        MainQueue::post(std::move(onCancel));
}

ActivePick::ActivePick(std::shared_ptr<InputObserver> observer)
    : m_observer(std::move(observer))
{}

ActivePick::~ActivePick()
{
    cancelActive();
}

std::shared_ptr<PickHandle> ActivePick::begin(PickOptions options, std::function<void()> onCancel)
{
    // The earlier pick restores its windows and cursor here, before the new one changes them; its
    // onCancel is only posted.
    cancelActive();
    std::shared_ptr<PickHandle> handle(new PickHandle(*this, std::move(options), std::move(onCancel)));
    m_active = handle;
    // The Escape and watchdog callbacks live in the handle's own members, so a strong pointer in
    // them would keep the handle alive through itself.
    std::weak_ptr<PickHandle> weak = handle;
    PickHandle& h = *handle;
    if (h.m_options.hidesWindows) {
        h.m_hid = true;
        PickerWindowHiding::setPickerWindowsHidden(true, h.m_options.sender);
    }
    if (h.m_options.cancelsOnEscape) {
        h.m_escape = std::make_unique<EscCancelMonitor>(m_observer);
        h.m_escape->onCancel = [weak] {
            if (auto pick = weak.lock())
                pick->cancel();
        };
        h.m_escape->start();
    }
    if (h.m_options.cursor) {
        QGuiApplication::setOverrideCursor(QCursor(*h.m_options.cursor));
        h.m_cursorSet = true;
    }
    if (h.m_options.owner) {
        h.m_ownerGone = QObject::connect(h.m_options.owner, &QObject::destroyed, [weak] {
            if (auto pick = weak.lock())
                pick->cancel();
        });
    }
    h.m_watchdog.setSingleShot(true);
    QObject::connect(&h.m_watchdog, &QTimer::timeout, [weak] {
        if (auto pick = weak.lock())
            pick->cancel();
    });
    h.m_watchdog.start(h.m_options.watchdog);
    return handle;
}

void ActivePick::cancelActive()
{
    // The copy keeps the handle alive while ended() empties m_active during this call.
    if (auto handle = m_active)
        handle->cancel();
}

bool ActivePick::isActive() const
{
    return m_active && m_active->isActive();
}

std::shared_ptr<PickHandle> ActivePick::active() const
{
    return m_active;
}

void ActivePick::ended(PickHandle* handle)
{
    // A handle that is no longer the current one must not clear its successor.
    if (m_active.get() != handle)
        return;
    // Let go on a later turn: the handle is still inside its own end() here.
    MainQueue::post([keep = std::move(m_active)] {});
    m_active.reset();
}

}  // namespace zemblaro

#pragma once

#include "pickers/EscCancelMonitor.h"

#include "core/Observable.h"
#include "platform/InputObserver.h"

#include <QCursor>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace zemblaro {

class ActivePick;

// How a pick starts. `owner` is the button or form that started it: when it goes (a form rebuilt)
// the pick is cancelled. `sender` finds the main window to hide.
struct PickOptions
{
    QPointer<QObject> owner;
    QPointer<QWidget> sender;
    bool hidesWindows = true;
    bool cancelsOnEscape = true;
    std::optional<Qt::CursorShape> cursor;
    // A pick that is still active after this long is cancelled: no grab outlives its pick.
    std::chrono::milliseconds watchdog = std::chrono::minutes(5);
};

// One running pick, handed to the code that drives it; the active pick keeps it until it ends. What the pick takes (a
// listener, a grab, a panel shown, a recorder) is given to it with own(); every way the pick ends (finish, cancel by
// Escape, by a rebuilt form, by the watchdog, by a newer pick, or the handle going away) releases
// all of it in reverse order, restores the cursor and ends the window hiding, exactly once.
// Main thread only.
class PickHandle
{
public:
    ~PickHandle();
    PickHandle(const PickHandle&) = delete;
    PickHandle& operator=(const PickHandle&) = delete;

    // Released when the pick ends; at once when it has ended already.
    void own(Disposable resource);

    void own(std::function<void()> release) { own(Disposable(std::move(release))); }

    // Ends the pick with its result delivered by the caller: onCancel is not called.
    void finish();
    // Ends the pick and calls onCancel on a later turn of the main loop.
    void cancel();

    bool isActive() const { return m_active; }

private:
    friend class ActivePick;
    PickHandle(ActivePick& owner, PickOptions options, std::function<void()> onCancel);
    void end(bool cancelled);

    ActivePick* m_activePick;
    PickOptions m_options;
    std::function<void()> m_onCancel;
    std::vector<Disposable> m_resources;
    std::unique_ptr<EscCancelMonitor> m_escape;
    QTimer m_watchdog;
    QMetaObject::Connection m_ownerGone;
    bool m_active = true;
    bool m_hid = false;
    bool m_cursorSet = false;
};

// The process's one active pick (the picker context owns it): at most one pick runs at a time,
// and starting one cancels the one before. Main thread only.
class ActivePick
{
public:
    explicit ActivePick(std::shared_ptr<InputObserver> observer);
    ~ActivePick();
    ActivePick(const ActivePick&) = delete;
    ActivePick& operator=(const ActivePick&) = delete;

    // Starts a pick: hides the main window, listens for Escape, sets the cursor and arms the
    // watchdog as `options` ask. onCancel runs once if the pick is cancelled in any way.
    std::shared_ptr<PickHandle> begin(PickOptions options, std::function<void()> onCancel);

    // Cancels the active pick, when there is one (a form being rebuilt calls this).
    void cancelActive();

    bool isActive() const;
    std::shared_ptr<PickHandle> active() const;

private:
    friend class PickHandle;
    void ended(PickHandle* handle);

    std::shared_ptr<InputObserver> m_observer;
    std::shared_ptr<PickHandle> m_active;
};

}  // namespace zemblaro

#pragma once

#include "core/MainQueue.h"
#include "core/NotificationCenter.h"
#include "core/Observable.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <string>

namespace zemblaro {

// Calls `apply` on the main thread with every value of `value` (the current one first) for as
// long as `guard` exists; the answer ends the subscription.
template <typename T, typename Guard>
Disposable observeOnMain(Observable<T>& value, Guard* guard, std::function<void(const T&)> apply)
{
    QPointer<Guard> weak(guard);
    return value.subscribe([weak, apply](const T& v) {
        MainQueue::post([weak, apply, v] {
            if (weak)
                apply(v);
        });
    });
}

// Calls `handle` on the main thread for every notification called `name`, while `guard` exists.
// `atPost` runs first on the posting thread, for what must be known at the moment of posting.
template <typename Guard>
Disposable observeNotificationOnMain(NotificationCenter& center,
                                     const std::string& name,
                                     Guard* guard,
                                     std::function<void(const Notification&)> handle)
{
    QPointer<Guard> weak(guard);
    return center.addObserver(name, [weak, handle](const Notification& n) {
        MainQueue::post([weak, handle, n] {
            if (weak)
                handle(n);
        });
    });
}

}  // namespace zemblaro

#pragma once

#include "core/Observable.h"

#include <functional>
#include <variant>

namespace zemblaro {

// An event without a value. Subscribers are called on the firing thread, outside any lock, and
// only for events fired after they subscribed.
class EventStream
{
public:
    Disposable subscribe(std::function<void()> observer)
    {
        return m_events.subscribeChanges([observer = std::move(observer)](const std::monostate&) { observer(); });
    }

    void fire() { m_events.push(std::monostate{}); }

private:
    Observable<std::monostate> m_events;
};

}  // namespace zemblaro

#pragma once

#include "pickers/LocalEventMonitor.h"

#include "core/Observable.h"
#include "platform/InputObserver.h"

#include <functional>
#include <memory>
#include <optional>

namespace zemblaro {

// Lets the user give up a pick with Escape, whichever application has the focus: a global
// monitor through the input observer (it only observes) and a local one on the program's own
// windows (it consumes Escape there; every other key passes). onCancel runs once, on a later turn
// of the main loop, never inside the key handler. Only Escape is compared; no key is logged or
// kept. One monitor serves one pick and is not reused. Main thread only.
class EscCancelMonitor
{
public:
    static constexpr int escapeKeyCode = 53;

    explicit EscCancelMonitor(std::shared_ptr<InputObserver> observer);
    ~EscCancelMonitor();
    EscCancelMonitor(const EscCancelMonitor&) = delete;
    EscCancelMonitor& operator=(const EscCancelMonitor&) = delete;

    std::function<void()> onCancel;

    // Installs both monitors; does not reset `fired`.
    void start();
    // Removes whichever monitor is installed. Safe before start(), after Escape, and repeatedly.
    void stop();

    bool fired() const { return m_fired; }

    bool isListening() const { return m_globalMonitor.has_value() || m_localMonitor != nullptr; }

private:
    void fire();

    std::shared_ptr<InputObserver> m_observer;
    std::optional<Disposable> m_globalMonitor;
    std::unique_ptr<LocalEventMonitor> m_localMonitor;
    bool m_fired = false;
    // Held weakly by the global handler's block on the main queue.
    std::shared_ptr<EscCancelMonitor*> m_self = std::make_shared<EscCancelMonitor*>(this);
};

}  // namespace zemblaro

#pragma once

#include <QObject>

#include <functional>
#include <memory>

class QEvent;

namespace zemblaro {

// An event filter on the whole application: the local half of a monitor pair. `handler` sees
// every event of the program's own windows before they do and answers true to consume it.
// Installed at construction, removed at destruction. Main thread only.
class LocalEventMonitor final : public QObject
{
public:
    using Handler = std::function<bool(QObject* watched, QEvent* event)>;

    explicit LocalEventMonitor(Handler handler);
    ~LocalEventMonitor() override;

    // Removes the filter and deletes the monitor on a later turn: safe inside its own handler.
    static void release(std::unique_ptr<LocalEventMonitor>& monitor);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    Handler m_handler;
};

}  // namespace zemblaro

#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace zemblaro {

// Turns SIGTERM into a call of `handler` on the main thread, from the event loop. The signal
// handler itself only writes one byte to a pipe (all a handler may safely do, whichever thread it
// lands on); the loop reads it. One instance at a time; it puts the default action back when it
// is destroyed.
class TerminationSignal final : public QObject
{
public:
    explicit TerminationSignal(std::function<void()> handler, QObject* parent = nullptr);
    ~TerminationSignal() override;

    TerminationSignal(const TerminationSignal&) = delete;
    TerminationSignal& operator=(const TerminationSignal&) = delete;

    // Whether SIGTERM has arrived since this was made.
    bool received() const { return m_received; }

private:
    std::function<void()> m_handler;
    QSocketNotifier* m_notifier = nullptr;
    bool m_received = false;
};

}  // namespace zemblaro

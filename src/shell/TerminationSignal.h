#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace zemblaro {

// Turns the signals that ask a program to end (SIGTERM, SIGINT from Ctrl-C, SIGHUP from a closed
// terminal, SIGQUIT) into one call of `handler` on the main thread, from the event loop, so that
// each of them takes the same orderly ending. The signal handler itself only writes one byte to a
// pipe (all a handler may safely do, whichever thread it lands on); the loop reads it.
//
// Once one has arrived, a second SIGTERM, SIGINT or SIGQUIT ends the process at once with status
// 128 + the signal's number, as a second Ctrl-C does in the usual tools. A second SIGHUP does not:
// a terminal that closes sends one from the kernel and another from its shell. From the first
// one on, SIGPIPE is ignored, so that the ending's lines to an output whose reader went with the
// terminal cannot end it halfway.
//
// One instance at a time; it puts the default actions back when it is destroyed. The pipe lives as
// long as the process, so that a handler still running on another thread never writes into a
// descriptor that was closed and handed out again.
class TerminationSignal final : public QObject
{
public:
    explicit TerminationSignal(std::function<void()> handler, QObject* parent = nullptr);
    ~TerminationSignal() override;

    TerminationSignal(const TerminationSignal&) = delete;
    TerminationSignal& operator=(const TerminationSignal&) = delete;

    // Whether one of the signals has arrived since this was made.
    bool received() const { return m_received; }

private:
    std::function<void()> m_handler;
    QSocketNotifier* m_notifier = nullptr;
    bool m_received = false;
};

}  // namespace zemblaro

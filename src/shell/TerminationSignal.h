#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace zemblaro {

// Turns the signals that ask a program to end (SIGTERM, SIGINT from Ctrl-C, SIGHUP from a closed
// terminal, SIGQUIT) into one call of `handler` on the main thread, from the event loop, so that
// each of them takes the same orderly ending. The signal handler itself only notes the signal and
// writes one byte to a pipe (all a handler may safely do, whichever thread it lands on); the loop
// reads it.
//
// Once one has arrived, a second SIGTERM, SIGINT or SIGQUIT ends the process at once with status
// 128 + the signal's number, as a second Ctrl-C does in the usual tools. A second SIGHUP does not:
// a terminal that closes sends one from the kernel and another from its shell. From the first
// one on, SIGPIPE is ignored, so that the ending's lines to an output whose reader went with the
// terminal cannot end it halfway.
//
// The signals that stop a program from its terminal take the same way to the main thread: on
// SIGTSTP (Ctrl-Z) or SIGTTIN, `stop.before` runs, then the process stops itself by that signal's
// default action (a terminal stop of a process group that no shell can continue any more does not
// stop it), and once it continues, `stop.after` runs there too. SIGTTOU, which a write to the
// terminal from the background sends under `stty tostop`, is ignored: the program's log lines then
// go out instead of stopping it on whichever thread wrote, the main one included. During the
// ending, a stop is not taken: the ending lets go of everything anyway.
//
// One instance at a time; it puts the default actions back when it is destroyed. The pipe lives as
// long as the process, so that a handler still running on another thread never writes into a
// descriptor that was closed and handed out again.
class TerminationSignal final : public QObject
{
public:
    struct Stop
    {
        // On the main thread, just before the process stops.
        std::function<void()> before;
        // On the main thread, once it continues; `ending` when one of the ending signals came
        // meanwhile (the ending's handler follows from the loop).
        std::function<void(bool ending)> after;
    };

    explicit TerminationSignal(std::function<void()> handler, Stop stop = {}, QObject* parent = nullptr);
    ~TerminationSignal() override;

    TerminationSignal(const TerminationSignal&) = delete;
    TerminationSignal& operator=(const TerminationSignal&) = delete;

    // Whether one of the ending signals has arrived since this was made.
    bool received() const { return m_received; }

private:
    void stopBy(int signal);

    std::function<void()> m_handler;
    Stop m_stop;
    QSocketNotifier* m_notifier = nullptr;
    bool m_received = false;
};

}  // namespace zemblaro

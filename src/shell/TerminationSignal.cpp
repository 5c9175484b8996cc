#include "shell/TerminationSignal.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#include <utility>

namespace zemblaro {

namespace {

constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};
constexpr int kStopSignals[] = {SIGTSTP, SIGTTIN};

// Made by the first instance and never closed; set before any handler that reads it is installed.
int s_pipe[2] = {-1, -1};
// Whether the ending has begun, and the stop signal not taken yet (0: none): a handler may run on
// any thread, and only lock-free atomics may be touched there.
std::atomic<bool> s_arrived{false};
std::atomic<int> s_stop{0};
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

void setAction(int signal, void (*action)(int))
{
    struct sigaction a = {};
    a.sa_handler = action;
    sigemptyset(&a.sa_mask);
    a.sa_flags = action == SIG_DFL || action == SIG_IGN ? 0 : SA_RESTART;
    ::sigaction(signal, &a, nullptr);
}

void wakeLoop()
{
    const char byte = 1;
    // A full pipe already holds a wake-up: nothing is lost when this one is dropped.
    [[maybe_unused]] ssize_t written = ::write(s_pipe[1], &byte, 1);
}

extern "C" void onEndingSignal(int signal)
{
    const int saved = errno;
    if (s_arrived.exchange(true)) {
        // Asked again while ending: the user will not wait.
        if (signal != SIGHUP)
            ::_exit(128 + signal);
    } else {
        setAction(SIGPIPE, SIG_IGN);
    }
    wakeLoop();
    errno = saved;
}

extern "C" void onStopSignal(int signal)
{
    const int saved = errno;
    s_stop.store(signal);
    wakeLoop();
    errno = saved;
}

void drain()
{
    char bytes[16];
    while (::read(s_pipe[0], bytes, sizeof bytes) > 0) {}
}

// Whether an ending signal waits for a thread of this process to take it.
bool endingPending()
{
    sigset_t pending;
    if (::sigpending(&pending) != 0)
        return false;
    for (int signal : kEndingSignals) {
        if (sigismember(&pending, signal) == 1)
            return true;
    }
    return false;
}

}  // namespace

TerminationSignal::TerminationSignal(std::function<void()> handler, Stop stop, QObject* parent)
    : QObject(parent)
    , m_handler(std::move(handler))
    , m_stop(std::move(stop))
{
    if (s_pipe[0] < 0 && ::pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    // What an earlier instance left unread is not this one's.
    drain();
    s_arrived.store(false);
    s_stop.store(0);
    m_notifier = new QSocketNotifier(s_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        drain();
        if (s_arrived.load()) {
            if (!std::exchange(m_received, true) && m_handler)
                m_handler();
            return;
        }
        if (const int signal = s_stop.exchange(0))
            stopBy(signal);
    });
    for (int signal : kEndingSignals)
        setAction(signal, onEndingSignal);
    for (int signal : kStopSignals)
        setAction(signal, onStopSignal);
    setAction(SIGTTOU, SIG_IGN);
}

TerminationSignal::~TerminationSignal()
{
    if (!m_notifier)
        return;
    for (int signal : kEndingSignals)
        setAction(signal, SIG_DFL);
    for (int signal : kStopSignals)
        setAction(signal, SIG_DFL);
    setAction(SIGTTOU, SIG_DFL);
    delete m_notifier;
    m_notifier = nullptr;
}

void TerminationSignal::stopBy(int signal)
{
    if (m_stop.before)
        m_stop.before();
    // The default action stops every thread of the process, this one inside raise(). A stop asked
    // for again meanwhile is this one.
    setAction(signal, SIG_DFL);
    s_stop.store(0);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    sigset_t mask;
    ::pthread_sigmask(SIG_UNBLOCK, &only, &mask);
    ::raise(signal);
    ::pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    setAction(signal, onStopSignal);
    // An ending sent to the stopped process (a shell's kill sends SIGCONT after it) is taken by
    // whichever thread wakes first: seen here once its handler ran or while it still waits.
    const bool ending = s_arrived.load() || endingPending();
    if (m_stop.after)
        m_stop.after(ending);
}

}  // namespace zemblaro

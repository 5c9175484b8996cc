#include "shell/TerminationSignal.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace zemblaro {

namespace {

constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

// Made by the first instance and never closed; set before any handler that reads it is installed.
int s_pipe[2] = {-1, -1};
// Whether the ending has begun: a handler may run on any thread, and only lock-free atomics may
// be touched there.
std::atomic<bool> s_arrived{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void setAction(int signal, void (*action)(int))
{
    struct sigaction a = {};
    a.sa_handler = action;
    sigemptyset(&a.sa_mask);
    a.sa_flags = action == SIG_DFL || action == SIG_IGN ? 0 : SA_RESTART;
    ::sigaction(signal, &a, nullptr);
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
    const char byte = 1;
    // A full pipe already holds a wake-up: nothing is lost when this one is dropped.
    [[maybe_unused]] ssize_t written = ::write(s_pipe[1], &byte, 1);
    errno = saved;
}

void drain()
{
    char bytes[16];
    while (::read(s_pipe[0], bytes, sizeof bytes) > 0) {}
}

}  // namespace

TerminationSignal::TerminationSignal(std::function<void()> handler, QObject* parent)
    : QObject(parent)
    , m_handler(std::move(handler))
{
    if (s_pipe[0] < 0 && ::pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    // What an earlier instance left unread is not this one's.
    drain();
    s_arrived.store(false);
    m_notifier = new QSocketNotifier(s_pipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        drain();
        m_received = true;
        if (m_handler)
            m_handler();
    });
    for (int signal : kEndingSignals)
        setAction(signal, onEndingSignal);
}

TerminationSignal::~TerminationSignal()
{
    if (!m_notifier)
        return;
    for (int signal : kEndingSignals)
        setAction(signal, SIG_DFL);
    delete m_notifier;
    m_notifier = nullptr;
}

}  // namespace zemblaro

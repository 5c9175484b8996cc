#include "engine/WallClock.h"

#include "core/FileDescriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace zemblaro {

namespace {

timespec toTimespec(WallClock::TimePoint t)
{
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / 1000000000);
    ts.tv_nsec = static_cast<long>(ns % 1000000000);
    // Division truncates toward zero, but tv_nsec must not be negative. For -1.5 s it gives -1 s
    // and -500000000 ns, which becomes -2 s and 500000000 ns.
    if (ts.tv_nsec < 0) {
        ts.tv_nsec += 1000000000;
        ts.tv_sec -= 1;
    }
    return ts;
}

class SystemWallClock final : public WallClock
{
public:
    TimePoint now() const override { return std::chrono::system_clock::now(); }

    void waitUntil(TimePoint deadline, std::stop_token stop) override
    {
        if (stop.stop_requested())
            return;
        FileDescriptor timer(::timerfd_create(CLOCK_REALTIME, TFD_CLOEXEC | TFD_NONBLOCK));
        FileDescriptor wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        if (timer.get() < 0 || wake.get() < 0) {
            fallbackWait(deadline, stop);
            return;
        }
        itimerspec expiry{};
        expiry.it_value = toTimespec(deadline);
        // An all-zero expiry would disarm the timer and the poll would never see it, so a deadline
        // at the epoch moves one nanosecond later.
        if (expiry.it_value.tv_sec <= 0 && expiry.it_value.tv_nsec == 0)
            expiry.it_value.tv_nsec = 1;
        // An absolute real-time deadline keeps counting through suspend; CANCEL_ON_SET wakes us
        // when the clock is set, so the caller measures the remaining time afresh.
        if (::timerfd_settime(timer.get(), TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &expiry, nullptr) != 0) {
            fallbackWait(deadline, stop);
            return;
        }
        // Runs at once if the stop came after the check above. It is destroyed before the
        // descriptors, and its destructor waits for a callback running on another thread, so the
        // write never meets a closed descriptor.
        std::stop_callback onStop(stop, [fd = wake.get()] {
            std::uint64_t one = 1;
            [[maybe_unused]] auto written = ::write(fd, &one, sizeof one);
        });
        pollfd fds[2] = {{timer.get(), POLLIN, 0}, {wake.get(), POLLIN, 0}};
        for (;;) {
            int ready = ::poll(fds, 2, -1);
            if (ready < 0 && errno == EINTR)
                continue;
            // Expiry, a clock change (read fails with ECANCELED) or a stop: all end the wait.
            return;
        }
    }

private:
    // Without timerfd: wake at least once a second to look at the wall clock again.
    static void fallbackWait(TimePoint deadline, const std::stop_token& stop)
    {
        auto remaining = deadline - std::chrono::system_clock::now();
        auto step = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::min<std::chrono::system_clock::duration>(remaining, std::chrono::seconds(1)));
        if (step.count() <= 0 || stop.stop_requested())
            return;
        // The stop token cannot interrupt this sleep, which is why it is kept short: with 5 s left
        // it lasts 1 s, with 0.3 s left 0.3 s.
        timespec ts{};
        ts.tv_sec = static_cast<time_t>(step.count() / 1000000000);
        ts.tv_nsec = static_cast<long>(step.count() % 1000000000);
        ::nanosleep(&ts, nullptr);
    }
};

}  // namespace

std::shared_ptr<WallClock> WallClock::system()
{
    static auto clock = std::make_shared<SystemWallClock>();
    return clock;
}

}  // namespace zemblaro

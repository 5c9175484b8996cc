// How closely the program's own input follows its specified pauses, and how long the listeners
// take from an event to their callback. The timing benchmarks post to a recording poster, so what
// they measure is the sleeper and the synthesis alone; the latency benchmarks start an Xvfb of
// their own and post through XTest, so they measure the X round trip and the observer's thread.
#include "core/Preferences.h"
#include "engine/InputListeners.h"
#include "engine/InputSynth.h"
#include "platform/fake/FakeInputPoster.h"
#include "platform/x11/X11InputObserver.h"
#include "platform/x11/X11InputPoster.h"

#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace zemblaro;
using Clock = std::chrono::steady_clock;

namespace {

// An X server of the benchmark's own on a free display, for the latency benchmarks.
class BenchServer
{
public:
    BenchServer()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        m_pid = fork();
        if (m_pid == 0) {
            close(fds[0]);
            int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, STDOUT_FILENO);
            dup2(devnull, STDERR_FILENO);
            std::string fd = std::to_string(fds[1]);
            execlp("Xvfb",
                   "Xvfb",
                   "-displayfd",
                   fd.c_str(),
                   "-screen",
                   "0",
                   "1024x768x24",
                   "-nolisten",
                   "tcp",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        pollfd p{fds[0], POLLIN, 0};
        std::string number;
        while (poll(&p, 1, 5000) > 0) {
            char c = 0;
            if (read(fds[0], &c, 1) != 1 || c == '\n')
                break;
            number.push_back(c);
        }
        close(fds[0]);
        if (!number.empty())
            m_display = ":" + number;
    }

    ~BenchServer()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
    }

    const std::string& display() const { return m_display; }

private:
    pid_t m_pid = -1;
    std::string m_display;
};

BenchServer& server()
{
    static BenchServer s;
    return s;
}

// Times of the posted events, and the intervals between them against the intended pauses.
struct TimedPoster
{
    std::shared_ptr<FakeInputPoster> poster = std::make_shared<FakeInputPoster>();
    std::mutex mutex;
    std::vector<Clock::time_point> times;

    TimedPoster()
    {
        poster->setOnPost([this](const InputEvent&) {
            std::lock_guard lock(mutex);
            times.push_back(Clock::now());
        });
    }
};

struct Deviation
{
    double sumUs = 0;
    double maxUs = 0;
    std::size_t count = 0;

    void add(Clock::duration actual, std::int64_t intendedMs)
    {
        double us = std::chrono::duration<double, std::micro>(actual).count() - intendedMs * 1000.0;
        sumUs += us;
        maxUs = std::max(maxUs, us);
        ++count;
    }

    void report(benchmark::State& state) const
    {
        state.counters["meanLateUs"] = count ? sumUs / static_cast<double>(count) : 0;
        state.counters["maxLateUs"] = maxUs;
    }
};

// Stamps each event's time, then posts it on (or only records it when there is no backend).
class TimingPoster final : public InputPoster
{
public:
    explicit TimingPoster(std::shared_ptr<InputPoster> next)
        : m_next(std::move(next))
    {}

    void post(const InputEvent& event) override
    {
        if (m_next)
            m_next->post(event);
        std::lock_guard lock(mutex);
        times.push_back(Clock::now());
    }

    std::optional<Point> pointerLocation() override { return m_next ? m_next->pointerLocation() : Point{}; }

    std::mutex mutex;
    std::vector<Clock::time_point> times;

private:
    std::shared_ptr<InputPoster> m_next;
};

// Preferences of the benchmarks' own, in a temporary folder: the timings read no setting that is
// not its default, and nothing here writes one.
Preferences& benchPreferences()
{
    static char pattern[] = "/tmp/zemblaro-bench-XXXXXX";
    static const char* folder = mkdtemp(pattern);
    static Preferences preferences(std::filesystem::path(folder ? folder : "/tmp") / "preferences.json");
    return preferences;
}

// The nine pauses of a deterministic humanised move: 2, 2, 4, 5, 7, 10, 12, 16 and 20 ms, on the
// recording poster (0) and through XTest to an Xvfb (1), where each event is synced.
void BM_HumanisedMovePauses(benchmark::State& state)
{
    std::shared_ptr<InputPoster> backend;
    if (state.range(0) != 0) {
        if (server().display().empty()) {
            state.SkipWithError("Xvfb could not be started");
            return;
        }
        backend = std::make_shared<X11InputPoster>(server().display());
    }
    auto timing = std::make_shared<TimingPoster>(backend);
    auto& timed = *timing;
    InputSynth synth({.poster = timing, .preferences = benchPreferences()});
    synth.setDeterministicMotion(true);
    const std::int64_t intended[] = {2, 2, 4, 5, 7, 10, 12, 16, 20};
    Deviation deviation;
    bool right = false;
    for (auto _ : state) {
        {
            std::lock_guard lock(timed.mutex);
            timed.times.clear();
        }
        synth.moveMouse(InputEventType::mouseMoved, {right ? 800.0 : 100.0, 400});
        auto end = Clock::now();
        right = !right;
        std::lock_guard lock(timed.mutex);
        for (std::size_t k = 0; k < 9; ++k)
            deviation.add((k + 1 < 9 ? timed.times[k + 1] : end) - timed.times[k], intended[k]);
    }
    deviation.report(state);
}

BENCHMARK(BM_HumanisedMovePauses)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(40);

// The 12 ms hold of a fast click, from the press to the release.
void BM_FastClickHold(benchmark::State& state)
{
    TimedPoster timed;
    InputSynth synth({.poster = timed.poster, .preferences = benchPreferences()});
    Deviation deviation;
    for (auto _ : state) {
        {
            std::lock_guard lock(timed.mutex);
            timed.times.clear();
        }
        synth.click({10, 10}, leftMouseButton, InputEventType::leftMouseDown, InputEventType::leftMouseUp, {}, true);
        std::lock_guard lock(timed.mutex);
        deviation.add(timed.times[2] - timed.times[1], 12);
    }
    deviation.report(state);
}

BENCHMARK(BM_FastClickHold)->Unit(benchmark::kMillisecond)->Iterations(100);

// A timed replay of ten waypoints 15 ms apart: each event against its own due time.
void BM_TimedReplay(benchmark::State& state)
{
    TimedPoster timed;
    InputSynth synth({.poster = timed.poster, .preferences = benchPreferences()});
    std::vector<DragWaypoint> waypoints;
    for (int i = 1; i <= 10; ++i)
        waypoints.push_back({{i * 10.0, 10}, i * 15});
    Deviation deviation;
    for (auto _ : state) {
        {
            std::lock_guard lock(timed.mutex);
            timed.times.clear();
        }
        auto start = Clock::now();
        synth.replayTimedDrag(waypoints);
        std::lock_guard lock(timed.mutex);
        for (std::size_t i = 0; i < waypoints.size(); ++i)
            deviation.add(timed.times[i] - start, waypoints[i].tMs);
    }
    deviation.report(state);
}

BENCHMARK(BM_TimedReplay)->Unit(benchmark::kMillisecond)->Iterations(20);

// Waits for the observer's stamp; false when none comes within a few seconds (an event lost on a
// loaded machine would otherwise hold the benchmark for ever).
bool awaitSeen(const std::atomic<std::int64_t>& seenAt, Clock::time_point start)
{
    while (seenAt == 0) {
        if (Clock::now() - start > std::chrono::seconds(5))
            return false;
        std::this_thread::yield();
    }
    return true;
}

// From posting a key press through XTest to the observer's handler on its own thread.
void BM_ObserverKeyLatency(benchmark::State& state)
{
    if (server().display().empty()) {
        state.SkipWithError("Xvfb could not be started");
        return;
    }
    X11InputPoster poster(server().display());
    X11InputObserver observer(server().display());
    std::atomic<std::int64_t> seenAt{0};
    auto registration = observer.observe([&](const ObservedInput& input) {
        if (input.type == InputEventType::keyDown)
            seenAt = Clock::now().time_since_epoch().count();
        return InputDisposition::pass;
    });
    if (!registration) {
        state.SkipWithError("no XInput2");
        return;
    }
    InputEvent down;
    down.type = InputEventType::keyDown;
    down.keyCode = 0;
    InputEvent up = down;
    up.type = InputEventType::keyUp;
    for (auto _ : state) {
        seenAt = 0;
        auto start = Clock::now();
        poster.post(down);
        if (!awaitSeen(seenAt, start)) {
            state.SkipWithError("an event never reached the observer");
            break;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(Clock::duration(seenAt.load()) - start.time_since_epoch()).count());
        poster.post(up);
    }
    registration->dispose();
}

BENCHMARK(BM_ObserverKeyLatency)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);

// From posting an untagged press to the mouse listener's onMouseDown, without and with the
// click hold (the grab adds a round trip to the observer before the press goes on).
void BM_MouseListenerLatency(benchmark::State& state)
{
    if (server().display().empty()) {
        state.SkipWithError("Xvfb could not be started");
        return;
    }
    auto poster = std::make_shared<X11InputPoster>(server().display());
    auto observer = std::make_shared<X11InputObserver>(server().display());
    MouseListener listener(observer);
    std::atomic<std::int64_t> seenAt{0};
    listener.setOnMouseDown([&](Point, InputEventType) { seenAt = Clock::now().time_since_epoch().count(); });
    listener.setConsumesAllClicks(state.range(0) != 0);
    listener.start();
    InputEvent down;
    down.type = InputEventType::leftMouseDown;
    down.location = {500, 400};
    down.clickState = 1;
    InputEvent up = down;
    up.type = InputEventType::leftMouseUp;
    for (auto _ : state) {
        seenAt = 0;
        auto start = Clock::now();
        poster->post(down);
        if (!awaitSeen(seenAt, start)) {
            state.SkipWithError("an event never reached the observer");
            break;
        }
        state.SetIterationTime(
            std::chrono::duration<double>(Clock::duration(seenAt.load()) - start.time_since_epoch()).count());
        poster->post(up);
    }
    listener.stop();
}

BENCHMARK(BM_MouseListenerLatency)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(300);

// Posting through XTest without and with the record of held input, paired in each iteration (the
// order alternating, so that a change of the machine's load falls on both): 1,000 typed characters
// (every tenth one through a remapped spare keycode) for 0, a 100-waypoint drag for 1. The time
// shown is both posters'; the counters give each one's mean and their ratio.
void BM_HeldInputRecordCost(benchmark::State& state)
{
    if (server().display().empty()) {
        state.SkipWithError("Xvfb could not be started");
        return;
    }
    char pattern[] = "/tmp/zemblaro-bench-record-XXXXXX";
    const char* folder = mkdtemp(pattern);
    if (!folder) {
        state.SkipWithError("no temporary folder");
        return;
    }
    X11InputPoster plain(server().display());
    X11InputPoster recorded(server().display(), folder);
    std::vector<InputEvent> events;
    if (state.range(0) == 0) {
        const std::string letters = "abcdefghijklmnopqrstuvwxyz";
        for (int i = 0; i < 1000; ++i) {
            InputEvent down;
            down.type = InputEventType::keyDown;
            down.text = i % 10 == 9 ? std::string("é") : std::string(1, letters[i % letters.size()]);
            InputEvent up = down;
            up.type = InputEventType::keyUp;
            events.push_back(down);
            events.push_back(up);
        }
    } else {
        InputEvent down;
        down.type = InputEventType::leftMouseDown;
        down.location = {100, 100};
        events.push_back(down);
        for (int i = 1; i <= 100; ++i) {
            InputEvent drag;
            drag.type = InputEventType::leftMouseDragged;
            drag.location = {100.0 + i * 7, 100.0 + i * 5};
            events.push_back(drag);
        }
        InputEvent up = down;
        up.type = InputEventType::leftMouseUp;
        up.location = events.back().location;
        events.push_back(up);
    }
    const auto post = [&](X11InputPoster& poster) {
        const auto start = Clock::now();
        for (const auto& e : events)
            poster.post(e);
        return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    };
    // Once untimed: the record is made at the first press, once in a poster's life.
    post(plain);
    post(recorded);
    double plainMs = 0;
    double recordedMs = 0;
    bool recordedFirst = false;
    for (auto _ : state) {
        if (recordedFirst) {
            recordedMs += post(recorded);
            plainMs += post(plain);
        } else {
            plainMs += post(plain);
            recordedMs += post(recorded);
        }
        recordedFirst = !recordedFirst;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["withoutMs"] = plainMs / n;
    state.counters["withMs"] = recordedMs / n;
    state.counters["ratio"] = plainMs > 0 ? recordedMs / plainMs : 0;
    std::filesystem::remove_all(folder);
}

BENCHMARK(BM_HeldInputRecordCost)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

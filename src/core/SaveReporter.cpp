/*
 * Records save failures and recoveries under one mutex and lets a single worker thread log them,
 * publish the list of failing files and run the enlisted retries. failed(), saved(), note() and
 * retrySoon() change the shared State and wake the thread; work() delivers what is pending, then
 * runs a round of retries if one is due. The log, the observers, the retries and the callbacks are
 * called with the mutex released. stop() joins the thread, after which retryNow() delivers in its
 * place.
 */
#include "core/SaveReporter.h"

#include "core/AppLogger.h"
#include "core/CallGate.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace zemblaro {

namespace fs = std::filesystem;

namespace {

struct Retry
{
    std::function<void()> call;
    CallGate gate;
};

// Works on a copied list, so an entry disposed of since the copy is still in it; its closed gate
// then refuses the pass and the call is skipped.
void runRetries(const std::vector<std::shared_ptr<Retry>>& retries)
{
    for (const auto& retry : retries) {
        if (CallGate::Pass pass{retry->gate})
            retry->call();
    }
}

}  // namespace

struct SaveReporter::State
{
    LogLine log;
    std::chrono::milliseconds interval;

    std::mutex mutex;
    std::condition_variable wake;
    std::vector<fs::path> failing;  // in the order of their first failure
    // Mirrors failing.size(); written under the mutex, so that saved() and hasUnsaved() can read
    // it without locking.
    std::atomic<std::size_t> failingCount{0};
    std::deque<std::string> lines;  // to deliver, in order
    bool changed = false;           // the failing list changed since it was last pushed
    // Counts only while `failing` is not empty: set by the first failure and again after each
    // round of retries.
    std::chrono::steady_clock::time_point nextRetry;
    bool retryRequested = false;
    std::vector<std::function<void()>> done;
    std::vector<std::shared_ptr<Retry>> retries;
    bool stopping = false;
    bool finished = false;  // the thread has delivered its last lines
    std::thread thread;

    std::vector<std::string> namesLocked() const
    {
        std::vector<std::string> names;
        names.reserve(failing.size());
        for (const auto& file : failing)
            names.push_back(file.filename().string());
        return names;
    }
};

SaveReporter::SaveReporter(LogLine log, std::chrono::milliseconds retryInterval)
    : m_state(std::make_shared<State>())
{
    m_state->log = log ? std::move(log) : LogLine([](const std::string& line) { AppLogger::shared().log(line); });
    m_state->interval = retryInterval;
    // The thread holds its own reference to the State, but unsavedFiles belongs to this object, so
    // the thread must be joined before the object goes.
    m_state->thread = std::thread([state = m_state, this] { work(state, unsavedFiles); });
}

SaveReporter::~SaveReporter()
{
    stop();
}

void SaveReporter::stop()
{
    {
        std::lock_guard lock(m_state->mutex);
        if (m_state->stopping)
            return;
        m_state->stopping = true;
    }
    m_state->wake.notify_all();
    if (m_state->thread.joinable())
        m_state->thread.join();
    // Whoever waited for a retry that will not come gets its answer.
    std::vector<std::function<void()>> done;
    {
        std::lock_guard lock(m_state->mutex);
        // Taken under the lock but run outside it, so a callback may use the reporter again; with
        // `stopping` set, retrySoon() adds no more.
        done.swap(m_state->done);
    }
    for (auto& callback : done)
        callback();
}

void SaveReporter::work(const std::shared_ptr<State>& state, Observable<std::vector<std::string>>& unsaved)
{
    std::unique_lock lock(state->mutex);
    auto deliver = [&] {
        deliverLocked(*state, unsaved, lock);
    };
    while (true) {
        auto due = [&] {
            return state->retryRequested
                || (!state->failing.empty() && std::chrono::steady_clock::now() >= state->nextRetry);
        };
        auto ready = [&] {
            return state->stopping || !state->lines.empty() || state->changed || due();
        };
        if (state->failing.empty())
            state->wake.wait(lock, ready);
        else
            state->wake.wait_until(lock, state->nextRetry, ready);
        deliver();
        // deliver() returns with the lock held and nothing pending, so nothing can be recorded
        // between the last delivery and `finished`.
        if (state->stopping) {
            state->finished = true;
            return;
        }
        // The wake-up may have been for lines only: with an interval of 5000 ms, a first failure
        // is logged at once while its retry waits for the deadline.
        if (!due())
            continue;
        // Request and callbacks are taken before the round starts, so a retrySoon() arriving
        // during it gets a further round instead of being answered by this one.
        state->retryRequested = false;
        auto done = std::move(state->done);
        state->done.clear();
        auto retries = state->retries;
        // A retry that reports through failed() or saved() locks this mutex, so holding it here
        // would deadlock.
        lock.unlock();
        runRetries(retries);
        lock.lock();
        deliver();
        // Counted from the end of the round, so slow retries are still followed by a full
        // interval.
        state->nextRetry = std::chrono::steady_clock::now() + state->interval;
        if (!done.empty()) {
            lock.unlock();
            for (auto& callback : done)
                callback();
            lock.lock();
        }
    }
}

void SaveReporter::deliverLocked(State& state,
                                 Observable<std::vector<std::string>>& unsaved,
                                 std::unique_lock<std::mutex>& lock)
{
    // Hands the recorded lines and list out, unlocked, in the order they were recorded.
    while (!state.lines.empty() || state.changed) {
        // Entered and left with the lock held; whatever is recorded while it is released is picked
        // up by the next pass.
        std::deque<std::string> lines;
        lines.swap(state.lines);
        std::optional<std::vector<std::string>> names;
        if (state.changed)
            names = state.namesLocked();
        // Cleared before unlocking, so a change made during the push sets it again.
        state.changed = false;
        lock.unlock();
        for (const auto& line : lines)
            state.log(line);
        if (names)
            unsaved.push(std::move(*names));
        lock.lock();
    }
}

void SaveReporter::failed(const fs::path& file, std::string_view reason)
{
    {
        std::lock_guard lock(m_state->mutex);
        if (std::find(m_state->failing.begin(), m_state->failing.end(), file) != m_state->failing.end())
            return;
        // Only the first failing file starts the clock: with 5000 ms, files failing at 0 and at
        // 3000 both wait for the round at 5000.
        if (m_state->failing.empty())
            m_state->nextRetry = std::chrono::steady_clock::now() + m_state->interval;
        m_state->failing.push_back(file);
        m_state->failingCount = m_state->failing.size();
        m_state->lines.push_back(std::string(kNotSavedPrefix) + file.filename().string() + kReasonSeparator
                                 + (reason.empty() ? std::string(kUnknownReason) : std::string(reason)));
        m_state->changed = true;
    }
    m_state->wake.notify_all();
}

void SaveReporter::saved(const fs::path& file)
{
    // Every write that works comes here: nothing to look up while nothing fails.
    if (m_state->failingCount.load() == 0)
        return;
    {
        std::lock_guard lock(m_state->mutex);
        auto it = std::find(m_state->failing.begin(), m_state->failing.end(), file);
        if (it == m_state->failing.end())
            return;
        m_state->failing.erase(it);
        m_state->failingCount = m_state->failing.size();
        m_state->lines.push_back(std::string(kSavedAgainPrefix) + file.filename().string());
        m_state->changed = true;
    }
    m_state->wake.notify_all();
}

void SaveReporter::note(std::string message)
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->lines.push_back(std::move(message));
    }
    m_state->wake.notify_all();
}

Disposable SaveReporter::enlist(std::function<void()> retry)
{
    auto entry = std::make_shared<Retry>();
    entry->call = std::move(retry);
    {
        std::lock_guard lock(m_state->mutex);
        m_state->retries.push_back(entry);
    }
    // Weak, so that the answer may outlive the reporter without keeping its State alive.
    std::weak_ptr<State> weak = m_state;
    return Disposable([weak, entry] {
        if (auto state = weak.lock()) {
            std::lock_guard lock(state->mutex);
            std::erase(state->retries, entry);
        }
        // Closed after the list's lock is released: closing waits for a running retry, which may
        // itself need that lock to report.
        entry->gate.close();
    });
}

std::vector<std::string> SaveReporter::unsaved() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->namesLocked();
}

bool SaveReporter::hasUnsaved() const
{
    return m_state->failingCount.load() > 0;
}

void SaveReporter::retrySoon(std::function<void()> done)
{
    std::unique_lock lock(m_state->mutex);
    if (m_state->stopping) {
        // Nobody would run them: the caller gets its answer here instead.
        lock.unlock();
        retryNow();
        if (done)
            done();
        return;
    }
    m_state->retryRequested = true;
    if (done)
        m_state->done.push_back(std::move(done));
    lock.unlock();
    m_state->wake.notify_all();
}

void SaveReporter::retryNow()
{
    std::vector<std::shared_ptr<Retry>> retries;
    {
        std::lock_guard lock(m_state->mutex);
        retries = m_state->retries;
    }
    runRetries(retries);
    // Once the thread has ended, what the retries recorded is said here.
    std::unique_lock lock(m_state->mutex);
    // Until then the thread is woken by each record and delivers it itself.
    if (m_state->finished)
        deliverLocked(*m_state, unsavedFiles, lock);
}

}  // namespace zemblaro

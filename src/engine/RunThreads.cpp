/*
 * Keeps one map entry per run, with its thread, its runner and a done flag shared with the thread,
 * so the flag stays valid when the entry is moved out. start() adds entries; wait(), shutdown()
 * and the sweep at the next start() take them out. Joins and runner stops happen outside m_mutex,
 * so a slow run does not block the other methods.
 */
#include "engine/RunThreads.h"

#include "core/MainQueue.h"

#include <exception>

namespace zemblaro {

RunThreads::~RunThreads()
{
    shutdown();
}

std::optional<RunThreads::RunId>
RunThreads::start(std::shared_ptr<AutomationRunner> runner, std::vector<AutoActionPtr> actions, Finished finished)
{
    if (!runner)
        return std::nullopt;
    // Called before the lock is taken, since it locks the same non-recursive mutex.
    reapFinished();
    std::lock_guard lock(m_mutex);
    if (m_refuses)
        return std::nullopt;
    const RunId id = m_next++;
    auto done = std::make_shared<std::atomic<bool>>(false);
    Run& run = m_runs[id];
    run.runner = runner;
    run.done = done;
    run.thread = std::jthread(
        [runner, actions = std::move(actions), done, finished = std::move(finished)](std::stop_token stop) {
            // A run that throws has failed; a stop in its lead-in pause throws too, and whoever
            // started the run tells that apart by whether it asked for the stop.
            std::optional<std::string> failure;
            try {
                runner->run(actions, stop);
            } catch (const std::exception& error) {
                failure = error.what();
            } catch (...) {
                failure = kUnknownFailure;
            }
            // Set before the callback is posted, so isRunning() is already false for this id when
            // the callback runs.
            done->store(true);
            if (finished)
                MainQueue::post([finished, failure] { finished(failure); });
        });
    return id;
}

void RunThreads::stop(RunId id)
{
    std::shared_ptr<AutomationRunner> runner;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_runs.find(id);
        if (it == m_runs.end())
            return;
        it->second.thread.request_stop();
        // The copy keeps the runner alive after the lock is dropped, even if wait() removes the
        // entry meanwhile.
        runner = it->second.runner;
    }
    runner->stop();
}

void RunThreads::wait(RunId id)
{
    Run run;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_runs.find(id);
        if (it == m_runs.end())
            return;
        run = std::move(it->second);
        m_runs.erase(it);
    }
    if (run.thread.joinable())
        run.thread.join();
}

bool RunThreads::isRunning(RunId id) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_runs.find(id);
    return it != m_runs.end() && !it->second.done->load();
}

std::size_t RunThreads::runningCount() const
{
    std::lock_guard lock(m_mutex);
    std::size_t count = 0;
    // Finished runs stay in the map until they are collected, so its size would count too many.
    for (const auto& [id, run] : m_runs)
        count += run.done->load() ? 0 : 1;
    return count;
}

void RunThreads::shutdown()
{
    std::map<RunId, Run> runs;
    {
        std::lock_guard lock(m_mutex);
        m_refuses = true;
        // Swapped out under the same lock that sets the refusal, so no run can slip in between; a
        // second call finds an empty map.
        runs.swap(m_runs);
    }
    // Every run is asked first, so they wind down together; then each is waited for.
    for (auto& [id, run] : runs) {
        run.thread.request_stop();
        run.runner->stop();
    }
    for (auto& [id, run] : runs) {
        if (run.thread.joinable())
            run.thread.join();
    }
}

void RunThreads::reapFinished()
{
    std::vector<Run> finished;
    {
        std::lock_guard lock(m_mutex);
        for (auto it = m_runs.begin(); it != m_runs.end();) {
            if (it->second.done->load()) {
                // The flag is set just before the end callback is posted, so the later join may
                // wait for that posting but not for the run.
                finished.push_back(std::move(it->second));
                it = m_runs.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Their threads have returned from the run; the joins only collect them.
    for (Run& run : finished) {
        if (run.thread.joinable())
            run.thread.join();
    }
}

}  // namespace zemblaro

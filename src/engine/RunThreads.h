#pragma once

#include "engine/AutomationRunner.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace zemblaro {

// The threads of the program's runs: every run starts here, and the program's end stops and waits
// for all of them. Thread-safe; the end callbacks are posted on the main queue.
class RunThreads
{
public:
    using RunId = std::uint64_t;
    // Posted on the main queue once the run has returned: nothing when it returned normally, the
    // description of what it threw otherwise.
    using Finished = std::function<void(const std::optional<std::string>& failure)>;

    // What an end callback hears when the run threw something that is no standard error.
    static constexpr const char* kUnknownFailure = "Unknown error";

    RunThreads() = default;
    ~RunThreads();
    RunThreads(const RunThreads&) = delete;
    RunThreads& operator=(const RunThreads&) = delete;

    // Runs `actions` once with `runner` on a thread of its own. Nothing is started, and nothing
    // is posted, without a runner or once shut down.
    std::optional<RunId>
    start(std::shared_ptr<AutomationRunner> runner, std::vector<AutoActionPtr> actions, Finished finished = {});
    // Requests the run's stop and stops its runner; returns without waiting. Unknown ids are ignored.
    void stop(RunId id);
    // Waits until the run has returned; at once for an unknown id. Never from the run's own thread.
    void wait(RunId id);
    // True from start() until the run has returned.
    bool isRunning(RunId id) const;
    std::size_t runningCount() const;
    // Refuses every later start, stops every run and waits until each has returned. Harmless twice.
    void shutdown();

private:
    struct Run
    {
        std::shared_ptr<AutomationRunner> runner;
        std::shared_ptr<std::atomic<bool>> done;
        std::jthread thread;
    };

    // Joins the threads of runs that have returned. Callers do not hold m_mutex.
    void reapFinished();

    mutable std::mutex m_mutex;
    std::map<RunId, Run> m_runs;
    RunId m_next = 1;
    bool m_refuses = false;
};

}  // namespace zemblaro

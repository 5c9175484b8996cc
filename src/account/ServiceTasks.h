#pragma once

#include "core/MainQueue.h"
#include "core/Observable.h"

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>

namespace zemblaro {

// Runs blocking service work on threads of its own and hands each result to the main queue, so
// the main thread never waits on the network. Disposing of the returned handle drops the
// delivery: the callback is not called afterwards (the work itself still finishes). The
// destructor waits for the work under way; abort the owner's HTTP client first so that it ends at
// once.
class ServiceTasks
{
public:
    ServiceTasks() = default;
    ServiceTasks(const ServiceTasks&) = delete;
    ServiceTasks& operator=(const ServiceTasks&) = delete;
    ~ServiceTasks();

    template <typename R> Disposable run(std::function<R()> work, std::function<void(R)> onMain)
    {
        auto live = std::make_shared<std::atomic<bool>>(true);
        start([work = std::move(work), onMain = std::move(onMain), live]() mutable {
            auto result = std::make_shared<R>(work());
            MainQueue::post([onMain = std::move(onMain), live, result] {
                if (live->load() && onMain)
                    onMain(std::move(*result));
            });
        });
        return Disposable([live] { live->store(false); });
    }

    // Waits until every task started so far has ended (for tests and shutdown).
    void waitForAll();

private:
    struct Worker
    {
        std::thread thread;
        std::atomic<bool> finished = false;
    };

    void start(std::function<void()> body);
    void reapFinished();  // caller holds m_mutex

    std::mutex m_mutex;
    std::list<Worker> m_workers;
};

}  // namespace zemblaro

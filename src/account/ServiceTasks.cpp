#include "account/ServiceTasks.h"

namespace zemblaro {

ServiceTasks::~ServiceTasks()
{
    waitForAll();
}

void ServiceTasks::start(std::function<void()> body)
{
    std::lock_guard lock(m_mutex);
    reapFinished();
    Worker& worker = m_workers.emplace_back();
    worker.thread = std::thread([body = std::move(body), &worker] {
        body();
        worker.finished.store(true);
    });
}

void ServiceTasks::reapFinished()
{
    for (auto it = m_workers.begin(); it != m_workers.end();) {
        if (it->finished.load()) {
            it->thread.join();
            it = m_workers.erase(it);
        } else {
            ++it;
        }
    }
}

void ServiceTasks::waitForAll()
{
    std::list<Worker> workers;
    {
        std::lock_guard lock(m_mutex);
        workers.swap(m_workers);
    }
    for (auto& worker : workers)
        worker.thread.join();
}

}  // namespace zemblaro

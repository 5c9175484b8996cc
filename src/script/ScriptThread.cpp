/*
 * Runs a body on its own thread while the calling thread executes the work it hands back. One
 * mutex and condition variable serve both directions: call publishes work and waits for the done
 * flag, the serving loop runs it and sets the flag, and finish ends the loop.
 */
#include "script/ScriptThread.h"

#include <pthread.h>

namespace zemblaro {

void ScriptBridge::call(const std::function<void()>& work)
{
    std::unique_lock lock(m_mutex);
    // Only the address is shared; the work stays alive because this call blocks until it is done.
    m_pending = &work;
    m_pendingDone = false;
    m_changed.notify_all();
    m_changed.wait(lock, [&] { return m_pendingDone; });
    m_pending = nullptr;
    m_pendingDone = false;
}

void ScriptBridge::serveUntilFinished()
{
    std::unique_lock lock(m_mutex);
    for (;;) {
        // The done flag keeps finished work from running again before the script thread has woken
        // and cleared the pointer.
        m_changed.wait(lock, [&] { return m_finished || (m_pending && !m_pendingDone); });
        if (m_pending && !m_pendingDone) {
            const std::function<void()>* work = m_pending;
            lock.unlock();
            (*work)();
            lock.lock();
            m_pendingDone = true;
            m_changed.notify_all();
            continue;
        }
        return;
    }
}

void ScriptBridge::finish()
{
    std::lock_guard lock(m_mutex);
    m_finished = true;
    m_changed.notify_all();
}

namespace {

struct ThreadStart
{
    const std::function<void(ScriptBridge&)>* body;
    ScriptBridge* bridge;
};

void* scriptThreadMain(void* opaque)
{
    auto* start = static_cast<ThreadStart*>(opaque);
    pthread_setname_np(pthread_self(), scriptThreadName);
    (*start->body)(*start->bridge);
    start->bridge->finish();
    return nullptr;
}

}  // namespace

bool runOnScriptThread(const std::function<void(ScriptBridge& bridge)>& body)
{
    ScriptBridge bridge;
    // Both objects live on this stack, so the join below must come before the return.
    ThreadStart start{&body, &bridge};

    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return false;
    pthread_attr_setstacksize(&attributes, scriptThreadStackSize);
    pthread_t thread;
    const int created = pthread_create(&thread, &attributes, &scriptThreadMain, &start);
    pthread_attr_destroy(&attributes);
    if (created != 0)
        return false;

    bridge.serveUntilFinished();
    pthread_join(thread, nullptr);
    return true;
}

}  // namespace zemblaro

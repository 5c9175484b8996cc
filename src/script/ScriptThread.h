#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace zemblaro {

// The hand-over between a script thread and the thread that awaits the script. The script
// thread hands one piece of work at a time and blocks until it has run; the awaiting thread runs
// the pieces until the script has ended. Neither side ever runs JavaScript for the other.
class ScriptBridge
{
public:
    // Script thread: runs `work` on the awaiting thread and returns once it has ended. `work`
    // must not throw.
    void call(const std::function<void()>& work);
    // Awaiting thread: runs the work handed over until `finish` was called.
    void serveUntilFinished();
    // Script thread, at its very end.
    void finish();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    const std::function<void()>* m_pending = nullptr;
    bool m_pendingDone = false;
    bool m_finished = false;
};

// The thread every script runs on.
inline constexpr const char* scriptThreadName = "ZemblaroScript";
inline constexpr std::size_t scriptThreadStackSize = 8 * 1024 * 1024;

// Runs `body` on a new thread named "ZemblaroScript" with an 8 MiB stack and serves its bridge
// on the calling thread until it has ended. False, with `body` never run, when no thread could
// be started. `body` must not throw.
bool runOnScriptThread(const std::function<void(ScriptBridge& bridge)>& body);

}  // namespace zemblaro

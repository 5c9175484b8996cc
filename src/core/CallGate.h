#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace zemblaro {

// The door every call of one subscriber's callback passes through, so that ending the
// subscription can wait for a call already running. Once close() has returned, no call is running
// on another thread and none starts again; a call running on the closing thread itself (a callback
// that ends its own subscription) is not waited for, since it is what called close().
//
// Threads: every member is safe from any thread. close() blocks while another thread is inside a
// call, so a callback must not wait for a thread that is closing its gate.
class CallGate
{
public:
    // Marks a call as started; false once closed (the call must then not happen).
    bool enter();
    // Marks the call that enter() let in as finished.
    void leave();
    // Lets no new call in and waits for the calls running on other threads. Harmless twice.
    void close();

    // One call through the gate, for the scope of the guard.
    class Pass
    {
    public:
        explicit Pass(CallGate& gate)
            : m_gate(gate)
            , m_entered(gate.enter())
        {}

        ~Pass()
        {
            if (m_entered)
                m_gate.leave();
        }

        Pass(const Pass&) = delete;
        Pass& operator=(const Pass&) = delete;

        explicit operator bool() const { return m_entered; }

    private:
        CallGate& m_gate;
        bool m_entered;
    };

private:
    bool onlyThisThreadInside() const;

    std::mutex m_mutex;
    std::condition_variable m_left;
    bool m_closed = false;
    std::vector<std::thread::id> m_inside;  // one entry per running call
};

}  // namespace zemblaro

#pragma once

#include "platform/SessionChecks.h"

#include <functional>
#include <map>
#include <mutex>

namespace zemblaro {

// Answers what the test set: every need holding and a reachable keyring at first. Counts the
// checks, so that a test sees the polling.
class FakeSessionChecks final : public SessionChecks
{
public:
    FakeSessionChecks();

    SessionState session() override;
    bool keyringAvailable() override;
    Disposable whenDisplayLost(std::function<void()> handler) override;

    void setSession(const SessionState& state);
    void setKeyringAvailable(bool available);
    int sessionChecks() const;
    // Tells every registered handler, each once, on the calling thread.
    void loseDisplay();

private:
    mutable std::mutex m_mutex;
    SessionState m_state;
    bool m_keyring = true;
    int m_checks = 0;
    std::map<int, std::function<void()>> m_lossHandlers;
    int m_nextLossHandler = 0;
};

}  // namespace zemblaro

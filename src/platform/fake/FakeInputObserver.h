#pragma once

#include "platform/InputObserver.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace zemblaro {

// An observer that the test feeds: deliver() hands one event to every handler on the calling
// thread, as the real observer does on its own. Thread-safe.
class FakeInputObserver final : public InputObserver
{
public:
    using InputObserver::observe;
    std::optional<Disposable> observe(Handler handler, InputInterest interest) override;
    Disposable holdClicks() override;
    std::optional<Disposable> holdKey(int keyCode) override;

    // Hands `input` to every handler that asked for its kind; answers whether it reached its
    // target, that is false only for a button press a handler swallowed while clicks are held, or
    // a key press swallowed while its key is held.
    bool deliver(const ObservedInput& input);

    int handlerCount() const;
    int holdCount() const;
    int keyHoldCount(int keyCode) const;
    // When false, observe() and holdKey() answer none, as without access to the desktop's input.
    void setAvailable(bool available);

private:
    struct State
    {
        std::mutex mutex;
        std::map<std::uint64_t, std::pair<std::shared_ptr<Handler>, InputInterest>> handlers;
        std::uint64_t nextId = 1;
        int holds = 0;
        std::map<int, int> keyHolds;
        bool available = true;
    };

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

}  // namespace zemblaro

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
    std::optional<Disposable> observe(Handler handler) override;
    Disposable holdClicks() override;

    // Hands `input` to every handler; answers whether it reached its target, that is false only
    // for a button press a handler swallowed while clicks are held.
    bool deliver(const ObservedInput& input);

    int handlerCount() const;
    int holdCount() const;
    // When false, observe() answers none, as without access to the desktop's input.
    void setAvailable(bool available);

private:
    struct State
    {
        std::mutex mutex;
        std::map<std::uint64_t, std::shared_ptr<Handler>> handlers;
        std::uint64_t nextId = 1;
        int holds = 0;
        bool available = true;
    };

    std::shared_ptr<State> m_state = std::make_shared<State>();
};

}  // namespace zemblaro

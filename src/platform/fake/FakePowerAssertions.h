#pragma once

#include "platform/PowerAssertions.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zemblaro {

// Records every assertion asked for and released, for tests that must see exactly when the
// display is kept awake.
class FakePowerAssertions final : public PowerAssertions
{
public:
    struct Event
    {
        enum class Kind
        {
            created,
            failed,
            released,
            releasedUnknown,
        };
        Kind kind;
        std::uint32_t id = 0;
        std::string name;
    };

    PowerAssertionResult createNoDisplaySleep(const std::string& name) override;
    void release(std::uint32_t id) override;

    // The next creations fail with this code (0 lets them succeed again).
    void setFailure(int errorCode);

    std::map<std::uint32_t, std::string> held() const;
    std::vector<Event> events() const;

private:
    mutable std::mutex m_mutex;
    int m_failure = 0;
    std::uint32_t m_nextId = 1;
    std::map<std::uint32_t, std::string> m_held;
    std::vector<Event> m_events;
};

}  // namespace zemblaro

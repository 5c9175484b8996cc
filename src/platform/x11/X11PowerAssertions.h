#pragma once

#include "platform/PowerAssertions.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zemblaro {

// Keeps the display awake through the MIT-SCREEN-SAVER extension's suspend request, which stops
// both the screen saver and DPMS blanking. Each assertion owns its own X connection: the server
// ends a client's suspension when that client disconnects, so a crashed program never leaves the
// display awake for good.
//
// Return codes of a failed creation: 1 when the display cannot be opened, 2 when the server lacks
// the extension (or a version below 1.1, which has no suspend).
class X11PowerAssertions final : public PowerAssertions
{
public:
    static constexpr int errorNoDisplay = 1;
    static constexpr int errorNoExtension = 2;

    // `displayName` nothing: the DISPLAY of the environment.
    explicit X11PowerAssertions(std::optional<std::string> displayName = std::nullopt);
    ~X11PowerAssertions() override;

    PowerAssertionResult createNoDisplaySleep(const std::string& name) override;
    void release(std::uint32_t id) override;

private:
    struct Connection;

    std::optional<std::string> m_displayName;
    std::mutex m_mutex;
    std::uint32_t m_nextId = 1;
    std::map<std::uint32_t, std::unique_ptr<Connection>> m_held;
};

}  // namespace zemblaro

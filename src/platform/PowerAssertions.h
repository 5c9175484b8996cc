#pragma once

#include <cstdint>
#include <string>

namespace zemblaro {

// Keeps the display awake while a run goes on.
struct PowerAssertionResult
{
    std::uint32_t id = 0;  // the held assertion, 0 when creation failed
    int errorCode = 0;     // the backend's return code when creation failed
};

// Power assertions of the desktop session. Safe from any thread; each assertion is held until it
// is released (or the process ends).
class PowerAssertions
{
public:
    virtual ~PowerAssertions() = default;

    // Creates an assertion that keeps the display from sleeping, named `name` for the session's
    // tools. A failure gives id 0 and the return code; it never throws.
    virtual PowerAssertionResult createNoDisplaySleep(const std::string& name) = 0;
    // Releases a held assertion; an unknown or already released id does nothing.
    virtual void release(std::uint32_t id) = 0;
};

}  // namespace zemblaro

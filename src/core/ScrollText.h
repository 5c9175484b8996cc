#pragma once

#include "core/ScrollDirection.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zemblaro {

class AutoAction;

// The scroll action's text: the direction word, optionally "|" and the flags "slow" and
// "delay=<ms>" joined with ",".
struct ScrollSpec
{
    ScrollDirection direction = ScrollDirection::down;
    bool slow = false;
    std::int64_t delayMs = 300;

    // The delay is written only when slow and not 300; it is not clamped here.
    static std::string encode(ScrollDirection direction, bool slow, std::int64_t delayMs);

    std::string encode() const { return encode(direction, slow, delayMs); }

    // Never fails; a delay read from the text is clamped to 50...5000.
    static ScrollSpec decode(std::string_view text);

    bool operator==(const ScrollSpec&) const = default;
};

// Keeps direction and slow flag, stores the delay clamped to 50...5000 (written only when slow).
void setScrollDelayMs(AutoAction& action, std::int64_t delayMs);

}  // namespace zemblaro

#pragma once

#include "core/ImageScrollSettings.h"
#include "core/SettingsKeys.h"

#include <string_view>

namespace zemblaro::header {

// The keys with which the image and the text scroll kinds scroll while they search.

inline constexpr std::string_view kDirectionKey = "dir";
inline constexpr IntegerKey kTicksKey{"ticks", 1, 50};
inline constexpr IntegerKey kMaxRetriesKey{"maxRetries", 1, 200};
inline constexpr IntegerKey kClickDelayKey{"clickDelay", 0, 5000};

// Applies one of the scroll keys to the settings' direction, ticksPerScroll, maxRetries and
// clickDelayMs; false when the key is not one.
template <typename Settings> bool applyScrollKey(Settings& s, std::string_view key, std::string_view value)
{
    if (key == kDirectionKey) {
        s.direction = scrollDirectionFromHeaderValue(value);
        return true;
    }
    return kTicksKey.apply(key, value, s.ticksPerScroll) || kMaxRetriesKey.apply(key, value, s.maxRetries)
        || kClickDelayKey.apply(key, value, s.clickDelayMs);
}

// Writes the direction, tick and retry lines, then the click delay when it is not 0.
template <typename Settings> void addScrollKeys(Writer& w, const Settings& s)
{
    w.add(kDirectionKey, rawValue(s.direction));
    w.addInteger(kTicksKey.key, s.ticksPerScroll);
    w.addInteger(kMaxRetriesKey.key, s.maxRetries);
    if (s.clickDelayMs != 0)
        w.addInteger(kClickDelayKey.key, s.clickDelayMs);
}

}  // namespace zemblaro::header

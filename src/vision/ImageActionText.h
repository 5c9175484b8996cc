#pragma once

#include "core/AutoAction.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>

namespace zemblaro::imageactions {

// "%.2f" in the C locale.
inline std::string fixed2(double value)
{
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 2);
    if (result.ec != std::errc())
        return "nan";
    return std::string(buffer, result.ptr);
}

// "%g" in the C locale.
inline std::string general(double value)
{
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    if (result.ec != std::errc())
        return "nan";
    return std::string(buffer, result.ptr);
}

// The clicks of the action, at least 1.
inline std::int64_t clickCount(const AutoAction& action)
{
    return std::max<std::int64_t>(1, action.currentClicks());
}

// A whole number of milliseconds from seconds, saturated far beyond any real timeout.
inline std::int64_t saturatedMilliseconds(double ms)
{
    if (std::isnan(ms))
        return 0;
    constexpr double limit = 9.0e15;
    return static_cast<std::int64_t>(std::max(-limit, std::min(limit, ms)));
}

}  // namespace zemblaro::imageactions

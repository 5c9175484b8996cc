#pragma once

#include "core/SettingsHeader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace zemblaro::header {

// Header keys and value forms that several settings kinds share.

// A template scale or factor that the run may divide and resize by: finite and above 0. An
// infinite scale would shrink a template to nothing, so it is refused like 0.
inline bool isUsableScale(double value)
{
    return std::isfinite(value) && value > 0;
}

inline constexpr std::string_view kMinutesUnit = "min";
inline constexpr std::string_view kSecondsUnit = "sec";

// A decimal value kept within lower...upper (see clampDecimal).
struct DecimalKey
{
    std::string_view key;
    double lower;
    double upper;

    double clamped(double value) const { return clampDecimal(value, lower, upper); }

    // Answers whether `name` is this key; then sets `field` when the value is a number.
    bool apply(std::string_view name, std::string_view value, double& field) const;
    // Answers whether `name` is this key and the value a number; only then sets `field`.
    bool applyNumber(std::string_view name, std::string_view value, double& field) const;
};

// An integer value kept within lower...upper.
struct IntegerKey
{
    std::string_view key;
    std::int64_t lower;
    std::int64_t upper;

    std::int64_t clamped(std::int64_t value) const { return std::clamp(value, lower, upper); }

    // Answers whether `name` is this key; then sets `field` when the value is an integer.
    bool apply(std::string_view name, std::string_view value, std::int64_t& field) const;
};

// A time in seconds and its unit line, which only tells the editor to show minutes.
struct TimeKey
{
    DecimalKey seconds;
    std::string_view unitKey;

    // Answers whether `name` is the time or the unit key, and applies it.
    bool apply(std::string_view name, std::string_view value, double& time, bool& isMinutes) const;
    // Writes the time, then the unit when it is minutes; nothing when both are at their defaults.
    void addUnlessDefault(Writer& w, double time, bool isMinutes, double defaultTime) const;
};

inline constexpr std::string_view kTimeoutName = "timeout";
inline constexpr std::string_view kTimeoutUnitName = "timeoutUnit";

// The timeout of the searching kinds.
inline constexpr TimeKey kTimeoutKey{{kTimeoutName, 1, 86400}, kTimeoutUnitName};
// The match threshold of the image kinds.
inline constexpr DecimalKey kThresholdKey{"threshold", 0.3, 1.0};

// The click offset from the found place and the offset of the start point, in pixels.
inline constexpr std::string_view kOffsetXKey = "offsetX";
inline constexpr std::string_view kOffsetYKey = "offsetY";
inline constexpr std::string_view kStartOffsetXKey = "startOffsetX";
inline constexpr std::string_view kStartOffsetYKey = "startOffsetY";

// Applies one of the offset keys to the settings' offsetX, offsetY, startOffsetX and startOffsetY;
// a value that is no integer counts as 0. False when the key is not one.
template <typename Settings> bool applyOffsetKey(Settings& s, std::string_view key, std::string_view value)
{
    if (key == kOffsetXKey)
        s.offsetX = integer(value).value_or(0);
    else if (key == kOffsetYKey)
        s.offsetY = integer(value).value_or(0);
    else if (key == kStartOffsetXKey)
        s.startOffsetX = integer(value).value_or(0);
    else if (key == kStartOffsetYKey)
        s.startOffsetY = integer(value).value_or(0);
    else
        return false;
    return true;
}

// Writes the offsets two by two: both of a pair when either is not 0.
template <typename Settings> void addOffsetPairs(Writer& w, const Settings& s)
{
    if (s.offsetX != 0 || s.offsetY != 0) {
        w.addInteger(kOffsetXKey, s.offsetX);
        w.addInteger(kOffsetYKey, s.offsetY);
    }
    if (s.startOffsetX != 0 || s.startOffsetY != 0) {
        w.addInteger(kStartOffsetXKey, s.startOffsetX);
        w.addInteger(kStartOffsetYKey, s.startOffsetY);
    }
}

// Writes each offset that is not 0.
template <typename Settings> void addNonZeroOffsets(Writer& w, const Settings& s)
{
    if (s.offsetX != 0)
        w.addInteger(kOffsetXKey, s.offsetX);
    if (s.offsetY != 0)
        w.addInteger(kOffsetYKey, s.offsetY);
    if (s.startOffsetX != 0)
        w.addInteger(kStartOffsetXKey, s.startOffsetX);
    if (s.startOffsetY != 0)
        w.addInteger(kStartOffsetYKey, s.startOffsetY);
}

}  // namespace zemblaro::header

#pragma once

#include "engine/OCRDebugWindow.h"
#include "stores/VariableStore.h"
#include "vision/OCRClickAction.h"
#include "vision/OCRObservation.h"
#include "vision/ScreenCapture.h"
#include "vision/TextRecognizer.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// Small pieces that the OCR actions share. Internal to this folder.
namespace zemblaro::ocractions {

// The services' clock, the steady clock when none was given.
inline std::chrono::steady_clock::time_point nowOf(const OCRActionServices& s)
{
    return s.now ? s.now() : std::chrono::steady_clock::now();
}

// A whole number of milliseconds, saturated far beyond any real timeout; 0 for NaN.
inline std::int64_t saturatedMs(double ms)
{
    if (std::isnan(ms))
        return 0;
    constexpr double limit = 9.0e15;
    return static_cast<std::int64_t>(std::max(-limit, std::min(limit, ms)));
}

// The search length of the click, script and save actions: the seconds rounded to whole
// milliseconds (halves away from zero), at least one second.
inline std::int64_t searchTimeoutMs(double seconds)
{
    return std::max<std::int64_t>(1000, saturatedMs(std::round(seconds * 1000.0)));
}

// The seconds those actions name when nothing was found: whole seconds of the search length.
inline std::int64_t searchTimeoutSeconds(std::int64_t timeoutMs)
{
    return timeoutMs / 1000;
}

// The watch length of the switch: the seconds cut to whole milliseconds, with no floor.
inline std::int64_t switchTimeoutMs(double seconds)
{
    return std::max<std::int64_t>(0, saturatedMs(std::trunc(seconds * 1000.0)));
}

// The seconds the switch names at its timeout: the setting cut to a whole number.
inline std::int64_t switchTimeoutSeconds(double seconds)
{
    return saturatedMs(std::trunc(seconds));
}

// A decimal number in its shortest form, always with a fraction part: 50.0, 0.5.
inline std::string decimalText(double value)
{
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, ec == std::errc() ? end : buffer);
    if (text.find_first_of(".en") == std::string::npos)
        text += ".0";
    return text;
}

// "2026-12-27 21:04:05 +0000": the moment in UTC, as the miss dumps' first lines give it.
inline std::string utcDescription(std::chrono::system_clock::time_point when)
{
    const std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm parts{};
    gmtime_r(&t, &parts);
    char buffer[64];
    const std::size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S +0000", &parts);
    return std::string(buffer, n);
}

inline double midX(const Rect& r)
{
    return r.x + r.width / 2;
}

inline double midY(const Rect& r)
{
    return r.y + r.height / 2;
}

// The first reading of every observation that has one, joined with " | ".
inline std::string firstReadings(const std::vector<OCRObservation>& observations)
{
    std::string line;
    bool first = true;
    for (const OCRObservation& o : observations) {
        if (o.candidates.empty())
            continue;
        if (!first)
            line += " | ";
        line += o.candidates.front();
        first = false;
    }
    return line;
}

// Hides the debug window at every end of a call, a stop included.
class HideOnExit
{
public:
    explicit HideOnExit(OCRDebugWindow& window)
        : m_window(window)
    {}

    ~HideOnExit() { m_window.hide(); }

    HideOnExit(const HideOnExit&) = delete;
    HideOnExit& operator=(const HideOnExit&) = delete;

private:
    OCRDebugWindow& m_window;
};

}  // namespace zemblaro::ocractions

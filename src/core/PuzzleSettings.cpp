/*
 * Turns a puzzle action's threshold and timeout into header lines and back. decode starts from the
 * defaults and overrides what the header holds, while encode leaves default values out. The
 * setters clamp a value before editPayload stores it.
 */
#include "core/PuzzleSettings.h"

#include "core/AutoAction.h"
#include "core/SettingsHeader.h"
#include "core/SettingsKeys.h"
#include "core/SettingsReader.h"

namespace zemblaro {

namespace {

// Both defaults must match the member initialisers of PuzzleSettings: encode omits a threshold of
// 0.8, and decode then gets it from the initialiser. If the two differed, an omitted value would
// change on reading.
constexpr double kDefaultThreshold = 0.8;
constexpr double kDefaultTimeout = 30;

// A puzzle gives up sooner than the searching kinds.
constexpr header::TimeKey kTimeout{{header::kTimeoutName, 1, 600}, header::kTimeoutUnitName};

}  // namespace

PuzzleSettings PuzzleSettings::decode(std::string_view text)
{
    PuzzleSettings s;
    header::readHeader(header::splitLines(text), [&](std::string_view key, std::string_view value) {
        return header::kThresholdKey.apply(key, value, s.threshold)
            || kTimeout.apply(key, value, s.timeout, s.timeoutIsMinutes);
    });
    return s;
}

std::string PuzzleSettings::encode() const
{
    header::Writer w;
    if (threshold != kDefaultThreshold)
        w.addDecimal(header::kThresholdKey.key, threshold);
    kTimeout.addUnlessDefault(w, timeout, timeoutIsMinutes, kDefaultTimeout);
    return w.text();
}

void setPuzzleThreshold(AutoAction& action, double value)
{
    editPayload<PuzzleSettings>(action, [&](PuzzleSettings& s) { s.threshold = header::kThresholdKey.clamped(value); });
}

void setPuzzleTimeout(AutoAction& action, double seconds)
{
    editPayload<PuzzleSettings>(action, [&](PuzzleSettings& s) { s.timeout = kTimeout.seconds.clamped(seconds); });
}

}  // namespace zemblaro

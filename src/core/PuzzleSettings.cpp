#include "core/PuzzleSettings.h"

#include "core/AutoAction.h"
#include "core/SettingsHeader.h"
#include "core/SettingsReader.h"

namespace zemblaro {

namespace {

constexpr std::string_view kThreshold = "threshold";
constexpr std::string_view kTimeout = "timeout";
constexpr std::string_view kTimeoutUnit = "timeoutUnit";
constexpr std::string_view kMinutes = "min";

constexpr double kDefaultThreshold = 0.8;
constexpr double kDefaultTimeout = 30;
constexpr double kThresholdMin = 0.3;
constexpr double kThresholdMax = 1.0;
constexpr double kTimeoutMin = 1;
constexpr double kTimeoutMax = 600;

}  // namespace

PuzzleSettings PuzzleSettings::decode(std::string_view text)
{
    PuzzleSettings s;
    header::readHeader(header::splitLines(text), [&](std::string_view key, std::string_view value) {
        if (key == kThreshold) {
            if (auto v = header::decimal(value))
                s.threshold = header::clampDecimal(*v, kThresholdMin, kThresholdMax);
        } else if (key == kTimeout) {
            if (auto v = header::decimal(value))
                s.timeout = header::clampDecimal(*v, kTimeoutMin, kTimeoutMax);
        } else if (key == kTimeoutUnit)
            s.timeoutIsMinutes = header::unitIsMinutes(value);
        else
            return false;
        return true;
    });
    return s;
}

std::string PuzzleSettings::encode() const
{
    header::Writer w;
    if (threshold != kDefaultThreshold)
        w.addDecimal(kThreshold, threshold);
    if (timeout != kDefaultTimeout || timeoutIsMinutes)
        w.addDecimal(kTimeout, timeout);
    if (timeoutIsMinutes)
        w.add(kTimeoutUnit, kMinutes);
    return w.text();
}

void setPuzzleThreshold(AutoAction& action, double value)
{
    editPayload<PuzzleSettings>(
        action, [&](PuzzleSettings& s) { s.threshold = header::clampDecimal(value, kThresholdMin, kThresholdMax); });
}

void setPuzzleTimeout(AutoAction& action, double seconds)
{
    editPayload<PuzzleSettings>(
        action, [&](PuzzleSettings& s) { s.timeout = header::clampDecimal(seconds, kTimeoutMin, kTimeoutMax); });
}

}  // namespace zemblaro

#include "core/PuzzleSettings.h"

#include "core/AutoAction.h"
#include "core/SettingsHeader.h"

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

template <typename Change> void edit(AutoAction& action, Change change)
{
    action.editSettings([](const std::string& t) { return PuzzleSettings::decode(t); },
                        change,
                        [](const PuzzleSettings& s) { return s.encode(); });
}

}  // namespace

PuzzleSettings PuzzleSettings::decode(std::string_view text)
{
    PuzzleSettings s;
    for (auto raw : header::splitLines(text)) {
        auto line = header::parseHeaderLine(raw);
        if (!line)
            break;
        if (line->key == kThreshold) {
            if (auto v = header::decimal(line->value))
                s.threshold = header::clampDecimal(*v, kThresholdMin, kThresholdMax);
        } else if (line->key == kTimeout) {
            if (auto v = header::decimal(line->value))
                s.timeout = header::clampDecimal(*v, kTimeoutMin, kTimeoutMax);
        } else if (line->key == kTimeoutUnit)
            s.timeoutIsMinutes = header::unitIsMinutes(line->value);
        else
            break;
    }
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
    edit(action, [&](PuzzleSettings& s) { s.threshold = header::clampDecimal(value, kThresholdMin, kThresholdMax); });
}

void setPuzzleTimeout(AutoAction& action, double seconds)
{
    edit(action, [&](PuzzleSettings& s) { s.timeout = header::clampDecimal(seconds, kTimeoutMin, kTimeoutMax); });
}

}  // namespace zemblaro

/*
 * Converts the settings of an image switch between the record and the action's text, edits them,
 * and maps them to and from an image match. The text is a header followed by one line per trigger,
 * and a marker line separates the match triggers from the timeout triggers. The setters go through
 * editPayload or FilterEdit; the append and remove operations decode the current list, change it
 * and store it whole through the list setters. Identifiers of match triggers are written to the
 * text, while those of timeout triggers last only as long as the decoded record.
 */
#include "core/ImageSwitchPayload.h"

#include "core/Identifier.h"
#include "core/NumberText.h"
#include "core/SettingsFilterEdit.h"
#include "core/SettingsHeader.h"
#include "core/SettingsKeys.h"
#include "core/SettingsReader.h"

#include <cmath>

namespace zemblaro {

namespace {

constexpr const char* kYieldKey = "yieldTrigger";
constexpr const char* kNoYield = "0";
constexpr std::string_view kOnTimeoutLine = "@onTimeout";
constexpr char kSeparator = '|';

// Splits a line at its first three bars into identifier, target scenario, flow mode and scale.
// Missing fields stay empty: "a|b" gives identifier a, target b, no flow mode and scale 0.
ImageSwitchTrigger triggerFromLine(std::string_view line)
{
    std::string_view parts[4];
    std::size_t count = 0;
    std::size_t start = 0;
    // Stopping at three leaves the last slot for the rest of the line, so count never passes 4.
    while (count < 3) {
        std::size_t bar = line.find(kSeparator, start);
        if (bar == std::string_view::npos)
            break;
        parts[count++] = line.substr(start, bar - start);
        start = bar + 1;
    }
    parts[count++] = line.substr(start);

    ImageSwitchTrigger t;
    // The new identifier is random, so decoding the same text twice can give records that do not
    // compare equal.
    t.id = parts[0].empty() ? newIdentifier() : std::string(parts[0]);
    t.targetScenarioId = std::string(parts[1]);
    t.flowModeId = std::string(parts[2]);
    if (count == 4) {
        if (auto scale = header::decimal(parts[3]); scale && header::isUsableScale(*scale))
            t.templateScale = *scale;
    }
    return t;
}

}  // namespace

ImageSwitchPayload ImageSwitchPayload::decode(std::string_view text)
{
    ImageSwitchPayload p;
    OCRFilterHeaderParser filters;
    auto lines = header::splitLines(text);
    auto applyKey = [&](std::string_view key, std::string_view value) {
        if (header::kThresholdKey.apply(key, value, p.threshold)
            || header::kTimeoutKey.apply(key, value, p.timeout, p.timeoutIsMinutes))
            return true;
        if (key != kYieldKey)
            return false;
        p.yieldToTrigger = header::switchOnUnlessZero(value);
        return true;
    };
    // The trigger section begins where the header ends; the filters are complete only after this
    // call.
    std::size_t sectionStart = header::readHeader(lines, applyKey, &filters);
    p.filters = filters.settings();

    bool inTimeout = false;
    for (std::size_t i = sectionStart; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (line.empty())
            continue;
        if (line == kOnTimeoutLine) {
            // Nothing resets the flag, so all later trigger lines go to the timeout list, and a
            // repeated marker has no effect.
            inTimeout = true;
            continue;
        }
        // A threshold or timeout line may also stand among the triggers. It then overwrites the
        // header's value instead of becoming a trigger; a line with another key falls through to
        // the trigger list.
        if (auto h = header::parseHeaderLine(line)) {
            // Cuts off bars after the number, so "0.9||" is read as "0.9". Without a bar the whole
            // value is kept.
            std::string_view value = h->value.substr(0, h->value.find(kSeparator));
            if (header::kThresholdKey.applyNumber(h->key, value, p.threshold)
                || header::kTimeoutKey.seconds.applyNumber(h->key, value, p.timeout))
                continue;
        }
        (inTimeout ? p.timeoutTriggers : p.triggers).push_back(triggerFromLine(line));
    }
    return p;
}

std::string ImageSwitchPayload::encode() const
{
    header::Writer w;
    // Threshold, timeout and unit are written even at their defaults, unlike in an image match.
    w.addDecimal(header::kThresholdKey.key, threshold);
    w.addDecimal(header::kTimeoutKey.seconds.key, timeout);
    w.add(header::kTimeoutKey.unitKey, timeoutIsMinutes ? header::kMinutesUnit : header::kSecondsUnit);
    if (!yieldToTrigger)
        w.add(kYieldKey, kNoYield);
    w.addLines(filters.headerLines());
    // The fields are joined without escaping, so identifiers must not contain a bar or decode
    // would split them elsewhere.
    for (const auto& t : triggers) {
        std::string line = t.id;
        line += kSeparator;
        line += t.targetScenarioId;
        line += kSeparator;
        line += t.flowModeId;
        line += kSeparator;
        // An infinite scale is refused on reading, so it is written as none recorded.
        line += compactString(std::isinf(t.templateScale) ? 0 : t.templateScale);
        w.addLine(line);
    }
    if (!timeoutTriggers.empty()) {
        // The marker must follow all match triggers, because decode sorts lines by whether they
        // come before or after it.
        w.addLine(kOnTimeoutLine);
        for (const auto& t : timeoutTriggers) {
            // The line starts with the bar, leaving the identifier empty, and ends with an empty
            // scale: "|target|mode|". Neither value of a timeout trigger is therefore kept.
            std::string line(1, kSeparator);
            line += t.targetScenarioId;
            line += kSeparator;
            line += t.flowModeId;
            line += kSeparator;
            w.addLine(line);
        }
    }
    return w.text();
}

void setImageSwitchThreshold(AutoAction& action, double threshold)
{
    editPayload<ImageSwitchPayload>(
        action, [&](ImageSwitchPayload& p) { p.threshold = header::kThresholdKey.clamped(threshold); });
}

void setImageSwitchTimeout(AutoAction& action, double timeout)
{
    editPayload<ImageSwitchPayload>(
        action, [&](ImageSwitchPayload& p) { p.timeout = header::kTimeoutKey.seconds.clamped(timeout); });
}

void setImageSwitchTimeoutIsMinutes(AutoAction& action, bool minutes)
{
    // Changes the unit alone; the timeout number is not converted.
    editPayload<ImageSwitchPayload>(action, [&](ImageSwitchPayload& p) { p.timeoutIsMinutes = minutes; });
}

void setImageSwitchYieldToTrigger(AutoAction& action, bool yield)
{
    editPayload<ImageSwitchPayload>(action, [&](ImageSwitchPayload& p) { p.yieldToTrigger = yield; });
}

void setImageSwitchFilterSelected(AutoAction& action, std::optional<OCRFilterKind> kind)
{
    FilterEdit<ImageSwitchPayload>::selected(action, kind);
}

void setImageSwitchFilterContrast(AutoAction& action, OCRFilterKind kind, double contrast)
{
    FilterEdit<ImageSwitchPayload>::contrast(action, kind, contrast);
}

void setImageSwitchFilterColor(AutoAction& action, std::optional<OCRColor> color)
{
    FilterEdit<ImageSwitchPayload>::color(action, color);
}

void setImageSwitchFilterShape(AutoAction& action, bool on)
{
    FilterEdit<ImageSwitchPayload>::shape(action, on);
}

void setImageSwitchFilterAlsoOriginal(AutoAction& action, bool on)
{
    FilterEdit<ImageSwitchPayload>::alsoOriginal(action, on);
}

void setImageSwitchTriggers(AutoAction& action, std::vector<ImageSwitchTrigger> triggers)
{
    editPayload<ImageSwitchPayload>(action, [&](ImageSwitchPayload& p) { p.triggers = std::move(triggers); });
}

void setImageSwitchTimeoutTriggers(AutoAction& action, std::vector<ImageSwitchTrigger> triggers)
{
    editPayload<ImageSwitchPayload>(action, [&](ImageSwitchPayload& p) { p.timeoutTriggers = std::move(triggers); });
}

void appendImageSwitchTrigger(AutoAction& action, ImageSwitchTrigger trigger)
{
    // An identifier that decode creates for a line without one is written back with the list, and
    // so becomes permanent.
    auto triggers = ImageSwitchPayload::decode(action.currentText()).triggers;
    triggers.push_back(std::move(trigger));
    setImageSwitchTriggers(action, std::move(triggers));
}

void appendImageSwitchTimeoutTrigger(AutoAction& action, ImageSwitchTrigger trigger)
{
    auto triggers = ImageSwitchPayload::decode(action.currentText()).timeoutTriggers;
    triggers.push_back(std::move(trigger));
    setImageSwitchTimeoutTriggers(action, std::move(triggers));
}

void removeImageSwitchTimeoutTrigger(AutoAction& action, std::ptrdiff_t index)
{
    auto triggers = ImageSwitchPayload::decode(action.currentText()).timeoutTriggers;
    // The size is cast to a signed type so that both comparisons work on signed numbers. Returning
    // here leaves the action's text as it was.
    if (index < 0 || index >= static_cast<std::ptrdiff_t>(triggers.size()))
        return;
    triggers.erase(triggers.begin() + index);
    setImageSwitchTimeoutTriggers(action, std::move(triggers));
}

ImageMatchPayload imageMatchFromSwitch(const ImageSwitchPayload& imageSwitch)
{
    ImageMatchPayload match;
    match.threshold = imageSwitch.threshold;
    match.filters = imageSwitch.filters;
    // front() needs a non-empty list, hence the test. With scales 2 and 1 in the list the match
    // gets 2.
    match.templateScale = imageSwitch.triggers.empty() ? 0 : imageSwitch.triggers.front().templateScale;
    return match;
}

ImageSwitchPayload imageSwitchFromMatch(const ImageMatchPayload& match, ImageSwitchTrigger trigger)
{
    ImageSwitchPayload s;
    s.threshold = match.threshold;
    s.filters = match.filters;
    // The match's own timeout is not carried over: one of 15 seconds still becomes 3600 in
    // minutes.
    s.timeout = ImageSwitchPayload::kDefaultTimeout;
    s.timeoutIsMinutes = true;
    s.yieldToTrigger = true;
    s.triggers.push_back(std::move(trigger));
    return s;
}

}  // namespace zemblaro

#pragma once

#include "core/AutoAction.h"
#include "core/ImageMatchPayload.h"
#include "core/OCRFilter.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemblaro {

// One trigger of an image switch: its template image is keyed by the action's identifier, "-" and
// the trigger's identifier (the action's identifier alone when this one is empty).
struct ImageSwitchTrigger
{
    std::string id;
    std::string targetScenarioId;
    std::string flowModeId;    // empty: every flow mode
    double templateScale = 0;  // 0: none recorded

    bool operator==(const ImageSwitchTrigger&) const = default;
};

// The settings of an image match in the scenarioMove mode (the image switch): a header, then the
// match triggers and, after "@onTimeout", the timeout triggers.
struct ImageSwitchPayload
{
    static constexpr double kDefaultThreshold = 0.85;
    static constexpr double kDefaultTimeout = 3600;

    double threshold = kDefaultThreshold;
    double timeout = kDefaultTimeout;
    bool timeoutIsMinutes = true;
    bool yieldToTrigger = true;
    std::vector<ImageSwitchTrigger> triggers;
    std::vector<ImageSwitchTrigger> timeoutTriggers;
    OCRFilterSettings filters = OCRFilterSettings::none();

    // Never fails. A trigger line without identifier gets a new one; timeout triggers always do.
    static ImageSwitchPayload decode(std::string_view text);
    std::string encode() const;

    bool operator==(const ImageSwitchPayload&) const = default;
};

// The image-switch setters and list operations, by the settings edit rule; they do not look at
// the action's kind and do not save. Removing a match trigger also deletes its template, so that
// operation lives with the template store.
void setImageSwitchThreshold(AutoAction& action, double threshold);  // clamped to 0.3...1.0
void setImageSwitchTimeout(AutoAction& action, double timeout);      // clamped to 1...86400
void setImageSwitchTimeoutIsMinutes(AutoAction& action, bool minutes);
void setImageSwitchYieldToTrigger(AutoAction& action, bool yield);
void setImageSwitchFilterSelected(AutoAction& action, std::optional<OCRFilterKind> kind);
void setImageSwitchFilterContrast(AutoAction& action, OCRFilterKind kind, double contrast);
void setImageSwitchFilterColor(AutoAction& action, std::optional<OCRColor> color);
void setImageSwitchFilterShape(AutoAction& action, bool on);
void setImageSwitchFilterAlsoOriginal(AutoAction& action, bool on);
void setImageSwitchTriggers(AutoAction& action, std::vector<ImageSwitchTrigger> triggers);
void setImageSwitchTimeoutTriggers(AutoAction& action, std::vector<ImageSwitchTrigger> triggers);
void appendImageSwitchTrigger(AutoAction& action, ImageSwitchTrigger trigger);
void appendImageSwitchTimeoutTrigger(AutoAction& action, ImageSwitchTrigger trigger);
// An index outside the list changes nothing.
void removeImageSwitchTimeoutTrigger(AutoAction& action, std::ptrdiff_t index);

// The pure halves of the mode changes. From a switch to a match: the switch's threshold and
// filters, the first match trigger's scale, everything else at the match defaults.
ImageMatchPayload imageMatchFromSwitch(const ImageSwitchPayload& imageSwitch);
// From a match to a switch: the match's threshold and filters, timeout 3600 in minutes, yielding,
// and `trigger` as the only trigger. The script and offsets are dropped.
ImageSwitchPayload imageSwitchFromMatch(const ImageMatchPayload& match, ImageSwitchTrigger trigger);

}  // namespace zemblaro

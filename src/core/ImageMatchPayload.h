#pragma once

#include "core/AutoAction.h"
#include "core/OCRFilter.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zemblaro {

// The settings of an image match in the click or script mode, kept in the action's text as a
// header and the script as the body. The template image itself lives in the template store.
struct ImageMatchPayload
{
    static constexpr double kDefaultThreshold = 0.85;
    static constexpr double kDefaultTimeout = 15;

    double threshold = kDefaultThreshold;
    std::int64_t offsetX = 0;
    std::int64_t offsetY = 0;
    std::int64_t startOffsetX = 0;
    std::int64_t startOffsetY = 0;
    double timeout = kDefaultTimeout;
    bool timeoutIsMinutes = false;
    double templateScale = 0;  // 0: none recorded
    std::string script;
    OCRFilterSettings filters = OCRFilterSettings::none();

    // Never fails: what it cannot read keeps its default, and the body is the script.
    static ImageMatchPayload decode(std::string_view text);
    // Writes only what differs from the defaults; a default record without script gives "".
    std::string encode() const;

    bool operator==(const ImageMatchPayload&) const = default;
};

// The image-match setters, each by the settings edit rule (decode, change, encode, push). They do
// not look at the action's kind and do not save.
void setImageMatchScript(AutoAction& action, std::string script);
void setImageMatchThreshold(AutoAction& action, double threshold);  // clamped to 0.3...1.0
void setImageMatchOffsetX(AutoAction& action, std::int64_t offsetX);
void setImageMatchOffsetY(AutoAction& action, std::int64_t offsetY);
void setImageMatchTimeout(AutoAction& action, double timeout);  // clamped to 1...86400
void setImageMatchTimeoutIsMinutes(AutoAction& action, bool minutes);
void setImageMatchTemplateScale(AutoAction& action, double scale);  // below 0 or NaN becomes 0
void setImageMatchFilterSelected(AutoAction& action, std::optional<OCRFilterKind> kind);
void setImageMatchFilterContrast(AutoAction& action, OCRFilterKind kind, double contrast);
void setImageMatchFilterColor(AutoAction& action, std::optional<OCRColor> color);
void setImageMatchFilterShape(AutoAction& action, bool on);
void setImageMatchFilterAlsoOriginal(AutoAction& action, bool on);

}  // namespace zemblaro

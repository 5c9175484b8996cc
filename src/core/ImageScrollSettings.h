#pragma once

#include "core/ScrollDirection.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace zemblaro {

class AutoAction;

// Settings of an image-scroll action, as header lines only (no filters, no body).
struct ImageScrollSettings
{
    double threshold = 0.85;
    ScrollDirection direction = ScrollDirection::down;
    std::int64_t ticksPerScroll = 3;  // 1...50
    std::int64_t maxRetries = 100;    // 1...200
    std::int64_t clickDelayMs = 0;    // 0...5000
    std::int64_t offsetX = 0;
    std::int64_t offsetY = 0;
    std::int64_t startOffsetX = 0;
    std::int64_t startOffsetY = 0;
    // Pixel scale recorded with the template; 0 means none. Only finite positive values count.
    double templateScale = 0;

    // Never fails; any other key, the filter keys included, ends the header.
    static ImageScrollSettings decode(std::string_view text);
    // Always holds the direction, tick and retry lines.
    std::string encode() const;

    bool operator==(const ImageScrollSettings&) const = default;
};

void setImageScrollThreshold(AutoAction& action, double value);  // 0.3...1.0
void setImageScrollDirection(AutoAction& action, ScrollDirection direction);
void setImageScrollTicksPerScroll(AutoAction& action, std::int64_t value);  // 1...50
void setImageScrollMaxRetries(AutoAction& action, std::int64_t value);      // 1...200
void setImageScrollClickDelayMs(AutoAction& action, std::int64_t value);    // 0...5000
void setImageScrollOffsetX(AutoAction& action, std::int64_t value);
void setImageScrollOffsetY(AutoAction& action, std::int64_t value);
// A scale that is not finite and positive stores 0 (none recorded).
void setImageScrollTemplateScale(AutoAction& action, double value);

// The direction word of a header value: case-insensitive, anything else is down.
ScrollDirection scrollDirectionFromHeaderValue(std::string_view value);

}  // namespace zemblaro

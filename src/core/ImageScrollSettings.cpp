/*
 * Reads and writes the settings of an image scroll as header lines, and edits single fields of
 * them. Decoding offers each header line to applyKey, which tries the shared keys first and the
 * template scale last. The setters limit a value where it has a range and hand the change to
 * editPayload.
 */
#include "core/ImageScrollSettings.h"

#include "core/AutoAction.h"
#include "core/ScrollSearchKeys.h"
#include "core/SettingsHeader.h"
#include "core/SettingsKeys.h"
#include "core/SettingsReader.h"
#include "core/Unicode.h"

#include <algorithm>
#include <cmath>

namespace zemblaro {

namespace {

constexpr std::string_view kTemplateScale = "templateScale";

// Must equal the initial threshold in the struct. If that became 0.9 and this stayed 0.85, encode
// would drop a threshold of 0.85 and decode would read it back as 0.9.
constexpr double kDefaultThreshold = 0.85;

bool applyKey(ImageScrollSettings& s, std::string_view key, std::string_view value)
{
    if (header::kThresholdKey.apply(key, value, s.threshold) || header::applyScrollKey(s, key, value)
        || header::applyOffsetKey(s, key, value))
        return true;
    if (key != kTemplateScale)
        return false;
    if (auto v = header::decimal(value); v && header::isUsableScale(*v))
        s.templateScale = *v;
    // A known key with an unusable value still counts as handled, so the scale keeps its earlier
    // value.
    return true;
}

}  // namespace

ScrollDirection scrollDirectionFromHeaderValue(std::string_view value)
{
    // An unknown word gives the same direction as a missing line, since down is also the field's
    // default.
    return scrollDirectionFromRaw(unicode::lowercased(value)).value_or(ScrollDirection::down);
}

ImageScrollSettings ImageScrollSettings::decode(std::string_view text)
{
    ImageScrollSettings s;
    // The position where the header ends is not used: text after it is lost when the settings are
    // encoded again.
    header::readHeader(header::splitLines(text),
                       [&](std::string_view key, std::string_view value) { return applyKey(s, key, value); });
    return s;
}

std::string ImageScrollSettings::encode() const
{
    header::Writer w;
    if (threshold != kDefaultThreshold)
        w.addDecimal(header::kThresholdKey.key, threshold);
    header::addScrollKeys(w, *this);
    // Offsets of zero can be left out because decode starts them at 0.
    header::addNonZeroOffsets(w, *this);
    if (header::isUsableScale(templateScale))
        w.addDecimal(kTemplateScale, templateScale);
    return w.text();
}

void setImageScrollThreshold(AutoAction& action, double value)
{
    editPayload<ImageScrollSettings>(
        action, [&](ImageScrollSettings& s) { s.threshold = header::kThresholdKey.clamped(value); });
}

void setImageScrollDirection(AutoAction& action, ScrollDirection direction)
{
    editPayload<ImageScrollSettings>(action, [&](ImageScrollSettings& s) { s.direction = direction; });
}

void setImageScrollTicksPerScroll(AutoAction& action, std::int64_t value)
{
    // The limit is applied here, before storing: 80 becomes 50 and 0 becomes 1.
    editPayload<ImageScrollSettings>(
        action, [&](ImageScrollSettings& s) { s.ticksPerScroll = header::kTicksKey.clamped(value); });
}

void setImageScrollMaxRetries(AutoAction& action, std::int64_t value)
{
    editPayload<ImageScrollSettings>(
        action, [&](ImageScrollSettings& s) { s.maxRetries = header::kMaxRetriesKey.clamped(value); });
}

void setImageScrollClickDelayMs(AutoAction& action, std::int64_t value)
{
    editPayload<ImageScrollSettings>(
        action, [&](ImageScrollSettings& s) { s.clickDelayMs = header::kClickDelayKey.clamped(value); });
}

void setImageScrollOffsetX(AutoAction& action, std::int64_t value)
{
    // Offsets have no range and are stored as given, negative ones included.
    editPayload<ImageScrollSettings>(action, [&](ImageScrollSettings& s) { s.offsetX = value; });
}

void setImageScrollOffsetY(AutoAction& action, std::int64_t value)
{
    editPayload<ImageScrollSettings>(action, [&](ImageScrollSettings& s) { s.offsetY = value; });
}

void setImageScrollTemplateScale(AutoAction& action, double value)
{
    editPayload<ImageScrollSettings>(
        action, [&](ImageScrollSettings& s) { s.templateScale = header::isUsableScale(value) ? value : 0; });
}

}  // namespace zemblaro

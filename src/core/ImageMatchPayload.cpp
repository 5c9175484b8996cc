/*
 * Turns the image-match settings into the action's text and back, and edits them one field at a
 * time. Decoding starts from a default record, lets the header lines overwrite fields and takes
 * the remaining lines as the script; encoding leaves out values that decoding would fill in by
 * itself. The setters pass a small change to editPayload, and those for filters go through
 * FilterEdit, so neither keeps any state here.
 */
#include "core/ImageMatchPayload.h"

#include "core/SettingsFilterEdit.h"
#include "core/SettingsHeader.h"
#include "core/SettingsKeys.h"
#include "core/SettingsReader.h"

#include <cmath>

namespace zemblaro {

namespace {

constexpr const char* kTemplateScaleKey = "templateScale";

}  // namespace

ImageMatchPayload ImageMatchPayload::decode(std::string_view text)
{
    ImageMatchPayload p;
    OCRFilterHeaderParser filters;
    auto lines = header::splitLines(text);
    // Returning true claims the line for the header. A templateScale line is claimed even when its
    // number is unusable; the field then stays at 0.
    auto applyKey = [&](std::string_view key, std::string_view value) {
        if (header::kThresholdKey.apply(key, value, p.threshold) || header::applyOffsetKey(p, key, value)
            || header::kTimeoutKey.apply(key, value, p.timeout, p.timeoutIsMinutes))
            return true;
        if (key != kTemplateScaleKey)
            return false;
        if (auto v = header::decimal(value); v && header::isUsableScale(*v))
            p.templateScale = *v;
        return true;
    };
    // This call fills both p and the filter parser, so the body and the filter settings can be
    // taken only after it.
    std::size_t bodyStart = header::readHeader(lines, applyKey, &filters);
    p.script = header::joinLines(lines, bodyStart);
    p.filters = filters.settings();
    return p;
}

std::string ImageMatchPayload::encode() const
{
    header::Writer w;
    if (threshold != kDefaultThreshold)
        w.addDecimal(header::kThresholdKey.key, threshold);
    header::addOffsetPairs(w, *this);
    header::kTimeoutKey.addUnlessDefault(w, timeout, timeoutIsMinutes, kDefaultTimeout);
    if (header::isUsableScale(templateScale))
        w.addDecimal(kTemplateScaleKey, templateScale);
    w.addLines(filters.headerLines());
    // The script has to come last, because decode takes everything after the header as the script.
    w.addBody(script);
    return w.text();
}

void setImageMatchScript(AutoAction& action, std::string script)
{
    editPayload<ImageMatchPayload>(action, [&](ImageMatchPayload& p) { p.script = std::move(script); });
}

void setImageMatchThreshold(AutoAction& action, double threshold)
{
    editPayload<ImageMatchPayload>(
        action, [&](ImageMatchPayload& p) { p.threshold = header::kThresholdKey.clamped(threshold); });
}

void setImageMatchOffsetX(AutoAction& action, std::int64_t offsetX)
{
    editPayload<ImageMatchPayload>(action, [&](ImageMatchPayload& p) { p.offsetX = offsetX; });
}

void setImageMatchOffsetY(AutoAction& action, std::int64_t offsetY)
{
    editPayload<ImageMatchPayload>(action, [&](ImageMatchPayload& p) { p.offsetY = offsetY; });
}

void setImageMatchTimeout(AutoAction& action, double timeout)
{
    // Only the number is clamped; the unit flag is neither read nor changed.
    editPayload<ImageMatchPayload>(
        action, [&](ImageMatchPayload& p) { p.timeout = header::kTimeoutKey.seconds.clamped(timeout); });
}

void setImageMatchTimeoutIsMinutes(AutoAction& action, bool minutes)
{
    // The number is not converted: 120 stays 120 and merely changes its unit.
    editPayload<ImageMatchPayload>(action, [&](ImageMatchPayload& p) { p.timeoutIsMinutes = minutes; });
}

void setImageMatchTemplateScale(AutoAction& action, double scale)
{
    // An unusable scale is stored as 0, the mark for none recorded, which decode also starts from.
    editPayload<ImageMatchPayload>(
        action, [&](ImageMatchPayload& p) { p.templateScale = header::isUsableScale(scale) ? scale : 0; });
}

void setImageMatchFilterSelected(AutoAction& action, std::optional<OCRFilterKind> kind)
{
    FilterEdit<ImageMatchPayload>::selected(action, kind);
}

void setImageMatchFilterContrast(AutoAction& action, OCRFilterKind kind, double contrast)
{
    FilterEdit<ImageMatchPayload>::contrast(action, kind, contrast);
}

void setImageMatchFilterColor(AutoAction& action, std::optional<OCRColor> color)
{
    FilterEdit<ImageMatchPayload>::color(action, color);
}

void setImageMatchFilterShape(AutoAction& action, bool on)
{
    FilterEdit<ImageMatchPayload>::shape(action, on);
}

void setImageMatchFilterAlsoOriginal(AutoAction& action, bool on)
{
    FilterEdit<ImageMatchPayload>::alsoOriginal(action, on);
}

}  // namespace zemblaro

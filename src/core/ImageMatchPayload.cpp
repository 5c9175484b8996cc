#include "core/ImageMatchPayload.h"

#include "core/SettingsHeader.h"
#include "core/SettingsReader.h"

#include <cmath>

namespace zemblaro {

namespace {

constexpr double kThresholdMin = 0.3;
constexpr double kThresholdMax = 1.0;
constexpr double kTimeoutMin = 1;
constexpr double kTimeoutMax = 86400;

constexpr const char* kThresholdKey = "threshold";
constexpr const char* kOffsetXKey = "offsetX";
constexpr const char* kOffsetYKey = "offsetY";
constexpr const char* kStartOffsetXKey = "startOffsetX";
constexpr const char* kStartOffsetYKey = "startOffsetY";
constexpr const char* kTimeoutKey = "timeout";
constexpr const char* kTimeoutUnitKey = "timeoutUnit";
constexpr const char* kTemplateScaleKey = "templateScale";
constexpr const char* kMinutesUnit = "min";

}  // namespace

ImageMatchPayload ImageMatchPayload::decode(std::string_view text)
{
    ImageMatchPayload p;
    OCRFilterHeaderParser filters;
    auto lines = header::splitLines(text);
    auto applyKey = [&](std::string_view key, std::string_view value) {
        if (key == kThresholdKey) {
            if (auto v = header::decimal(value))
                p.threshold = header::clampDecimal(*v, kThresholdMin, kThresholdMax);
        } else if (key == kOffsetXKey) {
            p.offsetX = header::integer(value).value_or(0);
        } else if (key == kOffsetYKey) {
            p.offsetY = header::integer(value).value_or(0);
        } else if (key == kStartOffsetXKey) {
            p.startOffsetX = header::integer(value).value_or(0);
        } else if (key == kStartOffsetYKey) {
            p.startOffsetY = header::integer(value).value_or(0);
        } else if (key == kTimeoutKey) {
            if (auto v = header::decimal(value))
                p.timeout = header::clampDecimal(*v, kTimeoutMin, kTimeoutMax);
        } else if (key == kTimeoutUnitKey) {
            p.timeoutIsMinutes = header::unitIsMinutes(value);
        } else if (key == kTemplateScaleKey) {
            if (auto v = header::decimal(value); v && *v > 0)
                p.templateScale = *v;
        } else
            return false;
        return true;
    };
    std::size_t bodyStart = header::readHeader(lines, applyKey, &filters);
    p.script = header::joinLines(lines, bodyStart);
    p.filters = filters.settings();
    return p;
}

std::string ImageMatchPayload::encode() const
{
    header::Writer w;
    if (threshold != kDefaultThreshold)
        w.addDecimal(kThresholdKey, threshold);
    if (offsetX != 0 || offsetY != 0) {
        w.addInteger(kOffsetXKey, offsetX);
        w.addInteger(kOffsetYKey, offsetY);
    }
    if (startOffsetX != 0 || startOffsetY != 0) {
        w.addInteger(kStartOffsetXKey, startOffsetX);
        w.addInteger(kStartOffsetYKey, startOffsetY);
    }
    if (timeout != kDefaultTimeout || timeoutIsMinutes) {
        w.addDecimal(kTimeoutKey, timeout);
        if (timeoutIsMinutes)
            w.add(kTimeoutUnitKey, kMinutesUnit);
    }
    if (templateScale > 0)
        w.addDecimal(kTemplateScaleKey, templateScale);
    w.addLines(filters.headerLines());
    w.addBody(script);
    return w.text();
}

void setImageMatchScript(AutoAction& action, std::string script)
{
    editPayload<ImageMatchPayload>(action, [&](ImageMatchPayload& p) { p.script = std::move(script); });
}

void setImageMatchThreshold(AutoAction& action, double threshold)
{
    editPayload<ImageMatchPayload>(action, [&](ImageMatchPayload& p) {
        p.threshold = header::clampDecimal(threshold, kThresholdMin, kThresholdMax);
    });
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
    editPayload<ImageMatchPayload>(
        action, [&](ImageMatchPayload& p) { p.timeout = header::clampDecimal(timeout, kTimeoutMin, kTimeoutMax); });
}

void setImageMatchTimeoutIsMinutes(AutoAction& action, bool minutes)
{
    editPayload<ImageMatchPayload>(action, [&](ImageMatchPayload& p) { p.timeoutIsMinutes = minutes; });
}

void setImageMatchTemplateScale(AutoAction& action, double scale)
{
    editPayload<ImageMatchPayload>(
        action, [&](ImageMatchPayload& p) { p.templateScale = std::isnan(scale) || scale < 0 ? 0 : scale; });
}

void setImageMatchFilterSelected(AutoAction& action, std::optional<OCRFilterKind> kind)
{
    editPayload<ImageMatchPayload>(action, [&](ImageMatchPayload& p) { p.filters.selected = kind; });
}

void setImageMatchFilterContrast(AutoAction& action, OCRFilterKind kind, double contrast)
{
    editPayload<ImageMatchPayload>(action, [&](ImageMatchPayload& p) { p.filters.contrast[kind] = contrast; });
}

void setImageMatchFilterColor(AutoAction& action, std::optional<OCRColor> color)
{
    editPayload<ImageMatchPayload>(action, [&](ImageMatchPayload& p) { p.filters.pickedColor = color; });
}

void setImageMatchFilterShape(AutoAction& action, bool on)
{
    editPayload<ImageMatchPayload>(action, [&](ImageMatchPayload& p) { p.filters.shapeFilter = on; });
}

void setImageMatchFilterAlsoOriginal(AutoAction& action, bool on)
{
    editPayload<ImageMatchPayload>(action, [&](ImageMatchPayload& p) { p.filters.alsoOriginal = on; });
}

}  // namespace zemblaro

/*
 * Reads and writes the settings of an action that scrolls while looking for text: a header, then
 * the search text. Direction, ticks, retries, click delay and offsets are handled by shared
 * helpers that work on the payload itself, so its field names must agree with them; the scan
 * delay, flags and result variable are handled here. decode and encode must stay in step, since a
 * value left out on writing returns as the initial value of the struct. The setters change one
 * field each and limit counts and delays to their ranges.
 */
#include "core/OCRScrollPayload.h"

#include "core/AutoAction.h"
#include "core/ImageScrollSettings.h"
#include "core/OCRFilterEdit.h"
#include "core/ScrollSearchKeys.h"
#include "core/SettingsFilterEdit.h"
#include "core/SettingsHeader.h"
#include "core/SettingsKeys.h"
#include "core/SettingsReader.h"

#include <algorithm>

namespace zemblaro {

namespace {

constexpr std::string_view kFuzzy = "fuzzy";
constexpr std::string_view kReverse = "reverse";
constexpr std::string_view kResultVar = "resultVar";

// Must equal the initial value of scanDelayMs in the struct, because encode leaves the line out at
// this value and decode then falls back on the field's own start.
constexpr std::int64_t kDefaultScanDelayMs = 500;

// Kept within the bounds of the click delay.
constexpr header::IntegerKey kScanDelay{"scanDelay", header::kClickDelayKey.lower, header::kClickDelayKey.upper};

// Tries the shared scroll keys and the scan delay, then the keys named here, and the offset keys
// last. Only when all of them refuse does the filter parser get the key.
bool applyKey(OCRScrollPayload& p, std::string_view key, std::string_view value)
{
    // The || stops at the first taker, so a key is applied once.
    if (header::applyScrollKey(p, key, value) || kScanDelay.apply(key, value, p.scanDelayMs))
        return true;
    if (key == kFuzzy)
        p.fuzzy = header::switchOnUnlessZero(value);
    else if (key == kReverse)
        p.reverseAtEdge = header::switchOnUnlessZero(value);
    else if (key == kResultVar)
        p.resultVariable = std::string(value);
    else
        return header::applyOffsetKey(p, key, value);
    return true;
}

}  // namespace

// Everything from the first unrecognised line onward becomes search text, line breaks included.
// The filters are taken only after the whole header is read, as a later line can still change
// them.
OCRScrollPayload OCRScrollPayload::decode(std::string_view text)
{
    OCRScrollPayload p;
    OCRFilterHeaderParser filters;
    auto lines = header::splitLines(text);
    std::size_t i = header::readHeader(
        lines, [&](std::string_view key, std::string_view value) { return applyKey(p, key, value); }, &filters);
    p.searchText = header::joinLines(lines, i);
    p.filters = filters.settings();
    return p;
}

// The order matters at the end: the search text must follow every header line, or decode would
// count the remaining settings as part of it. Flags that start as true are written only when off.
std::string OCRScrollPayload::encode() const
{
    header::Writer w;
    header::addScrollKeys(w, *this);
    // A delay of 500 gives no line, while 0 does, so switching the delay off survives the next
    // decode.
    if (scanDelayMs != kDefaultScanDelayMs)
        w.addInteger(kScanDelay.key, scanDelayMs);
    // Zero offsets are left out, matching the zeros the struct starts with.
    header::addNonZeroOffsets(w, *this);
    if (!fuzzy)
        w.add(kFuzzy, "0");
    if (!reverseAtEdge)
        w.add(kReverse, "0");
    // An empty name gives no line and reads back as empty.
    if (!resultVariable.empty())
        w.add(kResultVar, resultVariable);
    w.addLines(filters.headerLines());
    // The search text always ends the text; an empty one leaves a final LF.
    w.addLine(searchText);
    return w.text();
}

void setOCRScrollSearchText(AutoAction& action, std::string value)
{
    editPayload<OCRScrollPayload>(action, [&](OCRScrollPayload& p) { p.searchText = std::move(value); });
}

void setOCRScrollDirection(AutoAction& action, ScrollDirection direction)
{
    editPayload<OCRScrollPayload>(action, [&](OCRScrollPayload& p) { p.direction = direction; });
}

// Clamped rather than refused: 0 ticks are stored as 1, and 80 as 50.
void setOCRScrollTicksPerScroll(AutoAction& action, std::int64_t value)
{
    editPayload<OCRScrollPayload>(action,
                                  [&](OCRScrollPayload& p) { p.ticksPerScroll = header::kTicksKey.clamped(value); });
}

void setOCRScrollMaxRetries(AutoAction& action, std::int64_t value)
{
    editPayload<OCRScrollPayload>(action,
                                  [&](OCRScrollPayload& p) { p.maxRetries = header::kMaxRetriesKey.clamped(value); });
}

void setOCRScrollClickDelayMs(AutoAction& action, std::int64_t value)
{
    editPayload<OCRScrollPayload>(action,
                                  [&](OCRScrollPayload& p) { p.clickDelayMs = header::kClickDelayKey.clamped(value); });
}

// Uses the key defined above, which borrows the click delay's bounds, so 6000 is stored as 5000
// and a negative delay as 0.
void setOCRScrollScanDelayMs(AutoAction& action, std::int64_t value)
{
    editPayload<OCRScrollPayload>(action, [&](OCRScrollPayload& p) { p.scanDelayMs = kScanDelay.clamped(value); });
}

void setOCRScrollFuzzy(AutoAction& action, bool value)
{
    editPayload<OCRScrollPayload>(action, [&](OCRScrollPayload& p) { p.fuzzy = value; });
}

void setOCRScrollReverseAtEdge(AutoAction& action, bool value)
{
    editPayload<OCRScrollPayload>(action, [&](OCRScrollPayload& p) { p.reverseAtEdge = value; });
}

// An empty value removes the "resultVar" line at the next encode.
void setOCRScrollResultVariable(AutoAction& action, std::string value)
{
    editPayload<OCRScrollPayload>(action, [&](OCRScrollPayload& p) { p.resultVariable = std::move(value); });
}

// Stored as given, negative values included; unlike the counts and delays, offsets have no range
// here.
void setOCRScrollOffsetX(AutoAction& action, std::int64_t value)
{
    editPayload<OCRScrollPayload>(action, [&](OCRScrollPayload& p) { p.offsetX = value; });
}

void setOCRScrollOffsetY(AutoAction& action, std::int64_t value)
{
    editPayload<OCRScrollPayload>(action, [&](OCRScrollPayload& p) { p.offsetY = value; });
}

void setOCRScrollFilterSelected(AutoAction& action, std::optional<OCRFilterKind> kind)
{
    FilterEdit<OCRScrollPayload>::selected(action, kind);
}

// The clamp depends on the kind: 50 becomes 12 for binary but stays 50 as a colour tolerance.
void setOCRScrollFilterContrast(AutoAction& action, OCRFilterKind kind, double value)
{
    FilterEdit<OCRScrollPayload>::contrast(action, kind, clampedFilterContrast(kind, value));
}

// Passing no colour clears the picked one, and headerLines then writes no "@filterColor" line.
void setOCRScrollFilterColor(AutoAction& action, std::optional<OCRColor> color)
{
    FilterEdit<OCRScrollPayload>::color(action, color);
}

// The flag reaches the text only while the colour filter is selected, as headerLines skips it for
// binary.
void setOCRScrollFilterShape(AutoAction& action, bool value)
{
    FilterEdit<OCRScrollPayload>::shape(action, value);
}

// Written for either filter kind, but only while one is selected.
void setOCRScrollFilterAlsoOriginal(AutoAction& action, bool value)
{
    FilterEdit<OCRScrollPayload>::alsoOriginal(action, value);
}

}  // namespace zemblaro

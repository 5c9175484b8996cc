/*
 * Reads and writes the settings of an OCR action that runs a script: a header with the text to
 * find, followed by the program. decode reads header lines until one is not recognised and takes
 * everything from there as the script; encode writes the parts back in that order. The setters
 * change one field of the decoded settings through editPayload or FilterEdit. Values left out by
 * encode rely on the initial values of the struct to come back.
 */
#include "core/OCRScriptPayload.h"

#include "core/AutoAction.h"
#include "core/OCRClickPayload.h"
#include "core/OCRFilterEdit.h"
#include "core/SettingsFilterEdit.h"
#include "core/SettingsHeader.h"
#include "core/SettingsKeys.h"
#include "core/SettingsReader.h"

namespace zemblaro {

namespace {

constexpr std::string_view kFind = "find";
constexpr std::string_view kFuzzy = "fuzzy";

// Own keys are tried first, then the timeout keys; false passes the key on to the filter parser. A
// repeated "find" or "fuzzy" line replaces the earlier value.
bool applyKey(OCRScriptPayload& p, std::string_view key, std::string_view value)
{
    if (key == kFind)
        p.searchText = std::string(value);
    else if (key == kFuzzy)
        p.fuzzy = header::switchOnUnlessZero(value);
    else
        return header::kTimeoutKey.apply(key, value, p.timeout, p.timeoutIsMinutes);
    return true;
}

}  // namespace

OCRScriptPayload OCRScriptPayload::decode(std::string_view text)
{
    OCRScriptPayload p;
    OCRFilterHeaderParser filters;
    auto lines = header::splitLines(text);
    // The result is the index of the first line after the header, from which joinLines rebuilds
    // the script. It equals the line count when the text is all header.
    std::size_t i = header::readHeader(
        lines, [&](std::string_view key, std::string_view value) { return applyKey(p, key, value); }, &filters);
    p.script = header::joinLines(lines, i);
    p.filters = filters.settings();
    return p;
}

// The search text is written even when empty, so the text always opens with a header line. The
// script has to come last because decode gives it every remaining line.
std::string OCRScriptPayload::encode() const
{
    header::Writer w;
    w.add(kFind, searchText);
    // The 15 must match the initial value of the timeout field: a timeout of 15 leaves no line,
    // and decode then keeps what the struct starts with.
    header::kTimeoutKey.addUnlessDefault(w, timeout, timeoutIsMinutes, 15);
    // Written only when off, since decode starts with the flag on.
    if (!fuzzy)
        w.add(kFuzzy, "0");
    w.addLines(filters.headerLines());
    // The script always ends the text; an empty one leaves a final LF.
    w.addLine(script);
    return w.text();
}

void setOCRScriptSearchText(AutoAction& action, std::string value)
{
    // The lambda moves value away, so it is good for a single call.
    editPayload<OCRScriptPayload>(action, [&](OCRScriptPayload& p) { p.searchText = std::move(value); });
}

void setOCRScriptScript(AutoAction& action, std::string value)
{
    editPayload<OCRScriptPayload>(action, [&](OCRScriptPayload& p) { p.script = std::move(value); });
}

// Limits the seconds before storing them. The minutes flag plays no part: 2 minutes are passed as
// 120.
void setOCRScriptTimeout(AutoAction& action, double seconds)
{
    editPayload<OCRScriptPayload>(
        action, [&](OCRScriptPayload& p) { p.timeout = header::kTimeoutKey.seconds.clamped(seconds); });
}

void setOCRScriptTimeoutIsMinutes(AutoAction& action, bool value)
{
    editPayload<OCRScriptPayload>(action, [&](OCRScriptPayload& p) { p.timeoutIsMinutes = value; });
}

void setOCRScriptFuzzy(AutoAction& action, bool value)
{
    editPayload<OCRScriptPayload>(action, [&](OCRScriptPayload& p) { p.fuzzy = value; });
}

void setOCRScriptFilterSelected(AutoAction& action, std::optional<OCRFilterKind> kind)
{
    FilterEdit<OCRScriptPayload>::selected(action, kind);
}

// Binary and colour have different ranges, so the clamp needs the same kind that FilterEdit is
// given.
void setOCRScriptFilterContrast(AutoAction& action, OCRFilterKind kind, double value)
{
    FilterEdit<OCRScriptPayload>::contrast(action, kind, clampedFilterContrast(kind, value));
}

void setOCRScriptFilterColor(AutoAction& action, std::optional<OCRColor> color)
{
    FilterEdit<OCRScriptPayload>::color(action, color);
}

void setOCRScriptFilterShape(AutoAction& action, bool value)
{
    FilterEdit<OCRScriptPayload>::shape(action, value);
}

void setOCRScriptFilterAlsoOriginal(AutoAction& action, bool value)
{
    FilterEdit<OCRScriptPayload>::alsoOriginal(action, value);
}

// All three values are gathered before setType, because the helpers read the action in its current
// mode and would otherwise see the new one. The program stays empty and the timeout is 15, both
// from the fresh payload.
void changeOCRModeToScript(AutoAction& action)
{
    OCRScriptPayload p;
    p.searchText = ocrSearchText(action);
    p.fuzzy = currentOCRFuzzy(action);
    p.filters = currentOCRFilters(action);
    action.setType(ActionType::ocr(OCRMode::script));
    action.text.push(p.encode());
}

}  // namespace zemblaro

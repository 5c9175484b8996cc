/*
 * Translates the settings of an OCR switch between an action's text and an OCRSwitchPayload, and
 * offers the edits made to them. Decoding reads the header first and then sorts the remaining
 * lines into match and timeout triggers; encoding writes the same order back. The plain setters
 * pass one small change to editPayload or FilterEdit. The append and remove functions decode the
 * current text, change a copy of one list and hand it whole to that list's setter. Switching an
 * action to this mode builds a new payload from its former OCR settings.
 */
#include "core/OCRSwitchPayload.h"

#include "core/AutoAction.h"
#include "core/OCRClickPayload.h"
#include "core/OCRFilterEdit.h"
#include "core/SettingsFilterEdit.h"
#include "core/SettingsHeader.h"
#include "core/SettingsKeys.h"
#include "core/SettingsReader.h"

namespace zemblaro {

namespace {

constexpr std::string_view kFuzzy = "fuzzy";
constexpr std::string_view kYieldTrigger = "yieldTrigger";
constexpr std::string_view kOnTimeout = "@onTimeout";

constexpr header::TimeKey kInterval{{"interval", 0.1, 60}, "intervalUnit"};
constexpr const header::TimeKey& kTimeout = header::kTimeoutKey;

bool applyKey(OCRSwitchPayload& p, std::string_view key, std::string_view value)
{
    if (kInterval.apply(key, value, p.interval, p.intervalIsMinutes)
        || kTimeout.apply(key, value, p.timeout, p.timeoutIsMinutes))
        return true;
    // encode writes these two switches only when they are off, as "0", so a missing line leaves
    // them on.
    if (key == kFuzzy)
        p.fuzzy = header::switchOnUnlessZero(value);
    else if (key == kYieldTrigger)
        p.yieldToTrigger = header::switchOnUnlessZero(value);
    else
        return false;
    return true;
}

// Inside the trigger section an interval or timeout line still counts when its value, cut before
// the first "|", is a number.
bool applyLateTiming(OCRSwitchPayload& p, std::string_view line)
{
    auto h = header::parseHeaderLine(line);
    if (!h)
        return false;
    // Without a "|" the search gives npos and the whole value is kept; "5|a|b" is cut to "5". Only
    // the number keys are tried below, not the unit keys.
    std::string_view value = h->value.substr(0, h->value.find('|'));
    return kInterval.seconds.applyNumber(h->key, value, p.interval)
        || kTimeout.seconds.applyNumber(h->key, value, p.timeout);
}

OCRSwitchTrigger parseTrigger(std::string_view line)
{
    // Splits at the first two separators only: "a|b|c|d" gives text "a", scenario "b" and flow
    // mode "c|d". Parts that are missing stay empty, so "a" alone is a trigger with only a text.
    OCRSwitchTrigger t;
    std::size_t first = line.find('|');
    t.text = std::string(line.substr(0, first));
    if (first == std::string_view::npos)
        return t;
    std::string_view rest = line.substr(first + 1);
    std::size_t second = rest.find('|');
    t.targetScenarioId = std::string(rest.substr(0, second));
    if (second != std::string_view::npos)
        t.flowModeId = std::string(rest.substr(second + 1));
    return t;
}

// A trigger's text must stay on one line and hold no separator.
std::string cleanTriggerText(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // A Windows line end counts as one break: "A\r\nB|C" becomes "A B C", with a single space
        // between A and B because the "\n" is skipped.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out.push_back(' ');
            ++i;
        } else if (c == '\n' || c == '\r' || c == '|')
            out.push_back(' ');
        else
            out.push_back(c);
    }
    return out;
}

}  // namespace

OCRSwitchPayload OCRSwitchPayload::decode(std::string_view text)
{
    OCRSwitchPayload p;
    OCRFilterHeaderParser filters;
    auto lines = header::splitLines(text);
    // The index returned is where the header stopped, and the loop below goes on from that very
    // line.
    std::size_t i = header::readHeader(
        lines, [&](std::string_view key, std::string_view value) { return applyKey(p, key, value); }, &filters);
    bool inTimeoutPart = false;
    for (; i < lines.size(); ++i) {
        std::string_view line = lines[i];
        if (line.empty())
            continue;
        // The marker has to be the whole line. It is a one-way switch: every trigger after it goes
        // to the timeout list, and a second marker changes nothing.
        if (line == kOnTimeout) {
            inTimeoutPart = true;
            continue;
        }
        // Tried before parseTrigger, which accepts any line and would turn a timing line into a
        // trigger.
        if (applyLateTiming(p, line))
            continue;
        (inTimeoutPart ? p.timeoutTriggers : p.triggers).push_back(parseTrigger(line));
    }
    // The parser gathers filter lines while the header is read, so its settings are complete only
    // after readHeader.
    p.filters = filters.settings();
    return p;
}

std::string OCRSwitchPayload::encode() const
{
    header::Writer w;
    w.addDecimal(kInterval.seconds.key, interval);
    w.addDecimal(kTimeout.seconds.key, timeout);
    w.add(kInterval.unitKey, intervalIsMinutes ? header::kMinutesUnit : header::kSecondsUnit);
    w.add(kTimeout.unitKey, timeoutIsMinutes ? header::kMinutesUnit : header::kSecondsUnit);
    if (!fuzzy)
        w.add(kFuzzy, "0");
    if (!yieldToTrigger)
        w.add(kYieldTrigger, "0");
    // Filter lines belong to the header and must come before the triggers, since decode no longer
    // looks for them once the header has ended.
    w.addLines(filters.headerLines());
    // Both separators are written even when the ids are empty. A wholly empty trigger thus becomes
    // "||" and survives decoding, which skips empty lines.
    for (const auto& t : triggers)
        w.addLine(cleanTriggerText(t.text) + "|" + t.targetScenarioId + "|" + t.flowModeId);
    if (!timeoutTriggers.empty()) {
        w.addLine(kOnTimeout);
        // The text is dropped here, so a timeout trigger given one comes back from decode with an
        // empty text.
        for (const auto& t : timeoutTriggers)
            w.addLine("|" + t.targetScenarioId + "|" + t.flowModeId);
    }
    return w.text();
}

void setOCRSwitchTimeout(AutoAction& action, double seconds)
{
    editPayload<OCRSwitchPayload>(action, [&](OCRSwitchPayload& p) { p.timeout = kTimeout.seconds.clamped(seconds); });
}

void setOCRSwitchTimeoutIsMinutes(AutoAction& action, bool value)
{
    // Changes the flag alone: a timeout of 3600 stays 3600.
    editPayload<OCRSwitchPayload>(action, [&](OCRSwitchPayload& p) { p.timeoutIsMinutes = value; });
}

void setOCRSwitchFuzzy(AutoAction& action, bool value)
{
    editPayload<OCRSwitchPayload>(action, [&](OCRSwitchPayload& p) { p.fuzzy = value; });
}

void setOCRSwitchYieldToTrigger(AutoAction& action, bool value)
{
    editPayload<OCRSwitchPayload>(action, [&](OCRSwitchPayload& p) { p.yieldToTrigger = value; });
}

void setOCRSwitchFilterSelected(AutoAction& action, std::optional<OCRFilterKind> kind)
{
    FilterEdit<OCRSwitchPayload>::selected(action, kind);
}

void setOCRSwitchFilterContrast(AutoAction& action, OCRFilterKind kind, double value)
{
    // The kind is passed to the clamping too, and the value is limited before the edit receives
    // it.
    FilterEdit<OCRSwitchPayload>::contrast(action, kind, clampedFilterContrast(kind, value));
}

void setOCRSwitchFilterColor(AutoAction& action, std::optional<OCRColor> color)
{
    FilterEdit<OCRSwitchPayload>::color(action, color);
}

void setOCRSwitchFilterShape(AutoAction& action, bool value)
{
    FilterEdit<OCRSwitchPayload>::shape(action, value);
}

void setOCRSwitchFilterAlsoOriginal(AutoAction& action, bool value)
{
    FilterEdit<OCRSwitchPayload>::alsoOriginal(action, value);
}

void setOCRSwitchTriggers(AutoAction& action, std::vector<OCRSwitchTrigger> triggers)
{
    // The list is moved out of the parameter, so the change can be applied only once; a second run
    // would find it already taken.
    editPayload<OCRSwitchPayload>(action, [&](OCRSwitchPayload& p) { p.triggers = std::move(triggers); });
}

void appendOCRSwitchTrigger(AutoAction& action, OCRSwitchTrigger trigger)
{
    // This list is a decoded copy; the action changes only when the setter is called.
    auto list = OCRSwitchPayload::decode(action.currentText()).triggers;
    list.push_back(std::move(trigger));
    setOCRSwitchTriggers(action, std::move(list));
}

void removeOCRSwitchTrigger(AutoAction& action, std::int64_t index)
{
    auto list = OCRSwitchPayload::decode(action.currentText()).triggers;
    // The size is cast to signed so that a negative index is compared as such. With two triggers,
    // 0 and 1 pass, while -1 and 2 return before anything is written.
    if (index < 0 || index >= static_cast<std::int64_t>(list.size()))
        return;
    list.erase(list.begin() + index);
    setOCRSwitchTriggers(action, std::move(list));
}

void setOCRSwitchTimeoutTriggers(AutoAction& action, std::vector<OCRSwitchTrigger> triggers)
{
    editPayload<OCRSwitchPayload>(action, [&](OCRSwitchPayload& p) { p.timeoutTriggers = std::move(triggers); });
}

void appendOCRSwitchTimeoutTrigger(AutoAction& action, OCRSwitchTrigger trigger)
{
    auto list = OCRSwitchPayload::decode(action.currentText()).timeoutTriggers;
    list.push_back(std::move(trigger));
    setOCRSwitchTimeoutTriggers(action, std::move(list));
}

void removeOCRSwitchTimeoutTrigger(AutoAction& action, std::int64_t index)
{
    auto list = OCRSwitchPayload::decode(action.currentText()).timeoutTriggers;
    // The same bounds as for match triggers; erasing at end() or beyond would be undefined
    // behaviour.
    if (index < 0 || index >= static_cast<std::int64_t>(list.size()))
        return;
    list.erase(list.begin() + index);
    setOCRSwitchTimeoutTriggers(action, std::move(list));
}

void changeOCRModeToScenarioMove(AutoAction& action)
{
    OCRSwitchPayload p;
    OCRSwitchTrigger first;
    // The search text, fuzzy flag and filters are read from the action before setType and push
    // replace its mode and text.
    first.text = ocrSearchText(action);
    p.fuzzy = currentOCRFuzzy(action);
    p.filters = currentOCRFilters(action);
    p.triggers.push_back(std::move(first));
    action.setType(ActionType::ocr(OCRMode::scenarioMove));
    action.text.push(p.encode());
}

}  // namespace zemblaro

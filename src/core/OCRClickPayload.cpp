/*
 * Translates the settings of an OCR click between header text and a payload struct, and edits them
 * inside an action. decode() feeds header lines to applyKey() and a filter parser and takes the
 * remaining lines as the search text; encode() writes the same keys back, leaving out defaults.
 * The setters change one setting at a time through the shared edit helpers. The last functions
 * read the settings that OCR modes have in common, choosing the decoder by the action's type, and
 * changeOCRModeToClick() uses them to carry those settings over.
 */
#include "core/OCRClickPayload.h"

#include "core/AutoAction.h"
#include "core/OCRFilterEdit.h"
#include "core/OCRSavePayload.h"
#include "core/OCRScriptPayload.h"
#include "core/OCRSwitchPayload.h"
#include "core/SettingsFilterEdit.h"
#include "core/SettingsHeader.h"
#include "core/SettingsKeys.h"
#include "core/SettingsReader.h"

namespace zemblaro {

namespace {

// These names are part of the stored text. applyKey() and encode() share them, and a renamed key
// would no longer be recognised in texts written before.
constexpr std::string_view kFuzzy = "fuzzy";
constexpr std::string_view kAssume = "assume";
constexpr std::string_view kExactLen = "exactLen";
constexpr std::string_view kStandalone = "standalone";
constexpr std::string_view kTimeoutFallback = "timeoutFallback";
constexpr std::string_view kResultVar = "resultVar";

// Shared by applyKey(), encode() and setOCRClickPostScan(), so reading, writing and clamping
// follow one definition.
constexpr header::TimeKey kPostScan{{"postScan", 0, 3600}, "postScanUnit"};

// Applies one of the click keys; false when the key is not one.
bool applyKey(OCRClickPayload& p, std::string_view key, std::string_view value)
{
    // Each helper answers whether it took the key, so the first one that did ends the search.
    if (header::applyOffsetKey(p, key, value) || header::kTimeoutKey.apply(key, value, p.timeout, p.timeoutIsMinutes)
        || kPostScan.apply(key, value, p.postScan, p.postScanIsMinutes))
        return true;
    // Fuzzy matching is on unless switched off, while the other switches are off unless switched
    // on. encode() relies on the same defaults when it leaves a switch out.
    if (key == kFuzzy)
        p.fuzzy = header::switchOnUnlessZero(value);
    else if (key == kAssume)
        p.assumePresent = header::switchOnOnlyIfOne(value);
    else if (key == kExactLen)
        p.exactLength = header::switchOnOnlyIfOne(value);
    else if (key == kStandalone)
        p.standaloneFirst = header::switchOnOnlyIfOne(value);
    else if (key == kTimeoutFallback)
        p.timeoutFallback = header::switchOnOnlyIfOne(value);
    else if (key == kResultVar)
        p.resultVariable = std::string(value);
    else
        return false;
    return true;
}

}  // namespace

OCRClickPayload OCRClickPayload::decode(std::string_view text)
{
    OCRClickPayload p;
    OCRFilterHeaderParser filters;
    auto lines = header::splitLines(text);
    // `i` is the index of the first line after the header. Everything from there on is search
    // text, which may therefore span several lines.
    std::size_t i = header::readHeader(
        lines, [&](std::string_view key, std::string_view value) { return applyKey(p, key, value); }, &filters);
    p.searchText = header::joinLines(lines, i);
    // Taken only now, because the parser collects its settings while readHeader() runs.
    p.filters = filters.settings();
    return p;
}

std::string OCRClickPayload::encode() const
{
    header::Writer w;
    header::addOffsetPairs(w, *this);
    // The defaults given here, 15 and 0, have to agree with the initial values in the payload: a
    // left-out key keeps the initial value when decode() reads the text back.
    header::kTimeoutKey.addUnlessDefault(w, timeout, timeoutIsMinutes, 15);
    kPostScan.addUnlessDefault(w, postScan, postScanIsMinutes, 0);
    // The one switch written as "0", since on is its default; the ones below are written as "1"
    // when on.
    if (!fuzzy)
        w.add(kFuzzy, "0");
    if (assumePresent)
        w.add(kAssume, "1");
    if (exactLength)
        w.add(kExactLen, "1");
    if (standaloneFirst)
        w.add(kStandalone, "1");
    if (timeoutFallback)
        w.add(kTimeoutFallback, "1");
    if (!resultVariable.empty())
        w.add(kResultVar, resultVariable);
    w.addLines(filters.headerLines());
    // The search text always ends the text, even when empty, so that a header is followed by LF.
    if (w.empty())
        return searchText;
    w.addLine(searchText);
    return w.text();
}

// Like the setters after it, hands editPayload() a change to a single field and leaves the others
// as they are.
void setOCRClickSearchText(AutoAction& action, std::string value)
{
    editPayload<OCRClickPayload>(action, [&](OCRClickPayload& p) { p.searchText = std::move(value); });
}

void setOCRClickOffsetX(AutoAction& action, std::int64_t value)
{
    editPayload<OCRClickPayload>(action, [&](OCRClickPayload& p) { p.offsetX = value; });
}

void setOCRClickOffsetY(AutoAction& action, std::int64_t value)
{
    editPayload<OCRClickPayload>(action, [&](OCRClickPayload& p) { p.offsetY = value; });
}

void setOCRClickTimeout(AutoAction& action, double seconds)
{
    // Clamped by the same key definition that applyKey() reads the timeout with.
    editPayload<OCRClickPayload>(action,
                                 [&](OCRClickPayload& p) { p.timeout = header::kTimeoutKey.seconds.clamped(seconds); });
}

void setOCRClickTimeoutIsMinutes(AutoAction& action, bool value)
{
    // Changes the unit flag alone; the timeout number is not converted.
    editPayload<OCRClickPayload>(action, [&](OCRClickPayload& p) { p.timeoutIsMinutes = value; });
}

void setOCRClickPostScan(AutoAction& action, double seconds)
{
    editPayload<OCRClickPayload>(action, [&](OCRClickPayload& p) { p.postScan = kPostScan.seconds.clamped(seconds); });
}

void setOCRClickPostScanIsMinutes(AutoAction& action, bool value)
{
    editPayload<OCRClickPayload>(action, [&](OCRClickPayload& p) { p.postScanIsMinutes = value; });
}

void setOCRClickFuzzy(AutoAction& action, bool value)
{
    editPayload<OCRClickPayload>(action, [&](OCRClickPayload& p) { p.fuzzy = value; });
}

void setOCRClickAssumePresent(AutoAction& action, bool value)
{
    editPayload<OCRClickPayload>(action, [&](OCRClickPayload& p) { p.assumePresent = value; });
}

void setOCRClickExactLength(AutoAction& action, bool value)
{
    editPayload<OCRClickPayload>(action, [&](OCRClickPayload& p) { p.exactLength = value; });
}

void setOCRClickStandaloneFirst(AutoAction& action, bool value)
{
    editPayload<OCRClickPayload>(action, [&](OCRClickPayload& p) { p.standaloneFirst = value; });
}

void setOCRClickTimeoutFallback(AutoAction& action, bool value)
{
    editPayload<OCRClickPayload>(action, [&](OCRClickPayload& p) { p.timeoutFallback = value; });
}

void setOCRClickResultVariable(AutoAction& action, std::string value)
{
    editPayload<OCRClickPayload>(action, [&](OCRClickPayload& p) { p.resultVariable = std::move(value); });
}

void setOCRClickFilterSelected(AutoAction& action, std::optional<OCRFilterKind> kind)
{
    FilterEdit<OCRClickPayload>::selected(action, kind);
}

void setOCRClickFilterContrast(AutoAction& action, OCRFilterKind kind, double value)
{
    // The limits depend on the filter kind, so the value is clamped for that kind before the edit.
    FilterEdit<OCRClickPayload>::contrast(action, kind, clampedFilterContrast(kind, value));
}

void setOCRClickFilterColor(AutoAction& action, std::optional<OCRColor> color)
{
    FilterEdit<OCRClickPayload>::color(action, color);
}

void setOCRClickFilterShape(AutoAction& action, bool value)
{
    FilterEdit<OCRClickPayload>::shape(action, value);
}

void setOCRClickFilterAlsoOriginal(AutoAction& action, bool value)
{
    FilterEdit<OCRClickPayload>::alsoOriginal(action, value);
}

// The type decides which decoder reads the text, so the two have to belong together. Actions that
// are not OCR, and the saveVariable mode, have no search text and give an empty one.
std::string ocrSearchText(const AutoAction& action)
{
    ActionType type = action.type();
    if (type.kind != ActionType::Kind::ocr)
        return {};
    std::string text = action.currentText();
    switch (type.ocrMode) {
    case OCRMode::click:
        return OCRClickPayload::decode(text).searchText;
    case OCRMode::scenarioMove: {
        // Only the first trigger counts: with triggers "OK" and "Cancel" the answer is "OK". An
        // empty list is tested for because front() needs an element.
        auto triggers = OCRSwitchPayload::decode(text).triggers;
        return triggers.empty() ? std::string() : triggers.front().text;
    }
    case OCRMode::script:
        return OCRScriptPayload::decode(text).searchText;
    case OCRMode::saveVariable:
        return {};
    }
    return {};
}

// Answers true where there is no such setting to read, namely for other action types and the
// saveVariable mode, which matches the default that encode() leaves out.
bool currentOCRFuzzy(const AutoAction& action)
{
    ActionType type = action.type();
    if (type.kind != ActionType::Kind::ocr)
        return true;
    std::string text = action.currentText();
    switch (type.ocrMode) {
    case OCRMode::click:
        return OCRClickPayload::decode(text).fuzzy;
    case OCRMode::scenarioMove:
        return OCRSwitchPayload::decode(text).fuzzy;
    case OCRMode::script:
        return OCRScriptPayload::decode(text).fuzzy;
    case OCRMode::saveVariable:
        return true;
    }
    return true;
}

// Unlike the two functions above, this one also decodes the saveVariable mode, which has filters
// though neither search text nor a fuzzy switch is read from it. Actions that are not OCR give the
// default filters.
OCRFilterSettings currentOCRFilters(const AutoAction& action)
{
    ActionType type = action.type();
    if (type.kind != ActionType::Kind::ocr)
        return OCRFilterSettings::defaults();
    std::string text = action.currentText();
    switch (type.ocrMode) {
    case OCRMode::click:
        return OCRClickPayload::decode(text).filters;
    case OCRMode::scenarioMove:
        return OCRSwitchPayload::decode(text).filters;
    case OCRMode::script:
        return OCRScriptPayload::decode(text).filters;
    case OCRMode::saveVariable:
        return OCRSavePayload::decode(text).filters;
    }
    return OCRFilterSettings::defaults();
}

// Starts from a fresh payload and carries over search text, fuzzy switch and filters; offsets,
// times and the other switches return to their defaults. Coming from saveVariable, the search text
// is empty and fuzzy is on, but the filters are kept.
void changeOCRModeToClick(AutoAction& action)
{
    OCRClickPayload p;
    p.searchText = ocrSearchText(action);
    p.fuzzy = currentOCRFuzzy(action);
    p.filters = currentOCRFilters(action);
    // Has to follow the three reads above, which choose their decoder by the current type: set
    // earlier, the text of a script action would be decoded as a click payload.
    action.setType(ActionType::ocr(OCRMode::click));
    action.text.push(p.encode());
}

}  // namespace zemblaro

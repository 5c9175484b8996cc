/*
 * Reads and writes the settings of an OCR action that stores its result in a variable. Each setter
 * hands editPayload one change to the decoded settings, while the filter setters go through
 * FilterEdit. The target variable is given by name or by identifier, and the name wins wherever
 * both are present: in encode and in ocrSaveVariableKey. The mode change builds a fresh payload
 * and takes over nothing but the filters.
 */
#include "core/OCRSavePayload.h"

#include "core/AutoAction.h"
#include "core/OCRClickPayload.h"
#include "core/OCRFilterEdit.h"
#include "core/SettingsFilterEdit.h"
#include "core/SettingsHeader.h"
#include "core/SettingsKeys.h"
#include "core/SettingsReader.h"

#include <cctype>

namespace zemblaro {

namespace {

constexpr std::string_view kVarName = "varName";
constexpr std::string_view kVar = "var";

// Answering false leaves the key to the filter parser that decode passes along. Both target keys
// are kept when a text holds both; the choice between them is made later.
bool applyKey(OCRSavePayload& p, std::string_view key, std::string_view value)
{
    if (key == kVarName)
        p.variableName = std::string(value);
    else if (key == kVar)
        p.variableId = std::string(value);
    else
        return header::kTimeoutKey.apply(key, value, p.timeout, p.timeoutIsMinutes);
    return true;
}

// The standard 8-4-4-4-12 hexadecimal form, either case.
bool isUUIDText(std::string_view s)
{
    // Must precede the loop, which checks only the characters present: a shorter text made of a
    // valid beginning would otherwise pass.
    if (s.size() != 36)
        return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        // Positions 8, 13, 18 and 23 need a dash, the others a hexadecimal digit. The cast is
        // needed because isxdigit is undefined for negative char values.
        if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i])))
            return false;
    }
    return true;
}

}  // namespace

OCRSavePayload OCRSavePayload::decode(std::string_view text)
{
    OCRSavePayload p;
    OCRFilterHeaderParser filters;
    header::readHeader(
        header::splitLines(text),
        [&](std::string_view key, std::string_view value) { return applyKey(p, key, value); },
        &filters);
    p.filters = filters.settings();
    return p;
}

// Writes one target line at most, so an identifier read beside a name is gone after the next
// encode. With neither set, no target line is written.
std::string OCRSavePayload::encode() const
{
    header::Writer w;
    if (!variableName.empty())
        w.add(kVarName, variableName);
    else if (!variableId.empty())
        w.add(kVar, variableId);
    w.addDecimal(header::kTimeoutKey.seconds.key, timeout);
    if (timeoutIsMinutes)
        w.add(header::kTimeoutKey.unitKey, header::kMinutesUnit);
    w.addLines(filters.headerLines());
    return w.text();
}

void setOCRSaveVariableName(AutoAction& action, std::string name)
{
    editPayload<OCRSavePayload>(action, [&](OCRSavePayload& p) {
        p.variableName = std::move(name);
        // Without this, setting an empty name would make encode fall back to the old identifier
        // instead of leaving the action without a target.
        p.variableId.clear();
    });
}

void setOCRSaveTimeout(AutoAction& action, double seconds)
{
    editPayload<OCRSavePayload>(action,
                                [&](OCRSavePayload& p) { p.timeout = header::kTimeoutKey.seconds.clamped(seconds); });
}

void setOCRSaveTimeoutIsMinutes(AutoAction& action, bool value)
{
    editPayload<OCRSavePayload>(action, [&](OCRSavePayload& p) { p.timeoutIsMinutes = value; });
}

void setOCRSaveFilterSelected(AutoAction& action, std::optional<OCRFilterKind> kind)
{
    FilterEdit<OCRSavePayload>::selected(action, kind);
}

// The value is brought into the range of the given kind before it reaches FilterEdit, so an edit
// of binary to 20 stores 12.
void setOCRSaveFilterContrast(AutoAction& action, OCRFilterKind kind, double value)
{
    FilterEdit<OCRSavePayload>::contrast(action, kind, clampedFilterContrast(kind, value));
}

void setOCRSaveFilterColor(AutoAction& action, std::optional<OCRColor> color)
{
    FilterEdit<OCRSavePayload>::color(action, color);
}

void setOCRSaveFilterShape(AutoAction& action, bool value)
{
    FilterEdit<OCRSavePayload>::shape(action, value);
}

void setOCRSaveFilterAlsoOriginal(AutoAction& action, bool value)
{
    FilterEdit<OCRSavePayload>::alsoOriginal(action, value);
}

// The name is returned as it stands, without asking the lookup whether such a variable exists. An
// identifier the lookup does not find gives an empty key.
std::string ocrSaveVariableKey(const AutoAction& action, const VariableKeyLookup& lookup)
{
    OCRSavePayload p = OCRSavePayload::decode(action.currentText());
    if (!p.variableName.empty())
        return p.variableName;
    // Calling an empty std::function throws, so a missing lookup ends here with an empty key, as
    // does a malformed identifier.
    if (!isUUIDText(p.variableId) || !lookup)
        return {};
    // Identifiers are kept in upper case; a UUID read in either case names the same variable.
    std::string id = p.variableId;
    for (char& c : id)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return lookup(id).value_or(std::string());
}

// The filters are read before setType, since currentOCRFilters goes by the action's current mode.
// Name, identifier and timeout come from the fresh payload, so the new action has no target yet.
void changeOCRModeToSaveVariable(AutoAction& action)
{
    OCRSavePayload p;
    p.filters = currentOCRFilters(action);
    action.setType(ActionType::ocr(OCRMode::saveVariable));
    action.text.push(p.encode());
}

}  // namespace zemblaro

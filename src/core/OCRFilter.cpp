/*
 * Holds the text form of the image filter settings. On reading, OCRFilterHeaderParser::apply
 * collects one key at a time, under current and older key names, and settings() then lays the
 * collected values over the defaults. On writing, headerLines turns the settings back into lines,
 * using current names only and leaving out a contrast that equals its default. Reading and writing
 * depend on the same raw names and default contrasts, so a change to either affects texts already
 * stored.
 */
#include "core/OCRFilter.h"

#include "core/NumberText.h"
#include "core/Unicode.h"

#include <cstdio>

namespace zemblaro {

// Accepts only the names rawValue writes; the older spellings "gray" and "colorPick" are
// understood by the header parser alone.
std::optional<OCRFilterKind> ocrFilterKindFromRaw(std::string_view raw)
{
    if (raw == "binary")
        return OCRFilterKind::binary;
    if (raw == "colorHSV")
        return OCRFilterKind::colorPickHSV;
    return std::nullopt;
}

std::string_view rawValue(OCRFilterKind kind)
{
    return kind == OCRFilterKind::binary ? "binary" : "colorHSV";
}

// The same numbers stand in none(). If only one place changed, headerLines would write an
// untouched contrast as if it had been edited.
double defaultContrast(OCRFilterKind kind)
{
    return kind == OCRFilterKind::binary ? 1.2 : 20.0;
}

const OCRFilterSettings& OCRFilterSettings::none()
{
    static const OCRFilterSettings value{
        std::nullopt, {{OCRFilterKind::binary, 1.2}, {OCRFilterKind::colorPickHSV, 20.0}}, std::nullopt, false, false};
    return value;
}

const OCRFilterSettings& OCRFilterSettings::defaults()
{
    return none();
}

// Uses find because operator[] would insert an entry and cannot be called on a const map.
double OCRFilterSettings::contrastOf(OCRFilterKind kind) const
{
    auto it = contrast.find(kind);
    return it == contrast.end() ? defaultContrast(kind) : it->second;
}

// With nothing selected the colour, flags and contrasts are not written either, so they are back
// at their defaults after the next decode.
std::vector<std::string> OCRFilterSettings::headerLines() const
{
    std::vector<std::string> lines;
    if (!selected)
        return lines;
    OCRFilterKind kind = *selected;
    // Must come before "@filterC", which carries no kind of its own and is read against the filter
    // selected so far.
    lines.push_back("@filter=" + std::string(rawValue(kind)));
    if (kind == OCRFilterKind::colorPickHSV) {
        if (pickedColor) {
            // Six digits and the ending NUL take seven bytes. The masks hold each part to two
            // digits: 300 & 0xFF is 44, written as 2C.
            char hex[8];
            std::snprintf(hex,
                          sizeof hex,
                          "%02X%02X%02X",
                          static_cast<unsigned>(pickedColor->r) & 0xFF,
                          static_cast<unsigned>(pickedColor->g) & 0xFF,
                          static_cast<unsigned>(pickedColor->b) & 0xFF);
            lines.push_back(std::string("@filterColor=") + hex);
        }
        if (shapeFilter)
            lines.push_back("@filterShape=1");
    }
    if (alsoOriginal)
        lines.push_back("@filterOrig=1");
    // Only the selected kind's contrast is written; binary at 1.2 gives no line, binary at 2 does.
    auto it = contrast.find(kind);
    if (it != contrast.end() && it->second != defaultContrast(kind))
        lines.push_back("@filterC=" + compactString(it->second));
    return lines;
}

std::optional<OCRColor> ocrColorFromHex(std::string_view value)
{
    // Horizontal white space only: a CR left by a CR LF text is not trimmed, so such a colour is
    // refused.
    std::string t = unicode::trimmedSpaces(value);
    // A view into t, so t has to stay alive until the digits are read.
    std::string_view v = t;
    if (!v.empty() && v.front() == '#')
        v.remove_prefix(1);
    if (v.size() != 6)
        return std::nullopt;
    // Each digit shifts the earlier ones up by four bits, so six fill 24 bits: "#FF8000" becomes
    // 0xFF8000, split below into 255, 128 and 0.
    unsigned rgb = 0;
    for (char c : v) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'f')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            d = c - 'A' + 10;
        else
            return std::nullopt;
        rgb = rgb * 16 + static_cast<unsigned>(d);
    }
    return OCRColor{
        static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF), static_cast<int>(rgb & 0xFF)};
}

// A known key answers true even when its value is unusable, so the line still counts as a header
// line. When a key is repeated, the later line generally replaces the earlier one.
bool OCRFilterHeaderParser::apply(std::string_view key, std::string_view value)
{
    if (key == "filter" || key == "preprocess") {
        if (value == "gray" || value == "binary")
            selected = OCRFilterKind::binary;
        else if (value == "colorPick" || value == "colorHSV")
            selected = OCRFilterKind::colorPickHSV;
        else
            selected.reset();
        // Set for an unknown value too, so that a "filter" line naming no known filter means no
        // filter and the older on/off keys cannot bring one back.
        selectedExplicit = true;
        return true;
    }
    // Needs a filter selected by an earlier line; without one the number is dropped.
    if (key == "filterC") {
        if (auto n = parseDecimal(value); n && selected)
            contrast[*selected] = *n;
        return true;
    }
    if (key == "filterColor") {
        pickedColor = ocrColorFromHex(value);
        return true;
    }
    if (key == "filterShape") {
        shapeFilter = value != "0";
        return true;
    }
    if (key == "filterOrig") {
        alsoOriginal = value != "0";
        return true;
    }
    if (key == "binaryC") {
        if (auto n = parseDecimal(value))
            contrast[OCRFilterKind::binary] = *n;
        return true;
    }
    // Fills the binary contrast only while it has no entry, whereas "binaryC" overwrites. With
    // binaryC=2 and grayC=3 the result is 2 in either order.
    if (key == "grayC") {
        if (auto n = parseDecimal(value); n && !contrast.count(OCRFilterKind::binary))
            contrast[OCRFilterKind::binary] = *n;
        return true;
    }
    if (key == "grayOn" || key == "binaryOn") {
        // Both kinds get an entry because settings() reads them with at(), which throws on a
        // missing key.
        if (!legacyEnabled)
            legacyEnabled
                = std::map<OCRFilterKind, bool>{{OCRFilterKind::binary, true}, {OCRFilterKind::colorPickHSV, false}};
        (*legacyEnabled)[OCRFilterKind::binary] = value != "0";
        return true;
    }
    // Accepted without effect, which keeps texts holding these keys from ending their header here.
    if (key == "invertC" || key == "invertOn")
        return true;
    return false;
}

// Starts from none() so that both kinds have a contrast even if the header named neither. The
// older on/off flags choose the filter only when no "filter" or "preprocess" line was read.
OCRFilterSettings OCRFilterHeaderParser::settings() const
{
    OCRFilterSettings s = OCRFilterSettings::none();
    s.selected = selected;
    if (!selectedExplicit && legacyEnabled) {
        if (legacyEnabled->at(OCRFilterKind::binary))
            s.selected = OCRFilterKind::binary;
        else if (legacyEnabled->at(OCRFilterKind::colorPickHSV))
            s.selected = OCRFilterKind::colorPickHSV;
        else
            s.selected.reset();
    }
    for (auto& [kind, value] : contrast)
        s.contrast[kind] = value;
    s.pickedColor = pickedColor;
    s.shapeFilter = shapeFilter;
    s.alsoOriginal = alsoOriginal;
    return s;
}

}  // namespace zemblaro

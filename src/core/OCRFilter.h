#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemblaro {

// The image filter applied to a capture before recognition or matching. What the filters do to
// pixels belongs to the vision folder; this is only their settings and header-line codec.
enum class OCRFilterKind
{
    binary,
    colorPickHSV
};

std::optional<OCRFilterKind> ocrFilterKindFromRaw(std::string_view raw);  // "binary", "colorHSV"
std::string_view rawValue(OCRFilterKind kind);
double defaultContrast(OCRFilterKind kind);  // 1.2 for binary, 20 for colorPickHSV

struct OCRColor
{
    int r = 0;
    int g = 0;
    int b = 0;
    bool operator==(const OCRColor&) const = default;
};

// A colour from six hexadecimal digits, optionally after one "#", with horizontal white space
// around it ignored; nothing for any other text.
std::optional<OCRColor> ocrColorFromHex(std::string_view text);

struct OCRFilterSettings
{
    std::optional<OCRFilterKind> selected;
    std::map<OCRFilterKind, double> contrast;
    std::optional<OCRColor> pickedColor;
    bool shapeFilter = false;
    bool alsoOriginal = false;

    // No filter, contrasts at their defaults. `none` and `defaults` are the same value.
    static const OCRFilterSettings& none();
    static const OCRFilterSettings& defaults();

    // The contrast of `kind`, or its default when there is no entry.
    double contrastOf(OCRFilterKind kind) const;

    // The filter header lines, in order (empty when nothing is selected).
    std::vector<std::string> headerLines() const;

    bool operator==(const OCRFilterSettings&) const = default;
};

// Reads the filter lines of a settings header. A codec starts each text with a fresh parser,
// offers it every key it does not know itself, and takes settings() at the end.
class OCRFilterHeaderParser
{
public:
    // Answers whether `key` (without "@") is a filter key; only then is the state changed.
    bool apply(std::string_view key, std::string_view value);
    OCRFilterSettings settings() const;

    std::optional<OCRFilterKind> selected;
    bool selectedExplicit = false;
    std::map<OCRFilterKind, double> contrast;
    std::optional<OCRColor> pickedColor;
    bool shapeFilter = false;
    bool alsoOriginal = false;
    std::optional<std::map<OCRFilterKind, bool>> legacyEnabled;
};

}  // namespace zemblaro

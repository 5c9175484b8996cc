/*
 * Gives typed access to shared settings held in a Preferences object. Readers check and clamp what
 * they find even though the setters do the same, so an entry that came into the file another way
 * still yields a usable value. Numbers, truth values and filter words each have their own rule for
 * what counts as valid, and a value that breaks it is replaced rather than reported.
 */
#include "core/Constants.h"

#include "core/NumberText.h"

#include <cmath>

namespace zemblaro::Constants {

namespace {

constexpr std::string_view kKeychainServiceFallback = "com.tolvanesoft.kestrix";

// The filter texts: "gray" and "colorPick" are older words, read but never written.
constexpr std::string_view kFilterGray = "gray";
constexpr std::string_view kFilterBinary = "binary";
constexpr std::string_view kFilterColorPick = "colorPick";
constexpr std::string_view kFilterColorHSV = "colorHSV";

std::string keyText(std::string_view key)
{
    return std::string(key);
}

// A whole number: a JSON integer, or a floating value without a fractional part that fits.
std::optional<std::int64_t> wholeNumber(const Preferences& prefs, std::string_view key)
{
    // Integers are taken directly, since passing them through a double could round those beyond
    // 2^53.
    if (auto i = prefs.integerValue(keyText(key)))
        return i;
    auto v = prefs.value(keyText(key));
    if (!v || !v->is_number_float())
        return std::nullopt;
    double d = v->get<double>();
    // 80.0 passes and 80.5 does not. Infinity equals its own truncation, so it needs the separate
    // finite test.
    if (!std::isfinite(d) || d != std::trunc(d))
        return std::nullopt;
    return truncatedInteger(d);
}

double nonNegativeDouble(const Preferences& prefs, std::string_view key)
{
    auto v = prefs.doubleValue(keyText(key));
    // Written as a negated comparison so that NaN, which compares false with everything, also
    // reads as 0.
    if (!v || !(*v > 0))
        return 0;
    return *v;
}

void setNonNegativeDouble(double value, std::string_view key, Preferences& prefs)
{
    // JSON has no infinity, so only a finite positive value is kept.
    prefs.set(keyText(key), std::isfinite(value) && value > 0 ? value : 0.0);
}

}  // namespace

bool boolForKey(std::string_view key, const Preferences& prefs)
{
    return prefs.boolValue(keyText(key)).value_or(false);
}

bool hideWindowOnRun(const Preferences& prefs)
{
    return boolForKey(kHideWindowOnRunKey, prefs);
}

bool isLogOpen(const Preferences& prefs)
{
    return boolForKey(kIsLogOpenKey, prefs);
}

std::int64_t clickHoldMs(const Preferences& prefs)
{
    auto v = wholeNumber(prefs, kClickHoldMsKey);
    if (!v)
        return kDefaultClickHoldMs;
    return *v < 0 ? 0 : *v;
}

void setClickHoldMs(double entry, Preferences& prefs)
{
    // Starting from the default lets each rejected entry fall through to it: 80.5, NaN and a
    // number too large for 64 bits store 120, while -5 stores 0 and 200 stores 200.
    std::int64_t stored = kDefaultClickHoldMs;
    if (std::isfinite(entry) && entry == std::trunc(entry)) {
        if (auto whole = truncatedInteger(entry))
            stored = *whole < 0 ? 0 : *whole;
    }
    prefs.set(keyText(kClickHoldMsKey), stored);
}

std::optional<OCRFilterKind> defaultOCRFilter(const Preferences& prefs)
{
    auto text = prefs.stringValue(keyText(kDefaultOCRFilterKey));
    if (!text)
        return std::nullopt;
    // Reading an older word does not rewrite it; it stays in the preferences until the setter next
    // runs.
    if (*text == kFilterGray || *text == kFilterBinary)
        return OCRFilterKind::binary;
    if (*text == kFilterColorPick || *text == kFilterColorHSV)
        return OCRFilterKind::colorPickHSV;
    return std::nullopt;
}

void setDefaultOCRFilter(std::optional<OCRFilterKind> kind, Preferences& prefs)
{
    // Absence of the key is how "no filter" is stored, and the reader answers nothing for a
    // missing entry.
    if (!kind) {
        prefs.remove(keyText(kDefaultOCRFilterKey));
        return;
    }
    std::string_view text = *kind == OCRFilterKind::binary ? kFilterBinary : kFilterColorHSV;
    prefs.set(keyText(kDefaultOCRFilterKey), std::string(text));
}

double defaultActionDelay(const Preferences& prefs)
{
    return nonNegativeDouble(prefs, kDefaultActionDelayKey);
}

void setDefaultActionDelay(double seconds, Preferences& prefs)
{
    setNonNegativeDouble(seconds, kDefaultActionDelayKey, prefs);
}

double maxRandomDelay(const Preferences& prefs)
{
    return nonNegativeDouble(prefs, kMaxRandomDelayKey);
}

void setMaxRandomDelay(double seconds, Preferences& prefs)
{
    setNonNegativeDouble(seconds, kMaxRandomDelayKey, prefs);
}

const std::string& keychainService()
{
    // Built on the first call, which the language makes safe between threads; the reference stays
    // valid until the program's static objects are destroyed.
    static const std::string service(kKeychainServiceFallback);
    return service;
}

}  // namespace zemblaro::Constants

/*
 * Normalises, splits, trims and lower-cases UTF-8 text with ICU's help. The text is decoded into
 * an ICU string or into code points, worked on there and encoded again. Broken input is not
 * treated alike everywhere: nfc() hands it back untouched, while codePoints(), and trimming
 * through it, puts U+FFFD in its place.
 */
#include "core/Unicode.h"

#include <memory>
#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace zemblaro::unicode {

namespace {

icu::UnicodeString fromUtf8(std::string_view text)
{
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& s)
{
    std::string out;
    s.toUTF8String(out);
    return out;
}

}  // namespace

bool isValidUtf8(std::string_view text)
{
    int32_t i = 0;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    auto length = static_cast<int32_t>(text.size());
    while (i < length) {
        UChar32 c;
        // U8_NEXT moves i past one sequence and sets c negative for an ill-formed one, such as a
        // lone 0x80.
        U8_NEXT(s, i, length, c);
        if (c < 0)
            return false;
    }
    return true;
}

std::string nfc(std::string_view text)
{
    // The conversion to an ICU string would replace broken bytes, so invalid text has to leave
    // before it.
    if (!isValidUtf8(text))
        return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return std::string(text);
    auto source = fromUtf8(text);
    if (normalizer->isNormalized(source, status) && U_SUCCESS(status))
        return std::string(text);
    // isNormalized() may have left a failure here, and ICU calls do nothing when handed a failed
    // status.
    status = U_ZERO_ERROR;
    icu::UnicodeString result = normalizer->normalize(source, status);
    if (U_FAILURE(status))
        return std::string(text);
    return toUtf8(result);
}

std::vector<std::string> graphemeClusters(std::string_view text)
{
    std::vector<std::string> out;
    if (text.empty())
        return out;
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    auto source = fromUtf8(text);
    if (U_FAILURE(status) || !it) {
        // Without a break iterator each code point stands alone, so a letter and its combining
        // mark come apart.
        for (char32_t c : codePoints(text))
            out.push_back(utf8(c));
        return out;
    }
    // The iterator refers to `source` rather than owning it, so `source` must stay alive and
    // unchanged through the loop.
    it->setText(source);
    int32_t start = it->first();
    // Boundaries are UTF-16 offsets: e, U+0301, x gives 0, 2, 3 and so the pieces 0-2 and 2-3.
    for (int32_t end = it->next(); end != icu::BreakIterator::DONE; start = end, end = it->next())
        out.push_back(toUtf8(source.tempSubStringBetween(start, end)));
    return out;
}

std::u32string codePoints(std::string_view text)
{
    std::u32string out;
    int32_t i = 0;
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    auto length = static_cast<int32_t>(text.size());
    while (i < length) {
        UChar32 c;
        U8_NEXT(s, i, length, c);
        out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    }
    return out;
}

std::string utf8(char32_t codePoint)
{
    std::string out;
    auto c = static_cast<uint32_t>(codePoint);
    // Surrogates and values above 0x10FFFF have no UTF-8 form.
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        c = 0xFFFD;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        // U+00E9 becomes 0xC3 0xA9: 0xE9 >> 6 is 3, and 0xE9 & 0x3F is 0x29.
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return out;
}

std::string utf8(std::u32string_view text)
{
    std::string out;
    for (char32_t c : text)
        out += utf8(c);
    return out;
}

bool isNewline(char32_t c)
{
    return c == U'\n' || c == U'\r' || c == 0x0B || c == 0x0C || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isWhitespaceOrNewline(char32_t c)
{
    return isNewline(c) || u_isUWhiteSpace(static_cast<UChar32>(c));
}

bool isWhitespace(char32_t c)
{
    return c == U'\t' || (!isNewline(c) && u_isUWhiteSpace(static_cast<UChar32>(c)));
}

namespace {

template <typename Pred> std::string trimWith(std::string_view text, Pred pred)
{
    auto cps = codePoints(text);
    std::size_t b = 0, e = cps.size();
    while (b < e && pred(cps[b]))
        ++b;
    while (e > b && pred(cps[e - 1]))
        --e;
    // Only valid text takes this shortcut; broken text is encoded again below even when nothing
    // was trimmed.
    if (b == 0 && e == cps.size() && isValidUtf8(text))
        return std::string(text);
    // When every character was trimmed, b equals e and the result is empty.
    return utf8(std::u32string_view(cps).substr(b, e - b));
}

}  // namespace

std::string trimmed(std::string_view text)
{
    return trimWith(text, isWhitespaceOrNewline);
}

std::string trimmedSpaces(std::string_view text)
{
    return trimWith(text, isWhitespace);
}

std::string lowercased(std::string_view text)
{
    auto s = fromUtf8(text);
    // Mapping the whole string allows for results that grow: U+0130 becomes i followed by U+0307.
    s.toLower(icu::Locale::getRoot());
    return toUtf8(s);
}

}  // namespace zemblaro::unicode

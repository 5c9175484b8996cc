/*
 * Measures JSON text without parsing it: one pass tracks the bracket depth and counts values, and
 * stops as soon as either limit is passed. Outside strings it jumps between quotes, commas and
 * brackets; inside a string it looks only for the closing quote and backslashes, so brackets in
 * strings do not count. It does not check that the text is well-formed.
 */
#include "core/JsonDepth.h"

#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zemblaro {

namespace {

bool isSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// The SSE2 comparisons in nextOutside must cover the same six characters, or block and tail would
// disagree.
bool mattersOutside(char c)
{
    return c == '"' || c == ',' || c == '[' || c == ']' || c == '{' || c == '}';
}

// The first position from `at` on that holds a byte which matters outside strings, or `size`.
std::size_t nextOutside(const char* p, std::size_t at, std::size_t size)
{
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i comma = _mm_set1_epi8(',');
    const __m128i openSquare = _mm_set1_epi8('[');
    const __m128i closeSquare = _mm_set1_epi8(']');
    const __m128i openCurly = _mm_set1_epi8('{');
    const __m128i closeCurly = _mm_set1_epi8('}');
    // The condition keeps each 16-byte load within the text. With 20 bytes, one block is loaded
    // and the loop below checks the last four.
    for (; at + 16 <= size; at += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
        const __m128i brackets
            = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, openSquare), _mm_cmpeq_epi8(chunk, closeSquare)),
                           _mm_or_si128(_mm_cmpeq_epi8(chunk, openCurly), _mm_cmpeq_epi8(chunk, closeCurly)));
        const __m128i hit
            = _mm_or_si128(brackets, _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, comma)));
        // Bit i of the mask stands for byte i, so the lowest set bit is the first hit: mask
        // 0b101000 gives at + 3. The count is undefined for 0, which the test excludes.
        if (const int mask = _mm_movemask_epi8(hit))
            return at + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    while (at < size && !mattersOutside(p[at]))
        ++at;
    return at;
}

// The first position from `at` on that holds a quote or a backslash, or `size`.
std::size_t nextInString(const char* p, std::size_t at, std::size_t size)
{
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    for (; at + 16 <= size; at += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
        const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash));
        if (const int mask = _mm_movemask_epi8(hit))
            return at + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    while (at < size && p[at] != '"' && p[at] != '\\')
        ++at;
    return at;
}

}  // namespace

JsonScan scanJson(std::string_view text, std::size_t maxDepth, std::size_t maxNodes)
{
    JsonScan scan;
    const char* p = text.data();
    const std::size_t size = text.size();
    std::size_t depth = 0;
    // The outermost value, then one for each comma and one for the first element of every array
    // or object that has any.
    scan.values = 1;
    // With maxNodes 3, "[1,2,3]" counts 1 for the array, 2 for its first element, then 3 and 4 at
    // the commas, and the fourth stops the scan.
    auto countValue = [&] {
        if (++scan.values > maxNodes)
            scan.tooManyNodes = true;
        return !scan.tooManyNodes;
    };
    // The outermost value is counted without countValue, so a limit of zero needs its own test.
    if (maxNodes == 0) {
        scan.tooManyNodes = true;
        return scan;
    }
    std::size_t at = nextOutside(p, 0, size);
    while (at < size) {
        switch (p[at]) {
        case '"':
            // To the closing quote, stepping over each escaped character.
            at = nextInString(p, at + 1, size);
            // In "a\"b" the backslash is at 2, so the search resumes at 4, past the escaped quote.
            // A backslash at the very end continues from size instead of beyond it.
            while (at < size && p[at] == '\\')
                at = nextInString(p, at + 2 > size ? size : at + 2, size);
            if (at < size)
                ++at;
            break;
        case ',':
            if (!countValue())
                return scan;
            ++at;
            break;
        case '[':
        case '{': {
            // The limit is inclusive: with maxDepth 2, "[[" passes and a third bracket stops the
            // scan.
            if (++depth > maxDepth) {
                scan.tooDeep = true;
                return scan;
            }
            ++at;
            // Looks ahead with its own index, so the first element is still scanned normally. "[]"
            // counts one value, "[1]" two.
            std::size_t next = at;
            while (next < size && isSpace(p[next]))
                ++next;
            if (next < size && p[next] != ']' && p[next] != '}' && !countValue())
                return scan;
            break;
        }
        default:
            // A stray closing bracket is the parser's to refuse.
            if (depth > 0)
                --depth;
            ++at;
            break;
        }
        at = nextOutside(p, at, size);
    }
    return scan;
}

bool jsonDepthWithin(std::string_view text, std::size_t maxDepth)
{
    // The largest possible node limit leaves depth as the only deciding limit.
    return !scanJson(text, maxDepth, std::numeric_limits<std::size_t>::max()).tooDeep;
}

}  // namespace zemblaro

/*
 * Compares texts by the parts of their characters, so that a slightly misread Hangul syllable
 * costs little. score slides a window over the recognised text and rates each stretch with
 * similarity, which turns both sides into codes through jamoCodes and divides their
 * weightedDistance by the longer code length. findRange is a separate, stricter path: it compares
 * cluster by cluster and uses no costs. The number ranges of the codes tell initials, vowels,
 * finals and other characters apart, and the cost functions depend on them.
 */
#include "vision/FuzzyOCRMatch.h"

#include "core/Unicode.h"

#include <algorithm>

namespace zemblaro::FuzzyOCRMatch {

namespace {

constexpr char32_t kHangulFirst = 0xAC00;
constexpr char32_t kHangulLast = 0xD7A3;

// The same offset that jamoCodes adds, so the letters in the table meet the codes of real text.
constexpr int other(char c)
{
    return static_cast<int>(c) + 1000;
}

// `scalar` is set only when the result is true. A syllable spelled as separate jamo has several
// scalars and is refused.
bool isSyllable(const std::string& cluster, char32_t& scalar)
{
    std::u32string cps = unicode::codePoints(cluster);
    if (cps.size() != 1 || cps[0] < kHangulFirst || cps[0] > kHangulLast)
        return false;
    scalar = cps[0];
    return true;
}

struct Jamo
{
    int initial;
    int vowel;
    int final;
};

// Needs a scalar that passed isSyllable. The block is ordered by initial, then 21 vowels, then 28
// finals counting none, and 588 is 21 * 28. For 한 (U+D55C) the offset is 10588, which gives
// initial 18, vowel 0 and final 4.
Jamo decompose(char32_t scalar)
{
    int s = static_cast<int>(scalar - kHangulFirst);
    return Jamo{s / 588, (s / 28) % 21, s % 28};
}

int group(int code)
{
    if (code < 100)
        return 0;
    if (code < 200)
        return 1;
    if (code < 300)
        return 2;
    return 3;
}

// 11 is ㅇ as an initial and 221 is ㅇ as a final; dropping or adding either is cheaper than any
// other code.
double indelCost(int code)
{
    if (code == 11)
        return 0.4;
    if (code == 221)
        return 0.5;
    return 1.0;
}

// 1065 to 1090 are A to Z with the offset of 1000; letters beyond ASCII are not folded.
int foldCase(int code)
{
    return code >= 1065 && code <= 1090 ? code + 32 : code;
}

double substitutionCost(int a, int b)
{
    if (a == b)
        return 0;
    if (group(a) != group(b))
        return 1.0;
    const auto& table = confusionCosts();
    // The table's keys have the smaller code first, so the pair is sorted before the search and
    // the cost is the same in both directions.
    auto it = table.find(ShapeConfusionPair{std::min(a, b), std::max(a, b)});
    if (it != table.end())
        return it->second;
    if (a < 1000 || b < 1000)
        return 1.0;
    // Reached only for characters outside the Hangul codes that the table does not pair: S for s
    // costs 0.1, S for T costs 1.
    return foldCase(a) == foldCase(b) ? 0.1 : 1.0;
}

// Removes only the plain space. Tabs and line breaks stay and count in score's positions, although
// jamoCodes gives them no codes.
std::string withoutSpaces(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != ' ')
            out.push_back(c);
    }
    return out;
}

std::string joined(const std::vector<std::string>& clusters, std::size_t from, std::size_t count)
{
    std::string out;
    for (std::size_t i = from; i < from + count; ++i)
        out += clusters[i];
    return out;
}

}  // namespace

const std::map<ShapeConfusionPair, double>& confusionCosts()
{
    static const std::map<ShapeConfusionPair, double> table = [] {
        const struct
        {
            int first;
            int second;
            double cost;
        } rows[] = {
            {6, 7, 0.2},
            {6, 17, 0.25},
            {7, 17, 0.2},
            {0, 15, 0.2},
            {3, 16, 0.2},
            {12, 14, 0.2},
            {2, 5, 0.3},
            {11, 18, 0.3},
            {0, 1, 0.15},
            {7, 8, 0.15},
            {9, 10, 0.15},
            {3, 4, 0.15},
            {12, 13, 0.15},
            {100, 102, 0.2},
            {104, 106, 0.2},
            {108, 112, 0.2},
            {113, 117, 0.2},
            {101, 103, 0.2},
            {105, 107, 0.2},
            {118, 119, 0.25},
            {100, 104, 0.4},
            {108, 113, 0.4},
            {101, 105, 0.3},
            {103, 107, 0.3},
            {118, 120, 0.4},
            {109, 114, 0.4},
            {100, 120, 0.45},
            {201, 224, 0.2},
            {207, 225, 0.2},
            {217, 226, 0.2},
            {221, 227, 0.3},
            {204, 208, 0.3},
            {216, 217, 0.25},
            {216, 221, 0.3},
            {201, 202, 0.15},
            {219, 220, 0.15},
            {other('0'), other('O'), 0.2},
            {other('0'), other('o'), 0.25},
            {other('O'), other('o'), 0.1},
            {other('I'), other('l'), 0.2},
            {other('1'), other('l'), 0.2},
            {other('1'), other('I'), 0.2},
            {other('5'), other('S'), 0.2},
            {other('5'), other('s'), 0.3},
            {other('8'), other('B'), 0.2},
            {other('2'), other('Z'), 0.3},
            {other('2'), other('z'), 0.3},
            {other('6'), other('G'), 0.3},
            {other('0'), other('D'), 0.3},
            {other('c'), other('e'), 0.4},
            {other('u'), other('v'), 0.4},
            {other('i'), other('j'), 0.4},
            {other('h'), other('n'), 0.4},
        };
        std::map<ShapeConfusionPair, double> t;
        for (const auto& r : rows)
            t.emplace(ShapeConfusionPair{std::min(r.first, r.second), std::max(r.first, r.second)}, r.cost);
        return t;
    }();
    return table;
}

std::vector<int> jamoCodes(std::string_view text)
{
    std::vector<int> codes;
    for (const std::string& cluster : unicode::graphemeClusters(text)) {
        char32_t scalar;
        if (isSyllable(cluster, scalar)) {
            Jamo j = decompose(scalar);
            codes.push_back(j.initial);
            codes.push_back(100 + j.vowel);
            // A final of 0 means there is none: 가 gives 0, 100 and 각 gives 0, 100, 201. A lost
            // final is therefore a deletion, not a substitution.
            if (j.final != 0)
                codes.push_back(200 + j.final);
            continue;
        }
        // A character is white space by its first scalar, so a space carrying combining marks
        // gives no codes either; any other character gives every scalar it holds.
        std::u32string scalars = unicode::codePoints(cluster);
        if (scalars.empty() || unicode::isWhitespaceOrNewline(scalars.front()))
            continue;
        for (char32_t c : scalars)
            codes.push_back(static_cast<int>(c) + 1000);
    }
    return codes;
}

double weightedDistance(const std::vector<int>& a, const std::vector<int>& b)
{
    if (a.empty() || b.empty()) {
        double sum = 0;
        for (int c : a.empty() ? b : a)
            sum += indelCost(c);
        return sum;
    }
    // Two rows of the edit distance table are enough. previous[j] is the cost of turning the codes
    // of `a` handled so far into the first j codes of `b`; after the swap the finished row is
    // always in `previous`.
    std::vector<double> previous(b.size() + 1), current(b.size() + 1);
    previous[0] = 0;
    for (std::size_t j = 0; j < b.size(); ++j)
        previous[j + 1] = previous[j] + indelCost(b[j]);
    for (int ca : a) {
        current[0] = previous[0] + indelCost(ca);
        for (std::size_t j = 0; j < b.size(); ++j) {
            double diagonal = previous[j] + substitutionCost(ca, b[j]);
            double left = current[j] + indelCost(b[j]);
            double above = previous[j + 1] + indelCost(ca);
            current[j + 1] = std::min({diagonal, left, above});
        }
        std::swap(previous, current);
    }
    return previous[b.size()];
}

double similarity(std::string_view a, std::string_view b)
{
    std::vector<int> ca = jamoCodes(a), cb = jamoCodes(b);
    if (ca.empty() && cb.empty())
        return 1;
    if (ca.empty() || cb.empty())
        return 0;
    // No step costs more than 1, so the distance cannot exceed the longer length and the result
    // stays between 0 and 1. 한 against 안 differs by one substitution of 0.3 in three codes, which
    // gives 0.9.
    return 1 - weightedDistance(ca, cb) / static_cast<double>(std::max(ca.size(), cb.size()));
}

std::optional<Range> findRange(std::string_view needle, std::string_view haystack)
{
    std::vector<std::string> n = unicode::graphemeClusters(needle);
    std::vector<std::string> h = unicode::graphemeClusters(haystack);
    if (n.empty())
        return Range{0, 0};
    if (h.size() < n.size())
        return std::nullopt;
    // The leftmost match wins. Clusters are paired one to one, so a missing or extra character is
    // not forgiven, and spaces count here, unlike in score.
    for (std::size_t s = 0; s + n.size() <= h.size(); ++s) {
        bool usedSlack = false;
        bool ok = true;
        for (std::size_t i = 0; i < n.size() && ok; ++i) {
            if (n[i] == h[s + i])
                continue;
            char32_t x, y;
            if (usedSlack || !isSyllable(n[i], x) || !isSyllable(h[s + i], y)) {
                ok = false;
                break;
            }
            Jamo jx = decompose(x), jy = decompose(y);
            // 한 and 안 differ in the initial alone and pass; 한 and 언 differ in initial and vowel
            // and fail. The one allowance covers the whole needle, not each syllable.
            int differing = (jx.initial != jy.initial) + (jx.vowel != jy.vowel) + (jx.final != jy.final);
            if (differing != 1)
                ok = false;
            usedSlack = true;
        }
        if (ok)
            return Range{s, s + n.size()};
    }
    return std::nullopt;
}

std::pair<double, Range> score(std::string_view recognised, std::string_view target)
{
    std::string a = withoutSpaces(recognised);
    std::string b = withoutSpaces(target);
    // An empty target scores 0 here, where similarity would give 1 for two empty texts.
    if (b.empty())
        return {0.0, Range{0, 0}};
    std::vector<std::string> ac = unicode::graphemeClusters(a);
    std::size_t n = unicode::graphemeClusters(b).size();
    if (n >= ac.size())
        return {similarity(a, b), Range{0, ac.size()}};
    double best = 0;
    Range bestRange{0, n};
    // Stretches one character shorter or longer than the target are tried too, for characters read
    // as one or split in two, but never an empty stretch. A target of 3 in a text of 10 tries
    // lengths 2, 3 and 4, at most 24 comparisons.
    std::size_t shortest = std::max<std::size_t>(n > 0 ? n - 1 : 0, 1);
    std::size_t longest = std::min(n + 1, ac.size());
    for (std::size_t length = shortest; length <= longest; ++length) {
        for (std::size_t start = 0; start + length <= ac.size(); ++start) {
            double s = similarity(joined(ac, start, length), b);
            // Strictly greater, so among equal scores the shortest, leftmost stretch stays. If
            // nothing scores above 0, the range remains the first n characters.
            if (s > best) {
                best = s;
                bestRange = Range{start, start + length};
            }
            // A practically exact match ends the search, which saves the remaining comparisons.
            if (s >= 0.999)
                return {s, Range{start, start + length}};
        }
    }
    return {best, bestRange};
}

}  // namespace zemblaro::FuzzyOCRMatch

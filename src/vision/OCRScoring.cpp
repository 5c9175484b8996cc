/*
 * Turns recognised lines and a search text into scored candidates, picks the best one, and offers
 * helpers for click positions and image thumbnails. Lines are first put in reading order, because
 * neighbours are looked for only at consecutive positions. Single readings and runs of joined
 * lines are then matched against the keywords, and the match range is mapped back to a part of the
 * line's box. Ranges count grapheme clusters without spaces, a unit that matching, length checks
 * and boxes must share. The functions keep no state between calls.
 */
#include "vision/OCRScoring.h"

#include "core/Unicode.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <tuple>

namespace zemblaro::OCRScoring {

namespace {

using FuzzyOCRMatch::Range;

constexpr const char* kFullWidthComma = "\xEF\xBC\x8C";  // U+FF0C

// Drops only the ASCII space, the same character nonSpaceCharacterCount and matchBox skip.
// Removing tabs here as well would shift the ranges against the positions counted there. Working
// by bytes is fine, since a space byte never occurs inside a longer UTF-8 sequence.
std::string withoutSpaces(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        if (c != ' ')
            out.push_back(c);
    return out;
}

double midY(const Rect& r)
{
    return r.y + r.height / 2;
}

Rect unionOf(const Rect& a, const Rect& b)
{
    const double x0 = std::min(a.minX(), b.minX());
    const double y0 = std::min(a.minY(), b.minY());
    const double x1 = std::max(a.maxX(), b.maxX());
    const double y1 = std::max(a.maxY(), b.maxY());
    return Rect{x0, y0, x1 - x0, y1 - y0};
}

std::size_t rangeLength(const std::optional<Range>& range)
{
    return range ? range->upper - range->lower : 0;
}

// Scores one text and measures what surrounds the match. For keyword "OK" and text "OK!", the
// count is 3 and the matched length 2, so extraLength is 1. With exactLength the score drops to 0,
// because 3 differs from 2, although range and box are still filled in.
ScoredOCRCandidate scored(std::string text, const Rect& box, std::string_view searchText, bool fuzzy, bool exactLength)
{
    KeywordMatch m = bestKeywordMatch(text, searchText, fuzzy);
    ScoredOCRCandidate c;
    const std::size_t count = nonSpaceCharacterCount(text);
    c.score = m.score;
    if (exactLength && count != nonSpaceCharacterCount(m.keyword))
        c.score = 0;
    const std::size_t matched = rangeLength(m.range);
    // The sizes are unsigned, so a plain subtraction would wrap if the range were longer than the
    // count. Without a range the whole text counts as extra.
    c.extraLength = count > matched ? count - matched : 0;
    c.matchBox = matchBox(box, text, m.range);
    c.box = box;
    c.keyword = std::move(m.keyword);
    // The text is moved last, as the count and the match box still read it.
    c.text = std::move(text);
    return c;
}

// A total order key of one observation, so that equal input sets sort the same whatever their
// order.
auto orderKey(const OCRObservation& o)
{
    // The tuple holds references, so the observations must stay in place while keys are compared.
    return std::tie(o.box.y, o.box.x, o.box.height, o.box.width, o.candidates);
}

}  // namespace

// Splits at ASCII and full-width commas and drops empty pieces, but keeps the blanks: "OK,, Yes"
// gives "OK" and " Yes".
std::vector<std::string> splitSearchTerms(std::string_view text)
{
    std::vector<std::string> pieces;
    std::string current;
    std::size_t i = 0;
    const std::string_view wide(kFullWidthComma);
    while (i < text.size()) {
        if (text[i] == ',') {
            // substr shortens itself at the end of the text, so the three-byte comparison cannot
            // read past it.
            ++i;
        } else if (text.substr(i, wide.size()) == wide) {
            i += wide.size();
        } else {
            current.push_back(text[i++]);
            continue;
        }
        if (!current.empty())
            pieces.push_back(std::move(current));
        // A moved-from string has an unspecified value, so it is cleared before the next piece.
        current.clear();
    }
    if (!current.empty())
        pieces.push_back(std::move(current));
    return pieces;
}

std::vector<std::string> ocrKeywords(std::string_view searchText)
{
    std::vector<std::string> keywords;
    for (const std::string& piece : splitSearchTerms(searchText)) {
        std::string trimmed = unicode::trimmedSpaces(piece);
        if (!trimmed.empty())
            keywords.push_back(std::move(trimmed));
    }
    // The list is never empty: a search text of commas and spaces alone is used whole as its own
    // keyword, and an empty text gives one empty keyword.
    if (keywords.empty())
        keywords.emplace_back(searchText);
    return keywords;
}

std::size_t nonSpaceCharacterCount(std::string_view text)
{
    std::size_t count = 0;
    for (const std::string& cluster : unicode::graphemeClusters(text))
        if (cluster != " ")
            ++count;
    return count;
}

// Finds the first occurrence by comparing whole clusters, so a letter does not match the same
// letter with a combining accent. Case matters. Only the keyword is stripped of spaces here; the
// caller strips the text, or spaces would break matches and be counted in the range. "As" in
// "SaveAs" gives the range 4 to 6.
KeywordMatch exactKeywordMatch(std::string_view text, std::string_view keyword)
{
    KeywordMatch result;
    const std::vector<std::string> k = unicode::graphemeClusters(withoutSpaces(keyword));
    if (k.empty())
        return result;
    const std::vector<std::string> t = unicode::graphemeClusters(text);
    if (t.size() < k.size())
        return result;
    for (std::size_t s = 0; s + k.size() <= t.size(); ++s) {
        if (std::equal(k.begin(), k.end(), t.begin() + static_cast<std::ptrdiff_t>(s))) {
            result.score = 1;
            result.range = Range{s, s + k.size()};
            return result;
        }
    }
    return result;
}

// Tries each keyword and keeps the highest score; on a tie the earlier keyword stays. In fuzzy
// mode a range from findRange counts as a full match, and only without one is the similarity score
// used.
KeywordMatch bestKeywordMatch(std::string_view recognised, std::string_view searchText, bool fuzzy)
{
    const std::string t = withoutSpaces(recognised);
    std::optional<KeywordMatch> best;
    for (const std::string& k : ocrKeywords(searchText)) {
        KeywordMatch m;
        if (!fuzzy) {
            m = exactKeywordMatch(t, k);
        } else if (auto found = FuzzyOCRMatch::findRange(k, t)) {
            m.score = 1;
            m.range = found;
        } else {
            // The two fuzzy calls take their arguments in opposite order: findRange wants the
            // keyword first, score the recognised text.
            auto [similarity, stretch] = FuzzyOCRMatch::score(t, k);
            m.score = similarity;
            m.range = stretch;
        }
        // Set after the branches, because exactKeywordMatch replaces the whole result.
        m.keyword = k;
        if (!best || m.score > best->score)
            best = std::move(m);
    }
    return best ? *best : KeywordMatch{};
}

// Cuts the matched part out of the box, treating all clusters, spaces included, as equally wide.
// For "Go to" and the range 2 to 4, the positions are 0, 1, 3, 4, so start is 3 and end is 5 of 5
// clusters. A box 100 wide then gives a part 40 wide, starting 60 from the left.
Rect matchBox(const Rect& box, std::string_view text, const std::optional<Range>& range)
{
    if (!range || range->upper <= range->lower)
        return box;
    const std::vector<std::string> clusters = unicode::graphemeClusters(text);
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < clusters.size(); ++i)
        if (clusters[i] != " ")
            positions.push_back(i);
    // A range reaching past the text's non-space clusters cannot be mapped, so the whole box is
    // used.
    if (positions.size() < range->upper)
        return box;
    const std::size_t start = positions[range->lower];
    const std::size_t end = positions[range->upper - 1] + 1;
    const std::size_t total = clusters.size();
    if (start == 0 && end == total)
        return box;
    const double t = static_cast<double>(total);
    return Rect{box.x + box.width * static_cast<double>(start) / t,
                box.y,
                box.width * static_cast<double>(end - start) / t,
                box.height};
}

// Measures against the smaller height: boxes 20 and 10 high may have centres up to 5 apart.
bool onSameLine(const Rect& a, const Rect& b)
{
    return std::abs(midY(a) - midY(b)) <= 0.5 * std::min(a.height, b.height);
}

// Meant for comparing two boxes, not as a sort order. Being on the same line does not carry over
// from pair to pair, so three boxes can form a circle; inReadingOrder sorts in two steps instead.
bool readsBefore(const Rect& a, const Rect& b)
{
    if (onSameLine(a, b))
        return a.minX() < b.minX();
    return midY(a) < midY(b);
}

// Directional: a is the left box. The lower limit means b may overlap a but not start left of it;
// the upper one allows a gap of twice a's height, 40 for a height of 20. A box of height 0 is
// adjacent to nothing.
bool adjacent(const Rect& a, const Rect& b)
{
    if (!(std::abs(midY(b) - midY(a)) < 0.7 * std::min(a.height, b.height)))
        return false;
    const double gap = b.minX() - a.maxX();
    return gap >= -a.width && gap <= 2 * a.height;
}

std::vector<OCRObservation> inReadingOrder(std::vector<OCRObservation> observations)
{
    std::vector<std::size_t> order(observations.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    const auto byCentre = [&](std::size_t i, std::size_t j) {
        const Rect& a = observations[i].box;
        const Rect& b = observations[j].box;
        if (midY(a) != midY(b))
            return midY(a) < midY(b);
        return orderKey(observations[i]) < orderKey(observations[j]);
    };
    // Sorting indices keeps the observations in place, which orderKey needs and which lets each be
    // moved out once at the end.
    std::stable_sort(order.begin(), order.end(), byCentre);

    std::vector<OCRObservation> result;
    result.reserve(observations.size());
    std::size_t lineStart = 0;
    while (lineStart < order.size()) {
        const Rect& first = observations[order[lineStart]].box;
        std::size_t lineEnd = lineStart + 1;
        // Each box is compared with the topmost of its line, not with the previous one, so a
        // slanting row cannot pull in everything below it. With heights of 10 and centres at 0, 4
        // and 8, the third box starts a new line.
        while (lineEnd < order.size() && onSameLine(first, observations[order[lineEnd]].box))
            ++lineEnd;
        const auto begin = order.begin() + static_cast<std::ptrdiff_t>(lineStart);
        const auto end = order.begin() + static_cast<std::ptrdiff_t>(lineEnd);
        std::stable_sort(begin, end, [&](std::size_t i, std::size_t j) {
            const Rect& a = observations[i].box;
            const Rect& b = observations[j].box;
            if (a.minX() != b.minX())
                return a.minX() < b.minX();
            return orderKey(observations[i]) < orderKey(observations[j]);
        });
        for (auto it = begin; it != end; ++it)
            result.push_back(std::move(observations[*it]));
        lineStart = lineEnd;
    }
    return result;
}

// Gives all readings of single lines first, then joins of two or three neighbours from their first
// readings. Adjacent lines "Save", "As" and "PDF" add "SaveAs", "SaveAsPDF" and "AsPDF".
std::vector<ScoredOCRCandidate>
scoredOCRCandidates(const std::vector<OCRObservation>& input, std::string_view searchText, bool fuzzy, bool exactLength)
{
    const std::vector<OCRObservation> obs = inReadingOrder(input);
    const std::size_t count = obs.size();
    const auto adjacentAt = [&](std::size_t i, std::size_t j) {
        return adjacent(obs[i].box, obs[j].box);
    };

    std::vector<ScoredOCRCandidate> singles;
    for (std::size_t i = 0; i < count; ++i) {
        // A neighbour on either side rules out stand-alone, even one without readings.
        const bool before = i > 0 && adjacentAt(i - 1, i);
        const bool after = i + 1 < count && adjacentAt(i, i + 1);
        for (const std::string& reading : obs[i].candidates) {
            ScoredOCRCandidate c = scored(reading, obs[i].box, searchText, fuzzy, exactLength);
            c.standalone = c.extraLength == 0 && !before && !after;
            c.merged = false;
            singles.push_back(std::move(c));
        }
    }

    std::vector<ScoredOCRCandidate> merged;
    for (std::size_t i = 0; i < count; ++i) {
        if (obs[i].candidates.empty())
            continue;
        std::string text = obs[i].candidates.front();
        Rect box = obs[i].box;
        const bool before = i > 0 && adjacentAt(i - 1, i);
        for (std::size_t j = i + 1; j <= i + 2 && j < count; ++j) {
            // Tested against the box grown so far. A gap ends the run, since a later line can only
            // be joined through the ones between.
            if (!adjacent(box, obs[j].box))
                break;
            // A line without readings adds no text but still widens the box and bridges to the
            // next line.
            if (!obs[j].candidates.empty())
                text += obs[j].candidates.front();
            box = unionOf(box, obs[j].box);
            const bool after = j + 1 < count && adjacentAt(j, j + 1);
            ScoredOCRCandidate c = scored(text, box, searchText, fuzzy, exactLength);
            c.merged = true;
            c.standalone = c.extraLength == 0 && !before && !after;
            merged.push_back(std::move(c));
        }
    }

    singles.insert(singles.end(), std::make_move_iterator(merged.begin()), std::make_move_iterator(merged.end()));
    return singles;
}

// Scores within tieTolerance count as equal; then stand-alone wins, then fewer extra characters,
// then the earlier reading position. If none of these decides, the candidate listed first stays,
// so a single line beats a join.
std::optional<ScoredOCRCandidate> bestOCRCandidate(const std::vector<ScoredOCRCandidate>& candidates)
{
    if (candidates.empty())
        return std::nullopt;
    const ScoredOCRCandidate* best = &candidates.front();
    for (std::size_t i = 1; i < candidates.size(); ++i) {
        const ScoredOCRCandidate& c = candidates[i];
        bool replace;
        if (std::abs(c.score - best->score) > tieTolerance)
            replace = c.score > best->score;
        else if (c.standalone != best->standalone)
            replace = c.standalone;
        else if (c.extraLength != best->extraLength)
            replace = c.extraLength < best->extraLength;
        else
            replace = readsBefore(c.matchBox, best->matchBox);
        if (replace)
            best = &c;
    }
    return *best;
}

bool hasAcceptableOCRMatch(const std::vector<OCRObservation>& observations,
                           std::string_view searchText,
                           bool fuzzy,
                           bool requireStandalone,
                           bool exactLength)
{
    for (const ScoredOCRCandidate& c : scoredOCRCandidates(observations, searchText, fuzzy, exactLength))
        if (c.score >= acceptanceThreshold && (!requireStandalone || c.standalone))
            return true;
    return false;
}

bool containsOCRMatch(const std::vector<OCRObservation>& observations, std::string_view searchText, bool fuzzy)
{
    return hasAcceptableOCRMatch(observations, searchText, fuzzy, false, false);
}

// An empty list of texts matches nothing. Scoring is repeated for each text until one matches.
bool anyTriggerTextMatches(const std::vector<OCRObservation>& observations,
                           const std::vector<std::string>& searchTexts,
                           bool fuzzy)
{
    for (const std::string& text : searchTexts)
        if (containsOCRMatch(observations, text, fuzzy))
            return true;
    return false;
}

// Moves the rectangle by up to 5 percent of its size each way and keeps the size. For a width of
// 100, draws of 0, 0.5 and 1 shift x by -5, 0 and 5. The first draw is for x, the second for y; a
// rectangle without area is returned without drawing.
Rect jitteredClickRect(const Rect& rect, const std::function<double()>& uniform)
{
    const double dx = 0.05 * rect.width;
    const double dy = 0.05 * rect.height;
    if (!(dx > 0 && dy > 0))
        return rect;
    const double ux = std::clamp(uniform(), 0.0, 1.0);
    const double uy = std::clamp(uniform(), 0.0, 1.0);
    Rect shifted = rect;
    shifted.x += -dx + 2 * dx * ux;
    shifted.y += -dy + 2 * dy * uy;
    return shifted;
}

// Squeezes the image to 32 x 32 without keeping its proportions and returns 1024 bytes, row by
// row. The channels must be 8 bits deep, as the rows are copied as bytes.
std::optional<std::vector<std::uint8_t>> grayscaleThumbnail(const cv::Mat& image)
{
    if (image.empty())
        return std::nullopt;
    cv::Mat grey;
    switch (image.channels()) {
    case 4:
        cv::cvtColor(image, grey, cv::COLOR_BGRA2GRAY);
        break;
    case 3:
        cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
        break;
    case 1:
        // This shares the caller's pixels instead of copying them; resize writes to another
        // matrix, so the image stays unchanged.
        grey = image;
        break;
    default:
        return std::nullopt;
    }
    cv::Mat small;
    cv::resize(grey, small, cv::Size(32, 32), 0, 0, cv::INTER_LINEAR);
    std::vector<std::uint8_t> bytes(1024);
    for (int row = 0; row < 32; ++row)
        std::copy_n(small.ptr<std::uint8_t>(row), 32, bytes.begin() + row * 32);
    return bytes;
}

}  // namespace zemblaro::OCRScoring

#pragma once

#include "vision/FuzzyOCRMatch.h"
#include "vision/OCRObservation.h"

#include <opencv2/core/mat.hpp>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zemblaro {

// Which recognised text matches a search text, and how well. Pure functions over observations
// whose boxes are capture pixels (top-left origin); safe from any thread.
namespace OCRScoring {

// A candidate counts as found from this score on.
inline constexpr double acceptanceThreshold = 0.75;
// Scores no further apart than this are tied.
inline constexpr double tieTolerance = 0.0001;

// The best match of one keyword (or of the best keyword) in one text. The range counts
// characters of the text with its spaces removed.
struct KeywordMatch
{
    double score = 0;
    std::optional<FuzzyOCRMatch::Range> range;
    std::string keyword;
};

struct ScoredOCRCandidate
{
    std::string text;     // the recognised string, or the joined strings of a merged run
    std::string keyword;  // the keyword that scored best against `text`
    Rect box;             // the observation's box, or the union of the merged boxes
    Rect matchBox;        // the part of `box` that holds the matched characters
    double score = 0;
    bool merged = false;
    std::size_t extraLength = 0;  // non-space characters of `text` outside the match
    bool standalone = false;      // the whole text matched and no neighbour continues it
};

// The pieces between "," and "，" (U+FF0C), empty pieces dropped.
std::vector<std::string> splitSearchTerms(std::string_view text);
// The keywords: the pieces trimmed of horizontal white space, empty ones dropped; the whole text
// as written when nothing is left. They are also the recogniser's custom words.
std::vector<std::string> ocrKeywords(std::string_view searchText);
// Characters (grapheme clusters) that are not U+0020.
std::size_t nonSpaceCharacterCount(std::string_view text);

// `text` is already without spaces; score 1 with the first occurrence of the keyword (spaces
// removed), else 0 without a range. A keyword of spaces only scores 0.
KeywordMatch exactKeywordMatch(std::string_view text, std::string_view keyword);
// The best keyword of `searchText` in `recognised`; a later keyword wins only with a strictly
// higher score.
KeywordMatch bestKeywordMatch(std::string_view recognised, std::string_view searchText, bool fuzzy);
// The part of `box` that holds the range's characters (the range counts non-space characters),
// narrowed horizontally in proportion to the whole text's characters.
Rect matchBox(const Rect& box, std::string_view text, const std::optional<FuzzyOCRMatch::Range>& range);

// Two boxes are on one line when their centres are within half the smaller height.
bool onSameLine(const Rect& a, const Rect& b);
// The pairwise reading order: on one line the smaller minX first, else the smaller midY.
bool readsBefore(const Rect& a, const Rect& b);
// `a` then `b` continue each other on a line (centres within 0.7 of the smaller height, gap
// from minus a's width up to twice a's height).
bool adjacent(const Rect& a, const Rect& b);

// The observations in reading order. The pairwise rule above is not transitive (a chain of
// slightly slanted boxes can be "on one line" pairwise but not end to end), so a plain sort by it
// depends on the input order. Instead: sort by centre y (then minX, minY, size, readings) to get
// one order whatever came in, cut that into lines where a box is no longer on the same line as
// the line's first box, and order each line by minX (then the same keys). The same boxes with
// the same readings therefore always give the same text, and any set of boxes that the pairwise
// rule orders consistently comes out in that order.
std::vector<OCRObservation> inReadingOrder(std::vector<OCRObservation> observations);

// Every single reading of every observation (in reading order), then the runs of two and three
// adjacent observations, scored against the search text.
std::vector<ScoredOCRCandidate> scoredOCRCandidates(const std::vector<OCRObservation>& observations,
                                                    std::string_view searchText,
                                                    bool fuzzy,
                                                    bool exactLength);
// The best candidate: the higher score beyond the tie tolerance, then stand-alone, then fewer
// extra characters, then the earlier match box in reading order, then the earlier candidate.
std::optional<ScoredOCRCandidate> bestOCRCandidate(const std::vector<ScoredOCRCandidate>& candidates);

// Early-stop predicates of recognition.
// Some candidate reaches the threshold (and is stand-alone when that is required).
bool hasAcceptableOCRMatch(const std::vector<OCRObservation>& observations,
                           std::string_view searchText,
                           bool fuzzy,
                           bool requireStandalone,
                           bool exactLength);
// Some candidate (exact length off) reaches the threshold.
bool containsOCRMatch(const std::vector<OCRObservation>& observations, std::string_view searchText, bool fuzzy);
// For some search text, in order, some candidate (exact length off) reaches the threshold.
bool anyTriggerTextMatches(const std::vector<OCRObservation>& observations,
                           const std::vector<std::string>& searchTexts,
                           bool fuzzy);

// `rect` shifted by up to 5 % of its width and height, each draw of `uniform` (0 to 1) giving
// one offset, x first; unchanged unless both 5 % shares are above 0.
Rect jitteredClickRect(const Rect& rect, const std::function<double()>& uniform);
// A 32 x 32 grey thumbnail (1024 bytes, row by row) for noticing an unchanged view; nothing for
// an empty image.
std::optional<std::vector<std::uint8_t>> grayscaleThumbnail(const cv::Mat& image);

}  // namespace OCRScoring

}  // namespace zemblaro

#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zemblaro {

// Compares keywords with recognised text that may be slightly wrong: a Hangul syllable with one
// wrong component, a digit read as a letter, a missing silent consonant. Pure functions.
namespace FuzzyOCRMatch {

// A half-open range of character (grapheme cluster) positions.
struct Range
{
    std::size_t lower = 0;
    std::size_t upper = 0;
    bool operator==(const Range&) const = default;
};

// The key of the look-alike table: two codes with lo < hi.
struct ShapeConfusionPair
{
    int lo;
    int hi;
    auto operator<=>(const ShapeConfusionPair&) const = default;
};

// The look-alike costs, built once.
const std::map<ShapeConfusionPair, double>& confusionCosts();

// Codes of a text: a Hangul syllable gives initial (0-18), vowel (100-120) and, when present, final
// (201-227); white space gives none; any other scalar gives scalar + 1000.
std::vector<int> jamoCodes(std::string_view text);

// Edit distance over codes with the look-alike substitution costs and the cheap silent ㅇ.
double weightedDistance(const std::vector<int>& a, const std::vector<int>& b);

// 1 - distance / longer code length; 1 for two empty texts, 0 when only one is empty.
double similarity(std::string_view a, std::string_view b);

// Finds `needle` in `haystack`, allowing one Hangul syllable that differs in one component.
std::optional<Range> findRange(std::string_view needle, std::string_view haystack);

// The best similarity of `target` against a stretch of `recognised` (spaces removed from both),
// with that stretch's range in the recognised text without spaces.
std::pair<double, Range> score(std::string_view recognised, std::string_view target);

}  // namespace FuzzyOCRMatch

}  // namespace zemblaro

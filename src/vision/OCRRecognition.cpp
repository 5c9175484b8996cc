/*
 * Runs text recognition over a list of image variants and drops lines lying at the edges of a
 * scrolling view. The three entry points that take filter settings differ in their custom words
 * and in the test that ends the run. They go through the recogniser overload of recognizeText into
 * the plain one, which holds the loop. Variant images are made inside that loop, so a variant
 * after an accepted one is never made. No state outlives a call.
 */
#include "vision/OCRRecognition.h"

#include "vision/OCRScoring.h"
#include "vision/TextRecognizer.h"

#include <algorithm>

namespace zemblaro {

namespace {

// The match tests score each reading of a line by itself, so a second or third reading can match
// where the best one is misread. Text joined from neighbouring lines uses just their first
// readings.
constexpr int kReadingsPerLine = 3;

}  // namespace

// With collectAll no result ends the loop and the predicate is not called. Otherwise a predicate
// decides alone, even about an empty list. If "orig" gives two lines that are refused and "binary"
// gives none, the two lines of "orig" come back.
std::vector<OCRObservation> recognizeText(const std::vector<ImageVariant>& variants,
                                          const RecognitionPass& pass,
                                          bool collectAll,
                                          const AcceptPredicate& accept)
{
    std::vector<OCRObservation> gathered;
    std::vector<OCRObservation> firstNonEmpty;
    bool remembered = false;
    for (const ImageVariant& variant : variants) {
        // Calling an unset std::function throws, so a variant without one is treated like a filter
        // that failed.
        std::optional<cv::Mat> image = variant.make ? variant.make() : std::nullopt;
        if (!image)
            continue;
        std::vector<OCRObservation> result = pass(*image);
        if (collectAll) {
            gathered.insert(gathered.end(), result.begin(), result.end());
            continue;
        }
        if (accept ? accept(result) : !result.empty())
            return result;
        // With a predicate, this keeps the earliest refused result for the caller. A non-empty
        // return value is therefore no proof of a match, and callers have to test it again.
        if (!remembered && !result.empty()) {
            firstNonEmpty = std::move(result);
            remembered = true;
        }
    }
    return collectAll ? gathered : firstNonEmpty;
}

std::vector<OCRObservation> recognizeText(TextRecognizer& recognizer,
                                          const std::vector<ImageVariant>& variants,
                                          const std::vector<std::string>& customWords,
                                          int topCandidates,
                                          bool collectAll,
                                          const AcceptPredicate& accept)
{
    // The lambda refers to the recogniser and the words in the caller's frame, which works because
    // the pass is called only before this function returns.
    return recognizeText(
        variants,
        [&](const cv::Mat& image) { return recognizer.recognize(image, customWords, topCandidates); },
        collectAll,
        accept);
}

// The recogniser's custom words and the match test are derived from the same text. With collectAll
// the test is not consulted, so fuzzy, requireStandalone and exactLength have no effect here.
std::vector<OCRObservation> recognizeTextUntilMatch(TextRecognizer& recognizer,
                                                    const cv::Mat& image,
                                                    const OCRFilterSettings& filters,
                                                    std::string_view searchText,
                                                    bool fuzzy,
                                                    bool requireStandalone,
                                                    bool exactLength,
                                                    bool collectAll)
{
    const std::string text(searchText);
    return recognizeText(recognizer,
                         imageVariants(filters, image),
                         OCRScoring::ocrKeywords(text),
                         kReadingsPerLine,
                         collectAll,
                         [=](const std::vector<OCRObservation>& observations) {
                             return OCRScoring::hasAcceptableOCRMatch(
                                 observations, text, fuzzy, requireStandalone, exactLength);
                         });
}

std::vector<OCRObservation> recognizeTextForScroll(TextRecognizer& recognizer,
                                                   const cv::Mat& image,
                                                   const OCRFilterSettings& filters,
                                                   std::string_view searchText,
                                                   bool fuzzy)
{
    const std::string text(searchText);
    return recognizeText(recognizer,
                         imageVariants(filters, image),
                         OCRScoring::ocrKeywords(text),
                         kReadingsPerLine,
                         false,
                         [=](const std::vector<OCRObservation>& observations) {
                             // Neither a stand-alone nor an exact-length match is demanded, so
                             // with fuzzy off "Set" is found inside "Settings".
                             return OCRScoring::containsOCRMatch(observations, text, fuzzy);
                         });
}

std::vector<OCRObservation> recognizeTextForTriggers(TextRecognizer& recognizer,
                                                     const cv::Mat& image,
                                                     const std::vector<std::string>& customWords,
                                                     const OCRFilterSettings& filters,
                                                     const std::vector<std::string>& triggerTexts,
                                                     bool fuzzy)
{
    // The custom words are independent of the trigger texts being tested. An empty trigger list
    // accepts nothing, so the first non-empty result comes back after all variants were tried.
    return recognizeText(recognizer,
                         imageVariants(filters, image),
                         customWords,
                         kReadingsPerLine,
                         false,
                         [=](const std::vector<OCRObservation>& observations) {
                             return OCRScoring::anyTriggerTextMatches(observations, triggerTexts, fuzzy);
                         });
}

std::vector<OCRObservation> dropEdgeObservations(const std::vector<OCRObservation>& observations,
                                                 ScrollDirection direction,
                                                 double width,
                                                 double height)
{
    // The median below indexes into its values, so an empty list has to leave first.
    if (observations.empty())
        return observations;
    const auto median = [&](auto field) {
        std::vector<double> values;
        for (const OCRObservation& o : observations)
            values.push_back(field(o.box));
        std::sort(values.begin(), values.end());
        // For an even count this is the upper of the two middle values: heights 10 and 20 give 20.
        return values[values.size() / 2];
    };
    const double mh = median([](const Rect& r) { return r.height; });
    const bool horizontal = direction == ScrollDirection::left || direction == ScrollDirection::right;
    const double span = horizontal ? width : height;
    const double line = horizontal ? median([](const Rect& r) { return r.width; }) : mh;
    // A median line centred in the view has (span - line) / 2 free on each side; taking 1 off lets
    // it pass the strict comparison below. With height 20, a span of 100 gives min(10, 39) = 10,
    // while a span of 30 gives min(10, 4) = 4.
    const double margin = std::max(2.0, std::min(mh * 0.5, (span - line) * 0.5 - 1));
    std::vector<OCRObservation> kept;
    for (const OCRObservation& o : observations) {
        const Rect& b = o.box;
        // Only the scroll axis is tested, so a line touching the other two edges stays. A box
        // exactly on the margin is dropped.
        const bool inside = horizontal ? b.minX() > margin && b.maxX() < width - margin
                                       : b.minY() > margin && b.maxY() < height - margin;
        if (inside)
            kept.push_back(o);
    }
    return kept;
}

}  // namespace zemblaro

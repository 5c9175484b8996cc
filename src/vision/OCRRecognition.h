#pragma once

#include "core/OCRFilter.h"
#include "core/ScrollDirection.h"
#include "vision/OCRImageFilter.h"
#include "vision/OCRObservation.h"

#include <opencv2/core/mat.hpp>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zemblaro {

class TextRecognizer;

// One recognition pass over one image.
using RecognitionPass = std::function<std::vector<OCRObservation>(const cv::Mat& image)>;
// Decides whether a pass's result is good enough to stop at.
using AcceptPredicate = std::function<bool(const std::vector<OCRObservation>&)>;

// Runs `pass` over the variants strictly one after another, on the calling thread, skipping
// variants whose image cannot be made. Collecting: the observations of every variant, in
// order. Otherwise the first result that `accept` takes (without a predicate: the first non-empty
// one), else the first non-empty result seen, else an empty list.
std::vector<OCRObservation> recognizeText(const std::vector<ImageVariant>& variants,
                                          const RecognitionPass& pass,
                                          bool collectAll,
                                          const AcceptPredicate& accept);

// The same chain through the recogniser with custom words and a number of readings per line.
std::vector<OCRObservation> recognizeText(TextRecognizer& recognizer,
                                          const std::vector<ImageVariant>& variants,
                                          const std::vector<std::string>& customWords,
                                          int topCandidates,
                                          bool collectAll,
                                          const AcceptPredicate& accept);

// The forms of the OCR actions. Each runs on the calling thread (a run's, never the main thread)
// and waits for the recogniser.

// Click and script actions: the search text's keywords as custom words, 3 readings per line,
// stopping at the first variant with an acceptable candidate (stand-alone when required).
std::vector<OCRObservation> recognizeTextUntilMatch(TextRecognizer& recognizer,
                                                    const cv::Mat& image,
                                                    const OCRFilterSettings& filters,
                                                    std::string_view searchText,
                                                    bool fuzzy,
                                                    bool requireStandalone,
                                                    bool exactLength,
                                                    bool collectAll);

// Scroll action: stops at the first variant that contains a match.
std::vector<OCRObservation> recognizeTextForScroll(TextRecognizer& recognizer,
                                                   const cv::Mat& image,
                                                   const OCRFilterSettings& filters,
                                                   std::string_view searchText,
                                                   bool fuzzy);

// Switch action: stops at the first variant in which some trigger text matches.
std::vector<OCRObservation> recognizeTextForTriggers(TextRecognizer& recognizer,
                                                     const cv::Mat& image,
                                                     const std::vector<std::string>& customWords,
                                                     const OCRFilterSettings& filters,
                                                     const std::vector<std::string>& triggerTexts,
                                                     bool fuzzy);

// Scroll searches: drops the lines that touch the two edges across which the view scrolls. The
// margin is half the median line height, but no more than leaves room for a median line, and at
// least 2.
std::vector<OCRObservation> dropEdgeObservations(const std::vector<OCRObservation>& observations,
                                                 ScrollDirection direction,
                                                 double width,
                                                 double height);

}  // namespace zemblaro

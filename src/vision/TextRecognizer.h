#pragma once

#include "vision/OCRObservation.h"

#include <opencv2/core/mat.hpp>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zemblaro {

// Text recognition with Tesseract 5 (Korean and English, LSTM only). Passes run on the
// recogniser's own worker threads; a pass over a tall enough image is cut into bands between text
// lines, read side by side on the workers. Every worker keeps its engines, one per set of custom
// words, initialised once (that costs 100-350 ms) and reused by later passes. Custom words can only go
// in when an engine starts, so a new word set starts a new engine; the least recently used ones
// are ended beyond a small number per worker.
//
// Threads: every member is safe from any thread. A pass never throws; any failure gives an empty
// list, and a failure of the engine itself also prints a line to standard output.
class TextRecognizer
{
public:
    static constexpr const char* kFailurePrefix = "Text recognition failed: ";
    static constexpr const char* kLanguages = "kor+eng";
    // Engines kept per worker.
    static constexpr std::size_t kEnginesPerWorker = 3;
    static constexpr std::size_t kDefaultWorkers = 3;

    explicit TextRecognizer(std::size_t workers = kDefaultWorkers);
    ~TextRecognizer();
    TextRecognizer(const TextRecognizer&) = delete;
    TextRecognizer& operator=(const TextRecognizer&) = delete;

    using Completion = std::function<void(std::vector<OCRObservation>)>;

    // One pass over `image` (CV_8UC4 B G R A, CV_8UC3 or CV_8UC1): enlarged twice (at most 3000
    // pixels on the longer side) for recognition, boxes reported in `image`'s pixels, lines at
    // the edges trimmed (trimEdgeObservations). Returns at once; `completion` is called exactly
    // once on a worker thread. At most `topCandidates` readings per line (the engine gives one).
    void performTextRecognition(cv::Mat image,
                                std::vector<std::string> customWords,
                                int topCandidates,
                                Completion completion);

    // The same pass, awaited on the calling thread (which must not be a worker).
    std::vector<OCRObservation>
    recognize(const cv::Mat& image, const std::vector<std::string>& customWords, int topCandidates);

    // Starts the engine for `customWords` on every worker and waits for them; true when they are
    // ready. Lets callers pay the start-up before the first capture.
    bool prepare(const std::vector<std::string>& customWords);

private:
    struct EngineCache;
    struct Pass;
    using Job = std::function<void(EngineCache&)>;

    void submit(Job job);
    void work();
    static void readBand(Pass& pass, std::size_t index, EngineCache& cache);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_stopping = false;
    std::vector<std::thread> m_workers;
};

// Drops the lines that touch an edge of a width x height image: each box must keep a margin of a
// quarter of its height (at least 2) from every edge, or 2 along an axis where the box spans at
// least half the image.
std::vector<OCRObservation>
trimEdgeObservations(const std::vector<OCRObservation>& observations, double width, double height);

}  // namespace zemblaro

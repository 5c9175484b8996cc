#include "vision/TextRecognizer.h"

#include "vision/FramePool.h"
#include "vision/ScreenCapture.h"

#include <opencv2/imgproc.hpp>
#include <tesseract/baseapi.h>
#include <tesseract/export.h>
#include <tesseract/resultiterator.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <latch>
#include <list>
#include <memory>
#include <mutex>
#include <omp.h>
#include <set>
#include <sstream>
#include <unistd.h>

// Exported by the library but not declared in its public headers: the printer behind every
// message of the engine.
namespace tesseract {
TESS_API void tprintf(const char* format, ...);
}  // namespace tesseract

namespace zemblaro {

namespace {

// Recognition enlarges the capture this much, but not beyond the longer side below.
constexpr double kEnlargeFactor = 2.0;
constexpr double kEnlargeMaxSide = 3000.0;
// Bands read in parallel are at least this many rows of the enlarged image, and are cut only
// where at least this many rows in a row hold no ink.
constexpr int kMinBandRows = 60;
constexpr int kMinBlankRun = 8;
// Words of one engine line further apart than this many line heights become separate
// observations, as separate labels or buttons on one row are.
constexpr double kSegmentGap = 1.2;

// The engine's printer opens its debug file (/dev/null here, to keep its chatter off the
// terminal) on its first message, once per process, without close-on-exec: the file would then
// reach every program this process starts. It is made to open it here, and marked. Any other
// descriptor of /dev/null above the standard ones is marked too: none is meant for a child.
void openEngineDebugFileCloseOnExec()
{
    static std::once_flag once;
    std::call_once(once, [] {
        tesseract::tprintf("%s", "");
        std::error_code ec;
        for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
            int fd = -1;
            const std::string name = it->path().filename().string();
            if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc() || fd <= STDERR_FILENO)
                continue;
            std::error_code unreadable;
            if (std::filesystem::read_symlink(it->path(), unreadable) != "/dev/null" || unreadable)
                continue;
            const int flags = ::fcntl(fd, F_GETFD);
            if (flags >= 0 && !(flags & FD_CLOEXEC))
                ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
        }
    });
}

void printFailure(const std::string& what)
{
    std::printf("%s%s\n", TextRecognizer::kFailurePrefix, what.c_str());
    std::fflush(stdout);
}

// Tesseract parallelises inside its LSTM with OpenMP teams of several threads; one engine per
// thread without them is faster and keeps recognition on its own threads. libgomp reads
// OMP_THREAD_LIMIT when it loads, before any code of ours runs, so each worker sets the same
// limit through the runtime instead: with no active nesting level allowed, every parallel region
// runs on the thread that enters it. The setting belongs to the calling thread.
void limitOpenMPThreadsOfThisThread()
{
    omp_set_max_active_levels(0);
}

// Helpers started from this process (the tesseract command among them) get the limit too.
void limitOpenMPThreadsOfChildren()
{
    static std::once_flag once;
    std::call_once(once, [] { setenv("OMP_THREAD_LIMIT", "1", 1); });
}

std::string wordSetKey(const std::vector<std::string>& words)
{
    std::string key;
    for (const std::string& w : std::set<std::string>(words.begin(), words.end())) {
        key += w;
        key.push_back('\n');
    }
    return key;
}

// The single words of the keywords: the engine's word list takes one word per line.
std::vector<std::string> singleWords(const std::vector<std::string>& customWords)
{
    std::set<std::string> words;
    for (const std::string& keyword : customWords) {
        std::istringstream in(keyword);
        std::string word;
        while (in >> word)
            words.insert(word);
    }
    return {words.begin(), words.end()};
}

// A word list in a temporary file for the engine's start-up, removed afterwards.
class WordFile
{
public:
    explicit WordFile(const std::vector<std::string>& words)
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "zemblaro-words-XXXXXX").string();
        const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd < 0)
            return;
        m_path = pattern;
        std::string text;
        for (const std::string& w : words)
            text += w + '\n';
        bool written = true;
        for (std::size_t done = 0; written && done < text.size();) {
            const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            written = n > 0;
            if (written)
                done += static_cast<std::size_t>(n);
        }
        if (::close(fd) != 0)
            written = false;
        if (!written) {
            std::error_code ignored;
            std::filesystem::remove(m_path, ignored);
            m_path.clear();
        }
    }

    ~WordFile()
    {
        if (!m_path.empty()) {
            std::error_code ignored;
            std::filesystem::remove(m_path, ignored);
        }
    }

    WordFile(const WordFile&) = delete;
    WordFile& operator=(const WordFile&) = delete;

    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

struct Word
{
    std::string text;
    int left, top, right, bottom;
    bool spaceBefore;  // the engine reads a blank before it (Hangul syllables often have none)
};

// One Tesseract engine; the API object ends the engine when it goes.
class Engine
{
public:
    explicit Engine(const std::vector<std::string>& customWords)
    {
        const std::vector<std::string> words = singleWords(customWords);
        std::vector<std::string> names{"debug_file"};
        std::vector<std::string> values{"/dev/null"};
        std::unique_ptr<WordFile> file;
        if (!words.empty()) {
            file = std::make_unique<WordFile>(words);
            if (!file->path().empty()) {
                names.emplace_back("user_words_file");
                values.push_back(file->path());
            }
        }
        m_ready = m_api.Init(
                      nullptr, TextRecognizer::kLanguages, tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false)
            == 0;
        // A scan area is a small piece of a screen, not a page: the page layout analysis takes
        // lines of Hangul among Latin ones for pictures and drops them, and the sparse mode
        // breaks Hangul lines apart. One column of lines of any size reads both whole; words
        // far apart on a line are split into observations afterwards.
        if (m_ready) {
            m_api.SetPageSegMode(tesseract::PSM_SINGLE_COLUMN);
            openEngineDebugFileCloseOnExec();
        }
    }

    bool ready() const { return m_ready; }

    // `grey` is the enlarged image; boxes are scaled back by (sx, sy).
    std::vector<OCRObservation> recognise(const cv::Mat& grey, double sx, double sy, int topCandidates)
    {
        m_api.SetImage(grey.data, grey.cols, grey.rows, 1, static_cast<int>(grey.step));
        if (m_api.Recognize(nullptr) != 0) {
            m_api.Clear();
            printFailure("the engine could not recognise the image");
            return {};
        }
        std::vector<std::vector<Word>> segments;
        std::unique_ptr<tesseract::ResultIterator> it(m_api.GetIterator());
        if (it && !it->Empty(tesseract::RIL_WORD)) {
            bool lineStart = true;
            int lineHeight = 0;
            do {
                if (it->IsAtBeginningOf(tesseract::RIL_TEXTLINE)) {
                    int l = 0, t = 0, r = 0, b = 0;
                    it->BoundingBox(tesseract::RIL_TEXTLINE, &l, &t, &r, &b);
                    lineHeight = b - t;
                    lineStart = true;
                }
                std::unique_ptr<char[]> raw(it->GetUTF8Text(tesseract::RIL_WORD));
                if (!raw)
                    continue;
                std::string text(raw.get());
                if (text.find_first_not_of(" \t\r\n") == std::string::npos)
                    continue;
                Word w{std::move(text), 0, 0, 0, 0, it->BlanksBeforeWord() > 0};
                if (!it->BoundingBox(tesseract::RIL_WORD, &w.left, &w.top, &w.right, &w.bottom))
                    continue;
                const bool farApart
                    = !segments.empty() && w.left - segments.back().back().right > kSegmentGap * lineHeight;
                if (lineStart || segments.empty() || farApart)
                    segments.emplace_back();
                segments.back().push_back(std::move(w));
                lineStart = false;
            } while (it->Next(tesseract::RIL_WORD));
        }
        m_api.Clear();

        std::vector<OCRObservation> observations;
        observations.reserve(segments.size());
        for (const auto& segment : segments) {
            std::string text;
            int l = segment.front().left, t = segment.front().top, r = segment.front().right,
                b = segment.front().bottom;
            for (const Word& w : segment) {
                if (!text.empty() && w.spaceBefore)
                    text.push_back(' ');
                text += w.text;
                l = std::min(l, w.left);
                t = std::min(t, w.top);
                r = std::max(r, w.right);
                b = std::max(b, w.bottom);
            }
            OCRObservation o;
            if (topCandidates > 0)
                o.candidates.push_back(std::move(text));
            o.box = Rect{l * sx, t * sy, (r - l) * sx, (b - t) * sy};
            observations.push_back(std::move(o));
        }
        return observations;
    }

private:
    tesseract::TessBaseAPI m_api;
    bool m_ready = false;
};

// Rows [top, bottom) of up to `count` bands of the enlarged grey image, cut in the middle of
// runs of rows without ink, so that no text line is cut and each band keeps a blank margin. Near
// equal shares; one band when the image is small or has no such runs.
std::vector<std::pair<int, int>> textBands(const cv::Mat& grey, int count)
{
    const int rows = grey.rows;
    if (count <= 1 || rows < 2 * kMinBandRows)
        return {{0, rows}};
    cv::Mat binary;
    binary.allocator = FramePool::shared().allocator();
    cv::threshold(grey, binary, 0, 255, cv::THRESH_BINARY | cv::THRESH_OTSU);
    // The background is the larger class, whichever its shade (dark themes).
    const bool inkIsDark = cv::countNonZero(binary) * 2 >= binary.rows * binary.cols;
    std::vector<int> middles;
    int runStart = -1;
    for (int r = 0; r <= rows; ++r) {
        bool blank = false;
        if (r < rows) {
            const int light = cv::countNonZero(binary.row(r));
            blank = (inkIsDark ? binary.cols - light : light) == 0;
        }
        if (blank && runStart < 0)
            runStart = r;
        if (!blank && runStart >= 0) {
            if (r - runStart >= kMinBlankRun && runStart > 0 && r < rows)
                middles.push_back((runStart + r) / 2);
            runStart = -1;
        }
    }
    std::vector<std::pair<int, int>> bands;
    int top = 0;
    for (int k = 1; k < count; ++k) {
        const int target = rows * k / count;
        int best = -1;
        for (int m : middles)
            if (m - top >= kMinBandRows && rows - m >= kMinBandRows
                && (best < 0 || std::abs(m - target) < std::abs(best - target)))
                best = m;
        if (best < 0 || best <= top)
            continue;
        bands.emplace_back(top, best);
        top = best;
    }
    bands.emplace_back(top, rows);
    return bands;
}

cv::Mat greyOf(const cv::Mat& image)
{
    cv::Mat grey;
    grey.allocator = FramePool::shared().allocator();
    switch (image.channels()) {
    case 4:
        cv::cvtColor(image, grey, cv::COLOR_BGRA2GRAY);
        break;
    case 3:
        cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
        break;
    default:
        grey = image;
        break;
    }
    return grey;
}

}  // namespace

// The engines of one worker, the most recently used first.
struct TextRecognizer::EngineCache
{
    std::list<std::pair<std::string, std::unique_ptr<Engine>>> engines;

    Engine& engineFor(const std::vector<std::string>& customWords)
    {
        const std::string key = wordSetKey(customWords);
        for (auto it = engines.begin(); it != engines.end(); ++it) {
            if (it->first == key) {
                engines.splice(engines.begin(), engines, it);
                return *engines.front().second;
            }
        }
        engines.emplace_front(key, std::make_unique<Engine>(customWords));
        while (engines.size() > kEnginesPerWorker)
            engines.pop_back();
        return *engines.front().second;
    }
};

// One pass over one image, shared by the workers that read its bands.
struct TextRecognizer::Pass
{
    std::vector<std::string> words;
    int topCandidates = 0;
    Completion completion;
    double width = 0;  // of the image as given
    double height = 0;
    double sx = 1;  // from enlarged to given pixels
    double sy = 1;
    cv::Mat grey;  // enlarged
    std::vector<std::pair<int, int>> bands;
    std::mutex mutex;
    std::vector<std::vector<OCRObservation>> parts;
    std::size_t remaining = 0;
};

TextRecognizer::TextRecognizer(std::size_t workers)
{
    limitOpenMPThreadsOfChildren();
    for (std::size_t i = 0; i < std::max<std::size_t>(workers, 1); ++i)
        m_workers.emplace_back([this] { work(); });
}

TextRecognizer::~TextRecognizer()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    for (std::thread& t : m_workers)
        t.join();
}

void TextRecognizer::submit(Job job)
{
    {
        std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void TextRecognizer::work()
{
    limitOpenMPThreadsOfThisThread();
    EngineCache cache;
    for (;;) {
        Job job;
        {
            std::unique_lock lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            // Jobs still queued at the end run, so that every completion is called.
            if (m_jobs.empty())
                return;
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        job(cache);
    }
}

void TextRecognizer::performTextRecognition(cv::Mat image,
                                            std::vector<std::string> customWords,
                                            int topCandidates,
                                            Completion completion)
{
    auto pass = std::make_shared<Pass>();
    pass->words = std::move(customWords);
    pass->topCandidates = topCandidates;
    pass->completion = std::move(completion);
    submit([this, pass, image = std::move(image)](EngineCache& cache) {
        if (image.empty() || !(image.channels() == 1 || image.channels() == 3 || image.channels() == 4)
            || image.depth() != CV_8U) {
            pass->completion({});
            return;
        }
        pass->width = image.cols;
        pass->height = image.rows;
        try {
            // The enlarged and grey copies of a capture, like the bands' map, are frame-sized.
            const cv::Mat big = upscaledImage(image, kEnlargeFactor, kEnlargeMaxSide, FramePool::shared().allocator());
            pass->sx = static_cast<double>(image.cols) / big.cols;
            pass->sy = static_cast<double>(image.rows) / big.rows;
            pass->grey = greyOf(big);
            pass->bands = textBands(pass->grey, static_cast<int>(m_workers.size()));
        } catch (const std::exception& e) {
            printFailure(e.what());
            pass->completion({});
            return;
        }
        pass->parts.resize(pass->bands.size());
        pass->remaining = pass->bands.size();
        // The other bands go to the other workers; this one reads the first.
        for (std::size_t i = 1; i < pass->bands.size(); ++i)
            submit([pass, i](EngineCache& other) { readBand(*pass, i, other); });
        readBand(*pass, 0, cache);
    });
}

void TextRecognizer::readBand(Pass& pass, std::size_t index, EngineCache& cache)
{
    std::vector<OCRObservation> found;
    try {
        Engine& engine = cache.engineFor(pass.words);
        if (!engine.ready()) {
            printFailure(std::string("the ") + kLanguages + " language data could not be loaded");
        } else {
            const auto [top, bottom] = pass.bands[index];
            found = engine.recognise(pass.grey.rowRange(top, bottom), pass.sx, pass.sy, pass.topCandidates);
            for (OCRObservation& o : found)
                o.box.y += top * pass.sy;
        }
    } catch (const std::exception& e) {
        printFailure(e.what());
        found.clear();
    } catch (...) {
        printFailure("unknown error");
        found.clear();
    }
    bool last = false;
    {
        std::lock_guard lock(pass.mutex);
        pass.parts[index] = std::move(found);
        last = --pass.remaining == 0;
    }
    if (!last)
        return;
    std::vector<OCRObservation> all;
    for (auto& part : pass.parts)
        all.insert(all.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    pass.completion(trimEdgeObservations(all, pass.width, pass.height));
}

std::vector<OCRObservation>
TextRecognizer::recognize(const cv::Mat& image, const std::vector<std::string>& customWords, int topCandidates)
{
    auto promise = std::make_shared<std::promise<std::vector<OCRObservation>>>();
    auto future = promise->get_future();
    performTextRecognition(image, customWords, topCandidates, [promise](std::vector<OCRObservation> result) {
        promise->set_value(std::move(result));
    });
    return future.get();
}

bool TextRecognizer::prepare(const std::vector<std::string>& customWords)
{
    // One job per worker; each waits for the others to start, so every worker takes one.
    const std::size_t count = m_workers.size();
    auto started = std::make_shared<std::latch>(static_cast<std::ptrdiff_t>(count));
    std::vector<std::future<bool>> results;
    for (std::size_t i = 0; i < count; ++i) {
        auto promise = std::make_shared<std::promise<bool>>();
        results.push_back(promise->get_future());
        submit([promise, started, customWords](EngineCache& cache) {
            started->arrive_and_wait();
            bool ready = false;
            try {
                ready = cache.engineFor(customWords).ready();
            } catch (...) {
                ready = false;
            }
            promise->set_value(ready);
        });
    }
    bool ready = true;
    for (auto& result : results)
        ready = result.get() && ready;
    return ready;
}

std::vector<OCRObservation>
trimEdgeObservations(const std::vector<OCRObservation>& observations, double width, double height)
{
    std::vector<OCRObservation> kept;
    for (const OCRObservation& o : observations) {
        const Rect& b = o.box;
        const double m = std::max(0.25 * b.height, 2.0);
        const double mx = b.width >= width * 0.5 ? 2.0 : m;
        const double my = b.height >= height * 0.5 ? 2.0 : m;
        if (b.minX() > mx && b.maxX() < width - mx && b.minY() > my && b.maxY() < height - my)
            kept.push_back(o);
    }
    return kept;
}

}  // namespace zemblaro

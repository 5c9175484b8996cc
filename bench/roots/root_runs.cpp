// A scenario of three actions that each scan the whole root window, run again and again as a
// user's scenario runs all day, on Xvfb roots of 1920x1080, 3840x2160 and 7680x4320:
// - an image match of a 64 x 64 noise patch near the far corner;
// - an image match of a red icon through the colour (HSV) filter;
// - an OCR click on the word "Continue".
// The runs happen in a process of their own built as the program is (the application on the real
// X11 backends, each run on the run threads, recognition on its workers), which prints its
// resident memory 3 s after every run and its peak (VmHWM) at the end, and checks every click
// against the pixel it belongs at. Beside it, in the same run and on the same root, the peers do
// the same work: python3-opencv's grab and matchTemplate (scripts/bench_roots.py), ImageMagick's
// `import` and the `tesseract` command on the picture the root shows. Times are medians in
// milliseconds, ratios ours / peer's.
//
// Options: --sizes 1920x1080,3840x2160,7680x4320  --runs 30  --peer-runs 5
//          --malloc-info (the run process prints its allocator's arenas, its mappings' memory and
//          its frame pool)  --allocator-as-is (the run process leaves the C allocator's settings
//          as the environment makes them, to measure what each one changes)
// It builds against a checkout without the frame pool or the allocator's settings too, so that the
// same scenario measures the code before them.
// Run it inside dbus-run-session, as the tests run, so that the application never reaches a
// desktop's keyring.
#include "support/Subprocess.h"
#include "support/TempDir.h"
#include "support/Xvfb.h"

#include "app/Application.h"
#include "core/ImageMatchPayload.h"
#include "core/MainQueue.h"
#include "core/OCRClickPayload.h"
#include "platform/x11/X11Platform.h"
#if __has_include("platform/posix/AllocatorTuning.h")
#include "platform/posix/AllocatorTuning.h"
#define ZEMBLARO_HAS_ALLOCATOR_TUNING 1
#endif
#if __has_include("vision/FramePool.h")
#include "vision/FramePool.h"
#define ZEMBLARO_HAS_FRAME_POOL 1
#endif

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <malloc.h>
#include <map>
#include <mutex>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Last: Xlib defines macros (None, Bool, Status) that other headers use as names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

using namespace zemblaro;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kSide = 64;
constexpr int kTileWidth = 1920;
constexpr int kTileHeight = 1080;
constexpr auto kSettle = 3s;
constexpr const char* kWord = "Continue";
constexpr const char* kFont = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
// The red of the icon, and the HSV pick the colour filter makes of it (hue within 20 % of 60
// degrees, saturation and value at least 0.45 of the colour's).
constexpr int kRed = 200, kGreen = 30, kBlue = 30;

// Where the scene puts things on a root of width x height: every 1920 x 1080 tile shows a document
// and a panel (below), the last tile's panel the word, and both templates lie on the last tile
// between the two.
struct Layout
{
    int width = 0;
    int height = 0;

    cv::Point searchAt() const { return {width - 680, height - 320}; }

    cv::Point colourAt() const { return {width - 1400, height - 320}; }

    // The last tile's top-left corner.
    cv::Point lastTile() const
    {
        return {(width / kTileWidth - 1) * kTileWidth, (height / kTileHeight - 1) * kTileHeight};
    }
};

// Each tile's document window and panel (tile coordinates), and the button's label in the panel.
constexpr int kDocumentX = 100, kDocumentY = 60, kDocumentWidth = 1720, kDocumentHeight = 660;
constexpr int kPanelX = 1360, kPanelY = 740, kPanelWidth = 500, kPanelHeight = 300;
constexpr int kButtonX = 360, kButtonBaseline = 270;

double ms(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

double median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string loadAverage()
{
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// A field of /proc/self/status in kB.
long statusKb(const char* field)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::string prefix = std::string(field) + ":";
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0)
            return std::atol(line.c_str() + prefix.size());
    }
    return -1;
}

// --- The run process

// The page faults this process has taken that needed no disk: each is a page of fresh memory
// touched for the first time, the cost of memory made anew instead of kept.
long minorFaults()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// The resident memory of this process's mappings by kind: the main arena ([heap]), anonymous
// mappings on a 64 MiB boundary (where the allocator puts the heaps of its other arenas), other
// anonymous mappings (large blocks, stacks), shared memory (the capture's segment) and files.
void printMappings()
{
    std::ifstream in("/proc/self/smaps");
    std::string line;
    std::map<std::string, long> rss;
    std::map<std::string, int> count;
    std::string kind;
    while (std::getline(in, line)) {
        unsigned long from = 0, to = 0;
        char perms[8] = {};
        if (std::sscanf(line.c_str(), "%lx-%lx %7s", &from, &to, perms) == 3 && line.find(':') > 8) {
            std::istringstream fields(line);
            std::string range, p, offset, device, inode, path;
            fields >> range >> p >> offset >> device >> inode;
            std::getline(fields, path);
            path.erase(0, path.find_first_not_of(' '));
            if (path == "[heap]")
                kind = "main arena [heap]";
            else if (path.rfind("/SYSV", 0) == 0)
                kind = "shared memory";
            else if (!path.empty() && path[0] == '/')
                kind = "files";
            else if (!path.empty())
                kind = "other " + path.substr(0, path.find(']') + 1);
            else if (from % (64ul << 20) == 0)
                kind = "anonymous at 64 MiB boundary (arena heaps)";
            else
                kind = "other anonymous";
            ++count[kind];
            continue;
        }
        if (line.rfind("Rss:", 0) == 0)
            rss[kind] += std::atol(line.c_str() + 4);
    }
    for (const auto& [name, kb] : rss)
        std::fprintf(
            stderr, "  mappings: %-45s %4d mappings, %8.1f MB resident\n", name.c_str(), count[name], kb / 1024.0);
}

struct RunOptions
{
    std::string display;
    std::filesystem::path sceneFolder;
    Layout layout;
    int runs = 30;
    bool mallocInfo = false;
    bool allocatorAsIs = false;
};

// The click point of a "… → click: (x, y) × n" line.
std::optional<cv::Point2d> clickOf(const std::string& line)
{
    const auto at = line.find("click: (");
    if (at == std::string::npos)
        return std::nullopt;
    double x = 0, y = 0;
    if (std::sscanf(line.c_str() + at, "click: (%lf, %lf)", &x, &y) != 2)
        return std::nullopt;
    return cv::Point2d{x, y};
}

int runSeries(const RunOptions& o)
{
    // The program's own start.
#ifdef ZEMBLARO_HAS_ALLOCATOR_TUNING
    if (!o.allocatorAsIs)
        AllocatorTuning::apply();
#endif
    const Layout& l = o.layout;
    const auto timedLines
        = std::make_shared<std::pair<std::mutex, std::vector<std::pair<Clock::time_point, std::string>>>>();
    AppLogger::shared().setSink([timedLines](const std::string& line) {
        std::lock_guard lock(timedLines->first);
        timedLines->second.emplace_back(Clock::now(), line);
    });

    testing::TempDir home;
    Application app(makeX11Platform(o.display), home.path() / "data", {}, home.path() / "config" / "preferences.json");

    const auto wholeRoot = [&](ActionFields fields) {
        fields.point = {l.width / 2.0, l.height / 2.0};
        fields.count = AutoAction::packScanArea(l.width, l.height);
        return fields;
    };
    ImageMatchPayload plain;
    plain.timeout = 60;
    ImageMatchPayload colour = plain;
    colour.filters.selected = OCRFilterKind::colorPickHSV;
    colour.filters.pickedColor = OCRColor{kRed, kGreen, kBlue};
    OCRClickPayload word;
    word.searchText = kWord;
    word.timeout = 300;
    ActionFields plainFields;
    plainFields.text = plain.encode();
    ActionFields colourFields;
    colourFields.text = colour.encode();
    ActionFields wordFields;
    wordFields.text = word.encode();
    std::vector<AutoActionPtr> actions{
        AutoAction::create(ActionType::imageMatch(ImageMatchMode::click), "Find the picture", wholeRoot(plainFields)),
        AutoAction::create(ActionType::imageMatch(ImageMatchMode::click), "Find the red icon", wholeRoot(colourFields)),
        AutoAction::create(ActionType::ocr(OCRMode::click), "Click Continue", wholeRoot(wordFields)),
    };
    if (!app.templates().save(cv::imread((o.sceneFolder / "search.png").string(), cv::IMREAD_UNCHANGED),
                              actions[0]->id())
        || !app.templates().save(cv::imread((o.sceneFolder / "colour.png").string(), cv::IMREAD_UNCHANGED),
                                 actions[1]->id())) {
        std::fprintf(stderr, "the templates could not be stored\n");
        return 1;
    }
    const std::string scenarioId = app.scenarios().allScenarios().front().id;
    if (!app.scenarios().setActions(scenarioId, actions)) {
        std::fprintf(stderr, "the scenario could not be stored\n");
        return 1;
    }
    // The run reads the scenario back from the store, as a Runner tab does, and the tab's one runner
    // runs it every time.
    const std::vector<AutoActionPtr> scenario = app.scenarios().scenario(scenarioId)->actions;
    auto runner = app.makeRunner("bench");

    const auto settle = [](Clock::duration d) {
        const auto until = Clock::now() + d;
        while (Clock::now() < until) {
            MainQueue::drain();
            std::this_thread::sleep_for(10ms);
        }
    };
    settle(kSettle);
    std::printf("@idle %ld\n", statusKb("VmRSS"));
    std::fflush(stdout);

    const cv::Point2d searchCentre(l.searchAt().x + kSide / 2.0, l.searchAt().y + kSide / 2.0);
    const cv::Point2d colourCentre(l.colourAt().x + kSide / 2.0, l.colourAt().y + kSide / 2.0);
    // The word is drawn at the button's place; its centre lies within a word's half-width of this.
    const cv::Point2d wordCentre(l.lastTile().x + kPanelX + kButtonX + 45,
                                 l.lastTile().y + kPanelY + kButtonBaseline - 8);

    int failures = 0;
    for (int run = 1; run <= o.runs; ++run) {
        {
            std::lock_guard lock(timedLines->first);
            timedLines->second.clear();
        }
        bool finished = false;
        std::optional<std::string> failure;
        const long faultsBefore = minorFaults();
        if (!app.startRun(runner, scenario, [&](const std::optional<std::string>& f) {
                finished = true;
                failure = f;
            })) {
            std::fprintf(stderr, "the run did not start\n");
            return 1;
        }
        while (!finished) {
            MainQueue::drain();
            std::this_thread::sleep_for(5ms);
        }
        const long faults = minorFaults() - faultsBefore;
        std::vector<std::pair<Clock::time_point, std::string>> lines;
        {
            std::lock_guard lock(timedLines->first);
            lines = timedLines->second;
        }
        // The times between a start line and the line after the search, and the clicks.
        std::vector<double> searches;
        std::vector<cv::Point2d> matchClicks;
        // Zero while no start line is open.
        Clock::time_point started{};
        Clock::time_point wordStep{};
        double wordMs = -1;
        std::optional<cv::Point2d> wordClick;
        for (const auto& [when, line] : lines) {
            if (line.find("Image match start") != std::string::npos)
                started = when;
            else if (started != Clock::time_point{} && line.find("Image match scan:") != std::string::npos) {
                searches.push_back(ms(when - started));
                started = {};
            } else if (line.find("Image match found") != std::string::npos) {
                if (auto p = clickOf(line))
                    matchClicks.push_back(*p);
            } else if (line.find(std::string("→ Click ") + kWord) != std::string::npos)
                wordStep = when;
            else if (wordStep != Clock::time_point{}
                     && line.find(std::string("OCR '") + kWord + "' found") != std::string::npos)
                wordMs = ms(when - wordStep);
            else if (line.find(std::string("OCR '") + kWord + "' → click") != std::string::npos)
                wordClick = clickOf(line);
        }
        const auto near = [](const std::optional<cv::Point2d>& p, cv::Point2d want, double within) {
            return p && std::fabs(p->x - want.x) <= within && std::fabs(p->y - want.y) <= within;
        };
        const bool right = !failure && searches.size() == 2 && matchClicks.size() == 2
            && near(matchClicks[0], searchCentre, 0) && near(matchClicks[1], colourCentre, 0) && wordMs >= 0
            && near(wordClick, wordCentre, 40);
        if (!right) {
            ++failures;
            std::fprintf(stderr, "run %d went wrong:%s\n", run, failure ? (" " + *failure).c_str() : "");
            for (const auto& entry : lines)
                std::fprintf(stderr, "  %s\n", entry.second.c_str());
        }
        settle(kSettle);
        std::printf("@run %d %ld %.1f %.1f %.1f %d %ld\n",
                    run,
                    statusKb("VmRSS"),
                    searches.size() > 0 ? searches[0] : -1.0,
                    searches.size() > 1 ? searches[1] : -1.0,
                    wordMs,
                    right ? 1 : 0,
                    faults);
        std::fflush(stdout);
    }
    std::printf("@peak %ld\n", statusKb("VmHWM"));

    // The capture alone, after the series so that it changes none of its figures.
    std::vector<double> captures;
    const Rect root{0, 0, static_cast<double>(l.width), static_cast<double>(l.height)};
    for (int i = 0; i < 11; ++i) {
        const auto start = Clock::now();
        auto shot = app.capture().captureScreen(root, 1.0, false);
        captures.push_back(ms(Clock::now() - start));
        if (!shot)
            ++failures;
    }
    std::printf("@capture %.2f\n", median(captures));
    std::fflush(stdout);
    if (o.mallocInfo) {
        malloc_stats();
        printMappings();
#ifdef ZEMBLARO_HAS_FRAME_POOL
        const FramePool::Counts pool = FramePool::shared().counts();
        std::fprintf(stderr,
                     "  frame pool: %zu blocks mapped, %zu matrices on kept blocks, %zu blocks kept (%.1f MB)\n",
                     pool.mapped,
                     pool.reused,
                     pool.kept,
                     static_cast<double>(pool.keptBytes) / (1 << 20));
#endif
    }
    app.shutdown();
    AppLogger::shared().setSink(nullptr);
    return failures ? 1 : 0;
}

// --- The scene

// Runs a program with its output thrown away; true when it exits with 0.
bool runQuietly(const std::vector<std::string>& argv)
{
    const auto result = testing::runProcess(argv, {}, "", 10min);
    return result.finished && result.exitCode == 0;
}

// A window of `rows` lines of text drawn by ImageMagick, black on white, different for every
// seed: English words and now and then a line of Hangul, as a desktop's windows show them.
// `button`, when given, stands bottom right.
cv::Mat textWindow(const std::filesystem::path& folder,
                   int width,
                   int height,
                   int rows,
                   int wordsPerRow,
                   std::uint64_t seed,
                   const std::string& button = {})
{
    static const std::vector<std::string> english{
        "report",    "region",  "revenue", "grew",    "percent",  "over",     "the",     "year",   "open",
        "settings",  "change",  "page",    "layout",  "three",    "new",      "offices", "opened", "in",
        "spring",    "meeting", "moves",   "to",      "Thursday", "at",       "ten",     "send",   "signed",
        "forms",     "front",   "desk",    "backups", "finished", "without",  "a",       "single", "error",
        "printer",   "second",  "floor",   "needs",   "paper",    "remember", "lock",    "door",   "evening",
        "invoice",   "number",  "total",   "amount",  "due",      "shipping", "address", "order",  "status",
        "delivered", "pending", "account", "balance", "monthly",  "summary",  "weather", "today",  "sunny",
        "window",    "file",    "edit",    "view",    "help",     "search",   "results", "for",    "your",
        "query",     "download"};
    static const std::vector<std::string> hangul{"설정",
                                                 "화면",
                                                 "배치",
                                                 "회의",
                                                 "목요일",
                                                 "오전",
                                                 "확인",
                                                 "저장",
                                                 "다음",
                                                 "단계",
                                                 "이동",
                                                 "보고서",
                                                 "주문",
                                                 "상태"};
    cv::RNG rng(seed);
    const std::filesystem::path file = folder / ("window-" + std::to_string(seed) + ".png");
    std::vector<std::string> argv{"convert",
                                  "-size",
                                  std::to_string(width) + "x" + std::to_string(height),
                                  "xc:white",
                                  "-font",
                                  kFont,
                                  "-fill",
                                  "black",
                                  "-pointsize",
                                  "22"};
    for (int row = 0; row < rows; ++row) {
        const bool korean = rng.uniform(0, 5) == 0;
        const auto& words = korean ? hangul : english;
        std::string line;
        const int count = korean ? wordsPerRow / 2 : wordsPerRow;
        for (int i = 0; i < count; ++i)
            line += (i ? " " : "") + words[static_cast<std::size_t>(rng.uniform(0, static_cast<int>(words.size())))];
        argv.insert(argv.end(), {"-annotate", "+30+" + std::to_string(40 + 42 * row), line});
    }
    if (!button.empty())
        argv.insert(argv.end(),
                    {"-annotate", "+" + std::to_string(kButtonX) + "+" + std::to_string(kButtonBaseline), button});
    argv.insert(argv.end(), {"-depth", "8", "-type", "TrueColor", file.string()});
    if (!runQuietly(argv))
        return {};
    cv::Mat bgr = cv::imread(file.string(), cv::IMREAD_COLOR);
    cv::Mat bgra;
    if (!bgr.empty())
        cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
    return bgra;
}

// The root's picture: a soft gradient wallpaper; on every 1920 x 1080 tile a document window and
// a panel with a button ("Close", "Continue" on the last tile's), the templates in between: a
// noise patch to search and a red icon for the colour search, both on the last tile.
cv::Mat makeScene(const Layout& l, const std::filesystem::path& folder)
{
    cv::Mat scene(l.height, l.width, CV_8UC4);
    for (int y = 0; y < l.height; ++y) {
        auto* row = scene.ptr<std::uint8_t>(y);
        for (int x = 0; x < l.width; ++x) {
            const double t = 0.5 * (static_cast<double>(x) / l.width + static_cast<double>(y) / l.height);
            row[4 * x + 0] = static_cast<std::uint8_t>(230 - 20 * t);
            row[4 * x + 1] = static_cast<std::uint8_t>(215 - 15 * t);
            row[4 * x + 2] = static_cast<std::uint8_t>(200 - 10 * t);
            row[4 * x + 3] = 255;
        }
    }
    std::uint64_t seed = 1;
    for (int ty = 0; ty + kTileHeight <= l.height; ty += kTileHeight) {
        for (int tx = 0; tx + kTileWidth <= l.width; tx += kTileWidth) {
            const bool isLast = cv::Point(tx, ty) == l.lastTile();
            const cv::Mat document = textWindow(folder, kDocumentWidth, kDocumentHeight, 15, 14, seed++);
            const cv::Mat panel = textWindow(folder, kPanelWidth, kPanelHeight, 5, 5, seed++, isLast ? kWord : "Close");
            if (document.empty() || panel.empty())
                return {};
            document.copyTo(scene(cv::Rect(tx + kDocumentX, ty + kDocumentY, kDocumentWidth, kDocumentHeight)));
            panel.copyTo(scene(cv::Rect(tx + kPanelX, ty + kPanelY, kPanelWidth, kPanelHeight)));
        }
    }
    cv::RNG rng(72);
    cv::Mat noise(kSide, kSide, CV_8UC1);
    rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(noise, noise, cv::Size(3, 3), 0);
    cv::Mat noiseBgra;
    cv::cvtColor(noise, noiseBgra, cv::COLOR_GRAY2BGRA);
    noiseBgra.copyTo(scene(cv::Rect(l.searchAt(), cv::Size(kSide, kSide))));
    cv::Mat icon(kSide, kSide, CV_8UC4, cv::Scalar(255, 255, 255, 255));
    for (int i = 0; i < 14; ++i) {
        const int w = rng.uniform(4, 14), h = rng.uniform(4, 14);
        const cv::Rect block(rng.uniform(0, kSide - w), rng.uniform(0, kSide - h), w, h);
        icon(block).setTo(cv::Scalar(kBlue, kGreen, kRed, 255));
    }
    icon.copyTo(scene(cv::Rect(l.colourAt(), cv::Size(kSide, kSide))));
    return scene;
}

// Shows `scene` as the root window's background; the server keeps it while the connection lives.
class RootPicture
{
public:
    RootPicture(const std::string& display, const cv::Mat& scene)
        : m_display(XOpenDisplay(display.c_str()))
    {
        if (!m_display)
            return;
        const int screen = DefaultScreen(m_display);
        const Window root = RootWindow(m_display, screen);
        XImage* image = XCreateImage(m_display,
                                     DefaultVisual(m_display, screen),
                                     static_cast<unsigned>(DefaultDepth(m_display, screen)),
                                     ZPixmap,
                                     0,
                                     reinterpret_cast<char*>(scene.data),
                                     static_cast<unsigned>(scene.cols),
                                     static_cast<unsigned>(scene.rows),
                                     32,
                                     static_cast<int>(scene.step));
        if (!image)
            return;
        const Pixmap pixmap = XCreatePixmap(m_display,
                                            root,
                                            static_cast<unsigned>(scene.cols),
                                            static_cast<unsigned>(scene.rows),
                                            static_cast<unsigned>(DefaultDepth(m_display, screen)));
        GC gc = XCreateGC(m_display, pixmap, 0, nullptr);
        XPutImage(m_display,
                  pixmap,
                  gc,
                  image,
                  0,
                  0,
                  0,
                  0,
                  static_cast<unsigned>(scene.cols),
                  static_cast<unsigned>(scene.rows));
        XSetWindowBackgroundPixmap(m_display, root, pixmap);
        XClearWindow(m_display, root);
        XFreeGC(m_display, gc);
        XFreePixmap(m_display, pixmap);
        XSync(m_display, False);
        image->data = nullptr;
        XDestroyImage(image);
        m_shown = true;
    }

    ~RootPicture()
    {
        if (m_display)
            XCloseDisplay(m_display);
    }

    RootPicture(const RootPicture&) = delete;
    RootPicture& operator=(const RootPicture&) = delete;

    bool shown() const { return m_shown; }

private:
    Display* m_display = nullptr;
    bool m_shown = false;
};

// --- The peers

struct PythonPeer
{
    double capture = -1;
    double search = -1;
    double colour = -1;
    double firstSearch = -1;
};

std::optional<PythonPeer> runPython(const std::string& display, const Layout& l, int runs)
{
    // The colour filter's pick of the icon's red: hue 0, 12 degrees either way, saturation and
    // value at least 0.45 of the colour's.
    const double s = (kRed - kBlue) / static_cast<double>(kRed);
    const double v = kRed / 255.0;
    const auto result = testing::runProcess({"/usr/bin/python3",
                                             ZEMBLARO_ROOTS_PEER,
                                             std::to_string(runs),
                                             std::to_string(l.searchAt().x),
                                             std::to_string(l.searchAt().y),
                                             std::to_string(l.colourAt().x),
                                             std::to_string(l.colourAt().y),
                                             std::to_string(kSide),
                                             "0",
                                             "12",
                                             std::to_string(std::max(0.45 * s, 0.2)),
                                             std::to_string(std::max(0.45 * v, 0.35))},
                                            {{"DISPLAY", display}},
                                            "",
                                            30min);
    PythonPeer peer;
    if (!result.finished || result.exitCode != 0
        || std::sscanf(
               result.output.c_str(), "%lf %lf %lf %lf", &peer.capture, &peer.search, &peer.colour, &peer.firstSearch)
            != 4) {
        std::fprintf(stderr, "python3-opencv peer failed: %s\n", result.output.c_str());
        return std::nullopt;
    }
    return peer;
}

double importMs(const std::string& display, int runs)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        const auto result = testing::runProcess(
            {"import", "-window", "root", "-depth", "8", "rgba:/dev/null"}, {{"DISPLAY", display}}, "", 10min);
        if (!result.finished || result.exitCode != 0)
            return -1;
        times.push_back(ms(Clock::now() - start));
    }
    return median(times);
}

// The tesseract command over the root's picture with the recogniser's settings (Korean and
// English, LSTM only, one column of lines, one OpenMP thread); nothing when it misses the word.
double tesseractMs(const std::filesystem::path& picture)
{
    const auto start = Clock::now();
    const auto result
        = testing::runProcess({"tesseract", picture.string(), "stdout", "-l", "kor+eng", "--oem", "1", "--psm", "4"},
                              {{"OMP_THREAD_LIMIT", "1"}},
                              "",
                              30min);
    const double took = ms(Clock::now() - start);
    if (!result.finished || result.exitCode != 0 || result.output.find(kWord) == std::string::npos) {
        std::fprintf(stderr, "the tesseract command failed or missed the word\n");
        return -1;
    }
    return took;
}

// --- The driver

struct Series
{
    long idle = -1;
    std::vector<long> rss;  // after each run
    std::vector<double> search, colour, ocr;
    std::vector<double> faults;  // minor page faults during each run
    long peak = -1;
    double capture = -1;
    int wrong = 0;
    bool completed = false;
};

// Starts this program as the run process and reads its lines as they come.
Series runChild(const std::string& display,
                const std::filesystem::path& folder,
                const Layout& l,
                int runs,
                const std::vector<std::string>& flags)
{
    Series series;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return series;
    std::vector<std::string> argv{testing::selfExecutable(),
                                  "--child",
                                  display,
                                  folder.string(),
                                  std::to_string(l.width),
                                  std::to_string(l.height),
                                  std::to_string(runs)};
    argv.insert(argv.end(), flags.begin(), flags.end());
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return series;
    }
    FILE* in = fdopen(out[0], "r");
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, in)) {
        int run = 0, right = 0;
        long kb = 0, faults = 0;
        double search = 0, colour = 0, ocr = 0;
        if (std::sscanf(buffer, "@idle %ld", &kb) == 1) {
            series.idle = kb;
        } else if (std::sscanf(
                       buffer, "@run %d %ld %lf %lf %lf %d %ld", &run, &kb, &search, &colour, &ocr, &right, &faults)
                   == 7) {
            series.rss.push_back(kb);
            series.faults.push_back(static_cast<double>(faults));
            series.search.push_back(search);
            series.colour.push_back(colour);
            series.ocr.push_back(ocr);
            series.wrong += right ? 0 : 1;
            std::fprintf(stderr,
                         "  run %2d: %6.0f MB, search %.0f ms, colour %.0f ms, OCR %.0f ms, %ld page faults%s\n",
                         run,
                         kb / 1024.0,
                         search,
                         colour,
                         ocr,
                         faults,
                         right ? "" : " WRONG");
        } else if (std::sscanf(buffer, "@peak %ld", &kb) == 1) {
            series.peak = kb;
        } else if (std::sscanf(buffer, "@capture %lf", &search) == 1) {
            series.capture = search;
        }
    }
    std::fclose(in);
    int status = 0;
    waitpid(pid, &status, 0);
    series.completed = WIFEXITED(status) && WEXITSTATUS(status) == 0 && static_cast<int>(series.rss.size()) == runs;
    return series;
}

double later(const std::vector<double>& values)
{
    return values.size() > 1 ? median(std::vector<double>(values.begin() + 1, values.end())) : -1;
}

double ratio(double ours, double peer)
{
    return ours > 0 && peer > 0 ? ours / peer : -1;
}

bool measureRoot(const Layout& l, int runs, int peerRuns, const std::vector<std::string>& childFlags)
{
    std::printf("\n== root %dx%d (load average %s)\n", l.width, l.height, loadAverage().c_str());
    std::fflush(stdout);
    testing::XvfbServer server(l.width, l.height);
    if (!server.valid()) {
        std::printf("Xvfb did not start\n");
        return false;
    }
    testing::TempDir folder;
    std::optional<RootPicture> shown;
    {
        const cv::Mat scene = makeScene(l, folder.path());
        if (scene.empty()) {
            std::printf("the scene could not be drawn (ImageMagick's convert and the Noto CJK font)\n");
            return false;
        }
        cv::imwrite((folder.path() / "scene.png").string(), scene);
        cv::imwrite((folder.path() / "search.png").string(), scene(cv::Rect(l.searchAt(), cv::Size(kSide, kSide))));
        cv::imwrite((folder.path() / "colour.png").string(), scene(cv::Rect(l.colourAt(), cv::Size(kSide, kSide))));
        shown.emplace(server.display(), scene);
    }
    if (!shown->shown()) {
        std::printf("the root could not be painted\n");
        return false;
    }

    // The peers before and after the series, so that both halves of the pair see the same load;
    // none with --peer-runs 0.
    const bool peers = peerRuns > 0;
    const auto pythonBefore = peers ? runPython(server.display(), l, peerRuns) : std::nullopt;
    const double importBefore = peers ? importMs(server.display(), peerRuns) : -1;
    const double tesseractBefore = peers ? tesseractMs(folder.path() / "scene.png") : -1;
    const Series s = runChild(server.display(), folder.path(), l, runs, childFlags);
    const auto pythonAfter = peers ? runPython(server.display(), l, peerRuns) : std::nullopt;
    const double importAfter = peers ? importMs(server.display(), peerRuns) : -1;
    const double tesseractAfter = peers ? tesseractMs(folder.path() / "scene.png") : -1;
    if (peers && (!pythonBefore || !pythonAfter))
        return false;
    const auto both = [](double a, double b) {
        return a > 0 && b > 0 ? (a + b) / 2 : -1;
    };
    const PythonPeer none;
    const PythonPeer& before = pythonBefore ? *pythonBefore : none;
    const PythonPeer& after = pythonAfter ? *pythonAfter : none;

    std::printf("resident memory, MB (idle before the first run: %.0f)\n", s.idle / 1024.0);
    std::printf("  after run:");
    for (std::size_t i = 0; i < s.rss.size(); ++i)
        if (i == 0 || (i + 1) % 5 == 0)
            std::printf(" %zu: %.0f", i + 1, s.rss[i] / 1024.0);
    std::printf("\n  peak (VmHWM): %.0f\n", s.peak / 1024.0);
    if (!s.faults.empty())
        std::printf("  page faults of fresh memory during a run: %.0f in the first, %.0f in the later ones\n",
                    s.faults.front(),
                    later(s.faults));
    if (s.rss.size() > 1) {
        const double growth = (s.rss.back() - s.rss.front()) / 1024.0;
        std::printf("  after run %zu - after run 1: %+.0f MB (goal: within 127 MB, one 7680x4320 frame)\n",
                    s.rss.size(),
                    growth);
    }
    const double peerCapture = both(before.capture, after.capture);
    const double peerSearch = both(before.search, after.search);
    const double peerColour = both(before.colour, after.colour);
    const double peerFirst = both(before.firstSearch, after.firstSearch);
    const double peerOcr = both(tesseractBefore, tesseractAfter);
    const double importAll = both(importBefore, importAfter);
    std::printf("times, ms (ours; peer; ratio ours / peer)\n");
    std::printf("  capture:             %8.1f; XGetImage+numpy %8.1f; %.2fx   import %8.1f; %.2fx\n",
                s.capture,
                peerCapture,
                ratio(s.capture, peerCapture),
                importAll,
                ratio(s.capture, importAll));
    if (!s.search.empty()) {
        std::printf("  first search:        %8.1f; cv2 first      %8.1f; %.2fx\n",
                    s.search.front(),
                    peerFirst,
                    ratio(s.search.front(), peerFirst));
        std::printf("  search (runs 2-):    %8.1f; cv2            %8.1f; %.2fx\n",
                    later(s.search),
                    peerSearch,
                    ratio(later(s.search), peerSearch));
        std::printf("  first colour search: %8.1f\n", s.colour.front());
        std::printf("  colour (runs 2-):    %8.1f; cv2            %8.1f; %.2fx\n",
                    later(s.colour),
                    peerColour,
                    ratio(later(s.colour), peerColour));
        std::printf("  first OCR:           %8.1f\n", s.ocr.front());
        std::printf("  OCR (runs 2-):       %8.1f; tesseract      %8.1f; %.2fx\n",
                    later(s.ocr),
                    peerOcr,
                    ratio(later(s.ocr), peerOcr));
    }
    std::printf("  answers: %s\n",
                s.completed && s.wrong == 0 ? "every run clicked every target at its pixel"
                                            : (std::to_string(s.wrong) + " runs went wrong").c_str());
    std::fflush(stdout);
    return s.completed && s.wrong == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 7 && std::strcmp(argv[1], "--child") == 0) {
        RunOptions o;
        o.display = argv[2];
        o.sceneFolder = argv[3];
        o.layout = Layout{std::atoi(argv[4]), std::atoi(argv[5])};
        o.runs = std::atoi(argv[6]);
        for (int i = 7; i < argc; ++i) {
            o.mallocInfo = o.mallocInfo || std::strcmp(argv[i], "--malloc-info") == 0;
            o.allocatorAsIs = o.allocatorAsIs || std::strcmp(argv[i], "--allocator-as-is") == 0;
        }
        return runSeries(o);
    }
    std::vector<Layout> sizes{{1920, 1080}, {3840, 2160}, {7680, 4320}};
    int runs = 30;
    int peerRuns = 5;
    std::vector<std::string> childFlags;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--sizes") == 0 && i + 1 < argc) {
            sizes.clear();
            std::istringstream list(argv[++i]);
            std::string size;
            while (std::getline(list, size, ',')) {
                Layout l;
                if (std::sscanf(size.c_str(), "%dx%d", &l.width, &l.height) == 2 && l.width >= kTileWidth
                    && l.height >= kTileHeight)
                    sizes.push_back(l);
            }
        } else if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--peer-runs") == 0 && i + 1 < argc) {
            peerRuns = std::max(0, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--malloc-info") == 0 || std::strcmp(argv[i], "--allocator-as-is") == 0) {
            childFlags.emplace_back(argv[i]);
        } else {
            std::fprintf(stderr,
                         "usage: %s [--sizes WxH,...] [--runs N] [--peer-runs N] [--malloc-info] [--allocator-as-is]\n",
                         argv[0]);
            return 2;
        }
    }
    bool ok = !sizes.empty();
    for (const Layout& l : sizes)
        ok = measureRoot(l, runs, peerRuns, childFlags) && ok;
    std::printf("\nload average after: %s\n", loadAverage().c_str());
    return ok ? 0 : 1;
}

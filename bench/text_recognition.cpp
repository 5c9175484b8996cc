// Text recognition of a 600 x 400 area with Latin and Hangul lines: the warm engine against the
// tesseract command on the same picture with the same settings, in the same run, and the
// engine's first start-up on its own. The picture is drawn with ImageMagick and the Noto CJK
// font at start. The ratio benchmark alternates both and reports warm / command.
#include "vision/TextRecognizer.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Compares an in-process recogniser with the tesseract command on one generated picture. The
// picture is drawn once and its path cached; the command reads the file, while the recogniser gets
// the decoded pixels from picture(). A failed drawing shows up as an empty path and an empty
// image, which the benchmarks that need the picture turn into a skip. The warm benchmarks share
// one recogniser, prepared before their loops start, whereas the first-start benchmark builds a
// new one per iteration.
extern char** environ;

using namespace zemblaro;

namespace {

// The lines mix Latin and Hangul, so the font has to cover both scripts.
constexpr const char* kFont = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

// Runs a program with its output thrown away; true when it exits with 0.
bool runQuietly(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    // The pointers refer to the caller's strings, which therefore have to live until the spawn
    // call returns.
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // The spawn call finds the end of the argument list by this null pointer.
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Descriptors 1 and 2 are redirected in the child only, so recognised text and messages do not
    // mix with the benchmark's own report.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // Looks the program up in PATH, so bare names such as convert and tesseract work. Failure
    // comes back as a non-zero return value.
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal counts as a failure too, because WIFEXITED is then false.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

const std::string& picturePath()
{
    // The initialiser runs once, on the first call, and its result is kept even when the drawing
    // failed. The process id in the file name keeps simultaneous runs apart.
    static const std::string path = [] {
        const std::string file
            = (std::filesystem::temp_directory_path() / ("zemblaro-ocr-bench-" + std::to_string(getpid()) + ".png"))
                  .string();
        // The arguments reach the program without a shell, so the texts with spaces need no
        // quoting. Each annotate offset places one text: columns start at x 30 and 330, rows at y
        // 50 to 330 in steps of 70.
        const bool drawn = runQuietly({"convert",
                                       "-size",
                                       "600x400",
                                       "xc:white",
                                       "-font",
                                       kFont,
                                       "-fill",
                                       "black",
                                       "-pointsize",
                                       "22",
                                       "-annotate",
                                       "+30+50",
                                       "Start the engine",
                                       "-annotate",
                                       "+330+50",
                                       "Settings 설정",
                                       "-annotate",
                                       "+30+120",
                                       "확인 버튼을 누르세요",
                                       "-annotate",
                                       "+30+190",
                                       "Cancel 취소   OK 확인",
                                       "-annotate",
                                       "+30+260",
                                       "로그인하기 Log in",
                                       "-annotate",
                                       "+330+260",
                                       "다음 단계로 이동",
                                       "-annotate",
                                       "+30+330",
                                       "Total: 12,345 원",
                                       "-annotate",
                                       "+330+330",
                                       "저장 Save",
                                       "-depth",
                                       "8",
                                       "-type",
                                       "TrueColor",
                                       file});
        return drawn ? file : std::string();
    }();
    return path;
}

const cv::Mat& picture()
{
    static const cv::Mat image = [] {
        cv::Mat bgr = picturePath().empty() ? cv::Mat() : cv::imread(picturePath(), cv::IMREAD_COLOR);
        cv::Mat bgra;
        // imread returns an empty image for a file it cannot read, and cvtColor throws on empty
        // input. The check lets the empty result through to the callers, which test for it.
        if (!bgr.empty())
            cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
        return bgra;
    }();
    return image;
}

const std::vector<std::string>& keywords()
{
    // One Hangul and one Latin word; the same list goes to prepare and to recognize.
    static const std::vector<std::string> words{"확인", "Settings"};
    return words;
}

TextRecognizer& warmRecognizer()
{
    static TextRecognizer recognizer;
    // Being static, this runs prepare once, on the first call. Callers fetch the recogniser before
    // their timed loop, so the start-up cost stays out of their figures.
    static const bool ready = recognizer.prepare(keywords());
    (void)ready;
    return recognizer;
}

// Both sides run with one OpenMP thread; the recogniser sets the variable for its children too,
// but the command must see it even when this benchmark runs first.
std::vector<std::string> commandLine()
{
    // Children inherit the environment passed at spawn, so this has to happen before runQuietly
    // starts the command. The last argument overwrites a value that is already set.
    setenv("OMP_THREAD_LIMIT", "1", 1);
    // Sends the text to standard output, loads Korean and English, and selects the LSTM engine
    // with page layout 4, a single column of text of varying sizes.
    return {"tesseract", picturePath(), "stdout", "-l", "kor+eng", "--oem", "1", "--psm", "4"};
}

double secondsOf(const std::chrono::steady_clock::duration& d)
{
    return std::chrono::duration<double>(d).count();
}

void BM_EngineFirstStart(benchmark::State& state)
{
    for (auto _ : state) {
        // A new object per iteration keeps the engine cold each time; its destruction at the end
        // of the body is part of the measured time.
        TextRecognizer fresh;
        if (!fresh.prepare(keywords())) {
            state.SkipWithError("the engine did not start");
            return;
        }
    }
}

BENCHMARK(BM_EngineFirstStart)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_WarmEngine600x400(benchmark::State& state)
{
    // Besides testing for failure, this first call draws and loads the picture, so neither falls
    // into the timed loop.
    if (picture().empty()) {
        state.SkipWithError("the picture could not be drawn");
        return;
    }
    TextRecognizer& recognizer = warmRecognizer();
    std::size_t lines = 0;
    for (auto _ : state)
        lines = recognizer.recognize(picture(), keywords(), 3).size();
    // Holds the line count of the last iteration, a quick sign that the engine really read
    // something.
    state.counters["lines"] = static_cast<double>(lines);
}

BENCHMARK(BM_WarmEngine600x400)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_TesseractCommand600x400(benchmark::State& state)
{
    if (picturePath().empty()) {
        state.SkipWithError("the picture could not be drawn");
        return;
    }
    // Built once outside the loop, so that just the process run is timed.
    const auto argv = commandLine();
    for (auto _ : state) {
        if (!runQuietly(argv)) {
            state.SkipWithError("the tesseract command failed");
            return;
        }
    }
}

BENCHMARK(BM_TesseractCommand600x400)->Unit(benchmark::kMillisecond)->MinTime(2);

// One warm recognition and one command per iteration, timed apart.
void BM_WarmToCommandRatio(benchmark::State& state)
{
    if (picture().empty()) {
        state.SkipWithError("the picture could not be drawn");
        return;
    }
    TextRecognizer& recognizer = warmRecognizer();
    const auto argv = commandLine();
    double warm = 0;
    double command = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(recognizer.recognize(picture(), keywords(), 3));
        // One reading closes the warm span and opens the command span, leaving no gap between
        // them.
        const auto t1 = std::chrono::steady_clock::now();
        if (!runQuietly(argv)) {
            state.SkipWithError("the tesseract command failed");
            return;
        }
        const auto t2 = std::chrono::steady_clock::now();
        warm += secondsOf(t1 - t0);
        command += secondsOf(t2 - t1);
    }
    const double n = static_cast<double>(state.iterations());
    // The sums are in seconds: 4 s over 20 iterations gives 4 / 20 * 1000 = 200 ms.
    state.counters["warm_ms"] = warm / n * 1000;
    state.counters["command_ms"] = command / n * 1000;
    // Taken from the sums, as the iteration count would cancel out. A value of 0.25 means that the
    // warm engine needs a quarter of the command's time.
    state.counters["ratio"] = command > 0 ? warm / command : 0;
}

BENCHMARK(BM_WarmToCommandRatio)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace

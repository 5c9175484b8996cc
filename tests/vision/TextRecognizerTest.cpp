#include "vision/TextRecognizer.h"

#include "RenderedText.h"
#include "support/Descriptors.h"

#include "vision/FramePool.h"
#include "vision/OCRRecognition.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <string>
#include <vector>

namespace zemblaro::testing {
namespace {

TextRecognizer& recognizer()
{
    // Built on the first call and kept until the process ends, so that the tests using it can
    // reuse the engines it holds.
    static TextRecognizer shared;
    return shared;
}

std::vector<std::string> texts(const std::vector<OCRObservation>& observations)
{
    // An observation without readings gives an empty string, so the texts keep the positions of
    // their observations.
    std::vector<std::string> out;
    for (const auto& o : observations)
        out.push_back(o.candidates.empty() ? std::string() : o.candidates.front());
    return out;
}

// The observation whose reading contains `needle`, or nullptr.
const OCRObservation* find(const std::vector<OCRObservation>& observations, const std::string& needle)
{
    // The pointer leads into the given vector and is valid just as long as that vector.
    for (const auto& o : observations)
        if (!o.candidates.empty() && o.candidates.front().find(needle) != std::string::npos)
            return &o;
    return nullptr;
}

OCRObservation line(std::string text, Rect box)
{
    return OCRObservation{{std::move(text)}, box};
}

// The engine prints its messages to a file of its own (/dev/null), which it opens without
// close-on-exec on its first one: after a recognition this process still holds nothing that a
// program it starts would inherit.
TEST(TextRecognizer, LeavesNoDescriptorForAStartedProgramToInherit)
{
    // Descriptors the process already had, for instance from the test runner, are not the
    // recognizer's doing, so the test looks at the difference.
    const std::vector<std::string> before = inheritableDescriptorsOfThisProcess();
    // What is inheritable now and was not before.
    auto added = [&before] {
        std::vector<std::string> now = inheritableDescriptorsOfThisProcess();
        std::erase_if(now,
                      [&](const std::string& d) { return std::find(before.begin(), before.end(), d) != before.end(); });
        return now;
    };
    const cv::Mat picture = renderText(400, 120, {{"Start the engine", 20, 70, 28}});
    ASSERT_FALSE(picture.empty());
    {
        TextRecognizer fresh(1);
        // Reading the right text proves that the engine really ran before the descriptors are
        // counted.
        EXPECT_THAT(texts(fresh.recognize(picture, {"engine"}, 1)), ::testing::ElementsAre("Start the engine"));
        // Checked while the recognizer is alive and again after its end, since a descriptor may be
        // left open at either point.
        EXPECT_THAT(added(), ::testing::IsEmpty());
    }
    EXPECT_THAT(added(), ::testing::IsEmpty());
}

TEST(TextRecognizer, ReadsLatinAndHangulLinesWithBoxesInCapturePixels)
{
    const cv::Mat picture = renderText(600,
                                       400,
                                       {{"Start the engine", 40, 70, 28},
                                        {"확인 버튼을 누르세요", 40, 160, 28},
                                        {"Settings 설정", 40, 250, 28},
                                        {"로그인하기", 40, 340, 28}});
    ASSERT_FALSE(picture.empty());
    const auto observations = recognizer().recognize(picture, {}, 3);
    EXPECT_THAT(texts(observations),
                ::testing::ElementsAre("Start the engine", "확인 버튼을 누르세요", "Settings 설정", "로그인하기"));
    // Each box sits on its drawn line: left edge at x, bottom near the baseline (the Hangul
    // glyphs reach a little below it), about the glyph height tall.
    const int baselines[] = {70, 160, 250, 340};
    // The expectation above does not stop the test when the number of lines is wrong, so the loop
    // is bounded by both the observations and the four baselines.
    for (std::size_t i = 0; i < observations.size() && i < 4; ++i) {
        const Rect& box = observations[i].box;
        EXPECT_NEAR(box.minX(), 40, 4) << i;
        EXPECT_NEAR(box.maxY(), baselines[i], 14) << i;
        EXPECT_GT(box.height, 14) << i;
        EXPECT_LT(box.height, 44) << i;
    }
}

// The engine sees the capture enlarged (twice, at most 3000 pixels on the longer side); the boxes
// must come back in the capture's own pixels whatever the enlargement was.
TEST(TextRecognizer, ReportsBoxesInCapturePixelsWhateverTheEnlargement)
{
    struct Case
    {
        int width, height;  // enlarged to: 1600x600, 3000x750, not at all
    };

    for (const Case c : {Case{800, 300}, Case{2000, 500}, Case{3200, 200}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // At 2000 x 500 the text is drawn at x 1000, baseline 260, and the engine sees it enlarged
        // by 1.5 at 1500 and 390. A box that was not scaled back would miss by far more than the
        // tolerance. At 3200 pixels nothing is enlarged, so scaling back by a fixed factor would
        // fail there.
        const int x = c.width / 2;
        const int baseline = c.height / 2 + 10;
        const cv::Mat picture = renderText(c.width, c.height, {{"Continue 계속", x, baseline, 26}});
        ASSERT_FALSE(picture.empty());
        const auto observations = recognizer().recognize(picture, {}, 3);
        const OCRObservation* found = find(observations, "Continue");
        // The pointer is used below, so a missing line must end the test here; the message shows
        // what was read instead.
        ASSERT_NE(found, nullptr) << ::testing::PrintToString(texts(observations));
        EXPECT_NEAR(found->box.minX(), x, 4);
        EXPECT_NEAR(found->box.maxY(), baseline, 8);
        EXPECT_GT(found->box.width, 120);
        EXPECT_LT(found->box.width, 220);
    }
}

// Several workers read the bands between text lines side by side; the lines and their places
// must be those that one worker reads from the whole picture.
TEST(TextRecognizer, ReadsTheSameLinesInBandsAsInOnePiece)
{
    const cv::Mat picture = renderText(600,
                                       400,
                                       {{"First line", 40, 50, 24},
                                        {"두 번째 줄", 40, 105, 24},
                                        {"Third line here", 40, 160, 24},
                                        {"네 번째", 300, 215, 24},
                                        {"Fifth 다섯", 40, 270, 24},
                                        {"Sixth line", 40, 325, 24},
                                        {"마지막", 400, 370, 24}});
    ASSERT_FALSE(picture.empty());
    // A single worker reads the picture in one piece and serves as the reference for the shared
    // recognizer.
    TextRecognizer one(1);
    const auto whole = one.recognize(picture, {}, 3);
    const auto banded = recognizer().recognize(picture, {}, 3);
    // Must stop the test on a difference: the loop below uses one index for both lists.
    ASSERT_EQ(texts(banded), texts(whole));
    // The engine puts blanks between Hangul words only where it sees a wide enough gap.
    EXPECT_THAT(texts(whole),
                ::testing::ElementsAre(
                    "First line", "두번째줄", "Third line here", "네 번째", "Fifth 다섯", "Sixth line", "마지막"));
    for (std::size_t i = 0; i < whole.size(); ++i) {
        // Two pixels of play, as a line cut out in a band can get a slightly different box than in
        // the whole picture.
        EXPECT_NEAR(banded[i].box.minX(), whole[i].box.minX(), 2) << i;
        EXPECT_NEAR(banded[i].box.minY(), whole[i].box.minY(), 2) << i;
        EXPECT_NEAR(banded[i].box.maxY(), whole[i].box.maxY(), 2) << i;
    }
}

// Passes write their enlarged and grey pictures into memory that earlier passes used: a smaller
// picture after a larger one reads only its own text, and the larger one reads the same again.
TEST(TextRecognizer, ReadsEachPictureAloneWhenPassesReuseTheirMemory)
{
    const cv::Mat large
        = renderText(1200, 800, {{"Large picture line", 60, 150, 32}, {"Second line below", 60, 600, 32}});
    const cv::Mat small = renderText(700, 500, {{"Small one", 60, 250, 30}});
    ASSERT_FALSE(large.empty());
    ASSERT_FALSE(small.empty());
    const auto first = texts(recognizer().recognize(large, {}, 3));
    EXPECT_THAT(first, ::testing::ElementsAre("Large picture line", "Second line below"));
    const std::size_t reused = FramePool::shared().counts().reused;
    EXPECT_THAT(texts(recognizer().recognize(small, {}, 3)), ::testing::ElementsAre("Small one"));
    EXPECT_EQ(texts(recognizer().recognize(large, {}, 3)), first);
    EXPECT_GT(FramePool::shared().counts().reused, reused);
}

TEST(TextRecognizer, TakesCustomWordsAndKeepsItsEngines)
{
    EXPECT_TRUE(recognizer().prepare({"확인", "OK Cancel"}));
    const cv::Mat picture = renderText(400, 120, {{"확인", 40, 70, 30}, {"Cancel", 200, 70, 30}});
    ASSERT_FALSE(picture.empty());
    // The engine made for these words is found again; a second word set gets its own.
    for (int round = 0; round < 2; ++round) {
        // The same words in the same order as given to prepare(). The second round repeats the
        // call to show that an engine still reads properly after it has been used.
        const auto observations = recognizer().recognize(picture, {"확인", "OK Cancel"}, 3);
        EXPECT_NE(find(observations, "확인"), nullptr) << ::testing::PrintToString(texts(observations));
        EXPECT_NE(find(observations, "Cancel"), nullptr);
    }
    // The list is a temporary that is gone after this statement; the pointer is compared with
    // nullptr but not followed.
    EXPECT_NE(find(recognizer().recognize(picture, {"Other"}, 3), "Cancel"), nullptr);
}

TEST(TextRecognizer, GivesAnEmptyListForImagesWithoutText)
{
    EXPECT_TRUE(recognizer().recognize(cv::Mat(), {}, 3).empty());
    // A white picture 300 wide and 200 high: a valid input that holds no text. The next one has
    // 16-bit pixels and is answered with an empty list too, not with an exception.
    EXPECT_TRUE(recognizer().recognize(cv::Mat(200, 300, CV_8UC4, cv::Scalar(255, 255, 255, 255)), {}, 3).empty());
    EXPECT_TRUE(recognizer().recognize(cv::Mat(50, 50, CV_16UC1, cv::Scalar(0)), {}, 3).empty());
    // No readings asked for: the lines come back without readings.
    const cv::Mat picture = renderText(300, 100, {{"Hello", 40, 60, 28}});
    for (const auto& o : recognizer().recognize(picture, {}, 0))
        EXPECT_TRUE(o.candidates.empty());
}

TEST(TextRecognizer, CompletesEveryPassOnceAcrossWorkers)
{
    TextRecognizer two(2);
    const cv::Mat picture = renderText(300, 100, {{"Hello", 40, 60, 28}});
    // The callbacks may run on worker threads, so the count is guarded by the mutex. They hold
    // references to these locals, which is why the test has to wait for them before it returns.
    std::mutex mutex;
    std::condition_variable done;
    int completions = 0;
    for (int i = 0; i < 4; ++i) {
        two.performTextRecognition(picture, {}, 1, [&](std::vector<OCRObservation> result) {
            std::lock_guard lock(mutex);
            // An empty result adds 100, so one number checks both things: exactly 4 means four
            // completions that each read something, while a single empty one gives at least 100.
            completions += result.empty() ? 100 : 1;
            // Notified with the lock held: the waiting test cannot go on and destroy the condition
            // variable while this call is still using it.
            done.notify_all();
        });
    }
    std::unique_lock lock(mutex);
    // The condition is tested before waiting as well, so completions that came earlier are not
    // missed. The time limit keeps a lost completion from hanging the test.
    ASSERT_TRUE(done.wait_for(lock, std::chrono::seconds(60), [&] { return completions >= 4; }));
    EXPECT_EQ(completions, 4);
}

// A box is kept when it is farther from each edge than its margin; an equal distance is not
// enough. In these cases the margin is a quarter of the box height but at least 2, so 20 high
// gives 5 and 4 high gives 2. A box that spans half the capture's width or height gets 2: the tall
// one, 50 high, would otherwise have a margin of 12 and be dropped at 3 pixels from the top.
TEST(TrimEdgeObservations, DropsLinesThatTouchAnEdge)
{
    struct Case
    {
        const char* what;
        Rect box;
        bool kept;
    };

    // A 400 x 100 capture.
    const Case cases[] = {
        {"well inside", {50, 30, 100, 20}, true},
        {"1 pixel from the left edge", {1, 30, 100, 20}, false},
        {"wide (half the width), 3 pixels from the left: margin 2", {3, 30, 200, 20}, true},
        {"short, 3 pixels from the left, 20 high: margin 5", {3, 30, 100, 20}, false},
        {"short, 6 pixels from the left, 20 high", {6, 30, 100, 20}, true},
        {"touching the right edge", {300, 30, 96, 20}, false},
        {"5 pixels from the top, 20 high: margin 5, strict", {50, 5, 100, 20}, false},
        {"5 pixels from the bottom", {50, 75, 100, 20}, false},
        {"tiny box: margin at least 2", {2, 2, 4, 4}, false},
        {"tall (half the height), 3 from the top: margin 2", {50, 3, 40, 50}, true},
    };
    for (const Case& c : cases) {
        // One box goes in, so a size of 1 means kept and 0 means dropped. On the right edge, 300 +
        // 96 = 396 leaves 4 pixels, less than the margin of 5.
        const auto kept = trimEdgeObservations({line("x", c.box)}, 400, 100);
        EXPECT_EQ(kept.size() == 1, c.kept) << c.what;
    }
    // Order is kept.
    const auto kept = trimEdgeObservations(
        {line("a", {50, 30, 10, 10}), line("edge", {0, 30, 10, 10}), line("b", {20, 60, 10, 10})}, 400, 100);
    EXPECT_THAT(texts(kept), ::testing::ElementsAre("a", "b"));
}

// A pass that records which variant it saw (by the picture's first pixel) and answers from a
// table.
struct ScriptedPass
{
    std::map<int, std::vector<OCRObservation>> answers;
    std::vector<int> seen;

    RecognitionPass pass()
    {
        // The returned function refers to this object, which must therefore outlive it and stay
        // where it is.
        return [this](const cv::Mat& image) {
            const int id = image.at<std::uint8_t>(0, 0);
            seen.push_back(id);
            // Looking up an id that has no entry adds an empty list to the map, so a variant
            // without an answer counts as one where nothing was read.
            return answers[id];
        };
    }
};

ImageVariant variant(std::string name, std::optional<int> id)
{
    // The picture is made when the chain asks for it, not here. No id stands for a filter that
    // failed; otherwise the 4 x 4 picture is filled with the id, which must fit in 8 bits for
    // ScriptedPass to read it back.
    return ImageVariant{std::move(name), [id]() -> std::optional<cv::Mat> {
                            if (!id)
                                return std::nullopt;
                            return cv::Mat(4, 4, CV_8UC1, cv::Scalar(*id));
                        }};
}

TEST(RecognitionChain, FollowsTheVariantsUntilAResultIsAccepted)
{
    const std::vector<OCRObservation> origResult{line("orig text", {10, 10, 50, 10})};
    const std::vector<OCRObservation> binaryResult{line("binary text", {10, 10, 50, 10})};
    // Looks at the first line just when there is one, since the chain may offer an empty result.
    const auto acceptBinary = [](const std::vector<OCRObservation>& l) {
        return !l.empty() && l.front().candidates.front() == "binary text";
    };
    const auto rejectAll = [](const std::vector<OCRObservation>&) {
        return false;
    };

    struct Case
    {
        const char* what;
        std::vector<OCRObservation> orig;
        bool collectAll;
        AcceptPredicate accept;
        std::vector<std::string> expected;
        std::vector<int> seen;
    };

    // Both results have the same box, and collecting still returns both lines. Without a predicate
    // a non-empty result is enough to stop, which is why the last case leaves variant 2 unseen.
    // With a predicate that rejects everything, both variants are tried and the first non-empty
    // result is the fallback.
    const std::vector<Case> cases{
        {"the predicate rejects orig and takes binary", origResult, false, acceptBinary, {"binary text"}, {1, 2}},
        {"the predicate rejects both: the first non-empty result", origResult, false, rejectAll, {"orig text"}, {1, 2}},
        {"collecting: every variant, orig first", origResult, true, rejectAll, {"orig text", "binary text"}, {1, 2}},
        {"no predicate, orig empty: the second variant's result", {}, false, nullptr, {"binary text"}, {1, 2}},
        {"no predicate, orig not empty: stops there", origResult, false, nullptr, {"orig text"}, {1}},
    };
    for (const Case& c : cases) {
        ScriptedPass scripted;
        scripted.answers[1] = c.orig;
        scripted.answers[2] = binaryResult;
        const auto result
            = recognizeText({variant("orig", 1), variant("binary", 2)}, scripted.pass(), c.collectAll, c.accept);
        EXPECT_EQ(texts(result), c.expected) << c.what;
        // The ids show the order and number of passes, which the texts alone would not: a needless
        // second pass could still give the right text.
        EXPECT_EQ(scripted.seen, c.seen) << c.what;
    }
}

TEST(RecognitionChain, SkipsVariantsWhoseFilterFailsAndEndsEmptyWhenNothingIsRead)
{
    ScriptedPass scripted;
    scripted.answers[2] = {line("second", {10, 10, 50, 10})};
    auto result
        = recognizeText({variant("broken", std::nullopt), variant("binary", 2)}, scripted.pass(), false, nullptr);
    EXPECT_THAT(texts(result), ::testing::ElementsAre("second"));
    // The failed variant never reached the pass, and the chain went on to the next one.
    EXPECT_EQ(scripted.seen, std::vector<int>{2});

    // Here the first variant reads nothing and the second has no picture, so there is no earlier
    // result to fall back on. An empty list of variants ends the same way, even when collecting.
    ScriptedPass empty;
    EXPECT_TRUE(
        recognizeText({variant("orig", 1), variant("broken", std::nullopt)}, empty.pass(), false, nullptr).empty());
    EXPECT_TRUE(recognizeText({}, empty.pass(), true, nullptr).empty());
}

TEST(DropEdgeObservations, KeepsClearOfTheEdgesAcrossWhichTheViewScrolls)
{
    // Lines 20 high on a 200-high capture: margin 10 for vertical scrolling.
    const std::vector<OCRObservation> lines{line("top", {50, 8, 100, 20}),
                                            line("kept", {50, 12, 100, 20}),
                                            line("middle", {50, 90, 100, 20}),
                                            line("bottom", {50, 175, 100, 20})};
    EXPECT_THAT(texts(dropEdgeObservations(lines, ScrollDirection::down, 400, 200)),
                ::testing::ElementsAre("kept", "middle"));
    EXPECT_THAT(texts(dropEdgeObservations(lines, ScrollDirection::up, 400, 200)),
                ::testing::ElementsAre("kept", "middle"));
    // Sideways only the left and right edges count: median height 20 gives margin 10.
    const std::vector<OCRObservation> row{
        line("left", {5, 8, 100, 20}), line("inside", {120, 8, 100, 20}), line("right", {295, 8, 100, 20})};
    EXPECT_THAT(texts(dropEdgeObservations(row, ScrollDirection::right, 400, 200)), ::testing::ElementsAre("inside"));
    // A capture barely taller than its lines: the margin shrinks, but not below 2.
    EXPECT_THAT(texts(dropEdgeObservations({line("tight", {10, 3, 100, 20})}, ScrollDirection::down, 400, 26)),
                ::testing::ElementsAre("tight"));
    EXPECT_TRUE(dropEdgeObservations({}, ScrollDirection::down, 400, 200).empty());
}

}  // namespace
}  // namespace zemblaro::testing

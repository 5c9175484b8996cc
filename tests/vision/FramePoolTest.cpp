#include "vision/FramePool.h"

#include "NoisePicture.h"

#include "vision/TemplateMatcher.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <thread>
#include <vector>

namespace zemblaro {
namespace {

using zemblaro::testing::noisePicture;

// Frames of a large root, a small one and the large one again: a block given back serves the
// next frame that fits it, on another thread too; only a frame larger than every free block maps
// a new one. What OpenCV writes into pooled memory is what it writes into its own.
TEST(FramePool, ReusesItsBlocksForFramesThatFitAcrossThreads)
{
    FramePool pool;

    struct Case
    {
        int width, height;
        std::size_t mapped;  // blocks mapped so far, after this frame
    };

    std::size_t reusedBefore = 0;
    for (const Case& c : std::vector<Case>{{1600, 900, 1}, {1400, 800, 1}, {1600, 900, 1}, {2560, 1440, 2}}) {
        const cv::Mat frame = noisePicture(c.width, c.height, c.width);
        cv::Mat expected;
        cv::cvtColor(frame, expected, cv::COLOR_BGRA2GRAY);
        cv::Mat grey;
        // The matrix is made and let go on a thread of its own, as each run has one.
        std::thread([&] {
            cv::Mat pooled;
            pooled.allocator = pool.allocator();
            cv::cvtColor(frame, pooled, cv::COLOR_BGRA2GRAY);
            grey = pooled;
        }).join();
        EXPECT_EQ(cv::norm(grey, expected, cv::NORM_INF), 0) << c.width;
        EXPECT_EQ(pool.counts().inUse, 1u);
        grey.release();
        const FramePool::Counts counts = pool.counts();
        EXPECT_EQ(counts.mapped, c.mapped) << c.width;
        EXPECT_EQ(counts.inUse, 0u);
        EXPECT_EQ(counts.mapped + counts.reused, reusedBefore + 1) << "one block per frame";
        reusedBefore = counts.mapped + counts.reused;
    }
    // The two blocks are kept until they are released.
    EXPECT_EQ(pool.counts().kept, 2u);
    pool.releaseKept();
    EXPECT_EQ(pool.counts().kept, 0u);
    EXPECT_EQ(pool.counts().keptBytes, 0u);
}

// A block in use is never handed out twice; small matrices stay out of the pool; beyond its
// limit the pool gives its smallest free blocks back.
TEST(FramePool, HandsEachBlockToOneMatrixAndKeepsOnlyAFewFree)
{
    FramePool pool;
    std::vector<cv::Mat> held;
    for (std::size_t i = 0; i < FramePool::kMaximumKept + 2; ++i) {
        held.push_back(pool.matrix(1024, 1024 + static_cast<int>(i), CV_8UC1));
        held.back().setTo(static_cast<int>(i));
    }
    for (std::size_t i = 0; i < held.size(); ++i) {
        EXPECT_EQ(cv::countNonZero(held[i] != static_cast<int>(i)), 0) << "block " << i << " was shared";
    }
    EXPECT_EQ(pool.counts().inUse, held.size());
    const cv::Mat small = pool.matrix(100, 100, CV_8UC4);
    EXPECT_EQ(pool.counts().inUse, held.size()) << "a small matrix takes no block";
    EXPECT_EQ(pool.counts().mapped, held.size());
    held.clear();
    const FramePool::Counts counts = pool.counts();
    EXPECT_EQ(counts.inUse, 0u);
    EXPECT_EQ(counts.kept, FramePool::kMaximumKept);
    // The largest ones stay.
    const cv::Mat largest = pool.matrix(1024, 1024 + static_cast<int>(FramePool::kMaximumKept) + 1, CV_8UC1);
    EXPECT_EQ(pool.counts().mapped, counts.mapped);
    EXPECT_TRUE(pool.matrix(0, 10, CV_8UC1).empty());
}

// Searches over frames of changing sizes, as scans of different areas and roots give them, find
// every patch at its place, and a repeated search maps nothing new.
TEST(FramePool, SearchesOfChangingFrameSizesGiveTheSameAnswers)
{
    struct Case
    {
        int width, height, x, y;
    };

    const std::vector<Case> cases{
        {1920, 1080, 1500, 900}, {800, 600, 20, 500}, {1920, 1080, 1500, 900}, {2560, 1440, 7, 1300}};
    for (int round = 0; round < 2; ++round) {
        for (const Case& c : cases) {
            const cv::Mat frame = noisePicture(c.width, c.height, c.width + c.x);
            const cv::Mat templ = frame(cv::Rect(c.x, c.y, 64, 64)).clone();
            const std::size_t mapped = FramePool::shared().counts().mapped;
            const auto found = TemplateMatcher::findBestMatch(templ, frame);
            ASSERT_TRUE(found) << c.width;
            EXPECT_DOUBLE_EQ(found->x, c.x + 32) << c.width;
            EXPECT_DOUBLE_EQ(found->y, c.y + 32) << c.width;
            EXPECT_NEAR(found->score, 1.0, 1e-9);
            if (round == 1) {
                EXPECT_EQ(FramePool::shared().counts().mapped, mapped) << "the second round maps nothing new";
            }
        }
    }
}

}  // namespace
}  // namespace zemblaro

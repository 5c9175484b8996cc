#pragma once

#include <opencv2/core/mat.hpp>

#include <optional>
#include <span>
#include <vector>

namespace zemblaro {

// Grey levels from 0 to 255, row by row, the top row first: the value of column x, row y is at
// index y * width + x.
struct GrayBuffer
{
    int width = 0;
    int height = 0;
    std::vector<float> values;

    bool operator==(const GrayBuffer&) const = default;
};

// The best placement of a template: its centre in pixels of the searched image (halves possible)
// and its correlation, 0 to 1.
struct TemplateMatch
{
    double x = 0;
    double y = 0;
    double score = 0;
};

// The best window of one correlation pass: its top-left corner in pixels of the buffer searched.
struct WindowMatch
{
    int x = 0;
    int y = 0;
    double score = 0;
};

// The grey levels of an 8-bit image with 1, 3 or 4 channels (B G R, B G R A; other depths are
// converted first). Colour becomes luma; a pixel that is not opaque is first composited over black,
// as drawing it into an opaque grey bitmap would. Nothing for an empty image or another layout.
std::optional<GrayBuffer> grayscaleBuffer(const cv::Mat& image);

// The mean of each factor x factor block, accumulated in single precision (block rows outer, block
// columns inner); the last width mod factor columns and height mod factor rows are dropped. A
// factor below 2 gives the buffer itself; a result without a pixel is the empty buffer.
GrayBuffer boxDownsample(const GrayBuffer& buffer, int factor);

// The Pearson correlation of the template with every window whose top-left corner lies in
// [firstX, lastX] x [firstY, lastY], sums in double precision. Windows of (almost) one grey level
// are skipped; among equal scores the first window visited (top to bottom, then left to right)
// wins. The score is clamped to 0...1. Nothing for a flat or empty template or when no window
// scored. The caller keeps every window of the range inside the searched buffer.
std::optional<WindowMatch> normalizedCrossCorrelation(int searchedWidth,
                                                      std::span<const float> searched,
                                                      int templateWidth,
                                                      int templateHeight,
                                                      std::span<const float> templ,
                                                      int firstX,
                                                      int lastX,
                                                      int firstY,
                                                      int lastY);

// The template rescaled by `factor` with high-quality interpolation, as 8-bit B G R A. Nothing when
// there is nothing to do (factor 0 or less, not a number, or within 0.01 of 1) or it cannot be
// done (an empty image, or a side that would pass kMaxScaledSide): callers keep the unscaled one.
std::optional<cv::Mat> scaledImage(const cv::Mat& image, double factor);
inline constexpr int kMaxScaledSide = 32767;

// The coarse-to-fine template search. Pure functions without state: any thread, any number at once.
namespace TemplateMatcher {

// The best placement of `templ` inside `searched`: one full search at the coarsest level of a
// pyramid of block means, then small windows around the best position at each finer level down to
// full resolution. Nothing for an unreadable image, a template larger than the searched image in
// either direction, a flat template or a searched image without any window of enough variance.
std::optional<TemplateMatch> findBestMatch(const cv::Mat& templ, const cv::Mat& searched);

// The pyramid's factors for a template of that size, coarsest first and always ending with 1.
std::vector<int> factors(int templateWidth, int templateHeight);

// How far around the coarser position a finer level searches.
int refinementRadius(int previousFactor, int factor);

}  // namespace TemplateMatcher

}  // namespace zemblaro

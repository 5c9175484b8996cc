#include "vision/TemplateMatcher.h"

#include "vision/FramePool.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace zemblaro {

namespace {

// Below this, a window or template is taken as one grey level.
constexpr double kFlatVariance = 1e-6;

// One pyramid level (or a part of one) as doubles, so the correlation loops read no conversions.
// A level of a whole root is frame-sized: its memory comes from the frame pool.
struct Plane
{
    int width = 0;
    int height = 0;
    cv::Mat storage;  // CV_64FC1, height x width, continuous

    Plane() = default;

    Plane(int w, int h)
        : width(w)
        , height(h)
        , storage(FramePool::shared().matrix(h, w, CV_64FC1))
    {}

    double* values() { return storage.ptr<double>(); }

    const double* values() const { return storage.ptr<double>(); }

    std::size_t size() const { return static_cast<std::size_t>(width) * static_cast<std::size_t>(height); }
};

// 8-bit grey pixels of an image, composited over black where it is not opaque. The copies of a
// capture are frame-sized: they are made on the frame pool.
std::optional<cv::Mat> greyBytes(const cv::Mat& input)
{
    if (input.empty() || input.cols < 1 || input.rows < 1)
        return std::nullopt;
    try {
        cv::Mat image = input;
        if (image.depth() != CV_8U) {
            double scale = 1.0;
            switch (image.depth()) {
            case CV_16U:
                scale = 1.0 / 257.0;
                break;
            case CV_32F:
            case CV_64F:
                scale = 255.0;
                break;
            default:
                return std::nullopt;
            }
            image.convertTo(image, CV_MAKETYPE(CV_8U, image.channels()), scale);
        }
        cv::Mat grey;
        grey.allocator = FramePool::shared().allocator();
        switch (image.channels()) {
        case 1:
            grey = image;
            break;
        case 3:
            cv::cvtColor(image, grey, cv::COLOR_BGR2GRAY);
            break;
        case 4: {
            bool opaque = true;
            for (int y = 0; y < image.rows && opaque; ++y) {
                const auto* row = image.ptr<std::uint8_t>(y);
                for (int x = 0; x < image.cols; ++x) {
                    if (row[4 * x + 3] != 255) {
                        opaque = false;
                        break;
                    }
                }
            }
            if (opaque) {
                cv::cvtColor(image, grey, cv::COLOR_BGRA2GRAY);
                break;
            }
            cv::Mat over = FramePool::shared().matrix(image.rows, image.cols, CV_8UC3);
            for (int y = 0; y < image.rows; ++y) {
                const auto* in = image.ptr<std::uint8_t>(y);
                auto* out = over.ptr<std::uint8_t>(y);
                for (int x = 0; x < image.cols; ++x) {
                    const int a = in[4 * x + 3];
                    for (int k = 0; k < 3; ++k)
                        out[3 * x + k] = static_cast<std::uint8_t>((in[4 * x + k] * a + 127) / 255);
                }
            }
            cv::cvtColor(over, grey, cv::COLOR_BGR2GRAY);
            break;
        }
        default:
            return std::nullopt;
        }
        if (!grey.isContinuous())
            grey = grey.clone();
        return grey;
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
}

// The block means of `grey` by `factor` for the output pixels [ox, ox + width) x [oy, oy + height),
// exactly as boxDownsample computes them. Sums of whole grey levels stay exact in single precision
// up to 2^24, so while a block holds at most 65536 pixels they are added as integers, in any order;
// larger blocks are added in floats in the block's own order.
Plane blockMeans(const cv::Mat& grey, int factor, int ox, int oy, int width, int height)
{
    Plane plane(width, height);
    if (factor < 2) {
        for (int y = 0; y < height; ++y) {
            const auto* row = grey.ptr<std::uint8_t>(oy + y) + ox;
            double* out = plane.values() + static_cast<std::size_t>(y) * width;
            for (int x = 0; x < width; ++x)
                out[x] = row[x];
        }
        return plane;
    }
    const float area = static_cast<float>(factor) * static_cast<float>(factor);
    if (factor <= 256) {
        std::vector<std::uint32_t> sums(static_cast<std::size_t>(width));
        for (int y = 0; y < height; ++y) {
            std::fill(sums.begin(), sums.end(), 0u);
            for (int r = 0; r < factor; ++r) {
                const auto* row
                    = grey.ptr<std::uint8_t>((oy + y) * factor + r) + static_cast<std::ptrdiff_t>(ox) * factor;
                for (int x = 0; x < width; ++x) {
                    std::uint32_t s = 0;
                    const auto* block = row + static_cast<std::ptrdiff_t>(x) * factor;
                    for (int c = 0; c < factor; ++c)
                        s += block[c];
                    sums[x] += s;
                }
            }
            double* out = plane.values() + static_cast<std::size_t>(y) * width;
            for (int x = 0; x < width; ++x)
                out[x] = static_cast<double>(static_cast<float>(sums[x]) / area);
        }
        return plane;
    }
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float sum = 0;
            for (int r = 0; r < factor; ++r) {
                const auto* row = grey.ptr<std::uint8_t>((oy + y) * factor + r);
                for (int c = 0; c < factor; ++c)
                    sum += static_cast<float>(row[(ox + x) * factor + c]);
            }
            plane.values()[static_cast<std::size_t>(y) * width + x] = static_cast<double>(sum / area);
        }
    }
    return plane;
}

// Four doubles that the compiler keeps in vector registers.
using Lanes = double __attribute__((vector_size(32)));

// The template-times-window sums of `windows` consecutive windows of one row, each in the
// template's row-major order. Sixteen windows at a time are summed in registers; the AVX2 clone
// is picked at load time where the processor has it. Every window gets the same order of
// operations, so equal patches give equal sums.
__attribute__((target_clones("avx2", "default"))) void
crossSums(const double* top, std::size_t stride, const double* t, int tw, int th, int windows, double* out)
{
    constexpr int kBlock = 16;
    int k = 0;
    // With 37 windows, two blocks of 16 go through the registers and the last 5 through the scalar
    // loop below.
    for (; k + kBlock <= windows; k += kBlock) {
        Lanes a0 = {0, 0, 0, 0};
        Lanes a1 = a0;
        Lanes a2 = a0;
        Lanes a3 = a0;
        for (int r = 0; r < th; ++r) {
            const double* row = top + static_cast<std::size_t>(r) * stride + k;
            const double* tr = t + static_cast<std::size_t>(r) * tw;
            for (int c = 0; c < tw; ++c) {
                const double v = tr[c];
                // One template pixel is multiplied with the pixel under it in sixteen neighbouring
                // windows at once; lane i of the block belongs to window k + i.
                const Lanes tv = {v, v, v, v};
                Lanes w0;
                Lanes w1;
                Lanes w2;
                Lanes w3;
                // The address moves by one double per column and so is mostly not 32-byte aligned;
                // memcpy allows such a load where dereferencing a Lanes pointer would not.
                std::memcpy(&w0, row + c, sizeof w0);
                std::memcpy(&w1, row + c + 4, sizeof w1);
                std::memcpy(&w2, row + c + 8, sizeof w2);
                std::memcpy(&w3, row + c + 12, sizeof w3);
                a0 += w0 * tv;
                a1 += w1 * tv;
                a2 += w2 * tv;
                a3 += w3 * tv;
            }
        }
        std::memcpy(out + k, &a0, sizeof a0);
        std::memcpy(out + k + 4, &a1, sizeof a1);
        std::memcpy(out + k + 8, &a2, sizeof a2);
        std::memcpy(out + k + 12, &a3, sizeof a3);
    }
    // Adds the products in the same row-major order as each lane above, so a window's sum does not
    // depend on which loop handled it.
    for (; k < windows; ++k) {
        double acc = 0;
        for (int r = 0; r < th; ++r) {
            const double* row = top + static_cast<std::size_t>(r) * stride + k;
            const double* tr = t + static_cast<std::size_t>(r) * tw;
            for (int c = 0; c < tw; ++c)
                acc += row[c] * tr[c];
        }
        out[k] = acc;
    }
}

// The correlation search over `image` (plane coordinates). The template-times-window sums follow
// the template's row-major order for every window; the window sums add per-column sums, which is
// the same order for every window, so two equal patches always get the same score.
std::optional<WindowMatch>
correlate(const Plane& image, const Plane& templ, int firstX, int lastX, int firstY, int lastY)
{
    const int tw = templ.width;
    const int th = templ.height;
    const double n = static_cast<double>(tw) * th;
    if (tw < 1 || th < 1)
        return std::nullopt;
    double sT = 0;
    double sTT = 0;
    for (std::size_t i = 0; i < templ.size(); ++i) {
        const double t = templ.values()[i];
        sT += t;
        sTT += t * t;
    }
    const double vT = sTT - sT * sT / n;
    if (vT <= kFlatVariance)
        return std::nullopt;
    const double sigmaT = std::sqrt(vT);

    const int windows = lastX - firstX + 1;
    const int columns = windows + tw - 1;
    const int stride = image.width;
    std::vector<double> colS(static_cast<std::size_t>(columns));
    std::vector<double> colSS(static_cast<std::size_t>(columns));
    std::vector<double> sWT(static_cast<std::size_t>(windows));
    const double* t = templ.values();

    std::optional<WindowMatch> best;
    for (int y = firstY; y <= lastY; ++y) {
        const double* top = image.values() + static_cast<std::size_t>(y) * stride + firstX;
        std::fill(colS.begin(), colS.end(), 0.0);
        std::fill(colSS.begin(), colSS.end(), 0.0);
        for (int r = 0; r < th; ++r) {
            const double* row = top + static_cast<std::size_t>(r) * stride;
            for (int j = 0; j < columns; ++j) {
                colS[j] += row[j];
                colSS[j] += row[j] * row[j];
            }
        }

        crossSums(top, static_cast<std::size_t>(stride), t, tw, th, windows, sWT.data());

        for (int x = 0; x < windows; ++x) {
            double sW = 0;
            double sWW = 0;
            for (int c = 0; c < tw; ++c) {
                sW += colS[x + c];
                sWW += colSS[x + c];
            }
            const double vW = sWW - sW * sW / n;
            if (vW <= kFlatVariance)
                continue;
            const double score = (sWT[x] - sT * sW / n) / (sigmaT * std::sqrt(vW));
            if (!best || score > best->score)
                best = WindowMatch{firstX + x, y, score};
        }
    }
    if (best)
        best->score = std::max(0.0, std::min(1.0, best->score));
    return best;
}

Plane planeOf(int width, std::span<const float> values, int height)
{
    Plane plane(width, height);
    std::copy(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(plane.size()), plane.values());
    return plane;
}

}  // namespace

// Gives whole grey levels from 0 to 255 stored as floats, or nothing for an empty image or a depth
// or channel count that greyBytes does not take.
std::optional<GrayBuffer> grayscaleBuffer(const cv::Mat& image)
{
    auto grey = greyBytes(image);
    if (!grey)
        return std::nullopt;
    GrayBuffer buffer{grey->cols, grey->rows, {}};
    buffer.values.assign(grey->datastart, grey->dataend);
    return buffer;
}

// Averages factor x factor blocks. Pixels right of or below the last whole block are dropped: 103
// x 50 by 10 gives 10 x 5 and ignores three columns. A factor below 2 returns a copy, and a side
// shorter than the factor returns an empty buffer.
GrayBuffer boxDownsample(const GrayBuffer& buffer, int factor)
{
    if (factor < 2)
        return buffer;
    const int width = buffer.width / factor;
    const int height = buffer.height / factor;
    if (width < 1 || height < 1)
        return {};
    GrayBuffer out{width, height, std::vector<float>(static_cast<std::size_t>(width) * height)};
    const float area = static_cast<float>(factor * factor);
    for (int oy = 0; oy < height; ++oy) {
        for (int ox = 0; ox < width; ++ox) {
            // The single-precision sum and its order are mirrored in blockMeans; change both
            // together or their means will differ.
            float sum = 0;
            for (int r = 0; r < factor; ++r) {
                const float* row = buffer.values.data() + static_cast<std::size_t>(oy * factor + r) * buffer.width;
                for (int c = 0; c < factor; ++c)
                    sum += row[ox * factor + c];
            }
            out.values[static_cast<std::size_t>(oy) * width + ox] = sum / area;
        }
    }
    return out;
}

std::optional<WindowMatch> normalizedCrossCorrelation(int searchedWidth,
                                                      std::span<const float> searched,
                                                      int templateWidth,
                                                      int templateHeight,
                                                      std::span<const float> templ,
                                                      int firstX,
                                                      int lastX,
                                                      int firstY,
                                                      int lastY)
{
    // Also protects the division by searchedWidth below.
    if (templateWidth < 1 || templateHeight < 1 || searchedWidth < 1)
        return std::nullopt;
    // An incomplete last row does not count towards the height.
    const int searchedHeight = static_cast<int>(searched.size() / static_cast<std::size_t>(searchedWidth));
    // A range that would read outside either buffer finds nothing instead.
    if (templ.size() < static_cast<std::size_t>(templateWidth) * static_cast<std::size_t>(templateHeight) || firstX < 0
        || firstY < 0 || lastX < firstX || lastY < firstY || lastX + templateWidth > searchedWidth
        || lastY + templateHeight > searchedHeight)
        return std::nullopt;
    return correlate(planeOf(searchedWidth, searched, searchedHeight),
                     planeOf(templateWidth, templ, templateHeight),
                     firstX,
                     lastX,
                     firstY,
                     lastY);
}

// Returns 8-bit BGRA. An empty result can also mean that no scaling is needed, as for a factor
// within 0.01 of 1, so callers cannot take it purely as a failure.
std::optional<cv::Mat> scaledImage(const cv::Mat& image, double factor)
{
    // Written as a negation so that a NaN factor is refused too.
    if (!(factor > 0) || std::fabs(factor - 1.0) <= 0.01 || image.empty())
        return std::nullopt;
    // Keeps at least one pixel per side: 10 pixels at 0.01 would round to 0.
    const double width = std::max(1.0, std::round(image.cols * factor));
    const double height = std::max(1.0, std::round(image.rows * factor));
    // Must precede the casts to int, since an infinite or huge side does not fit there.
    if (!(width <= kMaxScaledSide) || !(height <= kMaxScaledSide))
        return std::nullopt;
    try {
        cv::Mat bgra;
        switch (image.channels()) {
        case 1:
            cv::cvtColor(image, bgra, cv::COLOR_GRAY2BGRA);
            break;
        case 3:
            cv::cvtColor(image, bgra, cv::COLOR_BGR2BGRA);
            break;
        case 4:
            bgra = image;
            break;
        default:
            return std::nullopt;
        }
        if (bgra.depth() != CV_8U)
            return std::nullopt;
        cv::Mat out;
        const cv::Size size(static_cast<int>(width), static_cast<int>(height));
        // Area averaging takes in all source pixels when shrinking, while cubic interpolation
        // gives smoother results when enlarging.
        const bool shrinks = size.width <= image.cols && size.height <= image.rows;
        cv::resize(bgra, out, size, 0, 0, shrinks ? cv::INTER_AREA : cv::INTER_CUBIC);
        return out;
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
}

namespace TemplateMatcher {

// Lists the block sizes from coarsest to finest, ending with 1. The first leaves the template's
// shorter side at least 16 pixels: 100 gives 100 / 16 = 6, then 3, then 1, and 6 reduces 100 to
// 16. A shorter side under 32 gives only 1, a full search at full resolution.
std::vector<int> factors(int templateWidth, int templateHeight)
{
    const int m = std::min(templateWidth, templateHeight);
    std::vector<int> list;
    if (m >= 32) {
        int f = m / 16;
        list.push_back(f);
        while (f > 3) {
            f /= 2;
            list.push_back(f);
        }
    }
    list.push_back(1);
    return list;
}

// The radius is in pixels of the finer level and covers about two blocks of the previous one plus
// a small margin. From 6 to 3 it is 14 / 3 = 4, from 3 to 1 it is 8.
int refinementRadius(int previousFactor, int factor)
{
    return std::max(1, (2 * previousFactor + 2) / std::max(1, factor));
}

std::optional<TemplateMatch> findBestMatch(const cv::Mat& templ, const cv::Mat& searched)
{
    auto t = greyBytes(templ);
    auto image = greyBytes(searched);
    if (!t || !image)
        return std::nullopt;
    const int tw = t->cols;
    const int th = t->rows;
    const int width = image->cols;
    const int height = image->rows;
    if (tw < 1 || th < 1 || width < tw || height < th)
        return std::nullopt;

    const auto levels = factors(tw, th);
    // Has to agree with blockMeans, which reads whole blocks only and takes factors below 2 as
    // full size.
    const auto reduced = [](int side, int f) {
        return f < 2 ? side : side / f;
    };

    const int f0 = levels.front();
    const int tw0 = reduced(tw, f0);
    const int th0 = reduced(th, f0);
    const int w0 = reduced(width, f0);
    const int h0 = reduced(height, f0);
    if (tw0 < 1 || th0 < 1 || w0 < tw0 || h0 < th0)
        return std::nullopt;
    // The only search over the whole image. If it finds nothing, because the template or every
    // window is flat at this level, the finer levels are not tried.
    auto coarse
        = correlate(blockMeans(*image, f0, 0, 0, w0, h0), blockMeans(*t, f0, 0, 0, tw0, th0), 0, w0 - tw0, 0, h0 - th0);
    if (!coarse)
        return std::nullopt;
    // Kept in full-resolution pixels from here on, whatever the level.
    int bestX = coarse->x * f0;
    int bestY = coarse->y * f0;
    double score = coarse->score;

    for (std::size_t i = 1; i < levels.size(); ++i) {
        const int prev = levels[i - 1];
        const int cur = levels[i];
        const int twc = reduced(tw, cur);
        const int thc = reduced(th, cur);
        const int wc = reduced(width, cur);
        const int hc = reduced(height, cur);
        if (twc < 1 || thc < 1 || wc < twc || hc < thc)
            continue;
        // With levels 6, 3, 1 and a coarse x of 20, bestX is 120. At 3 the centre is 40 and x runs
        // from 36 to 44; a hit at 41 makes bestX 123, and at 1 x runs from 115 to 131.
        const int r = refinementRadius(prev, cur);
        const int cx = bestX / cur;
        const int cy = bestY / cur;
        const int firstX = std::max(0, cx - r);
        // The last position at which the template still fits into the level; together with the
        // lower bound of 0 it meets correlate's precondition.
        const int lastX = std::min(cx + r, wc - twc);
        const int firstY = std::max(0, cy - r);
        const int lastY = std::min(cy + r, hc - thc);
        if (lastX < firstX || lastY < firstY)
            continue;
        // Only the part of the level that the windows cover is built.
        const Plane part = blockMeans(*image, cur, firstX, firstY, lastX - firstX + twc, lastY - firstY + thc);
        // Positions are relative to the part, hence the range from 0 and the offsets added back
        // below.
        auto found = correlate(part, blockMeans(*t, cur, 0, 0, twc, thc), 0, lastX - firstX, 0, lastY - firstY);
        // The finer result replaces the score even when it is lower, since scores from different
        // block sizes do not compare. Without a result, the coarser place and score stand.
        if (found) {
            bestX = (found->x + firstX) * cur;
            bestY = (found->y + firstY) * cur;
            score = found->score;
        }
    }
    // Turns the top left corner into the centre of the match; an odd template side gives a half
    // pixel, such as 7 / 2.0 = 3.5.
    return TemplateMatch{tw / 2.0 + bestX, th / 2.0 + bestY, score};
}

}  // namespace TemplateMatcher

}  // namespace zemblaro

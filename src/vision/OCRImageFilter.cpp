#include "vision/OCRImageFilter.h"

#include "vision/FramePool.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>

namespace zemblaro {

namespace OCRImageFilter {

namespace {

// sRGB transfer function, both ways.
double toLinear(double c)
{
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double toSrgb(double c)
{
    return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

const std::array<float, 256>& linearTable()
{
    static const std::array<float, 256> table = [] {
        std::array<float, 256> t{};
        for (int i = 0; i < 256; ++i)
            t[static_cast<std::size_t>(i)] = static_cast<float>(toLinear(i / 255.0));
        return t;
    }();
    return table;
}

// Linear light in [0, 1] to an 8-bit sRGB level, through a table fine enough that the error stays
// well under one level even in the steep dark end.
constexpr int kEncodeSteps = 1 << 16;

const std::vector<std::uint8_t>& encodeTable()
{
    static const std::vector<std::uint8_t> table = [] {
        // One entry beyond kEncodeSteps, because encode can round up to that index: 0.999999 ×
        // 65536 rounds to 65536.
        std::vector<std::uint8_t> t(kEncodeSteps + 1);
        for (int i = 0; i <= kEncodeSteps; ++i) {
            double v = toSrgb(static_cast<double>(i) / kEncodeSteps) * 255.0;
            t[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
        }
        return t;
    }();
    return table;
}

std::uint8_t encode(double linear)
{
    // Written as a negation so that NaN lands here too instead of becoming an index.
    if (!(linear > 0))
        return 0;
    if (linear >= 1)
        return 255;
    return encodeTable()[static_cast<std::size_t>(std::lround(linear * kEncodeSteps))];
}

// The picture as B G R A; empty when it is empty or of a type no filter takes.
cv::Mat asBgra(const cv::Mat& image)
{
    // A picture already in B G R A is returned as it is, and copies of a cv::Mat share their
    // pixels, so callers must not write to the result.
    if (image.empty() || image.type() == CV_8UC4)
        return image;
    cv::Mat out;
    if (image.type() == CV_8UC3)
        cv::cvtColor(image, out, cv::COLOR_BGR2BGRA);
    else if (image.type() == CV_8UC1)
        cv::cvtColor(image, out, cv::COLOR_GRAY2BGRA);
    return out;
}

}  // namespace

std::optional<cv::Mat> colorControls(const cv::Mat& input, double saturation, double contrast, double brightness)
{
    cv::Mat image = asBgra(input);
    if (image.empty())
        return std::nullopt;
    const auto& lin = linearTable();
    // The filtered copy of a capture is frame-sized.
    cv::Mat out = FramePool::shared().matrix(image.rows, image.cols, CV_8UC4);
    const double kr = 0.2125, kg = 0.7154, kb = 0.0721;
    for (int y = 0; y < image.rows; ++y) {
        const auto* src = image.ptr<std::uint8_t>(y);
        auto* dst = out.ptr<std::uint8_t>(y);
        for (int x = 0; x < image.cols; ++x) {
            const std::uint8_t* p = src + x * 4;
            double b = lin[p[0]] + brightness;
            double g = lin[p[1]] + brightness;
            double r = lin[p[2]] + brightness;
            double luma = kr * r + kg * g + kb * b;
            r = luma + (r - luma) * saturation;
            g = luma + (g - luma) * saturation;
            b = luma + (b - luma) * saturation;
            r = (r - 0.5) * contrast + 0.5;
            g = (g - 0.5) * contrast + 0.5;
            b = (b - 0.5) * contrast + 0.5;
            std::uint8_t* q = dst + x * 4;
            q[0] = encode(b);
            q[1] = encode(g);
            q[2] = encode(r);
            q[3] = p[3];
        }
    }
    return out;
}

namespace {

// What a pixel must be to be picked: the target's hue within the tolerance, enough saturation
// and value.
struct PickRule
{
    double hue;
    double hueTolerance;
    double minSaturation;
    double minValue;
};

inline bool picks(std::uint32_t pixel, const PickRule& rule)
{
    const unsigned b8 = pixel & 0xFF, g8 = (pixel >> 8) & 0xFF, r8 = (pixel >> 16) & 0xFF, a = pixel >> 24;
    // Premultiplied, as the bitmap the colours are read from holds them.
    HSV c = hsv(r8 * a / 255.0, g8 * a / 255.0, b8 * a / 255.0);
    // Both hues lie in [0, 360], so the distance is below 720 and one subtraction wraps it exactly.
    double d = std::fabs(c.h - rule.hue);
    if (d >= 360)
        d -= 360;
    // Takes the shorter way round the colour circle: 350 and 10 are 340 apart, which becomes 20.
    if (d > 180)
        d = 360 - d;
    return c.v >= rule.minValue && c.s >= rule.minSaturation && d <= rule.hueTolerance;
}

// Screen text has few distinct colours: the last pixel's answer and a small direct-mapped table
// spare most pixels the conversion.
class PickCache
{
public:
    explicit PickCache(const PickRule& rule)
        : m_rule(rule)
    {
        // Every slot starts out holding the answer for pixel 0, which is right whatever slot it is in.
        const bool zero = picks(0, rule);
        m_keys.fill(0);
        m_values.fill(zero);
        m_lastValue = zero;
    }

    bool operator()(std::uint32_t pixel)
    {
        if (pixel == m_lastKey)
            return m_lastValue;
        // The product wraps at 32 bits and its top 12 bits select one of 4096 slots. Colliding
        // pixels overwrite each other; the whole pixel is stored as the key, so a collision costs
        // a conversion but gives no wrong answer.
        const std::size_t slot = (pixel * 0x9E3779B1u) >> (32 - kBits);
        if (m_keys[slot] != pixel) {
            m_keys[slot] = pixel;
            m_values[slot] = picks(pixel, m_rule);
        }
        m_lastKey = pixel;
        m_lastValue = m_values[slot];
        return m_lastValue;
    }

private:
    static constexpr int kBits = 12;
    PickRule m_rule;
    std::array<std::uint32_t, std::size_t{1} << kBits> m_keys;
    std::array<bool, std::size_t{1} << kBits> m_values;
    std::uint32_t m_lastKey = 0;
    bool m_lastValue = false;
};

inline std::uint32_t loadPixel(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8
        | static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

inline void writePicked(std::uint8_t* q, const std::uint8_t* p, bool picked, std::uint8_t background)
{
    // Picked pixels are multiplied by their alpha and made opaque: 200 at alpha 128 becomes 100.
    // The branch for 255 skips a calculation that would change nothing.
    if (picked) {
        const unsigned a = p[3];
        if (a == 255) {
            q[0] = p[0];
            q[1] = p[1];
            q[2] = p[2];
        } else {
            q[0] = static_cast<std::uint8_t>(p[0] * a / 255);
            q[1] = static_cast<std::uint8_t>(p[1] * a / 255);
            q[2] = static_cast<std::uint8_t>(p[2] * a / 255);
        }
        q[3] = 255;
    } else {
        // Alpha takes the background value as well, so a white background is opaque and a black
        // one fully transparent.
        q[0] = q[1] = q[2] = q[3] = background;
    }
}

void clearBlobs(std::uint8_t* mask, int width, int height);

}  // namespace

std::optional<cv::Mat>
colorPickHSV(const cv::Mat& input, OCRColor color, bool whiteBackground, bool useShapeFilter, double tolerance)
{
    cv::Mat image = asBgra(input);
    if (image.empty() || image.cols < 1 || image.rows < 1)
        return std::nullopt;
    const int w = image.cols, h = image.rows;
    HSV target = hsv(color.r, color.g, color.b);
    PickRule rule{target.h,
                  tolerance < 100 ? std::max(tolerance, 0.0) / 100.0 * 60.0 : 60.0,
                  std::max(0.45 * target.s, 0.2),
                  std::max(0.45 * target.v, 0.35)};
    PickCache cache(rule);
    const std::uint8_t background = whiteBackground ? 255 : 0;
    // The filtered copy of a capture, and the mask of the shapes, are frame-sized.
    cv::Mat out = FramePool::shared().matrix(h, w, CV_8UC4);

    if (!useShapeFilter) {
        for (int y = 0; y < h; ++y) {
            const auto* src = image.ptr<std::uint8_t>(y);
            auto* dst = out.ptr<std::uint8_t>(y);
            for (int x = 0; x < w; ++x)
                writePicked(dst + x * 4, src + x * 4, cache(loadPixel(src + x * 4)), background);
        }
        return out;
    }

    cv::Mat maskPlane = FramePool::shared().matrix(h, w, CV_8UC1);
    std::uint8_t* mask = maskPlane.ptr<std::uint8_t>();
    for (int y = 0; y < h; ++y) {
        const auto* row = image.ptr<std::uint8_t>(y);
        std::uint8_t* m = mask + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
        for (int x = 0; x < w; ++x)
            m[x] = cache(loadPixel(row + x * 4)) ? 1 : 0;
    }
    clearBlobs(mask, w, h);
    for (int y = 0; y < h; ++y) {
        const auto* src = image.ptr<std::uint8_t>(y);
        auto* dst = out.ptr<std::uint8_t>(y);
        const std::uint8_t* m = mask + static_cast<std::size_t>(y) * static_cast<std::size_t>(w);
        for (int x = 0; x < w; ++x)
            writePicked(dst + x * 4, src + x * 4, m[x] != 0, background);
    }
    return out;
}

void shapeFilter(std::vector<bool>& mask, int width, int height)
{
    if (width < 1 || height < 1)
        return;
    const auto n = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    if (mask.size() < n)
        return;
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i)
        bytes[i] = mask[i] ? 1 : 0;
    clearBlobs(bytes.data(), width, height);
    for (std::size_t i = 0; i < n; ++i)
        mask[i] = bytes[i] != 0;
}

namespace {

// The mask, width x height row by row, holds 1 for a set pixel; a pixel reached by the walk
// becomes 2 while its blob is measured, and 0 again when the blob cannot be a character.
void clearBlobs(std::uint8_t* mask, int width, int height)
{
    if (width < 1 || height < 1)
        return;
    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(height);
    const auto maxBlobHeight = static_cast<std::int64_t>(0.62 * height);
    const auto maxBlobWidth = static_cast<std::int64_t>(0.86 * width);
    const auto maxBlobSize = static_cast<std::int64_t>(0.35 * width * static_cast<double>(height));
    const int halfWidth = width / 2;
    const int halfHeight = height / 2;

    constexpr std::uint8_t kSet = 1, kSeen = 2;
    std::uint8_t* cells = mask;
    std::vector<std::size_t> component;
    std::vector<std::size_t> stack;
    for (std::size_t start = 0; start < w * h; ++start) {
        if (cells[start] != kSet)
            continue;
        component.clear();
        stack.assign(1, start);
        cells[start] = kSeen;
        int minX = width, maxX = -1, minY = height, maxY = -1;
        while (!stack.empty()) {
            std::size_t i = stack.back();
            stack.pop_back();
            component.push_back(i);
            int x = static_cast<int>(i % w), y = static_cast<int>(i / w);
            minX = std::min(minX, x);
            maxX = std::max(maxX, x);
            minY = std::min(minY, y);
            maxY = std::max(maxY, y);
            const int x0 = std::max(x - 1, 0), x1 = std::min(x + 1, width - 1);
            const int y0 = std::max(y - 1, 0), y1 = std::min(y + 1, height - 1);
            for (int ny = y0; ny <= y1; ++ny) {
                for (int nx = x0; nx <= x1; ++nx) {
                    std::size_t j = static_cast<std::size_t>(ny) * w + static_cast<std::size_t>(nx);
                    if (cells[j] == kSet) {
                        cells[j] = kSeen;
                        stack.push_back(j);
                    }
                }
            }
        }
        const int bw = maxX - minX + 1;
        const int bh = maxY - minY + 1;
        const auto n = static_cast<std::int64_t>(component.size());
        bool clear = bh > maxBlobHeight || bw > maxBlobWidth || (bw > halfWidth && bh < 3)
            || (bh > halfHeight && bw <= 2) || n < 6 || n > maxBlobSize;
        if (clear) {
            for (std::size_t i : component)
                cells[i] = 0;
        }
    }
}

}  // namespace

std::optional<OCRColor> sampleCenter(const cv::Mat& input)
{
    cv::Mat image = asBgra(input);
    if (image.empty())
        return std::nullopt;
    const std::uint8_t* p = image.ptr<std::uint8_t>(image.rows / 2) + (image.cols / 2) * 4;
    unsigned a = p[3];
    // Multiplied by alpha like the pixels in picks, so a colour sampled here can be compared with
    // them.
    return OCRColor{
        static_cast<int>(p[2] * a / 255), static_cast<int>(p[1] * a / 255), static_cast<int>(p[0] * a / 255)};
}

}  // namespace OCRImageFilter

std::vector<ImageVariant> imageVariants(const OCRFilterSettings& settings, const cv::Mat& image)
{
    std::vector<ImageVariant> variants;
    // The lambda's copy of the Mat shares the pixels and keeps them alive, so make can run later,
    // but a change to the picture before then shows in its result.
    auto original = ImageVariant{"orig", [image] {
                                     return std::optional<cv::Mat>(image);
                                 }};
    if (!settings.selected) {
        variants.push_back(std::move(original));
        return variants;
    }
    const OCRFilterKind kind = *settings.selected;
    const double contrast = settings.contrastOf(kind);
    ImageVariant filtered;
    filtered.name = std::string(rawValue(kind));
    if (kind == OCRFilterKind::binary) {
        // Saturation 0 leaves grey levels, which the contrast then spreads around the middle;
        // there is no threshold, so levels between black and white can remain.
        filtered.make = [image, contrast] {
            return OCRImageFilter::colorControls(image, 0, contrast, 0);
        };
    } else if (!settings.pickedColor) {
        // With no colour picked there is nothing to select by, so the picture goes out unfiltered
        // under the filter's name.
        filtered.make = [image] {
            return std::optional<cv::Mat>(image);
        };
    } else {
        OCRColor color = *settings.pickedColor;
        bool shape = settings.shapeFilter;
        // The contrast setting serves as the hue tolerance here, and the background is white.
        filtered.make = [image, color, shape, contrast] {
            return OCRImageFilter::colorPickHSV(image, color, true, shape, contrast);
        };
    }
    if (settings.alsoOriginal)
        variants.push_back(std::move(original));
    variants.push_back(std::move(filtered));
    return variants;
}

}  // namespace zemblaro

#include "vision/OCRImageFilter.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>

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
    if (!(linear > 0))
        return 0;
    if (linear >= 1)
        return 255;
    return encodeTable()[static_cast<std::size_t>(std::lround(linear * kEncodeSteps))];
}

// The picture as B G R A; empty when it is empty or of a type no filter takes.
cv::Mat asBgra(const cv::Mat& image)
{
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
    cv::Mat out(image.size(), CV_8UC4);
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

HSV hsv(double r8, double g8, double b8)
{
    double r = r8 / 255.0, g = g8 / 255.0, b = b8 / 255.0;
    double mx = std::max({r, g, b});
    double mn = std::min({r, g, b});
    double delta = mx - mn;
    double v = mx;
    double s = mx > 0 ? delta / mx : 0;
    double h = 0;
    if (delta > 1e-9) {
        if (mx == r)
            h = (g - b) / delta;
        else if (mx == g)
            h = (b - r) / delta + 2;
        else
            h = (r - g) / delta + 4;
        h /= 6;
        h = std::fmod(h, 1.0);
        if (h < 0)
            h += 1;
        h *= 360;
    }
    return HSV{h, s, v};
}

std::optional<cv::Mat>
colorPickHSV(const cv::Mat& input, OCRColor color, bool whiteBackground, bool useShapeFilter, double tolerance)
{
    cv::Mat image = asBgra(input);
    if (image.empty() || image.cols < 1 || image.rows < 1)
        return std::nullopt;
    const int w = image.cols, h = image.rows;
    HSV target = hsv(color.r, color.g, color.b);
    double hueTolerance = tolerance < 100 ? std::max(tolerance, 0.0) / 100.0 * 60.0 : 60.0;
    double minSaturation = std::max(0.45 * target.s, 0.2);
    double minValue = std::max(0.45 * target.v, 0.35);

    std::vector<bool> mask(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    for (int y = 0; y < h; ++y) {
        const auto* row = image.ptr<std::uint8_t>(y);
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = row + x * 4;
            // Premultiplied, as the bitmap the colours are read from holds them.
            unsigned a = p[3];
            HSV c = hsv(p[2] * a / 255.0, p[1] * a / 255.0, p[0] * a / 255.0);
            double d = std::fmod(std::fabs(c.h - target.h), 360.0);
            if (d > 180)
                d = 360 - d;
            mask[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)]
                = c.v >= minValue && c.s >= minSaturation && d <= hueTolerance;
        }
    }
    if (useShapeFilter)
        shapeFilter(mask, w, h);

    cv::Mat out(h, w, CV_8UC4);
    const std::uint8_t background = whiteBackground ? 255 : 0;
    for (int y = 0; y < h; ++y) {
        const auto* src = image.ptr<std::uint8_t>(y);
        auto* dst = out.ptr<std::uint8_t>(y);
        for (int x = 0; x < w; ++x) {
            const std::uint8_t* p = src + x * 4;
            std::uint8_t* q = dst + x * 4;
            if (mask[static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)]) {
                unsigned a = p[3];
                q[0] = static_cast<std::uint8_t>(p[0] * a / 255);
                q[1] = static_cast<std::uint8_t>(p[1] * a / 255);
                q[2] = static_cast<std::uint8_t>(p[2] * a / 255);
                q[3] = 255;
            } else {
                q[0] = q[1] = q[2] = q[3] = background;
            }
        }
    }
    return out;
}

void shapeFilter(std::vector<bool>& mask, int width, int height)
{
    if (width < 1 || height < 1)
        return;
    const auto w = static_cast<std::size_t>(width);
    const auto h = static_cast<std::size_t>(height);
    if (mask.size() < w * h)
        return;
    const auto maxBlobHeight = static_cast<std::int64_t>(0.62 * height);
    const auto maxBlobWidth = static_cast<std::int64_t>(0.86 * width);
    const auto maxBlobSize = static_cast<std::int64_t>(0.35 * width * static_cast<double>(height));
    const int halfWidth = width / 2;
    const int halfHeight = height / 2;

    std::vector<bool> visited(w * h);
    std::vector<std::size_t> component;
    std::vector<std::size_t> stack;
    for (std::size_t start = 0; start < w * h; ++start) {
        if (!mask[start] || visited[start])
            continue;
        component.clear();
        stack.assign(1, start);
        visited[start] = true;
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
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    int nx = x + dx, ny = y + dy;
                    if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= width || ny >= height)
                        continue;
                    std::size_t j = static_cast<std::size_t>(ny) * w + static_cast<std::size_t>(nx);
                    if (mask[j] && !visited[j]) {
                        visited[j] = true;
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
                mask[i] = false;
        }
    }
}

std::optional<OCRColor> sampleCenter(const cv::Mat& input)
{
    cv::Mat image = asBgra(input);
    if (image.empty())
        return std::nullopt;
    const std::uint8_t* p = image.ptr<std::uint8_t>(image.rows / 2) + (image.cols / 2) * 4;
    unsigned a = p[3];
    return OCRColor{
        static_cast<int>(p[2] * a / 255), static_cast<int>(p[1] * a / 255), static_cast<int>(p[0] * a / 255)};
}

}  // namespace OCRImageFilter

std::vector<ImageVariant> imageVariants(const OCRFilterSettings& settings, const cv::Mat& image)
{
    std::vector<ImageVariant> variants;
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
        filtered.make = [image, contrast] {
            return OCRImageFilter::colorControls(image, 0, contrast, 0);
        };
    } else if (!settings.pickedColor) {
        filtered.make = [image] {
            return std::optional<cv::Mat>(image);
        };
    } else {
        OCRColor color = *settings.pickedColor;
        bool shape = settings.shapeFilter;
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

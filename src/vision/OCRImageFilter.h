#pragma once

#include "core/OCRFilter.h"

#include <opencv2/core/mat.hpp>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zemblaro {

// The image filters that run before recognition and matching. Images are CV_8UC4 (B G R A)
// with opaque or straight alpha; results are CV_8UC4 of the same size.
namespace OCRImageFilter {

// Colour controls as a compositing engine applies them: the pixels are taken into linear light
// (sRGB transfer removed), brightness is added, the saturation mixes with the Rec. 709 luma
// (0.2125, 0.7154, 0.0721), the contrast scales around 0.5, and the result is clamped and
// encoded back to sRGB. Nothing when the image is empty.
std::optional<cv::Mat> colorControls(const cv::Mat& image, double saturation, double contrast, double brightness);

struct HSV
{
    double h;  // degrees, 0 up to 360
    double s;  // 0 to 1
    double v;  // 0 to 1
};

// From 0-255 channels. Inline: the colour pick calls it for every pixel.
inline HSV hsv(double r8, double g8, double b8)
{
    const double r = r8 / 255.0, g = g8 / 255.0, b = b8 / 255.0;
    const double mx = std::max(r, std::max(g, b));
    const double mn = std::min(r, std::min(g, b));
    const double delta = mx - mn;
    const double s = mx > 0 ? delta / mx : 0;
    double h = 0;
    if (delta > 1e-9) {
        if (mx == r)
            h = (g - b) / delta;
        else if (mx == g)
            h = (b - r) / delta + 2;
        else
            h = (r - g) / delta + 4;
        // Within [-1/6, 5/6] here, so only a negative hue needs wrapping into [0, 1).
        h /= 6;
        if (h < 0)
            h += 1;
        h *= 360;
    }
    return HSV{h, s, mx};
}

// Keeps the pixels near `color` in hue, with enough saturation and value; the rest become
// opaque white (whiteBackground) or transparent black. `tolerance` is in percent of 60 degrees.
std::optional<cv::Mat>
colorPickHSV(const cv::Mat& image, OCRColor color, bool whiteBackground, bool shapeFilter, double tolerance);

// Clears the 8-connected blobs of a row-major width x height mask that cannot be characters.
void shapeFilter(std::vector<bool>& mask, int width, int height);

// The colour of the centre pixel (column W/2, row H/2); nothing for an empty image.
std::optional<OCRColor> sampleCenter(const cv::Mat& image);

}  // namespace OCRImageFilter

// One image that recognition runs over: its name and a function that makes it (nothing when
// the filter fails).
struct ImageVariant
{
    std::string name;
    std::function<std::optional<cv::Mat>()> make;
};

// The variants of `image` for the settings, in the order recognition tries them: "orig" alone
// without a filter; otherwise the filter's variant ("binary" or "colorHSV"), after "orig" when
// the settings also try the original.
std::vector<ImageVariant> imageVariants(const OCRFilterSettings& settings, const cv::Mat& image);

}  // namespace zemblaro

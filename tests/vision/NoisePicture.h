#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <cstdint>

namespace zemblaro::testing {

// Grey noise as 8-bit B G R A, smoothed a little so that block means still differ between blocks:
// a picture that matches itself at one place only. The same seed gives the same picture.
inline cv::Mat noisePicture(int width, int height, int seed)
{
    cv::Mat grey(height, width, CV_8UC1);
    cv::RNG rng(static_cast<std::uint64_t>(seed));
    rng.fill(grey, cv::RNG::UNIFORM, 0, 256);
    cv::GaussianBlur(grey, grey, cv::Size(3, 3), 0);
    cv::Mat bgra;
    cv::cvtColor(grey, bgra, cv::COLOR_GRAY2BGRA);
    return bgra;
}

}  // namespace zemblaro::testing

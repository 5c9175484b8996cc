#pragma once

#include <opencv2/core/mat.hpp>

#include <optional>
#include <string_view>
#include <vector>

namespace zemblaro::PNGCodec {

// The PNG bytes of an image of 8 or 16 bits per channel with 1, 3 (B G R) or 4 (B G R A)
// channels, compressed for speed as the image files have always been written. Nothing for
// another layout or when encoding fails.
std::optional<std::vector<unsigned char>> encode(const cv::Mat& image);

// The image that `bytes` hold, as it is stored: grey stays one channel, colour becomes B G R,
// colour with transparency (an alpha channel, or a palette with one) B G R A, and 16-bit samples
// stay 16-bit. PNG is decoded here; other formats go through OpenCV's codecs, loaded on their
// first use so that programs never pay for them at start. Nothing when the bytes hold no image.
std::optional<cv::Mat> decode(std::string_view bytes);

}  // namespace zemblaro::PNGCodec

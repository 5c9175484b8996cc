#pragma once

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace zemblaro::PNGCodec {

// The most pixels a picture may have: the largest the program itself writes, a scan area of
// 9999 x 9999 at scale 1 (a whole screen is far less). A picture's size is read from its header,
// and a larger one is refused before anything is allocated for it: a 2 MB file may claim
// 16000 x 16000 pixels of 16 bits, 2 GB once decoded.
inline constexpr std::uint64_t kMaxPixels = std::uint64_t{9999} * 9999;

// Whether a picture of this size may be decoded: neither side 0 and at most kMaxPixels pixels.
bool sizeAllowed(std::uint64_t width, std::uint64_t height);

enum class Format
{
    png,
    jpeg,
    bmp,
};

struct DeclaredSize
{
    Format format = Format::png;
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    bool operator==(const DeclaredSize&) const = default;
};

// The format and size the header of PNG, JPEG or BMP bytes declares (the first frame of a JPEG);
// nothing for other bytes or a header cut short.
std::optional<DeclaredSize> declaredSize(std::string_view bytes);

// The PNG bytes of an image of 8 or 16 bits per channel with 1, 3 (B G R) or 4 (B G R A)
// channels, compressed for speed as the image files have always been written. Nothing for
// another layout or when encoding fails.
std::optional<std::vector<unsigned char>> encode(const cv::Mat& image);

// The one decoder of every picture the program reads: image files, the images of imports and
// templates, variable pictures. Gives the image that `bytes` hold, 8 bits per channel: grey stays
// one channel, colour becomes B G R, colour with transparency (an alpha channel, or a palette with
// one) B G R A; 16-bit samples are scaled to 8 bits while they are read. PNG is decoded here; JPEG
// and BMP go through OpenCV's codecs, loaded on their first use so that programs never pay for
// them at start; other formats are not read, since their size cannot be checked first.
//
// Nothing when the bytes hold no image of these formats, or a picture larger than kMaxPixels: the
// first such picture of the session logs one line, naming `source` (a file's name) when given.
std::optional<cv::Mat> decode(std::string_view bytes, std::string_view source = {});

// The next picture refused for its size logs its line again (for tests, which share one session).
void reportRefusedAgain();

}  // namespace zemblaro::PNGCodec

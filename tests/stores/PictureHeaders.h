#pragma once

#include "stores/PNGCodec.h"

#include <opencv2/core.hpp>

#include <cstdint>
#include <string>

namespace zemblaro::testing {

inline std::uint32_t crc32Of(const std::string& bytes)
{
    std::uint32_t crc = 0xFFFFFFFF;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

inline void putBigEndian32(std::string& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((value >> (24 - 8 * i)) & 0xFF);
}

// A real PNG of a small picture of `type` whose header then claims `width` x `height`, its
// checksum mended: a 16000 x 16000 picture of 16-bit RGBA would be 2 GB once decoded. What follows
// the header holds the small picture's rows only.
inline std::string pngClaiming(std::uint32_t width, std::uint32_t height, int type = CV_16UC4)
{
    auto encoded = PNGCodec::encode(cv::Mat(2, 2, type, cv::Scalar::all(7)));
    std::string bytes(encoded->begin(), encoded->end());
    putBigEndian32(bytes, 16, width);
    putBigEndian32(bytes, 20, height);
    // The checksum covers the chunk's type and data: 17 bytes from offset 12.
    putBigEndian32(bytes, 29, crc32Of(bytes.substr(12, 17)));
    return bytes;
}

}  // namespace zemblaro::testing

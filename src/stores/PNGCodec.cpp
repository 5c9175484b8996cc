#include "stores/PNGCodec.h"

#include <opencv2/core.hpp>

#include <csetjmp>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <png.h>
#include <zlib.h>

namespace zemblaro::PNGCodec {

namespace {

bool isLittleEndian()
{
    const std::uint16_t probe = 1;
    unsigned char first;
    std::memcpy(&first, &probe, 1);
    return first == 1;
}

void appendBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* out = static_cast<std::vector<unsigned char>*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

void noFlush(png_structp) {}

struct ReadSource
{
    const unsigned char* data;
    std::size_t size;
    std::size_t offset;
};

void readBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* source = static_cast<ReadSource*>(png_get_io_ptr(png));
    if (length > source->size - source->offset)
        png_error(png, "truncated");
    std::memcpy(data, source->data + source->offset, length);
    source->offset += length;
}

// libpng reports through longjmp; its messages are not shown anywhere.
void quietWarning(png_structp, png_const_charp) {}

// Decoders of formats other than PNG: OpenCV's, opened on first use.
using ForeignDecoder = cv::Mat (*)(const cv::_InputArray&, int);

ForeignDecoder foreignDecoder()
{
    static ForeignDecoder decoder = [] {
        ForeignDecoder found = nullptr;
        if (void* library = ::dlopen(ZEMBLARO_OPENCV_IMGCODECS_LIBRARY, RTLD_NOW | RTLD_LOCAL)) {
            // cv::imdecode(cv::InputArray, int)
            void* symbol = ::dlsym(library, "_ZN2cv8imdecodeERKNS_11_InputArrayEi");
            found = reinterpret_cast<ForeignDecoder>(symbol);
        }
        return found;
    }();
    return decoder;
}

std::optional<cv::Mat> decodeForeign(std::string_view bytes)
{
    ForeignDecoder decoder = foreignDecoder();
    if (!decoder)
        return std::nullopt;
    try {
        std::vector<uchar> buffer(bytes.begin(), bytes.end());
        cv::Mat decoded = decoder(buffer, -1 /* cv::IMREAD_UNCHANGED */);
        if (decoded.empty())
            return std::nullopt;
        return decoded;
    } catch (const cv::Exception&) {
        return std::nullopt;
    }
}

std::optional<cv::Mat> decodePNG(std::string_view bytes)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, quietWarning);
    if (!png)
        return std::nullopt;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return std::nullopt;
    }
    ReadSource source{reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), 0};
    // Objects that live across setjmp are made before it, so a longjmp skips no destructor.
    cv::Mat image;
    std::vector<png_bytep> rows;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return std::nullopt;
    }
    png_set_read_fn(png, &source, readBytes);
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, nullptr, nullptr, nullptr);
    if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF)
        png_error(png, "size");

    // The stored layout: grey one channel, colour three, with transparency four.
    int channels = 1;
    switch (colorType) {
    case PNG_COLOR_TYPE_RGB:
    case PNG_COLOR_TYPE_PALETTE: {
        png_bytep alpha = nullptr;
        int alphaCount = 0;
        png_color_16p colour = nullptr;
        png_get_tRNS(png, info, &alpha, &alphaCount, &colour);
        channels = alphaCount > 0 ? 4 : 3;
        break;
    }
    case PNG_COLOR_TYPE_GRAY_ALPHA:
    case PNG_COLOR_TYPE_RGB_ALPHA:
        channels = 4;
        break;
    default:
        channels = 1;
        break;
    }
    const bool sixteen = bitDepth == 16;
    if (sixteen && isLittleEndian())
        png_set_swap(png);
    if (channels < 4)
        png_set_strip_alpha(png);
    else
        png_set_tRNS_to_alpha(png);
    if (colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if ((colorType & PNG_COLOR_MASK_COLOR) == 0 && bitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if ((colorType & PNG_COLOR_MASK_COLOR) && channels > 1)
        png_set_bgr(png);
    else if (channels > 1)
        png_set_gray_to_rgb(png);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    image.create(static_cast<int>(height), static_cast<int>(width), CV_MAKETYPE(sixteen ? CV_16U : CV_8U, channels));
    if (png_get_rowbytes(png, info) != image.step[0])
        png_error(png, "layout");
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = image.ptr<png_byte>(static_cast<int>(y));
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return image;
}

}  // namespace

std::optional<std::vector<unsigned char>> encode(const cv::Mat& input)
{
    if (input.empty() || input.dims != 2)
        return std::nullopt;
    const int channels = input.channels();
    if (channels != 1 && channels != 3 && channels != 4)
        return std::nullopt;
    cv::Mat image = input;
    if (image.depth() != CV_8U && image.depth() != CV_16U) {
        cv::Mat converted;
        image.convertTo(converted, CV_8U);
        image = converted;
    }
    const bool sixteen = image.depth() == CV_16U;

    std::vector<unsigned char> out;
    std::vector<png_bytep> rows(static_cast<std::size_t>(image.rows));
    for (int y = 0; y < image.rows; ++y)
        rows[static_cast<std::size_t>(y)] = const_cast<png_bytep>(image.ptr<png_byte>(y));

    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, quietWarning);
    if (!png)
        return std::nullopt;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return std::nullopt;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return std::nullopt;
    }
    png_set_write_fn(png, &out, appendBytes, noFlush);
    // Tuned for speed: the sub filter, the fastest deflate level and run-length matching.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_level(png, Z_BEST_SPEED);
    png_set_compression_strategy(png, Z_RLE);
    png_set_IHDR(png,
                 info,
                 static_cast<png_uint_32>(image.cols),
                 static_cast<png_uint_32>(image.rows),
                 sixteen ? 16 : 8,
                 channels == 1       ? PNG_COLOR_TYPE_GRAY
                     : channels == 3 ? PNG_COLOR_TYPE_RGB
                                     : PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_set_bgr(png);
    if (sixteen && isLittleEndian())
        png_set_swap(png);
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    if (out.empty())
        return std::nullopt;
    return out;
}

std::optional<cv::Mat> decode(std::string_view bytes)
{
    if (bytes.empty())
        return std::nullopt;
    if (bytes.size() >= 8 && png_sig_cmp(reinterpret_cast<png_const_bytep>(bytes.data()), 0, 8) == 0)
        return decodePNG(bytes);
    return decodeForeign(bytes);
}

}  // namespace zemblaro::PNGCodec

/*
 * Turns images into PNG bytes and picture bytes back into 8-bit images, and refuses an oversized
 * picture before its pixels are allocated. Reading starts from the header: the declared size is
 * parsed by hand from the PNG, JPEG or BMP layout, checked against the pixel limit, and only then
 * does libpng or OpenCV's imdecode see the bytes. libpng works on memory through small callbacks,
 * and its errors jump back to the setjmp point of the running call, which frees its structs and
 * returns nothing. The state that outlives a call is the flag that limits the log to one refusal
 * line and the OpenCV function pointer looked up once.
 */
#include "stores/PNGCodec.h"

#include "core/AppLogger.h"

#include <opencv2/core.hpp>

#include <atomic>
#include <csetjmp>
#include <cstring>
#include <dlfcn.h>
#include <mutex>
#include <png.h>
#include <zlib.h>

namespace zemblaro::PNGCodec {

namespace {

// PNG stores 16-bit samples high byte first, so encode() needs to know whether memory holds them
// the other way round. The probe 1 has its low byte first, and so gives 1, only on a little-endian
// machine.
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

// The vector holds every byte at once, so there is nothing to flush. A null callback instead would
// make libpng use its stdio flush, which takes the io pointer for a FILE.
void noFlush(png_structp) {}

// The unread part of the caller's bytes, which are borrowed and must outlive the read. The offset
// never passes the size, since readBytes checks before it advances.
struct ReadSource
{
    const unsigned char* data;
    std::size_t size;
    std::size_t offset;
};

void readBytes(png_structp png, png_bytep data, png_size_t length)
{
    auto* source = static_cast<ReadSource*>(png_get_io_ptr(png));
    // Comparing with what is left, rather than adding length to the offset, cannot overflow.
    // png_error does not return: it jumps to the setjmp in decodePNG.
    if (length > source->size - source->offset)
        png_error(png, "truncated");
    std::memcpy(data, source->data + source->offset, length);
    source->offset += length;
}

// The caller makes sure that four bytes exist from `at`. Going through unsigned char keeps a byte
// of 0x80 or more from being sign-extended: 00 00 01 2C gives 300.
std::uint32_t bigEndian32(std::string_view bytes, std::size_t at)
{
    return (std::uint32_t{static_cast<unsigned char>(bytes[at])} << 24)
        | (std::uint32_t{static_cast<unsigned char>(bytes[at + 1])} << 16)
        | (std::uint32_t{static_cast<unsigned char>(bytes[at + 2])} << 8)
        | std::uint32_t{static_cast<unsigned char>(bytes[at + 3])};
}

std::uint32_t bigEndian16(std::string_view bytes, std::size_t at)
{
    return (std::uint32_t{static_cast<unsigned char>(bytes[at])} << 8) | static_cast<unsigned char>(bytes[at + 1]);
}

std::uint32_t littleEndian32(std::string_view bytes, std::size_t at)
{
    return std::uint32_t{static_cast<unsigned char>(bytes[at])}
    | (std::uint32_t{static_cast<unsigned char>(bytes[at + 1])} << 8)
        | (std::uint32_t{static_cast<unsigned char>(bytes[at + 2])} << 16)
        | (std::uint32_t{static_cast<unsigned char>(bytes[at + 3])} << 24);
}

std::optional<DeclaredSize> pngSize(std::string_view bytes)
{
    // The signature takes 8 bytes, the chunk length 4 and the chunk type 4, so the width starts at
    // 16 and the height at 20; 24 bytes are enough to read both.
    static constexpr std::string_view signature("\x89PNG\r\n\x1a\n", 8);
    // The header chunk comes first in every PNG.
    if (bytes.size() < 24 || bytes.substr(0, 8) != signature || bytes.substr(12, 4) != "IHDR")
        return std::nullopt;
    return DeclaredSize{Format::png, bigEndian32(bytes, 16), bigEndian32(bytes, 20)};
}

// Walks the JPEG segments up to the first start-of-frame, which holds the size.
std::optional<DeclaredSize> jpegSize(std::string_view bytes)
{
    if (bytes.size() < 4 || static_cast<unsigned char>(bytes[0]) != 0xFF
        || static_cast<unsigned char>(bytes[1]) != 0xD8)
        return std::nullopt;
    std::size_t at = 2;
    while (at + 1 < bytes.size()) {
        if (static_cast<unsigned char>(bytes[at]) != 0xFF)
            return std::nullopt;
        // A marker may be preceded by any number of 0xFF fill bytes; the first other byte is the
        // marker code.
        while (at < bytes.size() && static_cast<unsigned char>(bytes[at]) == 0xFF)
            ++at;
        if (at >= bytes.size())
            return std::nullopt;
        const unsigned marker = static_cast<unsigned char>(bytes[at]);
        ++at;
        // These markers stand alone, with no length field after them, so the walk goes straight on
        // to the next marker.
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        // The end of the image or the start of its scan data came before any frame header, so
        // there is no size to find.
        if (marker == 0xD9 || marker == 0xDA)
            return std::nullopt;
        if (at + 2 > bytes.size())
            return std::nullopt;
        // The length counts its own two bytes but not the marker, so at + length is where the next
        // marker begins. A value below 2 is malformed, and a segment reaching past the end means
        // the file is cut short.
        const std::uint32_t length = bigEndian16(bytes, at);
        if (length < 2 || at + length > bytes.size())
            return std::nullopt;
        // 0xC4, 0xC8 and 0xCC lie within the frame range but are no frame headers: they stand for
        // Huffman tables, a reserved code and arithmetic-coding settings.
        const bool startOfFrame
            = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (startOfFrame) {
            // Two bytes of length, one of sample precision, two of height and two of width make 7.
            // The height comes first, hence the width at + 5 and the height at + 3.
            if (length < 7)
                return std::nullopt;
            return DeclaredSize{Format::jpeg, bigEndian16(bytes, at + 5), bigEndian16(bytes, at + 3)};
        }
        at += length;
    }
    return std::nullopt;
}

// The Windows header (its width and height signed 32-bit, a negative height for rows stored top
// down) or the older OS/2 one (16-bit sides), after the 14-byte file header.
std::optional<DeclaredSize> bmpSize(std::string_view bytes)
{
    // 26 bytes are the 14-byte file header plus the shortest info header of 12, and they also
    // cover the last read below, bytes 22 to 25.
    if (bytes.size() < 26 || bytes[0] != 'B' || bytes[1] != 'M')
        return std::nullopt;
    const std::uint32_t headerSize = littleEndian32(bytes, 14);
    if (headerSize == 12) {
        // The two 16-bit sides lie next to each other, so each 32-bit read takes in bytes beyond
        // its side, and the mask keeps the low half.
        const std::uint32_t width = littleEndian32(bytes, 18) & 0xFFFF;
        const std::uint32_t height = littleEndian32(bytes, 20) & 0xFFFF;
        return DeclaredSize{Format::bmp, width, height};
    }
    if (headerSize < 40)
        return std::nullopt;
    const auto width = static_cast<std::int32_t>(littleEndian32(bytes, 18));
    const auto height = static_cast<std::int32_t>(littleEndian32(bytes, 22));
    // A height of -600 counts as 600. Negating in 64 bits matters for -2147483648, whose positive
    // counterpart does not fit in 32 signed bits.
    auto side = [](std::int32_t v) {
        return v < 0 ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(v)) : static_cast<std::uint32_t>(v);
    };
    return DeclaredSize{Format::bmp, side(width), side(height)};
}

// One line in a session: a user who keeps such pictures sees why they are missing, without a line
// for each of them at every read.
std::atomic<bool> g_refusalReported{false};

void reportRefused(const DeclaredSize& size, std::string_view source)
{
    // The exchange sets the flag and reads its old value in one step, so of several threads
    // refusing pictures at once just one logs.
    if (g_refusalReported.exchange(true))
        return;
    std::string line = "⚠️ Picture skipped: ";
    line += source.empty() ? std::string("a picture") : std::string(source);
    line += " is " + std::to_string(size.width) + " × " + std::to_string(size.height)
        + " pixels, more than the 9999 × 9999 this program reads; later pictures this large are skipped "
          "without a line";
    AppLogger::shared().log(line);
}

// libpng reports through longjmp; its messages are not shown anywhere.
void quietWarning(png_structp, png_const_charp) {}

// Decoders of formats other than PNG: OpenCV's, opened on first use.
using ForeignDecoder = cv::Mat (*)(const cv::_InputArray&, int);

ForeignDecoder foreignDecoder()
{
    // Initialised once, even when several threads get here together. A failed load is remembered
    // too: JPEG and BMP then decode to nothing for the rest of the run. The library is never
    // closed, because the pointer into it stays in use.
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

std::optional<cv::Mat> decodeForeign(std::string_view bytes, const DeclaredSize& declared)
{
    ForeignDecoder decoder = foreignDecoder();
    if (!decoder)
        return std::nullopt;
    try {
        std::vector<uchar> buffer(bytes.begin(), bytes.end());
        // The unchanged mode also ignores EXIF orientation. A mode that rotated a photo by 90
        // degrees would swap its sides and fail the size comparison below.
        cv::Mat decoded = decoder(buffer, -1 /* cv::IMREAD_UNCHANGED */);
        // The codec read the same header; a picture of another size was not the one checked.
        if (decoded.empty() || static_cast<std::uint32_t>(decoded.cols) != declared.width
            || static_cast<std::uint32_t>(decoded.rows) != declared.height)
            return std::nullopt;
        if (decoded.depth() != CV_8U) {
            cv::Mat narrow;
            // 65535 / 257 is 255, so the full 16-bit range maps onto 8 bits. Other depths are not
            // scaled, only rounded and clamped to 0 to 255.
            decoded.convertTo(narrow, CV_8U, decoded.depth() == CV_16U ? 1.0 / 257.0 : 1.0);
            decoded = narrow;
        }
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
    // Reached a second time, with a non-zero result, when any libpng call below fails. The structs
    // are freed by hand here, while the image and rows go with the normal return.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return std::nullopt;
    }
    png_set_read_fn(png, &source, readBytes);
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colorType = 0;
    png_get_IHDR(png, info, &width, &height, &bitDepth, &colorType, nullptr, nullptr, nullptr);
    // decode() checked the header already; this is the size libpng itself goes by.
    if (!sizeAllowed(width, height))
        png_error(png, "size");

    // The stored layout: grey one channel, colour three, with transparency four.
    int channels = 1;
    switch (colorType) {
    case PNG_COLOR_TYPE_RGB:
    case PNG_COLOR_TYPE_PALETTE: {
        png_bytep alpha = nullptr;
        int alphaCount = 0;
        png_color_16p colour = nullptr;
        // A transparency chunk sets alphaCount, for a palette as well as for a single transparent
        // colour of an RGB image. Without the chunk it stays 0 and the image gets three channels.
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
    // Sixteen bits are scaled to eight row by row, never held at full depth.
    if (bitDepth == 16)
        png_set_scale_16(png);
    // A grey image with a transparent shade stays at one channel, so its transparency is dropped
    // here instead of becoming an alpha channel.
    if (channels < 4)
        png_set_strip_alpha(png);
    else
        png_set_tRNS_to_alpha(png);
    if (colorType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    // Grey of 1, 2 or 4 bits is stretched to the full range, so a 1-bit white becomes 255. Palette
    // images are left out, as their small values are indexes, not shades.
    if ((colorType & PNG_COLOR_MASK_COLOR) == 0 && bitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    // Colour is swapped to OpenCV's B G R order. Grey with alpha is repeated into three equal
    // channels instead, which need no swap.
    if ((colorType & PNG_COLOR_MASK_COLOR) && channels > 1)
        png_set_bgr(png);
    else if (channels > 1)
        png_set_gray_to_rgb(png);
    png_set_interlace_handling(png);
    // Fixes the output layout from the transforms requested above, so they must all come before
    // it; the row size checked below is the one after them.
    png_read_update_info(png, info);

    // The size check bounds each side by kMaxPixels, 99980001, so both casts to int hold.
    image.create(static_cast<int>(height), static_cast<int>(width), CV_MAKETYPE(CV_8U, channels));
    // libpng writes a full row of its own size through each row pointer, so a row longer than the
    // image's would overrun it. At 100 pixels and four channels both must be 400 bytes.
    if (png_get_rowbytes(png, info) != image.step[0])
        png_error(png, "layout");
    rows.resize(height);
    for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = image.ptr<png_byte>(static_cast<int>(y));
    png_read_image(png, rows.data());
    // Reads on to the closing chunk, so a file cut off after its pixels still counts as broken and
    // gives nothing.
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
    // Shares the caller's pixels without copying. The conversion below writes into a new image, so
    // the input is never changed.
    cv::Mat image = input;
    if (image.depth() != CV_8U && image.depth() != CV_16U) {
        cv::Mat converted;
        // Values are rounded and clamped, not scaled: 300.0 becomes 255 and 0.7 becomes 1.
        image.convertTo(converted, CV_8U);
        image = converted;
    }
    const bool sixteen = image.depth() == CV_16U;

    std::vector<unsigned char> out;
    std::vector<png_bytep> rows(static_cast<std::size_t>(image.rows));
    // One pointer per row lets an image whose rows are not adjacent, such as a region of a larger
    // one, be written without a copy. The cast only suits libpng's signature.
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
    // This has to follow png_write_info, because png_set_swap does nothing until the writer knows
    // that the depth is 16. On a little-endian machine 0x1234 lies in memory as 34 12, and the
    // file needs 12 34.
    if (sixteen && isLittleEndian())
        png_set_swap(png);
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    if (out.empty())
        return std::nullopt;
    return out;
}

void reportRefusedAgain()
{
    g_refusalReported = false;
}

// The limit is on the area, not on each side: 1 x 99980001 passes, while 16000 x 16000, 256000000
// pixels, does not.
bool sizeAllowed(std::uint64_t width, std::uint64_t height)
{
    // Each side is below 2^32, so the product cannot overflow.
    return width > 0 && height > 0 && width <= 0xFFFFFFFF && height <= 0xFFFFFFFF && width * height <= kMaxPixels;
}

std::optional<DeclaredSize> declaredSize(std::string_view bytes)
{
    // The three formats differ in their very first byte, so at most one parser can accept the
    // bytes and their order does not affect the result.
    if (auto size = pngSize(bytes))
        return size;
    if (auto size = jpegSize(bytes))
        return size;
    return bmpSize(bytes);
}

std::optional<cv::Mat> decode(std::string_view bytes, std::string_view source)
{
    auto declared = declaredSize(bytes);
    if (!declared)
        return std::nullopt;
    if (!sizeAllowed(declared->width, declared->height)) {
        // A zero side is refused without a log line, since the message speaks of a picture that is
        // too large, and the one line of the session would be spent on it.
        if (declared->width > 0 && declared->height > 0)
            reportRefused(*declared, source);
        return std::nullopt;
    }
    if (declared->format == Format::png)
        return decodePNG(bytes);
    return decodeForeign(bytes, *declared);
}

}  // namespace zemblaro::PNGCodec

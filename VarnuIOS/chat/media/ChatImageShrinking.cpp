// A large still PNG shrunk while libpng reads it: each source row is added into the bins of the
// result row it falls on, and a finished result row is written out; no whole source picture is
// ever held. A still WebP is shrunk by libwebp's own scaling decode, which does the same for a
// lossy one.
#include <png.h>
#include <webp/decode.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <new>
#include <optional>

#include "VarnuIOS/chat/media/ChatImageCodec.h"

namespace varnu {
namespace {

struct PNGSource {
    const std::uint8_t* bytes;
    std::size_t size;
    std::size_t at = 0;
};

void readSource(png_structp png, png_bytep out, png_size_t count) {
    auto* source = static_cast<PNGSource*>(png_get_io_ptr(png));
    if (source->size - source->at < count) png_error(png, "the file ends early");
    std::memcpy(out, source->bytes + source->at, count);
    source->at += count;
}

// Damaged files are expected here: they are refused, not logged.
void quietWarning(png_structp, png_const_charp) {}
void failRead(png_structp png, png_const_charp) { png_longjmp(png, 1); }

// The sums of the source pixels that fall on one result row, per result pixel.
struct Bins {
    std::vector<std::uint64_t> sums;  // per result pixel: red × alpha, green × alpha, blue × alpha, alpha, count

    explicit Bins(int width) : sums(static_cast<std::size_t>(width) * 5, 0) {}

    void add(const std::uint8_t* row, int sourceWidth, const std::vector<int>& binOfColumn) {
        for (int x = 0; x < sourceWidth; ++x) {
            const std::uint8_t* p = row + static_cast<std::size_t>(x) * 4;
            std::uint64_t* bin = sums.data() + static_cast<std::size_t>(binOfColumn[x]) * 5;
            bin[0] += std::uint64_t{p[0]} * p[3];
            bin[1] += std::uint64_t{p[1]} * p[3];
            bin[2] += std::uint64_t{p[2]} * p[3];
            bin[3] += p[3];
            bin[4] += 1;
        }
    }
    void writeTo(std::uint8_t* out, int width) {
        for (int x = 0; x < width; ++x) {
            std::uint64_t* bin = sums.data() + static_cast<std::size_t>(x) * 5;
            const std::uint64_t alpha = bin[3], count = std::max<std::uint64_t>(bin[4], 1);
            for (int c = 0; c < 3; ++c)
                out[x * 4 + c] = alpha ? static_cast<std::uint8_t>((bin[c] + alpha / 2) / alpha) : 0;
            out[x * 4 + 3] = static_cast<std::uint8_t>((alpha + count / 2) / count);
        }
        std::fill(sums.begin(), sums.end(), 0);
    }
};

struct Shrinking {
    ChatImage result;
    std::vector<std::uint8_t> row;
    std::vector<int> binOfColumn;
    std::optional<Bins> bins;
    std::int64_t maximumPixels = 0;
    int wantedWidth = 0, wantedHeight = 0;
};

bool isStillPNG(const PNGSource& source) {
    // The signature, then chunks up to the first image data: an "acTL" before it is an animation.
    if (source.size < 8 || std::memcmp(source.bytes, "\x89PNG\r\n\x1a\n", 8) != 0) return false;
    std::size_t at = 8;
    while (source.size - at >= 8) {
        const std::uint32_t length = (std::uint32_t{source.bytes[at]} << 24) |
                                     (std::uint32_t{source.bytes[at + 1]} << 16) |
                                     (std::uint32_t{source.bytes[at + 2]} << 8) | source.bytes[at + 3];
        const char* type = reinterpret_cast<const char*>(source.bytes + at + 4);
        if (std::memcmp(type, "acTL", 4) == 0) return false;
        if (std::memcmp(type, "IDAT", 4) == 0) return true;
        if (length > source.size - at - 8 || source.size - at - 8 - length < 4) return false;
        at += 8 + std::size_t{length} + 4;
    }
    return false;
}

// The reading itself, between libpng's setjmp and its errors: nothing here needs destroying when
// an error jumps back (what it fills lives in `work`).
bool readShrunk(png_structp png, png_infop info, Shrinking& work) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    png_uint_32 width = 0, height = 0;
    int depth = 0, colour = 0, interlace = 0;
    png_get_IHDR(png, info, &width, &height, &depth, &colour, &interlace, nullptr, nullptr);
    if (interlace != PNG_INTERLACE_NONE || width < 1 || height < 1) return false;
    if (static_cast<std::int64_t>(width) * height > work.maximumPixels) return false;
    // Every kind of PNG as 8-bit red, green, blue and alpha.
    if (colour == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    if (colour == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(png);
    if (depth == 16) png_set_strip_16(png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(png);
    if (!(colour & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_filler(png, 0xff, PNG_FILLER_AFTER);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != static_cast<std::size_t>(width) * 4) return false;

    const int outWidth = std::clamp(work.wantedWidth, 1, static_cast<int>(width));
    const int outHeight = std::clamp(work.wantedHeight, 1, static_cast<int>(height));
    work.result.width = outWidth;
    work.result.height = outHeight;
    work.result.rgba.assign(static_cast<std::size_t>(outWidth) * outHeight * 4, 0);
    work.row.resize(static_cast<std::size_t>(width) * 4);
    work.binOfColumn.resize(width);
    for (png_uint_32 x = 0; x < width; ++x) work.binOfColumn[x] = static_cast<int>(std::uint64_t{x} * outWidth / width);
    work.bins.emplace(outWidth);
    int binRow = 0;
    for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(png, work.row.data(), nullptr);
        const int rowOfY = static_cast<int>(std::uint64_t{y} * outHeight / height);
        if (rowOfY != binRow) {
            work.bins->writeTo(work.result.rgba.data() + static_cast<std::size_t>(binRow) * outWidth * 4, outWidth);
            binRow = rowOfY;
        }
        work.bins->add(work.row.data(), static_cast<int>(width), work.binOfColumn);
    }
    work.bins->writeTo(work.result.rgba.data() + static_cast<std::size_t>(binRow) * outWidth * 4, outWidth);
    return true;
}

}  // namespace

bool isRowByRowPNG(const platform::Data& bytes) {
    const PNGSource source{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
    // The IHDR chunk comes first: its interlace method is the last of its 13 bytes (file offset 28).
    return isStillPNG(source) && bytes.size() > 28 && std::memcmp(source.bytes + 12, "IHDR", 4) == 0 &&
           source.bytes[28] == 0;
}

std::optional<ChatImage> decodeChatPNGShrunk(const platform::Data& bytes, int width, int height,
                                             const ChatImageLimits& limits) {
    if (bytes.empty() || bytes.size() > limits.maximumBytes || width < 1 || height < 1) return std::nullopt;
    PNGSource source{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
    if (!isStillPNG(source)) return std::nullopt;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, failRead, quietWarning);
    if (!png) return std::nullopt;
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return std::nullopt;
    }
    // The sides the site allows, and no ancillary chunk larger than a poster's text could need.
    png_set_user_limits(png, 16384, 16384);
    png_set_chunk_cache_max(png, 256);
    png_set_chunk_malloc_max(png, 1u << 20);
    png_set_read_fn(png, &source, readSource);
    Shrinking work;
    work.maximumPixels = limits.maximumFramePixels;
    work.wantedWidth = width;
    work.wantedHeight = height;
    bool read = false;
    try {
        read = readShrunk(png, info, work);
    } catch (const std::bad_alloc&) {
        read = false;  // the result's own room (a picture of the site's bound shrunk very little)
    }
    png_destroy_read_struct(&png, &info, nullptr);
    if (!read) return std::nullopt;
    return std::move(work.result);
}

std::optional<ChatImage> decodeChatWebPShrunk(const platform::Data& bytes, int width, int height,
                                              const ChatImageLimits& limits) {
    if (bytes.empty() || bytes.size() > limits.maximumBytes || width < 1 || height < 1) return std::nullopt;
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return std::nullopt;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    if (WebPGetFeatures(data, bytes.size(), &config.input) != VP8_STATUS_OK || config.input.has_animation)
        return std::nullopt;
    const int sourceWidth = config.input.width, sourceHeight = config.input.height;
    if (sourceWidth < 1 || sourceHeight < 1 ||
        static_cast<std::int64_t>(sourceWidth) * sourceHeight > limits.maximumFramePixels)
        return std::nullopt;
    ChatImage result;
    result.width = std::clamp(width, 1, sourceWidth);
    result.height = std::clamp(height, 1, sourceHeight);
    result.rgba.resize(static_cast<std::size_t>(result.width) * result.height * 4);
    config.options.use_scaling = 1;
    config.options.scaled_width = result.width;
    config.options.scaled_height = result.height;
    config.output.colorspace = MODE_RGBA;  // straight alpha
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = result.rgba.data();
    config.output.u.RGBA.stride = result.width * 4;
    config.output.u.RGBA.size = result.rgba.size();
    const VP8StatusCode status = WebPDecode(data, bytes.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) return std::nullopt;
    return result;
}

}  // namespace varnu

// A large still PNG shrunk while libpng reads it: each source row is added into the bins of the
// result row it falls on, and a finished result row is written out; no whole source picture is
// ever held. A GIF's first frame is shrunk the same way as giflib gives its rows. A still WebP is
// shrunk by libwebp's own scaling decode, which does the same for a lossy one.
#include <gif_lib.h>
#include <png.h>
#include <webp/decode.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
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

// The sums of the source pixels that fall on the result's pixels, for one result row at a time or
// (an interlaced picture, whose passes each cover the whole picture) for every row.
// Writes `width` bins (premultiplied red, green, blue, then alpha and the count of pixels each)
// out as RGBA pixels, and empties them.
void writeBinRow(std::uint64_t* base, int width, std::uint8_t* out) {
    for (int x = 0; x < width; ++x) {
        std::uint64_t* bin = base + static_cast<std::size_t>(x) * 5;
        const std::uint64_t alpha = bin[3], count = std::max<std::uint64_t>(bin[4], 1);
        for (int c = 0; c < 3; ++c)
            out[x * 4 + c] = alpha ? static_cast<std::uint8_t>((bin[c] + alpha / 2) / alpha) : 0;
        out[x * 4 + 3] = static_cast<std::uint8_t>((alpha + count / 2) / count);
        std::fill(bin, bin + 5, 0);
    }
}

struct Bins {
    int width;
    std::vector<std::uint64_t> sums;  // per result pixel: red × alpha, green × alpha, blue × alpha, alpha, count

    Bins(int width, int rows) : width(width), sums(static_cast<std::size_t>(width) * rows * 5, 0) {}

    static void addPixel(const std::uint8_t* p, std::uint64_t* bin) {
        bin[0] += std::uint64_t{p[0]} * p[3];
        bin[1] += std::uint64_t{p[1]} * p[3];
        bin[2] += std::uint64_t{p[2]} * p[3];
        bin[3] += p[3];
        bin[4] += 1;
    }
    std::uint64_t* row(int binRow) { return sums.data() + static_cast<std::size_t>(binRow) * width * 5; }
    void add(const std::uint8_t* pixels, int sourceWidth, const std::vector<int>& binOfColumn, int binRow = 0) {
        std::uint64_t* base = row(binRow);
        for (int x = 0; x < sourceWidth; ++x)
            addPixel(pixels + static_cast<std::size_t>(x) * 4, base + static_cast<std::size_t>(binOfColumn[x]) * 5);
    }
    // Writes the bins' row `binRow` out and empties it.
    void writeTo(std::uint8_t* out, int binRow = 0) { writeBinRow(row(binRow), width, out); }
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
    if (width < 1 || height < 1) return false;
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
    auto resultRow = [&work, outWidth](int row) {
        return work.result.rgba.data() + static_cast<std::size_t>(row) * outWidth * 4;
    };
    auto binRowOf = [outHeight, height](png_uint_32 y) {
        return static_cast<int>(std::uint64_t{y} * outHeight / height);
    };
    if (interlace != PNG_INTERLACE_NONE) {
        // Seven passes, each a smaller picture of every eighth, fourth or second pixel: read as
        // they come (no interlace handling asked), each pixel goes to its bin at once.
        work.bins.emplace(outWidth, outHeight);
        for (int pass = 0; pass < 7; ++pass) {
            const png_uint_32 rows = PNG_PASS_ROWS(height, pass), columns = PNG_PASS_COLS(width, pass);
            if (rows == 0 || columns == 0) continue;  // libpng skips an empty pass too
            for (png_uint_32 r = 0; r < rows; ++r) {
                png_read_row(png, work.row.data(), nullptr);
                std::uint64_t* base = work.bins->row(binRowOf(PNG_ROW_FROM_PASS_ROW(r, pass)));
                for (png_uint_32 i = 0; i < columns; ++i) {
                    const int bin = work.binOfColumn[PNG_COL_FROM_PASS_COL(i, pass)];
                    Bins::addPixel(work.row.data() + static_cast<std::size_t>(i) * 4,
                                   base + static_cast<std::size_t>(bin) * 5);
                }
            }
        }
        for (int row = 0; row < outHeight; ++row) work.bins->writeTo(resultRow(row), row);
        return true;
    }
    work.bins.emplace(outWidth, 1);
    int binRow = 0;
    for (png_uint_32 y = 0; y < height; ++y) {
        png_read_row(png, work.row.data(), nullptr);
        if (binRowOf(y) != binRow) {
            work.bins->writeTo(resultRow(binRow));
            binRow = binRowOf(y);
        }
        work.bins->add(work.row.data(), static_cast<int>(width), work.binOfColumn);
    }
    work.bins->writeTo(resultRow(binRow));
    return true;
}

}  // namespace

bool isRowByRowPNG(const platform::Data& bytes) {
    const PNGSource source{reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
    return isStillPNG(source);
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

namespace {

// ---- GIF: the first frame's rows, as giflib reads them, straight into the result's bins

struct GIFSource {
    const std::uint8_t* bytes;
    std::size_t size;
    std::size_t at = 0;
    bool ended = false;
};

// A read past the end gives what is left, and giflib fails the record it was reading. The first
// length byte asked for at the very end reads as the zero that ends a run of sub-blocks, so that a
// file cut just after its frame's codes still gives the frame (giflib reads the run to its end
// after a frame's last row), while one cut inside them still ends before the frame's last row.
int readGIFSource(GifFileType* gif, GifByteType* out, int count) {
    auto* source = static_cast<GIFSource*>(gif->UserData);
    if (source->at == source->size && count == 1 && !source->ended) {
        source->ended = true;
        out[0] = 0;
        return 1;
    }
    const std::size_t length = std::min<std::size_t>(count > 0 ? count : 0, source->size - source->at);
    std::memcpy(out, source->bytes + source->at, length);
    source->at += length;
    return static_cast<int>(length);
}

struct CloseGIF {
    void operator()(GifFileType* gif) const {
        int error = 0;
        DGifCloseFile(gif, &error);
    }
};

// Reads an extension to its end; a graphic control extension sets `transparent` (when given) to
// the index it draws clear, or to none.
bool readGIFExtension(GifFileType* gif, int* transparent) {
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
    if (code == GRAPHICS_EXT_FUNC_CODE && transparent && block && block[0] >= 4)
        *transparent = (block[1] & 0x01) ? block[4] : -1;
    while (block)
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
    return true;
}

// The sums of the canvas pixels per result pixel, for one result row at a time or (an interlaced
// frame, whose rows come in four passes) for all of them.
class GIFBins {
public:
    GIFBins(int canvasWidth, int canvasHeight, int width, int height, bool allRows)
        : canvasHeight_(canvasHeight),
          width_(width),
          height_(height),
          allRows_(allRows),
          sums_(static_cast<std::size_t>(width) * (allRows ? height : 1) * 5, 0),
          binOfColumn_(canvasWidth) {
        for (int x = 0; x < canvasWidth; ++x)
            binOfColumn_[x] = static_cast<int>(static_cast<std::int64_t>(x) * width / canvasWidth);
    }
    int rowOf(int canvasRow) const {
        return static_cast<int>(static_cast<std::int64_t>(canvasRow) * height_ / canvasHeight_);
    }
    // Adds canvas row `y` (RGBA, the canvas's width); a row-at-a-time bin writes its result row
    // into `out` when `y` starts the next one.
    void add(const std::uint8_t* row, int y, ChatImage& out) {
        const int binRow = rowOf(y);
        if (!allRows_ && binRow != current_) {
            write(0, current_, out);
            current_ = binRow;
        }
        std::uint64_t* base = sums_.data() + static_cast<std::size_t>(allRows_ ? binRow : 0) * width_ * 5;
        for (std::size_t x = 0; x < binOfColumn_.size(); ++x) {
            const std::uint8_t* p = row + x * 4;
            std::uint64_t* bin = base + static_cast<std::size_t>(binOfColumn_[x]) * 5;
            bin[0] += std::uint64_t{p[0]} * p[3];
            bin[1] += std::uint64_t{p[1]} * p[3];
            bin[2] += std::uint64_t{p[2]} * p[3];
            bin[3] += p[3];
            bin[4] += 1;
        }
    }
    void finish(ChatImage& out) {
        if (!allRows_) return write(0, current_, out);
        for (int row = 0; row < height_; ++row) write(row, row, out);
    }

private:
    void write(int binRow, int outRow, ChatImage& out) {
        writeBinRow(sums_.data() + static_cast<std::size_t>(binRow) * width_ * 5, width_,
                    out.rgba.data() + static_cast<std::size_t>(outRow) * width_ * 4);
    }

    int canvasHeight_, width_, height_;
    bool allRows_;
    std::vector<std::uint64_t> sums_;
    std::vector<int> binOfColumn_;
    int current_ = 0;
};

// The canvas row of frame row `fy` of an interlaced frame's `index`-th row in its data.
int interlacedRow(int index, int height) {
    const int passes[4][2] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};
    for (const auto& [start, step] : passes) {
        const int rows = height > start ? (height - start + step - 1) / step : 0;
        if (index < rows) return start + index * step;
        index -= rows;
    }
    return -1;
}

}  // namespace

std::optional<ChatImageFrames> decodeChatGIFShrunk(const platform::Data& bytes, int width, int height,
                                                   const ChatImageLimits& limits) {
    if (bytes.empty() || bytes.size() > limits.maximumBytes || width < 1 || height < 1) return std::nullopt;
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    if (bytes.size() < 13 || (std::memcmp(data, "GIF87a", 6) != 0 && std::memcmp(data, "GIF89a", 6) != 0))
        return std::nullopt;
    GIFSource source{data, bytes.size()};
    int error = 0;
    std::unique_ptr<GifFileType, CloseGIF> gif(DGifOpen(&source, readGIFSource, &error));
    if (!gif) return std::nullopt;

    // The records before the first frame: only a graphic control extension's clear index matters.
    int transparent = -1;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) return std::nullopt;
        if (type == IMAGE_DESC_RECORD_TYPE) break;
        if (type != EXTENSION_RECORD_TYPE || !readGIFExtension(gif.get(), &transparent)) return std::nullopt;
    }
    if (DGifGetImageDesc(gif.get()) == GIF_ERROR) return std::nullopt;
    const GifImageDesc& frame = gif->Image;
    const ColorMapObject* colours = frame.ColorMap ? frame.ColorMap : gif->SColorMap;
    if (frame.Width < 1 || frame.Height < 1 || frame.Left < 0 || frame.Top < 0 || !colours || !colours->Colors)
        return std::nullopt;
    // The picture is as large as its screen, or its first frame where that reaches past it; its
    // size is bounded before a single code is decoded.
    const int canvasWidth = std::max(gif->SWidth, frame.Left + frame.Width);
    const int canvasHeight = std::max(gif->SHeight, frame.Top + frame.Height);
    if (static_cast<std::int64_t>(canvasWidth) * canvasHeight > limits.maximumFramePixels) return std::nullopt;

    ChatImageFrames result;
    ChatImage out;
    out.width = std::clamp(width, 1, canvasWidth);
    out.height = std::clamp(height, 1, canvasHeight);
    out.rgba.assign(static_cast<std::size_t>(out.width) * out.height * 4, 0);
    GIFBins bins(canvasWidth, canvasHeight, out.width, out.height, frame.Interlace);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(canvasWidth) * 4, 0);
    const std::vector<std::uint8_t> clearRow(row.size(), 0);
    std::vector<GifPixelType> indexes(static_cast<std::size_t>(frame.Width));

    // Canvas rows above the frame (all of them first when the frame's rows come out of order).
    const int frameBottom = frame.Top + frame.Height;
    for (int y = 0; y < frame.Top; ++y) bins.add(clearRow.data(), y, out);
    if (frame.Interlace)
        for (int y = frameBottom; y < canvasHeight; ++y) bins.add(clearRow.data(), y, out);

    // The frame's rows in the order its data holds them; one that fails or ends early (a damaged
    // or cut file) leaves no picture here.
    for (int rowIndex = 0; rowIndex < frame.Height; ++rowIndex) {
        if (DGifGetLine(gif.get(), indexes.data(), frame.Width) == GIF_ERROR) return std::nullopt;
        std::uint8_t* p = row.data() + static_cast<std::size_t>(frame.Left) * 4;
        for (int x = 0; x < frame.Width; ++x, p += 4) {
            const int index = indexes[x];
            if (index == transparent) {
                p[0] = p[1] = p[2] = p[3] = 0;
            } else if (index < colours->ColorCount) {
                const GifColorType& colour = colours->Colors[index];
                p[0] = colour.Red;
                p[1] = colour.Green;
                p[2] = colour.Blue;
                p[3] = 255;
            } else {
                p[0] = p[1] = p[2] = 0;
                p[3] = 255;
            }
        }
        const int fy = frame.Interlace ? interlacedRow(rowIndex, frame.Height) : rowIndex;
        bins.add(row.data(), frame.Top + fy, out);
    }
    if (!frame.Interlace)
        for (int y = frameBottom; y < canvasHeight; ++y) bins.add(clearRow.data(), y, out);
    bins.finish(out);

    // Whether another frame follows; a damaged rest is not looked at further.
    result.sourceFrameCount = 1;
    for (;;) {
        GifRecordType type = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &type) == GIF_ERROR) break;
        if (type == IMAGE_DESC_RECORD_TYPE) result.sourceFrameCount = 2;
        if (type != EXTENSION_RECORD_TYPE || !readGIFExtension(gif.get(), nullptr)) break;
    }
    result.frames.push_back(std::move(out));
    result.delays.push_back(std::nullopt);
    return result;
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

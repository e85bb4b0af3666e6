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

// The sums of the source pixels that fall on the result's pixels, for one result row at a time or
// (an interlaced picture, whose passes each cover the whole picture) for every row.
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
    void writeTo(std::uint8_t* out, int binRow = 0) {
        std::uint64_t* base = row(binRow);
        for (int x = 0; x < width; ++x) {
            std::uint64_t* bin = base + static_cast<std::size_t>(x) * 5;
            const std::uint64_t alpha = bin[3], count = std::max<std::uint64_t>(bin[4], 1);
            for (int c = 0; c < 3; ++c)
                out[x * 4 + c] = alpha ? static_cast<std::uint8_t>((bin[c] + alpha / 2) / alpha) : 0;
            out[x * 4 + 3] = static_cast<std::uint8_t>((alpha + count / 2) / count);
            std::fill(bin, bin + 5, 0);
        }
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

// ---- GIF: the first frame's codes read straight into the result's bins

// A GIF's blocks as far as its first frame: where its codes start, its place on the canvas, its
// colours and whether another frame follows.
struct GIFFirstFrame {
    int canvasWidth = 0, canvasHeight = 0;
    int left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    const std::uint8_t* colours = nullptr;  // red, green, blue per entry
    int colourCount = 0;
    int transparent = -1;   // the index drawn clear, or none
    std::size_t codes = 0;  // the offset of the minimum code size byte
    bool animated = false;
};

class GIFReader {
public:
    GIFReader(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}
    bool has(std::size_t count) const { return size_ - at_ >= count; }
    std::uint8_t u8() { return has(1) ? bytes_[at_++] : (failed_ = true, 0); }
    int le16() {
        const int low = u8();
        return low | (u8() << 8);
    }
    void skip(std::size_t count) {
        if (!has(count)) failed_ = true;
        at_ = failed_ ? size_ : at_ + count;
    }
    // Past a run of sub-blocks and its terminator.
    void skipSubBlocks() {
        for (std::uint8_t length = u8(); length != 0 && !failed_; length = u8()) skip(length);
    }
    std::size_t at() const { return at_; }
    bool failed() const { return failed_; }

private:
    const std::uint8_t* bytes_;
    std::size_t size_;
    std::size_t at_ = 0;
    bool failed_ = false;
};

std::optional<GIFFirstFrame> gifFirstFrame(const std::uint8_t* bytes, std::size_t size) {
    if (size < 13 || (std::memcmp(bytes, "GIF87a", 6) != 0 && std::memcmp(bytes, "GIF89a", 6) != 0))
        return std::nullopt;
    GIFReader file(bytes, size);
    file.skip(6);
    GIFFirstFrame frame;
    frame.canvasWidth = file.le16();
    frame.canvasHeight = file.le16();
    const std::uint8_t flags = file.u8();
    file.skip(2);
    if (flags & 0x80) {
        frame.colours = bytes + file.at();
        frame.colourCount = 2 << (flags & 0x07);
        file.skip(static_cast<std::size_t>(frame.colourCount) * 3);
        if (file.failed()) return std::nullopt;
    }
    bool found = false;
    int transparent = -1;
    while (!file.failed()) {
        const std::uint8_t block = file.u8();
        if (file.failed() || block == 0x3b) break;
        if (block == 0x21) {
            const std::uint8_t label = file.u8();
            if (label == 0xf9 && !found) {
                // The graphic control extension before a frame: its flags say whether an index is clear.
                const std::size_t start = file.at();
                const std::uint8_t length = file.u8();
                if (length >= 4 && file.has(4)) {
                    const std::uint8_t control = bytes[start + 1];
                    transparent = (control & 0x01) ? bytes[start + 4] : -1;
                }
                file.skip(length);
                file.skipSubBlocks();
            } else {
                file.skipSubBlocks();
            }
            continue;
        }
        if (block != 0x2c) {
            if (found) break;  // what follows the first frame is not looked at
            return std::nullopt;
        }
        if (found) {
            frame.animated = true;
            break;
        }
        found = true;
        frame.left = file.le16();
        frame.top = file.le16();
        frame.width = file.le16();
        frame.height = file.le16();
        const std::uint8_t local = file.u8();
        frame.interlaced = (local & 0x40) != 0;
        if (local & 0x80) {
            frame.colours = bytes + file.at();
            frame.colourCount = 2 << (local & 0x07);
            file.skip(static_cast<std::size_t>(frame.colourCount) * 3);
        }
        // The colours and the code size byte must lie in the file.
        if (file.failed() || !file.has(1)) return std::nullopt;
        frame.transparent = transparent;
        frame.codes = file.at();
        file.skip(1);
        file.skipSubBlocks();
    }
    if (!found || frame.width < 1 || frame.height < 1 || !frame.colours) return std::nullopt;
    // The picture is as large as its screen, or its first frame where that reaches past it.
    frame.canvasWidth = std::max(frame.canvasWidth, frame.left + frame.width);
    frame.canvasHeight = std::max(frame.canvasHeight, frame.top + frame.height);
    return frame;
}

// The codes of a frame's image data, a few bits at a time across its sub-blocks.
class GIFCodes {
public:
    GIFCodes(const std::uint8_t* bytes, std::size_t size, std::size_t at) : bytes_(bytes), size_(size), at_(at) {}
    // The next code of `width` bits; -1 once the data ends.
    int next(int width) {
        while (bitCount_ < width) {
            if (blockLeft_ == 0) {
                if (ended_ || at_ >= size_ || bytes_[at_] == 0) {
                    ended_ = true;
                    return -1;
                }
                blockLeft_ = bytes_[at_++];
            }
            if (at_ >= size_) {
                ended_ = true;
                return -1;
            }
            bits_ |= std::uint32_t{bytes_[at_++]} << bitCount_;
            bitCount_ += 8;
            --blockLeft_;
        }
        const int code = static_cast<int>(bits_ & ((1u << width) - 1));
        bits_ >>= width;
        bitCount_ -= width;
        return code;
    }

private:
    const std::uint8_t* bytes_;
    std::size_t size_, at_;
    std::uint32_t bits_ = 0;
    int bitCount_ = 0;
    int blockLeft_ = 0;
    bool ended_ = false;
};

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
        std::uint64_t* base = sums_.data() + static_cast<std::size_t>(binRow) * width_ * 5;
        std::uint8_t* target = out.rgba.data() + static_cast<std::size_t>(outRow) * width_ * 4;
        for (int x = 0; x < width_; ++x) {
            std::uint64_t* bin = base + static_cast<std::size_t>(x) * 5;
            const std::uint64_t alpha = bin[3], count = std::max<std::uint64_t>(bin[4], 1);
            for (int c = 0; c < 3; ++c)
                target[x * 4 + c] = alpha ? static_cast<std::uint8_t>((bin[c] + alpha / 2) / alpha) : 0;
            target[x * 4 + 3] = static_cast<std::uint8_t>((alpha + count / 2) / count);
            std::fill(bin, bin + 5, 0);
        }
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
    const auto frame = gifFirstFrame(data, bytes.size());
    if (!frame || static_cast<std::int64_t>(frame->canvasWidth) * frame->canvasHeight > limits.maximumFramePixels)
        return std::nullopt;
    const int minimum = data[frame->codes];
    if (minimum < 1 || minimum > 11) return std::nullopt;

    ChatImageFrames result;
    result.sourceFrameCount = frame->animated ? 2 : 1;
    ChatImage out;
    out.width = std::clamp(width, 1, frame->canvasWidth);
    out.height = std::clamp(height, 1, frame->canvasHeight);
    out.rgba.assign(static_cast<std::size_t>(out.width) * out.height * 4, 0);
    GIFBins bins(frame->canvasWidth, frame->canvasHeight, out.width, out.height, frame->interlaced);
    std::vector<std::uint8_t> row(static_cast<std::size_t>(frame->canvasWidth) * 4, 0);
    const std::vector<std::uint8_t> clearRow(row.size(), 0);

    // Canvas rows above the frame (all of them first when the frame's rows come out of order).
    const int frameBottom = frame->top + frame->height;
    for (int y = 0; y < frame->top; ++y) bins.add(clearRow.data(), y, out);
    if (frame->interlaced)
        for (int y = frameBottom; y < frame->canvasHeight; ++y) bins.add(clearRow.data(), y, out);

    // The LZW table: each code's prefix code and last index; strings come out reversed on a stack.
    const int clearCode = 1 << minimum, endCode = clearCode + 1;
    std::vector<std::uint16_t> prefix(4096, 0);
    std::vector<std::uint8_t> suffix(4096, 0), stack;
    stack.reserve(4096);
    for (int i = 0; i < clearCode; ++i) suffix[i] = static_cast<std::uint8_t>(i);
    int codeWidth = minimum + 1, nextCode = clearCode + 2, previous = -1;
    std::uint8_t first = 0;
    GIFCodes codes(data, bytes.size(), frame->codes + 1);
    int x = 0, rowIndex = 0;
    auto put = [&](std::uint8_t index) {
        std::uint8_t* p = row.data() + static_cast<std::size_t>(frame->left + x) * 4;
        if (index == frame->transparent) {
            p[0] = p[1] = p[2] = p[3] = 0;
        } else if (index < frame->colourCount) {
            p[0] = frame->colours[index * 3];
            p[1] = frame->colours[index * 3 + 1];
            p[2] = frame->colours[index * 3 + 2];
            p[3] = 255;
        } else {
            p[0] = p[1] = p[2] = 0;
            p[3] = 255;
        }
        if (++x < frame->width) return;
        const int fy = frame->interlaced ? interlacedRow(rowIndex, frame->height) : rowIndex;
        bins.add(row.data(), frame->top + fy, out);
        x = 0;
        ++rowIndex;
    };
    while (rowIndex < frame->height) {
        const int code = codes.next(codeWidth);
        if (code < 0 || code == endCode) break;
        if (code == clearCode) {
            codeWidth = minimum + 1;
            nextCode = clearCode + 2;
            previous = -1;
            continue;
        }
        if (previous < 0) {
            if (code >= clearCode) return std::nullopt;
            first = static_cast<std::uint8_t>(code);
            put(first);
            previous = code;
            continue;
        }
        int walk = code;
        if (code < nextCode) {
            // A known string.
        } else if (code == nextCode) {
            stack.push_back(first);  // the previous string and its own first index
            walk = previous;
        } else {
            return std::nullopt;
        }
        while (walk >= clearCode) {
            stack.push_back(suffix[walk]);
            walk = prefix[walk];
        }
        stack.push_back(static_cast<std::uint8_t>(walk));
        first = static_cast<std::uint8_t>(walk);
        if (nextCode < 4096) {
            prefix[nextCode] = static_cast<std::uint16_t>(previous);
            suffix[nextCode] = first;
            ++nextCode;
            if (nextCode == (1 << codeWidth) && codeWidth < 12) ++codeWidth;
        }
        previous = code;
        while (!stack.empty() && rowIndex < frame->height) {
            put(stack.back());
            stack.pop_back();
        }
        stack.clear();
    }
    // A frame whose codes end before its last row is no picture here.
    if (rowIndex < frame->height) return std::nullopt;
    if (!frame->interlaced)
        for (int y = frameBottom; y < frame->canvasHeight; ++y) bins.add(clearRow.data(), y, out);
    bins.finish(out);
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

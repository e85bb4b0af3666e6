// A large picture shrunk while it is read: every kind of PNG the ffmpeg tool writes comes out of
// decodeChatPNGShrunk at the asked size in its own colours, transparent pixels lend no colour to
// their neighbours, a test pattern looks as FFmpeg's own scaling makes it, and an interlaced copy
// shrinks to exactly what its plain copy does; a large JPEG shown small (decoded at a fraction of
// its size) looks as its PNG decoded whole; a still WebP shrinks in libwebp's scaling decode; a
// GIF's first frame (plain, interlaced, placed on its screen, with a clear index) is read into its
// result as the file says, and one cut anywhere gives that frame or none. Hostile heads (sizes past the bounds over no data, cut files, animated
// files) and real pictures corrupted at random or cut anywhere (PNG, GIF, lossy and lossless WebP,
// a JPEG decoded at an eighth) give no crash and nothing but a picture of the asked size or none.
#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "VarnuIOS/chat/media/ChatImageCodec.h"
#include "tests/support/media/MediaFixtures.h"

namespace chat_image_shrinking_tests {

using namespace varnu;
using namespace varnu::testing;

namespace {

platform::Data shrinkFixture(const std::string& name, const std::string& source, std::vector<std::string> more = {}) {
    std::vector<std::string> arguments{"-f", "lavfi", "-i", source, "-frames:v", "1"};
    arguments.insert(arguments.end(), more.begin(), more.end());
    std::ifstream in(MediaFixtures::make(name, arguments), std::ios::binary);
    return platform::Data(std::istreambuf_iterator<char>(in), {});
}

std::uint32_t pngChunkCRC(const std::uint8_t* bytes, std::size_t count) {
    std::uint32_t crc = 0xffffffffu;
    for (std::size_t i = 0; i < count; ++i) {
        crc ^= bytes[i];
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::uint32_t readBE32(const platform::Data& bytes, std::size_t at) {
    return (std::uint32_t{bytes[at]} << 24) | (std::uint32_t{bytes[at + 1]} << 16) |
           (std::uint32_t{bytes[at + 2]} << 8) | bytes[at + 3];
}

void writeBE32(platform::Data& bytes, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// Every whole chunk's check made right again: a changed byte then reaches the decoder's reading of
// the data instead of its check.
void mendChunkChecks(platform::Data& png) {
    std::size_t at = 8;
    while (at + 12 <= png.size()) {
        const std::uint32_t length = readBE32(png, at);
        if (length > png.size() - at - 12) return;
        writeBE32(png, at + 8 + length, pngChunkCRC(png.data() + at + 4, std::size_t{length} + 4));
        at += 12 + std::size_t{length};
    }
}

void appendWritten(png_structp png, png_bytep bytes, png_size_t count) {
    auto* out = static_cast<platform::Data*>(png_get_io_ptr(png));
    out->insert(out->end(), bytes, bytes + count);
}
void flushNothing(png_structp) {}

// The picture as an interlaced (Adam7) RGBA PNG, written by libpng; empty when writing fails.
platform::Data interlacedPNGOf(const ChatImage& image) {
    platform::Data out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    std::vector<png_bytep> rows(static_cast<std::size_t>(image.height));
    for (int y = 0; y < image.height; ++y)
        rows[y] = const_cast<png_bytep>(image.rgba.data() + static_cast<std::size_t>(y) * image.width * 4);
    volatile bool written = false;  // set after the setjmp, read after a jump back to it
    if (info && !setjmp(png_jmpbuf(png))) {
        png_set_write_fn(png, &out, appendWritten, flushNothing);
        png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_ADAM7,
                     PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        png_write_image(png, rows.data());
        png_write_end(png, nullptr);
        written = true;
    }
    png_destroy_write_struct(&png, &info);
    return written ? out : platform::Data{};
}

// A real picture's head made to declare `width` × `height` (its checks mended), its data left as is.
platform::Data pngDeclaringSize(std::uint32_t width, std::uint32_t height) {
    platform::Data png = shrinkFixture("shrink-small.png", "testsrc=size=64x64");
    writeBE32(png, 16, width);
    writeBE32(png, 20, height);
    mendChunkChecks(png);
    return png;
}

// ---- GIFs written here, so that every field a decoder reads is the test's own

struct MadeGIF {
    int screenWidth = 0, screenHeight = 0;
    int left = 0, top = 0, width = 0, height = 0;
    bool interlaced = false;
    bool localColours = false;
    int transparent = -1;
    int frames = 1;
};

// The index of a made GIF's pixel at frame position (x, y): stripes of the four colours.
int madeIndex(int x, int y) { return (x / 5 + y / 7) % 4; }
const std::uint8_t madeColours[4][3] = {{200, 30, 30}, {30, 200, 30}, {30, 30, 200}, {240, 240, 240}};

// The GIF's codes: minimum size 2, each index a 3-bit code, a clear code before the table would
// widen the codes, then the end code.
platform::Data madeGIF(const MadeGIF& made) {
    platform::Data gif;
    auto put = [&gif](std::initializer_list<int> bytes) {
        for (int b : bytes) gif.push_back(static_cast<std::uint8_t>(b));
    };
    auto put16 = [&](int v) { put({v & 0xff, (v >> 8) & 0xff}); };
    auto colours = [&] {
        for (const auto& c : madeColours) put({c[0], c[1], c[2]});
    };
    put({'G', 'I', 'F', '8', '9', 'a'});
    put16(made.screenWidth);
    put16(made.screenHeight);
    put({made.localColours ? 0x00 : 0x81, 0, 0});
    if (!made.localColours) colours();
    for (int f = 0; f < made.frames; ++f) {
        put({0x21, 0xf9, 4, made.transparent >= 0 ? 1 : 0, 10, 0, std::max(made.transparent, 0), 0});
        put({0x2c});
        put16(made.left);
        put16(made.top);
        put16(made.width);
        put16(made.height);
        put({(made.interlaced ? 0x40 : 0) | (made.localColours ? 0x81 : 0)});
        if (made.localColours) colours();
        // Frame rows in the order the data holds them.
        std::vector<int> rows;
        if (made.interlaced) {
            for (const auto& [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
                for (int y = start; y < made.height; y += step) rows.push_back(y);
        } else {
            for (int y = 0; y < made.height; ++y) rows.push_back(y);
        }
        std::vector<std::uint8_t> packed;
        std::uint32_t bits = 0;
        int count = 0, sinceClear = 0;
        auto code = [&](int value) {
            bits |= static_cast<std::uint32_t>(value) << count;
            count += 3;
            while (count >= 8) {
                packed.push_back(static_cast<std::uint8_t>(bits & 0xff));
                bits >>= 8;
                count -= 8;
            }
        };
        code(4);  // clear
        for (int y : rows) {
            for (int x = 0; x < made.width; ++x) {
                // The table holds 6 codes after a clear; at 8 the codes would widen: clear first.
                if (sinceClear == 2) {
                    code(4);
                    sinceClear = 0;
                }
                code(madeIndex(x, y));
                ++sinceClear;
            }
        }
        code(5);  // end
        if (count > 0) packed.push_back(static_cast<std::uint8_t>(bits & 0xff));
        put({2});
        for (std::size_t at = 0; at < packed.size(); at += 255) {
            const std::size_t length = std::min<std::size_t>(255, packed.size() - at);
            gif.push_back(static_cast<std::uint8_t>(length));
            gif.insert(gif.end(), packed.begin() + static_cast<std::ptrdiff_t>(at),
                       packed.begin() + static_cast<std::ptrdiff_t>(at + length));
        }
        put({0});
    }
    put({0x3b});
    return gif;
}

}  // namespace

TEST(ChatImageShrinkingTests, EveryKindOfPNGComesOutAtTheAskedSizeInItsOwnColours) {
    // The colours are FFmpeg's decode of the same file: shrinking keeps the picture's mean colour.
    struct Case {
        const char* name;
        const char* colour;
        const char* format;
    } cases[] = {
        {"rgb24", "0x3366CC", "rgb24"},        {"rgba", "0x3366CC@0.5", "rgba"}, {"rgb48", "0x3366CC", "rgb48be"},
        {"rgba64", "0x3366CC", "rgba64be"},    {"gray", "0x808080", "gray"},     {"gray16", "0x808080", "gray16be"},
        {"gray-alpha", "0x808080@0.5", "ya8"}, {"palette", "0x3366CC", "pal8"},  {"one-bit", "0xC0C0C0", "monob"},
    };
    const auto means = [](const ChatImage& image) {
        std::vector<double> sums(4, 0);
        for (std::size_t at = 0; at < image.rgba.size(); ++at) sums[at % 4] += image.rgba[at];
        for (auto& sum : sums) sum /= static_cast<double>(image.rgba.size() / 4);
        return sums;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const platform::Data png = shrinkFixture(std::string("shrink-") + c.name + ".png",
                                                 std::string("color=c=") + c.colour + ":s=300x202,format=" + c.format,
                                                 {"-pix_fmt", c.format});
        ASSERT_FALSE(png.empty());
        ASSERT_TRUE(isRowByRowPNG(png));
        const auto shrunk = decodeChatPNGShrunk(png, 40, 27, {});
        const auto whole = decodeChatImageThumbnail(png, 100000, {});
        ASSERT_TRUE(shrunk && whole);
        EXPECT_EQ(shrunk->width, 40);
        EXPECT_EQ(shrunk->height, 27);
        ASSERT_EQ(shrunk->rgba.size(), 40u * 27 * 4);
        const auto got = means(*shrunk), wanted = means(*whole);
        for (int channel = 0; channel < 4; ++channel) EXPECT_NEAR(got[channel], wanted[channel], 2.0) << channel;
    }
}

TEST(ChatImageShrinkingTests, ClearPixelsLendNoColourAndAPatternLooksAsFFmpegScalesIt) {
    // Half clear black, half opaque red: the one pixel is red at half its alpha, not a dark red.
    ChatImage half{100, 100, std::vector<std::uint8_t>(100 * 100 * 4, 0)};
    for (int y = 0; y < 100; ++y)
        for (int x = 50; x < 100; ++x) {
            half.rgba[(y * 100 + x) * 4] = 255;
            half.rgba[(y * 100 + x) * 4 + 3] = 255;
        }
    const auto one = decodeChatPNGShrunk(encodeChatImagePNG(half), 1, 1, {});
    ASSERT_TRUE(one);
    EXPECT_EQ((std::vector<int>{one->rgba[0], one->rgba[1], one->rgba[2], one->rgba[3]}),
              (std::vector<int>{255, 0, 0, 128}));
    // Asked for more than the picture holds: its own size.
    const auto whole = decodeChatPNGShrunk(encodeChatImagePNG(half), 400, 300, {});
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->width, 100);
    EXPECT_EQ(whole->height, 100);

    const platform::Data pattern = shrinkFixture("shrink-pattern.png", "testsrc=size=640x480");
    const auto shrunk = decodeChatPNGShrunk(pattern, 160, 120, {});
    const auto scaled = decodeChatImageThumbnail(pattern, 160, {});
    ASSERT_TRUE(shrunk && scaled);
    ASSERT_EQ(scaled->rgba.size(), shrunk->rgba.size());
    double difference = 0;
    for (std::size_t at = 0; at < shrunk->rgba.size(); ++at)
        difference += std::abs(shrunk->rgba[at] - scaled->rgba[at]);
    EXPECT_LT(difference / static_cast<double>(shrunk->rgba.size()), 6.0);
}

TEST(ChatImageShrinkingTests, AnInterlacedPNGShrinksPassByPassToWhatItsPlainCopyGives) {
    // The pattern decoded by FFmpeg, written again interlaced and plain: the same result.
    const auto pattern = decodeChatImageThumbnail(shrinkFixture("shrink-pattern.png", "testsrc=size=640x480"), 640, {});
    ASSERT_TRUE(pattern);
    const platform::Data interlaced = interlacedPNGOf(*pattern);
    ASSERT_FALSE(interlaced.empty());
    ASSERT_EQ(interlaced[28], 1);
    ASSERT_TRUE(isRowByRowPNG(interlaced));
    for (const auto& [width, height] : {std::pair{160, 120}, std::pair{77, 33}, std::pair{640, 480}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const auto fromInterlaced = decodeChatPNGShrunk(interlaced, width, height, {});
        const auto fromPlain = decodeChatPNGShrunk(encodeChatImagePNG(*pattern), width, height, {});
        ASSERT_TRUE(fromInterlaced && fromPlain);
        EXPECT_EQ(fromInterlaced->width, width);
        EXPECT_EQ(fromInterlaced->height, height);
        EXPECT_EQ(fromInterlaced->rgba, fromPlain->rgba);
    }
    EXPECT_EQ(decodeChatPNGShrunk(interlaced, 640, 480, {})->rgba, pattern->rgba);
    // Pictures so small that some passes hold nothing come back as they are.
    for (const auto& [width, height] : {std::pair{1, 1}, std::pair{3, 2}, std::pair{9, 5}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        ChatImage small{width, height, {}};
        for (int i = 0; i < width * height * 4; ++i) small.rgba.push_back(static_cast<std::uint8_t>(i * 37 % 251));
        for (std::size_t at = 3; at < small.rgba.size(); at += 4) small.rgba[at] = 255;
        const auto shrunk = decodeChatPNGShrunk(interlacedPNGOf(small), width, height, {});
        ASSERT_TRUE(shrunk);
        EXPECT_EQ(shrunk->rgba, small.rgba);
    }
}

TEST(ChatImageShrinkingTests, AJPEGShownFarSmallerIsDecodedAtAFractionOfItsSizeAndLooksTheSame) {
    // The same pattern as a JPEG and a PNG: the JPEG decoded at an eighth (its DCT's reduced
    // decode) and scaled looks as the PNG decoded whole and scaled, at the asked sizes.
    const platform::Data jpeg = shrinkFixture("shrink-large.jpg", "testsrc=size=2400x1800", {"-q:v", "2"});
    const platform::Data png = shrinkFixture("shrink-large.png", "testsrc=size=2400x1800");
    for (const int side : {200, 300, 1199, 2400}) {
        SCOPED_TRACE(side);
        const auto fromJPEG = decodeChatImageThumbnail(jpeg, side, {.maximumBytes = 1u << 24});
        const auto fromPNG = decodeChatImageThumbnail(png, side, {.maximumBytes = 1u << 24});
        ASSERT_TRUE(fromJPEG && fromPNG);
        EXPECT_EQ(fromJPEG->width, side);
        EXPECT_EQ(fromJPEG->height, side * 3 / 4);
        ASSERT_EQ(fromJPEG->rgba.size(), fromPNG->rgba.size());
        double difference = 0;
        for (std::size_t at = 0; at < fromJPEG->rgba.size(); ++at)
            difference += std::abs(fromJPEG->rgba[at] - fromPNG->rgba[at]);
        EXPECT_LT(difference / static_cast<double>(fromJPEG->rgba.size()), 8.0);
    }
}

TEST(ChatImageShrinkingTests, AStillWebPShrinksInItsDecodeAndHostileOnesAreRefused) {
    const platform::Data png = shrinkFixture("shrink-webp-source.png", "testsrc=size=640x480");
    const auto reference = decodeChatImageThumbnail(png, 160, {});
    ASSERT_TRUE(reference);
    for (const bool lossless : {false, true}) {
        SCOPED_TRACE(lossless ? "lossless" : "lossy");
        const platform::Data webp = shrinkFixture(lossless ? "shrink-lossless.webp" : "shrink-lossy.webp",
                                                  "testsrc=size=640x480",
                                                  {"-c:v", "libwebp", "-lossless", lossless ? "1" : "0", "-q:v", "90"});
        const auto shrunk = decodeChatWebPShrunk(webp, 160, 120, {});
        ASSERT_TRUE(shrunk);
        EXPECT_EQ(shrunk->width, 160);
        EXPECT_EQ(shrunk->height, 120);
        ASSERT_EQ(shrunk->rgba.size(), reference->rgba.size());
        double difference = 0;
        for (std::size_t at = 0; at < shrunk->rgba.size(); ++at)
            difference += std::abs(shrunk->rgba[at] - reference->rgba[at]);
        EXPECT_LT(difference / static_cast<double>(shrunk->rgba.size()), 8.0);
    }
    // A lossy head made to declare 16000 x 6000 over 64 x 64's data, a cut file, an animation.
    platform::Data small = shrinkFixture("shrink-small.webp", "testsrc=size=64x64", {"-c:v", "libwebp"});
    ASSERT_GT(small.size(), 30u);
    ASSERT_EQ(std::string(small.begin() + 12, small.begin() + 16), "VP8 ");
    platform::Data declaring = small;
    declaring[26] = 16000 & 0xff;
    declaring[27] = (16000 >> 8) & 0x3f;
    declaring[28] = 6000 & 0xff;
    declaring[29] = (6000 >> 8) & 0x3f;
    platform::Data cut = small;
    cut.resize(cut.size() / 2);
    const platform::Data animated = shrinkFixture("shrink-animated.webp", "testsrc=size=64x48:rate=10",
                                                  {"-frames:v", "3", "-c:v", "libwebp_anim", "-loop", "0", "-f",
                                                   "webp"});
    for (const platform::Data& hostile : {declaring, cut, animated, png, platform::Data{}})
        EXPECT_FALSE(decodeChatWebPShrunk(hostile, 32, 32, {}));
}

TEST(ChatImageShrinkingTests, AGIFsFirstFrameIsReadIntoTheResultAsItsColoursPlaceAndClearIndexSay) {
    struct Case {
        const char* name;
        MadeGIF made;
    } cases[] = {
        {"plain", {37, 23, 0, 0, 37, 23}},
        {"interlaced", {37, 23, 0, 0, 37, 23, true}},
        {"local colours", {37, 23, 0, 0, 37, 23, false, true}},
        {"at 5,3 on a larger screen", {50, 40, 5, 3, 37, 23}},
        {"past its screen", {20, 10, 5, 3, 37, 23}},
        {"index 1 clear, interlaced", {37, 23, 0, 0, 37, 23, true, false, 1}},
        {"of two frames", {37, 23, 0, 0, 37, 23, false, false, -1, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const platform::Data gif = madeGIF(c.made);
        const int canvasWidth = std::max(c.made.screenWidth, c.made.left + c.made.width);
        const int canvasHeight = std::max(c.made.screenHeight, c.made.top + c.made.height);
        // Asked for its own size: every pixel as the file says.
        const auto whole = decodeChatGIFShrunk(gif, 1000, 1000, {});
        ASSERT_TRUE(whole);
        EXPECT_EQ(whole->sourceFrameCount, static_cast<std::size_t>(c.made.frames));
        ASSERT_EQ(whole->frames.size(), 1u);
        const ChatImage& image = whole->frames.front();
        ASSERT_EQ(image.width, canvasWidth);
        ASSERT_EQ(image.height, canvasHeight);
        int wrong = 0;
        for (int y = 0; y < canvasHeight; ++y) {
            for (int x = 0; x < canvasWidth; ++x) {
                const std::uint8_t* p = image.rgba.data() + (static_cast<std::size_t>(y) * canvasWidth + x) * 4;
                const int fx = x - c.made.left, fy = y - c.made.top;
                const bool inside = fx >= 0 && fy >= 0 && fx < c.made.width && fy < c.made.height;
                const int index = inside ? madeIndex(fx, fy) : -1;
                const bool clear = !inside || index == c.made.transparent;
                const bool right = clear ? p[3] == 0
                                         : p[0] == madeColours[index][0] && p[1] == madeColours[index][1] &&
                                               p[2] == madeColours[index][2] && p[3] == 255;
                wrong += !right;
            }
        }
        EXPECT_EQ(wrong, 0);
        // Shrunk: the asked size.
        const auto small = decodeChatGIFShrunk(gif, 9, 6, {});
        ASSERT_TRUE(small);
        EXPECT_EQ(small->frames.front().width, 9);
        EXPECT_EQ(small->frames.front().height, 6);
    }
    // An ffmpeg-made GIF reads as FFmpeg's own decoder reads it, and shrunk looks as its scaling.
    const platform::Data pattern = shrinkFixture("shrink-pattern.gif", "testsrc=size=320x240");
    const auto ours = decodeChatGIFShrunk(pattern, 320, 240, {});
    const auto ffmpegs = decodeChatImageThumbnail(pattern, 320, {});
    ASSERT_TRUE(ours && ffmpegs);
    EXPECT_EQ(ours->frames.front().rgba, ffmpegs->rgba);
    const auto shrunk = decodeChatGIFShrunk(pattern, 80, 60, {});
    const auto scaled = decodeChatImageThumbnail(pattern, 80, {});
    ASSERT_TRUE(shrunk && scaled);
    ASSERT_EQ(shrunk->frames.front().rgba.size(), scaled->rgba.size());
    double difference = 0;
    for (std::size_t at = 0; at < scaled->rgba.size(); ++at)
        difference += std::abs(shrunk->frames.front().rgba[at] - scaled->rgba[at]);
    EXPECT_LT(difference / static_cast<double>(scaled->rgba.size()), 8.0);
}

TEST(ChatImageShrinkingTests, HostileGIFsAreRefusedBeforeTheirCanvasCostsAnything) {
    const platform::Data real = madeGIF({37, 23, 0, 0, 37, 23});
    // Where the frame's minimum code size byte stands: after the header, the colours, the control
    // extension and the descriptor.
    const std::size_t codeSize = 13 + 12 + 8 + 10;
    ASSERT_EQ(real[codeSize], 2);
    auto changed = [&](std::size_t at, std::initializer_list<int> bytes) {
        platform::Data copy = real;
        for (int b : bytes) copy[at++] = static_cast<std::uint8_t>(b);
        return copy;
    };
    platform::Data cut = real;
    cut.resize(real.size() / 2);
    platform::Data noColours = real;
    noColours[10] = 0;  // no global table, and none of the frame's own
    struct Case {
        const char* name;
        platform::Data bytes;
    } cases[] = {
        {"16000 x 6000 declared over a small frame's codes",
         changed(codeSize - 5, {16000 & 0xff, 16000 >> 8, 6000 & 0xff, 6000 >> 8})},
        {"a screen of 65535 x 65535", changed(6, {0xff, 0xff, 0xff, 0xff})},
        {"a frame at 60000,60000", changed(codeSize - 9, {0x60, 0xea, 0x60, 0xea})},
        {"a zero-wide frame", changed(codeSize - 5, {0, 0})},
        {"codes of 13 bits", changed(codeSize, {12})},
        {"a first code past the table", changed(codeSize + 2, {0xff, 0xff})},
        {"cut in half", cut},
        {"no colours", noColours},
        {"the header alone", platform::Data(real.begin(), real.begin() + 13)},
        {"a descriptor cut short",
         platform::Data(real.begin(), real.begin() + static_cast<std::ptrdiff_t>(codeSize - 3))},
        {"a PNG", shrinkFixture("shrink-small.png", "testsrc=size=64x64")},
        {"nothing", {}},
    };
    // A pixel cap as large as the site's posters have: the sizes within it are refused for their codes.
    ChatImageLimits posterLimits;
    posterLimits.maximumFramePixels = 106'250'000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(decodeChatGIFShrunk(c.bytes, 32, 32, posterLimits));
    }
}

TEST(ChatImageShrinkingTests, GIFsCorruptedAtRandomGiveTheFirstFrameOrNone) {
    for (const platform::Data& original : {shrinkFixture("shrink-pattern.gif", "testsrc=size=320x240"),
                                           madeGIF({50, 40, 5, 3, 37, 23, true, true, 2, 2})}) {
        ASSERT_TRUE(decodeChatGIFShrunk(original, 40, 30, {}));
        std::mt19937 random(20270102);
        for (int round = 0; round < 400; ++round) {
            platform::Data bytes = original;
            const int flips = 1 + static_cast<int>(random() % 12);
            for (int i = 0; i < flips; ++i)
                bytes[6 + random() % (bytes.size() - 6)] ^= static_cast<std::uint8_t>(1 + random() % 255);
            if (round % 7 == 0) bytes.resize(random() % bytes.size());
            const auto shrunk = decodeChatGIFShrunk(bytes, 40, 30, {});
            if (!shrunk) continue;
            ASSERT_EQ(shrunk->frames.size(), 1u);
            const ChatImage& image = shrunk->frames.front();
            EXPECT_LE(image.width, 40);
            EXPECT_LE(image.height, 30);
            EXPECT_EQ(image.rgba.size(), static_cast<std::size_t>(image.width) * image.height * 4);
        }
    }
}

TEST(ChatImageShrinkingTests, AGIFCutAnywhereGivesItsWholeFirstFrameOrNone) {
    // Cut short: a file that still holds all the frame's codes (only the end of their
    // run and the trailer gone) gives the frame as the whole file does; any shorter one none,
    // never rows made up past the end.
    for (const platform::Data& original : {shrinkFixture("shrink-pattern.gif", "testsrc=size=320x240"),
                                           madeGIF({50, 40, 5, 3, 37, 23, true, false, 1})}) {
        const auto whole = decodeChatGIFShrunk(original, 1000, 1000, {});
        ASSERT_TRUE(whole);
        std::size_t shortestGiven = original.size();
        // Every length near the end, where the last rows' codes lie; a spread of them before.
        const std::size_t near = original.size() > 600 ? original.size() - 600 : 0;
        for (std::size_t length = 0; length < original.size(); length += length < near ? 31 : 1) {
            const platform::Data cut(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(length));
            const auto shrunk = decodeChatGIFShrunk(cut, 1000, 1000, {});
            if (!shrunk) continue;
            shortestGiven = std::min(shortestGiven, length);
            ASSERT_EQ(shrunk->frames.size(), 1u);
            EXPECT_EQ(shrunk->frames.front().rgba, whole->frames.front().rgba) << "cut to " << length;
        }
        // The trailer and the zero ending the codes' run may go; a byte of the codes may not.
        EXPECT_EQ(shortestGiven, original.size() - 2);
    }
}

TEST(ChatImageShrinkingTests, HostileHeadsAndFilesAreRefusedOrLeftToTheWholeDecode) {
    const platform::Data real = shrinkFixture("shrink-small.png", "testsrc=size=64x64");
    platform::Data cut = real;
    cut.resize(cut.size() / 2);
    platform::Data interlaced = real;
    interlaced[28] = 1;
    mendChunkChecks(interlaced);
    platform::Data badCheck = real;
    badCheck[29] ^= 0xff;  // the header chunk's check
    const platform::Data animated = shrinkFixture("shrink-animated.png", "testsrc=size=64x48:rate=10",
                                                  {"-frames:v", "3", "-plays", "0", "-f", "apng"});
    struct Case {
        const char* name;
        platform::Data bytes;
        bool rowByRow;
    } cases[] = {
        {"16000 x 6000 declared over a 64 x 64 picture's data", pngDeclaringSize(16000, 6000), true},
        {"100000 x 1 declared", pngDeclaringSize(100000, 1), true},
        {"16384 x 16384 declared, past the pixel cap", pngDeclaringSize(16384, 16384), true},
        {"16385 x 1 declared, past the side", pngDeclaringSize(16385, 1), true},
        {"0 x 0 declared", pngDeclaringSize(0, 0), true},
        {"cut in half", cut, true},
        {"a wrong check on its header", badCheck, true},
        {"plain data under an interlaced header", interlaced, true},
        {"animated", animated, false},
        {"a JPEG", shrinkFixture("shrink-small.jpg", "testsrc=size=64x64"), false},
        {"the signature alone", platform::Data(real.begin(), real.begin() + 8), false},
        {"nothing", {}, false},
    };
    // A pixel cap as large as the site's posters have: the sizes within it are refused for their data.
    ChatImageLimits posterLimits;
    posterLimits.maximumFramePixels = 106'250'000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isRowByRowPNG(c.bytes), c.rowByRow);
        EXPECT_FALSE(decodeChatPNGShrunk(c.bytes, 32, 32, posterLimits));
    }
}

TEST(ChatImageShrinkingTests, ARealPictureCorruptedAtRandomGivesThePictureOrNone) {
    // A compressed picture with an alpha channel, a palette one stored uncompressed, where a
    // changed byte reaches the rows' filters and pixels instead of the compressed stream, and an
    // interlaced one.
    const platform::Data compressed = shrinkFixture("shrink-corrupted.png", "testsrc=size=320x240",
                                                    {"-pix_fmt", "rgba"});
    const auto decoded = decodeChatImageThumbnail(compressed, 320, {});
    ASSERT_TRUE(decoded);
    for (const platform::Data& original : {compressed,
                                           shrinkFixture("shrink-corrupted-stored.png", "testsrc=size=320x240",
                                                         {"-pix_fmt", "pal8", "-compression_level", "0"}),
                                           interlacedPNGOf(*decoded)}) {
        ASSERT_FALSE(original.empty());
        ASSERT_TRUE(decodeChatPNGShrunk(original, 80, 60, {}));
        std::mt19937 random(20270101);
        for (int round = 0; round < 300; ++round) {
            platform::Data bytes = original;
            const int flips = 1 + static_cast<int>(random() % 12);
            for (int i = 0; i < flips; ++i) {
                bytes[8 + random() % (bytes.size() - 8)] ^= static_cast<std::uint8_t>(1 + random() % 255);
            }
            if (round % 2 == 0) mendChunkChecks(bytes);
            if (round % 7 == 0) bytes.resize(random() % bytes.size());
            const auto shrunk = decodeChatPNGShrunk(bytes, 80, 60, {});
            if (!shrunk) continue;
            EXPECT_LE(shrunk->width, 80);
            EXPECT_LE(shrunk->height, 60);
            EXPECT_EQ(shrunk->rgba.size(), static_cast<std::size_t>(shrunk->width) * shrunk->height * 4);
        }
    }
}

TEST(ChatImageShrinkingTests, WebPsJPEGsAndPNGsCorruptedOrCutGiveAPictureOfTheAskedSizeOrNone) {
    // Lossy and lossless WebPs through libwebp's scaling decode, and a JPEG large enough to be
    // decoded at an eighth: changed bytes (some of them in the head, where the sizes and chunk
    // lengths lie) and cuts anywhere give a picture within the asked size or none. PNGs read row by
    // row, plain and interlaced, are cut anywhere too (their changed bytes are the test above's).
    enum class Kind { webp, jpeg, png };
    struct Case {
        const char* name;
        platform::Data bytes;
        Kind kind;
    };
    const platform::Data png = shrinkFixture("shrink-fuzz.png", "testsrc=size=320x240", {"-pix_fmt", "rgba"});
    const auto decoded = decodeChatImageThumbnail(png, 320, {});
    ASSERT_TRUE(decoded);
    const std::vector<Case> cases{
        {"lossy WebP", shrinkFixture("shrink-fuzz-lossy.webp", "testsrc=size=320x240", {"-c:v", "libwebp"}),
         Kind::webp},
        {"lossless WebP",
         shrinkFixture("shrink-fuzz-lossless.webp", "testsrc=size=320x240", {"-c:v", "libwebp", "-lossless", "1"}),
         Kind::webp},
        {"JPEG", shrinkFixture("shrink-fuzz.jpg", "testsrc=size=1280x960", {"-q:v", "3"}), Kind::jpeg},
        {"PNG", png, Kind::png},
        {"interlaced PNG", interlacedPNGOf(*decoded), Kind::png},
    };
    auto shrink = [](const Case& c, const platform::Data& bytes) {
        switch (c.kind) {
            case Kind::webp: return decodeChatWebPShrunk(bytes, 80, 60, {});
            case Kind::jpeg: return decodeChatImageThumbnail(bytes, 80, {});
            case Kind::png: break;
        }
        return decodeChatPNGShrunk(bytes, 80, 60, {});
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.bytes.empty());
        ASSERT_TRUE(shrink(c, c.bytes));
        std::mt19937 random(20270103);
        std::size_t given = 0;
        for (int round = 0; c.kind != Kind::png && round < 300; ++round) {
            platform::Data bytes = c.bytes;
            const int flips = 1 + static_cast<int>(random() % 12);
            for (int i = 0; i < flips; ++i) {
                const std::size_t span = round % 3 == 0 ? std::min<std::size_t>(bytes.size(), 64) : bytes.size();
                bytes[random() % span] ^= static_cast<std::uint8_t>(1 + random() % 255);
            }
            if (round % 5 == 0) bytes.resize(random() % bytes.size());
            const auto shrunk = shrink(c, bytes);
            if (!shrunk) continue;
            ++given;
            EXPECT_GE(shrunk->width, 1);
            EXPECT_GE(shrunk->height, 1);
            EXPECT_LE(shrunk->width, 80) << "round " << round;
            EXPECT_LE(shrunk->height, 80) << "round " << round;
            EXPECT_EQ(shrunk->rgba.size(), static_cast<std::size_t>(shrunk->width) * shrunk->height * 4);
        }
        if (c.kind != Kind::png) {
            EXPECT_GT(given, 0u);  // some damage lands in the pictures' data, not only their heads
        }
        for (std::size_t length = 0; length < c.bytes.size(); length += 1 + length / 16) {
            const platform::Data cut(c.bytes.begin(), c.bytes.begin() + static_cast<std::ptrdiff_t>(length));
            const auto shrunk = shrink(c, cut);
            if (!shrunk) continue;
            EXPECT_LE(shrunk->width, 80) << "cut to " << length;
            EXPECT_EQ(shrunk->rgba.size(), static_cast<std::size_t>(shrunk->width) * shrunk->height * 4);
        }
    }
}

}  // namespace chat_image_shrinking_tests

// The shared picture check of downloaded bytes over real pictures the ffmpeg tool makes (PNG,
// JPEG with 4:2:0 and 4:4:4 sampling, GIF, lossy and lossless WebP): each is taken with its
// own size, and a deterministic corruption loop of them (cuts, flipped and inserted bytes, runs of
// zero and 0xFF bytes, huge segment lengths) ends with a known picture within the bounds or none.
#include "Platform/UI/BitmapDecoding.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/support/core/ByteCorruption.h"
#include "tests/support/media/MediaFixtures.h"

namespace platform::ui {
namespace {

using varnu::testing::MediaFixtures;

std::vector<std::uint8_t> fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Picture {
    std::string name;
    std::vector<std::string> arguments;
    std::string mimeType;
};

const std::vector<Picture>& pictures() {
    static const std::vector<Picture> made = {
        {"bitmap-78x46.png", {"-pix_fmt", "rgba"}, "image/png"},
        {"bitmap-78x46.jpg", {"-pix_fmt", "yuvj420p"}, "image/jpeg"},
        {"bitmap-78x46-444.jpg", {"-pix_fmt", "yuvj444p", "-huffman", "optimal"}, "image/jpeg"},
        {"bitmap-78x46.gif", {}, "image/gif"},
        {"bitmap-78x46-lossy.webp", {"-c:v", "libwebp", "-lossless", "0"}, "image/webp"},
        {"bitmap-78x46-lossless.webp", {"-c:v", "libwebp", "-lossless", "1"}, "image/webp"},
    };
    return made;
}

std::vector<std::uint8_t> make(const Picture& picture) {
    std::vector<std::string> arguments{"-f", "lavfi", "-i", "testsrc2=size=78x46:rate=1", "-frames:v", "1"};
    arguments.insert(arguments.end(), picture.arguments.begin(), picture.arguments.end());
    return fileBytes(MediaFixtures::make(picture.name, arguments));
}

Data asData(const std::vector<std::uint8_t>& bytes) { return Data(bytes.begin(), bytes.end()); }

constexpr BitmapBounds bounds{1 << 20, 4096, 4096ull * 4096ull};

TEST(BitmapDecoding, RealPicturesAreTakenWithTheirOwnSize) {
    for (const auto& picture : pictures()) {
        const auto bytes = make(picture);
        ASSERT_FALSE(bytes.empty()) << picture.name;
        const auto bitmap = decodeBitmap(asData(bytes), bounds);
        ASSERT_TRUE(bitmap) << picture.name;
        EXPECT_EQ(bitmap->mimeType, picture.mimeType) << picture.name;
        EXPECT_EQ(bitmap->pixelWidth, 78) << picture.name;
        EXPECT_EQ(bitmap->pixelHeight, 46) << picture.name;
        EXPECT_EQ(bitmap->bytes.size(), bytes.size()) << picture.name;
        // Past a bound: none.
        EXPECT_FALSE(decodeBitmap(asData(bytes), BitmapBounds{bytes.size() - 1, 4096, 1u << 24})) << picture.name;
        EXPECT_FALSE(decodeBitmap(asData(bytes), BitmapBounds{1 << 20, 77, 1u << 24})) << picture.name;
        EXPECT_FALSE(decodeBitmap(asData(bytes), BitmapBounds{1 << 20, 4096, 78u * 46u - 1})) << picture.name;
    }
}

TEST(BitmapDecoding, CorruptedPicturesGiveAKnownPictureWithinTheBoundsOrNone) {
    const std::set<std::string> known{"image/png", "image/jpeg", "image/gif", "image/webp"};
    std::mt19937 random(20261229);
    std::size_t taken = 0, refused = 0;
    for (const auto& picture : pictures()) {
        const auto good = make(picture);
        for (int round = 0; round < 1500; ++round) {
            auto bytes = varnu::testing::corruptBytes(good, random);
            // A JPEG segment, a PNG chunk or a RIFF size set huge near the head.
            if (round % 5 == 0 && bytes.size() > 24) {
                const std::size_t at = 2 + random() % 20;
                bytes[at] = 0xFF;
                bytes[at + 1] = 0xFF;
            }
            const auto bitmap = decodeBitmap(asData(bytes), bounds);
            if (!bitmap) {
                ++refused;
                continue;
            }
            ++taken;
            ASSERT_TRUE(known.count(bitmap->mimeType)) << picture.name << " round " << round;
            ASSERT_GE(bitmap->pixelWidth, 1);
            ASSERT_GE(bitmap->pixelHeight, 1);
            ASSERT_LE(bitmap->pixelWidth, 4096);
            ASSERT_LE(bitmap->pixelHeight, 4096);
            ASSERT_EQ(bitmap->bytes.size(), bytes.size());
        }
        // Every cut of the head: none or the whole picture's size.
        for (std::size_t cut = 0; cut < std::min<std::size_t>(good.size(), 4096); ++cut) {
            const auto bitmap = decodeBitmap(Data(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut)),
                                             bounds);
            if (bitmap) {
                ASSERT_EQ(bitmap->pixelWidth, 78) << picture.name << " cut at " << cut;
                ASSERT_EQ(bitmap->pixelHeight, 46) << picture.name << " cut at " << cut;
            }
        }
    }
    EXPECT_GT(taken, 1000u);
    EXPECT_GT(refused, 100u);
}

// A marker may follow any number of 0xFF fill bytes, and a picture's decoders skip them: the size
// is the one of the frame header they read. Read as a segment, a fill byte before a frame header
// that declares 30,000 × 30,000 made its two next bytes a length, and a small frame header put
// that far on was taken for the picture's.
TEST(BitmapDecoding, AJPEGFrameHeaderAfterFillBytesIsTheOneRead) {
    // A baseline frame header of three components.
    auto frameHeader = [](std::uint16_t width, std::uint16_t height) {
        std::vector<std::uint8_t> header{0xFF, 0xC0, 0, 17, 8};
        for (std::uint16_t v : {height, width}) {
            header.push_back(static_cast<std::uint8_t>(v >> 8));
            header.push_back(static_cast<std::uint8_t>(v));
        }
        const std::vector<std::uint8_t> components{3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1};
        header.insert(header.end(), components.begin(), components.end());
        return header;
    };
    auto jpeg = [&](int fills, std::uint16_t side) {
        std::vector<std::uint8_t> bytes{0xFF, 0xD8};
        bytes.insert(bytes.end(), static_cast<std::size_t>(fills), 0xFF);
        const auto real = frameHeader(side, side);
        bytes.insert(bytes.end(), real.begin() + 1, real.end());  // its own 0xFF is the last fill
        bytes.resize(6 + 0xC000 - 2, 0);  // where "C0 00" read as a segment's length after "FF FF" leads
        const auto decoy = frameHeader(78, 46);
        bytes.insert(bytes.end(), decoy.begin(), decoy.end());
        return asData(bytes);
    };
    EXPECT_FALSE(decodeBitmap(jpeg(1, 30000), bounds));
    EXPECT_FALSE(decodeBitmap(jpeg(2, 30000), bounds));
    EXPECT_FALSE(decodeBitmap(jpeg(5, 30000), bounds));
    const auto small = decodeBitmap(jpeg(2, 640), bounds);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->pixelWidth, 640);
    EXPECT_EQ(small->pixelHeight, 640);
}

// A GIF's first frame may reach past the logical screen its head declares, and a decoder then
// makes the picture as large as that frame: the frame counts with the screen.
TEST(BitmapDecoding, AGIFWhoseFirstFrameReachesPastItsScreenIsAsLargeAsTheFrame) {
    auto gif = [](std::uint16_t left, std::uint16_t width, std::uint16_t height) {
        std::vector<std::uint8_t> bytes{'G', 'I', 'F', '8', '9', 'a', 78, 0, 46, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
        for (std::uint8_t b : {0x21, 0xf9, 4, 0, 10, 0, 0, 0}) bytes.push_back(b);  // a frame's delay
        for (std::uint8_t b : {0x21, 0xfe, 2, 0x68, 0x69, 0}) bytes.push_back(b);   // a comment, "hi"
        bytes.push_back(0x2c);
        for (std::uint16_t v : {left, std::uint16_t{0}, width, height}) {
            bytes.push_back(static_cast<std::uint8_t>(v));
            bytes.push_back(static_cast<std::uint8_t>(v >> 8));
        }
        for (std::uint8_t b : {0, 2, 2, 0x44, 0x01, 0, 0x3b}) bytes.push_back(b);
        return asData(bytes);
    };
    EXPECT_FALSE(decodeBitmap(gif(0, 20000, 20000), bounds));
    EXPECT_FALSE(decodeBitmap(gif(5000, 1, 1), bounds));
    const auto past = decodeBitmap(gif(0, 100, 40), bounds);
    ASSERT_TRUE(past);
    EXPECT_EQ(past->pixelWidth, 100);
    EXPECT_EQ(past->pixelHeight, 46);
    const auto within = decodeBitmap(gif(2, 1, 1), bounds);
    ASSERT_TRUE(within);
    EXPECT_EQ(within->pixelWidth, 78);
    EXPECT_EQ(within->pixelHeight, 46);
}

}  // namespace
}  // namespace platform::ui

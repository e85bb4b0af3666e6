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

}  // namespace
}  // namespace platform::ui

// Pictures made from the app's own pixels: PNG files of 8- and 16-bit RGBA scanlines read back by
// the ffmpeg tool sample for sample (with the colour chunk where one is asked for), scanlines that
// do not agree with the size refused, and the memo of recent pictures keyed by their source object.
#include "Platform/UI/BitmapEncoding.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "tests/support/core/Process.h"
#include "tests/support/media/MediaFixtures.h"

namespace platform::ui {
namespace {

// The picture's samples as ffmpeg decodes them, in `pixelFormat` ("rgba", "rgba64be").
std::string decodedByFFmpeg(const std::string& name, const std::string& png, const std::string& pixelFormat) {
    const auto path = varnu::testing::MediaFixtures::directory() / name;
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(png.data(), static_cast<std::streamsize>(png.size()));
    const auto result = varnu::testing::runProcess(
        {"ffmpeg", "-v", "error", "-i", path.string(), "-f", "rawvideo", "-pix_fmt", pixelFormat, "-"});
    EXPECT_EQ(result.exitCode, 0) << name;
    return result.output;
}

TEST(BitmapEncoding, RGBAScanlinesReadBackSampleForSample) {
    struct Case {
        const char* name;
        int bitDepth;
        const char* pixelFormat;
        std::string cicp;
    };
    const std::vector<Case> cases = {
        {"encoded-8bit.png", 8, "rgba", ""},
        {"encoded-16bit-pq.png", 16, "rgba64be", std::string("\x01\x10\x00\x01", 4)},
    };
    constexpr std::size_t width = 5, height = 3;
    for (const auto& c : cases) {
        const std::size_t sampleBytes = static_cast<std::size_t>(c.bitDepth / 8);
        std::string samples, scanlines;
        for (std::size_t y = 0; y < height; ++y) {
            scanlines.push_back('\0');
            for (std::size_t i = 0; i < width * 4 * sampleBytes; ++i) {
                const char value = static_cast<char>((y * 89 + i * 37 + 11) & 0xFF);
                samples.push_back(value);
                scanlines.push_back(value);
            }
        }
        const std::string png = encodedRGBAPNG(width, height, c.bitDepth, scanlines, c.cicp);
        ASSERT_FALSE(png.empty()) << c.name;
        EXPECT_EQ(decodedByFFmpeg(c.name, png, c.pixelFormat), samples) << c.name;
        const auto colour = png.find("cICP");
        if (c.cicp.empty()) {
            EXPECT_EQ(colour, std::string::npos) << c.name;
        } else {
            ASSERT_NE(colour, std::string::npos) << c.name;
            EXPECT_EQ(png.substr(colour + 4, 4), c.cicp) << c.name;
            EXPECT_LT(colour, png.find("IDAT")) << c.name;  // a colour chunk must come before the data
        }
    }
}

TEST(BitmapEncoding, ScanlinesThatDoNotAgreeWithTheSizeAreRefused) {
    const std::string twoByTwo(2 * (2 * 4 + 1), '\0');
    EXPECT_FALSE(encodedRGBAPNG(2, 2, 8, twoByTwo).empty());
    EXPECT_TRUE(encodedRGBAPNG(2, 2, 8, twoByTwo.substr(1)).empty());
    EXPECT_TRUE(encodedRGBAPNG(2, 2, 8, twoByTwo + '\0').empty());
    EXPECT_TRUE(encodedRGBAPNG(2, 2, 16, twoByTwo).empty());
    EXPECT_TRUE(encodedRGBAPNG(2, 2, 12, twoByTwo).empty());
    EXPECT_TRUE(encodedRGBAPNG(0, 0, 8, "").empty());
    EXPECT_TRUE(encodedRGBAPNG(std::size_t{1} << 40, 1, 8, twoByTwo).empty());
}

std::shared_ptr<const Bitmap> picture(const std::string& bytes) {
    return std::make_shared<const Bitmap>(Bitmap{"image/png", bytes, 1, 1});
}

TEST(BitmapEncoding, RecentPicturesAreKnownByTheirLivingSource) {
    RecentBitmaps recent(2);
    auto first = std::make_shared<const int>(1), second = std::make_shared<const int>(2);
    auto equalToFirst = std::make_shared<const int>(1);
    EXPECT_EQ(recent.find(first), nullptr);
    const auto firstPicture = recent.keep(first, picture("a"));
    EXPECT_EQ(recent.find(first), firstPicture);
    EXPECT_EQ(recent.find(equalToFirst), nullptr);  // an equal value is another source
    // A second keep of the same source (a caller that encoded it meanwhile) gets the first picture.
    EXPECT_EQ(recent.keep(first, picture("again")), firstPicture);

    recent.keep(second, picture("b"));
    EXPECT_EQ(recent.find(first), firstPicture);  // now the most recent: `second` goes first
    auto third = std::make_shared<const int>(3);
    recent.keep(third, picture("c"));
    EXPECT_EQ(recent.find(second), nullptr);
    EXPECT_EQ(recent.find(first), firstPicture);

    // A source that is gone is never matched and takes no room: two living ones still fit.
    first.reset();
    auto fourth = std::make_shared<const int>(4);
    const auto fourthPicture = recent.keep(fourth, picture("d"));
    EXPECT_NE(recent.find(third), nullptr);
    EXPECT_EQ(recent.find(fourth), fourthPicture);
    EXPECT_EQ(recent.find(nullptr), nullptr);
}

}  // namespace
}  // namespace platform::ui

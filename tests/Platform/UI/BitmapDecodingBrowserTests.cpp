// The shared picture check against the browser that draws the window: for pictures made to read
// one size to a careless reader and another to a decoder (a GIF whose first frame reaches past
// its logical screen, a JPEG whose frame header follows a fill byte, a restart marker or an
// 0xFF 0x00 pair with a small frame header further on), the check reads the size Chromium gives
// the picture, so its bounds hold for what the window decodes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Platform/Foundation/Base64.h"
#include "Platform/UI/BitmapDecoding.h"
#include "tests/support/browser/HeadlessChromium.h"
#include "tests/support/media/MediaFixtures.h"

namespace bitmap_decoding_browser_tests {
namespace {

using varnu::testing::HeadlessChromium;
using varnu::testing::MediaFixtures;

std::vector<std::uint8_t> littleEndian16(std::uint16_t value) {
    return {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
}

// A GIF of a 78 × 46 screen whose one frame is `width` × `height` at `left`, 0.
std::vector<std::uint8_t> frameReachingGIF(std::uint16_t left, std::uint16_t width, std::uint16_t height) {
    std::vector<std::uint8_t> bytes{'G', 'I', 'F', '8', '9', 'a', 78, 0, 46, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
    bytes.push_back(0x2c);
    for (std::uint16_t v : {left, std::uint16_t{0}, width, height}) {
        const auto le = littleEndian16(v);
        bytes.insert(bytes.end(), le.begin(), le.end());
    }
    for (std::uint8_t b : {0, 2, 2, 0x44, 0x01, 0, 0x3b}) bytes.push_back(b);
    return bytes;
}

// A real 320 × 240 JPEG with a fill byte before its frame header, and after that header a comment
// holding a 78 × 46 frame header where a reader that takes the fill byte for a marker would land.
std::vector<std::uint8_t> fillByteJPEG() {
    const auto path = MediaFixtures::make("bitmap-fill-320x240.jpg",
                                          {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=1", "-frames:v", "1"});
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> real{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::size_t sof = 2;
    while (sof + 4 < real.size() && !(real[sof] == 0xFF && real[sof + 1] == 0xC0))
        sof += 2 + (real[sof + 2] << 8 | real[sof + 3]);
    EXPECT_LT(sof + 4, real.size());
    const std::size_t sofEnd = sof + 2 + (real[sof + 2] << 8 | real[sof + 3]);
    std::vector<std::uint8_t> bytes(real.begin(), real.begin() + static_cast<std::ptrdiff_t>(sof));
    bytes.push_back(0xFF);
    bytes.insert(bytes.end(), real.begin() + static_cast<std::ptrdiff_t>(sof),
                 real.begin() + static_cast<std::ptrdiff_t>(sofEnd));
    // Read as a segment, the fill byte's next two bytes ("C0 00") are a length of 0xC000.
    const std::size_t landing = sof + 4 + 0xC000 - 2;
    const std::size_t payloadStart = bytes.size() + 4;
    std::vector<std::uint8_t> payload(landing - payloadStart, 0);
    for (std::uint8_t b : {0xFF, 0xC0, 0, 17, 8, 0, 46, 0, 78, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1})
        payload.push_back(b);
    const std::size_t length = payload.size() + 2;
    const std::vector<std::uint8_t> comment{0xFF, 0xFE, static_cast<std::uint8_t>(length >> 8),
                                            static_cast<std::uint8_t>(length)};
    bytes.insert(bytes.end(), comment.begin(), comment.end());
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    bytes.insert(bytes.end(), real.begin() + static_cast<std::ptrdiff_t>(sofEnd), real.end());
    return bytes;
}

// A real 320 × 240 JPEG with `marker` after 0xFF right after its start (a restart marker, which
// stands alone with no length, or 0x00, which decoders pass over), and after its end a 78 × 46
// frame header where a reader that takes the next two bytes for a length would land.
std::vector<std::uint8_t> lengthlessMarkerJPEG(std::uint8_t marker) {
    const auto path = MediaFixtures::make("bitmap-fill-320x240.jpg",
                                          {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=1", "-frames:v", "1"});
    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> real{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::uint8_t> bytes{0xFF, 0xD8, 0xFF, marker};
    bytes.insert(bytes.end(), real.begin() + 2, real.end());
    const std::size_t landing = 4 + (std::size_t{real[2]} << 8 | real[3]);
    EXPECT_GT(landing, bytes.size());
    bytes.resize(landing, 0);
    for (std::uint8_t b : {0xFF, 0xC0, 0, 17, 8, 0, 46, 0, 78, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1})
        bytes.push_back(b);
    return bytes;
}

}  // namespace

TEST(BitmapDecodingBrowser, TheCheckReadsTheSizeTheBrowserGivesThePicture) {
    ASSERT_TRUE(HeadlessChromium::find()) << HeadlessChromium::missingMessage();
    struct Case {
        const char* label;
        const char* type;
        std::vector<std::uint8_t> bytes;
    };
    const std::vector<Case> cases{
        {"GIF frame past its screen", "image/gif", frameReachingGIF(0, 300, 20)},
        {"GIF frame at an offset past its screen", "image/gif", frameReachingGIF(200, 1, 1)},
        {"GIF frame within its screen", "image/gif", frameReachingGIF(2, 1, 1)},
        {"JPEG frame header after a fill byte", "image/jpeg", fillByteJPEG()},
        {"JPEG frame header after a restart marker", "image/jpeg", lengthlessMarkerJPEG(0xD0)},
        {"JPEG frame header after an 0xFF 0x00 pair", "image/jpeg", lengthlessMarkerJPEG(0x00)},
    };
    std::string html = "<html><body>";
    for (std::size_t i = 0; i < cases.size(); ++i) {
        html += "<img id=p" + std::to_string(i) + " src=\"data:" + cases[i].type + ";base64," +
                platform::base64Encode(cases[i].bytes) + "\">";
    }
    HeadlessChromium browser;
    browser.show(html + "</body></html>");
    ASSERT_TRUE(browser.waitFor("Array.from(document.images).every(i => i.complete && i.naturalWidth > 0)"));
    const platform::ui::BitmapBounds open{1 << 20, 65535, 1ull << 32};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string image = "document.getElementById('p" + std::to_string(i) + "')";
        const auto checked = platform::ui::decodeBitmap(platform::Data(cases[i].bytes.begin(), cases[i].bytes.end()),
                                                        open);
        ASSERT_TRUE(checked) << cases[i].label;
        EXPECT_EQ(checked->pixelWidth, browser.evaluateNumber(image + ".naturalWidth")) << cases[i].label;
        EXPECT_EQ(checked->pixelHeight, browser.evaluateNumber(image + ".naturalHeight")) << cases[i].label;
    }
}

}  // namespace bitmap_decoding_browser_tests

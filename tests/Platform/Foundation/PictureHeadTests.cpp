// The kind and size read from a picture file's head.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "Platform/Foundation/PictureHead.h"

namespace picture_head_tests {

using platform::Data;

Data headBytes(const std::string& text) { return Data(text.begin(), text.end()); }

std::string described(const std::optional<platform::PictureHead>& head) {
    return head ? std::string(head->mimeType) + " " + std::to_string(head->width) + "x" + std::to_string(head->height)
                : "none";
}

const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + std::string("\0\0\0\x0d", 4) + "IHDR" +
                        std::string("\0\0\x01\x2c\0\0\0\xc8", 8);
// Screen 10x20, no colours, a frame at (4, 6) of 10x20 after one extension: it reaches 14x26.
const std::string gif = std::string("GIF89a\x0a\0\x14\0\0\0\0", 13) + std::string("\x21\xf9\x04\0\0\0\0\0", 8) +
                        std::string("\x2c\x04\0\x06\0\x0a\0\x14\0", 9);
const std::string riff = std::string("RIFF\0\0\0\0WEBP", 12);
const std::string vp8 = riff + std::string("VP8 \0\0\0\0\0\0\0\x9d\x01\x2a\x40\x01\xf0\x00", 18);
const std::string vp8l = riff + std::string("VP8L\0\0\0\0\x2f", 9) + std::string("\x3f\xc0\x01\x00", 4);  // 64x8
const std::string vp8x = riff + std::string("VP8X\0\0\0\0\x10\0\0\0\x1f\x03\0\xdf\x01\0", 18);            // 800x480
const std::string vp8xAnimated = riff + std::string("VP8X\0\0\0\0\x12\0\0\0\x1f\x03\0\xdf\x01\0", 18);
// An APP0 segment, then a baseline frame header of 640x480 behind two 0xFF fill bytes.
const std::string jpeg = std::string("\xff\xd8\xff\xe0\0\x04\0\0", 8) +
                         std::string("\xff\xff\xff\xc0\0\x11\x08\x01\xe0\x02\x80", 11);

TEST(PictureHead, ReadsEachFormatsDeclaredSize) {
    struct Case {
        std::string bytes;
        const char* head;
    };
    const Case cases[] = {
        {png, "image/png 300x200"},
        {gif, "image/gif 14x26"},
        {vp8, "image/webp 320x240"},
        {vp8l, "image/webp 64x8"},
        {vp8x, "image/webp 800x480"},
        {vp8xAnimated, "none"},
        {jpeg, "image/jpeg 640x480"},
        {png.substr(0, png.size() - 1), "none"},
        {vp8.substr(0, vp8.size() - 1), "none"},
        {jpeg.substr(0, jpeg.size() - 2), "none"},
        {"BM\0\0", "none"},
        {"", "none"},
    };
    for (const auto& c : cases) EXPECT_EQ(described(platform::pictureHead(headBytes(c.bytes))), c.head) << c.head;
}

TEST(PictureHead, ReadsAGIFScreenWhenItsFrameHeadIsCut) {
    EXPECT_EQ(described(platform::pictureHead(headBytes(gif.substr(0, 13)))), "image/gif 10x20");
}

// Restart and TEM markers stand alone (no length follows them) and an 0xFF 0x00 pair is passed
// over, as decoders read them: a head that took their next two bytes for a length would skip the frame header decoders read and could land
// on another one placed for it (Chromium and FFmpeg read such a file at the frame that follows the
// marker).
TEST(PictureHead, AJPEGsStandaloneMarkersCarryNoLength) {
    for (const char marker : {'\x00', '\x01', '\xd0', '\xd7'}) {
        // SOI, the standalone marker, then the picture's segments (an APP0, the 640x480 frame).
        std::string file = std::string("\xff\xd8\xff", 3) + marker + jpeg.substr(2);
        // Where a reading that took "\xff\xe0" for the marker's length would go on: a frame of 16x16.
        const std::size_t decoy = 4 + 0xffe0;
        file.resize(decoy, '\0');
        file += std::string("\xff\xc0\0\x11\x08\0\x10\0\x10", 9);
        EXPECT_EQ(described(platform::pictureHead(headBytes(file))), "image/jpeg 640x480")
            << static_cast<int>(static_cast<unsigned char>(marker));
        EXPECT_EQ(described(platform::jpegHead(headBytes(file))), "image/jpeg 640x480")
            << static_cast<int>(static_cast<unsigned char>(marker));
    }
}

TEST(PictureHead, JPEGAndAnimatedWebPReadersTakeTheirOwnFormatOnly) {
    EXPECT_EQ(described(platform::jpegHead(headBytes(jpeg))), "image/jpeg 640x480");
    EXPECT_EQ(described(platform::jpegHead(headBytes(png))), "none");
    EXPECT_EQ(described(platform::jpegHead(headBytes(std::string("\xff\xd8\xff\xd9", 4)))), "none");
    EXPECT_EQ(described(platform::animatedWebPHead(headBytes(vp8xAnimated))), "image/webp 800x480");
    EXPECT_EQ(described(platform::animatedWebPHead(headBytes(vp8x))), "none");
    EXPECT_EQ(described(platform::animatedWebPHead(headBytes(vp8))), "none");
}

}  // namespace picture_head_tests

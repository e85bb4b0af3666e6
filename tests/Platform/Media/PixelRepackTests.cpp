// Repacking decoded 4:2:0 planes into NV12 and P010 pixel buffers: sample values and positions for
// each source layout, odd sizes, and the refused pairings.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Platform/Media/PixelRepack.h"

namespace platform {
namespace {

// Reads one 16-bit sample by its place in the plane. x counts 16-bit samples, not pixels or bytes,
// so in the chroma plane pair n has its Cb at x = 2n and its Cr at 2n + 1. The row step comes from
// the buffer because its rows may be wider than the picture. x and y must lie inside the plane.
std::uint16_t sample16(const CVPixelBuffer& buffer, std::size_t plane, std::size_t x, std::size_t y) {
    std::uint16_t value;
    std::memcpy(&value, buffer.baseAddressOfPlane(plane) + y * buffer.bytesPerRowOfPlane(plane) + 2 * x, 2);
    return value;
}

// The steps build on one another: the NV12 buffer filled first is later the source of the straight
// copy and the reference for the chroma-only repack, so its own checks come before both.
TEST(PixelRepack, MovesEachLayoutIntoItsBiPlanarFormat) {
    // A 5 x 3 picture (odd on both sides: chroma 3 x 2).
    const std::size_t width = 5;
    const std::size_t height = 3;
    // Chroma halves round up: (5 + 1) / 2 = 3 by (3 + 1) / 2 = 2 gives 6 samples for Cb and 6 for
    // Cr. Rounding down would lose the last column and the last row.
    std::vector<std::uint8_t> y8(width * height), u8(6), v8(6);
    std::vector<std::uint16_t> y10(width * height), u10(6), v10(6);
    // Values grow with the index, so a value tells which sample it came from: the last luma
    // sample, i = 14, is 30 in 8 bits and 78 in 10 bits.
    for (std::size_t i = 0; i < y8.size(); ++i) {
        y8[i] = static_cast<std::uint8_t>(16 + i);
        y10[i] = static_cast<std::uint16_t>(64 + i);
    }
    // Cb and Cr use ranges that do not meet (100 to 105 against 200 to 205 in 8 bits), so an
    // exchange of the two planes shows up as a wrong value.
    for (std::size_t i = 0; i < 6; ++i) {
        u8[i] = static_cast<std::uint8_t>(100 + i);
        v8[i] = static_cast<std::uint8_t>(200 + i);
        u10[i] = static_cast<std::uint16_t>(400 + i);
        v10[i] = static_cast<std::uint16_t>(800 + i);
    }
    CVPixelBufferRef nv12;
    ASSERT_EQ(CVPixelBufferCreate(width, height, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, nv12),
              kCVReturnSuccess);
    Planar420Source planar8{Planar420Layout::yuv420p8, {y8.data(), u8.data(), v8.data()}, {5, 3, 3}, width, height};
    ASSERT_TRUE(repackPlanar420(planar8, *nv12));
    // Row 2, column 4 is source index 2 * 5 + 4 = 14, the far corner, which goes wrong first if an
    // odd width or height is cut short.
    EXPECT_EQ(nv12->baseAddressOfPlane(0)[2 * nv12->bytesPerRowOfPlane(0) + 4], 16 + 14);
    const std::uint8_t* chroma = nv12->baseAddressOfPlane(1) + nv12->bytesPerRowOfPlane(1);
    EXPECT_EQ(chroma[4], 105);  // second row, third pair: Cb then Cr
    EXPECT_EQ(chroma[5], 205);

    CVPixelBufferRef p010;
    ASSERT_EQ(CVPixelBufferCreate(width, height, kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange, p010),
              kCVReturnSuccess);
    // Strides are given in bytes for 16-bit samples too: 5 luma samples take 10 bytes and 3 chroma
    // samples take 6.
    Planar420Source planar10{Planar420Layout::yuv420p10le,
                             {reinterpret_cast<const std::uint8_t*>(y10.data()),
                              reinterpret_cast<const std::uint8_t*>(u10.data()),
                              reinterpret_cast<const std::uint8_t*>(v10.data())},
                             {10, 6, 6},
                             width,
                             height};
    ASSERT_TRUE(repackPlanar420(planar10, *p010));
    EXPECT_EQ(sample16(*p010, 0, 4, 2), (64 + 14) << 6);  // the ten bits at the top
    // Samples 4 and 5 of row 1 are the third pair, taken from index 1 * 3 + 2 = 5 of both chroma
    // planes: 405 << 6 is 25920 and 805 << 6 is 51520, both within 16 bits.
    EXPECT_EQ(sample16(*p010, 1, 4, 1), (405) << 6);
    EXPECT_EQ(sample16(*p010, 1, 5, 1), (805) << 6);

    // Bi-planar sources copy straight across.
    CVPixelBufferRef copy;
    ASSERT_EQ(CVPixelBufferCreate(width, height, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, copy),
              kCVReturnSuccess);
    // A null third plane with stride 0 is accepted for this layout, which carries Cb and Cr
    // together in its second plane. The strides are those of the NV12 buffer, not the picture
    // width.
    Planar420Source biPlanar{Planar420Layout::nv12,
                             {nv12->baseAddressOfPlane(0), nv12->baseAddressOfPlane(1), nullptr},
                             {static_cast<std::ptrdiff_t>(nv12->bytesPerRowOfPlane(0)),
                              static_cast<std::ptrdiff_t>(nv12->bytesPerRowOfPlane(1)), 0},
                             width,
                             height};
    ASSERT_TRUE(repackPlanar420(biPlanar, *copy));
    EXPECT_EQ(std::memcmp(copy->baseAddressOfPlane(1), nv12->baseAddressOfPlane(1), 6), 0);

    // The chroma alone: the same pairs, the luma plane left as it was.
    CVPixelBufferRef chromaOnly;
    ASSERT_EQ(CVPixelBufferCreate(width, height, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, chromaOnly),
              kCVReturnSuccess);
    ASSERT_TRUE(repackPlanar420Chroma(planar8, *chromaOnly));
    // Compared row by row and 6 bytes at a time (3 pairs), so that bytes past the picture's edge
    // do not count.
    for (std::size_t y = 0; y < 2; ++y) {
        EXPECT_EQ(std::memcmp(chromaOnly->baseAddressOfPlane(1) + y * chromaOnly->bytesPerRowOfPlane(1),
                              nv12->baseAddressOfPlane(1) + y * nv12->bytesPerRowOfPlane(1), 6),
                  0);
    }
    EXPECT_EQ(chromaOnly->baseAddressOfPlane(0)[2 * chromaOnly->bytesPerRowOfPlane(0) + 4], 0);  // still zeroed
    EXPECT_FALSE(repackPlanar420Chroma(planar8, *p010)) << "an 8-bit source into P010";
}

TEST(PixelRepack, WideRowsGiveEverySampleAsTheOneByOneRule) {
    // 37 x 4 (chroma 19 x 2): rows long enough for the 16-byte moves, with tails after them. Every
    // sample is checked against the one-sample rule, the 10-bit ones with stray high bits too
    // (they are shifted out, as a 16-bit shift does).
    const std::size_t width = 37;
    const std::size_t height = 4;
    const std::size_t chromaWidth = 19;
    const std::size_t chromaHeight = 2;
    // 37 luma bytes are two 16-byte moves and a tail of 5; 19 chroma samples are one move of 16
    // and a tail of 3.
    std::vector<std::uint8_t> y8(width * height), u8(chromaWidth * chromaHeight), v8(u8.size());
    std::vector<std::uint16_t> y10(y8.size()), u10(u8.size()), v10(u8.size());
    for (std::size_t i = 0; i < y8.size(); ++i) {
        // The factor 7 is odd, so the products modulo 256 do not repeat within the 148 samples,
        // and a sample taken from the wrong place cannot match by chance.
        y8[i] = static_cast<std::uint8_t>(i * 7);
        // Values pass 1023 from i = 2 on, and at multiples of 5 the top six bits are added as
        // well. For i = 2 the value 1954 shifts to 125056, of which 16 bits keep 59520, the same
        // as (1954 - 1024) << 6.
        y10[i] = static_cast<std::uint16_t>(i * 977 + (i % 5 == 0 ? 0xfc00 : 0));
    }
    for (std::size_t i = 0; i < u8.size(); ++i) {
        u8[i] = static_cast<std::uint8_t>(i * 11 + 3);
        v8[i] = static_cast<std::uint8_t>(i * 13 + 5);
        u10[i] = static_cast<std::uint16_t>(i * 51 + 7);
        v10[i] = static_cast<std::uint16_t>((i * 29 + 1) | (i % 3 == 0 ? 0x8000 : 0));
    }
    CVPixelBufferRef nv12;
    ASSERT_EQ(CVPixelBufferCreate(width, height, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, nv12),
              kCVReturnSuccess);
    Planar420Source planar8{Planar420Layout::yuv420p8,
                            {y8.data(), u8.data(), v8.data()},
                            {static_cast<std::ptrdiff_t>(width), static_cast<std::ptrdiff_t>(chromaWidth),
                             static_cast<std::ptrdiff_t>(chromaWidth)},
                            width,
                            height};
    ASSERT_TRUE(repackPlanar420(planar8, *nv12));
    CVPixelBufferRef p010;
    ASSERT_EQ(CVPixelBufferCreate(width, height, kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange, p010),
              kCVReturnSuccess);
    Planar420Source planar10{Planar420Layout::yuv420p10le,
                             {reinterpret_cast<const std::uint8_t*>(y10.data()),
                              reinterpret_cast<const std::uint8_t*>(u10.data()),
                              reinterpret_cast<const std::uint8_t*>(v10.data())},
                             {static_cast<std::ptrdiff_t>(2 * width), static_cast<std::ptrdiff_t>(2 * chromaWidth),
                              static_cast<std::ptrdiff_t>(2 * chromaWidth)},
                             width,
                             height};
    ASSERT_TRUE(repackPlanar420(planar10, *p010));
    // Each comparison adds 0 or 1, so a broken row gives one failure with a count instead of
    // hundreds of messages.
    int wrong = 0;
    for (std::size_t y = 0; y < height; ++y) {
        for (std::size_t x = 0; x < width; ++x) {
            wrong += nv12->baseAddressOfPlane(0)[y * nv12->bytesPerRowOfPlane(0) + x] != y8[y * width + x];
            // The shift is done in int, so the cast is what drops the bits above 16. Without it
            // the expected value for y10[0] = 0xfc00 would be 0x3f0000 instead of 0.
            wrong += sample16(*p010, 0, x, y) != static_cast<std::uint16_t>(y10[y * width + x] << 6);
        }
    }
    for (std::size_t y = 0; y < chromaHeight; ++y) {
        const std::uint8_t* pairs = nv12->baseAddressOfPlane(1) + y * nv12->bytesPerRowOfPlane(1);
        for (std::size_t x = 0; x < chromaWidth; ++x) {
            wrong += pairs[2 * x] != u8[y * chromaWidth + x];
            wrong += pairs[2 * x + 1] != v8[y * chromaWidth + x];
            wrong += sample16(*p010, 1, 2 * x, y) != static_cast<std::uint16_t>(u10[y * chromaWidth + x] << 6);
            wrong += sample16(*p010, 1, 2 * x + 1, y) != static_cast<std::uint16_t>(v10[y * chromaWidth + x] << 6);
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST(PixelRepack, RefusesMismatchedPairings) {
    CVPixelBufferRef nv12;
    ASSERT_EQ(CVPixelBufferCreate(4, 4, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange, nv12), kCVReturnSuccess);
    // One block plays the part of several planes. Its 64 bytes cover the largest plane described
    // below (8 bytes by 4 rows = 32), so the refusals do not depend on the amount of memory.
    std::vector<std::uint8_t> plane(64);
    EXPECT_FALSE(canRepackPlanar420(Planar420Layout::yuv420p10le, kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange));
    EXPECT_FALSE(canRepackPlanar420(Planar420Layout::nv12, kCVPixelFormatType_32BGRA));
    // Well formed in itself, with 4 samples in 8 bytes and 2 in 4: the 8-bit target is what does
    // not fit.
    Planar420Source tenBit{Planar420Layout::yuv420p10le, {plane.data(), plane.data(), plane.data()}, {8, 4, 4}, 4, 4};
    EXPECT_FALSE(repackPlanar420(tenBit, *nv12));
    // The layout suits the buffer and the planes are present; the 8 x 4 size against a 4 x 4
    // buffer is the mismatch.
    Planar420Source wrongSize{Planar420Layout::yuv420p8, {plane.data(), plane.data(), plane.data()}, {8, 4, 4}, 8, 4};
    EXPECT_FALSE(repackPlanar420(wrongSize, *nv12));
    // Size, strides and format agree with the buffer here, which leaves the null Cb plane as the
    // reason to refuse.
    Planar420Source missing{Planar420Layout::yuv420p8, {plane.data(), nullptr, plane.data()}, {4, 2, 2}, 4, 4};
    EXPECT_FALSE(repackPlanar420(missing, *nv12));
}

}  // namespace
}  // namespace platform

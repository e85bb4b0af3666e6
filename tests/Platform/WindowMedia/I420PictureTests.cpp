// Pictures written for the window's page from each decoded layout: the planes land where I420 puts
// them, rows are read at the decoder's own strides (wider than the picture), and ten-bit samples
// are rounded to eight bits at every edge of the range.
#include "Platform/WindowMedia/I420Picture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace platform {
namespace i420_picture_tests {

constexpr int kWidth = 70, kHeight = 6;  // a row of more than a vector's samples, and a tail
constexpr int kPadding = 10;             // samples past each row's end, as decoders align rows

// The ten-bit value of each sample: every value from 0 to 1023 comes up across the planes.
unsigned lumaAt(int x, int y) { return static_cast<unsigned>(x * 13 + y * 171) % 1024; }
unsigned cbAt(int x, int y) { return static_cast<unsigned>(x * 29 + y * 7 + 3) % 1024; }
unsigned crAt(int x, int y) { return static_cast<unsigned>(1023 - (x * 17 + y * 5) % 1024); }
std::uint8_t rounded(unsigned tenBit) { return static_cast<std::uint8_t>(std::min(255u, (tenBit + 2) / 4)); }

struct Source {
    std::vector<std::vector<std::uint8_t>> planes;
    DecodedPlanes view;
};

// The picture in `layout`, each plane's rows `kPadding` samples longer than the picture's.
Source make(DecodedLayout layout) {
    Source s;
    const int cw = kWidth / 2, ch = kHeight / 2;
    const bool wide = layout == DecodedLayout::p010 || layout == DecodedLayout::i420TenBit;
    const int bytes = wide ? 2 : 1;
    auto put = [&](std::vector<std::uint8_t>& plane, int stride, int at, unsigned tenBit) {
        if (!wide) {
            plane[at] = static_cast<std::uint8_t>(tenBit >> 2);
            return;
        }
        const std::uint16_t v = static_cast<std::uint16_t>(layout == DecodedLayout::p010 ? tenBit << 6 : tenBit);
        std::memcpy(plane.data() + at * 2, &v, 2);
        (void)stride;
    };
    const bool interleaved = layout == DecodedLayout::nv12 || layout == DecodedLayout::p010;
    const int lumaStride = (kWidth + kPadding), chromaStride = interleaved ? (kWidth + kPadding) : (cw + kPadding);
    s.planes.emplace_back(static_cast<std::size_t>(lumaStride * kHeight * bytes), 0xEE);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) put(s.planes[0], lumaStride, y * lumaStride + x, lumaAt(x, y));
    }
    if (interleaved) {
        s.planes.emplace_back(static_cast<std::size_t>(chromaStride * ch * bytes), 0xEE);
        for (int y = 0; y < ch; ++y) {
            for (int x = 0; x < cw; ++x) {
                put(s.planes[1], chromaStride, y * chromaStride + 2 * x, cbAt(x, y));
                put(s.planes[1], chromaStride, y * chromaStride + 2 * x + 1, crAt(x, y));
            }
        }
    } else {
        for (int p = 1; p <= 2; ++p) {
            s.planes.emplace_back(static_cast<std::size_t>(chromaStride * ch * bytes), 0xEE);
            for (int y = 0; y < ch; ++y) {
                for (int x = 0; x < cw; ++x) {
                    put(s.planes[p], chromaStride, y * chromaStride + x, p == 1 ? cbAt(x, y) : crAt(x, y));
                }
            }
        }
    }
    for (std::size_t p = 0; p < s.planes.size(); ++p) {
        s.view.data[p] = s.planes[p].data();
        s.view.bytesPerRow[p] = (p == 0 ? lumaStride : chromaStride) * bytes;
    }
    return s;
}

TEST(I420Picture, EveryDecodedLayoutLandsInItsPlanesRoundedToEightBits) {
    struct Case {
        const char* name;
        DecodedLayout layout;
        bool tenBit;
    };
    const Case cases[] = {
        {"I420", DecodedLayout::i420, false},
        {"NV12", DecodedLayout::nv12, false},
        {"P010", DecodedLayout::p010, true},
        {"ten-bit I420", DecodedLayout::i420TenBit, true},
    };
    const int cw = kWidth / 2, ch = kHeight / 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Source source = make(c.layout);
        const std::size_t size = static_cast<std::size_t>(kWidth * kHeight + 2 * cw * ch);
        std::vector<std::uint8_t> out(size + 16, 0x5A);  // the bytes past the picture stay as they were
        writeI420(c.layout, source.view, kWidth, kHeight, out.data());
        const auto expected = [&](unsigned tenBit) { return c.tenBit ? rounded(tenBit) : std::uint8_t(tenBit >> 2); };
        int wrong = 0;
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) wrong += out[y * kWidth + x] != expected(lumaAt(x, y));
        }
        for (int y = 0; y < ch; ++y) {
            for (int x = 0; x < cw; ++x) {
                wrong += out[kWidth * kHeight + y * cw + x] != expected(cbAt(x, y));
                wrong += out[kWidth * kHeight + cw * ch + y * cw + x] != expected(crAt(x, y));
            }
        }
        EXPECT_EQ(wrong, 0);
        for (std::size_t i = size; i < out.size(); ++i) ASSERT_EQ(out[i], 0x5A) << "written past the picture";
    }
    // The edges of the ten-bit range, written: rounded to the nearest, the top held at 255.
    const std::pair<unsigned, int> edges[] = {{0, 0},   {1, 0},     {2, 1},      {5, 1},      {6, 2},
                                              {64, 16}, {940, 235}, {1021, 255}, {1022, 255}, {1023, 255}};
    constexpr int n = 10;
    for (const DecodedLayout layout : {DecodedLayout::p010, DecodedLayout::i420TenBit}) {
        std::vector<std::uint16_t> luma(n * 2), chroma(n * 2, 512);
        for (int i = 0; i < n * 2; ++i) {
            const unsigned v = edges[i % n].first;
            luma[i] = static_cast<std::uint16_t>(layout == DecodedLayout::p010 ? v << 6 : v);
        }
        DecodedPlanes planes;
        planes.data[0] = reinterpret_cast<const std::uint8_t*>(luma.data());
        planes.bytesPerRow[0] = n * 2;
        planes.data[1] = reinterpret_cast<const std::uint8_t*>(chroma.data());
        planes.data[2] = planes.data[1];
        planes.bytesPerRow[1] = planes.bytesPerRow[2] = n * 2;
        std::vector<std::uint8_t> out(n * 2 * 3 / 2);
        writeI420(layout, planes, n, 2, out.data());
        for (int i = 0; i < n * 2; ++i) EXPECT_EQ(out[i], edges[i % n].second) << edges[i % n].first;
    }
}

}  // namespace i420_picture_tests
}  // namespace platform

/*
 * Packs a decoded 4:2:0 picture into one eight-bit buffer with no row padding: luma, then Cb, then
 * Cr. The layout picks the route: eight-bit rows are copied or de-interleaved, while ten-bit rows
 * are located by row16 and narrowed by eightOfTenRow. No state is kept between calls.
 */
#include "Platform/WindowMedia/I420Picture.h"

#include <algorithm>
#include <cstring>

namespace platform {

namespace {

// A row of ten-bit samples, each `shift` bits up in its 16 (and, for interleaved chroma, every
// `step`-th from `first`), rounded to eight bits. Vectorized with the cost model that takes loops
// of unknown count (the app's -O2 leaves them scalar: about seven times slower); the options are
// pushed and popped, so the rest of a unity batch keeps its own.
#pragma GCC push_options
#pragma GCC optimize("tree-vectorize", "vect-cost-model=dynamic")
template <int step, int shift>
void eightOfTenRow(const std::uint16_t* __restrict in, int first, std::uint8_t* __restrict out, int count) {
    for (int x = 0; x < count; ++x) {
        // With a shift of 0 the mask discards whatever lies above the ten sample bits; with 6 only
        // ten bits remain anyway.
        const unsigned v = (in[x * step + first] >> shift) & 0x3ffu;
        // Adding 2 rounds to nearest: 513 gives 128, 514 gives 129. The clamp matters for 1022 and
        // 1023, which round to 256 and would wrap to 0 in the cast.
        out[x] = static_cast<std::uint8_t>(std::min(255u, (v + 2) >> 2));
    }
}
#pragma GCC pop_options

// The stride counts bytes, so the offset is applied before the cast to 16-bit samples.
inline const std::uint16_t* row16(const DecodedPlanes& planes, int plane, int y) {
    return reinterpret_cast<const std::uint16_t*>(planes.data[plane] +
                                                  static_cast<std::ptrdiff_t>(y) * planes.bytesPerRow[plane]);
}

}  // namespace

// `out` must hold width * height + 2 * (width / 2) * (height / 2) bytes. Odd sizes round chroma
// down: 5x5 takes 25 + 4 + 4 = 33 bytes.
void writeI420(DecodedLayout layout, const DecodedPlanes& planes, int width, int height, std::uint8_t* out) {
    const int cw = width / 2, ch = height / 2;
    std::uint8_t* const luma = out;
    std::uint8_t* const cb = out + static_cast<std::ptrdiff_t>(width) * height;
    std::uint8_t* const cr = cb + static_cast<std::ptrdiff_t>(cw) * ch;
    switch (layout) {
        case DecodedLayout::i420:
            // Copied row by row because the source stride may differ from the packed width.
            for (int y = 0; y < height; ++y) {
                std::memcpy(luma + static_cast<std::ptrdiff_t>(y) * width,
                            planes.data[0] + static_cast<std::ptrdiff_t>(y) * planes.bytesPerRow[0], width);
            }
            for (int y = 0; y < ch; ++y) {
                std::memcpy(cb + static_cast<std::ptrdiff_t>(y) * cw,
                            planes.data[1] + static_cast<std::ptrdiff_t>(y) * planes.bytesPerRow[1], cw);
                std::memcpy(cr + static_cast<std::ptrdiff_t>(y) * cw,
                            planes.data[2] + static_cast<std::ptrdiff_t>(y) * planes.bytesPerRow[2], cw);
            }
            return;
        case DecodedLayout::nv12:
            for (int y = 0; y < height; ++y) {
                std::memcpy(luma + static_cast<std::ptrdiff_t>(y) * width,
                            planes.data[0] + static_cast<std::ptrdiff_t>(y) * planes.bytesPerRow[0], width);
            }
            for (int y = 0; y < ch; ++y) {
                const std::uint8_t* in = planes.data[1] + static_cast<std::ptrdiff_t>(y) * planes.bytesPerRow[1];
                std::uint8_t* b = cb + static_cast<std::ptrdiff_t>(y) * cw;
                std::uint8_t* r = cr + static_cast<std::ptrdiff_t>(y) * cw;
                for (int x = 0; x < cw; ++x) {
                    // Each pair holds Cb first: x = 3 reads bytes 6 and 7.
                    b[x] = in[2 * x];
                    r[x] = in[2 * x + 1];
                }
            }
            return;
        case DecodedLayout::p010:
            for (int y = 0; y < height; ++y) {
                // Samples sit in the top ten bits, hence the shift of 6: 0x8000 becomes 512, then
                // 128.
                eightOfTenRow<1, 6>(row16(planes, 0, y), 0, luma + static_cast<std::ptrdiff_t>(y) * width, width);
            }
            for (int y = 0; y < ch; ++y) {
                // One interleaved row is read twice, starting at sample 0 for Cb and 1 for Cr.
                const std::uint16_t* in = row16(planes, 1, y);
                eightOfTenRow<2, 6>(in, 0, cb + static_cast<std::ptrdiff_t>(y) * cw, cw);
                eightOfTenRow<2, 6>(in, 1, cr + static_cast<std::ptrdiff_t>(y) * cw, cw);
            }
            return;
        case DecodedLayout::i420TenBit:
            // Here samples sit in the low ten bits and chroma has separate planes, so shift is 0
            // and step 1.
            for (int y = 0; y < height; ++y) {
                eightOfTenRow<1, 0>(row16(planes, 0, y), 0, luma + static_cast<std::ptrdiff_t>(y) * width, width);
            }
            for (int y = 0; y < ch; ++y) {
                eightOfTenRow<1, 0>(row16(planes, 1, y), 0, cb + static_cast<std::ptrdiff_t>(y) * cw, cw);
                eightOfTenRow<1, 0>(row16(planes, 2, y), 0, cr + static_cast<std::ptrdiff_t>(y) * cw, cw);
            }
            return;
    }
}

}  // namespace platform

/*
 * Moves decoded 4:2:0 pictures into bi-planar pixel buffers row by row, without changing any
 * sample's value beyond its position in 16 bits. Both public entry points first run the same
 * check, which refuses before a byte is written, and end in the same chroma step; the full repack
 * writes luma in between. Source layout picks the row routine: layouts that already match the
 * destination are copied, planar ones are interleaved, and low-aligned ten-bit samples are shifted
 * up. No state is kept between calls.
 */
#include "Platform/Media/PixelRepack.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace platform {

namespace {

bool isNV12(OSType format) {
    return format == kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange ||
           format == kCVPixelFormatType_420YpCbCr8BiPlanarFullRange;
}
bool isP010(OSType format) {
    return format == kCVPixelFormatType_420YpCbCr10BiPlanarVideoRange ||
           format == kCVPixelFormatType_420YpCbCr10BiPlanarFullRange;
}
bool isEightBit(Planar420Layout layout) {
    return layout == Planar420Layout::yuv420p8 || layout == Planar420Layout::nv12;
}

const std::uint8_t* row(const Planar420Source& source, int plane, std::size_t y) {
    // The row index is made signed because a stride may be negative; an unsigned product would
    // wrap instead of stepping backwards through a bottom-up plane.
    return source.planes[static_cast<std::size_t>(plane)] +
           source.bytesPerRow[static_cast<std::size_t>(plane)] * static_cast<std::ptrdiff_t>(y);
}

// One row of each kind of move. A decoded 1080p picture passes through here once per frame, on the
// thread that feeds the decoder, so the rows go 16 bytes at a time where the processor has SSE2
// (every x86-64); the scalar tails give the same results.

// Two rows of 8-bit chroma samples into one row of pairs (Cb, Cr).
void interleave8(const std::uint8_t* u, const std::uint8_t* v, std::uint8_t* out, std::size_t count) {
    std::size_t x = 0;
#if defined(__SSE2__)
    // Runs only while a full 16 samples remain, so neither source is read past count. With count
    // 40, two rounds cover 32 samples and the scalar loop does the last 8.
    for (; x + 16 <= count; x += 16) {
        const __m128i cb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + x));
        const __m128i cr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + x));
        // The low halves give pairs 0 to 7 and the high halves pairs 8 to 15, so 16 samples of
        // each plane fill 32 output bytes, hence the offset of 2 * x.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x), _mm_unpacklo_epi8(cb, cr));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x + 16), _mm_unpackhi_epi8(cb, cr));
    }
#endif
    for (; x < count; ++x) {
        out[2 * x] = u[x];
        out[2 * x + 1] = v[x];
    }
}

std::uint16_t load16(const std::uint8_t* at) {
    std::uint16_t sample;
    // Copying the bytes avoids an unaligned or wrongly typed access, since the rows are plain byte
    // pointers.
    std::memcpy(&sample, at, 2);
    return sample;
}
void store16(std::uint8_t* at, std::uint16_t sample) { std::memcpy(at, &sample, 2); }

// A row of 10-bit samples (in the low bits of 16) moved to the high bits, as P010 holds them.
void shiftTenBit(const std::uint8_t* in, std::uint8_t* out, std::size_t count) {
    std::size_t x = 0;
#if defined(__SSE2__)
    for (; x + 8 <= count; x += 8) {
        const __m128i samples = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 2 * x));
        // Shifting by 6 puts ten bits at the top of sixteen: the largest sample, 1023, becomes
        // 65472, and the low six bits are zero.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * x), _mm_slli_epi16(samples, 6));
    }
#endif
    // The shift is done in int, so the cast back to 16 bits drops whatever stood above the ten
    // sample bits, as the vector shift does.
    for (; x < count; ++x) store16(out + 2 * x, static_cast<std::uint16_t>(load16(in + 2 * x) << 6));
}

// Two rows of 10-bit chroma samples into one row of P010 pairs (Cb, Cr).
void interleaveTenBit(const std::uint8_t* u, const std::uint8_t* v, std::uint8_t* out, std::size_t count) {
    std::size_t x = 0;
#if defined(__SSE2__)
    for (; x + 8 <= count; x += 8) {
        const __m128i cb = _mm_slli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u + 2 * x)), 6);
        const __m128i cr = _mm_slli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 2 * x)), 6);
        // Here x counts samples of two bytes each, so a pair takes four: the eight samples from x
        // = 8 start at source byte 16 and output byte 32.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x), _mm_unpacklo_epi16(cb, cr));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * x + 16), _mm_unpackhi_epi16(cb, cr));
    }
#endif
    for (; x < count; ++x) {
        store16(out + 4 * x, static_cast<std::uint16_t>(load16(u + 2 * x) << 6));
        store16(out + 4 * x + 2, static_cast<std::uint16_t>(load16(v + 2 * x) << 6));
    }
}

}  // namespace

bool canRepackPlanar420(Planar420Layout layout, OSType pixelFormat) {
    // Bit depth must match on both sides, as no routine here converts between 8 and 10 bits. Video
    // and full range are both accepted because the samples are not rescaled.
    return isEightBit(layout) ? isNV12(pixelFormat) : isP010(pixelFormat);
}

namespace {

bool repackable(const Planar420Source& source, const CVPixelBuffer& destination) {
    if (!canRepackPlanar420(source.layout, destination.pixelFormatType())) return false;
    if (destination.width() != source.width || destination.height() != source.height) return false;
    const bool threePlanes = source.layout == Planar420Layout::yuv420p8 ||
                             source.layout == Planar420Layout::yuv420p10le;
    // Only the planes the layout uses are tested, so the interleaved layouts may leave the third
    // pointer null.
    for (int p = 0; p < (threePlanes ? 3 : 2); ++p) {
        if (!source.planes[static_cast<std::size_t>(p)]) return false;
    }
    return true;
}

void repackChroma(const Planar420Source& source, CVPixelBuffer& destination) {
    // Rounding up keeps the chroma of an odd last column or row: a width of 5 has 3 chroma
    // samples, where plain halving would lose one.
    const std::size_t chromaWidth = (source.width + 1) / 2;
    const std::size_t chromaHeight = (source.height + 1) / 2;
    std::uint8_t* chromaOut = destination.baseAddressOfPlane(1);
    const std::size_t chromaStride = destination.bytesPerRowOfPlane(1);
    for (std::size_t y = 0; y < chromaHeight; ++y) {
        std::uint8_t* out = chromaOut + y * chromaStride;
        switch (source.layout) {
            // A row holds chromaWidth pairs, 2 bytes each in NV12 and 4 in P010. Copying just that
            // much leaves stride padding out, as the two strides may differ.
            case Planar420Layout::nv12: std::memcpy(out, row(source, 1, y), chromaWidth * 2); break;
            case Planar420Layout::p010le: std::memcpy(out, row(source, 1, y), chromaWidth * 4); break;
            case Planar420Layout::yuv420p8: interleave8(row(source, 1, y), row(source, 2, y), out, chromaWidth); break;
            case Planar420Layout::yuv420p10le:
                interleaveTenBit(row(source, 1, y), row(source, 2, y), out, chromaWidth);
                break;
        }
    }
}

}  // namespace

bool repackPlanar420Chroma(const Planar420Source& source, CVPixelBuffer& destination) {
    if (!repackable(source, destination)) return false;
    repackChroma(source, destination);
    return true;
}

bool repackPlanar420(const Planar420Source& source, CVPixelBuffer& destination) {
    if (!repackable(source, destination)) return false;
    const std::size_t width = source.width;
    const std::size_t height = source.height;
    std::uint8_t* lumaOut = destination.baseAddressOfPlane(0);
    const std::size_t lumaStride = destination.bytesPerRowOfPlane(0);
    switch (source.layout) {
        case Planar420Layout::nv12:
        case Planar420Layout::yuv420p8:
            // Eight-bit luma has the same form in both 8-bit layouts, so they share this copy of
            // one byte per pixel.
            for (std::size_t y = 0; y < height; ++y) std::memcpy(lumaOut + y * lumaStride, row(source, 0, y), width);
            break;
        case Planar420Layout::p010le:
            for (std::size_t y = 0; y < height; ++y) {
                std::memcpy(lumaOut + y * lumaStride, row(source, 0, y), width * 2);
            }
            break;
        case Planar420Layout::yuv420p10le:
            // Unlike p010le, whose luma is copied as it is, this layout has its ten bits at the
            // bottom and needs the shift.
            for (std::size_t y = 0; y < height; ++y) shiftTenBit(row(source, 0, y), lumaOut + y * lumaStride, width);
            break;
    }
    repackChroma(source, destination);
    return true;
}

}  // namespace platform

#pragma once
// Copies a decoded 4:2:0 picture (planes as a decoder lays them out) into a pixel buffer of one of
// the bi-planar formats the platform's decoders deliver: 8-bit NV12 or 10-bit P010. These are
// exact repacks (no scaling, no colour conversion): chroma planes are interleaved and 10-bit
// samples moved to the top of their 16 bits. Pure functions; any thread.
#include <array>
#include <cstddef>
#include <cstdint>

#include "Platform/Media/CVPixelBuffer.h"

namespace platform {

// How the source planes are laid out.
enum class Planar420Layout {
    yuv420p8,     // three 8-bit planes
    yuv420p10le,  // three planes of 16-bit little-endian samples, the ten bits at the bottom
    nv12,         // 8-bit luma, interleaved 8-bit chroma
    p010le,       // 16-bit luma and interleaved chroma, the ten bits at the top
};

struct Planar420Source {
    Planar420Layout layout = Planar420Layout::yuv420p8;
    std::array<const std::uint8_t*, 3> planes{};
    std::array<std::ptrdiff_t, 3> bytesPerRow{};  // may be negative (bottom-up planes)
    std::size_t width = 0;
    std::size_t height = 0;
};

// Whether `source` can be repacked into a buffer of `pixelFormat` (NV12 from the 8-bit layouts,
// P010 from the 10-bit ones, both video or full range).
bool canRepackPlanar420(Planar420Layout layout, OSType pixelFormat);

// Writes the picture into `destination`, whose size must equal the source's. False (nothing
// written) for a pairing canRepackPlanar420 refuses, a size mismatch or a missing plane.
bool repackPlanar420(const Planar420Source& source, CVPixelBuffer& destination);

// The same for the chroma plane alone: for a destination whose luma plane is the source's own
// (an 8-bit luma plane is laid out alike in both).
bool repackPlanar420Chroma(const Planar420Source& source, CVPixelBuffer& destination);

}  // namespace platform

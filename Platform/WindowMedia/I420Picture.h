#pragma once
// Pictures as the window's page draws them: 8-bit I420 (the luma plane, then the two chroma planes
// of half the width and height), written straight from the decoder's layouts when no scaling is
// asked. A general scaler took about 4 ms of the app's sender a 1080p 10-bit picture for what is a
// shift of every sample; this takes about a tenth of that.
#include <cstdint>

namespace platform {

// The layouts a decoded 4:2:0 picture comes in.
enum class DecodedLayout {
    i420,        // three 8-bit planes
    nv12,        // an 8-bit luma plane and one of interleaved Cb, Cr
    p010,        // 16-bit samples, the ten bits at the top; luma, then interleaved Cb, Cr
    i420TenBit,  // three planes of 16-bit samples, the ten bits at the bottom
};

struct DecodedPlanes {
    const std::uint8_t* data[3] = {};
    int bytesPerRow[3] = {};  // of each plane, as the decoder laid it out
};

// Writes the `width` x `height` picture (both even) as 8-bit I420 into `out`, which holds
// width * height * 3 / 2 bytes: ten-bit samples are rounded to eight bits.
void writeI420(DecodedLayout layout, const DecodedPlanes& planes, int width, int height, std::uint8_t* out);

}  // namespace platform

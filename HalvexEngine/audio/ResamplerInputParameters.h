#pragma once
// What a resampler was configured for: the input channel layout (FFmpeg's AVChannelLayout as its
// order, channel count and mask), sample format (AVSampleFormat, -1 before any) and rate. Kept by
// the audio decoder and the audio tap decoder to notice mid-stream format changes. Plain value.
#include <cstdint>

namespace halvex {

struct ResamplerInputParameters {
    int layoutOrder = 0;  // AVChannelOrder (0: unspecified)
    int layoutChannels = 0;
    std::uint64_t layoutMask = 0;
    int format = -1;
    std::int32_t rate = 0;
    bool operator==(const ResamplerInputParameters&) const = default;
};

}  // namespace halvex

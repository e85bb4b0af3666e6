#pragma once
// What a resampler was configured for: the input channel layout (FFmpeg's AVChannelLayout as its
// order, channel count and mask), sample format (AVSampleFormat, -1 before any) and rate. Kept by
// the audio decoder and the audio tap decoder to notice mid-stream format changes. Plain value.
#include <cstdint>

struct AVChannelLayout;
struct AVFrame;

namespace halvex {

struct ResamplerInputParameters {
    int layoutOrder = 0;  // AVChannelOrder (0: unspecified)
    int layoutChannels = 0;
    std::uint64_t layoutMask = 0;
    int format = -1;
    std::int32_t rate = 0;
    bool operator==(const ResamplerInputParameters&) const = default;

    static ResamplerInputParameters of(const AVChannelLayout& layout, int format, std::int32_t rate);
    // Whether a decoded frame is in another format than these: its rate, sample format or channel
    // layout differs (what the frame leaves unset counts as unchanged).
    bool changedBy(const AVFrame& frame) const;
};

}  // namespace halvex

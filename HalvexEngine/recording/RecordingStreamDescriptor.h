#pragma once
// One stream that a live recording host (a route that reads a live source) can hand over to a
// recording: its index in the host's demuxer as its packets carry it, its time base (the unit of its
// packet timestamps), the demuxer's codec parameters (borrowed: the writer copies what it needs
// while it is created and keeps no reference) and whether it is the video stream. A plain value.
#include <cstdint>

struct AVCodecParameters;

namespace halvex {

struct RecordingStreamDescriptor {
    std::int32_t sourceStreamIndex = -1;
    std::int32_t timeBaseNum = 0;
    std::int32_t timeBaseDen = 0;
    const AVCodecParameters* codecParameters = nullptr;  // borrowed, may be null
    bool isVideo = false;
    bool operator==(const RecordingStreamDescriptor&) const = default;
};

}  // namespace halvex

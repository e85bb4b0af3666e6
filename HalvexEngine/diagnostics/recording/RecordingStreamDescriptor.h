#pragma once
// One stream a recording host can hand over: its index in the host's demuxer (as its packets carry
// it), the time base of its packet timestamps, and the demuxer's codec parameters, borrowed: the
// writer copies what it needs while it is created and keeps no reference.
#include <cstdint>

struct AVCodecParameters;

namespace halvex {

struct RecordingStreamDescriptor {
    std::int32_t sourceStreamIndex = 0;
    std::int32_t timeBaseNum = 1;
    std::int32_t timeBaseDen = 1;
    const AVCodecParameters* codecParameters = nullptr;
    bool isVideo = false;
};

}  // namespace halvex

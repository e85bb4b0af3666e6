#pragma once
// Keeps every output stream of one segment muxer writable: FFmpeg's "mp4" muxer refuses a packet
// whose decode timestamp does not increase on its stream, and one whose presentation timestamp lies
// below its decode timestamp. Each muxer owns one sanitizer and passes every packet's timestamps
// through it just before writing. A value used only by the thread that writes its muxer.
#include <cstdint>
#include <unordered_map>

namespace halvex {

struct OutputTimestampSanitizer {
    struct Timestamps {
        std::int64_t pts;
        std::int64_t dts;
        bool operator==(const Timestamps&) const = default;
    };

    // The last decode timestamp written per output stream index.
    std::unordered_map<std::int32_t, std::int64_t> lastDtsByStream;

    // An unset dts passes unchanged and records nothing. Otherwise a dts at or below the stream's
    // last one becomes last + 1, is recorded, and pts is raised to at least the dts (an unset pts,
    // the smallest value, therefore becomes the dts).
    Timestamps sanitize(std::int32_t streamIndex, std::int64_t pts, std::int64_t dts);
};

}  // namespace halvex

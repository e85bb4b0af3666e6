#pragma once
// Small helpers shared by the segment producer's files: its log lines (engine log, category session)
// and the number formats they use. Private to the remux library.
#include <cstdint>
#include <cstdio>
#include <string>

#include "HalvexEngine/ffmpeg/MediaTimestamp.h"
#include "HalvexEngine/log/EngineLogEmitter.h"

namespace halvex::producer {

inline constexpr EngineLogEmitter log{EngineLog::Category::session};

// One double in a printf format ("%.3f", "%.1f", ...).
inline std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

inline std::string text(std::int64_t value) { return std::to_string(value); }
inline std::string text(int value) { return std::to_string(value); }
inline std::string text(bool value) { return value ? "true" : "false"; }

// Ticks of one time base rescaled to another (FFmpeg's av_rescale_q, rounding to nearest); unset
// stays unset.
std::int64_t rescale(std::int64_t ticks, TimeBase from, TimeBase to);

}  // namespace halvex::producer

/*
 * Asks FFmpeg for a code's text, repairs it as UTF-8 and appends the number.
 */
#include "HalvexEngine/ffmpeg/FFmpegErrorDescription.h"

#include <cstring>

#include "HalvexEngine/log/RepairedUTF8.h"

extern "C" {
#include <libavutil/error.h>
}

namespace halvex {

std::string ffmpegErrorDescription(std::int32_t code) {
    char buffer[128];
    std::memset(buffer, 0, sizeof buffer);
    // For an unknown code av_strerror still writes a generic text, which is dropped here.
    if (av_strerror(code, buffer, sizeof buffer) < 0) return std::to_string(code);
    std::string text = detail::repairedUTF8(buffer, strnlen(buffer, sizeof buffer));
    if (text.empty()) return std::to_string(code);
    return text + " (" + std::to_string(code) + ")";
}

}  // namespace halvex

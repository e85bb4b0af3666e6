#pragma once
// The text of an FFmpeg error code for log lines and error descriptions: "<av_strerror text> (<code>)",
// or the code's decimal digits alone when FFmpeg has no text for it. Thread-safe.
#include <cstdint>
#include <string>

namespace halvex {

std::string ffmpegErrorDescription(std::int32_t code);

}  // namespace halvex

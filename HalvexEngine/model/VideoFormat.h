#pragma once
// The dynamic-range format of a source's video, and the Dolby Vision conversion a session applied.
#include <string_view>

namespace halvex {

enum class VideoFormat { sdr, hdr10, hdr10Plus, dolbyVision, hlg };
std::string_view name(VideoFormat format);  // the case name, as logs print it

enum class DolbyVisionConversion { profile7ToProfile81 };

}  // namespace halvex

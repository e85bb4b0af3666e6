#pragma once
// Which timestamp of a packet the segment plan's keyframe boundaries are measured on. A plan built
// from the demuxer's keyframe index inherits the container's index: Matroska and WebM index entries
// are presentation times, other containers' are decode times. The pump compares packets with the
// plan on that axis. A plain value.
#include <cstdint>
#include <optional>
#include <string_view>

namespace halvex {

enum class PlanBoundaryAxis { decode, presentation };

// The packet's timestamp on the axis: presentation gives pts (dts when pts is unset), decode gives
// dts (pts when dts is unset).
std::int64_t boundaryTimestamp(PlanBoundaryAxis axis, std::int64_t dts, std::int64_t pts);

// Whether a demuxer's input format name (FFmpeg writes a demuxer serving several formats as a
// comma-separated list, "matroska,webm") names Matroska or WebM: a piece equal to "matroska" or
// "webm". False for an absent name.
bool isMatroskaFamily(std::optional<std::string_view> formatName);

}  // namespace halvex

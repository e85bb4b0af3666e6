#pragma once
// The VIDEO-RANGE of a remuxed variant, shared by the codec route, the segment provider and the
// master playlist. A plain value.
#include <optional>
#include <string_view>

namespace halvex {

enum class HLSVideoRange { sdr, pq, hlg };

std::string_view rawValue(HLSVideoRange range);  // "SDR", "PQ", "HLG"
// Exactly those three texts; anything else gives nothing.
std::optional<HLSVideoRange> hlsVideoRangeFromRawValue(std::string_view text);

}  // namespace halvex

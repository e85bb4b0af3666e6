#pragma once
// The VIDEO-RANGE of a remuxed video as the master playlist advertises it; shared by the codec route,
// the segment provider and the playlists.
#include <optional>
#include <string_view>

namespace halvex {

enum class HLSVideoRange { sdr, pq, hlg };

// "SDR", "PQ", "HLG".
constexpr std::string_view rawValue(HLSVideoRange range) {
    switch (range) {
        case HLSVideoRange::sdr: return "SDR";
        case HLSVideoRange::pq: return "PQ";
        case HLSVideoRange::hlg: return "HLG";
    }
    return "SDR";
}

constexpr std::optional<HLSVideoRange> hlsVideoRangeFromRawValue(std::string_view raw) {
    if (raw == "SDR") return HLSVideoRange::sdr;
    if (raw == "PQ") return HLSVideoRange::pq;
    if (raw == "HLG") return HLSVideoRange::hlg;
    return std::nullopt;
}

}  // namespace halvex

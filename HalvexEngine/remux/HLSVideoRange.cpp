/*
 * Turns ranges into their playlist texts and back; parsing compares against rawValue(), so both
 * directions share one set of spellings and matching is case-sensitive.
 */
#include "HalvexEngine/remux/HLSVideoRange.h"

namespace halvex {

std::string_view rawValue(HLSVideoRange range) {
    switch (range) {
    case HLSVideoRange::sdr: return "SDR";
    case HLSVideoRange::pq: return "PQ";
    case HLSVideoRange::hlg: return "HLG";
    }
    return "SDR";
}

std::optional<HLSVideoRange> hlsVideoRangeFromRawValue(std::string_view text) {
    for (auto range : {HLSVideoRange::sdr, HLSVideoRange::pq, HLSVideoRange::hlg}) {
        if (rawValue(range) == text) return range;
    }
    return std::nullopt;
}

}  // namespace halvex

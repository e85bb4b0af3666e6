#pragma once
// The two subtitle overlays of a playback session, `primary` and `secondary`, in that order; every
// per-channel record of the subtitle session is keyed by it. Plain enumeration.
#include <string_view>

namespace halvex {

enum class SubtitleChannel { primary, secondary };

inline std::string_view rawValue(SubtitleChannel channel) {
    return channel == SubtitleChannel::primary ? "primary" : "secondary";
}

}  // namespace halvex

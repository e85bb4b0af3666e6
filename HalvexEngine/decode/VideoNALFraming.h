#pragma once
// How NAL units are delimited in a video packet: big-endian length prefixes of a given size (MP4,
// Matroska) or Annex B start codes (MPEG-TS). Plain value.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace halvex {

struct VideoNALFraming {
    enum class Kind { lengthPrefixed, annexB };
    Kind kind = Kind::annexB;
    int size = 0;  // bytes of each length prefix (lengthPrefixed only)

    static VideoNALFraming lengthPrefixed(int size) { return {Kind::lengthPrefixed, size}; }
    static VideoNALFraming annexB() { return {Kind::annexB, 0}; }
    bool operator==(const VideoNALFraming&) const = default;

    // The length-prefix size a decoder configuration record declares (avcC for H.264, hvcC for
    // HEVC); none for an absent, short or unversioned record.
    static std::optional<int> nalLengthSize(bool isHEVC, const std::uint8_t* extradata, std::size_t count);
};

}  // namespace halvex

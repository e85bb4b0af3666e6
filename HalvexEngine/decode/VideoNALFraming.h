#pragma once
// How NAL units are delimited inside a video packet: big-endian length prefixes of 1 to 4 bytes (the
// framing an avcC or hvcC configuration record declares, as MP4 and Matroska carry H.264 and HEVC)
// or Annex-B start codes (MPEG-TS, raw streams). A plain value shared by the demuxer, the caption
// byte path, the remux pipeline's packet rewriters and the scans.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace halvex {

struct VideoNALFraming {
    enum class Kind { lengthPrefixed, annexB };
    Kind kind = Kind::annexB;
    int lengthSize = 0;  // 1 to 4 with lengthPrefixed, 0 with annexB

    static constexpr VideoNALFraming lengthPrefixed(int size) { return {Kind::lengthPrefixed, size}; }
    static constexpr VideoNALFraming annexB() { return {Kind::annexB, 0}; }
    bool isAnnexB() const { return kind == Kind::annexB; }
    bool operator==(const VideoNALFraming&) const = default;

    // The length-prefix size a decoder configuration record declares, or nothing when the extradata
    // is not a usable record (absent, Annex-B parameter sets, unversioned, or too short).
    // avcC: version 1 and at least 7 bytes (the fixed header and the SPS count; libavcodec's H.264
    // decoder and mp4toannexb refuse anything shorter), size (byte 4 & 3) + 1.
    // hvcC: version 1 and at least 22 bytes, size (byte 21 & 3) + 1.
    static std::optional<int> nalLengthSize(bool isHEVC, std::span<const std::uint8_t> extradata) {
        const std::size_t sizeByte = isHEVC ? 21 : 4;
        if (extradata.size() < 7 || extradata.size() <= sizeByte || extradata[0] != 1) return std::nullopt;
        return (extradata[sizeByte] & 3) + 1;
    }
    static std::optional<int> nalLengthSize(bool isHEVC, const std::uint8_t* extradata, std::size_t count) {
        if (!extradata) return std::nullopt;
        return nalLengthSize(isHEVC, std::span<const std::uint8_t>(extradata, count));
    }
    // lengthPrefixed with the record's size, else annexB.
    static VideoNALFraming fromExtradata(bool isHEVC, std::span<const std::uint8_t> extradata) {
        if (auto size = nalLengthSize(isHEVC, extradata)) return lengthPrefixed(*size);
        return annexB();
    }
};

}  // namespace halvex

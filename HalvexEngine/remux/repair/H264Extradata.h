#pragma once
// Pure readers of H.264 parameter sets: the first SPS (and PPS) of a stream's extradata in avcC or
// Annex-B form, emulation-prevention removal, the picture size and frame/field flag of an SPS, and
// IDR detection in Annex-B data. Every function reports failure by returning nothing; none throws or
// logs. A namespace of functions; any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace halvex {

struct H264Extradata {
    using Bytes = std::vector<std::uint8_t>;

    struct SPSInfo {
        int width = 0;   // cropped, in luma samples
        int height = 0;
        bool frameMbsOnly = true;
        bool operator==(const SPSInfo&) const = default;
    };

    // The first SPS NAL unit (header byte included) of avcC or Annex-B extradata.
    static std::optional<Bytes> firstSPS(std::span<const std::uint8_t> extradata);
    // The first SPS and the first PPS of Annex-B data; nothing unless both are present.
    static std::optional<std::pair<Bytes, Bytes>> annexBParameterSets(std::span<const std::uint8_t> data);
    // NAL payload to RBSP: an 03 after two zero bytes is dropped when the byte after it is 03 or
    // less; an 03 at the very end, or before a byte above 03, stays.
    static Bytes removeEmulationPrevention(std::span<const std::uint8_t> payload);
    // The cropped picture size and frame_mbs_only_flag of an SPS NAL unit (header byte included).
    static std::optional<SPSInfo> parseSPS(std::span<const std::uint8_t> sps);
    // True as soon as an Annex-B unit of type 5 (IDR slice) is found.
    static bool containsIDRSlice(std::span<const std::uint8_t> annexB);

    H264Extradata() = delete;
};

}  // namespace halvex

#pragma once
// Questions asked of the hardware decoder and of FFmpeg's MP4 muxer before any segment is produced:
// whether the device decodes a stream in hardware (H.264 and HEVC from their configuration records,
// AV1 by codec type), and which avcC/hvcC record the "mp4" muxer writes for Annex-B extradata.
// Stateless except the AV1 answer, computed once per process; any thread. FFmpeg objects live only
// inside the calls and are freed on every path.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

struct AVCodecParameters;

namespace halvex {

struct VTProbe {
    // What the hardware decoder says of a stream.
    struct HardwareDecodeVerdict {
        enum class Kind { supported, unsupported, unclassifiable };
        Kind kind = Kind::unclassifiable;
        std::string reason;  // unclassifiable: why the decoder was not asked (no decision)

        static HardwareDecodeVerdict supported() { return {Kind::supported, {}}; }
        static HardwareDecodeVerdict unsupported() { return {Kind::unsupported, {}}; }
        static HardwareDecodeVerdict unclassifiable(std::string reason) {
            return {Kind::unclassifiable, std::move(reason)};
        }
        bool operator==(const HardwareDecodeVerdict&) const = default;
    };

    // Whether AV1 decodes in hardware; asked once per process and logged.
    static bool av1HardwareDecodeSupported();
    // H.264 and HEVC streams with a configuration record: whether a decompression session that
    // requires the hardware decoder can be made for them.
    static HardwareDecodeVerdict canHardwareDecode(const AVCodecParameters& stream);
    // The payload of the avcC/hvcC box the "mp4" muxer writes for Annex-B extradata of an H.264 or
    // HEVC stream; none for other codecs, extradata that is not Annex-B, or when the muxer refuses.
    static std::optional<std::vector<std::uint8_t>> muxConfigProbe(std::span<const std::uint8_t> extradata, int codecID,
                                                                   int width, int height);
};

}  // namespace halvex

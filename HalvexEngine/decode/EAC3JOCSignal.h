#pragma once
// Reads the bitstream information of E-AC-3 frames far enough to find the additional bitstream
// information, whose first byte carries flag_ec3_extension_type_a: the signal that the stream
// carries Dolby Atmos through joint object coding (JOC). FFmpeg 5.1's decoder skips that field, so
// the engine reads it itself. Untrusted bytes: every read is bounded. Pure; any thread.
#include <cstddef>
#include <cstdint>
#include <optional>

namespace halvex {

class EAC3JOCSignal {
public:
    // The profile libavcodec reports for E-AC-3 with Atmos JOC in later versions.
    static constexpr int atmosProfile = 30;

    struct FrameInfo {
        int frameType = 0;  // strmtyp: 0 independent, 1 dependent, 2 converted from AC-3
        int substreamID = 0;
        std::size_t frameSize = 0;    // bytes
        bool extensionTypeA = false;  // flag_ec3_extension_type_a
        std::optional<int> complexityIndexTypeA;
        std::size_t addbsiePosition = 0;  // bit offset of the addbsie flag from the frame's first byte
    };

    // The first frame at the start of `bytes` (sync word 0x0B77, bitstream id 11...16); none when
    // the bytes do not hold a whole E-AC-3 bitstream information section.
    static std::optional<FrameInfo> parseFrame(const std::uint8_t* bytes, std::size_t size);
    // Whether any E-AC-3 frame of a packet (frames laid end to end) signals JOC: true, false, or
    // none when no frame could be read.
    static std::optional<bool> packetSignalsJOC(const std::uint8_t* bytes, std::size_t size);

    EAC3JOCSignal() = delete;
};

}  // namespace halvex

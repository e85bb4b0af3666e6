#pragma once
// Rewrites HEVC video packets of a Dolby Vision profile 7 stream so that they play as profile 8.1:
// every RPU is converted (our Dovi library, conversion to 8.1) and the enhancement-layer NAL units
// (type 63) are dropped. The producer's pump applies it per packet when the codec route asks for it;
// the conversion probe applies it to a whole source. Stateless; any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "HalvexEngine/decode/VideoNALFraming.h"

struct AVPacket;

namespace halvex {

class DoviRpuConverter {
public:
    // The enhancement-layer type ("FEL" or "MEL") of the first RPU of the packet whose header
    // carries one; nothing otherwise. Any length size or Annex-B.
    static std::optional<std::string> enhancementLayerType(const AVPacket& packet, VideoNALFraming framing);

    // Converts the packet in place. Untouched with result true: an empty packet or one of 4 bytes or
    // less, a length-prefixed framing other than 4 bytes, a packet with neither RPU nor type-63 unit.
    // Otherwise the payload is rebuilt (4-byte start codes or 4-byte lengths, as the framing) in a new
    // FFmpeg buffer with zeroed padding: type-63 units dropped, each RPU replaced by its converted form.
    // An RPU that fails to parse, convert or write is dropped and the result is false (the rest of the
    // packet is kept). When the new buffer cannot be allocated the packet stays as it was: false.
    static bool convertPacketToProfile81(AVPacket& packet, VideoNALFraming framing);

    // The NAL units held in an hvcC record, in order: at least 24 bytes and a non-zero array count
    // (byte 22); from byte 23, arrays of a type byte and a 16-bit unit count, each unit a 16-bit length
    // and its bytes. A zero length or a unit past the end stops the walk (the units so far are kept).
    static std::vector<std::vector<std::uint8_t>> hvcCParameterSets(std::span<const std::uint8_t> hvcC);

    DoviRpuConverter() = delete;
};

}  // namespace halvex

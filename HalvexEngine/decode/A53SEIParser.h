#pragma once
// Finds ATSC A/53 caption data in compressed H.264 and HEVC packets: user-data SEI messages
// registered under ITU-T T.35 with the identifier "GA94". Untrusted bytes: every read is bounded by
// the buffer, truncated units and messages end the parse with what was found. Pure; any thread.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "HalvexEngine/decode/CCDataParser.h"
#include "HalvexEngine/decode/VideoNALFraming.h"

namespace halvex {

class A53SEIParser {
public:
    enum class CodecKind { h264, hevc };

    // The caption triplets of every A/53 message in the packet, in packet order.
    static std::vector<CCDataParser::CCTriplet> extractCCData(const std::uint8_t* bytes, std::size_t length,
                                                              CodecKind codec, VideoNALFraming framing);

    A53SEIParser() = delete;
};

}  // namespace halvex

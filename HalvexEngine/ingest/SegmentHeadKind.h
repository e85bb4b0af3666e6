#pragma once
// What the first bytes of a fetched HLS segment say it is, and the test that says it. Shared by
// the live reader, the VOD reader and the carriage probe. Pure value code; any thread.
#include <cstdint>
#include <span>

namespace halvex {

enum class SegmentHeadKind { mpegTransportStream, rawADTS, id3Tagged, other };

// Looks at the first three bytes at most: 0x47 is a transport stream; 0xFF with a second byte
// whose bits under 0xF6 read 0xF0 is ADTS; "ID3" is ID3-tagged (packed audio); anything else,
// including nothing at all and a lone 0xFF, is other.
SegmentHeadKind classifySegmentHead(std::span<const std::uint8_t> data);

}  // namespace halvex

#pragma once
// The program-clock timestamp of an HLS packed-audio segment: the ID3v2 (2.3 or 2.4) PRIV frame
// "com.apple.streaming.transportStreamTimestamp" carrying the 33-bit MPEG-2 presentation time
// (90 kHz) of the first audio frame. Pure value code; any thread.
#include <cstdint>
#include <optional>
#include <span>

namespace halvex {

// Reads at most the first 4,096 bytes. Nothing when the tag is missing, of another version,
// unsynchronised or malformed, or holds no such frame inside those bytes.
std::optional<std::int64_t> transportStreamTimestamp(std::span<const std::uint8_t> data);

}  // namespace halvex

#pragma once
// Annex-B byte streams (parameter sets behind start codes) split and described: the configuration
// record preparation reads extradata through these before it asks the MP4 muxer to build a record.
// The bytes come from the source and are untrusted; every function reads within the given span and
// never faults on any input. Pure functions; any thread.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace halvex {

struct NALFraming {
    using Bytes = std::vector<std::uint8_t>;

    // At least 4 bytes beginning 00 00 01 or 00 00 00 01.
    static bool startsWithAnnexBStartCode(std::span<const std::uint8_t> bytes);
    // The units between 00 00 01 start codes, trailing zero bytes trimmed (so a 4-byte start code
    // leaves nothing behind), empty units dropped.
    static std::vector<Bytes> annexBUnits(std::span<const std::uint8_t> bytes);
    // The VPS, SPS and PPS units, each behind 00 00 01, when the stream carries others beside them
    // (so there is something to drop) and at least one SPS; none otherwise.
    static std::optional<Bytes> hevcParameterSetsAnnexB(std::span<const std::uint8_t> bytes);
    // "VPS×1 (24 B), SPS×1 (40 B), ...": per HEVC NAL type in order of first appearance, its units
    // and their bytes (for logs).
    static std::string summary(std::span<const std::uint8_t> bytes);
};

}  // namespace halvex

#pragma once
// One subtitle packet kept by a packet store: its time and payload copied out of the demuxed
// packet (for PGS, one assembled display set). Plain value; safe to copy between threads.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvex {

struct StoredSubtitlePacket {
    double ptsSeconds = 0;        // pts × stream time base
    double durationSeconds = 0;   // duration × time base; 0 when that is negative
    std::int32_t flags = 0;       // FFmpeg packet flags; ORed over an assembled display set
    std::vector<std::uint8_t> payload;
    std::optional<std::string> webvttSettings;  // the WebVTT cue-settings side data; none for PGS sets
    std::uint64_t sequence = 0;   // the store's append counter when stored; strictly increasing from 1

    bool operator==(const StoredSubtitlePacket&) const = default;
};

}  // namespace halvex

#pragma once
// HDR10+ detection: dynamic metadata travels per frame, so a container probe cannot see it. The
// per-packet test reads packet side data and, for H.264, HEVC and AV1, the bitstream (SEI messages and
// metadata OBUs), and accepts only ITU-T T.35 payloads that are well formed by SMPTE ST 2094-40 (our
// own reader: FFmpeg 5.1 has no public T.35 parser). The scan runs the test over the first video
// packets of an opened source, bounded by packets, bytes and wall-clock time; the probe uses it, and
// the remux pump uses the per-packet test until its first hit. Stateless; any thread.
#include <cstdint>
#include <optional>
#include <span>

#include "HalvexEngine/decode/VideoNALFraming.h"
#include "HalvexEngine/model/HDR10PlusDetectionOptions.h"

struct AVPacket;

namespace platform {
class Clock;
}

namespace halvex {

class RepairedPacketSource;

enum class HDR10PlusScanOutcome { invalidStream, found, packetLimit, byteLimit, timeBudget, endOfStream, badPacket };

struct HDR10PlusScanResult {
    HDR10PlusScanOutcome outcome = HDR10PlusScanOutcome::invalidStream;
    int packets = 0;         // video packets inspected
    std::int64_t bytes = 0;  // their payload bytes
    bool operator==(const HDR10PlusScanResult&) const = default;
};

// Scans the stream at `streamIndex` (the source's best video stream) from the source's next packet
// on: every other stream is discarded at the source. Time runs on `clock` (uptime). A read failure
// ends the scan as endOfStream.
HDR10PlusScanResult scanForHDR10Plus(RepairedPacketSource& source, int streamIndex, const HDR10PlusDetectionOptions& options);
HDR10PlusScanResult scanForHDR10Plus(RepairedPacketSource& source, int streamIndex, const HDR10PlusDetectionOptions& options,
                                     const platform::Clock& clock);

// The per-packet test. `codecID` is FFmpeg's; `framing` is the stream's NAL framing (Annex-B or a
// length size of 1 to 4 for the bitstream path of H.264 and HEVC; none disables that path).
bool packetCarriesHDR10Plus(const AVPacket& packet, int codecID, std::optional<VideoNALFraming> framing);

// The T.35 test alone, on a user-data payload that begins with its country code.
bool isHDR10PlusT35Payload(std::span<const std::uint8_t> payload);

}  // namespace halvex

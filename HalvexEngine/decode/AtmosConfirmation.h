#pragma once
// Settles whether an E-AC-3 track carries Dolby Atmos (joint object coding) by decoding a few of
// its packets: a track is confirmed when a frame decodes and its bitstream signals JOC. FFmpeg 5.1
// reports no Atmos profile, so the signal is read from each fed packet (EAC3JOCSignal) and stands
// for the profile later libavcodec versions set on the codec context.
//
// confirmEAC3JOC is synchronous and blocking: run it off the main thread. It takes the demuxer's
// access lock only around each packet pull and leaves the demuxer reading only the scanned stream,
// positioned after the packets it read; the caller closes or repositions the demuxer.
#include <cstdint>
#include <optional>

namespace halvex {

class Demuxer;

enum class JOCScanOutcome {
    streamMissing,       // index out of range, no stream or codec parameters, or not audio
    notEAC3,             // audio of another codec
    decoderUnavailable,  // no E-AC-3 decoder, or it could not be set up
    decoded,             // at least one frame decoded (with or without Atmos)
    packetBudgetSpent,   // packet limit or read-attempt cap reached before any frame decoded
    byteBudgetSpent,     // byte limit reached before any frame decoded
    timeBudgetSpent,     // time budget ran out before any frame decoded
    endOfStream,         // the source ended before any frame decoded
    readFailed,          // a packet read failed before any frame decoded
};

struct JOCScanResult {
    JOCScanOutcome outcome = JOCScanOutcome::streamMissing;
    std::int64_t packetsFed = 0;
    std::int64_t bytesFed = 0;
    std::optional<std::int32_t> lastProfile;  // after the last decoded frame; none before any
    bool operator==(const JOCScanResult&) const = default;

    // Decoded with the Atmos profile.
    bool confirmsAtmos() const;
};

JOCScanResult confirmEAC3JOC(Demuxer& demuxer, std::int32_t streamIndex, std::int64_t maxPackets, std::int64_t maxBytes,
                             double timeBudget);

}  // namespace halvex

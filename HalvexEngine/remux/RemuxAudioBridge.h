#pragma once
// What the segment producer needs of the engine's AudioBridge, the decoder + re-encoder that turns
// audio the MP4 muxer cannot carry into FLAC or E-AC-3: packets in, encoded packets out. The
// AudioBridge of the audio pipeline implements this interface; the remux session hands it to the
// producer in its AudioConfig.
//
// Threads: feed, drainAtEOF and noteLiveTimelineJump run on the pump thread, one call at a time; the
// bridge guards its own state (its op lock) against the session's close. Packets handed out are
// owned by the caller (PacketHandle), with timestamps in the bridge's input time base.
#include <string>
#include <vector>

#include "HalvexEngine/diagnostics/PacketHandle.h"

struct AVPacket;

namespace halvex {

class RemuxAudioBridge {
public:
    virtual ~RemuxAudioBridge() = default;

    // Decodes one source packet (borrowed), resamples it and encodes whole frames: the encoded
    // packets, possibly none. Throws a platform::Error on a decode or encode failure.
    virtual std::vector<PacketHandle> feed(const AVPacket& packet) = 0;
    // Flushes decoder and encoder at the end of the source: the remaining encoded packets.
    virtual std::vector<PacketHandle> drainAtEOF() = 0;
    // Moves the encoder's output timeline by a signed number of seconds, so its output follows a
    // rebased audio timeline.
    virtual void noteLiveTimelineJump(double seconds) = 0;
    // One line of the bridge's counters (packets fed, frames decoded, packets emitted) and last errors.
    virtual std::string feedStatsDescription() const = 0;
};

}  // namespace halvex

#pragma once
// What the segment producer and the remux session need of the engine's AudioBridge, the decoder +
// re-encoder that turns audio the MP4 muxer cannot carry into FLAC or E-AC-3: packets in, encoded
// packets out. The AudioBridge of the audio pipeline (HalvexEngine/audio/AudioBridge.h) implements
// this interface; the remux session hands it to the producer in its AudioConfig.
//
// Threads: feed, drainAtEOF and noteLiveTimelineJump run on the pump thread, one call at a time;
// reset runs on the session's restart thread. The bridge serialises them itself (its op lock), also
// against the session's close. Packets handed out are new packets owned by the caller
// (PacketHandle), stamped in the encoder's time base (the AudioConfig's inputTimeBase).
#include <string>
#include <vector>

#include "HalvexEngine/ffmpeg/PacketHandle.h"

struct AVPacket;

namespace halvex {

class RemuxAudioBridge {
public:
    virtual ~RemuxAudioBridge() = default;

    // Decodes one source packet (borrowed; its timestamps in the source stream's time base),
    // resamples it and encodes whole frames: the encoded packets, possibly none. A packet the decoder
    // refuses as invalid is counted and dropped; throws a platform::Error when the decoder or the
    // encoder fails otherwise (the packets of that call are freed).
    virtual std::vector<PacketHandle> feed(const AVPacket& packet) = 0;
    // Flushes decoder and encoder at the end of the source: the remaining encoded packets. A second
    // call before reset() returns nothing.
    virtual std::vector<PacketHandle> drainAtEOF() = 0;
    // Drops everything buffered and anchors the output timeline to the next fed packet; after a
    // drain it first rebuilds the flushed encoder. Called after every repositioning of the source.
    virtual void reset() = 0;
    // Moves the encoder's output timeline forward by a gap of the live source, in seconds; a value
    // that is not positive changes nothing.
    virtual void noteLiveTimelineJump(double seconds) = 0;
    // One line of the bridge's counters (packets fed, frames decoded, packets emitted) and last errors.
    virtual std::string feedStatsDescription() const = 0;
};

}  // namespace halvex

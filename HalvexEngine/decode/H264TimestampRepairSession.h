#pragma once
// The protocol between the demuxer and a timestamp-repair session of its best video stream. The
// demuxer creates at most one session per open (through DemuxerRepairHooks) and drives it under its
// access lock, never from two threads at once:
//
//   read:   take nextReadyPacket() first; when there is none, read a packet from the container; at
//           the end of the source call finishInput() and take nextReadyPacket() again; otherwise
//           offer() the packet: when the session took it, loop (checking the caller's
//           cancellation), else hand the packet out (its timestamps may have been rewritten).
//   seek:   call reset() after every seek.
//   settle: before playback the demuxer may read and offer packets until isSettled() is true,
//           calling finishInput() at the end of the source and putBack() for the first packet the
//           session did not take.
//
// Packets are FFmpeg packets owned through PacketHandle: a packet the session takes is its own until
// nextReadyPacket() hands it out or reset() (or the session's release) frees it; the session never
// frees a packet it did not take and never hands a packet out twice. Packets of other streams pass
// through the session too, so their order relative to held-back video is kept.
#include <cstdint>
#include <optional>
#include <string>

#include "HalvexEngine/ffmpeg/PacketHandle.h"

namespace halvex {

class H264TimestampRepairSession {
public:
    virtual ~H264TimestampRepairSession() = default;

    // The session has left its sampling phase and holds nothing back for sampling.
    virtual bool isSettled() const = 0;
    // How far repaired timestamps lie from the container's index timestamps (the demuxer adds it to
    // keyframe times read from the index); nothing when timestamps are not moved as a whole.
    virtual std::optional<std::int64_t> timestampShift() const = 0;
    // True: the session took the packet (`packet` is left null) and will release it later. False:
    // the caller keeps it, possibly with rewritten timestamps.
    virtual bool offer(PacketHandle& packet) = 0;
    // The next packet the session releases, in the order it took them; null when none is ready.
    virtual PacketHandle nextReadyPacket() = 0;
    // Returns a packet to the front of the release queue.
    virtual void putBack(PacketHandle packet) = 0;
    // The source has ended: a session still sampling decides now, then releases what it holds.
    virtual void finishInput() = 0;
    // After a seek: frees everything held and restarts the per-sequence state.
    virtual void reset() = 0;
    // "sampling", "healthy", "repair ...", "inconclusive (...)", "stopped (...)": for diagnostics.
    virtual std::string verdictDescription() const = 0;
};

}  // namespace halvex

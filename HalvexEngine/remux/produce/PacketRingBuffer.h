#pragma once
// The last stretch of a live source's demuxed packets, kept on disk so the software playback host
// can offer a rewind window (DVR) and scrub stills over a live stream without holding packets in
// memory. The host appends every video and audio packet with its presentation time in seconds; the
// ring keeps the packets of the last `windowSeconds` behind the newest one, always starting the kept
// stretch at a video keyframe (the newest one already outside the window, so it may hold somewhat
// more than the window), and stores each payload in a file of its own ("pkt-<n>.bin" in the scratch
// directory, written to a temporary name and renamed). Readers address packets by a sequence number
// that stays valid while the packet is in the window; one below the window's first names a packet
// that has left it.
//
// Shared between the host's reading thread and its seek and still threads: every call is
// thread-safe. One lock guards the index; file writes, reads (memory-mapped) and deletions run
// outside it, so a slow disk blocks no reader, and a packet evicted between its lookup and its read
// simply reads as missing. The host creates the scratch directory and calls close() when it stops;
// releasing the ring deletes nothing.
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "HalvexEngine/remux/produce/SegmentData.h"

namespace halvex {

class PacketRingBuffer {
public:
    struct Entry {
        double pts = 0;  // seconds
        bool isKeyframe = false;
        bool isVideo = false;
        std::filesystem::path fileURL;
        std::int64_t byteCount = 0;
        bool operator==(const Entry&) const = default;
    };
    // An entry without its file, for planning a read.
    struct IndexEntry {
        double pts = 0;
        bool isKeyframe = false;
        bool isVideo = false;
        bool operator==(const IndexEntry&) const = default;
    };
    struct Packet {
        double pts = 0;
        bool isKeyframe = false;
        bool isVideo = false;
        SegmentData bytes;  // the payload, mapped from its file
        bool operator==(const Packet&) const = default;
    };

    PacketRingBuffer(std::filesystem::path scratch, double windowSeconds);
    PacketRingBuffer(const PacketRingBuffer&) = delete;
    PacketRingBuffer& operator=(const PacketRingBuffer&) = delete;

    // Stores the payload in its own file and indexes it, then trims the window. `isKeyframe` is set
    // by the host for video keyframes only. Throws std::system_error when the file cannot be
    // written; the ring is then unchanged.
    void append(std::span<const std::uint8_t> data, bool isKeyframe, bool isVideo, double pts);
    // The packet of a sequence number while it is in the window and its file reads; else nothing.
    std::optional<Packet> packet(std::int64_t sequence) const;
    // The newest keyframe at or before `atOrBefore` seconds; nothing when there is none.
    std::optional<std::int64_t> keyframe(double atOrBefore) const;
    std::optional<std::int64_t> oldestKeyframe() const;
    // The video packets a still at `around` seconds needs: from the newest keyframe at or before it
    // through `videoPacketsAfter` video packets past the first one at or after it. Nothing when no
    // keyframe precedes it, the keyframe is more than `maxKeyframeLead` seconds before it, the run
    // would span more than `maxPackets` entries, the window does not reach the time yet, or the
    // first packet read is no keyframe.
    std::optional<std::vector<Packet>> videoPackets(int maxPackets, int videoPacketsAfter, double around,
                                                    double maxKeyframeLead) const;
    // Empties the ring and deletes the scratch directory in the background (failures ignored).
    // Once; a second call does nothing.
    void close();

    // The window's first sequence number and its length (entries).
    std::int64_t firstSequence() const;
    std::int64_t count() const;

private:
    std::vector<std::filesystem::path> trimLocked();

    const std::filesystem::path scratch_;
    const double windowSeconds_;
    mutable std::mutex lock_;
    std::deque<Entry> entries_;  // oldest first; entry i has sequence firstSeq_ + i
    std::int64_t firstSeq_ = 0;
    std::int64_t counter_ = 0;
    double edge_;
    bool closed_ = false;
};

}  // namespace halvex

#pragma once
// The #511 repair session of a Matroska H.264 stream whose block timestamps are in coding order:
// samples the first packets, proves the pattern (H264MatroskaSlotPermutation::evaluate) and then
// gives every picture the presentation slot of its own display rank within its coded video
// sequence. A picture's slot may lie ahead of its decode position, so packets wait in a look-ahead
// queue (at most 95 entries or 8 MiB) until their slot has been seen. Only PTS change; DTS stay.
// Created by the demuxer through DemuxerRepairHooks when the composition-offset session does not
// apply; see H264TimestampRepairSession for the protocol. Not thread-safe.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "HalvexEngine/decode/H264TimestampRepairSession.h"
#include "HalvexEngine/remux/repair/H264MatroskaSlotPermutation.h"
#include "HalvexEngine/remux/repair/H264PictureOrderReader.h"

struct AVStream;

namespace halvex {

class H264MatroskaSlotPermutationSession final : public H264TimestampRepairSession {
public:
    enum class Phase { sampling, permuting, off };

    struct Entry {
        PacketHandle packet;
        bool isPicture = false;
        std::optional<std::int64_t> pictureOrderCount;
        std::optional<std::int64_t> rank;
        std::uint64_t sequenceGeneration = 0;  // the sequence the rank belongs to
    };

    static constexpr std::size_t sampleLimit = 12;
    static constexpr std::size_t pendingBytesLimit = 8388607;  // sampling decides above this
    static constexpr std::size_t pendingEntriesLimit = 94;     // sampling decides with more pending before a packet
    static constexpr std::size_t lookaheadEntriesCeiling = 95;
    static constexpr std::size_t lookaheadBytesCeiling = 8388608;

    // None unless the format name (split at commas) names "matroska", the stream is H.264 with a
    // video_delay above 0, and a picture-order reader can be made.
    static std::unique_ptr<H264MatroskaSlotPermutationSession> make(const AVStream& stream, int streamIndex,
                                                                    std::string_view formatName);

    bool isSettled() const override { return phase_ != Phase::sampling; }
    std::optional<std::int64_t> timestampShift() const override { return std::nullopt; }
    bool offer(PacketHandle& packet) override;
    PacketHandle nextReadyPacket() override;
    void putBack(PacketHandle packet) override;
    void finishInput() override;
    void reset() override;
    std::string verdictDescription() const override { return verdictDescription_; }

    Phase phase() const { return phase_; }
    const std::optional<H264MatroskaSlotPermutation::Sequence>& sequence() const { return sequence_; }

private:
    H264MatroskaSlotPermutationSession(int streamIndex, int videoDelay, std::unique_ptr<H264PictureOrderReader> reader);
    void decide();
    void rankEntry(Entry& entry);
    void drain();
    void releaseAllPending();
    std::size_t packetBytes(const Entry& entry) const;

    Phase phase_ = Phase::sampling;
    int streamIndex_;
    int videoDelay_;
    std::unique_ptr<H264PictureOrderReader> reader_;
    std::vector<H264MatroskaSlotPermutation::Sample> samples_;
    std::deque<Entry> pending_;
    std::deque<PacketHandle> ready_;
    std::size_t pendingBytes_ = 0;
    std::optional<H264MatroskaSlotPermutation::Sequence> sequence_;
    std::string verdictDescription_ = "sampling";
};

}  // namespace halvex

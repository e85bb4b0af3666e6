#pragma once
// The #409 repair session of an MP4/MOV H.264 stream: holds the first packets back, samples their
// timestamps and picture order counts and decides (H264CompositionOffsetRepair::evaluate) whether the
// B-frame pictures lost their composition offsets. When they did, every later picture's PTS and DTS
// are rebuilt from its POC; when the stream is healthy and starts exactly on the container's start,
// later packets are handed to the partial-offset session; any doubt leaves the stream untouched.
// Created by the demuxer through DemuxerRepairHooks; see H264TimestampRepairSession for the driving
// protocol. Not thread-safe: the demuxer calls it under its access lock.
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "HalvexEngine/decode/H264TimestampRepairSession.h"
#include "HalvexEngine/remux/repair/H264CompositionOffsetRepair.h"
#include "HalvexEngine/remux/repair/H264PartialCompositionRepairSession.h"
#include "HalvexEngine/remux/repair/H264PictureOrderReader.h"

struct AVStream;

namespace halvex {

class H264CompositionOffsetRepairSession final : public H264TimestampRepairSession {
public:
    enum class Phase { sampling, repairing, off };

    static constexpr std::size_t sampleLimit = 12;
    static constexpr std::size_t heldBytesLimit = 8388608;
    static constexpr std::size_t heldPacketsLimit = 95;

    // None unless the format name (split at commas) names "mov" or "mp4", the stream is H.264 with a
    // video_delay of at least 1, and a picture-order reader can be made. `firstIndexTimestamp` is the
    // timestamp of the stream's first index entry (noTimestamp without entries).
    static std::unique_ptr<H264CompositionOffsetRepairSession> make(const AVStream& stream, int streamIndex,
                                                                    std::string_view formatName,
                                                                    std::int64_t firstIndexTimestamp);

    bool isSettled() const override { return phase_ != Phase::sampling; }
    std::optional<std::int64_t> timestampShift() const override;
    bool offer(PacketHandle& packet) override;
    PacketHandle nextReadyPacket() override;
    void putBack(PacketHandle packet) override;
    void finishInput() override;
    void reset() override;
    std::string verdictDescription() const override { return verdictDescription_; }

    Phase phase() const { return phase_; }
    bool monitorsPartialOffsets() const { return monitorsPartialOffsets_; }
    const H264CompositionOffsetRepair::Rewriter* rewriter() const { return rewriter_ ? &*rewriter_ : nullptr; }
    const H264PartialCompositionRepairSession* partialRepairCandidate() const { return partialRepairCandidate_.get(); }

private:
    struct Held {
        PacketHandle packet;
        std::optional<std::int64_t> pictureOrderCount;
    };
    H264CompositionOffsetRepairSession(int streamIndex, int videoDelay, std::int64_t streamStartTime,
                                       std::int64_t ladderStart, std::unique_ptr<H264PictureOrderReader> reader,
                                       std::unique_ptr<H264PartialCompositionRepairSession> candidate);
    void decide();
    void rewrite(AVPacket& packet, std::int64_t pictureOrderCount);

    Phase phase_ = Phase::sampling;
    int streamIndex_;
    int videoDelay_;
    std::int64_t streamStartTime_;
    std::int64_t ladderStart_;
    std::unique_ptr<H264PictureOrderReader> reader_;
    std::optional<H264CompositionOffsetRepair::Rewriter> rewriter_;
    std::unique_ptr<H264PartialCompositionRepairSession> partialRepairCandidate_;
    bool monitorsPartialOffsets_ = false;
    std::vector<H264CompositionOffsetRepair::Sample> samples_;
    std::deque<Held> held_;
    std::size_t heldBytes_ = 0;
    std::string verdictDescription_ = "sampling";
};

}  // namespace halvex

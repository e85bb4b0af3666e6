/*
 * Holds back the packets of a Matroska H.264 stream until the slot pattern is proved or ruled out,
 * then rewrites PTS from the ladder of slots seen so far. Packets enter a pending queue and leave
 * through a ready queue in arrival order, with other streams' packets kept in their place between
 * the pictures. A verdict other than permute, a broken ladder or an overgrown queue releases what
 * is pending with its own PTS and switches the session off for good. After that, offered packets
 * stay with the caller.
 */
#include "HalvexEngine/remux/repair/H264MatroskaSlotPermutationSession.h"

#include "HalvexEngine/decode/FormatNames.h"
#include "HalvexEngine/log/EngineLog.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace halvex {

std::unique_ptr<H264MatroskaSlotPermutationSession> H264MatroskaSlotPermutationSession::make(const AVStream& stream,
                                                                                             int streamIndex,
                                                                                             std::string_view formatName) {
    const AVCodecParameters& parameters = *stream.codecpar;
    if (!formatNameListContains(formatName, "matroska")) return nullptr;
    if (parameters.codec_id != AV_CODEC_ID_H264 || parameters.video_delay <= 0) return nullptr;
    auto reader = H264PictureOrderReader::make(parameters, stream.time_base);
    if (!reader) return nullptr;
    // The constructor is private, so std::make_unique cannot reach it.
    return std::unique_ptr<H264MatroskaSlotPermutationSession>(
        new H264MatroskaSlotPermutationSession(streamIndex, parameters.video_delay, std::move(reader)));
}

H264MatroskaSlotPermutationSession::H264MatroskaSlotPermutationSession(int streamIndex, int videoDelay,
                                                                       std::unique_ptr<H264PictureOrderReader> reader)
    : streamIndex_(streamIndex), videoDelay_(videoDelay), reader_(std::move(reader)) {}

// The same measure is used when an entry joins and when it leaves, which keeps `pendingBytes_`
// balanced. A missing or negative size counts as 0.
std::size_t H264MatroskaSlotPermutationSession::packetBytes(const Entry& entry) const {
    return static_cast<std::size_t>(entry.packet && entry.packet->size > 0 ? entry.packet->size : 0);
}

void H264MatroskaSlotPermutationSession::rankEntry(Entry& entry) {
    if (!entry.isPicture || !sequence_) return;
    const AVPacket& packet = *entry.packet;
    // A packet without PTS has no slot and so counts as having no readable picture order.
    const auto poc = packet.pts == AV_NOPTS_VALUE ? std::nullopt : entry.pictureOrderCount;
    entry.rank = sequence_->rank(packet.pts, poc, (packet.flags & AV_PKT_FLAG_KEY) != 0);
    // Read after the call to `rank`, which raises the generation when this picture opens a
    // sequence.
    entry.sequenceGeneration = sequence_->generation;
}

// True means the packet has been taken, and it comes back through `nextReadyPacket`. False, once
// the session is off, leaves it with the caller.
bool H264MatroskaSlotPermutationSession::offer(PacketHandle& packet) {
    const bool isPicture = packet->stream_index == streamIndex_;
    switch (phase_) {
        case Phase::sampling: {
            std::optional<std::int64_t> poc;
            if (isPicture) {
                poc = reader_->pictureOrderCount(*packet);
                samples_.push_back({packet->dts, packet->pts, poc.value_or(-1), (packet->flags & AV_PKT_FLAG_KEY) != 0});
            }
            const std::size_t pendingBefore = pending_.size();
            // The picture order count stays with the entry, so `decide` can rank the waiting
            // pictures later without running the parser over them twice.
            Entry entry{std::move(packet), isPicture, poc, std::nullopt, 0};
            pendingBytes_ += packetBytes(entry);
            pending_.push_back(std::move(entry));
            bool regressed = false;
            if (samples_.size() >= 2) {
                const auto& newer = samples_.back();
                const auto& older = samples_[samples_.size() - 2];
                regressed = newer.pts != AV_NOPTS_VALUE && older.pts != AV_NOPTS_VALUE && newer.pts < older.pts;
            }
            // A PTS that falls settles the verdict early, so a healthy stream need not wait for 12
            // pictures. The other limits bound the wait when few pictures arrive among many other
            // packets.
            if (samples_.size() >= sampleLimit || pendingBytes_ > pendingBytesLimit || pendingBefore > pendingEntriesLimit ||
                regressed) {
                decide();
            }
            return true;
        }
        case Phase::permuting: {
            Entry entry{std::move(packet), isPicture, std::nullopt, std::nullopt, 0};
            // The packet has just been moved into the entry, so it is read from there.
            if (isPicture) entry.pictureOrderCount = reader_->pictureOrderCount(*entry.packet);
            rankEntry(entry);
            pendingBytes_ += packetBytes(entry);
            pending_.push_back(std::move(entry));
            drain();
            return true;
        }
        case Phase::off:
            return false;
    }
    return false;
}

void H264MatroskaSlotPermutationSession::releaseAllPending() {
    for (auto& entry : pending_) ready_.push_back(std::move(entry.packet));
    pending_.clear();
    pendingBytes_ = 0;
}

void H264MatroskaSlotPermutationSession::decide() {
    using Kind = H264MatroskaSlotPermutation::Verdict::Kind;
    const auto verdict = H264MatroskaSlotPermutation::evaluate(samples_, videoDelay_);
    const std::string count = std::to_string(samples_.size());
    const std::string index = std::to_string(streamIndex_);
    switch (verdict.kind) {
        case Kind::permute: {
            verdictDescription_ = "permute pocStep=" + std::to_string(verdict.pocStep);
            phase_ = Phase::permuting;
            // The sequence has to exist before the waiting entries are ranked, because `rankEntry`
            // does nothing without it. Ranking in queue order rebuilds the ladder from the first
            // sampled keyframe.
            sequence_.emplace();
            sequence_->pocStep = verdict.pocStep;
            sequence_->videoDelay = videoDelay_;
            const auto first = samples_.empty() ? 0 : samples_.front().pts;
            const auto last = samples_.empty() ? 0 : samples_.back().pts;
            EngineLog::emit("[Demuxer] #511 Matroska H.264 slots in coding order confirmed on stream " + index + ": " +
                                verdictDescription_ + " samples=" + count + " slots=" + std::to_string(first) + "..." +
                                std::to_string(last),
                            EngineLog::Category::demux);
            for (auto& entry : pending_) rankEntry(entry);
            samples_.clear();
            drain();
            return;
        }
        case Kind::healthy:
            verdictDescription_ = "healthy";
            break;
        case Kind::inconclusive:
            verdictDescription_ = "inconclusive (" + verdict.reason + ")";
            EngineLog::emit("[Demuxer] #511 Matroska slot probe on stream " + index + " left the stream untouched: " +
                                verdict.reason + " (samples=" + count + ")",
                            EngineLog::Category::demux);
            break;
    }
    // Healthy and inconclusive streams both end here, with their packets released unchanged.
    phase_ = Phase::off;
    releaseAllPending();
    samples_.clear();
}

// Only the head of the queue may leave, which preserves decode order. With slots 0, 40, 80, 120,
// 160 and ranks 0, 4, 2, 1, 3, the second picture waits until the fifth slot is known. It then
// gets 160, and the next three get 80, 40 and 120.
void H264MatroskaSlotPermutationSession::drain() {
    while (!pending_.empty()) {
        Entry& entry = pending_.front();
        if (entry.rank) {
            // A rank of an earlier sequence can no longer be served: that picture keeps its own slot.
            const bool current = sequence_ && entry.sequenceGeneration == sequence_->generation;
            if (current) {
                // The slot for this rank has not arrived yet, so this entry and those behind it
                // wait.
                if (*entry.rank < 0 || *entry.rank >= static_cast<std::int64_t>(sequence_->slots.size())) break;
                entry.packet->pts = sequence_->slots[static_cast<std::size_t>(*entry.rank)];
            }
        }
        // The size has to be taken before the move below empties the entry.
        pendingBytes_ -= std::min(pendingBytes_, packetBytes(entry));
        ready_.push_back(std::move(entry.packet));
        pending_.pop_front();
    }
    // Checked after the loop, so pictures whose slot is already known are still repaired before
    // the session stops.
    std::optional<std::string> reason;
    if (sequence_ && sequence_->brokenReason) {
        reason = sequence_->brokenReason;
    } else if (pending_.size() > lookaheadEntriesCeiling || pendingBytes_ >= lookaheadBytesCeiling) {
        reason = "the lookahead outgrew its ceiling";
    }
    if (!reason) return;
    const int repaired = sequence_ ? sequence_->repairedPictures : 0;
    EngineLog::emit("[Demuxer] #511 Matroska slot permutation stopped on stream " + std::to_string(streamIndex_) + ": " +
                        *reason + " (repaired=" + std::to_string(repaired) + ")",
                    EngineLog::Category::demux);
    verdictDescription_ = "stopped (" + *reason + ")";
    // Whatever still waits keeps its own PTS. The sequence goes last, since the repaired count is
    // read from it above.
    releaseAllPending();
    phase_ = Phase::off;
    sequence_.reset();
}

PacketHandle H264MatroskaSlotPermutationSession::nextReadyPacket() {
    if (ready_.empty()) return nullptr;
    PacketHandle packet = std::move(ready_.front());
    ready_.pop_front();
    return packet;
}

void H264MatroskaSlotPermutationSession::putBack(PacketHandle packet) {
    // Goes to the front, so the next call to `nextReadyPacket` returns it again.
    if (packet) ready_.push_front(std::move(packet));
}

// No more slots will come, so pictures still waiting for one leave with their own PTS. A short
// sample is judged first, which may still repair some of them.
void H264MatroskaSlotPermutationSession::finishInput() {
    if (phase_ == Phase::sampling) decide();
    releaseAllPending();
}

void H264MatroskaSlotPermutationSession::reset() {
    pending_.clear();
    ready_.clear();
    pendingBytes_ = 0;
    reader_->resetParser();
    // The verdict outlives a reset: only an unfinished sample starts over. A permuting session
    // keeps its step but empties the ladder, and ranks nothing until the next keyframe with
    // picture order 0.
    if (phase_ == Phase::sampling) samples_.clear();
    if (sequence_) {
        sequence_->slots.clear();
        sequence_->awaitingSequenceStart = true;
        ++sequence_->generation;
    }
}

}  // namespace halvex

/*
 * Holds packets back while it samples one H.264 stream, then either corrects timestamps in place
 * or lets packets pass. Packets of other streams are held too, so that arrival order survives.
 * offer() collects samples until a limit or a telling picture ends the phase, decide() picks the
 * next phase and rewrites what is held, and nextReadyPacket() drains the queue. The phase never
 * returns to sampling once decided; reset() drops packets and position state but keeps the
 * verdict.
 */
#include "HalvexEngine/remux/repair/H264CompositionOffsetRepairSession.h"

#include "HalvexEngine/decode/FormatNames.h"
#include "HalvexEngine/log/EngineLog.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace halvex {

// Packet timestamps are copied into samples and handed to the rewriter without translation, so
// both markers for an unset time must be the same value.
static_assert(H264CompositionOffsetRepair::noTimestamp == AV_NOPTS_VALUE);

std::unique_ptr<H264CompositionOffsetRepairSession> H264CompositionOffsetRepairSession::make(
    const AVStream& stream, int streamIndex, std::string_view formatName, std::int64_t firstIndexTimestamp) {
    const AVCodecParameters& parameters = *stream.codecpar;
    if (!(formatNameListContains(formatName, "mov") || formatNameListContains(formatName, "mp4"))) return nullptr;
    if (parameters.codec_id != AV_CODEC_ID_H264 || parameters.video_delay < 1) return nullptr;
    auto reader = H264PictureOrderReader::make(parameters, stream.time_base);
    if (!reader) return nullptr;
    std::unique_ptr<H264PartialCompositionRepairSession> candidate;
    std::int64_t lead = 0;
    // The lead is the gap between the container's start and the first index entry: start 1024 and
    // entry 0 give 1024. Without both times, or on overflow, there is no candidate and a healthy
    // stream is simply left alone.
    if (stream.start_time != AV_NOPTS_VALUE && firstIndexTimestamp != AV_NOPTS_VALUE &&
        !__builtin_sub_overflow(stream.start_time, firstIndexTimestamp, &lead)) {
        candidate = H264PartialCompositionRepairSession::make(stream, streamIndex, lead);
    }
    // The constructor is private, which rules out std::make_unique.
    return std::unique_ptr<H264CompositionOffsetRepairSession>(new H264CompositionOffsetRepairSession(
        streamIndex, parameters.video_delay, stream.start_time, firstIndexTimestamp, std::move(reader),
        std::move(candidate)));
}

H264CompositionOffsetRepairSession::H264CompositionOffsetRepairSession(
    int streamIndex, int videoDelay, std::int64_t streamStartTime, std::int64_t ladderStart,
    std::unique_ptr<H264PictureOrderReader> reader, std::unique_ptr<H264PartialCompositionRepairSession> candidate)
    : streamIndex_(streamIndex),
      videoDelay_(videoDelay),
      streamStartTime_(streamStartTime),
      ladderStart_(ladderStart),
      reader_(std::move(reader)),
      partialRepairCandidate_(std::move(candidate)) {}

// The net move of every rewritten DTS. It is never positive because evaluate() caps the shift at
// the lead: lead 1024 gives -1024 without a shift and 0 with a shift of 1024.
std::optional<std::int64_t> H264CompositionOffsetRepairSession::timestampShift() const {
    if (phase_ != Phase::repairing || !rewriter_) return std::nullopt;
    return rewriter_->plan.shift - rewriter_->plan.decodeLead;
}

// Needs rewriter_ to be set, which holds in the repairing phase. A picture the rewriter declines
// keeps both of its timestamps.
void H264CompositionOffsetRepairSession::rewrite(AVPacket& packet, std::int64_t pictureOrderCount) {
    const auto timestamps = rewriter_->rewrite(packet.dts, pictureOrderCount, (packet.flags & AV_PKT_FLAG_KEY) != 0);
    if (!timestamps) return;
    packet.pts = timestamps->first;
    packet.dts = timestamps->second;
}

// True means the packet was taken and the caller's handle is moved from; false leaves it with the
// caller, possibly with new timestamps.
bool H264CompositionOffsetRepairSession::offer(PacketHandle& packet) {
    const bool ofStream = packet->stream_index == streamIndex_;
    switch (phase_) {
        case Phase::sampling: {
            std::optional<std::int64_t> poc;
            if (ofStream) {
                // The POC is read once, in arrival order, and stored with the packet. If
                // unreadable, the sample gets -1 while the held entry stays empty, so decide()
                // will not rewrite it.
                poc = reader_->pictureOrderCount(*packet);
                samples_.push_back({packet->dts, packet->pts, poc.value_or(-1), (packet->flags & AV_PKT_FLAG_KEY) != 0});
            }
            const std::size_t heldBefore = held_.size();
            // The size has to be read before the handle is moved into the queue.
            heldBytes_ += static_cast<std::size_t>(packet->size > 0 ? packet->size : 0);
            held_.push_back({std::move(packet), poc});
            const auto& newest = samples_.empty() ? nullptr : &samples_.back();
            // A picture with two known, different timestamps already settles the question, so
            // sampling ends at once. The packet limit tests the count before this one was added:
            // sampling stops when a packet finds 95 held, which makes 96.
            const bool keepSampling =
                samples_.size() < sampleLimit && heldBytes_ < heldBytesLimit && heldBefore < heldPacketsLimit &&
                (!newest || newest->pts == AV_NOPTS_VALUE || newest->dts == AV_NOPTS_VALUE || newest->pts == newest->dts);
            if (!keepSampling) decide();
            return true;
        }
        case Phase::repairing:
            if (ofStream) {
                // Every picture of the stream goes through the reader, since its POC state builds
                // on earlier pictures.
                if (const auto poc = reader_->pictureOrderCount(*packet)) rewrite(*packet, *poc);
            }
            return false;
        case Phase::off:
            if (monitorsPartialOffsets_ && partialRepairCandidate_) return partialRepairCandidate_->offer(packet);
            return false;
    }
    return false;
}

void H264CompositionOffsetRepairSession::decide() {
    using Kind = H264CompositionOffsetRepair::Verdict::Kind;
    const auto verdict = H264CompositionOffsetRepair::evaluate(samples_, videoDelay_, streamStartTime_, ladderStart_);
    const std::string count = std::to_string(samples_.size());
    const std::string index = std::to_string(streamIndex_);
    switch (verdict.kind) {
        case Kind::inconclusive:
            verdictDescription_ = "inconclusive (" + verdict.reason + ")";
            EngineLog::emit("[Demuxer] #409 composition-offset probe on stream " + index + " left the stream untouched: " +
                                verdict.reason + " (samples=" + count + ")",
                            EngineLog::Category::demux);
            phase_ = Phase::off;
            // The reader is not used again in the off phase, and reset() touches it just in the
            // other two.
            reader_.reset();
            break;
        case Kind::repair: {
            const auto& plan = verdict.plan;
            verdictDescription_ = "repair step=" + std::to_string(plan.step) + " lead=" + std::to_string(plan.decodeLead) +
                                  " shift=" + std::to_string(plan.shift) + " pocStep=" + std::to_string(plan.pocStep);
            if (plan.cadence) {
                verdictDescription_ += " cadence=" + std::to_string(plan.cadence->numerator) + "/" +
                                       std::to_string(plan.cadence->denominator) + " phase=" +
                                       std::to_string(plan.ladderPhase) + " ladderAhead=" +
                                       std::to_string(plan.ladderOrdinalOffset);
            }
            phase_ = Phase::repairing;
            rewriter_.emplace(plan);
            // Held pictures use their stored POC because the reader has already moved past them.
            // The first sample is a keyframe with POC 0, as evaluate() demands for a repair, so it
            // anchors the new rewriter.
            for (auto& held : held_) {
                if (held.packet->stream_index == streamIndex_ && held.pictureOrderCount)
                    rewrite(*held.packet, *held.pictureOrderCount);
            }
            EngineLog::emit("[Demuxer] #409 missing H.264 composition offsets confirmed on stream " + index + ": " +
                                verdictDescription_ + " samples=" + count,
                            EngineLog::Category::demux);
            break;
        }
        case Kind::healthy: {
            verdictDescription_ = "healthy";
            if (!samples_.empty()) {
                const auto& first = samples_.front();
                // Partial monitoring needs a sample taken from the very start of the stream. With
                // first index entry 0 and start 1024, a first picture with DTS 0 and PTS 1024
                // qualifies; sampling that began again after a seek normally does not.
                if (first.isKeyframe && first.pictureOrderCount == 0 && first.dts == ladderStart_ &&
                    first.pts == streamStartTime_ && first.dts != AV_NOPTS_VALUE && first.pts != AV_NOPTS_VALUE) {
                    monitorsPartialOffsets_ = partialRepairCandidate_ != nullptr;
                }
            }
            phase_ = Phase::off;
            reader_.reset();
            break;
        }
    }
    // The held packets stay queued and leave through nextReadyPacket().
    samples_.clear();
}

// Nothing comes out while sampling, because a repair verdict would still change the timestamps.
// Held packets go before those of the partial session, which arrived later.
PacketHandle H264CompositionOffsetRepairSession::nextReadyPacket() {
    if (phase_ == Phase::sampling) return nullptr;
    if (!held_.empty()) {
        PacketHandle packet = std::move(held_.front().packet);
        held_.pop_front();
        // The minimum keeps the unsigned counter from wrapping below zero.
        heldBytes_ -= std::min(heldBytes_, static_cast<std::size_t>(packet->size > 0 ? packet->size : 0));
        return packet;
    }
    if (monitorsPartialOffsets_ && partialRepairCandidate_) return partialRepairCandidate_->nextReadyPacket();
    return nullptr;
}

// The packet returns to the front, to be the next one out. It carries no POC, so decide() cannot
// rewrite it a second time.
void H264CompositionOffsetRepairSession::putBack(PacketHandle packet) {
    if (!packet) return;
    heldBytes_ += static_cast<std::size_t>(packet->size > 0 ? packet->size : 0);
    held_.push_front({std::move(packet), std::nullopt});
}

// Input that ends early is judged on what was sampled; eight pictures or fewer cannot lead to a
// repair, but the held packets are released. decide() must run first, since it may turn on the
// partial session that is finished next.
void H264CompositionOffsetRepairSession::finishInput() {
    if (phase_ == Phase::sampling) decide();
    if (monitorsPartialOffsets_ && partialRepairCandidate_) partialRepairCandidate_->finishInput();
}

// Meant for a jump to another position. Sampling starts over, because samples from two places
// would not form one ladder. A repair keeps its plan and waits for a keyframe, since the old
// anchor belongs to another POC count.
void H264CompositionOffsetRepairSession::reset() {
    held_.clear();
    heldBytes_ = 0;
    if (partialRepairCandidate_) partialRepairCandidate_->reset();
    if (phase_ == Phase::sampling) {
        samples_.clear();
        reader_->resetParser();  // POC state of the old position would misread the new one
    } else if (phase_ == Phase::repairing) {
        rewriter_->awaitReanchor();
        reader_->resetParser();
    }
}

}  // namespace halvex

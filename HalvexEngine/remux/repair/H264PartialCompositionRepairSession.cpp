/*
 * Gives reordered H.264 pictures their missing composition offsets when PTS merely repeats DTS.
 * Within each IDR-led sequence the DTS values form a ladder, half the picture order count is the
 * display rank, and the new PTS is the ladder slot at that rank plus a fixed lead. Packets wait in
 * a pending queue until their slot is known and then move to the ready queue in arrival order.
 * Nothing is changed until a picture is seen out of order. A sequence that breaks a rule is
 * abandoned and passes through until the next IDR picture, and a real offset in the stream
 * withdraws the confirmation.
 */
#include "HalvexEngine/remux/repair/H264PartialCompositionRepairSession.h"

#include <algorithm>
#include <span>
#include <string>

#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/remux/repair/NALUnitWalker.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace halvex {

// Slots rise strictly and stay within a fixed number. `slots` and `claimed` grow together, so one
// index fits both.
bool H264PartialCompositionRepairSession::SlotLadder::append(std::int64_t timestamp) {
    if (timestamp == AV_NOPTS_VALUE || slots.size() >= maximumSlots) return false;
    if (!slots.empty() && timestamp <= slots.back()) return false;
    slots.push_back(timestamp);
    claimed.push_back(false);
    return true;
}

void H264PartialCompositionRepairSession::SlotLadder::clear() {
    slots.clear();
    claimed.clear();
}

std::unique_ptr<H264PartialCompositionRepairSession> H264PartialCompositionRepairSession::make(const AVStream& stream,
                                                                                               int streamIndex,
                                                                                               std::int64_t lead) {
    const AVCodecParameters& parameters = *stream.codecpar;
    if (lead < 1 || parameters.video_delay < 1 || parameters.video_delay > 16) return nullptr;
    auto reader = H264PictureOrderReader::make(parameters, stream.time_base);
    if (!reader) return nullptr;
    // Missing extradata becomes an empty span, whatever size is stated.
    const std::span<const std::uint8_t> extradata(parameters.extradata, parameters.extradata ? parameters.extradata_size : 0);
    const VideoNALFraming framing = VideoNALFraming::fromExtradata(false, extradata);
    return std::unique_ptr<H264PartialCompositionRepairSession>(new H264PartialCompositionRepairSession(
        streamIndex, stream.time_base.num, stream.time_base.den, lead, parameters.video_delay, framing, std::move(reader)));
}

H264PartialCompositionRepairSession::H264PartialCompositionRepairSession(int streamIndex, int timeBaseNum,
                                                                         int timeBaseDen, std::int64_t lead,
                                                                         int reorderDepth, VideoNALFraming framing,
                                                                         std::unique_ptr<H264PictureOrderReader> reader)
    : streamIndex_(streamIndex),
      timeBaseNum_(timeBaseNum),
      timeBaseDen_(timeBaseDen),
      lead_(lead),
      reorderDepth_(reorderDepth),
      framing_(framing),
      reader_(std::move(reader)) {}

bool H264PartialCompositionRepairSession::startsSequence(const AVPacket& packet) const {
    if (!(packet.flags & AV_PKT_FLAG_KEY) || !packet.data || packet.size <= 0) return false;
    bool idr = false;
    walkNALUnits(std::span<const std::uint8_t>(packet.data, static_cast<std::size_t>(packet.size)), framing_,
                 [&](std::span<const std::uint8_t> unit) {
                     // Overwritten for each unit, so the walk has to stop at the first IDR slice.
                     // A unit with the forbidden top bit set does not count.
                     idr = (unit[0] & 0x80) == 0 && (unit[0] & 0x1F) == 5;
                     return !idr;
                 });
    return idr;
}

void H264PartialCompositionRepairSession::queue(PacketHandle& packet, std::optional<int> rank, int decodeIndex) {
    // Counted before the move, which leaves `packet` empty.
    bytes_ += static_cast<std::size_t>(packet->size > 0 ? packet->size : 0);
    pending_.push_back(Entry{std::move(packet), rank, decodeIndex});
}

void H264PartialCompositionRepairSession::releasePending() {
    for (auto& entry : pending_) ready_.push_back(std::move(entry.packet));
    pending_.clear();
    bytes_ = 0;
}

// A packet may bypass the session only if nothing is ready ahead of it. Otherwise it joins the
// ready queue, so order holds. False leaves it with the caller.
bool H264PartialCompositionRepairSession::passThrough(PacketHandle& packet) {
    if (readyIndex_ < ready_.size()) {
        ready_.push_back(std::move(packet));
        return true;
    }
    return false;
}

// `confirmed_` is left alone, so the proof from one sequence carries over to the next.
void H264PartialCompositionRepairSession::resetLadder() {
    ladder_.clear();
    decodeIndex_ = 0;
    inSequence_ = false;
    sequenceReordered_ = false;
    abandoned_ = false;
}

// Counts a sequence once, however often it is called, and releases the waiting packets with their
// own PTS. Pictures repaired earlier keep their new PTS. A null `packet` means that none is in
// hand, and the result then carries no meaning.
bool H264PartialCompositionRepairSession::abandon(PacketHandle* packet) {
    if (inSequence_ && !abandoned_) {
        abandoned_ = true;
        ++abandonedSequences_;
        reason_ = reason_ == reasonConfirmed ? reasonUnprovenAfterRepair : reasonUnproven;
    }
    releasePending();
    return packet ? passThrough(*packet) : true;
}

void H264PartialCompositionRepairSession::checkBounds() {
    if (pending_.size() >= maximumPendingPackets || bytes_ > maximumPendingBytes ||
        (!confirmed_ && !sequenceReordered_ && decodeIndex_ > unprovenSequenceLimit)) {
        abandon(nullptr);
    }
}

void H264PartialCompositionRepairSession::settle() {
    // As long as every picture arrives in display order there is no evidence of lost offsets, so
    // all packets stay queued.
    if (!confirmed_ && !sequenceReordered_) return;
    while (!pending_.empty()) {
        Entry& entry = pending_.front();
        // Packets of other streams carry no rank and leave unchanged once they reach the head.
        if (!entry.rank) {
            bytes_ -= static_cast<std::size_t>(entry.packet->size > 0 ? entry.packet->size : 0);
            ready_.push_back(std::move(entry.packet));
            pending_.pop_front();
            continue;
        }
        const int r = *entry.rank;
        const int i = entry.decodeIndex;
        const auto slotCount = static_cast<int>(ladder_.slots.size());
        // A picture is never displayed more than the reorder delay behind its decode position; ahead
        // of it, a P picture leads the B pictures it references by their number, which with B-frame
        // pyramids exceeds the reorder delay, so the forward bound is the ranking window instead.
        if (r < 0 || i < 0 || i >= slotCount || i - r > reorderDepth_ || r - i > maximumLead || r > 65535) {
            abandon(nullptr);
            return;
        }
        // The ladder has not reached this rank yet. Returning here also holds the packets behind
        // it, which keeps arrival order.
        if (r >= slotCount) {
            deepestWait_ = std::max(deepestWait_, pending_.size());
            return;
        }
        std::int64_t pts = 0;
        // Fails on a rank used twice, on overflow, or on a PTS before the picture's own DTS. With
        // slots 0, 40, 80, 120 and lead 80, decode index 3 with rank 1 gets 40 + 80 = 120, equal
        // to its DTS. A lead of 40 would give 80 and abandon the sequence. The order matters,
        // since the last test reads the sum made by the one before.
        if (ladder_.claimed[static_cast<std::size_t>(r)] ||
            __builtin_add_overflow(lead_, ladder_.slots[static_cast<std::size_t>(r)], &pts) ||
            pts < ladder_.slots[static_cast<std::size_t>(i)]) {
            abandon(nullptr);
            return;
        }
        ladder_.claimed[static_cast<std::size_t>(r)] = true;
        entry.packet->pts = pts;
        ++repairedCount_;
        // The first picture to pass all tests confirms the stream, so later sequences need no
        // reordering before they are released.
        if (!confirmed_) {
            confirmed_ = true;
            reason_ = reasonConfirmed;
        }
        if (!loggedConfirmation_) {
            loggedConfirmation_ = true;
            EngineLog::emit("[Demuxer] partial H264 composition offsets confirmed: reorder_depth=" +
                                std::to_string(reorderDepth_) + " presentation_lead=" + std::to_string(lead_) +
                                " decode_offset=0 time_base=" + std::to_string(timeBaseNum_) + "/" +
                                std::to_string(timeBaseDen_),
                            EngineLog::Category::demux);
        }
        bytes_ -= static_cast<std::size_t>(entry.packet->size > 0 ? entry.packet->size : 0);
        ready_.push_back(std::move(entry.packet));
        pending_.pop_front();
    }
}

bool H264PartialCompositionRepairSession::offer(PacketHandle& packet) {
    if (packet->stream_index != streamIndex_) {
        // With no picture waiting there is no order to protect. Otherwise the packet queues behind
        // the pictures to keep the interleaving.
        if (pending_.empty()) return passThrough(packet);
        queue(packet, std::nullopt, 0);
        settle();
        checkBounds();
        return true;
    }
    const bool starts = startsSequence(*packet);
    // The finished sequence has to be settled against its own ladder before that is cleared.
    // Pictures still waiting have ranks past its end, or no proof of reordering, so it is
    // abandoned.
    if (starts && inSequence_) {
        settle();
        if (!pending_.empty()) abandon(nullptr);
        resetLadder();
    }
    const bool timed = packet->pts != AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE;
    // A PTS that differs from DTS shows that the stream states offsets itself. Earlier packets are
    // released first so that this one follows them.
    if (timed && packet->pts != packet->dts) {
        releasePending();
        resetLadder();
        confirmed_ = false;
        reason_ = reasonOffsetsPresent;
        return passThrough(packet);
    }
    if (!inSequence_) {
        if (!starts || !timed) return passThrough(packet);
        // The parser starts afresh at the IDR picture, where ranks count from 0.
        reader_->resetParser();
        inSequence_ = true;
    }
    if (abandoned_) return passThrough(packet);
    // The slot is added before the picture order is read, so the newest ladder index equals
    // `decodeIndex_`.
    if (!timed || !ladder_.append(packet->dts)) return abandon(&packet);
    const auto poc = reader_->pictureOrderCount(*packet);
    // Ranks are half the count, so only whole frames with even counts fit: a count of 8 gives rank
    // 4. The first picture must have count 0, and a keyframe that did not open the sequence is
    // refused.
    if (!poc || reader_->lastPictureStructure() != H264PictureOrderReader::framePictureStructure || *poc < 0 ||
        *poc % 2 != 0 || *poc / 2 > 65535 || (decodeIndex_ == 0 && *poc != 0) ||
        ((packet->flags & AV_PKT_FLAG_KEY) && (decodeIndex_ != 0 || *poc != 0))) {
        return abandon(&packet);
    }
    const int rank = static_cast<int>(*poc / 2);
    if (rank != decodeIndex_) sequenceReordered_ = true;
    queue(packet, rank, decodeIndex_);
    ++decodeIndex_;
    settle();
    checkBounds();
    return true;
}

PacketHandle H264PartialCompositionRepairSession::nextReadyPacket() {
    if (readyIndex_ >= ready_.size()) return nullptr;
    PacketHandle packet = std::move(ready_[readyIndex_++]);
    // Handed-out packets leave empty places before `readyIndex_`, and the storage is cleared once
    // the last one is taken.
    if (readyIndex_ == ready_.size()) {
        ready_.clear();
        readyIndex_ = 0;
    }
    return packet;
}

void H264PartialCompositionRepairSession::finishInput() {
    if (inSequence_) {
        // The last sequence is closed as if a new one had begun, so pictures whose slot never came
        // leave with their own PTS.
        settle();
        if (!pending_.empty()) abandon(nullptr);
        resetLadder();
    } else {
        releasePending();
    }
}

// Drops the queued packets instead of releasing them and withdraws the confirmation, so reordering
// has to be seen again before any PTS changes.
void H264PartialCompositionRepairSession::reset() {
    pending_.clear();
    ready_.clear();
    readyIndex_ = 0;
    bytes_ = 0;
    reader_->resetParser();
    resetLadder();
    confirmed_ = false;
    reason_ = reasonOffsetsPresent;
}

}  // namespace halvex

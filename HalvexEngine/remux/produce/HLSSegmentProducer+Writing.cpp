// The pump's segment assignment and packet writing: which segment each packet belongs to, one video
// and one stream-copied audio packet held back until the next one gives its duration, the per-sample
// side work on video (HDR10+ detection, Dolby Vision profile 7 conversion, frame times), the audio
// bridge's output, and the per-segment ledger of VOD runs.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "HalvexEngine/audio/RemuxAudioBridge.h"
#include "HalvexEngine/decode/A53SEIParser.h"
#include "HalvexEngine/ffmpeg/FFmpegErrorDescription.h"
#include "HalvexEngine/remux/produce/HLSSegmentProducer.h"
#include "HalvexEngine/remux/produce/private/ProducerSupport.h"
#include "HalvexEngine/remux/repair/DoviRpuConverter.h"
#include "HalvexEngine/remux/repair/HDR10PlusScan.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace halvex {

using producer::format;
using producer::log;
using producer::text;

namespace {

// Converts pts, dts and duration in place; av_packet_rescale_ts leaves unset timestamps unset.
// With an invalid time base on either side the packet keeps its ticks as they are.
void rescalePacket(AVPacket& packet, TimeBase from, TimeBase to) {
    if (!from.isValid() || !to.isValid()) return;
    av_packet_rescale_ts(&packet, AVRational{from.num, from.den}, AVRational{to.num, to.den});
}

}  // namespace

// Works one packet behind: the arriving packet gets its segment now but is only stored, and the
// packet held before it is written, since its duration is the distance to this one. With dts 0,
// 3000, 6000, the first is written when the second arrives, with duration 3000. Step::consumed
// means the handle was moved into pendingVideoPkt_; on Step::endRun the arriving packet is still
// the caller's, while the held one is released unwritten.
HLSSegmentProducer::StepResult HLSSegmentProducer::videoWritePath(PacketHandle& packet) {
    AVPacket& p = *packet;
    const bool key = p.flags & AV_PKT_FLAG_KEY;
    const std::int64_t segment = isLive_ ? liveSegmentIndex(p.pts, key)
                                         : vodCutter_.segmentIndex(boundaryTimestamp(planBoundaryAxis_, p.dts, p.pts), key);
    // The QoS update runs once per change of segment index, not per packet.
    if (segment != pumpQoSLastSeg_) {
        pumpQoSLastSeg_ = segment;
        updatePumpQoS();
    }
    if (!loggedFirstVideoPktInfo_) {
        loggedFirstVideoPktInfo_ = true;
        log("[HLSSegmentProducer] first video pkt: dts=" + text(p.dts) + " pts=" + text(p.pts) + " duration=" +
            text(p.duration) + " size=" + std::to_string(p.size) + " (fallback=" + text(videoFallbackDurationPts_) +
            " in srcVideoTb)");
    }
    // The conversion edits the packet before it is held, so the HDR10+ scan, the caption reader
    // and the muxer later work on the converted bytes.
    if (convertP7Active_ && a53NALFraming_) {
        if (!loggedEnhancementLayerType_) {
            // The layer type has to be read ahead of the conversion below, which discards the
            // enhancement layer. The question is put again for each packet until one gives an
            // answer; an answer other than FEL ends the search without a log line.
            if (const auto layer = DoviRpuConverter::enhancementLayerType(p, *a53NALFraming_)) {
                loggedEnhancementLayerType_ = true;
                if (*layer == "FEL") {
                    log("[HLSSegmentProducer] DV P7 source carries a Full Enhancement Layer (FEL); it is discarded in the "
                        "P8.1 conversion, so some highlight/detail refinement is lost versus a native P7 player");
                }
            }
        }
        // The conversion call must stay on the left of the &&: with the flag tested first, the
        // first failure would stop the conversion of all later packets, not just the logging.
        if (!DoviRpuConverter::convertPacketToProfile81(p, *a53NALFraming_) && !loggedP7ConversionFailure_) {
            loggedP7ConversionFailure_ = true;
            log("[HLSSegmentProducer] DV P7->8.1 conversion failed for a packet; dropped the RPU, degrading affected "
                "frames to the HDR10 base");
        }
    }

    if (pendingVideoPkt_) {
        PacketHandle held = std::move(pendingVideoPkt_);
        const std::int64_t heldSegment = pendingVideoSegIndex_;
        const bool tbValid = sourceVideoTimeBase_.isValid();
        // Kept for sequential runs alone: the output time, in seconds, of the latest held packet
        // to reach this point.
        if (onSequentialSegmentFinalized_ && isSetTimestamp(held->dts) && tbValid) {
            lastMuxedItemAxisSeconds_ = static_cast<double>(held->dts) * videoTickSeconds();
        }
        // True for the first held packet of a segment that has a dts, so each change of segment
        // gives one ledger entry. logLedgerLine sets lastLedgerSegment_, which closes the
        // condition until the index changes again.
        if (!isLive_ && lastLedgerSegment_ != heldSegment && isSetTimestamp(held->dts) && tbValid) {
            logLedgerLine(*held, heldSegment);
        }
        MP4SegmentMuxer* muxer = muxerForSegment(heldSegment);
        if (!muxer) return {Step::endRun, PumpExitReason::of(PumpExitReason::Kind::muxerFailed)};
        // Records the boundary timestamp of the first keyframe in each VOD segment, keyed by the
        // muxer's own index and so looked up after muxerForSegment. The count() test keeps later
        // keyframes of the same segment from replacing it. This happens before the write, which
        // rescales the packet out of source ticks.
        if (!isLive_ && (held->flags & AV_PKT_FLAG_KEY) && !firstSyncItemPtsBySegment_.count(muxer->currentSegmentIndex())) {
            firstSyncItemPtsBySegment_[muxer->currentSegmentIndex()] = boundaryTimestamp(planBoundaryAxis_, held->dts, held->pts);
        }
        writeVideoPacket(std::move(held), p.dts, false, *muxer);
        // Taken after the write, so threads reading the counter don't wait for muxing.
        std::lock_guard guard(packetCounterLock_);
        ++packetsWrittenCount_;
    }
    pendingVideoPkt_ = std::move(packet);
    pendingVideoSegIndex_ = segment;
    return {Step::consumed, {}};
}

// Closes the books on the previous segment of a sequential run, then logs where this one starts
// against the plan. A segment's length is known only when a later one starts: if segment 4 began
// at 24.0 s and segment 5 begins at 30.0 s, segment 4 is noted with 6.0 s.
void HLSSegmentProducer::logLedgerLine(const AVPacket& held, std::int64_t segment) {
    const double tick = videoTickSeconds();
    const double heldSeconds = static_cast<double>(held.dts) * tick;
    if (onSequentialSegmentFinalized_) {
        vodSegmentStartByIndex_[segment] = heldSeconds;
        if (lastSeqLedgerSeg_ && *lastSeqLedgerSeg_ < segment) {
            const auto previous = vodSegmentStartByIndex_.find(*lastSeqLedgerSeg_);
            if (previous != vodSegmentStartByIndex_.end() && heldSeconds > previous->second) {
                const double duration = heldSeconds - previous->second;
                const std::int64_t finished = *lastSeqLedgerSeg_;
                vodSegmentStartByIndex_.erase(previous);
                noteSequentialSegmentDuration(finished, duration);
                // Indexes jumped over have no packets of their own and are reported with length 0.
                // Going from segment 4 at 24.0 s to segment 7 at 36.0 s notes 12.0 s for 4 and
                // zero for 5 and 6.
                for (auto skipped = finished + 1; skipped < segment; ++skipped) reportSequentialSegment(skipped, 0);
            }
        }
        lastSeqLedgerSeg_ = segment;
    }
    // Packet times here are on the output axis, and adding the shift brings them back to the
    // source axis on which the plan's boundaries lie. An unknown shift counts as zero.
    const std::int64_t shift = isSetTimestamp(videoShiftPts_) ? videoShiftPts_ : 0;
    const double sourceStart = static_cast<double>(held.dts + shift) * tick;
    std::string line = "[HLSSegmentProducer] #65 ledger seg-" + text(segment) + " base=" + text(baseIndex_) +
                       " itemAxis=" + format("%.3f", heldSeconds) + "s sourceStart=" + format("%.3f", sourceStart) + "s ";
    // segmentBoundaries_ starts at the run's first segment, so the index is made relative: with
    // base 10, segment 12 reads entry 2. A run without a plan has no entries and logs n/a. A
    // positive drift means the segment began later than planned.
    const std::int64_t offset = segment - baseIndex_;
    if (offset >= 0 && offset < static_cast<std::int64_t>(segmentBoundaries_.size())) {
        const double planSource = static_cast<double>(segmentBoundaries_[static_cast<std::size_t>(offset)]) * tick;
        line += "planSource=" + format("%.3f", planSource) + "s drift=" + format("%.3f", sourceStart - planSource) + "s ";
    } else {
        line += "planSource=n/a drift=n/a ";
    }
    log(line + "shift=" + format("%.3f", static_cast<double>(shift) * tick) + "s");
    lastLedgerSegment_ = segment;
}

// Must run before writeVideoPacket rescales the packet, because the shift added here and the time
// base handed to the observer are both in source video ticks.
void HLSSegmentProducer::deliverA53Captions(const AVPacket& p) {
    if (!a53CaptionsReadable_ || !a53CaptionObserver_ || !a53NALFraming_) return;
    if (!p.data || p.size <= 3 || !isSetTimestamp(p.pts)) return;
    // Treating everything but HEVC as H.264 holds because the constructor sets
    // a53CaptionsReadable_ for these two codecs alone.
    const auto codec = videoCodecID_ == AV_CODEC_ID_HEVC ? A53SEIParser::CodecKind::hevc
                                                         : A53SEIParser::CodecKind::h264;
    const auto triplets = A53SEIParser::extractCCData(p.data, static_cast<std::size_t>(p.size), codec, *a53NALFraming_);
    if (triplets.empty()) return;
    // Back on the source axis, where the caption tap keeps its times.
    const bool shifted = isSetTimestamp(videoShiftPts_);
    // While the shift is unknown the source time can't be computed, so the observer gets the
    // triplets with both times unset rather than with output times.
    const std::int64_t pts = shifted ? p.pts + videoShiftPts_ : noTimestamp;
    const std::int64_t dts = shifted && isSetTimestamp(p.dts) ? p.dts + videoShiftPts_ : noTimestamp;
    a53CaptionObserver_(triplets, pts, dts, sourceVideoTimeBase_);
}

// Settles the duration, does the side work that needs source ticks, then rescales to the muxer's
// time base and writes. The order matters: HDR10+ detection, captions and the source time all come
// before the rescale. A failed write is logged once and doesn't end the run.
void HLSSegmentProducer::writeVideoPacket(PacketHandle packet, std::int64_t nextDts, bool isFinal, MP4SegmentMuxer& muxer) {
    AVPacket& p = *packet;
    const std::int64_t cap = maxVideoPacketDurationTicks();
    // The packet's own duration counts if it lies between 1 and the cap; otherwise the fallback
    // takes its place.
    const std::int64_t own = (p.duration >= 1 && p.duration <= cap) ? p.duration : videoFallbackDurationPts_;
    std::int64_t duration = own;
    if (!isFinal && isSetTimestamp(p.dts) && isSetTimestamp(nextDts)) {
        // The distance to the next dts wins when it is plausible. At 1/90000, dts 90000 followed
        // by 93600 gives 3600. A repeated or backward dts gives less than 1, and a jump beyond the
        // cap would stretch one frame over the gap; both go back to the packet's own value.
        duration = nextDts - p.dts;
        if (duration < 1 || duration > cap) duration = own;
    }
    p.duration = duration;
    p.stream_index = MP4SegmentMuxer::videoOutputStreamIndex;
    // The scan stops at the first hit, so the callback runs at most once per producer.
    if (!hdr10PlusDetected_ && packetCarriesHDR10Plus(p, videoCodecID_, a53NALFraming_)) {
        hdr10PlusDetected_ = true;
        if (onFirstHDR10PlusDetected_) onFirstHDR10PlusDetected_();
    }
    deliverA53Captions(p);
    FrameTimeObserver observer;
    // The provider is asked for each packet, so an observer installed or removed during the run
    // takes effect with the next one.
    if (nativeVideoFrameTimeObserverProvider_) observer = nativeVideoFrameTimeObserverProvider_();
    // Read here because the rescale below changes p.pts. Without a known shift the plain pts is
    // used; an unset pts stays unset and keeps the observer from being called.
    const std::int64_t sourcePts = isSetTimestamp(p.pts) && isSetTimestamp(videoShiftPts_) ? p.pts + videoShiftPts_ : p.pts;
    const bool keyframe = p.flags & AV_PKT_FLAG_KEY;
    const TimeBase muxerTB = muxer.muxerVideoTimeBase();
    rescalePacket(p, sourceVideoTimeBase_, muxerTB);
    const std::int64_t handedDts = p.dts;
    const std::int64_t handedDuration = p.duration;
    const std::int64_t segmentBefore = currentMuxerSegmentIndex_;
    const auto written = muxer.write(p);
    if (written.result < 0 && !loggedVideoWriteFailure_) {
        loggedVideoWriteFailure_ = true;
        log("[HLSSegmentProducer] #369 video packet write failed rc=" + std::to_string(written.result) + " dts=" +
            text(handedDts) + " duration=" + text(handedDuration) + " (muxer TB; first occurrence only)");
    }
    if (observer && isSetTimestamp(sourcePts) && sourceVideoTimeBase_.isValid() && muxerTB.isValid() &&
        isSetTimestamp(written.pts)) {
        NativeVideoFrameTime frame;
        // Multiplying by the numerator keeps the time an exact fraction: pts 10 in a 1001/30000
        // time base becomes 10010/30000, with no rounding to seconds.
        frame.source = platform::CMTimeMake(sourcePts * sourceVideoTimeBase_.num, sourceVideoTimeBase_.den);
        frame.item = platform::CMTimeMake(written.pts * muxerTB.num, muxerTB.den);
        // The index read before the write, whatever the write did to the current segment.
        frame.segmentIndex = static_cast<long>(segmentBefore);
        frame.isKeyframe = keyframe;
        frame.epoch = epoch_;
        observer(frame);
    }
}

// Audio follows the plan's times but never runs ahead of the video's cutter: a segment begins where
// its keyframe is written, and audio that moved the muxer on before that keyframe came would put
// the last pictures of the segment before it at the head of the next one.
std::int64_t HLSSegmentProducer::audioSegmentIndex(const AVPacket& packet) const {
    // Live audio goes wherever the live segment stands now; its own pts isn't consulted.
    if (isLive_) return liveCurrentSegmentIndex_;
    // The plan's boundaries are video ticks, so the audio pts is converted first. The packet must
    // still be in inputTimeBase here.
    const std::int64_t planned = planSegmentIndex(
        producer::rescale(packet.pts, audioConfig_->inputTimeBase, sourceVideoTimeBase_));
    // Audio planned for segment 5 while the video cutter is at 4 goes into 4.
    return std::min(planned, vodCutter_.current);
}

// Bridged audio is decoded and written at once, whereas stream-copied audio is held back by one
// packet like video.
HLSSegmentProducer::StepResult HLSSegmentProducer::audioWritePath(PacketHandle& packet) {
    AVPacket& p = *packet;
    if (isSetTimestamp(p.dts) && p.dts < 0) {
        if (++droppedLeadingAudioCount_ == 1) {
            log("[HLSSegmentProducer] dropping leading audio before the video anchor (out dts=" + text(p.dts) +
                "); the output timeline starts at 0");
        }
        return {Step::dropped, {}};
    }
    if (audioConfig_->bridge) {
        std::vector<PacketHandle> encoded;
        try {
            encoded = audioConfig_->bridge->feed(p);
        } catch (const std::exception& error) {
            log("[HLSSegmentProducer] audio bridge.feed failed at pkt#" + text(packetsRead_) + ": " + error.what());
            // One packet the bridge refuses costs that packet alone; the run goes on.
            return {Step::dropped, {}};
        }
        bool muxerMissing = false;
        writeBridgedPackets(std::move(encoded), muxerMissing);
        if (muxerMissing) return {Step::endRun, PumpExitReason::of(PumpExitReason::Kind::muxerFailed)};
        // Dropped doesn't mean lost sound here: the bridge has been fed, and the source packet
        // itself was not taken over, so it stays with the caller.
        return {Step::dropped, {}};
    }
    // MP4 carries raw AAC frames and keeps the decoder configuration in the sample entry, so the
    // per-frame ADTS header has to go.
    if (audioConfig_->stripAacAdts) stripADTSHeader(p);
    // A live packet keeps the segment that was current on arrival. A VOD packet's index is worked
    // out when it is written, so the 0 stored for it is not read.
    const std::int64_t arrivalSegment = isLive_ ? liveCurrentSegmentIndex_ : 0;
    if (pendingAudioPkt_) {
        PacketHandle held = std::move(pendingAudioPkt_);
        const std::int64_t segment = isLive_ ? pendingAudioSegIndex_ : audioSegmentIndex(*held);
        MP4SegmentMuxer* muxer = muxerForSegment(segment);
        if (!muxer) return {Step::endRun, PumpExitReason::of(PumpExitReason::Kind::muxerFailed)};
        writeAudioPacket(std::move(held), p.dts, false, *muxer);
    }
    pendingAudioPkt_ = std::move(packet);
    pendingAudioSegIndex_ = arrivalSegment;
    return {Step::consumed, {}};
}

void HLSSegmentProducer::writeBridgedPackets(std::vector<PacketHandle> packets, bool& muxerMissing) {
    for (auto& encoded : packets) {
        if (muxerMissing) continue;  // released unwritten
        // The index is taken before the rescale, since audioSegmentIndex reads the pts in
        // inputTimeBase.
        const std::int64_t segment = audioSegmentIndex(*encoded);
        MP4SegmentMuxer* muxer = muxerForSegment(segment);
        if (!muxer) {
            muxerMissing = true;
            continue;
        }
        encoded->stream_index = MP4SegmentMuxer::audioOutputStreamIndex;
        rescalePacket(*encoded, audioConfig_->inputTimeBase, muxer->muxerAudioTimeBase());
        auto prime = capturePrimeFrame(*encoded);
        const auto dts = encoded->dts;
        noteAudioWriteResult(muxer->write(*encoded).result, dts, prime);
    }
}

// A duration the packet already has is kept. Otherwise the distance to the next dts fills in, for
// example 1024 for dts 0 and 1024, and the fallback covers the final packet, unset times and a dts
// that doesn't advance.
void HLSSegmentProducer::writeAudioPacket(PacketHandle packet, std::int64_t nextDts, bool isFinal, MP4SegmentMuxer& muxer) {
    AVPacket& p = *packet;
    if (p.duration < 1) {
        const std::int64_t gap = isSetTimestamp(p.dts) && isSetTimestamp(nextDts) ? nextDts - p.dts : 0;
        p.duration = isFinal || gap <= 0 ? audioFallbackDurationPts_ : gap;
    }
    p.stream_index = MP4SegmentMuxer::audioOutputStreamIndex;
    rescalePacket(p, audioConfig_->inputTimeBase, muxer.muxerAudioTimeBase());
    // Copied ahead of the write, so the frame doesn't depend on what the packet still holds
    // afterwards.
    auto prime = capturePrimeFrame(p);
    const auto dts = p.dts;
    noteAudioWriteResult(muxer.write(p).result, dts, prime);
}

// A refused audio packet is counted and reported (the first, then every 200th), never lost silently;
// only an accepted one may prime later muxers' sample entries.
void HLSSegmentProducer::noteAudioWriteResult(int result, std::int64_t dts,
                                              std::optional<std::vector<std::uint8_t>>& primeFrame) {
    if (result >= 0) {
        // Each accepted packet replaces the frame before it, so the latest one is kept.
        if (primeFrame) audioMoovPrimeFrame_ = std::move(primeFrame);
        return;
    }
    std::int64_t failures = 0;
    {
        std::lock_guard guard(packetCounterLock_);
        failures = ++audioWriteFailureCount_;
    }
    if (failures == 1 || failures % 200 == 0) {
        log("[HLSSegmentProducer] audio packet write failed rc=" + std::to_string(result) + " (" +
            ffmpegErrorDescription(result) + ") dts=" + text(dts) + " (muxer TB; failure #" + text(failures) +
            " this run)");
    }
}

// Makes its own copy of the payload, and does so per packet only for the codecs the constructor
// picked; other runs pay nothing.
std::optional<std::vector<std::uint8_t>> HLSSegmentProducer::capturePrimeFrame(const AVPacket& packet) const {
    if (!capturesAudioPrimeFrames_ || !packet.data || packet.size < 1) return std::nullopt;
    return std::vector<std::uint8_t>(packet.data, packet.data + packet.size);
}

void HLSSegmentProducer::stripADTSHeader(AVPacket& packet) {
    if (!packet.data || packet.size <= 6 || packet.data[0] != 0xFF || packet.data[1] < 0xF0) return;
    // The lowest bit of the second byte says that no CRC follows: FF F1 means a 7-byte header, FF
    // F0 a 9-byte one.
    const int header = (packet.data[1] & 1) ? 7 : 9;
    // A packet with nothing behind its header is left whole, so the size can't fall to zero.
    if (header == 7 ? packet.size <= 7 : packet.size < 10) return;
    // Only the view moves forward; the buffer behind the packet, and so its release, is unchanged.
    packet.data += header;
    packet.size -= header;
}

// Writes out what the one-packet delay still holds at the end of a run, with no next dts and
// isFinal set, so durations come from the packet or the fallback. Video goes first: audio written
// ahead could move the muxer into a segment whose keyframe is still held. Returns true if at least
// one packet was handed to a muxer; a packet without a muxer is released.
bool HLSSegmentProducer::flushHeldPackets() {
    bool wrote = false;
    if (pendingVideoPkt_) {
        PacketHandle held = std::move(pendingVideoPkt_);
        if (MP4SegmentMuxer* muxer = muxerForSegment(pendingVideoSegIndex_)) {
            if (!isLive_ && (held->flags & AV_PKT_FLAG_KEY) && !firstSyncItemPtsBySegment_.count(muxer->currentSegmentIndex())) {
                firstSyncItemPtsBySegment_[muxer->currentSegmentIndex()] = boundaryTimestamp(planBoundaryAxis_, held->dts, held->pts);
            }
            if (onSequentialSegmentFinalized_ && isSetTimestamp(held->dts) && sourceVideoTimeBase_.isValid()) {
                lastMuxedItemAxisSeconds_ = static_cast<double>(held->dts) * videoTickSeconds();
            }
            writeVideoPacket(std::move(held), noTimestamp, true, *muxer);
            std::lock_guard guard(packetCounterLock_);
            ++packetsWrittenCount_;
            wrote = true;
        }
    }
    if (pendingAudioPkt_) {
        PacketHandle held = std::move(pendingAudioPkt_);
        const std::int64_t segment = isLive_ ? pendingAudioSegIndex_ : audioSegmentIndex(*held);
        if (MP4SegmentMuxer* muxer = muxerForSegment(segment)) {
            writeAudioPacket(std::move(held), noTimestamp, true, *muxer);
            wrote = true;
        }
    }
    return wrote;
}

}  // namespace halvex

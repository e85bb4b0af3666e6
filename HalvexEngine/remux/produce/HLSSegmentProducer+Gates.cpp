// The pump's start gates and in-stream changes: nothing is written before a video keyframe that can
// start a decode run at (or just below) the run's target, audio starts at that keyframe's time, and
// the opening of each gate fixes its track's output shift. In-band parameter-set changes and program
// switches force the next segment to be cut with a new init segment and a discontinuity.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "HalvexEngine/remux/produce/HLSSegmentProducer.h"
#include "HalvexEngine/remux/produce/private/ProducerSupport.h"
#include "HalvexEngine/remux/repair/H264Extradata.h"
#include "HalvexEngine/remux/repair/RemuxDemuxer.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace halvex {

using producer::format;
using producer::log;
using producer::text;

namespace {

// Limit in bytes (8 MiB) on the packet sizes that bufferPregateAudio adds up; packet structures
// and container overhead are not counted.
constexpr std::int64_t kPregateAudioCap = 8388608;

// Borrows the packet's own buffer, so the span is valid only while the packet keeps its data. Null
// data or a size below 1 gives an empty span, which also keeps a negative size out of the cast.
std::span<const std::uint8_t> payloadOf(const AVPacket& packet) {
    if (!packet.data || packet.size < 1) return {};
    return {packet.data, static_cast<std::size_t>(packet.size)};
}

// Puts a four-byte start code before each parameter set: a 20-byte SPS and a 4-byte PPS give 32
// bytes. checkSamePIDParameterSetChange compares these bytes whole, so both sides of that
// comparison must be built here.
std::vector<std::uint8_t> annexBExtradata(const std::vector<std::uint8_t>& sps, const std::vector<std::uint8_t>& pps) {
    std::vector<std::uint8_t> bytes{0, 0, 0, 1};
    bytes.insert(bytes.end(), sps.begin(), sps.end());
    bytes.insert(bytes.end(), {0, 0, 0, 1});
    bytes.insert(bytes.end(), pps.begin(), pps.end());
    return bytes;
}

}  // namespace

// Gives nothing when the payload is empty, carries no parameter sets or has an SPS that does not
// parse. Callers take an empty result as "no news in this packet", not as an error.
std::optional<HLSSegmentProducer::VideoOverride> HLSSegmentProducer::parseInBandVideoConfig(const AVPacket& packet) {
    const auto payload = payloadOf(packet);
    if (payload.empty()) return std::nullopt;
    const auto sets = H264Extradata::annexBParameterSets(payload);
    if (!sets) return std::nullopt;
    const auto sps = H264Extradata::parseSPS(sets->first);
    if (!sps) return std::nullopt;
    return VideoOverride{sps->width, sps->height, annexBExtradata(sets->first, sets->second)};
}

// Stricter than parseInBandVideoConfig: the IDR slice must be in the same packet as the parameter
// sets, so that decoding can start from this packet with nothing before it.
std::optional<HLSSegmentProducer::VideoOverride> HLSSegmentProducer::reconstructJoinVideoConfig(const AVPacket& packet) {
    if (!H264Extradata::containsIDRSlice(payloadOf(packet))) return std::nullopt;
    return parseInBandVideoConfig(packet);
}

// Reacts to parameter sets that the demuxer attaches as side data. It asks for a cut and a
// discontinuity but no new muxer: pendingVideoProgramSwitch_, which makes muxerForSegment rotate,
// stays as it is.
void HLSSegmentProducer::checkInBandExtradata(AVPacket& packet) {
    std::size_t size = 0;
    const std::uint8_t* data = av_packet_get_side_data(&packet, AV_PKT_DATA_NEW_EXTRADATA, &size);
    if (!data || size == 0) return;
    if (!loggedFirstNewExtradata_) {
        loggedFirstNewExtradata_ = true;
        log("[HLSSegmentProducer] diag: demuxer emitted AV_PKT_DATA_NEW_EXTRADATA (" + text(static_cast<std::int64_t>(size)) +
            " B) on video PID stream=" + std::to_string(videoStreamIndex_));
    }
    // Side data belongs to the packet, so it is copied before it is kept. With nothing seen yet,
    // the first extradata counts as a change too; repeats of the same bytes are ignored.
    std::vector<std::uint8_t> bytes(data, data + size);
    if (lastSeenVideoExtradata_ && *lastSeenVideoExtradata_ == bytes) return;
    lastSeenVideoExtradata_ = std::move(bytes);
    ++codecParamChangeCount_;
    // liveSegmentIndex uses both flags at the next keyframe it is given: the force flag cuts there
    // even short of the target duration, and the other marks the new segment as discontinuous.
    pendingDiscontinuityFlag_ = true;
    pendingForceCutFlag_ = true;
    log("[HLSSegmentProducer] in-band video extradata change #" + text(codecParamChangeCount_) + " (" +
        text(static_cast<std::int64_t>(size)) +
        " B) signaled via side data; forcing a discontinuity cut (rotation handled by the keyframe parameter-set compare)");
}

// Moves the run to another video stream once that stream has shown its parameter sets. Until a
// packet brings them, the run stays on the old stream, because the new muxer could not be
// described without them.
void HLSSegmentProducer::checkProgramSwitch(const AVPacket& packet) {
    if (!demuxer_->isVideoStream(packet.stream_index)) return;
    auto config = parseInBandVideoConfig(packet);
    if (!config) return;
    log("[HLSSegmentProducer] SSAI video program switch: videoStreamIndex " + std::to_string(videoStreamIndex_) +
        " \u2192 " + std::to_string(packet.stream_index) + " (ad/program " + std::to_string(config->width) + "x" +
        std::to_string(config->height) + " on a new video PID)");
    videoStreamIndex_ = packet.stream_index;
    // Forgetting the old stream's extradata makes the first side data of the new stream count as a
    // change, even if its bytes happen to be equal.
    lastSeenVideoExtradata_.reset();
    // Only a request: the open muxer goes on until muxerForSegment is asked for a later segment,
    // and rotateMuxer then takes the config stored below.
    pendingVideoProgramSwitch_ = true;
    pendingReinitIsAdCreative_ = true;
    // Must be copied before the next line moves the config away.
    activeMuxerVideoExtradata_ = config->extradata;
    pendingAdVideoConfig_ = std::move(config);
    convertP7Active_ = false;
    // Restarts the time since the last finished segment, so that the wait before the switch is not
    // held against the new stream. Before the first such time is set, there is nothing to restart.
    if (lastLiveSegmentFinalizeAt_) noteSegmentFinalizedNow();
}

// True means the packet was moved into the buffer and no longer belongs to the caller; false
// leaves it untouched. Buffering ends when the video gate clears audioWaitForVideo_, and a live
// run with a restart target does not buffer at all.
bool HLSSegmentProducer::bufferPregateAudio(PacketHandle& packet, PacketOrigin origin) {
    if (!audioWaitForVideo_ || (isLive_ && isSetTimestamp(restartTargetVideoPts_))) return false;
    const std::int64_t size = std::max(packet->size, 0);
    // The size was read before the move below empties the handle. A packet that fills the buffer
    // to exactly the cap is still kept.
    if (pregateAudioBufferBytes_ + size <= kPregateAudioCap) {
        pregateAudioBufferBytes_ += size;
        pregateAudioBuffer_.emplace_back(std::move(packet), origin);
        return true;
    }
    if (!pregateAudioOverflowLogged_) {
        pregateAudioOverflowLogged_ = true;
        log("[HLSSegmentProducer] pre-gate audio buffer hit the " + text(kPregateAudioCap) +
            "-byte cap; dropping further leading audio (wide interleave beyond cap)");
    }
    return false;
}

// Judges one video packet while the gate is shut. It first picks an action, then may turn it into
// a new aim further back, and last drops the packet or opens the gate. An empty result lets the
// packet through, which is also the answer for every packet once firstActualVideoDts_ is set.
HLSSegmentProducer::StepResult HLSSegmentProducer::videoGate(AVPacket& packet) {
    if (isSetTimestamp(firstActualVideoDts_)) return {};
    const bool key = packet.flags & AV_PKT_FLAG_KEY;
    const std::int64_t p = isSetTimestamp(packet.pts) ? packet.pts : packet.dts;
    const std::int64_t target = effectiveGateTargetPts_;
    const bool tbValid = sourceVideoTimeBase_.isValid();

    // provenEmpty marks a non-key packet that may show there is no keyframe to start from at the
    // aim; unless the re-aim below succeeds, it ends as a plain drop.
    enum class Action { open, provenEmpty, drop };
    Action action = Action::drop;
    bool namesAccessUnit = false;
    std::optional<VideoOverride> rebuilt;
    // Keeps the highest time of the keyframes turned away. Once one is recorded, the provenEmpty
    // step no longer re-aims, because a keyframe has been found. The lock is needed as the value
    // is shared through packetCounterLock_.
    const auto recordDroppedKeyframe = [&] {
        if (!isSetTimestamp(p)) return;
        std::lock_guard guard(packetCounterLock_);
        if (!isSetTimestamp(lastPregateDroppedKeyframePts_) || p > lastPregateDroppedKeyframePts_) {
            lastPregateDroppedKeyframePts_ = p;
        }
    };
    if (isSetTimestamp(target)) {
        // Without a time, a keyframe cannot be compared with the target, so it is dropped. A
        // non-key packet without one ends the same way, since the re-aim below needs p.
        if (!isSetTimestamp(p)) {
            action = key ? Action::drop : Action::provenEmpty;
        } else if (!key) {
            action = Action::provenEmpty;
        } else if (p >= target) {
            // Such a join needs the decoder setup from the stream itself, so a keyframe at or past
            // the target is still refused if it lacks SPS, PPS or an IDR slice. namesAccessUnit
            // only changes the wording of the log.
            if (liveH264AnnexBJoin_) {
                rebuilt = reconstructJoinVideoConfig(packet);
                action = rebuilt ? Action::open : Action::drop;
                namesAccessUnit = !rebuilt;
            } else {
                action = Action::open;
            }
        } else {
            recordDroppedKeyframe();
            action = Action::drop;
        }
    } else if (key) {
        // With no target the first keyframe opens the gate, subject to the same parameter-set rule
        // for a join.
        if (liveH264AnnexBJoin_) {
            rebuilt = reconstructJoinVideoConfig(packet);
            if (rebuilt) {
                action = Action::open;
            } else {
                recordDroppedKeyframe();
                namesAccessUnit = true;
            }
        } else {
            action = Action::open;
        }
    } else {
        action = Action::provenEmpty;
    }

    // A keyframe well past the boundary would leave the start of the segment without video, so an
    // opening is first tested for being late.
    if (action == Action::open && tbValid) {
        const std::int64_t fallback = std::max<std::int64_t>(videoFallbackDurationPts_, 0);
        const int delay = std::max(videoConfig_.codecpar ? videoConfig_.codecpar->video_delay : 0, 0);
        // On the decode axis a keyframe presents later than its boundary by the reorder delay, so
        // the allowance grows with it. With 3600-tick frames and a delay of 2 it is 10800 ticks;
        // half a second on a 90 kHz clock is 45000, so the larger value, 45000, becomes the slack.
        const std::int64_t s = planBoundaryAxis_ == PlanBoundaryAxis::decode ? fallback * (delay + 1) : fallback;
        const std::int64_t slack = std::max(videoTicks(0.5), s);
        // With a boundary at 900000 and a slack of 45000, a keyframe at 945000 opens the gate and
        // one at 990000 is 1.00s late and asks for a re-aim. From 8 attempts on, the late keyframe
        // is accepted, which ends the search.
        if (isSetTimestamp(restartTargetVideoPts_) && isSetTimestamp(p) && gateBackoffAttempts_ < 8 &&
            restartTargetVideoPts_ + slack < p) {
            const double later = static_cast<double>(p - restartTargetVideoPts_) * videoTickSeconds();
            // If the re-aim is refused, control falls through and the gate opens on this late
            // keyframe.
            if (reaimGateBelowBoundary("its first sync sample presents " + format("%.2f", later) + "s later")) {
                return {Step::dropped, {}};
            }
        }
    }

    if (action == Action::provenEmpty) {
        // A non-key packet counts as proof only exactly at the expected point or a full second
        // beyond it. From 900000 on a 90 kHz clock, packets at 900000 and 990000 ask for a re-aim,
        // while one at 930000 is just dropped.
        if (tbValid && isSetTimestamp(gateProvenEmptyFromPts_) && isSetTimestamp(p) && !isSetTimestamp(lastPregateDroppedKeyframePts()) &&
            (p == gateProvenEmptyFromPts_ || p >= gateProvenEmptyFromPts_ + videoTicks(1.0))) {
            if (reaimGateBelowBoundary("no sync sample covers it")) return {Step::dropped, {}};
        }
        action = Action::drop;
    }

    if (action == Action::drop) {
        ++pregateVideoDropCount_;
        const auto at = now();
        // The wait is timed from the first dropped packet, not from the start of the run.
        if (pregateVideoDropCount_ == 1) pregateWaitStart_ = at;
        if (pregateVideoDropCount_ - lastPregateVideoLog_ > 199) {
            lastPregateVideoLog_ = pregateVideoDropCount_;
            std::string line = "[HLSSegmentProducer] still waiting for " +
                               std::string(namesAccessUnit ? "SPS/PPS/IDR access unit" : "video keyframe") +
                               ": dropped=" + text(pregateVideoDropCount_) + " lastDts=" + text(packet.dts) +
                               " lastPts=" + text(packet.pts) + " isKey=" + text(key) + " target=" + text(target);
            if (target != restartTargetVideoPts_) line += " (re-aimed from boundary " + text(restartTargetVideoPts_) + ")";
            log(line + " baseIndex=" + text(baseIndex_));
        }
        // Tested only when a packet is dropped, so a stream that delivers nothing does not trip
        // it. A run that is not live has no time limit here.
        if (isLive_ && pregateWaitStart_ && at - *pregateWaitStart_ > std::chrono::seconds(15)) {
            log("[HLSSegmentProducer] live keyframe gate timed out after " + text(std::int64_t{15}) + "s (dropped=" +
                text(pregateVideoDropCount_) + "); exiting pump for reopen");
            return {Step::endRun, PumpExitReason::of(PumpExitReason::Kind::keyframeStarvation)};
        }
        return {Step::dropped, {}};
    }

    // Open.
    if (rebuilt && (videoConfig_.codecpar->width == 0 || videoConfig_.codecpar->height == 0)) {
        // Kept for muxerForSegment, which gives it to the run's first muxer. When the probe did
        // find a picture size, the probed parameters are used instead.
        pendingJoinVideoConfig_ = rebuilt;
        log("[HLSSegmentProducer] live join: reconstructed video config " + std::to_string(rebuilt->width) + "x" +
            std::to_string(rebuilt->height) + " from in-band SPS/PPS (probe codecpar was 0x0)");
    }
    // Setting this is what marks the gate as open: the test at the top of the method reads it, and
    // so the code from here on runs once.
    firstActualVideoDts_ = packet.dts;
    {
        std::lock_guard guard(packetCounterLock_);
        videoGateOpened_ = true;
    }
    firstActualVideoPts_ = isSetTimestamp(packet.pts) ? packet.pts : packet.dts;
    // Starts the clock of the no-cut watchdog at the opening, so that the time spent waiting for a
    // keyframe is not counted.
    if (isLive_ && !lastLiveSegmentFinalizeAt_) noteSegmentFinalizedNow();
    // The first output time is the packet's place on the plan, held between 0 and the desired
    // time. With an anchor of 126000 and a desired 900000, a dts of 1018800 gives 892800 and a
    // shift of 126000, the anchor itself. A dts of 1035000 would give 909000, is pinned to 900000
    // and shifts by 135000.
    const std::int64_t first =
        std::max<std::int64_t>(0, std::min(firstActualVideoDts_ - planAnchorVideoPts_, desiredFirstVideoTfdtPts_));
    videoShiftPts_ = firstActualVideoDts_ - first;
    if (audioWaitForVideo_ && audioConfig_) {
        // Audio is aimed at the time of the video's first decoded frame: 900000 at 90 kHz becomes
        // 480000 at 48 kHz. Only after the target is set may the wait flag be cleared, as
        // audioGates takes a missing target as leave to start anywhere.
        restartTargetAudioDts_ = producer::rescale(firstActualVideoDts_, sourceVideoTimeBase_, audioConfig_->sourceTimeBase);
        audioWaitForVideo_ = false;
    }
    // Measured on presentation times, whereas videoShiftPts_ is measured on decode times. A
    // keyframe with pts 1026000 and a desired 900000 gives 126000; the two differ when the first
    // output time was pinned.
    const std::int64_t presentedShift = isSetTimestamp(firstActualVideoPts_) ? firstActualVideoPts_ - desiredFirstVideoTfdtPts_ : 0;
    std::string line = "[HLSSegmentProducer] video gate open: actual=" + text(firstActualVideoDts_) +
                       " anchorPts=" + text(firstActualVideoPts_) + " target=" + text(restartTargetVideoPts_) + " ";
    if (effectiveGateTargetPts_ != restartTargetVideoPts_) line += "reaimedTo=" + text(effectiveGateTargetPts_) + " ";
    line += "desired=" + text(desiredFirstVideoTfdtPts_) + " ";
    if (first != desiredFirstVideoTfdtPts_) line += "pinnedTo=" + text(first) + " ";
    line += "shift=" + text(videoShiftPts_) + " ";
    if (presentedShift != videoShiftPts_) line += "presentedShift=" + text(presentedShift) + " ";
    if (firstActualVideoPts_ - firstActualVideoDts_ > 0) line += "lead=" + text(firstActualVideoPts_ - firstActualVideoDts_) + " ";
    line += "videoPID=" + std::to_string(videoStreamIndex_) + " reconstructed=" + text(pendingJoinVideoConfig_.has_value());
    log(line);
    if (onVideoShiftKnown_) onVideoShiftKnown_(presentedShift, desiredFirstVideoTfdtPts_, videoShiftPts_);
    // Baseline for checkSamePIDParameterSetChange, which does nothing as long as no extradata is
    // recorded.
    if (rebuilt) activeMuxerVideoExtradata_ = rebuilt->extradata;
    return {};
}

// Frames that follow the first keyframe in decode order but present before it may refer to
// pictures the decoder never received. With the keyframe at 907200, a frame at 903600 is dropped;
// an equal or missing pts is kept.
bool HLSSegmentProducer::dropOpenGOPLeadingFrame(const AVPacket& packet) {
    if (!isSetTimestamp(firstActualVideoPts_) || !isSetTimestamp(packet.pts) || packet.pts >= firstActualVideoPts_) {
        return false;
    }
    if (!loggedFirstLeadingDrop_) {
        loggedFirstLeadingDrop_ = true;
        log("[HLSSegmentProducer] drop pre-keyframe leading B-frame: pts=" + text(packet.pts) + " dts=" + text(packet.dts) +
            " anchor=" + text(firstActualVideoPts_) + " (open-GOP RASL)");
    }
    return true;
}

// Stops at once while a change is already pending, so that the stored config is not replaced
// before rotateMuxer has used it.
void HLSSegmentProducer::checkSamePIDParameterSetChange(const AVPacket& packet) {
    if (!liveH264AnnexBJoin_ || !(packet.flags & AV_PKT_FLAG_KEY) || pendingVideoProgramSwitch_) return;
    auto config = parseInBandVideoConfig(packet);
    if (!config || !activeMuxerVideoExtradata_ || *activeMuxerVideoExtradata_ == config->extradata) return;
    ++samePIDReinitCount_;
    log("[HLSSegmentProducer] same-PID in-band parameter-set change #" + text(samePIDReinitCount_) +
        " on video PID stream=" + std::to_string(videoStreamIndex_) + " (" + std::to_string(config->width) + "x" +
        std::to_string(config->height) + ", " + text(static_cast<std::int64_t>(activeMuxerVideoExtradata_->size())) + "->" +
        text(static_cast<std::int64_t>(config->extradata.size())) +
        " B SPS/PPS); forcing a discontinuity cut + versioned init so the new avcC matches the slices");
    // The first two flags make liveSegmentIndex cut at a keyframe and mark the segment; the third
    // makes muxerForSegment build a new muxer there instead of cutting the open one. The cut alone
    // would keep the old init segment.
    pendingDiscontinuityFlag_ = true;
    pendingForceCutFlag_ = true;
    pendingVideoProgramSwitch_ = true;
    // The video still belongs to the main programme, so makeMuxer keeps its Dolby Vision and
    // colour settings.
    pendingReinitIsAdCreative_ = false;
    // Updated now and not at the rotation, so that later keyframes with the same sets do not count
    // as another change.
    activeMuxerVideoExtradata_ = config->extradata;
    pendingAdVideoConfig_ = std::move(config);
}

// Decides whether an audio packet may be muxed. It is refused until the video gate has opened,
// then until it reaches the target time taken from the video; the packet that opens the gate is
// itself let through.
bool HLSSegmentProducer::audioGates(const AVPacket& packet) {
    const std::int64_t dts = packet.dts;
    if (audioWaitForVideo_) {
        ++pregateAudioDropCount_;
        if (pregateAudioDropCount_ - lastPregateAudioLog_ >= 200) {
            lastPregateAudioLog_ = pregateAudioDropCount_;
            log("[HLSSegmentProducer] audio waiting for video gate: dropped=" + text(pregateAudioDropCount_) +
                " lastDts=" + text(dts) + " baseIndex=" + text(baseIndex_));
        }
        return false;
    }
    if (isSetTimestamp(firstActualAudioDts_)) return true;
    // No target means there is nothing to line up with, so the first packet with a dts opens the
    // gate.
    if (!isSetTimestamp(restartTargetAudioDts_)) {
        if (!isSetTimestamp(dts)) return false;
        openAudioGate(dts);
        return true;
    }
    if (isSetTimestamp(dts) && dts >= restartTargetAudioDts_) {
        openAudioGate(dts);
        return true;
    }
    // Audio that never reaches the target, for instance after a clock jump, would keep a live run
    // silent. The wait starts at the first packet that falls short; after more than 5 seconds the
    // next one with a dts opens the gate, even below the target.
    if (isLive_) {
        const auto at = now();
        if (!audioGateWaitStart_) audioGateWaitStart_ = at;
        if (at - *audioGateWaitStart_ > std::chrono::seconds(5)) {
            log("[HLSSegmentProducer] live audio gate timed out after " + text(std::int64_t{5}) + "s (dropped=" +
                text(pregateAudioDropCount_) + " dts=" + text(dts) + " target=" + text(restartTargetAudioDts_) +
                "); accepting current packet");
            if (isSetTimestamp(dts)) {
                openAudioGate(dts);
                return true;
            }
        }
    }
    ++pregateAudioDropCount_;
    if (pregateAudioDropCount_ - lastPregateAudioLog_ >= 200) {
        lastPregateAudioLog_ = pregateAudioDropCount_;
        log("[HLSSegmentProducer] audio waiting for target dts: dropped=" + text(pregateAudioDropCount_) +
            " lastDts=" + text(dts) + " target=" + text(restartTargetAudioDts_) + " baseIndex=" + text(baseIndex_));
    }
    return false;
}

void HLSSegmentProducer::openAudioGate(std::int64_t dts) {
    firstActualAudioDts_ = dts;
    const TimeBase audioTB = audioConfig_ ? audioConfig_->sourceTimeBase : TimeBase{1, 1000};
    // Taken from the video's shift and not from the audio's own first dts, so both tracks move by
    // the same time and keep their distance in the source: 126000 at 90 kHz is 67200 at 48 kHz,
    // both 1.4 s.
    audioShiftPts_ = producer::rescale(videoShiftPts_, sourceVideoTimeBase_, audioTB);
    // A first dts of 482880 against a target of 480000 at 48 kHz is a gap of 2880 ticks, or 60 ms,
    // enough for the warning below. Without both targets the gap counts as 0. It is negative when
    // the live timeout let in a packet below the target.
    const std::int64_t gap =
        isSetTimestamp(restartTargetVideoPts_) && isSetTimestamp(restartTargetAudioDts_) ? dts - restartTargetAudioDts_ : 0;
    if (!isSetTimestamp(restartTargetVideoPts_)) pendingAudioInheritSeamOut_.reset();
    const double gapMs = static_cast<double>(gap) * audioTB.tickSeconds() * 1000;
    {
        std::lock_guard guard(packetCounterLock_);
        lastAVGapMs_ = gapMs;
    }
    log("[HLSSegmentProducer] audio gate open: actual=" + text(dts) + " target=" + text(restartTargetAudioDts_) +
        " desired=" + text(desiredFirstAudioTfdtPts_) + " shift=" + text(audioShiftPts_) + " gapMs=" + format("%.1f", gapMs));
    if (std::fabs(gapMs) > 50) {
        log("[HLSSegmentProducer] WARNING: audio gate opened " + format("%.1f", gapMs) + " ms after video gate (baseIndex=" +
            text(baseIndex_) + "). Audio content for seg-" + text(baseIndex_) +
            "'s first video frame is offset from the video by this much, expect A/V drift to be audible.");
    }
}

}  // namespace halvex

// The pump's timestamp repair and rebasing: per track the last decode time seen and a shift that maps
// source ticks to output ticks (output = source - shift); missing timestamps filled in, jumps of
// live and sequential sources rebased so the output continues seamlessly (the audio shift following
// the video seam in either order), small steps back repaired, live presentation discontinuities
// flagged for the next cut, and the shift applied.
#include <cmath>
#include <cstdlib>
#include <limits>

#include "HalvexEngine/audio/RemuxAudioBridge.h"
#include "HalvexEngine/remux/produce/HLSSegmentProducer.h"
#include "HalvexEngine/remux/produce/private/ProducerSupport.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace halvex {

using producer::format;
using producer::log;
using producer::text;

namespace {

// The absolute value of the smallest 64-bit integer does not fit the type, so it is mapped to the
// largest one.
std::int64_t magnitude(std::int64_t value) {
    return value == std::numeric_limits<std::int64_t>::min() ? std::numeric_limits<std::int64_t>::max() : std::llabs(value);
}

}  // namespace

// Measures the usual distance between packets from timestamps the source really sent. It keeps its
// own last value because the jump checks overwrite lastVideoSourceDts_ and lastAudioSourceDts_
// with dts - 1, which would distort the measurement.
void HLSSegmentProducer::noteGenuineStride(const AVPacket& packet, bool isVideo) {
    std::int64_t& lastGenuine = isVideo ? lastGenuineVideoSourceDts_ : lastGenuineAudioSourceDts_;
    std::int64_t& stride = isVideo ? videoSourceStrideTicks_ : audioSourceStrideTicks_;
    const TimeBase tb = isVideo ? sourceVideoTimeBase_ : (audioConfig_ ? audioConfig_->sourceTimeBase : TimeBase{});
    if (tb.isValid()) {
        const auto ticksPerSecond = static_cast<std::int64_t>(1.0 / tb.tickSeconds());
        // No step before the first timestamp (the unset value is the smallest one) or past the range.
        std::int64_t step = 0;
        // Only steps from one tick to one second count. At 90000 ticks per second a step of 3600
        // becomes the stride, while a repeated timestamp, a step back or a gap of 100000 leaves
        // the previous stride in place.
        if (isSetTimestamp(lastGenuine) && !__builtin_sub_overflow(packet.dts, lastGenuine, &step) &&
            ticksPerSecond >= 1 && step >= 1 && step <= ticksPerSecond)
            stride = step;
    }
    lastGenuine = packet.dts;
}

// Returns false when no decode time can be given to the packet. The synthesized flag is set only
// where both timestamps were missing and had to be invented, not where dts was derived from a
// known pts or the last dts.
bool HLSSegmentProducer::synthesizeTimestamps(AVPacket& packet, bool isVideo, bool isAudio, bool& synthesized) {
    if (isSetTimestamp(packet.dts)) {
        if (isVideo || isAudio) noteGenuineStride(packet, isVideo);
        return true;
    }
    const std::int64_t last = isVideo ? lastVideoSourceDts_ : isAudio ? lastAudioSourceDts_ : noTimestamp;
    if ((isVideo || isAudio) && isSetTimestamp(last)) {
        if (!isSetTimestamp(packet.pts)) {
            const std::int64_t stride = isVideo ? videoSourceStrideTicks_ : audioSourceStrideTicks_;
            const std::int64_t fallback = isVideo ? videoFallbackDurationPts_ : audioFallbackDurationPts_;
            // Prefers the packet's own duration, then the measured stride, then the fallback
            // duration, and at least one tick so that time moves on. With a last dts of 900000, no
            // duration and a stride of 3600, both timestamps become 903600.
            const std::int64_t step = packet.duration >= 1 ? packet.duration : stride >= 1 ? stride : std::max<std::int64_t>(fallback, 1);
            packet.pts = packet.dts = last + step;
            logSynthesizedTimestamps(step, isVideo);
            synthesized = true;
        } else {
            // The presentation time is known and kept; the decode time advances by the smallest
            // step that still increases.
            packet.dts = last + 1;
        }
        return true;
    }
    // With no earlier dts to continue from, only a keyframe that has a pts can start the sequence.
    if ((packet.flags & AV_PKT_FLAG_KEY) && isSetTimestamp(packet.pts)) {
        packet.dts = packet.pts;
        return true;
    }
    return false;
}

HLSSegmentProducer::StepResult HLSSegmentProducer::videoJumpCheck(AVPacket& packet) {
    const std::int64_t dts = packet.dts;
    if (!isSetTimestamp(lastVideoSourceDts_) || !isSetTimestamp(videoShiftPts_) || !isSetTimestamp(dts)) return {};
    const std::int64_t jump = dts - lastVideoSourceDts_;
    const std::int64_t threshold = videoTicks(jump < 0 ? 1.5 : 10.0);
    if (magnitude(jump) < threshold) return {};
    const double tick = videoTickSeconds();
    if (detectLiveSourceReplay(dts, jump, firstSeenVideoSourceDts_, "video", tick)) {
        return {Step::endRun, PumpExitReason::of(PumpExitReason::Kind::sourceReplay)};
    }
    const std::int64_t stride = std::max<std::int64_t>(videoFallbackDurationPts_, 1);
    // The place in the output where the packet should land, one fallback duration after the last
    // one. With last dts 9000000, shift 0, stride 3600 and a new dts of 18000000, this is 9003600
    // and the new shift is 8996400, since 18000000 - 8996400 = 9003600.
    const std::int64_t continuationDts = lastVideoSourceDts_ - videoShiftPts_ + stride;
    const std::int64_t newShift = dts - continuationDts;
    log("[HLSSegmentProducer] video timeline rebase (" + std::string(isLive_ ? "live" : "sequential") +
        "): jumpTicks=" + text(jump) + " srcDts=" + text(dts) + " lastSrcDts=" + text(lastVideoSourceDts_) +
        " oldShift=" + text(videoShiftPts_) + " newShift=" + text(newShift) + " continuationDts=" + text(continuationDts));
    if (packedSideAudioClock_) {
        log("[HLSSegmentProducer] WARNING: live video rebase with a packed-audio synth clock active; synthesized "
            "side-audio timestamps do NOT follow the jump, A/V sync is lost from this boundary on");
    }
    videoShiftPts_ = newShift;
    // Makes this packet look one tick ahead of its predecessor, so the dts repair does not see the
    // jump again.
    lastVideoSourceDts_ = dts - 1;
    if (isSetTimestamp(packet.pts)) firstActualVideoPts_ = packet.pts;
    // Unset so that checkLivePresentationDiscontinuity does not compare presentation times across
    // the seam.
    lastRawVideoPts_ = noTimestamp;
    if (isLive_) {
        pendingDiscontinuityFlag_ = true;
        pendingForceCutFlag_ = true;
    }
    if (audioConfig_) {
        // Audio must move to the same seam, expressed in its own time base. If audio jumped first
        // and recently, its independent guess is corrected through an override; otherwise the seam
        // waits for audio's own jump.
        const std::int64_t seamOut = producer::rescale(continuationDts, sourceVideoTimeBase_, audioConfig_->sourceTimeBase);
        const auto at = now();
        if (lastIndependentAudioRebase_ && fresh(lastIndependentAudioRebase_->at, at)) {
            pendingAudioShiftOverride_ = ShiftOverride{seamOut, lastIndependentAudioRebase_->boundarySrcDts, at};
            lastIndependentAudioRebase_.reset();
        } else {
            pendingAudioInheritSeamOut_ = InheritSeam{seamOut, at};
        }
    }
    // The shift is passed in source video ticks, the seam in seconds on the output timeline.
    if (onLiveTimelineRebase_) onLiveTimelineRebase_(newShift, static_cast<double>(continuationDts) * tick);
    return {};
}

// Audio counterpart of videoJumpCheck. A packet without a jump only applies a correction left by a
// later video jump; a packet with one picks a new shift, from the video seam if a fresh one is
// waiting.
HLSSegmentProducer::StepResult HLSSegmentProducer::audioJumpCheck(AVPacket& packet) {
    const std::int64_t dts = packet.dts;
    if (!audioConfig_ || !isSetTimestamp(lastAudioSourceDts_) || !isSetTimestamp(audioShiftPts_) || !isSetTimestamp(dts)) {
        return {};
    }
    const std::int64_t jump = dts - lastAudioSourceDts_;
    const std::int64_t threshold = audioTicks(jump < 0 ? 1.5 : 10.0);
    const std::int64_t lastOut = lastAudioSourceDts_ - audioShiftPts_;
    const std::int64_t tolerance = audioTicks(0.5);
    const double tick = audioTickSeconds();
    const bool numeratorBelowOne = audioConfig_->sourceTimeBase.num < 1;
    const auto at = now();

    if (magnitude(jump) < threshold) {
        if (!pendingAudioShiftOverride_) return {};
        const ShiftOverride pending = *pendingAudioShiftOverride_;
        // Cleared before it is checked, so an override is used or expires at the first audio
        // packet that reaches this point.
        pendingAudioShiftOverride_.reset();
        // The shift that puts the packet where audio jumped exactly on the video seam: a boundary
        // of 4800000 and a seam of 480000 imply 4320000.
        const std::int64_t implied = pending.boundarySrcDts - pending.seamOutAudioTb;
        if (!fresh(pending.at, at)) {
            log("[HLSSegmentProducer] audio rebase: shift override expired unapplied");
            return {};
        }
        if (audioConfig_->bridge) {
            // With a bridge, audioShiftPts_ stays as it is and the bridge receives the difference
            // in seconds instead.
            audioConfig_->bridge->noteLiveTimelineJump(static_cast<double>(audioShiftPts_ - implied) * tick);
            log("[HLSSegmentProducer] audio rebase corrected via bridge jump (drift=" + text(audioShiftPts_ - implied) +
                " ticks)");
            return {};
        }
        // How far the audio output already extends past the seam. Beyond half a second the implied
        // shift would send output time back too far, so the packet is placed one tick after the
        // last output. At 48000 ticks per second, a last output of 528000 and a seam of 480000
        // overlap by 48000, above the 24000 allowed, and the packet lands at 528001.
        const std::int64_t overlap = lastOut - pending.seamOutAudioTb;
        const std::int64_t corrected = (!numeratorBelowOne && overlap > tolerance) ? dts - lastOut - 1 : implied;
        std::string line = "[HLSSegmentProducer] audio rebase corrected to video-derived shift: old=" +
                           text(audioShiftPts_) + " new=" + text(corrected);
        if (corrected != implied) line += " (re-anchored, overlap " + text(overlap) + " ticks)";
        log(line);
        audioShiftPts_ = corrected;
        lastAudioSourceDts_ = dts - 1;
        return {};
    }

    if (detectLiveSourceReplay(dts, jump, firstSeenAudioSourceDts_, "audio", tick)) {
        return {Step::endRun, PumpExitReason::of(PumpExitReason::Kind::sourceReplay)};
    }
    // The override describes the previous boundary and would give a wrong shift after this one.
    if (pendingAudioShiftOverride_) {
        log("[HLSSegmentProducer] audio rebase: discarding stale shift override (new boundary)");
        pendingAudioShiftOverride_.reset();
    }
    // The independent choice: continue one fallback duration after the last audio output, without
    // regard to video.
    std::int64_t newShift = dts - (lastOut + std::max<std::int64_t>(audioFallbackDurationPts_, 1));
    std::string mode = "independent";
    if (pendingAudioInheritSeamOut_ && fresh(pendingAudioInheritSeamOut_->at, at)) {
        mode = "video-derived";
        const std::int64_t seamOut = pendingAudioInheritSeamOut_->seamOutAudioTb;
        const std::int64_t candidate = dts - seamOut;
        if (audioConfig_->bridge) {
            // The shift stays at the independent value here; the bridge is told how far it differs
            // from the video-derived one.
            audioConfig_->bridge->noteLiveTimelineJump(static_cast<double>(newShift - candidate) * tick);
        } else {
            const std::int64_t overlap = lastOut - seamOut;
            if (overlap <= tolerance || numeratorBelowOne) {
                newShift = candidate;
            } else {
                newShift = dts - lastOut - 1;
                log("[HLSSegmentProducer] audio rebase inherit re-anchored: candidate=" + text(candidate) +
                    " overlap=" + text(overlap) + " ticks exceeds " + text(tolerance) + " (implausible reset)");
            }
        }
    } else {
        // Remembered so that a video jump arriving shortly afterwards can turn it into an
        // override.
        lastIndependentAudioRebase_ = IndependentRebase{dts, at};
    }
    // Dropped even when it was too old to use, so that it cannot influence a later jump.
    pendingAudioInheritSeamOut_.reset();
    log("[HLSSegmentProducer] audio timeline rebase (" + std::string(isLive_ ? "live" : "sequential") +
        "): jumpTicks=" + text(jump) + " srcDts=" + text(dts) + " lastSrcDts=" + text(lastAudioSourceDts_) +
        " oldShift=" + text(audioShiftPts_) + " newShift=" + text(newShift) + " (" + mode + ")");
    audioShiftPts_ = newShift;
    lastAudioSourceDts_ = dts - 1;
    return {};
}

// Handles a dts that repeats or falls up to half a second behind the last one; larger steps back
// pass unchanged. Returns false when the packet must be dropped.
bool HLSSegmentProducer::repairVideoDts(AVPacket& packet) {
    if (!isSetTimestamp(packet.dts) || !isSetTimestamp(lastVideoSourceDts_)) return true;
    const std::int64_t window = videoTicks(0.5);
    const std::int64_t last = lastVideoSourceDts_;
    const std::int64_t behind = last - packet.dts;
    if (behind < 0 || behind > window) return true;
    // Raising dts to last + 1 would put it after the pts, which muxers do not accept. With a last
    // dts of 1000, a packet with dts 990 and pts 1005 gets dts 1001, but with pts 1000 it is
    // dropped.
    if (isSetTimestamp(packet.pts) && packet.pts < last + 1) {
        if (!loggedFirstDtsDrop_) {
            loggedFirstDtsDrop_ = true;
            log("[HLSSegmentProducer] video dts unrecoverable, dropping: orig=" + text(packet.dts) + " lastValid=" +
                text(last) + " pts=" + text(packet.pts));
        }
        return false;
    }
    if (!loggedFirstDtsBump_) {
        loggedFirstDtsBump_ = true;
        log("[HLSSegmentProducer] video dts non-monotonic at source: orig=" + text(packet.dts) + " lastValid=" +
            text(last) + " pts=" + text(packet.pts) + " \u2192 bumped to " + text(last + 1));
    }
    packet.dts = last + 1;
    return true;
}

std::int64_t HLSSegmentProducer::audioDtsRepairToleranceTicks(std::int64_t fallback) const {
    if (!audioConfig_ || !audioConfig_->sourceTimeBase.isValid()) return fallback;
    return audioTicks(0.5);
}

// Unlike the video repair it never drops a packet and does not compare with pts. An equal dts
// counts as behind and is raised by one tick as well.
void HLSSegmentProducer::repairAudioDts(AVPacket& packet) {
    if (!isSetTimestamp(packet.dts) || !isSetTimestamp(lastAudioSourceDts_)) return;
    const std::int64_t window = audioDtsRepairToleranceTicks(videoTicks(0.5));
    const std::int64_t last = lastAudioSourceDts_;
    const std::int64_t behind = last - packet.dts;
    if (behind < 0 || behind > window) return;
    if (!loggedFirstAudioDtsBump_) {
        loggedFirstAudioDtsBump_ = true;
        log("[HLSSegmentProducer] audio dts non-monotonic at source: orig=" + text(packet.dts) + " lastValid=" +
            text(last) + " \u2192 bumped to " + text(last + 1));
    }
    packet.dts = last + 1;
}

// Looks at presentation times, so it can catch a leap that the decode times do not show. Reordered
// frames also step back, but by far less than the 10s needed here.
void HLSSegmentProducer::checkLivePresentationDiscontinuity(const AVPacket& packet) {
    if (!isSetTimestamp(packet.pts)) return;
    if (isSetTimestamp(lastRawVideoPts_)) {
        const double delta = static_cast<double>(packet.pts - lastRawVideoPts_) * videoTickSeconds();
        if (std::fabs(delta) >= 10.0) {
            // Set at every such leap; only the log line is limited to the first.
            pendingDiscontinuityFlag_ = true;
            pendingForceCutFlag_ = true;
            if (!loggedFirstDiscontinuity_) {
                loggedFirstDiscontinuity_ = true;
                log("[HLSSegmentProducer] live PTS discontinuity detected: prevRawPts=" + text(lastRawVideoPts_) +
                    " rawPts=" + text(packet.pts) + " delta=" + format("%.2f", delta) + "s (threshold=" +
                    format("%.1f", 10.0) + "s); next segment will carry #EXT-X-DISCONTINUITY");
            }
        }
    }
    // Updated even after a leap, so the next packet is compared with the new position and one leap
    // is not flagged repeatedly.
    lastRawVideoPts_ = packet.pts;
}

// Each timestamp is tested separately, so a missing one stays marked as missing instead of turning
// into an ordinary number. It reads the current shift, so it has to run after the jump check that
// may replace it.
void HLSSegmentProducer::applyVideoShift(AVPacket& packet) const {
    if (!isSetTimestamp(videoShiftPts_) || videoShiftPts_ == 0) return;
    if (isSetTimestamp(packet.dts)) packet.dts -= videoShiftPts_;
    if (isSetTimestamp(packet.pts)) packet.pts -= videoShiftPts_;
}

// The same rule with the audio shift, which counts in the audio source's ticks.
void HLSSegmentProducer::applyAudioShift(AVPacket& packet) const {
    if (!isSetTimestamp(audioShiftPts_) || audioShiftPts_ == 0) return;
    if (isSetTimestamp(packet.dts)) packet.dts -= audioShiftPts_;
    if (isSetTimestamp(packet.pts)) packet.pts -= audioShiftPts_;
}

// Ten seconds in video ticks, the same span from which videoJumpCheck treats a forward step as a
// jump.
std::int64_t HLSSegmentProducer::maxVideoPacketDurationTicks() const { return videoTicks(10.0); }

}  // namespace halvex

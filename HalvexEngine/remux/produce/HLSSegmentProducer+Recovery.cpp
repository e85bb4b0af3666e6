// What the pump does when the source does not behave as the plan assumed: re-aims a restart's gate
// below a boundary that is not a random-access point, recognises a live source that replays its
// beginning or renumbers its clock, notes once that timestamps stopped coming, and, when cuts were
// deferred for an audio sample entry, searches the source for one audio frame to prime the next run.
#include <cmath>

#include "HalvexEngine/remux/produce/HLSSegmentProducer.h"
#include "HalvexEngine/remux/produce/private/ProducerSupport.h"
#include "HalvexEngine/remux/repair/RemuxDemuxer.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace halvex {

using producer::format;
using producer::log;
using producer::text;

namespace {

// Seconds below the restart target, indexed by the number of attempts already made. Each step is
// measured from the target and not from the previous gate, so the third attempt aims 12s below it.
// The limit of 7 on gateBackoffAttempts_ in reaimGateBelowBoundary keeps the index inside these
// eight entries, so the two must change together.
constexpr double kReaimSteps[8] = {4, 8, 12, 16, 20, 24, 28, 32};
constexpr std::int64_t kWrapMask = 8589934591;  // 2^33 - 1
constexpr std::int64_t kMiB = 1048576;

}  // namespace

// Returns true once the demuxer has been moved and the gate lowered. A false result leaves the
// gate where it was, but after a failed seek the attempt stays counted and gateProvenEmptyFromPts_
// stays set.
bool HLSSegmentProducer::reaimGateBelowBoundary(const std::string& reason) {
    if (!boundaryClaimsRandomAccess_ || isLive_ || !isSetTimestamp(restartTargetVideoPts_) ||
        !sourceVideoTimeBase_.isValid() || gateBackoffAttempts_ > 7 || sideAudioDemuxer_) {
        return false;
    }
    const double step = kReaimSteps[gateBackoffAttempts_];
    const auto stepTicks = static_cast<std::int64_t>(step / videoTickSeconds());
    const std::int64_t target = restartTargetVideoPts_;
    // The gate never goes below the plan's anchor. In a 1/90000 time base with the anchor at 0 and
    // target and gate at 900000, the attempts aim at 540000, 180000 and then 0; the fourth also
    // clamps to 0, is not below the gate in use, and is refused.
    const std::int64_t lower = std::max(planAnchorVideoPts_, target - stepTicks);
    if (lower >= effectiveGateTargetPts_) return false;
    ++gateBackoffAttempts_;
    // Keeps the old gate before it is overwritten further down.
    gateProvenEmptyFromPts_ = effectiveGateTargetPts_;
    if (!demuxer_->seek(videoStreamIndex_, lower)) {
        log("[HLSSegmentProducer] boundary re-aim to " + text(lower) +
            " failed to seek; opening at the next random-access point instead");
        return false;
    }
    // What was buffered and remembered belongs to the old read position, so it is cleared once the
    // seek has succeeded and before packets from the new position arrive.
    resetPregateState();
    effectiveGateTargetPts_ = lower;
    log("[HLSSegmentProducer] boundary " + text(target) + " is not a random-access point (" + reason +
        "); re-aimed the gate " + format("%.0f", step) + "s below it at " + text(lower) +
        " so the segment covers its own start (attempt " + std::to_string(gateBackoffAttempts_) + "/8)");
    return true;
}

void HLSSegmentProducer::resetPregateState() {
    pregateAudioBuffer_.clear();
    pregateAudioBufferBytes_ = 0;
    pregateAudioReplaySorted_ = false;
    pregateAudioOverflowLogged_ = false;
    pregateVideoDropCount_ = 0;
    pregateAudioDropCount_ = 0;
    lastPregateVideoLog_ = 0;
    lastPregateAudioLog_ = 0;
    pregateWaitStart_.reset();
    // The new position delivers lower timestamps than the old one. With the last decode times
    // unset, the jump checks and dts repairs return early for the first packet instead of treating
    // the planned seek as a step back in the source.
    firstSeenVideoSourceDts_ = noTimestamp;
    firstSeenAudioSourceDts_ = noTimestamp;
    lastVideoSourceDts_ = noTimestamp;
    lastAudioSourceDts_ = noTimestamp;
    dropMergeLookaheads();
    // The guard holds until the method ends, so a statement added after it would also run under
    // packetCounterLock_.
    std::lock_guard guard(packetCounterLock_);
    lastPregateDroppedKeyframePts_ = noTimestamp;
}

// Called by the video and audio jump checks before they rebase, because a true result ends the run
// while a rebase would continue it. A negative jump is tested as a restart from the beginning, any
// other as a renumbered clock. Without a first seen timestamp or a positive tick length the answer
// is false.
bool HLSSegmentProducer::detectLiveSourceReplay(std::int64_t srcDts, std::int64_t jumpTicks, std::int64_t firstSeenDts,
                                                const std::string& label, double secondsPerTick) {
    if (!isSetTimestamp(firstSeenDts) || secondsPerTick <= 0) return false;
    const auto window = static_cast<std::int64_t>(10 / secondsPerTick);
    if (jumpTicks < 0) {
        // The packet must land no later than 10s after the first timestamp seen. At 90000 ticks
        // per second and a first timestamp of 1000000, anything up to 1900000 qualifies.
        if (srcDts > firstSeenDts + window) return false;
        // A step back alone is not enough: an unplanned reconnect less than 30s old must explain
        // it, otherwise the caller rebases the jump.
        const auto reconnect = demuxer_->lastUnplannedReconnectAt();
        if (!reconnect) return false;
        const double since = std::chrono::duration<double>(std::chrono::steady_clock::now() - *reconnect).count();
        if (since >= 30) return false;
        log("[HLSSegmentProducer] live source REPLAY detected on " + label + ": srcDts=" + text(srcDts) +
            " firstSeenDts=" + text(firstSeenDts) + " jumpTicks=" + text(jumpTicks) + " reconnect " +
            format("%.1f", since) + "s ago; server restarted the stream from its beginning, exiting pump for host retune");
        return true;
    }
    // Matches a value beyond 33 bits whose low 33 bits are at most 10s from zero. For example
    // 8590034592 is 8589934592 + 100000, so it masks to 100000, which is inside a window of 900000
    // ticks.
    if (isLive_ && srcDts > kWrapMask && (srcDts & kWrapMask) <= window) {
        log("[HLSSegmentProducer] live source AXIS RESET detected on " + label + ": srcDts=" + text(srcDts) +
            " (wrap-corrected raw=" + text(srcDts & kWrapMask) + ") firstSeenDts=" + text(firstSeenDts) +
            " jumpTicks=+" + text(jumpTicks) +
            "; source renumbered its 33-bit clock from zero and is re-sending content already played, exiting pump "
            "for host retune");
        return true;
    }
    return false;
}

void HLSSegmentProducer::logSynthesizedTimestamps(std::int64_t strideTicks, bool isVideo) {
    // Both tracks share this flag, so whichever loses its timestamps first gets the one log line.
    if (loggedFirstSynthesizedTimestamp_) return;
    loggedFirstSynthesizedTimestamp_ = true;
    const double tick = isVideo ? videoTickSeconds() : audioTickSeconds();
    std::string line = "[HLSSegmentProducer] source stopped carrying timestamps on the " +
                       std::string(isVideo ? "video" : "audio") + " stream; synthesizing at " + text(strideTicks) +
                       " ticks/packet";
    if (tick > 0) line += " (" + format("%.3f", static_cast<double>(strideTicks) * tick) + "s)";
    log(line + ". The live cutter reads this timestamp, so its segments are paced by it from here on");
}

// Searches in two stages: a forward scan from the current read position, then, if that found
// nothing and no stop was requested, probes at other positions through huntAudioPrimeFrame. Both
// move the demuxer's read position, and it is not restored here.
std::optional<std::vector<std::uint8_t>> HLSSegmentProducer::captureAudioPrimeFrame() {
    if (!audioConfig_ || audioConfig_->bridge || sideAudioDemuxer_) return std::nullopt;
    const auto markUnobtainable = [&] {
        std::lock_guard guard(stateLock_);
        audioMoovPrimeUnobtainable_ = true;
    };
    if (audioMoovPrimeKnownUnobtainable_) {
        log("[HLSSegmentProducer] HV#366 skipping the moov-prime search: this session already searched the whole "
            "source for an audio frame and found none");
        markUnobtainable();
        return std::nullopt;
    }
    // The first scan may read 128 MiB or run for 30s, whichever limit is reached first.
    auto [frame, mayContinue] = scanForAudioPrimeFrame(audioConfig_->sourceStreamIndex, 134217728,
                                                       now() + std::chrono::seconds(30), "HV#222 prime scan");
    if (frame) return frame;
    if (mayContinue) return huntAudioPrimeFrame(audioConfig_->sourceStreamIndex);
    return std::nullopt;
}

// The second value of the result tells whether the caller may go on searching. It is false only
// for a requested stop; an exhausted budget, a passed deadline, a read failure and the end of the
// source all give true with no frame.
std::pair<std::optional<std::vector<std::uint8_t>>, bool> HLSSegmentProducer::scanForAudioPrimeFrame(
    std::int32_t streamIndex, std::int64_t byteBudget, std::chrono::nanoseconds deadline, const std::string& label) {
    std::int64_t packets = 0;
    std::int64_t bytes = 0;
    while (true) {
        if (stopRequested()) return {std::nullopt, false};
        // Both limits are tested between reads, so the last packet may carry the total past the
        // byte budget.
        if (bytes >= byteBudget || now() > deadline) {
            log("[HLSSegmentProducer] " + label + " gave up after " + text(packets) + " packet(s) / " +
                text(bytes / kMiB) + " MiB without an audio packet");
            return {std::nullopt, true};
        }
        PacketHandle packet;
        try {
            packet = demuxer_->nextRepairedPacket();
        } catch (const std::exception&) {
            packet.reset();  // a read failure ends the scan like the end of the source
        }
        if (!packet) {
            log("[HLSSegmentProducer] " + label + " hit EOF after " + text(packets) + " packet(s) without an audio packet");
            return {std::nullopt, true};
        }
        ++packets;
        bytes += std::max(packet->size, 0);
        if (packet->stream_index == streamIndex && packet->size > 0 && packet->data) {
            // The bytes are copied because the packet handle goes out of scope when the method
            // returns.
            std::vector<std::uint8_t> frame(packet->data, packet->data + packet->size);
            log("[HLSSegmentProducer] " + label + " captured a " + text(static_cast<std::int64_t>(frame.size())) +
                " B audio frame after " + text(packets) + " packet(s) / " + text(bytes / kMiB) + " MiB (srcDts=" +
                text(packet->dts) + ")");
            return {std::move(frame), true};
        }
    }
}

// Probe positions in seconds, in the order they are tried: a 100s source gives 50, 90, 25 and 75.
// An unknown, infinite or very short duration gives none, which ends the hunt before any seek.
std::vector<double> HLSSegmentProducer::primeHuntFractions(double durationSeconds) {
    if (!std::isfinite(durationSeconds) || durationSeconds <= 1) return {};
    return {durationSeconds * 0.5, durationSeconds * 0.9, durationSeconds * 0.25, durationSeconds * 0.75};
}

std::optional<std::vector<std::uint8_t>> HLSSegmentProducer::huntAudioPrimeFrame(std::int32_t streamIndex) {
    if (isLive_) return std::nullopt;
    const auto positions = primeHuntFractions(demuxer_->durationSeconds());
    if (positions.empty()) return std::nullopt;
    // One deadline covers all probes together, while the 32 MiB byte budget below starts afresh at
    // each position.
    const auto deadline = now() + std::chrono::seconds(20);
    for (double position : positions) {
        if (stopRequested() || now() > deadline) break;
        if (!demuxer_->seek(position)) {
            log("[HLSSegmentProducer] HV#366 prime hunt: seek to " + format("%.1f", position) +
                "s failed; source is not seekable, giving up");
            // One failed seek ends the hunt for all positions, and the result is recorded under
            // stateLock_ as in captureAudioPrimeFrame.
            std::lock_guard guard(stateLock_);
            audioMoovPrimeUnobtainable_ = true;
            return std::nullopt;
        }
        auto [frame, mayContinue] =
            scanForAudioPrimeFrame(streamIndex, 33554432, deadline, "HV#366 prime hunt at " + format("%.1f", position) + "s");
        if (frame) return frame;
        if (!mayContinue) return std::nullopt;
    }
    log("[HLSSegmentProducer] HV#366 prime hunt: no audio packet at any probe position; the selected track cannot "
        "prime the moov in this session");
    std::lock_guard guard(stateLock_);
    audioMoovPrimeUnobtainable_ = true;
    return std::nullopt;
}

}  // namespace halvex

// The remux pump: the body of the producer's thread. It reads one packet at a time (merged from the
// main and side sources, or replayed from the audio held before the video gate), classifies it,
// runs the observer taps, puts its timestamps on the output axis through the gates and rebases, and
// hands it to the write path; then flushes what it holds, finalises or discards the last segment,
// logs a summary and reports why the run ended.
#include <algorithm>
#include <cmath>

#include "HalvexEngine/audio/RemuxAudioBridge.h"
#include "HalvexEngine/remux/produce/HLSSegmentProducer.h"
#include "HalvexEngine/remux/produce/NoCutStallWatchdog.h"
#include "HalvexEngine/remux/produce/private/ProducerSupport.h"
#include "HalvexEngine/remux/repair/RemuxDemuxer.h"
#include "HalvexEngine/subtitles/SideReaderLinkGate.h"
#include "Platform/Dispatch/NamedThread.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mathematics.h>
}

namespace halvex {

using producer::format;
using producer::log;
using producer::text;

// Every way out of the loop sets or keeps a reason and then reaches exitSequence, which does the
// cleanup and reports the end. A new exit should break out of the loop rather than return, or the
// finish flag would stay unset and the link gate held.
void HLSSegmentProducer::runPump() {
    // Kept equal to the priority set on the thread just below, because updatePumpQoS skips the
    // system call when this field already matches.
    pumpQoSCurrent_ = platform::QualityOfService::userInitiated;
    pumpQoSLastSeg_ = noTimestamp;
    pumpEpochHighestStored_ = noTimestamp;
    platform::setCurrentQualityOfService(platform::QualityOfService::userInitiated);
    log("[HLSSegmentProducer] pump thread qos=" + std::string(qosClassName(platform::currentQualityOfService())));
    if (isSetTimestamp(restartTargetVideoPts_)) {
        std::lock_guard guard(packetCounterLock_);
        ++restartCount_;
    }
    // Ended by the last line of exitSequence; parks in between give the link up and take it back.
    if (sideReaderLinkGate_) sideReaderLinkGate_->beginProducing();
    const auto startedAt = now();
    if (isLive_) startNoCutWatchdog();

    std::int32_t lastReadErrorCode = 0;
    // The default covers the loop ending by its own condition; the other exits overwrite it.
    PumpExitReason reason = PumpExitReason::of(PumpExitReason::Kind::stopRequested);
    bool running = !stopRequested();
    while (running) {
        if (noCutWatchdogLatched()) {
            reason = PumpExitReason::of(PumpExitReason::Kind::segmentStall);
            break;
        }
        PacketHandle packet;
        PacketOrigin origin = PacketOrigin::main;
        // While audio waits for video, or when nothing is held, packets come from the source. Once
        // the gate has opened, the held audio is replayed to the end before the source is read
        // again, so it reaches the write path ahead of newer packets.
        if (audioWaitForVideo_ || pregateAudioBuffer_.empty()) {
            try {
                std::tie(packet, origin) = readNextSourcePacket();
            } catch (const std::exception& error) {
                log("[HLSSegmentProducer] demuxer.readPacket threw: " + std::string(error.what()));
                const auto* sourceError = dynamic_cast<const PacketSourceError*>(&error);
                // Only a failed read carries a code of its own; other exceptions are reported as
                // -1.
                lastReadErrorCode = sourceError && sourceError->kind() == PacketSourceError::Kind::readFailed
                                        ? sourceError->code()
                                        : -1;
                reason = PumpExitReason::readError(lastReadErrorCode);
                break;
            }
            // An empty packet without an exception means the end of the source.
            if (!packet) {
                reason = PumpExitReason::of(PumpExitReason::Kind::eof);
                break;
            }
            ++packetsRead_;
            if (noCutWatchdog_) noCutWatchdog_->notePacketRead();
        } else {
            // Sorted once, at the first replay, when the audio no longer waits for video.
            if (!pregateAudioReplaySorted_) {
                sortPregateAudioBuffer();
                pregateAudioReplaySorted_ = true;
            }
            std::tie(packet, origin) = std::move(pregateAudioBuffer_.front());
            pregateAudioBuffer_.pop_front();
            // Read from packet, which now owns the data, since the queue entry is already gone.
            // The clamp keeps a negative size from raising the count.
            pregateAudioBufferBytes_ -= std::max(packet->size, 0);
        }

        const StepResult result = processPacket(packet, origin);
        if (result.step == Step::endRun) {
            reason = result.reason;
            break;
        }
        packet.reset();
        // Dropped and consumed packets lead here just like written ones; only endRun leaves the
        // loop early.
        running = !stopRequested();
    }
    exitSequence(reason, lastReadErrorCode, startedAt);
}

// The order of the steps matters: taps, then timestamp synthesis, holding of early audio, jump
// checks, DTS repair, gates, and the output shift last. A step moved across the shift would
// compare times on different axes.
HLSSegmentProducer::StepResult HLSSegmentProducer::processPacket(PacketHandle& packet, PacketOrigin origin) {
    AVPacket& p = *packet;
    // Must come before the side data is freed on the next line, because new extradata can travel
    // as packet side data.
    if (isLive_ && origin == PacketOrigin::main && p.stream_index == videoStreamIndex_) checkInBandExtradata(p);
    av_packet_free_side_data(&p);
    // Looks at main-source packets that are neither the video nor the chosen audio. Without an
    // audio config the index is -1, so any non-video stream qualifies.
    if (isLive_ && origin == PacketOrigin::main && !sideAudioDemuxer_ && p.stream_index != videoStreamIndex_ &&
        p.stream_index != (audioConfig_ ? audioConfig_->sourceStreamIndex : -1)) {
        checkProgramSwitch(p);
    }
    const bool isVideo = origin == PacketOrigin::main && p.stream_index == videoStreamIndex_;
    // When a side source supplies the audio, a main-source packet with the same stream index is
    // not taken as audio, or two tracks would be mixed.
    const bool isAudio = !isVideo && audioConfig_ && p.stream_index == audioConfig_->sourceStreamIndex &&
                         (origin == PacketOrigin::side || !sideAudioDemuxer_);
    // Runs before any timestamp is synthesized, repaired or shifted, so observers get source
    // times.
    runTaps(p, origin);

    bool synthesized = false;
    if (!synthesizeTimestamps(p, isVideo, isAudio, synthesized)) return {Step::dropped, {}};
    // The buffer may have taken the packet over, so p must not be used after this returns true.
    if (isAudio && bufferPregateAudio(packet, origin)) return {Step::consumed, {}};

    if (isLive_ || foldsSequentialTimeline_) {
        const StepResult jump = isVideo ? videoJumpCheck(p) : isAudio ? audioJumpCheck(p) : StepResult{};
        if (jump.step == Step::endRun) return jump;
    }
    if (isVideo && !repairVideoDts(p)) return {Step::dropped, {}};
    if (isAudio) repairAudioDts(p);

    if (isVideo) {
        // Noted before the gate, so the watchdog also learns of video that the gate then holds
        // back or drops.
        if (noCutWatchdog_) noCutWatchdog_->noteVideoPacket(p.pts, (p.flags & AV_PKT_FLAG_KEY) != 0, synthesized);
        if (!isSetTimestamp(firstSeenVideoSourceDts_)) firstSeenVideoSourceDts_ = p.dts;
        lastVideoSourceDts_ = p.dts;
        const StepResult gate = videoGate(p);
        // next lets the packet through; any other result is handed to the pump loop unchanged,
        // including an end of the run.
        if (gate.step != Step::next) return gate;
        if (dropOpenGOPLeadingFrame(p)) return {Step::dropped, {}};
        checkSamePIDParameterSetChange(p);
        if (isLive_) checkLivePresentationDiscontinuity(p);
        // The checks above work on unshifted times, so the shift comes just before the write path.
        applyVideoShift(p);
        return videoWritePath(packet);
    }
    if (isAudio) {
        if (noCutWatchdog_) noCutWatchdog_->noteAudioPacket();
        if (!isSetTimestamp(firstSeenAudioSourceDts_)) firstSeenAudioSourceDts_ = p.dts;
        lastAudioSourceDts_ = p.dts;
        if (!audioGates(p)) return {Step::dropped, {}};
        applyAudioShift(p);
        return audioWritePath(packet);
    }
    // Streams that are neither video nor audio are not muxed here; the taps have already seen
    // them.
    if (noCutWatchdog_) noCutWatchdog_->noteForeignPacket(p.stream_index);
    return {Step::dropped, {}};
}

// Times the first read only, then offers each packet to the recording sink. Replayed audio does
// not pass through here, so the sink is not offered it a second time.
std::pair<PacketHandle, HLSSegmentProducer::PacketOrigin> HLSSegmentProducer::readNextSourcePacket() {
    std::pair<PacketHandle, PacketOrigin> result;
    if (pumpFirstReadLogged_) {
        result = readMergedPacket();
    } else {
        // Set before the read, so a read that throws is not timed again.
        pumpFirstReadLogged_ = true;
        const auto started = now();
        try {
            result = readMergedPacket();
        } catch (...) {
            logFirstSourceRead(now() - started, true);
            // Rethrown for runPump, which turns it into the read error reason.
            throw;
        }
        logFirstSourceRead(now() - started, false);
    }
    if (result.first) offerToRecordingSink(*result.first);
    return result;
}

void HLSSegmentProducer::logFirstSourceRead(std::chrono::nanoseconds elapsed, bool) {
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    // More than a second is logged at info level; exactly 1000 ms is still verbose.
    log("[HLSSegmentProducer] first source read after start took " + text(milliseconds) + "ms",
        milliseconds > 1000 ? EngineLog::Level::info : EngineLog::Level::verbose);
}

// Merges two sources by holding one packet from each and returning the earlier. Without a side
// source it is a plain read from the main one.
std::pair<PacketHandle, HLSSegmentProducer::PacketOrigin> HLSSegmentProducer::readMergedPacket() {
    if (!sideAudioDemuxer_) return {demuxer_->nextRepairedPacket(), PacketOrigin::main};
    if (!mergeMainLookahead_ && !mergeMainEOF_) {
        mergeMainLookahead_ = demuxer_->nextRepairedPacket();
        // The end is remembered, so a source that has finished is not read again.
        if (!mergeMainLookahead_) mergeMainEOF_ = true;
    }
    if (!mergeSideLookahead_ && !mergeSideEOF_) {
        mergeSideLookahead_ = sideAudioDemuxer_->nextRepairedPacket();
        if (!mergeSideLookahead_) {
            mergeSideEOF_ = true;
        } else if (packedSideAudioClock_ && audioConfig_ &&
                   mergeSideLookahead_->stream_index == audioConfig_->sourceStreamIndex) {
            AVPacket& side = *mergeSideLookahead_;
            // The packet's own times are replaced by a running clock. With nextPts 5000 and a
            // fallback of 1024, a packet without a duration gets pts and dts 5000 and duration
            // 1024, and the next one starts at 6024.
            const std::int64_t step = side.duration >= 1 ? side.duration : packedSideAudioClock_->fallbackDurationPts;
            side.pts = side.dts = packedSideAudioClock_->nextPts;
            packedSideAudioClock_->nextPts += step;
            if (side.duration < 1) side.duration = packedSideAudioClock_->fallbackDurationPts;
        }
    }
    // The end of either source ends the merge, and runPump sees it as the end of the file. A
    // packet still held from the other source is dropped later in exitSequence.
    if (mergeMainEOF_ || mergeSideEOF_ || !mergeMainLookahead_) return {nullptr, PacketOrigin::main};
    if (!mergeSideLookahead_) return {nullptr, PacketOrigin::main};
    // Decode time decides the order; presentation time stands in where it is missing.
    const auto timeOf = [](const AVPacket& packet) { return packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts; };
    const AVRational micro{1, 1000000};
    const AVRational videoTB{sourceVideoTimeBase_.num, sourceVideoTimeBase_.den};
    const TimeBase sideTB = audioConfig_ ? audioConfig_->sourceTimeBase : sourceVideoTimeBase_;
    const std::int64_t sideRaw = timeOf(*mergeSideLookahead_);
    const std::int64_t mainRaw = timeOf(*mergeMainLookahead_);
    // A side packet without any time goes first, as it cannot be ordered. If only the main packet
    // lacks one, the main packet goes first.
    bool sideFirst = sideRaw == AV_NOPTS_VALUE;
    if (!sideFirst && mainRaw != AV_NOPTS_VALUE) {
        const std::int64_t mainTime = av_rescale_q(mainRaw, videoTB, micro);
        const std::int64_t sideTime = av_rescale_q(sideRaw, AVRational{sideTB.num, sideTB.den}, micro);
        // The time bases may differ, so both are compared in microseconds: 90000 ticks of 1/90000
        // s are 1000000, 47040 ticks of 1/48000 s are 980000, and the side packet goes first. On a
        // tie the main packet wins.
        sideFirst = sideTime < mainTime;
    }
    // Moving the handle out empties the lookahead, which is what makes the next call refill that
    // source alone.
    if (sideFirst) return {std::move(mergeSideLookahead_), PacketOrigin::side};
    return {std::move(mergeMainLookahead_), PacketOrigin::main};
}

void HLSSegmentProducer::runTaps(const AVPacket& packet, PacketOrigin origin) {
    if (packet.stream_index == closedCaptionStreamIndex_ && closedCaptionObserver_) {
        closedCaptionObserver_(packet, closedCaptionStreamTimeBase_);
    }
    if (origin != PacketOrigin::main) return;
    std::shared_ptr<const InstalledSubtitleTaps> installed;
    {
        // Only the pointer is copied under the lock. The observers run without it, and the shared
        // pointer keeps their set alive if another one is installed meanwhile.
        std::lock_guard guard(subtitleTapsLock_);
        installed = subtitleTaps_;
    }
    if (!installed) return;
    const auto& taps = installed->taps;
    const std::int32_t index = packet.stream_index;
    const bool tapped = taps.tapObserver && taps.tapStreamIndices.count(index);
    const bool stored = taps.packetSink && taps.packetStreamIndices.count(index);
    if (!tapped && !stored) return;
    const auto found = installed->timeBases.find(index);
    // A stream without a recorded time base is reported in milliseconds.
    const TimeBase timeBase = found == installed->timeBases.end() ? TimeBase{1, 1000} : found->second;
    if (tapped) taps.tapObserver(index, packet, timeBase);
    if (stored) taps.packetSink(index, packet, timeBase);
}

// Settles the reason first, then empties the buffers, closes the last segment, and reports the end
// last. Later steps depend on the settled reason.
void HLSSegmentProducer::exitSequence(PumpExitReason reason, std::int32_t lastReadErrorCode,
                                      std::chrono::nanoseconds startedAt) {
    if (noCutWatchdogLatched()) {
        // The watchdog cancelled the source reads: whatever the read then reported, the run ended
        // for a stall, unless a stop came at the same time.
        reason = PumpExitReason::of(stopRequested() ? PumpExitReason::Kind::stopRequested
                                                    : PumpExitReason::Kind::segmentStall);
    } else if (reason.kind == PumpExitReason::Kind::muxerFailed) {
        bool stop = false;
        bool wedge = false;
        {
            std::lock_guard guard(stateLock_);
            stop = shouldStop_;
            wedge = backpressureWedgeBroken_;
        }
        // A failed write can be the result of a wait that returned false, so the real cause is
        // looked up here. A stop takes precedence over a wedge, and a wedge over a missing audio
        // sample entry.
        if (stop) {
            reason = PumpExitReason::of(PumpExitReason::Kind::stopRequested);
        } else if (wedge) {
            reason = PumpExitReason::of(PumpExitReason::Kind::backpressureWedge);
        } else if (cutDeferredAwaitingAudioSampleEntry_) {
            // If no frame can be captured, the reason stays muxerFailed.
            if (auto frame = captureAudioPrimeFrame()) {
                {
                    std::lock_guard guard(stateLock_);
                    capturedAudioMoovPrimeFrame_ = std::move(frame);
                }
                reason = PumpExitReason::of(PumpExitReason::Kind::needsAudioSampleEntryPrime);
            }
        }
    }
    // Lookaheads and audio still held before the gate are discarded, not written; only packets
    // that the write path already holds are flushed.
    dropMergeLookaheads();
    pregateAudioBuffer_.clear();
    pregateAudioBufferBytes_ = 0;
    flushHeldPackets();
    if (reason.kind == PumpExitReason::Kind::eof && audioConfig_ && audioConfig_->bridge) {
        bool muxerMissing = false;
        // The bridge still holds encoded audio at the end of the file. It is drained after the
        // flush and before the segment closes, so that it lands in the last segment.
        writeBridgedPackets(audioConfig_->bridge->drainAtEOF(), muxerMissing);
    }
    // A live run keeps its last segment whatever the reason. Otherwise only the end of the file
    // completes it; after a stop or an error the partial segment is thrown away, so it is not
    // served as a whole one.
    if (reason.kind == PumpExitReason::Kind::eof || isLive_) {
        finalizeCurrentSegment();
    } else {
        discardPartialSegment();
    }
    std::int64_t written = 0;
    {
        std::lock_guard guard(packetCounterLock_);
        written = packetsWrittenCount_;
    }
    const double elapsed = std::chrono::duration<double, std::milli>(now() - startedAt).count();
    log("[HLSSegmentProducer] pump finished: reason=" + reason.description() + " packetsRead=" + text(packetsRead_) +
        " packetsWritten=" + text(written) + " lastError=" + std::to_string(lastReadErrorCode) +
        " elapsed=" + format("%.0f", elapsed) + "ms cacheCount=" + text(cache_->entryCount()));
    // Before the end is reported: a verdict given after the run could cancel a source the session's
    // next run reads, and a stop that saw the run finish may let the clock the timer is on go.
    cancelNoCutWatchdogTimer();
    {
        // Flag and reason change under one lock, so a waiter that sees the flag also sees the
        // reason.
        std::lock_guard guard(finishLock_);
        didFinishFlag_ = true;
        finishedReason_ = reason;
    }
    finishCondition_.notify_all();
    // Called after the flag is set and without the lock, so the callback can query the finished
    // state.
    if (onPumpFinished_) onPumpFinished_(reason);
    if (sideReaderLinkGate_) sideReaderLinkGate_->endProducing();
}

}  // namespace halvex

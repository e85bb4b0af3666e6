// The demux-and-decode loop of an on-demand software session (and of a live one without a rewind
// ring), on "engine.sw.demux": it reads one packet per pass, routes video to the video decoder
// (pictures go to the renderer through the frame callback), audio through the audio decoder to the
// audio output, subtitle packets to the facade's sink; it paces reading against the audio clock,
// parks video until the display layer takes it, anchors and arms the clock, holds the clock to
// rebuffer when audio runs dry, keeps the timeline of forward-only sources continuous and reports
// end of media and failures. It reaches the host only through SoftwareLoopServices (weakly).
#include <chrono>
#include <cmath>
#include <deque>
#include <thread>

#include "HalvexEngine/audio/AudioDecoder.h"
#include "HalvexEngine/audio/AudioOutput.h"
#include "HalvexEngine/decode/VideoDecodingPipeline.h"
#include "HalvexEngine/io/AVIOProvider.h"
#include "HalvexEngine/software/SampleBufferRenderer.h"
#include "HalvexEngine/software/SoftwarePacketReadAhead.h"
#include "HalvexEngine/software/SoftwarePlaybackHost.h"
#include "HalvexEngine/software/private/SoftwareHostText.h"
#include "HalvexEngine/software/private/SoftwareLoopServices.h"
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Dispatch/DispatchQueue.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace halvex {

using namespace platform;
using namespace std::chrono_literals;
using software_text::fixed;
using software_text::log;

// Copies the host's members into one LoopInputs on the caller's thread, so a loop works from what
// was set at start and does not see members replaced later. A live session with a ring gets two
// loops over the same inputs; on-demand sessions and live ones without a ring get the single demux
// loop. Without a demuxer nothing starts.
void SoftwarePlaybackHost::startLoops() {
    if (!demuxer_) return;
    auto inputs = std::make_shared<LoopInputs>();
    inputs->demuxer = demuxer_;
    inputs->readAhead = vodPacketReadAhead_;
    inputs->videoDecoder = videoDecoder_;
    inputs->videoStreamIndex = videoStreamIndex_;
    inputs->videoTimeBase = videoTimeBaseSeconds_;
    inputs->audioDecoder = audioDecoder_;
    inputs->audioOutput = audioOutput_;
    inputs->audioStreamIndex = audioStreamIndex_;
    inputs->audioTimeBase = audioTimeBaseSeconds_;
    inputs->renderer = renderer_;
    inputs->diag = demuxDiag_;
    inputs->loadAnchor = initialClockTime_;
    inputs->isLive = isLive_;
    inputs->subtitleStreams = subtitleStreamIndices_;
    inputs->subtitleTimeBases = subtitleStreamTimeBases_;
    inputs->splitDisplaySetStreams = splitDisplaySetSubtitleStreamIndices_;
    inputs->ring = dvrRing_;
    inputs->lookahead = audioLookahead_;
    // The loops reach the host through a weak reference, so a queued or running loop does not keep
    // the host alive.
    inputs->services = std::make_shared<SoftwareLoopServices>(weak_from_this());
    if (isLive_ && dvrRing_) {
        // The writer fills the ring as fast as the source delivers; the feeder plays it out.
        demuxQueue_->async([inputs] { runRingWriter(inputs); });
        feedQueue_->async([inputs] { runLiveFeeder(inputs); });
        return;
    }
    // The block holds its own reference to the inputs, which keeps them alive until the loop
    // returns.
    demuxQueue_->async([inputs] { runDemuxLoop(inputs); });
}

namespace {

// Audio lead that must be reached once after a seek before a low lead counts as running dry, and
// again to end a rebuffer hold.
constexpr double primeLeadSeconds = 2.0;
// Far below primeLeadSeconds on purpose: with both at one value, a lead hovering there would pause
// and resume the clock over and over.
constexpr double exhaustedLeadSeconds = 0.15;
// Reading stops at this lead. It has to stay above primeLeadSeconds, or reading would stop before
// a hold had refilled.
constexpr double throttleLeadSeconds = 4.0;
// Upper bound of compressed video packets held in memory; reading stops when it is reached,
// however little audio is buffered.
constexpr std::size_t parkLimit = 256;
// Audio packets that may pass without one decoded buffer before video is allowed to anchor the
// clock instead.
constexpr int audioPacketsBeforeVideoAnchor = 50;
constexpr double seamThresholdSeconds = 10.0;

// The loop's own state (never shared).
struct DemuxLoopState {
    // Video packets read but not yet decoded, in the order they were read. All belong to
    // `generation`; a seek empties the queue.
    std::deque<PacketHandle> parked;
    // The seek generation the loop has adopted. It trails the services' value until the next pass
    // notices the change, so comparing the two tells whether a seek has come in between.
    std::uint64_t generation = 0;
    // Presentation time of the latest audio buffer passed on; NAN until there is one in this
    // generation.
    double lastAudioTime = NAN;
    // Set once the lead has reached primeLeadSeconds. Until then the small lead right after a
    // start or a seek does not pause the clock.
    bool primed = false;
    bool rebufferHold = false;
    int audioPacketsSeen = 0;
    bool audioProduced = false;
    bool terminated = false;
    // The generation that `terminated` refers to. An end or a failure is reported once per
    // generation, and a seek makes reading possible again.
    std::uint64_t terminalGeneration = 0;
    double previousRawVideo = NAN;
    // The last forward distance between two video timestamps, taken as the expected gap to the
    // next one when a seam is bridged.
    double lastStep = 0;
    // Seconds subtracted from the timestamps of later packets; it accumulates over all seams and
    // may be negative.
    double offset = 0;
    int seamCount = 0;
};

// NAN stands for no usable time, and callers test for it with isfinite. With a time base of
// 1/90000, a pts of 180000 gives 2.0 s.
double packetSeconds(const AVPacket& packet, double timeBase) {
    if (packet.pts == AV_NOPTS_VALUE || timeBase <= 0) return NAN;
    return static_cast<double>(packet.pts) * timeBase;
}

}  // namespace

// Each pass checks for a stop, a finished generation, a pause and a seek, in that order, then
// tends the audio clock, reads one packet and routes it. Any wait or read can be overtaken by a
// seek, so results are compared with the generation noted before the read and dropped if it has
// moved on. An on-demand loop stays alive after the end or a failure, waiting for a seek; a live
// one returns.
void SoftwarePlaybackHost::runDemuxLoop(const std::shared_ptr<LoopInputs>& inputs) {
    const SoftwareLoopServices& services = *inputs->services;
    Demuxer& demuxer = *inputs->demuxer;
    // A source whose defect is known (cut short, changed while it was read) is named as such.
    const auto readFailureText = [&demuxer](const std::string& what) {
        const auto& provider = demuxer.avioProvider();
        if (auto defect = provider ? provider->sourceDefect() : std::nullopt) return "Source read failed: " + *defect;
        return "Playback error: " + what;
    };
    VideoDecodingPipeline& video = *inputs->videoDecoder;
    AudioDecoder* audio = inputs->audioDecoder.get();
    AudioOutput* output = inputs->audioOutput.get();
    SampleBufferRenderer& renderer = *inputs->renderer;
    const bool forwardOnly = inputs->isLive || (demuxer.avioProvider() && !demuxer.avioProvider()->isSeekable());
    // Decides how video is paced. With an audio clock, packets are parked and reading is throttled
    // by the audio lead; without one, and for live sources, the loop blocks at the renderer for
    // each video packet.
    const bool noAudioClock = !audio || !output || inputs->isLive;
    const double loadAnchor = CMTimeGetSeconds(inputs->loadAnchor);
    DemuxLoopState state;
    state.generation = services.currentSeekGeneration();

    const auto videoReady = [&] { return renderer.videoRenderer->isReadyForMoreMediaData(); };
    const auto waitForPlay = [&] {
        services.waitSlice([&] { return services.wantsToPlay() || services.isStopRequested(); });
    };
    // Only records the hold, in the loop's state and for diagnostics. Pausing the clock or setting
    // its rate is left to the caller.
    const auto setHold = [&](bool on) {
        state.rebufferHold = on;
        std::lock_guard guard(inputs->diag->lock);
        inputs->diag->rebuffering = on;
    };
    const auto writeDiag = [&] {
        std::lock_guard guard(inputs->diag->lock);
        // When audio was flushed for a newer generation than the loop has adopted, lastAudioTime
        // still describes the old position and must not overwrite the diagnostic value.
        if (state.generation >= inputs->diag->audioFlushGeneration) inputs->diag->lastAudioPts = state.lastAudioTime;
        inputs->diag->parked = static_cast<int>(state.parked.size());
        inputs->diag->rebuffering = state.rebufferHold;
    };
    // Starts the clock at the load anchor unless the first sample lies more than 2 s away from it.
    // With a load anchor of 0, a first sample at 1.5 s keeps 0, while one at 95 s moves both the
    // anchor and sessionZero to 95. With a load anchor of 30 and a sample at 10 s, the anchor is
    // 10 and sessionZero is clamped to 0. A NAN candidate keeps the load anchor.
    const auto anchorAndArm = [&](double candidate) {
        double anchor = loadAnchor;
        double sessionZero = 0;
        if (std::isfinite(candidate) && std::fabs(candidate - loadAnchor) > 2.0) {
            anchor = candidate;
            sessionZero = std::max(candidate - loadAnchor, 0.0);
        }
        if (output) {
            // An unchanged anchor is passed on as the CMTime it came as, without a round trip
            // through seconds and the 90000 timescale.
            output->seekClock(anchor == loadAnchor ? inputs->loadAnchor : CMTimeMakeWithSeconds(anchor, 90000),
                              services.effectiveRate());
        }
        if (anchor != loadAnchor) {
            log("[SWHost] clock re-anchored to first sample: anchor=" + fixed(anchor, 3) + "s (load anchor " +
                fixed(loadAnchor, 3) + "s, sessionZero=" + fixed(sessionZero, 3) + "s)");
            services.setClockSessionZero(sessionZero);
        }
        // Armed last, once the clock has its position and the session zero is known.
        services.armClock(output);
    };
    const auto decodeVideo = [&](const AVPacket& packet, std::uint64_t epoch) {
        // Set before the decode call, because pictures leave through a callback and the generation
        // has to be in place when the first one appears.
        services.setDecodeGeneration(state.generation);
        video.decode(packet, epoch);
    };
    // Decodes parked packets for as long as the renderer accepts more. All packets of one call
    // carry the epoch taken at its start, and the generation is compared again before each packet,
    // so a seek stops the drain with the rest still parked.
    const auto drainParked = [&] {
        if (state.parked.empty() || services.currentSeekGeneration() != state.generation) return;
        const std::uint64_t epoch = video.feedEpoch();
        while (!state.parked.empty() && videoReady() && !services.isStopRequested() &&
               !services.isBackgroundAudioOnly() && services.currentSeekGeneration() == state.generation) {
            PacketHandle packet = std::move(state.parked.front());
            state.parked.pop_front();
            decodeVideo(*packet, epoch);
        }
    };
    // Breaks a deadlock. With the queue full, no audio is read, so the lead cannot grow and end
    // the hold; with the clock paused, the renderer shows nothing and takes no more video. Letting
    // the clock run frees the queue and with it the reading.
    const auto releaseHoldForParked = [&] {
        if (!state.rebufferHold) return;
        setHold(false);
        log("[SWHost] releasing rebuffer hold: the renderer needs a running clock to take parked video");
        if (output) output->setRate(services.effectiveRate());
    };
    // The same deadlock with a clock that was never armed: the renderer is full and no audio has
    // come to anchor on. The oldest parked packet supplies the anchor, since it is the next one to
    // be decoded.
    const auto anchorOnParkedWhenFull = [&] {
        if (state.parked.empty() || !output || services.isClockArmed() || videoReady()) return;
        log("[SWHost] clock unarmed with " + std::to_string(state.parked.size()) +
            " video packets parked: the selected audio stream (index " + std::to_string(inputs->audioStreamIndex) +
            ") has produced nothing by the renderer's fill point (audioPacketsSeen=" +
            std::to_string(state.audioPacketsSeen) + "); anchoring on video");
        anchorAndArm(packetSeconds(*state.parked.front(), inputs->videoTimeBase));
    };
    // Seconds of audio passed on ahead of the clock: a last buffer at 12.5 s with the clock at 10
    // s gives 2.5. No audio yet counts as 0, and a clock without a finite time is taken as 0.
    const auto currentLead = [&] {
        if (!std::isfinite(state.lastAudioTime)) return 0.0;
        const double clock = output ? CMTimeGetSeconds(output->synchronizer->currentTime()) : NAN;
        return state.lastAudioTime - (std::isfinite(clock) ? clock : 0.0);
    };
    // The lead limits reading only once the clock is armed and audio has arrived. Before that,
    // reading has to go on, since the audio that will anchor the clock is still to come; parkLimit
    // alone bounds it.
    const auto mayRead = [&] {
        return state.parked.size() < parkLimit &&
               (!services.isClockArmed() || !std::isfinite(state.lastAudioTime) || currentLead() < throttleLeadSeconds);
    };
    // Feeds the parked video to the renderer as it takes it: until reading may resume (throttled)
    // or until nothing is parked (a seam, the end of the media), or until a stop, a seek or
    // background audio ends the wait. A renderer that takes nothing more is asked again 5 ms later.
    enum class ParkedGoal { readable, empty };
    const auto serviceParked = [&](ParkedGoal goal) {
        const auto reached = [&] { return goal == ParkedGoal::empty ? state.parked.empty() : mayRead(); };
        for (;;) {
            if (reached()) return;
            if (services.isStopRequested() || services.isBackgroundAudioOnly() ||
                services.currentSeekGeneration() != state.generation) {
                // The goal may not be reached here and packets may still be parked, so callers
                // have to look again at the seek state and the queue.
                return;
            }
            if (!services.wantsToPlay()) {
                waitForPlay();
                continue;
            }
            // Hold and anchor come before the drain, because a renderer that is already full needs
            // a running clock to make room.
            releaseHoldForParked();
            anchorOnParkedWhenFull();
            drainParked();
            writeDiag();
            if (!reached()) std::this_thread::sleep_for(5ms);
        }
    };
    const auto markTerminal = [&] {
        state.terminated = true;
        state.terminalGeneration = state.generation;
    };
    // A read of seek generation `ofGeneration` that failed for good: the failure is reported once
    // and ends the generation.
    const auto readFailed = [&](const char* what, std::uint64_t ofGeneration) {
        log(std::string("[SWHost] demux read failed: ") + what);
        if (!(state.terminated && state.terminalGeneration == state.generation)) {
            services.reportFailure(readFailureText(what), ofGeneration);
            markTerminal();
        }
    };

    for (;;) {
        if (services.isStopRequested()) break;
        // After an end or a failure the loop sleeps here until a seek raises the generation or a
        // stop is requested. Without this wait it would read past the end again and again.
        if (!inputs->isLive && state.terminated && services.currentSeekGeneration() == state.terminalGeneration) {
            services.waitSlice([&] {
                return services.currentSeekGeneration() != state.terminalGeneration || services.isStopRequested();
            });
            continue;
        }
        if (!services.wantsToPlay() || services.isSeekPending()) {
            services.waitSlice(
                [&] { return (services.wantsToPlay() && !services.isSeekPending()) || services.isStopRequested(); });
            continue;
        }
        const std::uint64_t seenGeneration = services.currentSeekGeneration();
        // A seek has moved the position. Parked packets and the last audio time belong to the old
        // one: kept, they would show stale pictures and give a false lead. Clearing `primed` lets
        // the new position build up its 2 s before a low lead counts.
        if (seenGeneration != state.generation) {
            state.generation = seenGeneration;
            state.parked.clear();
            state.primed = false;
            state.lastAudioTime = NAN;
            state.rebufferHold = false;
            state.terminated = false;
        }
        if (!noAudioClock) {
            drainParked();
            if (services.isClockArmed()) {
                const double firstLead = currentLead();
                // An example: the lead climbs to 2.1 s and primes the loop, later falls to 0.1 s
                // and the clock is paused, then the clock resumes when the lead is back at 2.0 s.
                // At 1.0 s on the way down or up nothing changes.
                if (firstLead >= primeLeadSeconds || state.primed) {
                    if (services.wantsToPlay() || state.rebufferHold) {
                        const double lead = currentLead();
                        if (!state.rebufferHold && lead < exhaustedLeadSeconds) {
                            setHold(true);
                            log("[SWHost] audio lead exhausted (" + fixed(firstLead, 2) +
                                "s); pausing clock for rebuffer");
                            output->pause();
                        } else if (state.rebufferHold && lead >= primeLeadSeconds) {
                            setHold(false);
                            log("[SWHost] rebuffered to " + fixed(firstLead, 2) + "s audio lead; resuming clock");
                            output->setRate(services.effectiveRate());
                        }
                    }
                    state.primed = true;
                }
            }
            if (!mayRead()) {
                serviceParked(ParkedGoal::readable);
                writeDiag();
                // Back to the top rather than on to the read, because the wait may have ended
                // through a stop, a seek or a switch to background audio.
                continue;
            }
        }

        // Read one packet.
        const std::uint64_t readGeneration = services.currentSeekGeneration();
        // Also taken before the read: a decoder flush that comes while the read waits leaves this
        // packet with the earlier epoch, so it is not passed off as one from after the flush.
        std::uint64_t epochBeforeRead = video.feedEpoch();
        PacketHandle packet;
        bool failed = false;
        try {
            // Passed into the read so that it can give up waiting once a seek has overtaken it.
            const auto settled = [&] { return services.isSeekSettled(readGeneration); };
            if (inputs->readAhead) {
                // An empty result leaves `packet` null, which further down means the end of the
                // media, just as for a null packet from the demuxer.
                if (std::optional<SoftwareStoredPacket> stored = inputs->readAhead->read(settled)) {
                    packet = stored->makePacket();
                }
            } else {
                packet = demuxer.readRepairedPacket(settled);
            }
        } catch (const SoftwarePacketReadAhead::ReadError& error) {
            if (services.isStopRequested()) break;
            if (error.kind() == SoftwarePacketReadAhead::ReadError::Kind::closed) {
                // Only a seek whose cache failed closes the read-ahead of a running session, and
                // the session goes on without it: from now on the loop reads the demuxer itself,
                // where the next seek places it.
                log("[SWHost] packet cache closed; the demux loop reads the source directly");
                inputs->readAhead.reset();
                continue;
            }
            if (error.kind() == SoftwarePacketReadAhead::ReadError::Kind::interrupted ||
                !services.isSeekSettled(readGeneration)) {
                // An interrupted read, or an error met while a seek is under way, concerns a
                // position being left. It is not reported, and the next pass starts over.
                continue;
            }
            readFailed(error.what(), readGeneration);
            failed = true;
        } catch (const CancellationError&) {
            if (services.isStopRequested()) break;
            continue;
        } catch (const std::exception& error) {
            // As with the read-ahead, a failure counts only if no seek has come in since the read
            // began.
            if (!services.isSeekSettled(readGeneration)) {
                if (services.isStopRequested()) break;
                continue;
            }
            readFailed(error.what(), readGeneration);
            failed = true;
        }
        if (failed) {
            writeDiag();
            if (inputs->isLive) break;
            // On demand, the next pass enters the wait for a seek, since readFailed has marked
            // this generation as finished.
            continue;
        }

        if (!packet) {
            // End of media.
            if (state.rebufferHold) {
                // The hold waits for a lead that no further read can supply, so it would otherwise
                // last forever and the remaining video would not play.
                setHold(false);
                log("[SWHost] releasing rebuffer hold: end of media, nothing left to rebuffer from");
                if (output) output->setRate(services.effectiveRate());
            }
            serviceParked(ParkedGoal::empty);
            // The wait also ends on a seek or a stop. Only if this position still stands may the
            // decoders be drained and the end be reported.
            if (services.isSeekSettled(readGeneration)) {
                // Anything still parked was left by a switch to background audio, where video is
                // not decoded.
                state.parked.clear();
                // The pictures the decoder still holds come out, then it is readied again.
                if (PacketHandle empty = makePacket()) {
                    services.setDecodeGeneration(state.generation);
                    video.decode(*empty);
                }
                video.flush();
                if (audio && output) {
                    for (const CMSampleBufferRef& buffer : audio->drain()) {
                        const CMSampleBufferRef timed = output->enqueue(buffer);
                        output->renderer->enqueue(timed);
                        const double end = CMTimeGetSeconds(timed->presentationTimeStamp());
                        if (std::isfinite(end) && !noAudioClock) state.lastAudioTime = end;
                    }
                }
                // Comes after the video decoder has been emptied, so that its last pictures pass
                // through the reorder buffer too.
                renderer.drainReorderBuffer();
                if (!(state.terminated && state.terminalGeneration == state.generation)) {
                    writeDiag();
                    // Reported only after the parked video, both decoders and the reorder buffer
                    // have been emptied.
                    services.reportEndOfMedia(readGeneration);
                    markTerminal();
                }
                writeDiag();
                if (inputs->isLive) break;
            } else if (services.isStopRequested()) {
                break;
            }
            continue;
        }

        if (!services.isSeekSettled(readGeneration)) {
            if (services.isStopRequested()) break;
            // A packet read for a position that has since been left is dropped before the
            // recording or a decoder gets it.
            continue;
        }
        AVPacket& raw = *packet;
        // Comes before the timeline shift, so the recording gets the packet with the source's own
        // timestamps.
        services.teeToRecording(raw);

        // Forward-only sources: keep the timeline continuous across jumps of 10 s or more.
        if (forwardOnly && raw.stream_index == inputs->videoStreamIndex && inputs->videoTimeBase > 0 &&
            raw.pts != AV_NOPTS_VALUE) {
            const double rawSeconds = static_cast<double>(raw.pts) * inputs->videoTimeBase;
            if (std::isnan(state.previousRawVideo)) {
                state.previousRawVideo = rawSeconds;
            } else {
                // Measured between raw timestamps, not shifted ones. Jumps in either direction
                // count, while the small backward steps of reordered pictures stay below the
                // threshold.
                const double delta = rawSeconds - state.previousRawVideo;
                if (std::fabs(delta) >= seamThresholdSeconds) {
                    serviceParked(ParkedGoal::empty);
                    state.parked.clear();
                    // The pictures the decoder holds of the old timeline come out first.
                    if (PacketHandle empty = makePacket()) {
                        services.setDecodeGeneration(state.generation);
                        video.decode(*empty);
                    }
                    video.flush();
                    // The flush has moved the epoch, and this packet is the first of the new
                    // timeline. With the value taken before the read it would count as one from
                    // before the flush.
                    epochBeforeRead = video.feedEpoch();
                    if (audio) audio->flush();
                    renderer.drainReorderBuffer();
                    // Makes the new packet follow the previous one by the last step. After 100.00
                    // s with a step of 0.04, a raw time of 5000.00 gives an offset of 4899.96, and
                    // the packet lands on 100.04. If raw time later falls from 5010.00 to 10.00,
                    // 5000.04 is taken off, the offset becomes -100.08, and 10.00 maps to 110.08,
                    // one step after 110.04.
                    state.offset += rawSeconds - (state.previousRawVideo + std::max(state.lastStep, 0.0));
                    ++state.seamCount;
                    if (state.seamCount <= 20) {
                        log("[SWHost] PTS discontinuity #" + std::to_string(state.seamCount) +
                            ": prevPts=" + fixed(state.previousRawVideo, 3) + "s rawPts=" + fixed(rawSeconds, 3) +
                            "s delta=" + fixed(delta, 3) + "s -> offset=" + fixed(state.offset, 3) +
                            "s (timeline held continuous)" +
                            (state.seamCount == 20 ? " [further seams unlogged]" : ""));
                    }
                } else if (delta > 0) {
                    // Only forward steps are kept, so a reordered picture cannot make the expected
                    // gap negative.
                    state.lastStep = delta;
                }
                state.previousRawVideo = rawSeconds;
            }
        }
        // Seams are detected on video, but audio is moved by the same offset, which keeps the two
        // in step. At a time base of 1/90000, an offset of 4899.96 s is a shift of 440996400
        // ticks.
        if (state.offset != 0) {
            const double timeBase = raw.stream_index == inputs->videoStreamIndex ? inputs->videoTimeBase
                                                                                 : inputs->audioTimeBase;
            // A shift that does not fit the timestamps (a hostile stream's jumps) leaves them alone.
            const std::optional<std::int64_t> shift = timeBase > 0 ? software_text::ticks(state.offset / timeBase)
                                                                   : std::nullopt;
            const auto shiftBack = [&](std::int64_t& time) {
                std::int64_t shifted = 0;
                if (shift && time != AV_NOPTS_VALUE && !__builtin_sub_overflow(time, *shift, &shifted)) time = shifted;
            };
            shiftBack(raw.pts);
            shiftBack(raw.dts);
        }
        if (inputs->isLive &&
            (raw.stream_index == inputs->videoStreamIndex || raw.stream_index == inputs->audioStreamIndex)) {
            const double timeBase = raw.stream_index == inputs->videoStreamIndex ? inputs->videoTimeBase
                                                                                 : inputs->audioTimeBase;
            const double seconds = packetSeconds(raw, timeBase);
            // Read after the shift, so the reported time is on the continuous timeline.
            services.noteSourcePts(seconds);
            if (inputs->ring && std::isfinite(seconds) && raw.size > 0) {
                try {
                    inputs->ring->append({raw.data, static_cast<std::size_t>(raw.size)},
                                         raw.stream_index == inputs->videoStreamIndex && (raw.flags & AV_PKT_FLAG_KEY),
                                         raw.stream_index == inputs->videoStreamIndex, seconds);
                } catch (const std::exception&) {
                    // The ring is a convenience of live playback: playback goes on without it.
                }
            }
        }

        if (raw.stream_index == inputs->videoStreamIndex) {
            if (services.isBackgroundAudioOnly()) continue;
            if (!noAudioClock) {
                // Each packet goes through the queue, even when the renderer is ready, so that it
                // cannot overtake those already waiting. `packet` is moved from here, so the code
                // below reaches it through the queue.
                state.parked.push_back(std::move(packet));
                // The selected audio track delivers packets but no sound. Rather than wait for it,
                // video starts the clock.
                if (!services.isClockArmed() && state.audioPacketsSeen >= audioPacketsBeforeVideoAnchor &&
                    !state.audioProduced) {
                    anchorAndArm(packetSeconds(*state.parked.back(), inputs->videoTimeBase));
                }
                drainParked();
            } else {
                bool dropped = false;
                while (!videoReady() && !services.isStopRequested() && !services.isBackgroundAudioOnly()) {
                    if (services.wantsToPlay()) {
                        // A full renderer with an unarmed clock would stay full, so the packet
                        // waiting at the gate supplies the anchor.
                        if (!services.isClockArmed() && output) {
                            log("[SWHost] clock unarmed at the video gate: the selected audio stream (index " +
                                std::to_string(inputs->audioStreamIndex) +
                                ") has produced nothing by the renderer's fill point (audioPacketsSeen=" +
                                std::to_string(state.audioPacketsSeen) + "); anchoring on video");
                            anchorAndArm(packetSeconds(raw, inputs->videoTimeBase));
                        }
                        std::this_thread::sleep_for(5ms);
                    } else {
                        waitForPlay();
                    }
                }
                if (services.isStopRequested()) break;
                if (services.isBackgroundAudioOnly()) dropped = true;
                // The wait at the gate can be long; a packet whose generation has passed is not
                // decoded.
                if (!dropped && services.currentSeekGeneration() == readGeneration) {
                    services.setDecodeGeneration(readGeneration);
                    video.decode(raw, epochBeforeRead);
                    // Without audio the first decoded video packet starts the clock. With audio,
                    // video steps in only after audioPacketsBeforeVideoAnchor packets without a
                    // decoded buffer.
                    if (!services.isClockArmed() && output &&
                        (!audio || (state.audioPacketsSeen >= audioPacketsBeforeVideoAnchor && !state.audioProduced))) {
                        anchorAndArm(packetSeconds(raw, inputs->videoTimeBase));
                    }
                }
            }
        } else if (raw.stream_index == inputs->audioStreamIndex && audio && output) {
            // In the background no video packet waits at the renderer, so the audio renderer's
            // readiness paces the loop instead.
            if (services.isBackgroundAudioOnly()) {
                while (!output->renderer->isReadyForMoreMediaData() && !services.isStopRequested() &&
                       services.isBackgroundAudioOnly()) {
                    if (services.wantsToPlay()) {
                        std::this_thread::sleep_for(5ms);
                    } else {
                        waitForPlay();
                    }
                }
                if (services.isStopRequested()) break;
            }
            if (services.currentSeekGeneration() != readGeneration) continue;
            ++state.audioPacketsSeen;
            std::vector<CMSampleBufferRef> buffers = audio->decode(raw);
            auto tap = services.audioTap();
            // Compared again after decoding, so that sound from before a seek is not queued behind
            // it.
            if (services.currentSeekGeneration() != readGeneration) continue;
            for (const CMSampleBufferRef& buffer : buffers) {
                // The tap gets the buffer as decoded, before the output returns its timed one.
                if (tap) tap(buffer);
                const CMSampleBufferRef timed = output->enqueue(buffer);
                output->renderer->enqueue(timed);
            }
            if (!buffers.empty()) {
                if (!noAudioClock) {
                    // This is the start of the last buffer, so the lead does not count that
                    // buffer's own duration.
                    const double last = CMTimeGetSeconds(buffers.back()->presentationTimeStamp());
                    if (std::isfinite(last)) state.lastAudioTime = last;
                }
                state.audioProduced = true;
                if (!services.isClockArmed()) {
                    // The usual way the clock starts: on the first buffer the audio decoder
                    // delivers.
                    anchorAndArm(CMTimeGetSeconds(buffers.front()->presentationTimeStamp()));
                }
            }
        } else if (inputs->subtitleStreams.count(raw.stream_index)) {
            // Without a sink the packet is dropped, and nothing is kept for a sink installed
            // later.
            if (auto sink = services.subtitleTap()) {
                const auto found = inputs->subtitleTimeBases.find(raw.stream_index);
                // A stream without a recorded time base is taken to count in milliseconds.
                const std::pair<int, int> timeBase = found == inputs->subtitleTimeBases.end() ? std::pair{1, 1000}
                                                                                              : found->second;
                sink(raw.stream_index, raw, timeBase.first, timeBase.second,
                     inputs->splitDisplaySetStreams.count(raw.stream_index) > 0);
            }
        }
        writeDiag();
    }
    state.parked.clear();
}

}  // namespace halvex

// The two loops of a live session with a rewind ring. The ring writer, on "engine.sw.demux", reads
// the live demuxer as fast as it delivers, holds the timeline continuous across jumps of 10 s or
// more, tees every packet to a running recording and writes every audio and video packet into the
// PacketRingBuffer; it never decodes and never pauses. The feeder, on "engine.sw.feed", plays the
// ring by sequence number (the host's feed cursor): video into the decoder and the renderer, audio
// through a look-ahead cursor of its own up to 4 s ahead of the audio clock so the clock never
// starves while pictures wait for the display layer. It arms the clock on the first decoded audio,
// holds it while the ring runs dry, steps over packets that left the ring (starting again at the
// ring's oldest keyframe, clock and all, when they leave a gap ahead of the clock), and ends the
// media once the source ended and the ring is played out. A live rewind only moves the feed cursor.
#include <chrono>
#include <cmath>
#include <cstring>
#include <optional>
#include <thread>

#include "HalvexEngine/audio/AudioDecoder.h"
#include "HalvexEngine/audio/AudioOutput.h"
#include "HalvexEngine/decode/VideoDecodingPipeline.h"
#include "HalvexEngine/software/SampleBufferRenderer.h"
#include "HalvexEngine/software/SoftwarePlaybackHost.h"
#include "HalvexEngine/software/private/SoftwareHostText.h"
#include "HalvexEngine/software/private/SoftwareLoopServices.h"
#include "Platform/AVFoundation/AVSampleBufferDisplayLayer.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace halvex {

using namespace platform;
using namespace std::chrono_literals;
using software_text::fixed;
using software_text::log;

namespace {

constexpr double discontinuitySeconds = 10.0;
constexpr double lookaheadSeconds = 4.0;
constexpr int preArmBudget = 64;

}  // namespace

void SoftwarePlaybackHost::runRingWriter(const std::shared_ptr<LoopInputs>& inputs) {
    const SoftwareLoopServices& services = *inputs->services;
    Demuxer& demuxer = *inputs->demuxer;
    PacketRingBuffer& ring = *inputs->ring;
    const int videoIndex = inputs->videoStreamIndex;
    double previousRawVideo = NAN;
    double lastStep = 0;
    double offset = 0;
    bool discontinuityLogged = false;
    std::vector<std::uint8_t> lastExtradata;
    bool sawExtradata = false;

    const auto finish = [&] { services.broadcast(); };
    if (services.isStopRequested()) return finish();
    for (;;) {
        PacketHandle packet;
        try {
            packet = demuxer.readRepairedPacket([&] { return !services.isStopRequested(); });
        } catch (const std::exception& error) {
            if (services.isStopRequested()) return finish();
            log(std::string("[SWHost] live reader read failed: ") + error.what());
            services.reportFailure(std::string("Playback error: ") + error.what());
            services.markSourceEnded();
            return finish();
        }
        if (!packet) {
            if (services.isStopRequested()) return finish();
            log("[SWHost] live reader EOF (source lost)");
            services.markSourceEnded();
            return finish();
        }
        AVPacket& raw = *packet;
        services.teeToRecording(raw);
        const bool isVideo = raw.stream_index == videoIndex;
        const bool isAudio = inputs->audioStreamIndex >= 0 && raw.stream_index == inputs->audioStreamIndex;

        if (isVideo) {
            std::size_t size = 0;
            const std::uint8_t* extradata = av_packet_get_side_data(&raw, AV_PKT_DATA_NEW_EXTRADATA, &size);
            if (extradata && size > 0 &&
                (!sawExtradata || lastExtradata.size() != size || std::memcmp(lastExtradata.data(), extradata, size))) {
                sawExtradata = true;
                lastExtradata.assign(extradata, extradata + size);
                log("[SWHost] WARNING: in-band video extradata change (" + std::to_string(size) +
                    " bytes) on the live source. SW decoders follow in-band parameter sets; the VT HEVC decoder "
                    "keeps its session-start format description and needs a reinit if artifacts follow.");
            }
        }
        if ((isVideo || isAudio) && raw.pts == AV_NOPTS_VALUE) raw.pts = raw.dts;
        if (isVideo && inputs->videoTimeBase > 0 && raw.pts != AV_NOPTS_VALUE) {
            const double rawSeconds = static_cast<double>(raw.pts) * inputs->videoTimeBase;
            if (std::isfinite(previousRawVideo) && std::fabs(rawSeconds - previousRawVideo) >= discontinuitySeconds) {
                offset += rawSeconds - (previousRawVideo + std::max(lastStep, 0.0));
                if (!discontinuityLogged) {
                    discontinuityLogged = true;
                    log("[SWHost] live PTS discontinuity (reader): prevPts=" + fixed(previousRawVideo, 2) +
                        "s rawPts=" + fixed(rawSeconds, 2) + "s delta=" + fixed(rawSeconds - previousRawVideo, 2) +
                        "s -> offset=" + fixed(offset, 2) + "s (timeline held continuous)");
                }
            } else if (std::isfinite(previousRawVideo) && rawSeconds - previousRawVideo > 0) {
                lastStep = rawSeconds - previousRawVideo;
            }
            previousRawVideo = rawSeconds;
        }
        if (offset != 0) {
            const double timeBase = isVideo ? inputs->videoTimeBase : inputs->audioTimeBase;
            // A shift that does not fit the timestamps (a hostile stream's jumps) leaves them alone.
            const std::optional<std::int64_t> shift = timeBase > 0 ? software_text::ticks(offset / timeBase)
                                                                   : std::nullopt;
            const auto shiftBack = [&](std::int64_t& time) {
                std::int64_t shifted = 0;
                if (shift && time != AV_NOPTS_VALUE && !__builtin_sub_overflow(time, *shift, &shifted)) time = shifted;
            };
            shiftBack(raw.pts);
            shiftBack(raw.dts);
        }

        const double timeBase = isVideo ? inputs->videoTimeBase : inputs->audioTimeBase;
        if ((isVideo || isAudio) && raw.pts != AV_NOPTS_VALUE && timeBase > 0) {
            const double seconds = static_cast<double>(raw.pts) * timeBase;
            services.noteSourcePts(seconds);
            if (raw.size > 0) {
                try {
                    ring.append({raw.data, static_cast<std::size_t>(raw.size)},
                                isVideo && (raw.flags & AV_PKT_FLAG_KEY), isVideo, seconds);
                } catch (const std::exception& error) {
                    // The packet is lost to the ring; the live picture goes on from the next ones.
                    log(std::string("[SWHost] DVR ring append failed: ") + error.what());
                }
            }
            services.broadcast();
        } else if (inputs->subtitleStreams.count(raw.stream_index)) {
            if (auto sink = services.subtitleTap()) {
                const auto found = inputs->subtitleTimeBases.find(raw.stream_index);
                const std::pair<int, int> subtitleTimeBase = found == inputs->subtitleTimeBases.end()
                                                                 ? std::pair{1, 1000}
                                                                 : found->second;
                sink(raw.stream_index, raw, subtitleTimeBase.first, subtitleTimeBase.second,
                     inputs->splitDisplaySetStreams.count(raw.stream_index) > 0);
            }
        }
        packet.reset();
        if (services.isStopRequested()) return finish();
    }
}

void SoftwarePlaybackHost::runLiveFeeder(const std::shared_ptr<LoopInputs>& inputs) {
    const SoftwareLoopServices& services = *inputs->services;
    PacketRingBuffer& ring = *inputs->ring;
    AudioLookaheadState& lookahead = *inputs->lookahead;
    VideoDecodingPipeline& video = *inputs->videoDecoder;
    SampleBufferRenderer& renderer = *inputs->renderer;
    AudioDecoder* audio = inputs->audioDecoder.get();
    AudioOutput* output = inputs->audioOutput.get();
    const bool withAudio = audio && output && inputs->audioStreamIndex >= 0;

    int preArmCount = 0;
    bool holding = false;
    bool leadWasHealthy = false;
    std::optional<std::chrono::steady_clock::time_point> lastLowLeadLog;

    const auto windowEnd = [&] { return ring.firstSequence() + ring.count(); };
    const auto clockSeconds = [&] {
        const double now = output ? output->currentTime() : NAN;
        return std::isfinite(now) ? now : 0.0;
    };
    const auto armAt = [&](double seconds) {
        if (output) output->seekClock(CMTimeMakeWithSeconds(seconds, 90000), services.effectiveRate());
        services.armClock(output);
    };
    // Decodes one ring entry into the pipeline; answers whether audio produced a sample buffer.
    const auto consume = [&](const PacketRingBuffer::Packet& entry, std::optional<std::uint64_t> epoch) {
        const double timeBase = entry.isVideo ? inputs->videoTimeBase : inputs->audioTimeBase;
        const std::span<const std::uint8_t> payload = entry.bytes.bytes();
        if (!(timeBase > 0) || payload.empty()) return false;
        if (!entry.isVideo && !withAudio) return false;
        const std::optional<std::int64_t> ticks = software_text::ticks(entry.pts / timeBase);
        PacketHandle packet = makePacket();
        if (!ticks || !packet || av_new_packet(packet.get(), static_cast<int>(payload.size())) < 0) return false;
        std::memcpy(packet->data, payload.data(), payload.size());
        packet->pts = *ticks;
        packet->dts = *ticks;
        if (entry.isKeyframe) packet->flags |= AV_PKT_FLAG_KEY;
        packet->stream_index = entry.isVideo ? inputs->videoStreamIndex : inputs->audioStreamIndex;
        if (entry.isVideo) {
            services.adoptSeekGeneration();
            video.decode(*packet, epoch);
            return false;
        }
        const std::vector<CMSampleBufferRef> buffers = audio->decode(*packet);
        auto tap = services.audioTap();
        for (const CMSampleBufferRef& buffer : buffers) {
            if (tap) tap(buffer);
            const CMSampleBufferRef timed = output->enqueue(buffer);
            output->renderer->enqueue(timed);
        }
        return !buffers.empty();
    };
    // One ring entry at most; answers whether the look-ahead cursor moved.
    const auto lookaheadStep = [&] {
        double lastFed = NAN;
        std::int64_t cursor = 0;
        {
            std::lock_guard guard(lookahead.lock);
            lastFed = lookahead.lastFedPTS;
            cursor = lookahead.cursor;
        }
        const bool armed = services.isClockArmed();
        const bool allowed = armed ? (std::isnan(lastFed) || lastFed - clockSeconds() < lookaheadSeconds)
                                   : preArmCount < preArmBudget;
        if (!allowed || cursor >= windowEnd()) return false;
        const auto stepOver = [&](std::optional<double> fedTime) {
            std::lock_guard guard(lookahead.lock);
            if (lookahead.cursor != cursor) return;
            lookahead.cursor = static_cast<int>(cursor + 1);
            if (fedTime) lookahead.lastFedPTS = *fedTime;
        };
        std::optional<PacketRingBuffer::Packet> entry = cursor < ring.firstSequence() ? std::nullopt
                                                                                      : ring.packet(cursor);
        if (!entry || entry->isVideo) {
            stepOver(std::nullopt);
            return true;
        }
        const bool produced = consume(*entry, std::nullopt);
        if (!services.isClockArmed()) {
            ++preArmCount;
            if (produced) armAt(entry->pts);
        }
        stepOver(entry->pts);
        return true;
    };
    const auto serviceAudio = [&] {
        {
            const std::int64_t feed = services.feedCursor();
            std::lock_guard guard(lookahead.lock);
            if (lookahead.cursor < feed) {
                lookahead.cursor = static_cast<int>(feed);
                lookahead.lastFedPTS = NAN;
            }
        }
        while (!services.isStopRequested() && services.wantsToPlay() && lookaheadStep()) {
        }
        if (!services.isClockArmed() || !services.wantsToPlay()) return;
        double lastFed = NAN;
        std::int64_t cursor = 0;
        {
            std::lock_guard guard(lookahead.lock);
            lastFed = lookahead.lastFedPTS;
            cursor = lookahead.cursor;
        }
        const double now = clockSeconds();
        const double lead = std::isnan(lastFed) ? 0.0 : lastFed - now;
        const std::int64_t end = windowEnd();
        const int verdict = AudioLookaheadState::feederVerdict(holding, cursor >= end, services.isSourceEnded(),
                                                               lastFed, now);
        if (verdict == 1) {
            log("[SWHost] live source underrun: pausing clock to rebuffer (lead=" + fixed(lead, 2) + "s)");
            output->pause();
            holding = true;
        } else if (verdict == 2) {
            log("[SWHost] rebuffered: resuming clock (lead=" + fixed(lead, 2) + "s)");
            output->setRate(services.effectiveRate());
            holding = false;
        } else if (lead >= 0.5 || leadWasHealthy) {
            const auto current = std::chrono::steady_clock::now();
            if (lead < 0.1 && !holding && (!lastLowLeadLog || current - *lastLowLeadLog > 5s)) {
                lastLowLeadLog = current;
                log("[SWHost] audio lead low: " + fixed(lead, 2) + "s (ring end=" + std::to_string(end) +
                    " audioSeq=" + std::to_string(cursor) + ")");
            }
            leadWasHealthy = true;
        }
    };

    if (services.isStopRequested()) return;
    for (;;) {
        if (!services.wantsToPlay()) {
            services.waitSlice([&] { return services.wantsToPlay() || services.isStopRequested(); });
            if (services.isStopRequested()) return;
            continue;
        }
        if (withAudio) serviceAudio();

        // A rewind flushes the decoder (a new epoch) and moves the cursor: a picture read before it
        // is stale and must not reach the decoder, whose skip target it would clear.
        const std::uint64_t epoch = video.feedEpoch();
        const std::int64_t cursor = services.feedCursor();
        const std::int64_t first = ring.firstSequence();
        if (cursor < first) {
            log("[SWHost] feeder cursor " + std::to_string(cursor) +
                " fell below window (first=" + std::to_string(first) + "); clamping");
            // When the window's oldest keyframe lies ahead of the clock (a pause longer than the
            // window, a source that arrived in a burst), the clock would walk the gap showing what
            // the pipeline held from before it and then stand on the last picture, silent, until
            // it reached the window. The feeder restarts there instead, as a rewind to the window's
            // start does: a new feed epoch, the pipeline emptied, audio fed again from the keyframe
            // and the clock moved to it. A clock already past it keeps going (the video catches up
            // by dropping late pictures), and a rewind in progress moves the cursor itself.
            const std::optional<std::int64_t> keyframe = ring.oldestKeyframe();
            const std::optional<PacketRingBuffer::Packet> start = keyframe ? ring.packet(*keyframe) : std::nullopt;
            const bool restart = start && output && services.isClockArmed() && !services.isSeekPending() &&
                                 start->pts > clockSeconds();
            if (!restart) {
                services.moveFeedCursor(cursor, first);
                continue;
            }
            if (!services.moveFeedCursor(cursor, *keyframe)) continue;
            video.flush();
            if (audio) audio->flush();
            renderer.flush(false);
            {
                std::lock_guard guard(output->lock());
                output->renderer->flush();
            }
            {
                std::lock_guard guard(lookahead.lock);
                lookahead.cursor = static_cast<int>(*keyframe);
                lookahead.lastFedPTS = NAN;
            }
            // A rewind begun meanwhile sets the clock itself.
            if (!services.isSeekPending()) {
                output->seekClock(CMTimeMakeWithSeconds(start->pts, 90000), output->synchronizer->rate());
            }
            log("[SWHost] feeder restarts at the window's oldest keyframe seq=" + std::to_string(*keyframe) +
                " pts=" + fixed(start->pts, 2) + "s");
            continue;
        }
        if (std::optional<PacketRingBuffer::Packet> entry = ring.packet(cursor)) {
            if (entry->isVideo) {
                int tries = 0;
                while (!renderer.videoRenderer->isReadyForMoreMediaData() && !services.isStopRequested() &&
                       services.wantsToPlay()) {
                    std::this_thread::sleep_for(5ms);
                    if (++tries % 20 != 0 || !withAudio) continue;
                    serviceAudio();
                    if (!services.isClockArmed() && services.wantsToPlay() &&
                        !renderer.videoRenderer->isReadyForMoreMediaData() && preArmCount >= preArmBudget && output) {
                        log("[SWHost] clock unarmed at the video gate: the look-ahead pump spent its pre-arm budget (" +
                            std::to_string(preArmCount) + " packets) without a decoded buffer; anchoring on video at " +
                            fixed(entry->pts, 3) + "s");
                        armAt(entry->pts);
                    }
                }
                if (services.isStopRequested()) return;
                if (!services.wantsToPlay()) continue;
            }
            bool fedAlready = false;
            if (!entry->isVideo) {
                std::lock_guard guard(lookahead.lock);
                fedAlready = cursor < lookahead.cursor;
            }
            if (services.feedCursor() != cursor) continue;
            const bool produced = fedAlready ? false : consume(*entry, epoch);
            if (!services.isClockArmed() && output && ((!audio && entry->isVideo) || (!entry->isVideo && produced))) {
                armAt(entry->pts);
            }
            services.advanceFeedCursor(cursor);
        } else if (cursor >= windowEnd()) {
            if (services.isSourceEnded()) {
                // The pictures the decoder still holds come out before it is flushed.
                if (PacketHandle empty = makePacket()) {
                    services.adoptSeekGeneration();
                    video.decode(*empty);
                }
                video.flush();
                if (audio) audio->flush();
                renderer.drainReorderBuffer();
                services.reportEndOfMedia();
                return;
            }
            services.waitOnce(250ms, [&] { return services.isStopRequested() || services.feedCursor() < windowEnd(); });
        } else {
            log("[SWHost] feeder: packet seq=" + std::to_string(cursor) + " unreadable; skipping");
            services.advanceFeedCursor(cursor);
        }
        if (services.isStopRequested()) return;
    }
}

}  // namespace halvex

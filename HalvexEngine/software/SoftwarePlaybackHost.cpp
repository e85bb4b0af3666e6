/*
 * Plays one media source by demuxing, decoding and presenting it in-process, with the audio
 * output's synchronizer as the clock for pictures as well as sound. load() picks streams and opens
 * decoders, the first play() attaches the video renderer and starts the loops, and stop() takes
 * the pipeline down from the reading end to the output. A seek takes a generation number, and a
 * later seek or a stop makes the older one give up after its next wait. State shared with the
 * queues sits behind small locks held for short blocks, and broadcast() wakes waiting loops after
 * a change. Live sessions with a rewind window seek inside a packet ring instead of moving the
 * demuxer.
 */
#include "HalvexEngine/software/SoftwarePlaybackHost.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <limits>
#include <utility>

#include "HalvexEngine/audio/AudioDecoder.h"
#include "HalvexEngine/audio/AudioOutput.h"
#include "HalvexEngine/decode/DemuxerReposition.h"
#include "HalvexEngine/decode/HardwareVideoDecoder.h"
#include "HalvexEngine/decode/SoftwareVideoDecoder.h"
#include "HalvexEngine/io/AVIOProvider.h"
#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/model/EngineTestHooks.h"
#include "HalvexEngine/native/NativeRouteDecisions.h"
#include "HalvexEngine/remux/produce/PacketRingBuffer.h"
#include "HalvexEngine/remux/produce/SessionLiveMarker.h"
#include "HalvexEngine/remux/session/VTProbe.h"
#include "HalvexEngine/software/SampleBufferRenderer.h"
#include "HalvexEngine/software/SoftwarePacketReadAhead.h"
#include "HalvexEngine/software/SoftwareStillExtractor.h"
#include "HalvexEngine/software/SoftwareStoredPacket.h"
#include "HalvexEngine/software/private/SoftwareHostText.h"
#include "HalvexEngine/subtitles/EmbeddedSubtitleDecoder.h"
#include "Platform/AVFoundation/AVFoundationEnvironment.h"
#include "Platform/AVFoundation/AVSampleBufferDisplayLayer.h"
#include "Platform/Concurrency/Blocking.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/DispatchTimer.h"
#include "Platform/Foundation/FileLocations.h"
#include "Platform/Foundation/UUID.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace halvex {

using namespace platform;
using namespace std::chrono_literals;
using software_text::fixed;
using software_text::log;
using software_text::rateText;

// Blocking kinds of work get a queue apiece, so a slow seek or a scrub still does not hold up
// demuxing or feeding. The renderer and a software decoder exist from here on, which is why later
// code uses them without a null check; load() may swap the decoder for the hardware one.
SoftwarePlaybackHost::SoftwarePlaybackHost(std::string_view videoGravity, Clock& clock)
    : clock_(clock),
      demuxQueue_(std::make_unique<DispatchQueue>("engine.sw.demux", QualityOfService::userInitiated)),
      seekQueue_(std::make_unique<DispatchQueue>("engine.sw.seek", QualityOfService::userInitiated)),
      stillQueue_(std::make_unique<DispatchQueue>("engine.sw.still", QualityOfService::userInitiated)),
      feedQueue_(std::make_unique<DispatchQueue>("engine.sw.feed", QualityOfService::userInitiated)),
      audioLookahead_(std::make_shared<AudioLookaheadState>()),
      diagMinVideoLead_(std::numeric_limits<double>::infinity()) {
    // NAN stands for "no audio fed yet"; load() and a rewind put it back to that state.
    audioLookahead_->lastFedPTS = NAN;
    renderer_ = std::make_shared<SampleBufferRenderer>(videoGravity);
    videoDecoder_ = std::make_shared<SoftwareVideoDecoder>();
}

std::shared_ptr<SoftwarePlaybackHost> SoftwarePlaybackHost::make(std::string_view videoGravity, Clock* clock) {
    auto host = std::shared_ptr<SoftwarePlaybackHost>(
        new SoftwarePlaybackHost(videoGravity, clock ? *clock : AVFoundationEnvironment::clock()));
    // The observer is set here and not in the constructor because a weak reference needs the
    // finished shared_ptr. The renderer belongs to the host, so a strong capture would form a
    // cycle and keep both alive. The size is handed over on the main executor, and a host that has
    // gone by then is skipped.
    std::weak_ptr<SoftwarePlaybackHost> weak = host;
    host->renderer_->setDisplaySizeObserver([weak](CGSize size) {
        mainExecutor().enqueue([weak, size] {
            if (auto strong = weak.lock()) strong->publishDisplaySize(size);
        });
    });
    return host;
}

SoftwarePlaybackHost::~SoftwarePlaybackHost() {
    {
        std::lock_guard guard(flagsLock_);
        // The flags change before the broadcast, so a waiter that wakes up reads the new state and
        // can leave.
        stopRequested_ = true;
        isPlaying_ = false;
    }
    broadcast();
    timeTimer_.reset();
    endParkTimer_.reset();
    // The queues finish the loop's current pass before they go (the loop holds its own references);
    // a read blocked on a live source that sends nothing new gives up first.
    if (demuxer_) demuxer_->cancel();
    demuxQueue_.reset();
    feedQueue_.reset();
    seekQueue_.reset();
    stillQueue_.reset();
    // The ring closes after the queues are gone, since work on them may still be using it. The
    // exchange leaves -1 behind, so a marker that stop() has already released is not released a
    // second time.
    if (dvrRing_) dvrRing_->close();
    SessionLiveMarker::release(std::exchange(dvrRingMarker_, -1));
}

// Taking and dropping the lock with nothing inside is deliberate. The flags are guarded by other
// locks, so without this step a waiter that had just tested its condition but not yet gone to
// sleep would miss the notification.
void SoftwarePlaybackHost::broadcast() {
    { std::lock_guard guard(conditionLock_); }
    demuxCondition_.notify_all();
}

bool SoftwarePlaybackHost::stopRequested() const {
    std::lock_guard guard(flagsLock_);
    return stopRequested_;
}

void SoftwarePlaybackHost::setAudioTapSink(std::function<void(const CMSampleBufferRef&)> sink) {
    std::lock_guard guard(tapLock_);
    audioTapSink_ = std::move(sink);
}

void SoftwarePlaybackHost::setSubtitleTapSink(std::function<void(std::int32_t, const AVPacket&, int, int, bool)> sink) {
    std::lock_guard guard(tapLock_);
    subtitleTapSink_ = std::move(sink);
}

// ---- load ---------------------------------------------------------------------------------------

Task<void> SoftwarePlaybackHost::load(std::shared_ptr<Demuxer> demuxer, std::optional<double> startPosition,
                                      std::optional<int> requestedAudioStream, bool isLive,
                                      std::optional<double> dvrWindowSeconds,
                                      std::optional<int> forwardBufferSegments) {
    // Order matters through the whole method: the ring comes before the still extractor that
    // depends on it, the decoders open before the start seek, and isReady is set last, when the
    // rest is in place. A missing video stream ends the load with HostError, whereas missing or
    // broken audio does not.
    demuxer_ = demuxer;
    duration = demuxer->durationSeconds();
    isLive_ = isLive;

    AVFormatContext* context = demuxer->formatContext();
    // av_find_best_stream returns a negative error code when no stream fits, so the index is
    // checked against both ends before it is used.
    const int videoIndex = context ? av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) : -1;
    if (!context || videoIndex < 0 || videoIndex >= static_cast<int>(context->nb_streams)) throw HostError();
    AVStream& videoStream = *context->streams[videoIndex];
    videoStreamIndex_ = videoIndex;
    // Seconds per tick, for example 1/90000 gives about 0.0000111. A denominator below 1 would
    // make the division meaningless, so the value 0 marks a time base that cannot be used.
    videoTimeBaseSeconds_ = videoStream.time_base.den < 1
                                ? 0
                                : static_cast<double>(videoStream.time_base.num) / videoStream.time_base.den;
    installReadinessObserver();

    if (isLive && dvrWindowSeconds) makeDVRRing(*dvrWindowSeconds);

    const int bestAudio = av_find_best_stream(context, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    int audioIndex = -1;
    // No request, or a negative one, means automatic choice. An explicit index is taken as given
    // and only checked against the stream count further down: with 3 streams, a request for 7
    // finds no stream and the session plays video only.
    if (!requestedAudioStream || *requestedAudioStream < 0) {
        if (bestAudio >= 0) {
            audioIndex = bestAudio;
        } else if (isLive) {
            // FFmpeg's best-stream search passes over audio streams without a sample rate or
            // channel count, which is what a short live probe can leave behind. The fallback goes
            // by stream type alone, and the missing parameters for AAC are filled in before the
            // decoder opens.
            audioIndex = demuxer->firstAudioStreamIndex();
            if (audioIndex >= 0) {
                log("[SWHost] audio: av_find_best_stream found no usable audio (live probe left empty codecpar?); "
                    "falling back to first audio-type stream " +
                    std::to_string(audioIndex));
            }
        }
    } else {
        audioIndex = *requestedAudioStream;
    }
    AVStream* audioStream = audioIndex >= 0 && audioIndex < static_cast<int>(context->nb_streams)
                                ? context->streams[audioIndex]
                                : nullptr;
    // Brings the index back in line with the pointer, so the later test for audioIndex < 0 also
    // covers an index that was out of range.
    if (!audioStream) audioIndex = -1;
    const int videoCodec = videoStream.codecpar ? videoStream.codecpar->codec_id : 0;
    const int audioCodec = audioStream && audioStream->codecpar ? audioStream->codecpar->codec_id : 0;
    log("[SWHost] session start: videoCodecID=" + std::to_string(videoCodec) +
        " audioCodecID=" + (audioCodec ? std::to_string(audioCodec) : std::string("none")) +
        " duration=" + fixed(duration.get(), 1) + "s");

    // Only HEVC that the probe reports as supported goes to the hardware decoder. The other branch
    // acts only when the current decoder is not a software one, so the instance made by the
    // constructor is normally kept. The old decoder is closed before it is replaced.
    if (videoCodec == AV_CODEC_ID_HEVC && videoStream.codecpar &&
        VTProbe::canHardwareDecode(*videoStream.codecpar).kind == VTProbe::HardwareDecodeVerdict::Kind::supported) {
        videoDecoder_->close();
        videoDecoder_ = std::make_shared<HardwareVideoDecoder>();
        log("[SWHost] selected HardwareVideoDecoder (VT HEVC) for codec_id=" + std::to_string(videoCodec));
    } else if (!dynamic_cast<SoftwareVideoDecoder*>(videoDecoder_.get())) {
        videoDecoder_->close();
        videoDecoder_ = std::make_shared<SoftwareVideoDecoder>();
        log("[SWHost] selected SoftwareVideoDecoder (libavcodec) for codec_id=" + std::to_string(videoCodec));
    }

    const int transfer = videoStream.codecpar ? videoStream.codecpar->color_trc : 0;
    // The two transfer curves are PQ and HLG. Other transfers leave the layer's dynamic range
    // settings untouched.
    if (transfer == AVCOL_TRC_SMPTE2084 || transfer == AVCOL_TRC_ARIB_STD_B67) {
        renderer_->displayLayer->setPreferredDynamicRange(CADynamicRangeHigh);
        renderer_->displayLayer->setWantsExtendedDynamicRangeContent(true);
        log("[SWHost] HDR mode ON on display layer (transfer=" + std::to_string(transfer) + ")");
    }
    // Only the software decoder takes a deinterlace setting, and it is handed over before open().
    if (auto* software = dynamic_cast<SoftwareVideoDecoder*>(videoDecoder_.get())) {
        software->deinterlaceConfig = deinterlaceConfig;
    }
    // The decoder is owned by the host, so its callbacks hold the host weakly. Pictures go
    // straight to handleFrame() on the thread the decoder calls from; the HDR10+ and caption
    // notices hop to the main executor, where their handlers are looked up again at the time of
    // the call.
    std::weak_ptr<SoftwarePlaybackHost> weak = weak_from_this();
    videoDecoder_->open(videoStream, [weak](CVPixelBufferRef picture, CMTime pts,
                                            std::optional<std::vector<std::uint8_t>> hdr10Plus) {
        if (auto host = weak.lock()) host->handleFrame(picture, pts, std::move(hdr10Plus));
    });
    videoDecoder_->setOnFirstHDR10PlusDetected([weak] {
        mainExecutor().enqueue([weak] {
            auto host = weak.lock();
            if (host && host->onFirstHDR10PlusDetected) host->onFirstHDR10PlusDetected();
        });
    });
    videoDecoder_->setOnA53Captions([weak](std::vector<CCDataParser::CCTriplet> triplets, double seconds) {
        // The triplets move into the queued closure because it runs after this callback has
        // returned.
        mainExecutor().enqueue([weak, triplets = std::move(triplets), seconds] {
            auto host = weak.lock();
            if (host && host->onA53Captions) host->onA53Captions(triplets, seconds);
        });
    });

    if (isLive && dvrRing_) makeStillExtractor(videoStream);

    if (audioIndex < 0) {
        audioDelivery_ = AudioDelivery::noAudioInSource;
        audioStreamIndex_ = -1;
    } else {
        AVCodecParameters* parameters = audioStream->codecpar;
        // A sample rate of 0 shows that the probe saw no AAC configuration. Values that the probe
        // did find are kept: the layout changes only when it has no channels, the profile only
        // when it is negative. They are written into the stream's own parameters, so the decoder
        // opened below reads them from there.
        if (isLive && parameters && parameters->codec_id == AV_CODEC_ID_AAC && parameters->sample_rate == 0) {
            parameters->sample_rate = 48000;
            if (parameters->ch_layout.nb_channels < 1) av_channel_layout_default(&parameters->ch_layout, 2);
            if (parameters->profile < 0) parameters->profile = 1;
            log("[SWHost] audio: live AAC had no codec parameters from the probe; assuming 48 kHz stereo AAC-LC");
        }
        try {
            // The decoder goes into audioDecoder_ only after open() has succeeded. A throw
            // therefore leaves the member as it was, and the choice between decoded and
            // droppedNoPipeline can rest on whether it is set.
            auto decoder = std::make_shared<AudioDecoder>();
            if (EngineTestHooks::forceAudioPipelineFailure()) throw ForcedAudioPipelineFailure();
            decoder->open(*audioStream);
            audioDecoder_ = std::move(decoder);
            audioStreamIndex_ = audioIndex;
            audioTimeBaseSeconds_ = audioStream->time_base.den < 1
                                        ? 0
                                        : static_cast<double>(audioStream->time_base.num) / audioStream->time_base.den;
        } catch (const std::exception& error) {
            log(std::string("[SWHost] audio open failed (") + error.what() + "); video-only");
            audioStreamIndex_ = -1;
        }
        audioDelivery_ = audioDecoder_ ? AudioDelivery::decoded : AudioDelivery::droppedNoPipeline;
    }

    for (const TrackInfo& track : demuxer->subtitleTracks()) {
        const int index = static_cast<int>(track.id);
        subtitleStreamIndices_.insert(index);
        AVStream* stream = demuxer->stream(index);
        // A subtitle track whose stream cannot be looked up gets a time base of 1/1000, so its
        // timestamps count as milliseconds.
        subtitleStreamTimeBases_[index] = stream ? std::pair{stream->time_base.num, stream->time_base.den}
                                                 : std::pair{1, 1000};
    }
    splitDisplaySetSubtitleStreamIndices_ = demuxer->splitDisplaySetSubtitleStreamIndices();

    // The output is made even for a source without audio, because its synchronizer also times the
    // pictures.
    audioOutput_ = AudioOutput::make();
    // setAudioDelay() merely stores the value while there is no output, so a delay chosen before
    // load() is applied now.
    setAudioDelay(audioDelaySeconds_);
    {
        std::lock_guard guard(feedLock_);
        feedCursor_ = 0;
        sourceEnded_ = false;
        // With the clock unarmed, play() and setRate() record the wanted rate but leave the
        // synchronizer alone.
        clockArmed_ = false;
        clockSessionZero_ = 0;
    }
    {
        std::lock_guard guard(audioLookahead_->lock);
        audioLookahead_->cursor = 0;
        audioLookahead_->lastFedPTS = NAN;
    }

    if (startPosition && *startPosition > 0) {
        // The outcome is not examined: whether the demuxer landed or stalled, the skip targets and
        // the initial clock time are set to the start position. At a timescale of 90000, a start
        // at 12.5 s becomes 1125000 ticks. Pictures between the point the demuxer lands on and the
        // target are decoded but not shown.
        co_await seekBounded(*startPosition, -1, seekTimeoutSeconds, {});
        // stop() may have run while this coroutine was suspended, so nothing more may be set up
        // after it.
        if (stopRequested()) co_return;
        const CMTime target = CMTimeMakeWithSeconds(*startPosition, 90000);
        videoDecoder_->setSkipUntilPTS(target);
        renderer_->setSkipUntilPTS(target);
        initialClockTime_ = target;
        currentTime = *startPosition;
    } else {
        initialClockTime_ = kCMTimeZero;
    }

    // The disk read-ahead of a seekable on-demand source.
    if (!isLive && demuxer->avioProvider() && demuxer->avioProvider()->isSeekable()) {
        SoftwarePacketReadAhead::Stream video{videoIndex, videoStream.time_base.num, videoStream.time_base.den};
        std::optional<SoftwarePacketReadAhead::Stream> audio;
        if (audioStreamIndex_ >= 0 && demuxer->stream(audioStreamIndex_)) {
            const AVStream* stream = demuxer->stream(audioStreamIndex_);
            audio = SoftwarePacketReadAhead::Stream{audioStreamIndex_, stream->time_base.num, stream->time_base.den};
        }
        const double initial = CMTimeGetSeconds(initialClockTime_);
        const std::optional<int> reorderDepth = videoCodec == AV_CODEC_ID_H264 ? std::optional<int>(32) : std::nullopt;
        // The reader holds the demuxer weakly, so a read-ahead that outlives the session does not
        // keep the demuxer open. It returns nullopt both when the demuxer is gone and when no
        // packet comes back.
        std::weak_ptr<Demuxer> source = demuxer;
        auto build = [forwardBufferSegments, video, audio, initial, reorderDepth, source] {
            return std::shared_ptr<SoftwarePacketReadAhead>(SoftwarePacketReadAhead::makeVODPacketReadAhead(
                forwardBufferSegments, video, audio, initial, reorderDepth,
                [source](const std::function<bool()>& keepRunning) -> std::optional<SoftwareStoredPacket> {
                    auto demuxer = source.lock();
                    if (!demuxer) return std::nullopt;
                    PacketHandle packet = demuxer->readRepairedPacket(keepRunning);
                    if (!packet) return std::nullopt;
                    return SoftwareStoredPacket::make(*packet);
                }));
        };
        std::shared_ptr<SoftwarePacketReadAhead> readAhead;
        bool built = true;
        try {
            // Building the cache can block, so it happens off the calling executor. An exception
            // means playback reads from the demuxer directly. A null result without an exception
            // also leaves the session without read-ahead, but is not logged as a failure.
            readAhead = co_await blocking(std::move(build));
        } catch (...) {
            built = false;
        }
        if (!built) {
            log("[SWHost] packet cache unavailable; retaining direct playback");
        } else {
            // A stop() during the wait found no read-ahead in the member and could not close it,
            // so it is closed here instead of being started.
            if (stopRequested()) {
                if (readAhead) readAhead->close();
                co_return;
            }
            vodPacketReadAhead_ = readAhead;
            if (readAhead) readAhead->start();
        }
    }
    startTimeTimer();
    isReady = true;
}

// Each ring gets a scratch directory with a fresh UUID in its name, so two sessions do not share
// files. If a step fails, the ring and the marker are both given up and the live session plays on
// without rewind: seek() and liveScrubStill() take a null dvrRing_ as "no window".
void SoftwarePlaybackHost::makeDVRRing(double windowSeconds) {
    const std::filesystem::path scratch = FileLocations::temporaryDirectory() / "halvex-segments" /
                                          ("dvr-" + UUID().uuidString());
    try {
        FileLocations::createPrivateDirectory(scratch);
        // The marker says the ring is alive: without it the segment cache's sweep never takes a
        // ring away, so the packets of a session that crashed would stay on disk for good.
        dvrRingMarker_ = SessionLiveMarker::open(scratch);
        dvrRing_ = std::make_shared<PacketRingBuffer>(scratch, windowSeconds);
    } catch (const std::exception& error) {
        log(std::string("[SWHost] DVR ring create failed (") + error.what() + "); live-only fallback");
        dvrRing_.reset();
        SessionLiveMarker::release(std::exchange(dvrRingMarker_, -1));
        return;
    }
    log("[SWHost] DVR ring armed window=" + fixed(windowSeconds, 0) + "s scratch=" + scratch.filename().string());
}

void SoftwarePlaybackHost::makeStillExtractor(const AVStream& videoStream) {
    auto extractor = std::make_shared<SoftwareStillExtractor>(deinterlaceConfig, videoStreamIndex_,
                                                              videoTimeBaseSeconds_, SoftwareStillExtractor::Limits{});
    try {
        // The extractor opens the stream for itself, apart from the playback decoder, so a still
        // does not disturb the decoding of the running picture. Failure leaves stillExtractor_
        // unset, and liveScrubStill() then gives a null image.
        extractor->open(videoStream);
    } catch (const std::exception& error) {
        log(std::string("[SWHost] #544 still extractor unavailable (") + error.what() + ")");
        return;
    }
    stillExtractor_ = std::move(extractor);
}

Task<Demuxer::RepositionOutcome> SoftwarePlaybackHost::seekBounded(double target, int anchorStreamIndex, double timeout,
                                                                   std::function<bool()> isSuperseded) {
    // The demuxer is moved on seekQueue_, so a source that does not answer blocks that queue and
    // not the caller, who gets an outcome after the timeout. The predicate lets a newer seek or a
    // stop end the wait early.
    return repositionOnQueue(*seekQueue_, demuxer_, anchorStreamIndex, target, timeout, std::move(isSuperseded));
}

// ---- transport ---------------------------------------------------------------------------------

void SoftwarePlaybackHost::play() {
    // There are two ways back to a running clock. After pause() or a seek that landed paused, the
    // stored rate is set again. If the clock stands although the host did not pause it,
    // restartStoppedClock() is used, but not during rebuffering or after parking at the end, when
    // the clock stands on purpose. On a first play() the clock is still unarmed and only the loops
    // start.
    bool armed = false;
    {
        std::lock_guard guard(feedLock_);
        armed = clockArmed_;
    }
    const bool clockStands = !audioOutput_ || audioOutput_->synchronizer->rate() == 0;
    bool rebuffering = false;
    {
        std::lock_guard guard(demuxDiag_->lock);
        rebuffering = demuxDiag_->rebuffering;
    }
    if (pausedByHost_) {
        pausedByHost_ = false;
        {
            std::lock_guard guard(flagsLock_);
            pausedBeforeFirstFrame_ = false;
        }
        bool armedNow = false;
        {
            std::lock_guard guard(feedLock_);
            armedNow = clockArmed_;
        }
        float target = 1;
        {
            std::lock_guard guard(flagsLock_);
            target = lastRate_;
        }
        if (armedNow && audioOutput_) audioOutput_->setRate(target);
    } else if (clockStands && armed && !rebuffering && !didParkClockAtEnd_) {
        restartStoppedClock();
    }
    if (!demuxLoopStarted_) {
        // The video renderer joins the synchronizer before the loops start, so that the first
        // pictures already have a clock. The flag keeps a later play() from attaching it or
        // starting the loops again.
        if (audioOutput_) audioOutput_->synchronizer->addRenderer(renderer_->videoRenderer);
        demuxLoopStarted_ = true;
        startLoops();
    }
    float target = 1;
    {
        std::lock_guard guard(flagsLock_);
        target = lastRate_;
        isPlaying_ = true;
    }
    rate = target;
    broadcast();
    // A seek that is still waiting reads this when it lands, so play() during a seek takes effect
    // at the target.
    inFlightSeekResumeIntent_ = true;
}

void SoftwarePlaybackHost::pause() {
    bool armed = false;
    {
        std::lock_guard guard(feedLock_);
        armed = clockArmed_;
    }
    // An unarmed clock has not been started, so there is nothing to pause; pausedByHost_ alone
    // carries the wish.
    if (armed && audioOutput_) audioOutput_->pause();
    pausedByHost_ = true;
    // Only the published rate falls to 0. lastRate_ keeps its value, so setRate(1.5), pause(),
    // play() resumes at 1.5.
    rate = 0.0f;
    if (demuxLoopStarted_ && framesEnqueued() == 0 && !stopRequested()) {
        {
            std::lock_guard guard(flagsLock_);
            pausedBeforeFirstFrame_ = true;
        }
        log("[SWHost] #104 paused before the first frame: the loops keep reading at a stopped clock until it "
            "presents");
    }
    {
        std::lock_guard guard(flagsLock_);
        isPlaying_ = false;
    }
    broadcast();
    inFlightSeekResumeIntent_ = false;
}

void SoftwarePlaybackHost::setRate(float newRate) {
    // A rate of 0 is treated as pause() and is not stored in lastRate_; otherwise the next play()
    // would start the clock at 0 and stand still.
    if (newRate == 0) {
        pause();
        return;
    }
    {
        std::lock_guard guard(flagsLock_);
        lastRate_ = newRate;
    }
    rate = newRate;
    bool armed = false;
    {
        std::lock_guard guard(feedLock_);
        armed = clockArmed_;
    }
    // A paused session stays paused: the clock takes the rate at the next play().
    if (armed && audioOutput_ && !pausedByHost_) audioOutput_->setRate(newRate);
}

// Without an output the reading is 1.0, and setVolume() has an effect only while load()'s output
// exists.
float SoftwarePlaybackHost::volume() const { return audioOutput_ ? audioOutput_->renderer->volume() : 1.0f; }

void SoftwarePlaybackHost::setVolume(float value) {
    if (audioOutput_) audioOutput_->renderer->setVolume(value);
}

// Tear-down order: raise the stop flag and wake the loops, cancel reads, wait for the queues, then
// close what the loops were using. Closing a decoder before the two sync calls could pull it away
// from under a decode in progress.
void SoftwarePlaybackHost::stop() {
    {
        std::lock_guard guard(flagsLock_);
        stopRequested_ = true;
    }
    broadcast();
    {
        std::lock_guard guard(flagsLock_);
        pausedBeforeFirstFrame_ = false;
        isPlaying_ = false;
    }
    broadcast();
    seekInFlight_ = false;
    {
        std::lock_guard guard(feedLock_);
        // A seek still in flight counts as settled, so nothing goes on waiting for it once the
        // session is ending.
        settledSeekGeneration_ = seekGeneration_;
    }
    broadcast();
    timeTimer_.reset();
    endParkTimer_.reset();
    if (vodPacketReadAhead_) {
        // The read-ahead closes while the demuxer is still open, since its reader takes packets
        // from that demuxer.
        vodPacketReadAhead_->close();
        vodPacketReadAhead_.reset();
    }
    renderer_->subtitleCompositor().reset();
    {
        std::lock_guard guard(liveEdgeLock_);
        // NAN makes knownLiveEdgeSeconds() return nullopt and sourceTime() use an offset of 0.
        sessionStartPts_ = NAN;
        newestSourcePts_ = NAN;
    }
    // The loop may be inside a decode: stop the demuxer's reads first, then wait for the loop's
    // current pass on its queue before the decoders close under it.
    if (demuxer_) demuxer_->cancel();
    // The empty work returns only after the queue has got through what was ahead of it. stop()
    // must therefore be called from outside these two queues, or it would wait for itself.
    demuxQueue_->sync([] {});
    feedQueue_->sync([] {});
    // A still in progress finishes before its decoder closes.
    if (std::shared_ptr<SoftwareStillExtractor> extractor = std::exchange(stillExtractor_, nullptr)) {
        stillQueue_->async([extractor] { extractor->close(); });
    }
    if (dvrRing_) {
        dvrRing_->close();
        dvrRing_.reset();
    }
    SessionLiveMarker::release(std::exchange(dvrRingMarker_, -1));
    if (audioOutput_) {
        {
            std::lock_guard guard(audioOutput_->lock());
            audioOutput_->synchronizer->setRate(0, kCMTimeZero);
            audioOutput_->renderer->flush();
        }
        // The video renderer leaves the clock with the bounded wait of the output's tear-down.
        audioOutput_->tearDown(renderer_->videoRenderer);
        audioOutput_->tearDown(audioOutput_->renderer);
        audioOutput_.reset();
    }
    if (audioDecoder_) {
        audioDecoder_->close();
        audioDecoder_.reset();
    }
    videoDecoder_->close();
    renderer_->flush(true);
    if (demuxer_) {
        demuxer_->close();
        demuxer_.reset();
    }
    isReady = false;
    readyForDisplayObserver_.cancel();
    isVideoReadyForDisplay = false;
}

// ---- seeking -----------------------------------------------------------------------------------

Task<Demuxer::RepositionOutcome> SoftwarePlaybackHost::seek(double target) {
    // A stop counts as superseded and a missing demuxer as stalled. Otherwise the path is: take a
    // generation, hold playback, flush decoders and renderers, then reposition in the live ring,
    // in the packet cache or in the demuxer, and finally put the clock on the target.
    if (stopRequested()) co_return Demuxer::RepositionOutcome::superseded;
    if (!demuxer_) co_return Demuxer::RepositionOutcome::stalled;
    std::uint64_t generation = 0;
    double sessionZero = 0;
    {
        std::lock_guard guard(feedLock_);
        // The number identifies this seek. After a wait, a different value in seekGeneration_
        // means that a newer seek owns the pipeline and this one must leave it alone.
        generation = ++seekGeneration_;
        sessionZero = clockSessionZero_;
    }
    didReachEnd = false;
    didParkClockAtEnd_ = false;
    didEmitParkedDiag_ = false;
    endParkTimer_.reset();
    // Targets are in session time, whereas packets carry source time. With a session zero of 10 s,
    // a target of 30 s means source second 40. A target that is not finite, or a zero that is not
    // above 0, passes through unchanged.
    const double source = std::isfinite(target) && std::isfinite(sessionZero) && sessionZero > 0 ? target + sessionZero
                                                                                                 : target;
    std::shared_ptr<SoftwarePacketReadAhead> readAhead = vodPacketReadAhead_;
    const std::uint64_t readAheadGeneration = readAhead ? readAhead->beginSeek(source) : 0;
    bool wasPlaying = false;
    {
        std::lock_guard guard(flagsLock_);
        wasPlaying = isPlaying_;
    }
    // An earlier seek has already set isPlaying_ to false, so wasPlaying says nothing while one is
    // in flight. Example: playback runs, a seek to 30 s starts and a second to 60 s follows before
    // it lands; the second sees wasPlaying false but keeps the intent true, and playback resumes
    // at 60 s.
    inFlightSeekResumeIntent_ = seekInFlight_ ? inFlightSeekResumeIntent_ : wasPlaying;
    {
        std::lock_guard guard(flagsLock_);
        isPlaying_ = false;
    }
    broadcast();

    videoDecoder_->flush();
    if (audioDecoder_) audioDecoder_->flush();
    renderer_->flush(false);
    if (audioOutput_) {
        std::lock_guard guard(audioOutput_->lock());
        audioOutput_->renderer->flush();
    }
    {
        std::lock_guard guard(demuxDiag_->lock);
        // The comparison keeps an older seek from resetting the audio marks of a newer one. After
        // the flush the last audio timestamp no longer describes anything queued, and the source
        // may have packets again even if it had reached its end.
        if (generation >= demuxDiag_->audioFlushGeneration) {
            demuxDiag_->lastAudioPts = NAN;
            demuxDiag_->audioFlushGeneration = generation;
            demuxDiag_->sourceExhausted = false;
        }
    }
    // The ring already holds the packets, so the rewind involves no wait and lands at once. Live
    // playback without a ring carries on below and asks the demuxer to move.
    if (isLive_ && dvrRing_) {
        rewindLive(target, inFlightSeekResumeIntent_);
        {
            std::lock_guard guard(feedLock_);
            if (seekGeneration_ == generation) settledSeekGeneration_ = generation;
        }
        broadcast();
        co_return Demuxer::RepositionOutcome::landed;
    }
    const CMTime skip = CMTimeMakeWithSeconds(source, 90000);
    currentTime = target;
    seekInFlight_ = true;
    videoDecoder_->setSkipUntilPTS(skip);
    renderer_->setSkipUntilPTS(skip);

    bool cacheHit = false;
    if (readAhead) {
        auto lookUp = [readAhead, readAheadGeneration, source] {
            return readAhead->seekInCache(readAheadGeneration, source);
        };
        std::exception_ptr cacheError;
        bool interrupted = false;
        try {
            cacheHit = co_await blocking(std::move(lookUp));
        } catch (const SoftwarePacketReadAhead::ReadError& error) {
            // Read errors other than corruptFIFO mean the lookup was interrupted, and the seek
            // ends as superseded. corruptFIFO and foreign exceptions mean that the cache itself
            // cannot be used.
            interrupted = error.kind() != SoftwarePacketReadAhead::ReadError::Kind::corruptFIFO;
            if (!interrupted) cacheError = std::current_exception();
        } catch (...) {
            cacheError = std::current_exception();
        }
        {
            std::lock_guard guard(feedLock_);
            if (seekGeneration_ != generation) co_return Demuxer::RepositionOutcome::superseded;
        }
        if (stopRequested() || interrupted) co_return Demuxer::RepositionOutcome::superseded;
        // The seek ends here without trying the demuxer: the cache is closed, the generation
        // settled so that waiters move on, and the failure published. The member is cleared only
        // if it still holds the same cache.
        if (cacheError) {
            seekInFlight_ = false;
            readAhead->close();
            if (vodPacketReadAhead_ == readAhead) vodPacketReadAhead_.reset();
            {
                std::lock_guard guard(feedLock_);
                if (seekGeneration_ == generation) settledSeekGeneration_ = generation;
            }
            broadcast();
            log("[SWHost] packet cache seek generation=" + std::to_string(generation) + " result=error");
            failure = PlaybackErrorInfo::make(PlaybackErrorKind::softwarePipelineFailed(),
                                              "Playback cache could not reposition.");
            co_return Demuxer::RepositionOutcome::stalled;
        }
        log("[SWHost] packet cache seek generation=" + std::to_string(generation) +
            " result=" + (cacheHit ? "hit" : "miss") + " target_s=" + fixed(source, 3) +
            " resident_bytes=" + std::to_string(readAhead->snapshot().residentBytes));
    }
    Demuxer::RepositionOutcome outcome = Demuxer::RepositionOutcome::landed;
    std::weak_ptr<SoftwarePlaybackHost> weak = weak_from_this();
    // The reposition may outlast the host, so the predicate holds it weakly and reports a vanished
    // host as superseded.
    auto superseded = [weak, generation] {
        auto host = weak.lock();
        if (!host) return true;
        if (host->stopRequested()) return true;
        std::lock_guard guard(host->feedLock_);
        return host->seekGeneration_ != generation;
    };
    // On a hit the wanted packets are in the cache, so the demuxer keeps its read position. On a
    // miss it must move, and the generation and stop flag are checked again after that wait.
    if (!cacheHit) {
        outcome = co_await seekBounded(source, -1, seekTimeoutSeconds, superseded);
        {
            std::lock_guard guard(feedLock_);
            if (seekGeneration_ != generation) co_return Demuxer::RepositionOutcome::superseded;
        }
        if (stopRequested()) co_return Demuxer::RepositionOutcome::superseded;
        if (outcome == Demuxer::RepositionOutcome::stalled) {
            log("[SWHost] reposition to " + fixed(target, 2) + "s did not complete within " +
                fixed(seekTimeoutSeconds, 0) + "s; read position is undefined");
        }
    }
    seekInFlight_ = false;
    // Landing: the pipeline re-armed at the target whether the demuxer landed or stalled.
    videoDecoder_->setSkipUntilPTS(skip);
    renderer_->setSkipUntilPTS(skip);
    currentTime = target;
    float lastRate = 1;
    {
        std::lock_guard guard(flagsLock_);
        lastRate = lastRate_;
    }
    // The intent is read at landing, not at the start, so a play() or pause() issued during the
    // wait decides whether the clock runs.
    if (inFlightSeekResumeIntent_) {
        if (audioOutput_) audioOutput_->seekClock(skip, lastRate);
        {
            std::lock_guard guard(flagsLock_);
            isPlaying_ = true;
        }
        broadcast();
    } else {
        if (audioOutput_) audioOutput_->seekClock(skip, 0);
        // The clock stands on the target at rate 0. Marking the session as paused by the host
        // sends the next play() down the branch that sets the stored rate.
        pausedByHost_ = true;
    }
    {
        std::lock_guard guard(feedLock_);
        // seekClock() has placed the clock, so from now on play(), pause() and setRate() may act
        // on it directly.
        clockArmed_ = true;
        if (seekGeneration_ == generation) settledSeekGeneration_ = generation;
    }
    broadcast();
    if (readAhead) readAhead->finishSeek(readAheadGeneration, source);
    co_return outcome == Demuxer::RepositionOutcome::stalled ? Demuxer::RepositionOutcome::stalled
                                                             : Demuxer::RepositionOutcome::landed;
}

// Moves the live feeder inside the rewind ring: it plays on from the newest keyframe at or before
// the target (the oldest keyframe when the target left the ring, the ring's first packet when it
// holds none); pictures and audio before the target are skipped.
void SoftwarePlaybackHost::rewindLive(double target, bool resume) {
    // For a live session this adds the first source timestamp. With a session start of 500 s, a
    // target of 20 s becomes 520 s; if keyframes lie at 512, 518 and 524 s, feeding resumes at 518
    // s and the two seconds up to 520 s are decoded but not shown.
    const double source = sourceTime(target);
    const CMTime skip = CMTimeMakeWithSeconds(source, 90000);
    videoDecoder_->setSkipUntilPTS(skip);
    renderer_->setSkipUntilPTS(skip);
    float lastRate = 1;
    {
        std::lock_guard guard(flagsLock_);
        lastRate = lastRate_;
    }
    if (!resume) {
        if (audioOutput_) audioOutput_->seekClock(skip, 0);
        pausedByHost_ = true;
    } else if (audioOutput_) {
        audioOutput_->seekClock(skip, lastRate);
    }
    {
        std::lock_guard guard(feedLock_);
        // Armed even when the session stays paused, so that the next play() sets the rate on a
        // clock already standing at the target.
        clockArmed_ = true;
    }
    std::int64_t cursor = 0;
    if (std::optional<std::int64_t> keyframe = dvrRing_->keyframe(source)) {
        cursor = *keyframe;
    } else if (std::optional<std::int64_t> oldest = dvrRing_->oldestKeyframe()) {
        cursor = *oldest;
    } else {
        cursor = dvrRing_->firstSequence();
    }
    {
        std::lock_guard guard(feedLock_);
        feedCursor_ = cursor;
    }
    {
        std::lock_guard guard(audioLookahead_->lock);
        // The audio look-ahead walks the same ring with its own cursor and has to move with the
        // feeder, or sound would go on from the old place. NAN forgets the last fed timestamp,
        // which may now lie after the target.
        audioLookahead_->cursor = static_cast<int>(cursor);
        audioLookahead_->lastFedPTS = NAN;
    }
    broadcast();
    log("[SWHost] DVR rewind: targetSession=" + fixed(target, 2) + " targetSource=" + fixed(source, 2) +
        " -> cursor seq=" + std::to_string(cursor));
    currentTime = target;
    if (resume) {
        {
            std::lock_guard guard(flagsLock_);
            isPlaying_ = true;
        }
        broadcast();
    }
}

// ---- helpers -----------------------------------------------------------------------------------

void SoftwarePlaybackHost::setAudioDelay(double seconds) {
    // The value is stored first, so it survives until load() makes an output. A delay of 0.25 s
    // becomes 22500 ticks at a timescale of 90000, and exactly 0 uses the zero time.
    audioDelaySeconds_ = seconds;
    if (!audioOutput_) return;
    // The output takes its own lock and re-arms its offset line.
    audioOutput_->setPresentationOffset(seconds == 0 ? kCMTimeZero : CMTimeMakeWithSeconds(seconds, 90000));
}

std::optional<double> SoftwarePlaybackHost::newestEnqueuedVideoSeconds() const {
    const std::optional<double> newest = renderer_->newestEnqueuedPtsSeconds();
    const double clock = sourceClockSeconds.get();
    if (!newest || !std::isfinite(*newest) || !std::isfinite(clock)) return std::nullopt;
    return std::max(*newest - clock, 0.0);
}

// Folds "unknown" into 0; callers that must tell the two apart use knownLiveEdgeSeconds().
double SoftwarePlaybackHost::liveEdgeSeconds() const { return knownLiveEdgeSeconds().value_or(0); }

// The edge counts from the session's start: a first timestamp of 500 s and a newest of 560 s give
// 60. Both are read under one lock so that they belong together, and a newest value below the
// start is clamped to 0.
std::optional<double> SoftwarePlaybackHost::knownLiveEdgeSeconds() const {
    std::lock_guard guard(liveEdgeLock_);
    if (!std::isfinite(sessionStartPts_) || !std::isfinite(newestSourcePts_)) return std::nullopt;
    return std::max(newestSourcePts_ - sessionStartPts_, 0.0);
}

// Turns the cache's covered source time into session time: covered up to 45 s with a session zero
// of 10 s gives 35. Without a read-ahead, or before it covers anything, the result is nullopt.
std::optional<double> SoftwarePlaybackHost::bufferedPositionSeconds() const {
    if (!vodPacketReadAhead_) return std::nullopt;
    const std::optional<double> covered = vodPacketReadAhead_->snapshot().coveredUntilSeconds;
    if (!covered) return std::nullopt;
    double zero = 0;
    {
        std::lock_guard guard(feedLock_);
        zero = clockSessionZero_;
    }
    return std::max(zero >= 0 ? *covered - zero : *covered, 0.0);
}

// Live and on-demand sessions keep their offset in different fields under different locks. Live
// adds the first source timestamp once it is known; on demand adds the session zero only when it
// is finite and above 0.
double SoftwarePlaybackHost::sourceTime(double sessionTime) const {
    if (isLive_) {
        std::lock_guard guard(liveEdgeLock_);
        return sessionTime + (std::isfinite(sessionStartPts_) ? sessionStartPts_ : 0);
    }
    if (!std::isfinite(sessionTime)) return sessionTime;
    std::lock_guard guard(feedLock_);
    return std::isfinite(clockSessionZero_) && clockSessionZero_ > 0 ? sessionTime + clockSessionZero_ : sessionTime;
}

std::unique_ptr<EmbeddedSubtitleDecoder> SoftwarePlaybackHost::embeddedSubtitleDecoder(std::int32_t index) const {
    if (!demuxer_ || !demuxer_->formatContext() || index < 0 || index >= demuxer_->streamCount()) return nullptr;
    AVStream* stream = demuxer_->stream(index);
    if (!stream) return nullptr;
    // Subtitle positions need a canvas size. The video's coded parameters replace 1920 by 1080
    // only when both dimensions are at least 1, so a half-known size is not mixed with the
    // default.
    int width = 1920;
    int height = 1080;
    if (AVStream* video = videoStreamIndex_ >= 0 ? demuxer_->stream(videoStreamIndex_) : nullptr) {
        if (video->codecpar && video->codecpar->width >= 1 && video->codecpar->height >= 1) {
            width = video->codecpar->width;
            height = video->codecpar->height;
        }
    }
    return EmbeddedSubtitleDecoder::make(*stream, width, height, preserveASSMarkupForSubtitleTap,
                                         teletextPageForSubtitleTap);
}

void SoftwarePlaybackHost::setCompositedSubtitles(std::vector<SubtitleCue> cues, bool enabled) {
    renderer_->subtitleCompositor().setCues(std::move(cues), enabled);
}

std::vector<RecordingStreamDescriptor> SoftwarePlaybackHost::recordingStreamDescriptors() {
    std::vector<RecordingStreamDescriptor> descriptors;
    AVFormatContext* context = demuxer_ ? demuxer_->formatContext() : nullptr;
    if (!context) return descriptors;
    // Yields at most one video and one audio entry, video first, and leaves out a type the source
    // lacks. The audio entry is FFmpeg's best choice, which can differ from the stream selected
    // for playback.
    for (const auto& [type, isVideo] : {std::pair{AVMEDIA_TYPE_VIDEO, true}, std::pair{AVMEDIA_TYPE_AUDIO, false}}) {
        const int index = av_find_best_stream(context, type, -1, -1, nullptr, 0);
        if (index < 0) continue;
        const AVStream* stream = context->streams[index];
        descriptors.push_back({index, stream->time_base.num, stream->time_base.den, stream->codecpar, isVideo});
    }
    return descriptors;
}

void SoftwarePlaybackHost::setRecordingSink(std::shared_ptr<LiveRecordingSink> sink) {
    std::lock_guard guard(recordingSinkLock_);
    recordingSink_ = std::move(sink);
}

Task<std::shared_ptr<const CGImage>> SoftwarePlaybackHost::liveScrubStill(double atSessionSeconds, int maxWidth) {
    std::shared_ptr<PacketRingBuffer> ring = dvrRing_;
    std::shared_ptr<SoftwareStillExtractor> extractor = stillExtractor_;
    // The method is a plain function that returns a task, so even the empty result has to come
    // from a small coroutine of its own.
    if (!isLive_ || !ring || !extractor) return []() -> Task<std::shared_ptr<const CGImage>> { co_return nullptr; }();
    const double source = sourceTime(atSessionSeconds);
    // A request is numbered as it is made, not when its task first runs: of two requests made in a
    // row the first gives nothing, whenever the scheduler starts their tasks.
    std::shared_ptr<StillRequestCounter> counter = stillRequests_;
    std::uint64_t number = 0;
    {
        std::lock_guard guard(counter->lock);
        number = ++counter->value;
    }
    DispatchQueue* queue = stillQueue_.get();
    // The lambda captures nothing and receives everything as parameters. Parameters are kept in
    // the coroutine's frame, whereas captures would vanish with the temporary closure before the
    // task first runs.
    return [](DispatchQueue* queue, std::shared_ptr<StillRequestCounter> counter, std::uint64_t number,
              std::shared_ptr<SoftwareStillExtractor> extractor, std::shared_ptr<PacketRingBuffer> ring, double source,
              int maxWidth) -> Task<std::shared_ptr<const CGImage>> {
        // Only the newest request decodes when its turn comes; older ones give nothing at once.
        auto work = [queue, counter, number, extractor, ring, source, maxWidth] {
            // The promise lives in this frame and the queued work refers to it, so future.get()
            // must hold the frame until the value has been delivered.
            std::promise<std::shared_ptr<const CGImage>> promise;
            auto future = promise.get_future();
            queue->async([&promise, counter, number, extractor, ring, source, maxWidth] {
                bool newest = false;
                {
                    std::lock_guard guard(counter->lock);
                    // The check is made when the work reaches the head of the queue. If requests
                    // 4, 5 and 6 arrive while 3 is decoding, 4 and 5 find the counter at 6 and
                    // return null, and only 6 is decoded.
                    newest = counter->value == number;
                }
                std::shared_ptr<const CGImage> image;
                try {
                    if (newest) image = extractor->still(source, maxWidth, *ring);
                } catch (const std::exception& error) {
                    // A decode failure is logged and becomes a null image, the same result as an
                    // outdated request, so the promise still gets its value.
                    log(std::string("[SWHost] scrub still failed: ") + error.what());
                }
                promise.set_value(std::move(image));
            });
            return future.get();
        };
        std::shared_ptr<const CGImage> image = co_await blocking(std::move(work));
        co_return image;
    }(queue, std::move(counter), number, std::move(extractor), std::move(ring), source, maxWidth);
}

std::int64_t SoftwarePlaybackHost::feedCursor() const {
    std::lock_guard guard(feedLock_);
    return feedCursor_;
}

// Raises the flag and wakes the loops; the pipeline is neither flushed nor closed here, so audio
// can go on.
void SoftwarePlaybackHost::enterBackgroundAudioOnly() {
    {
        std::lock_guard guard(flagsLock_);
        backgroundAudioOnly_ = true;
    }
    broadcast();
}

void SoftwarePlaybackHost::leaveBackgroundAudioOnly() {
    {
        std::lock_guard guard(flagsLock_);
        if (!backgroundAudioOnly_) return;
    }
    // The flushes come before the flag is lowered, so video resumes on an emptied decoder and
    // renderer rather than on what was left from before the background phase. A call without a
    // preceding enterBackgroundAudioOnly() returns above and flushes nothing.
    videoDecoder_->flush();
    renderer_->flush(true);
    {
        std::lock_guard guard(flagsLock_);
        backgroundAudioOnly_ = false;
    }
    broadcast();
}

// The count has its own lock, separate from the transport flags. pause() compares it with 0 to
// recognise a session that has not yet shown a picture.
std::int64_t SoftwarePlaybackHost::framesEnqueued() const {
    std::lock_guard guard(framesEnqueuedLock_);
    return framesEnqueued_;
}

// Set by pause() when the loops run but no picture has been queued, and cleared by a play() that
// ends the pause and by stop().
bool SoftwarePlaybackHost::pausedBeforeFirstFrame() const {
    std::lock_guard guard(flagsLock_);
    return pausedBeforeFirstFrame_;
}

std::uint64_t SoftwarePlaybackHost::seekGeneration() const {
    std::lock_guard guard(feedLock_);
    return seekGeneration_;
}

bool SoftwarePlaybackHost::isPlaying() const {
    std::lock_guard guard(flagsLock_);
    return isPlaying_;
}

// The source time that corresponds to session time 0. It starts at 0 in load(), and seek() and
// sourceTime() add it only when it is above 0.
double SoftwarePlaybackHost::clockSessionZero() const {
    std::lock_guard guard(feedLock_);
    return clockSessionZero_;
}

}  // namespace halvex

/*
 * Plays the audio stream of a demuxer: a loop on its own queue reads packets, decodes them and
 * hands the buffers to the renderer, while the control methods steer it through flags. load()
 * prepares decoder and output, and the first play() starts the loop, which starts the clock once
 * it has queued audio. flagsLock_ guards the flags shared with the loop, and demuxCondition_ wakes
 * it when they change. Each seek raises a generation number, by which the loop and older seeks
 * notice that their work is out of date. A loop that has ended is replaced by a new one on the
 * next play() or resuming seek().
 */
#include "HalvexEngine/audio/AudioPlaybackHost.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <future>
#include <thread>

#include "HalvexEngine/audio/AudioDecoder.h"
#include "HalvexEngine/audio/AudioOutput.h"
#include "HalvexEngine/decode/DemuxerReposition.h"
#include "HalvexEngine/io/AVIOProvider.h"
#include "HalvexEngine/log/EngineLog.h"
#include "HalvexEngine/log/EngineLogEmitter.h"
#include "Platform/AVFoundation/AVFoundationEnvironment.h"
#include "Platform/Concurrency/Blocking.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Dispatch/DispatchQueue.h"
#include "Platform/Dispatch/DispatchTimer.h"
#include "Platform/Foundation/FixedDigits.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace halvex {

using namespace platform;
using namespace std::chrono_literals;

namespace {

constexpr EngineLogEmitter playbackHostLog{EngineLog::Category::swPlayback};

std::string fixed(double value, int decimals) { return platform::fixedDigits(value, decimals); }

std::string playbackRateText(double rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", rate);
    return text;
}

}  // namespace

// What the demux loop holds: its own references, and the host only weakly.
struct AudioPlaybackHost::LoopContext {
    // Weak, so that a running loop does not keep the host alive. The strong references below keep
    // demuxer, decoder and output valid for the loop after stop() has dropped the host's own.
    std::weak_ptr<AudioPlaybackHost> host;
    std::shared_ptr<Demuxer> demuxer;
    std::shared_ptr<AudioDecoder> decoder;
    std::shared_ptr<AudioOutput> output;
    int streamIndex = -1;
    // This and lastRate are copies taken when the loop starts; they are used once, to start a
    // clock that is not yet armed.
    CMTime initialClockTime = kCMTimeZero;
    float lastRate = 1;
};

// The demux loop occupies its queue for as long as it runs, so repositioning needs a second queue
// to get a turn.
AudioPlaybackHost::AudioPlaybackHost(Clock& clock)
    : clock_(clock),
      demuxQueue_(std::make_unique<DispatchQueue>("engine.audio.demux", QualityOfService::userInitiated)),
      seekQueue_(std::make_unique<DispatchQueue>("engine.audio.seek", QualityOfService::userInitiated)) {}

std::shared_ptr<AudioPlaybackHost> AudioPlaybackHost::make(Clock* clock) {
    return std::shared_ptr<AudioPlaybackHost>(new AudioPlaybackHost(clock ? *clock : AVFoundationEnvironment::clock()));
}

// A parked loop is woken to see the stop. Later reads of the flags find no host, which also counts
// as stopped.
AudioPlaybackHost::~AudioPlaybackHost() {
    {
        std::lock_guard guard(flagsLock_);
        stopRequested_ = true;
        isPlaying_ = false;
    }
    demuxCondition_.notify_all();
    timeTimer_.reset();
}

Task<void> AudioPlaybackHost::load(std::shared_ptr<Demuxer> demuxer, std::optional<int> audioStreamIndex,
                                   std::optional<double> startPosition) {
    demuxer_ = demuxer;
    duration = demuxer->durationSeconds();
    const int index = audioStreamIndex ? *audioStreamIndex : demuxer->bestAudioStreamIndex();
    if (index < 0 || index >= demuxer->streamCount() || !demuxer->stream(index)) throw HostError();
    AVStream& stream = *demuxer->stream(index);
    playbackHostLog(
        "[AudioHost] session start: audioCodecID=" + std::to_string(stream.codecpar ? stream.codecpar->codec_id : 0) +
        " duration=" + fixed(demuxer->durationSeconds(), 1) + "s");
    auto decoder = std::make_shared<AudioDecoder>();
    // Opened before the member is replaced: if open() throws, audioDecoder_ keeps its previous
    // value.
    decoder->open(stream);
    audioDecoder_ = std::move(decoder);
    audioStreamIndex_ = index;
    audioOutput_ = AudioOutput::make();
    if (!startPosition || *startPosition <= 0) {
        initialClockTime_ = kCMTimeZero;
        startClockPoll();
        isReady = true;
        co_return;
    }
    const double target = *startPosition;
    // The empty predicate means that no later request can supersede this reposition.
    co_await seekBounded(target, {});
    // stop() may have run during the wait and released everything. Going on would restart the poll
    // timer and mark a stopped host as ready.
    bool stopped = false;
    {
        std::lock_guard guard(flagsLock_);
        stopped = stopRequested_;
    }
    if (stopped) co_return;
    // The loop starts the clock at this time with its first buffers. At timescale 90000, 12.5 s is
    // 1125000.
    initialClockTime_ = CMTimeMakeWithSeconds(target, 90000);
    currentTime = target;
    startClockPoll();
    isReady = true;
}

// load() and seek() both come through here, so they share one queue and one time budget.
Task<Demuxer::RepositionOutcome> AudioPlaybackHost::seekBounded(double target, std::function<bool()> isSuperseded) {
    return repositionOnQueue(*seekQueue_, demuxer_, -1, target, seekBudgetSeconds, std::move(isSuperseded));
}

void AudioPlaybackHost::startClockPoll() {
    std::weak_ptr<AudioPlaybackHost> weak = weak_from_this();
    timeTimer_ = std::make_unique<DispatchTimer>(mainExecutor(), clock_, [weak] {
        auto host = weak.lock();
        // During a seek the clock still shows the old position and would overwrite the target that
        // seek() has put into currentTime.
        if (!host || !host->audioOutput_ || host->seekInFlight_) return;
        const double time = host->audioOutput_->currentTime();
        if (time >= 0) host->currentTime = time;
    });
    timeTimer_->scheduleRepeating(250ms, 250ms);
}

// Resuming has three cases. After pause() the rate is restored. If the clock stands still although
// nobody paused it, it is restarted where it is. Before the first loop the clock is left alone,
// because the loop starts it together with the first audio.
void AudioPlaybackHost::play() {
    bool armed = false;
    {
        std::lock_guard guard(flagsLock_);
        armed = clockArmed_;
    }
    if (audioOutput_) {
        const float synchronizerRate = audioOutput_->synchronizer->rate();
        if (pausedByHost_) {
            pausedByHost_ = false;
            if (demuxLoopStarted_) audioOutput_->setRate(lastRate_);
        } else if (synchronizerRate == 0 && armed && demuxLoopStarted_) {
            const double now = audioOutput_->currentTime();
            playbackHostLog("[AudioHost] HV#549: the clock stopped without a pause of ours; restarting at " +
                            fixed(now, 3) + "s rate=" + playbackRateText(lastRate_) + " (was " +
                            playbackRateText(synchronizerRate) +
                            ", renderer self-flushes=" + std::to_string(audioOutput_->automaticFlushCount()) + ")");
            audioOutput_->seekClock(audioOutput_->synchronizer->currentTime(), lastRate_);
        }
    } else {
        pausedByHost_ = false;
    }
    // Nothing to read before a load (or after a stop): the loop starts with the next play.
    if (demuxer_ && (!demuxLoopStarted_ || (loopEnded_ && loopEnded_->load()))) {
        demuxLoopStarted_ = true;
        startDemuxLoop();
    }
    rate = lastRate_;
    {
        std::lock_guard guard(flagsLock_);
        // Set under the lock that the loop's wait uses, then notified, so a loop about to wait
        // cannot miss the change.
        isPlaying_ = true;
    }
    demuxCondition_.notify_all();
    // A play() during a seek makes that seek resume playback when it finishes; pause() does the
    // reverse.
    inFlightSeekResumeIntent_ = true;
}

void AudioPlaybackHost::pause() {
    if (audioOutput_) audioOutput_->pause();
    // Lets play() tell a requested pause from a clock that stopped by itself.
    pausedByHost_ = true;
    rate = 0.0f;
    {
        std::lock_guard guard(flagsLock_);
        isPlaying_ = false;
    }
    demuxCondition_.notify_all();
    inFlightSeekResumeIntent_ = false;
}

void AudioPlaybackHost::setRate(float newRate) {
    // Zero never reaches lastRate_ here, so after setRate(1.5) and setRate(0) the next play() runs
    // at 1.5 again.
    if (newRate == 0) {
        pause();
        return;
    }
    lastRate_ = newRate;
    // While paused the clock stays where it stands: the rate applies from the next play(), which
    // resumes at lastRate_. (Setting it on the clock now would run the clock with no audio fed.)
    if (audioOutput_ && !pausedByHost_) audioOutput_->setRate(newRate);
    rate = newRate;
}

float AudioPlaybackHost::volume() const { return audioOutput_ ? audioOutput_->renderer->volume() : 1.0f; }

void AudioPlaybackHost::setVolume(float value) {
    if (audioOutput_) audioOutput_->renderer->setVolume(value);
}

bool AudioPlaybackHost::isPlaying() const {
    std::lock_guard guard(flagsLock_);
    return isPlaying_;
}

// Order matters: park the loop, empty decoder and renderer, reposition the source, then set the
// clock and let the loop run. Whatever is found after the wait may have been changed by a newer
// seek or by stop().
Task<Demuxer::RepositionOutcome> AudioPlaybackHost::seek(double target) {
    if (!demuxer_) co_return Demuxer::RepositionOutcome::stalled;
    std::uint64_t generation = 0;
    bool wasPlaying = false;
    {
        std::lock_guard guard(flagsLock_);
        // Example: seek A gets 5 and seek B gets 6 while A waits. A then finds 6, returns
        // superseded and leaves the state to B.
        generation = ++seekGeneration_;
        wasPlaying = isPlaying_;
    }
    // The first seek has already cleared isPlaying_, so a second one would wrongly read paused.
    // While a seek is in flight the stored intent is kept instead.
    inFlightSeekResumeIntent_ = seekInFlight_ ? inFlightSeekResumeIntent_ : wasPlaying;
    {
        std::lock_guard guard(flagsLock_);
        isPlaying_ = false;
    }
    demuxCondition_.notify_all();
    if (audioDecoder_) {
        // Waits for a decode() under way, so that its samples are dropped as well. Calling the
        // decoder's flush() in this block would deadlock, because it takes the same lock.
        std::lock_guard guard(audioDecoder_->stateLock());
        if (audioDecoder_->codecContext()) avcodec_flush_buffers(audioDecoder_->codecContext());
        audioDecoder_->clearPending();
        audioDecoder_->clock() = AudioClockAnchor{};
    }
    if (audioOutput_) {
        std::lock_guard guard(audioOutput_->lock());
        // Removes audio queued for the old position, which would otherwise remain in the renderer
        // after the jump.
        audioOutput_->renderer->flush();
    }
    currentTime = target;
    seekInFlight_ = true;
    std::weak_ptr<AudioPlaybackHost> weak = weak_from_this();
    auto superseded = [weak, generation] {
        auto host = weak.lock();
        // With the host gone nobody needs the result, so the reposition counts as superseded.
        if (!host) return true;
        std::lock_guard guard(host->flagsLock_);
        return host->seekGeneration_ != generation;
    };
    const Demuxer::RepositionOutcome outcome = co_await seekBounded(target, superseded);
    {
        std::lock_guard guard(flagsLock_);
        // seekInFlight_ is left alone here: after a newer seek it belongs to that one, and stop()
        // clears it itself.
        if (seekGeneration_ != generation || stopRequested_) co_return Demuxer::RepositionOutcome::superseded;
    }
    seekInFlight_ = false;
    if (outcome == Demuxer::RepositionOutcome::stalled) {
        playbackHostLog("[AudioHost] reposition to " + fixed(target, 2) + "s did not complete within " +
                        fixed(seekBudgetSeconds, 0) + "s; read position is undefined");
    }
    currentTime = target;
    if (demuxLoopStarted_) {
        // A seek after the end (or a failed read) reads the source again.
        if (didReachEnd.get()) didReachEnd = false;
        // If playback is not to resume, the ended loop stays ended and the next play() starts a
        // new one.
        if (inFlightSeekResumeIntent_ && loopEnded_ && loopEnded_->load()) startDemuxLoop();
        if (audioOutput_) {
            if (inFlightSeekResumeIntent_) {
                // The clock is moved before isPlaying_ releases the loop; otherwise pacing could
                // compare new audio with the old position.
                audioOutput_->seekClock(CMTimeMakeWithSeconds(target, 90000), lastRate_);
                {
                    std::lock_guard guard(flagsLock_);
                    isPlaying_ = true;
                }
                demuxCondition_.notify_all();
            } else {
                audioOutput_->seekClock(CMTimeMakeWithSeconds(target, 90000), 0);
                // The clock was stopped on purpose, so the next play() has to take the resume path
                // and not the one for an unexpected stop.
                pausedByHost_ = true;
            }
        }
        std::lock_guard guard(flagsLock_);
        // Keeps the loop from starting the clock at its initialClockTime, which would pull it away
        // from the target.
        clockArmed_ = true;
    } else {
        // Without a loop the target is just remembered; startDemuxLoop() copies it into the
        // context at the first play().
        initialClockTime_ = CMTimeMakeWithSeconds(target, 90000);
    }
    co_return outcome;
}

void AudioPlaybackHost::stop() {
    {
        std::lock_guard guard(flagsLock_);
        // Set before the resources go, so the loop leaves at its next check of the flags.
        stopRequested_ = true;
    }
    demuxCondition_.notify_all();
    {
        std::lock_guard guard(flagsLock_);
        isPlaying_ = false;
    }
    demuxCondition_.notify_all();
    seekInFlight_ = false;
    timeTimer_.reset();
    if (audioOutput_) {
        {
            // The guard's scope ends before audioOutput_ is reset, because the mutex lives inside
            // the output and must be unlocked while that still exists.
            std::lock_guard guard(audioOutput_->lock());
            audioOutput_->synchronizer->setRate(0, kCMTimeZero);
            audioOutput_->renderer->flush();
        }
        audioOutput_.reset();
    }
    if (audioDecoder_) {
        // Takes the decoder's state lock and so waits for a decode() in progress. The loop may
        // still hold this decoder, but its later calls return nothing.
        audioDecoder_->close();
        audioDecoder_.reset();
    }
    if (demuxer_) {
        demuxer_->close();
        demuxer_.reset();
    }
    isReady = false;
}

void AudioPlaybackHost::startDemuxLoop() {
    auto context = std::make_shared<LoopContext>();
    context->host = weak_from_this();
    context->demuxer = demuxer_;
    context->decoder = audioDecoder_;
    context->output = audioOutput_;
    context->streamIndex = audioStreamIndex_;
    context->initialClockTime = initialClockTime_;
    context->lastRate = lastRate_;
    // Each loop gets its own flag, so an old loop that finishes late cannot mark a newer one as
    // ended.
    auto ended = std::make_shared<std::atomic<bool>>(false);
    loopEnded_ = ended;
    demuxQueue_->async([context, ended] {
        runDemuxLoop(context);
        ended->store(true);
    });
}

void AudioPlaybackHost::runDemuxLoop(const std::shared_ptr<LoopContext>& context) {
    // The host's flags, read through the weak reference: a vanished host reads as stopped.
    struct Flags {
        bool stop = true;
        bool playing = false;
        bool armed = false;
        std::uint64_t generation = 0;
    };
    const auto flags = [&]() -> Flags {
        auto host = context->host.lock();
        if (!host) return {};
        std::lock_guard guard(host->flagsLock_);
        return {host->stopRequested_, host->isPlaying_, host->clockArmed_, host->seekGeneration_};
    };
    const auto arm = [&] {
        if (auto host = context->host.lock()) {
            std::lock_guard guard(host->flagsLock_);
            host->clockArmed_ = true;
        }
    };
    // Changes to the host's published state are queued on the main executor, not made on the demux
    // queue; the weak pointer turns a late change into nothing once the host is gone.
    const auto onMain = [&](std::function<void(AudioPlaybackHost&)> change) {
        std::weak_ptr<AudioPlaybackHost> weak = context->host;
        mainExecutor().enqueue([weak, change = std::move(change)] {
            if (auto host = weak.lock()) change(*host);
        });
    };
    Demuxer& demuxer = *context->demuxer;
    AudioDecoder* decoder = context->decoder.get();
    AudioOutput* output = context->output.get();
    // Latest end time, in seconds, of the audio given to the renderer since the last seek. Pacing
    // and the wait at the end measure the clock against it.
    double queuedEnd = 0;
    std::uint64_t previousGeneration = flags().generation;
    if (flags().stop) return;

    const auto enqueueAll = [&](const std::vector<CMSampleBufferRef>& buffers) {
        if (!output) return;
        for (const auto& buffer : buffers) {
            // The end time is read from the re-timed buffer, so the configured delay counts in
            // queuedEnd.
            const CMSampleBufferRef timed = output->enqueue(buffer);
            output->renderer->enqueue(timed);
            const double end = CMTimeGetSeconds(timed->endPresentationTimeStamp());
            if (std::isfinite(end)) queuedEnd = std::max(queuedEnd, end);
        }
        // The clock starts after the first buffers are queued, so it does not run ahead of
        // silence. Once armed, later batches skip this.
        if (!buffers.empty() && !flags().armed) {
            output->seekClock(context->initialClockTime, context->lastRate);
            arm();
        }
    };

    for (;;) {
        Flags now = flags();
        if (now.stop) return;
        if (!now.playing) {
            auto host = context->host.lock();
            if (!host) return;
            std::unique_lock guard(host->flagsLock_);
            // The wait holds a strong reference to the host. The timeout releases it every half
            // second, so a host that nobody else owns can be destroyed.
            host->demuxCondition_.wait_for(guard, 500ms, [&] { return host->isPlaying_ || host->stopRequested_; });
            continue;
        }
        const std::uint64_t generation = now.generation;
        if (generation != previousGeneration) {
            // After a seek from 100 s back to 10 s, a queuedEnd of 100 would keep the loop from
            // reading until the clock came near it again.
            queuedEnd = 0;
            previousGeneration = generation;
        }
        // An unarmed clock does not advance; waiting for it here would block the very buffers that
        // start it.
        if (now.armed && output) {
            for (;;) {
                const Flags pacing = flags();
                if (pacing.stop || !pacing.playing) break;
                double clock = CMTimeGetSeconds(output->synchronizer->currentTime());
                // With no usable clock time the lead counts as 0 and reading goes on.
                if (!std::isfinite(clock)) clock = queuedEnd;
                if (queuedEnd - clock <= queueAheadSeconds) break;
                std::this_thread::sleep_for(50ms);
            }
            if (flags().stop) return;
            // Paused or seeking: back to the top, to park there and pick up a new generation.
            if (!flags().playing) continue;
        }
        PacketHandle packet;
        try {
            std::lock_guard guard(demuxer.accessLock());
            packet = demuxer.readPacket();
        } catch (const std::exception& error) {
            playbackHostLog(std::string("[AudioHost] demux read failed: ") + error.what());
            // A source whose defect is known (cut short, changed while it was read) is named as such.
            const auto& provider = demuxer.avioProvider();
            const auto defect = provider ? provider->sourceDefect() : std::nullopt;
            const std::string message = defect ? "Source read failed: " + *defect
                                               : std::string("Playback error: ") + error.what();
            onMain([message](AudioPlaybackHost& host) {
                host.failure = PlaybackErrorInfo::make(PlaybackErrorKind::audioSessionFailed(), message);
            });
            // Returning marks the loop as ended, so a later play() or resuming seek() reads the
            // source again.
            return;
        }
        if (packet) {
            // A seek may have come in while the packet was being read. It then belongs to the old
            // position and is dropped, as are packets of other streams.
            if (flags().generation == generation && packet->stream_index == context->streamIndex && decoder) {
                enqueueAll(decoder->decode(*packet));
            }
            packet.reset();
        } else {
            if (decoder && output && flags().generation == generation) enqueueAll(decoder->drain());
            // After draining, the codec refuses packets until it is flushed. Doing it here lets
            // the decoder go on if a seek moves the source back.
            if (decoder) {
                std::lock_guard guard(decoder->stateLock());
                if (decoder->codecContext()) avcodec_flush_buffers(decoder->codecContext());
                decoder->clearPending();
                decoder->clock() = AudioClockAnchor{};
            }
            bool moved = false;
            // The source is exhausted but queued audio is still playing. With queuedEnd at 180 s
            // the wait ends at 179.75 s; while paused the clock stands still and the loop keeps
            // waiting.
            while (!flags().stop && output) {
                const double clock = CMTimeGetSeconds(output->synchronizer->currentTime());
                if (std::isfinite(clock) ? clock >= queuedEnd - 0.25 : queuedEnd - 0.25 <= 0) break;
                if (flags().generation != generation) {
                    moved = true;
                    break;
                }
                std::this_thread::sleep_for(100ms);
            }
            if (moved) continue;  // a seek moved the source: read on
            // Checked again because a seek can arrive just after the wait has ended; in that case
            // the loop reads on from the new position.
            if (flags().generation == generation) {
                onMain([](AudioPlaybackHost& host) { host.didReachEnd = true; });
                if (auto host = context->host.lock()) {
                    {
                        std::lock_guard guard(host->flagsLock_);
                        host->isPlaying_ = false;
                    }
                    host->demuxCondition_.notify_all();
                }
                return;
            }
            continue;
        }
        if (flags().stop) return;
    }
}

}  // namespace halvex

// The software host around the pictures it shows: the frame callback and the first picture, the
// pause before it (#104), the clock restart (HV#549), the end-of-media park, the display layer's
// readiness and picture size, the 0.25 s clock tick with its render-surface check and the
// once-a-second "[SWDiag]" line, and the main-thread halves of the loops' failure and end reports.
#include <cmath>
#include <limits>

#include "HalvexEngine/audio/AudioOutput.h"
#include "HalvexEngine/decode/VideoDecodingPipeline.h"
#include "HalvexEngine/software/SampleBufferRenderer.h"
#include "HalvexEngine/software/SoftwarePacketReadAhead.h"
#include "HalvexEngine/software/SoftwarePlaybackHost.h"
#include "HalvexEngine/software/private/SoftwareHostText.h"
#include "Platform/AVFoundation/AVSampleBufferDisplayLayer.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Dispatch/DispatchTimer.h"

namespace halvex {

using namespace platform;
using namespace std::chrono_literals;
using software_text::fixed;
using software_text::log;
using software_text::rateText;

namespace {

// A NaN or infinite clock reading counts as 0 here. Left as NaN it would turn every later
// comparison false and spread through the subtractions.
double finiteOrZero(double value) { return std::isfinite(value) ? value : 0; }

std::string hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", value);
    return text;
}

}  // namespace

// Takes one decoded picture through a generation check into the renderer, then does extra work for
// the picture that finds the frame counter at 0. Each lock covers only its own few fields and is
// released before the renderer or the log is called.
void SoftwarePlaybackHost::handleFrame(const CVPixelBufferRef& pixelBuffer, CMTime pts,
                                       std::optional<std::vector<std::uint8_t>> hdr10Plus) {
    std::uint64_t decodeGeneration = 0;
    {
        std::lock_guard guard(feedLock_);
        // The return comes before the renderer and the counter, so a stale picture is neither
        // shown nor mistaken for the first one.
        if (decodeGeneration_ != seekGeneration_) return;  // a picture of a position left behind
        // The value is copied under the lock and travels with the main-thread call below, which
        // compares it again because a seek can begin in between.
        decodeGeneration = decodeGeneration_;
    }
    renderer_->enqueue(pixelBuffer, pts, std::move(hdr10Plus));
    bool first = false;
    {
        std::lock_guard guard(framesEnqueuedLock_);
        // Post-increment under the lock: the test sees the old value, so of several pictures only
        // the one that raises the count from 0 to 1 goes on.
        first = framesEnqueued_++ == 0;
    }
    if (!first) return;
    bool wasPausedBeforeFirst = false;
    {
        std::lock_guard guard(flagsLock_);
        // Reading and clearing in one step means the pause request is used up by this picture and
        // cannot trigger the presentation twice.
        wasPausedBeforeFirst = std::exchange(pausedBeforeFirstFrame_, false);
    }
    const double seconds = CMTimeGetSeconds(pts);
    if (wasPausedBeforeFirst) {
        // Under a pause there may be no later picture to push this one out of the reorder buffer,
        // so it is drained before the clock is looked at.
        renderer_->drainReorderBuffer();
        std::weak_ptr<SoftwarePlaybackHost> weak = weak_from_this();
        mainExecutor().enqueue([weak, decodeGeneration, seconds] {
            if (auto host = weak.lock()) host->presentFirstFrameUnderPause(decodeGeneration, seconds);
        });
    }
    log("[SWHost] first video frame enqueued: pixfmt=0x" + hex(pixelBuffer ? pixelBuffer->pixelFormatType() : 0) +
        " size=" + std::to_string(pixelBuffer ? pixelBuffer->width() : 0) + "x" +
        std::to_string(pixelBuffer ? pixelBuffer->height() : 0) + " pts=" + fixed(seconds, 3) + "s");
}

// Second half of handleFrame's pause case, run on the main executor. By then the host may have
// resumed, stopped or sought, so each condition is tested anew before the stopped clock is
// touched.
void SoftwarePlaybackHost::presentFirstFrameUnderPause(std::uint64_t generation, double pictureSeconds) {
    {
        std::lock_guard guard(flagsLock_);
        if (stopRequested_ || isPlaying_) return;
    }
    if (!pausedByHost_ || !audioOutput_) return;
    bool armed = false;
    {
        std::lock_guard guard(feedLock_);
        // A seek since the decode makes pictureSeconds a time of the old position; moving the
        // clock there would undo the seek's target.
        if (generation != seekGeneration_) return;
        armed = clockArmed_;
    }
    const double clock = finiteOrZero(audioOutput_->currentTime());
    std::string ending = ", presented where the clock stands";
    // The clock is only moved forward. With the clock at 40.0 s and the picture at 40.2 s the
    // picture is not due yet and would stay hidden while time stands still, so the clock goes to
    // 40.2. With the picture at 39.9 s it is already due and the clock stays. A clock that is not
    // armed, or a picture time that is not finite, also leaves it alone.
    if (armed && std::isfinite(pictureSeconds) && pictureSeconds > clock) {
        // Rate 0 moves the position and keeps the clock stopped, so the pause holds. In the 90000
        // timescale 40.2 s becomes 3618000 ticks.
        audioOutput_->seekClock(CMTimeMakeWithSeconds(pictureSeconds, 90000), 0);
        ending = ", stopped clock moved onto the frame";
    }
    log("[SWHost] #104 first frame in under the pause: pts=" + fixed(pictureSeconds, 3) + "s clock=" + fixed(clock, 3) +
        "s" + ending);
}

void SoftwarePlaybackHost::restartStoppedClock() {
    if (!audioOutput_) return;
    float lastRate = 1;
    {
        std::lock_guard guard(flagsLock_);
        lastRate = lastRate_;
    }
    // Logged before the restart, because the line reports the rate and position the clock stopped
    // with.
    log("[SWHost] HV#549: the clock stopped without a pause of ours; restarting at " +
        fixed(finiteOrZero(audioOutput_->currentTime()), 3) + "s rate=" + rateText(lastRate) + " (was " +
        rateText(audioOutput_->synchronizer->rate()) +
        ", renderer self-flushes=" + std::to_string(audioOutput_->automaticFlushCount()) + ")");
    // Seeking the clock to its own current time leaves the position as it is and only gives it
    // back the last rate.
    audioOutput_->seekClock(audioOutput_->synchronizer->currentTime(), lastRate);
}

// Stops the clock once what is already queued has played out: at once when nothing is left,
// otherwise through a one-shot timer. The flag is set before the other checks, so a call that
// returns on an unarmed clock counts as the one attempt too.
void SoftwarePlaybackHost::parkClockAtEnd() {
    if (didParkClockAtEnd_) return;
    didParkClockAtEnd_ = true;
    {
        std::lock_guard guard(feedLock_);
        if (!clockArmed_) return;
    }
    if (!audioOutput_) return;
    const double clock = audioOutput_->currentTime();
    double last = NAN;
    {
        std::lock_guard guard(demuxDiag_->lock);
        last = demuxDiag_->lastAudioPts;
    }
    // Without audio the clock would stop before the pictures still queued on the layer are shown:
    // wait for the newest picture instead.
    if (!std::isfinite(last)) last = renderer_->newestEnqueuedPtsSeconds().value_or(NAN);
    // Neither an audio nor a picture time is known, so there is nothing to wait for.
    if (!std::isfinite(last)) return parkNow();
    // With the last audio at 100.0 s and the clock at 98.5 s, 1.5 s are left to play. Zero or less
    // means the clock has already passed the end.
    const double remaining = last - finiteOrZero(clock);
    if (remaining <= 0) return parkNow();
    std::uint64_t generation = 0;
    {
        std::lock_guard guard(feedLock_);
        generation = seekGeneration_;
    }
    std::weak_ptr<SoftwarePlaybackHost> weak = weak_from_this();
    // The host owns this timer, so the callback holds the host weakly; a shared pointer would form
    // a cycle and keep both alive.
    endParkTimer_ = std::make_unique<DispatchTimer>(mainExecutor(), clock_, [weak, generation] {
        auto host = weak.lock();
        if (!host || host->stopRequested()) return;
        {
            std::lock_guard guard(host->feedLock_);
            // A seek begun during the wait changes seekGeneration_, and one still under way leaves
            // settledSeekGeneration_ behind. In both cases the clock belongs to the new position
            // and must not be parked.
            if (host->seekGeneration_ != generation || host->settledSeekGeneration_ != generation) return;
        }
        host->parkNow();
    });
    // The limit bounds the wait when the last timestamp lies far ahead of the clock, for instance
    // after a broken timestamp near the end.
    const double wait = std::min(remaining, endOfMediaParkLimitSeconds);
    endParkTimer_->scheduleOnce(std::chrono::duration_cast<Clock::Duration>(std::chrono::duration<double>(wait)));
}

void SoftwarePlaybackHost::parkNow() {
    if (stopRequested() || !audioOutput_) return;
    audioOutput_->pause();
    // The published rate follows the clock, so observers see playback standing still and not the
    // rate it ended with.
    rate = 0.0f;
    log("[SWHost] end of media: clock parked at " + fixed(finiteOrZero(audioOutput_->currentTime()), 3) + "s");
}

void SoftwarePlaybackHost::installReadinessObserver() {
    std::weak_ptr<SoftwarePlaybackHost> weak = weak_from_this();
    readyForDisplayObserver_ = renderer_->displayLayer->isReadyForDisplay.observe(
        {},
        [weak](const auto&) {
            auto host = weak.lock();
            if (!host) return;
            // The layer's value is read now instead of taken from the callback's argument, since
            // it may have changed again before the main executor ran this.
            const bool ready = host->renderer_->displayLayer->isReadyForDisplay.value();
            if (ready == host->isVideoReadyForDisplay.get()) return;
            log(std::string("[SWHost] layer.isReadyForDisplay=") + (ready ? "true" : "false") + " after " +
                std::to_string(host->framesEnqueued()) + " frames");
            host->isVideoReadyForDisplay = ready;
        },
        &mainExecutor());
}

void SoftwarePlaybackHost::publishDisplaySize(CGSize size) {
    // A repeated size returns here, so observers and the log hear of real changes only.
    if (videoDisplaySize.get() && *videoDisplaySize.get() == size) return;
    videoDisplaySize = size;
    log("[SWHost] picture settles at " + std::to_string(static_cast<long>(size.width)) + "x" +
        std::to_string(static_cast<long>(size.height)) + " after " + std::to_string(framesEnqueued()) + " frames");
}

void SoftwarePlaybackHost::startTimeTimer() {
    std::weak_ptr<SoftwarePlaybackHost> weak = weak_from_this();
    timeTimer_ = std::make_unique<DispatchTimer>(mainExecutor(), clock_, [weak] {
        if (auto host = weak.lock()) host->tick();
    });
    timeTimer_->scheduleRepeating(250ms, 250ms);
}

// Runs every 250 ms on the main executor. The surface check comes before the early return, so it
// also works without an audio output and during a seek; the published times hold still in both
// cases. A negative clock still reaches the diagnostics but publishes no time.
void SoftwarePlaybackHost::tick() {
    surfaceCheck();
    if (!audioOutput_ || seekInFlight_) return;
    const double clock = finiteOrZero(audioOutput_->currentTime());
    diagnosticsTick(clock);
    if (clock >= 0) {
        if (vodPacketReadAhead_) vodPacketReadAhead_->setSourceClock(clock);
        sourceClockSeconds = clock;
        if (!isLive_) {
            double zero = 0;
            {
                std::lock_guard guard(feedLock_);
                zero = clockSessionZero_;
            }
            // On demand, time counts from the session's zero: a clock of 3605 s with a zero of
            // 3600 s gives 5 s, and a clock slightly before the zero gives 0 instead of a negative
            // time. Without a positive zero the clock is used as it is.
            currentTime = zero > 0 ? std::max(clock - zero, 0.0) : clock;
        } else {
            double start = NAN;
            {
                std::lock_guard guard(liveEdgeLock_);
                start = sessionStartPts_;
            }
            // Live time counts from the session's first timestamp. Until that is known it is NaN,
            // which counts as 0, so the raw clock shows through.
            currentTime = std::max(clock - finiteOrZero(start), 0.0);
        }
    }
    if (isLive_) {
        if (auto edge = knownLiveEdgeSeconds(); edge && onLiveEdge) onLiveEdge(*edge);
    }
}

void SoftwarePlaybackHost::surfaceCheck() {
    if (surfaceChecked_) return;
    {
        std::lock_guard guard(flagsLock_);
        if (backgroundAudioOnly_) return;
    }
    const std::int64_t frames = framesEnqueued();
    if (frames < 1) return;
    // Only ticks with at least one frame and outside background audio get this far. The eighth,
    // about 2 s of such ticks, makes the check, which gives the app time to attach and lay out its
    // view; after that it never runs again.
    if (++surfaceCheckTicksSeen_ < 8) return;
    surfaceChecked_ = true;
    const auto& layer = renderer_->displayLayer;
    const CGRect bounds = layer->frame();
    if (!layer->superlayer()) {
        log("[SWHost] " + std::to_string(frames) +
            " frames decoded into a display layer that is in no view hierarchy: the host never bound a render "
            "surface (HalvexEngine.bind(view:) / HalvexPlayerSurface). The software path renders into that layer, "
            "not through AVPlayerViewController, so audio plays and no picture can appear");
    } else if (bounds.size.width <= 0 || bounds.size.height <= 0) {
        log("[SWHost] display layer is bound but sized " + std::to_string(static_cast<long>(bounds.size.width)) + "x" +
            std::to_string(static_cast<long>(bounds.size.height)) + " after " + std::to_string(frames) +
            " frames: the bound view has no layout, so no frame can be visible");
    }
}

void SoftwarePlaybackHost::diagnosticsTick(double clock) {
    ++diagTickCounter_;
    if (auto newest = renderer_->newestEnqueuedPtsSeconds(); newest && std::isfinite(clock)) {
        // The smallest lead of the interval is kept: samples of 0.8, 0.3, 0.05 and 0.6 s report
        // 0.05, a dip that the last sample alone would hide.
        diagMinVideoLead_ = std::min(diagMinVideoLead_, *newest - clock);
    }
    // Four ticks of 0.25 s make one line a second; the other ticks only feed the minimum above.
    if (diagTickCounter_ % 4 != 0) return;
    double lastAudio = NAN;
    int parked = 0;
    bool rebuffering = false;
    bool exhausted = false;
    {
        std::lock_guard guard(demuxDiag_->lock);
        lastAudio = demuxDiag_->lastAudioPts;
        parked = demuxDiag_->parked;
        rebuffering = demuxDiag_->rebuffering;
        exhausted = demuxDiag_->sourceExhausted;
    }
    if (exhausted) {
        if (didEmitParkedDiag_) return;
        // After the source is exhausted, lines go on while the clock still moves. Readings of
        // 98.5, 99.1 and 99.1 set the flag on the third, which is still logged as the last line;
        // later ones return above.
        if (std::isfinite(diagPrevClock_) && diagPrevClock_ == clock) didEmitParkedDiag_ = true;
    }
    const double previousClock = diagPrevClock_;
    diagPrevClock_ = clock;
    const std::int64_t enqueued = framesEnqueued();
    const std::int64_t enqueuedDelta = enqueued - diagPrevEnqueued_;
    diagPrevEnqueued_ = enqueued;
    const SampleBufferRenderer::HandedCadence cadence = renderer_->takeHandedCadence();
    // The handed and lost counts are running totals, so the interval's share is the difference
    // from the values stored last time.
    const std::int64_t handedDelta = cadence.handed - diagPrevHandedOver_;
    const std::int64_t lostDelta = cadence.lost - diagPrevLost_;
    diagPrevHandedOver_ = cadence.handed;
    diagPrevLost_ = cadence.lost;
    const double videoLead = diagMinVideoLead_;
    // Infinity lets the first sample of the next interval win the minimum. If no picture gives a
    // sample it stays infinite, and the line prints a dash.
    diagMinVideoLead_ = std::numeric_limits<double>::infinity();
    const double audioLead = std::isfinite(lastAudio) && std::isfinite(clock) ? lastAudio - clock : NAN;

    std::weak_ptr<SoftwarePlaybackHost> weak = weak_from_this();
    // The captured copies keep the line true to this tick, although it is put together later on
    // the main executor.
    mainExecutor().enqueue([weak, clock, previousClock, audioLead, videoLead, parked, rebuffering, exhausted,
                            enqueuedDelta, handedDelta, cadence, lostDelta] {
        auto host = weak.lock();
        if (!host) return;
        const std::optional<RenderMetrics> metrics = host->renderer_->loadRenderMetrics();
        std::int64_t droppedDelta = 0;
        double delayDelta = 0;
        // Without metrics the stored totals stay untouched, so the next difference spans the gap:
        // 10 drops, a missed reading, then 13 gives +3. The line shows -1 or a dash meanwhile.
        if (metrics) {
            droppedDelta = metrics->dropped - host->diagPrevDropped_;
            delayDelta = metrics->accumulatedDelay - host->diagPrevDelay_;
            host->diagPrevDropped_ = metrics->dropped;
            host->diagPrevDelay_ = metrics->accumulatedDelay;
        }
        // Adds only the plus; a negative number already prints its own minus.
        const auto sign = [](double value) { return value >= 0 ? std::string("+") : std::string(); };
        const std::string step = cadence.smallestStep && cadence.largestStep
                                     ? fixed(*cadence.smallestStep * 1000, 1) + "/" +
                                           fixed(*cadence.largestStep * 1000, 1)
                                     : std::string("-");
        const auto& layer = host->renderer_->displayLayer;
        const CGRect bounds = layer->frame();
        std::string line = "[SWDiag] clk=" + fixed(clock, 2) + " ";
        line += "dclk=" + (std::isfinite(previousClock) ? fixed(clock - previousClock, 2) : std::string("-")) + " ";
        line += "rate=" + fixed(host->audioOutput_ ? host->audioOutput_->synchronizer->rate() : 0, 2) + " ";
        line += "aLead=" + (std::isfinite(audioLead) ? fixed(audioLead, 2) : std::string("-")) + " ";
        line += "vLead=" + (std::isfinite(videoLead) ? fixed(videoLead, 2) : std::string("-")) + " ";
        line += "parkedPkts=" + std::to_string(parked) + " rebuf=" + (rebuffering ? "y" : "n") + " " +
                (exhausted ? "eof=y " : "");
        line += "enq=+" + std::to_string(enqueuedDelta) + " disp=+" + std::to_string(handedDelta) + " ";
        line += "lost=" + std::to_string(cadence.lost) + "(" + sign(static_cast<double>(lostDelta)) +
                std::to_string(lostDelta) + ") ";
        line += "dpts=" + step + " layerDrop=" + std::to_string(metrics ? metrics->dropped : -1) + "(" +
                sign(static_cast<double>(droppedDelta)) + std::to_string(droppedDelta) + ") ";
        line += "delay=" + (metrics ? fixed(metrics->accumulatedDelay, 2) : std::string("-")) + "(" + sign(delayDelta) +
                fixed(delayDelta, 2) + ") ";
        line += "corrupt=" + std::to_string(metrics ? metrics->corrupted : -1) + " ";
        line += "status=" + SampleBufferRenderer::statusText(host->renderer_->videoRenderer->status()) + " surf=" +
                (layer->superlayer() ? std::to_string(static_cast<long>(bounds.size.width)) + "x" +
                                           std::to_string(static_cast<long>(bounds.size.height))
                                     : std::string("DETACHED")) +
                " ";
        line += std::string("r4d=") + (layer->isReadyForDisplay.value() ? "y" : "n");
        log(line);
    });
}

// Carries a loop's failure to the main executor. The generation is the one the report was made
// for: if a seek has begun or is unsettled by the time this runs, the error belongs to a position
// left behind and is dropped.
void SoftwarePlaybackHost::reportFailureOnMain(std::string message, std::uint64_t generation) {
    std::weak_ptr<SoftwarePlaybackHost> weak = weak_from_this();
    mainExecutor().enqueue([weak, message = std::move(message), generation] {
        auto host = weak.lock();
        if (!host || host->stopRequested()) return;
        {
            std::lock_guard guard(host->feedLock_);
            if (host->seekGeneration_ != generation || host->settledSeekGeneration_ != generation) return;
        }
        host->failure = PlaybackErrorInfo::make(PlaybackErrorKind::softwarePipelineFailed(), message);
    });
}

void SoftwarePlaybackHost::reportEndOfMediaOnMain(std::uint64_t generation) {
    std::weak_ptr<SoftwarePlaybackHost> weak = weak_from_this();
    mainExecutor().enqueue([weak, generation] {
        auto host = weak.lock();
        if (!host || host->stopRequested()) return;
        {
            // This lock ends with its block, because parkClockAtEnd below takes feedLock_ again.
            std::lock_guard guard(host->feedLock_);
            if (host->seekGeneration_ != generation || host->settledSeekGeneration_ != generation) return;
        }
        {
            std::lock_guard guard(host->demuxDiag_->lock);
            // Set before the clock is parked, so the next diagnostics ticks already watch for the
            // clock to stand still.
            host->demuxDiag_->sourceExhausted = true;
        }
        // This may only start the timer and return, so didReachEnd can turn true while the last
        // queued audio or pictures are still playing out.
        host->parkClockAtEnd();
        host->didReachEnd = true;
        {
            std::lock_guard guard(host->flagsLock_);
            host->isPlaying_ = false;
        }
        // Comes last, so a loop woken by it already finds isPlaying_ false.
        host->broadcast();
    });
}

}  // namespace halvex

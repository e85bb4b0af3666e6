/*
 * Couples an audio renderer to a synchronizer clock and re-times buffers by a configurable delay.
 * enqueue() does not feed the renderer: it returns the buffer that the caller must pass on. Rate
 * changes go to the synchronizer with an explicit time, so a call either continues from the
 * present position or jumps. The offset, its log flag and the flush count share one non-recursive
 * mutex, which callers can also hold, so they must release it before calling a method that locks.
 */
#include "HalvexEngine/audio/AudioOutput.h"

#include <cmath>
#include <cstdio>

#include "HalvexEngine/log/EngineLogEmitter.h"
#include "Platform/AVFoundation/AVNotifications.h"
#include "Platform/Dispatch/DispatchSemaphore.h"
#include "Platform/Foundation/FixedDigits.h"

namespace halvex {

using namespace platform;

namespace {

std::string seconds3(double value) { return platform::fixedDigits(value, 3); }

constexpr EngineLogEmitter outputLog{EngineLog::Category::swPlayback};

std::string outputRateText(double rate) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", rate);
    return text;
}

}  // namespace

// The renderer has to be attached to the synchronizer for its audio to follow that clock. The
// time-domain algorithm keeps the pitch when the rate is not 1.
AudioOutput::AudioOutput()
    : renderer(AVSampleBufferAudioRenderer::make()), synchronizer(AVSampleBufferRenderSynchronizer::make()) {
    synchronizer->addRenderer(renderer);
    renderer->setAllowedAudioSpatializationFormats(AVAudioSpatializationFormats::multichannel);
    renderer->setAudioTimePitchAlgorithm(std::string(AVAudioTimePitchAlgorithmTimeDomain));
}

// Construction takes two steps because the observer needs a weak pointer, which exists only once a
// shared pointer owns the object. A notification that arrives after the last owner is gone then
// does nothing.
std::shared_ptr<AudioOutput> AudioOutput::make() {
    auto output = std::shared_ptr<AudioOutput>(new AudioOutput());
    std::weak_ptr<AudioOutput> weak = output;
    output->automaticFlushObserver_ =
        observeMediaNotification(AVSampleBufferAudioRendererWasFlushedAutomaticallyNotification, output->renderer.get(),
                                 nullptr, [weak](const Notification& notification) {
                                     if (auto alive = weak.lock()) alive->handleAutomaticFlush(notification.userInfo);
                                 });
    return output;
}

AudioOutput::~AudioOutput() { automaticFlushObserver_.cancel(); }

double AudioOutput::currentTime() const {
    const double time = CMTimeGetSeconds(synchronizer->currentTime());
    return std::isfinite(time) ? time : 0;
}

void AudioOutput::setRate(float rate) {
    outputLog("[AudioOutput] setRate " + outputRateText(rate) + " at t=" + seconds3(currentTime()));
    // Passing the clock's own time changes the speed without moving the position.
    synchronizer->setRate(rate, synchronizer->currentTime());
}

void AudioOutput::pause() {
    outputLog("[AudioOutput] pause at t=" + seconds3(currentTime()));
    synchronizer->setRate(0, synchronizer->currentTime());
}

void AudioOutput::seekClock(CMTime time, float rate) {
    // Holding the lock keeps the jump from interleaving with a renderer flush done under the same
    // lock, such as the one in handleAutomaticFlush().
    std::lock_guard guard(lock_);
    outputLog("[AudioOutput] seekClock to=" + seconds3(CMTimeGetSeconds(time)) + " rate=" + outputRateText(rate));
    synchronizer->setRate(rate, time);
}

void AudioOutput::setPresentationOffset(CMTime offset) {
    std::lock_guard guard(lock_);
    presentationOffset_ = offset;
    // Re-arms the log line even if the new offset equals the old one.
    loggedOffsetInEffect_ = false;
}

long AudioOutput::automaticFlushCount() const {
    std::lock_guard guard(lock_);
    return automaticFlushCount_;
}

// Returns the same reference when there is nothing to shift or the copy fails, and enqueue()
// relies on that identity to recognise an unshifted buffer. With an offset of 18000/90000, a
// sample at 5.0 s moves to 5.2 s.
CMSampleBufferRef AudioOutput::applyPresentationOffset(const CMSampleBufferRef& buffer, CMTime offset) {
    if (!buffer || CMTimeCompare(offset, kCMTimeZero) == 0) return buffer;
    auto timing = buffer->sampleTimingInfoArray();
    if (timing.empty()) return buffer;
    for (auto& entry : timing) {
        if (!entry.presentationTimeStamp.isValid()) continue;
        entry.presentationTimeStamp = CMTimeAdd(entry.presentationTimeStamp, offset);
        // The decode time moves by the same amount, so its distance to the presentation time is
        // kept.
        if (entry.decodeTimeStamp.isValid()) entry.decodeTimeStamp = CMTimeAdd(entry.decodeTimeStamp, offset);
    }
    CMSampleBufferRef copy;
    if (CMSampleBufferCreateCopyWithNewTiming(*buffer, std::move(timing), copy) != noErr || !copy) return buffer;
    return copy;
}

CMSampleBufferRef AudioOutput::enqueue(const CMSampleBufferRef& buffer) {
    CMTime offset;
    {
        // The lock covers just the read of the offset; the copy is made without it, so other
        // callers are not held up.
        std::lock_guard guard(lock_);
        offset = presentationOffset_;
    }
    if (CMTimeCompare(offset, kCMTimeZero) == 0) return buffer;
    CMSampleBufferRef copy = applyPresentationOffset(buffer, offset);
    if (copy == buffer) return buffer;
    bool logLine = false;
    {
        std::lock_guard guard(lock_);
        // Test and set happen under one lock, so of several threads arriving together one writes
        // the line.
        if (!loggedOffsetInEffect_) logLine = loggedOffsetInEffect_ = true;
    }
    if (logLine) {
        const double pts = CMTimeGetSeconds(buffer->presentationTimeStamp());
        const double shift = CMTimeGetSeconds(offset);
        char line[160];
        std::snprintf(line, sizeof line,
                      "[AudioOutput] HV#464 audio delay in effect: %+.0f ms (sample at %.3fs delivered at %.3fs)",
                      shift * 1000, pts, pts + shift);
        outputLog(line);
    }
    return copy;
}

void AudioOutput::handleAutomaticFlush(const UserInfo& userInfo) {
    const auto flushTime = timeInUserInfo(userInfo, AVSampleBufferAudioRendererFlushTimeKey);
    long count = 0;
    {
        std::lock_guard guard(lock_);
        // The number in the log line is taken under the lock, so each flush gets its own even if
        // notifications overlap.
        count = ++automaticFlushCount_;
        renderer->flush();
    }
    const double clock = CMTimeGetSeconds(synchronizer->currentTime());
    outputLog("[AudioOutput] HV#549 renderer flushed itself (#" + std::to_string(count) + "): dropped from " +
              (flushTime && flushTime->isNumeric() ? seconds3(CMTimeGetSeconds(*flushTime)) : std::string("unknown")) +
              "s, clock at " + seconds3(std::isfinite(clock) ? clock : 0) +
              "s rate=" + outputRateText(synchronizer->rate()) + "; audio returns once the feed reaches the clock");
}

template <class Renderer>
void AudioOutput::removeWithin(const std::shared_ptr<Renderer>& attached) {
    // A removal that does not complete within the second is abandoned: the completion only signals.
    auto semaphore = std::make_shared<DispatchSemaphore>(0);
    // The completion shares ownership of the semaphore, since it may run after the wait has timed
    // out and this function has returned.
    synchronizer->removeRenderer(attached, synchronizer->currentTime(), [semaphore](bool) { semaphore->signal(); });
    semaphore->wait(std::chrono::seconds(1));
}

void AudioOutput::tearDown(const std::shared_ptr<AVSampleBufferVideoRenderer>& attached) { removeWithin(attached); }

void AudioOutput::tearDown(const std::shared_ptr<AVSampleBufferAudioRenderer>& attached) { removeWithin(attached); }

}  // namespace halvex

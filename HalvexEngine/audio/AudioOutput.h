#pragma once
// The engine's own audio sink for the paths that decode audio themselves: one sample-buffer audio
// renderer on one render synchronizer, whose clock is the session's master clock. The audio-only
// host and the software playback host each make one, enqueue the decoder's buffers on `renderer`
// themselves and drive the clock through the calls below. It adds the user's audio delay (a
// presentation offset on every buffer) and the handling of the renderer's automatic flush (it
// flushes once more so the renderer takes buffers again, and counts).
//
// Any thread: `lock()` guards the offset, its log guard, the flush count and seekClock().
#include <atomic>
#include <memory>
#include <mutex>

#include "Platform/AVFoundation/AVSampleBufferAudioRenderer.h"
#include "Platform/AVFoundation/AVSampleBufferRenderSynchronizer.h"
#include "Platform/AVFoundation/AVSampleBufferVideoRenderer.h"
#include "Platform/Combine/AnyCancellable.h"
#include "Platform/Media/CMSampleBuffer.h"
#include "Platform/System/UserInfo.h"

namespace halvex {

class AudioOutput : public std::enable_shared_from_this<AudioOutput> {
public:
    // Registers for the renderer's automatic-flush notification (holding the output weakly).
    static std::shared_ptr<AudioOutput> make();
    ~AudioOutput();

    const std::shared_ptr<platform::AVSampleBufferAudioRenderer> renderer;
    const std::shared_ptr<platform::AVSampleBufferRenderSynchronizer> synchronizer;

    // The synchronizer's time in seconds (0 when not finite).
    double currentTime() const;
    void setRate(float rate);
    void pause();
    // The clock jumps to `time` and runs at `rate`.
    void seekClock(platform::CMTime time, float rate);
    // The buffer to hand the renderer: itself with no offset, else a re-timed copy (the first one
    // per offset logs the delay line).
    platform::CMSampleBufferRef enqueue(const platform::CMSampleBufferRef& buffer);
    static platform::CMSampleBufferRef applyPresentationOffset(const platform::CMSampleBufferRef& buffer,
                                                               platform::CMTime offset);
    // Takes a renderer attached to the synchronizer (the software host's video renderer, or an audio
    // renderer) off it at the synchronizer's current time, waiting at most a second for the removal.
    void tearDown(const std::shared_ptr<platform::AVSampleBufferVideoRenderer>& attached);
    void tearDown(const std::shared_ptr<platform::AVSampleBufferAudioRenderer>& attached);

    std::mutex& lock() { return lock_; }
    // The delay, as a time at timescale 90000 (zero for none). Read it under lock(); the setter takes
    // the lock itself (call it without holding lock()) and re-arms the log line.
    platform::CMTime presentationOffset() const { return presentationOffset_; }
    void setPresentationOffset(platform::CMTime offset);
    long automaticFlushCount() const;

private:
    AudioOutput();
    void handleAutomaticFlush(const platform::UserInfo& userInfo);
    template <class Renderer>
    void removeWithin(const std::shared_ptr<Renderer>& attached);

    mutable std::mutex lock_;
    platform::CMTime presentationOffset_ = platform::kCMTimeZero;
    bool loggedOffsetInEffect_ = false;
    platform::AnyCancellable automaticFlushObserver_;
    long automaticFlushCount_ = 0;
};

}  // namespace halvex

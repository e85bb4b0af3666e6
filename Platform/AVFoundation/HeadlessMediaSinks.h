#pragma once
// Headless surfaces: sinks that show pictures and play sound on the injected clock and record what
// was presented when, for tests, benchmarks and runs without a window.
//
// HeadlessVideoSink refreshes like a display: every refresh interval of the clock it shows the
// newest queued picture whose time the timebase has reached (earlier ones due at the same refresh
// are dropped as late) and records it. It holds at most `capacity` pictures, and no more than fit
// in `capacityBytes` (two at least), before it refuses readiness: the pictures' planes are the
// decoder's own frames, so each one queued ahead keeps a whole frame alive (a 1080p 10-bit picture
// is 6 MiB; eight of them were most of the player's memory). A producer that enqueues anyway past
// `hardLimit` pushes the oldest out (counted as dropped), so a consumer that stops
// (setConsumerPaused) never makes it grow.
//
// HeadlessAudioSink plays like a device: every device period it takes the buffers the timebase
// has passed and records each with the clock time its first sample was reached, its peak and the
// first sample above the onset threshold (a beep's start). It refuses readiness while `capacity`
// seconds are queued ahead of the timeline, and drops the oldest beyond `hardLimit`.
//
// Both are thread-safe; their ticks run on the clock's timer thread (ManualClock: the thread that
// advances it) and listener calls are made without the sink's lock.
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "Platform/AVFoundation/MediaSinkListeners.h"
#include "Platform/AVFoundation/MediaSinks.h"

namespace platform {

struct HeadlessVideoSinkOptions {
    std::size_t capacity = 8;
    std::size_t capacityBytes = 16 * 1024 * 1024;  // 2 pictures of 1080p 10-bit, 5 of 8-bit
    std::size_t hardLimit = 32;
    Clock::Duration refreshInterval = std::chrono::nanoseconds(16'666'667);
    std::size_t historyLimit = 20000;
};

struct PresentedFrame {
    std::uint64_t index = 0;  // 1, 2, ... in the order shown
    CMTime presentationTime;
    Clock::Duration hostTime{};  // the sink clock's continuous time when shown
    double timebaseSeconds = 0;  // where the timeline stood when shown
    std::size_t width = 0, height = 0;
    OSType pixelFormat = 0;
    double luma = 0;               // mean of sampled luma, 0 black ... 1 white
    std::uint64_t generation = 0;  // flushes before it
};

// What both headless sinks keep alike: the clock their ticks run on, their listeners, the lock over
// their state, the timebase they follow and the timer of their next tick. A change of the
// timebase's rate or time may make a queued buffer due, so the sink is asked again whether it must
// tick (ensureTickingLocked, under the lock). Defined for the two sinks below only.
template <class Interface, class Sink>
class HeadlessSinkBase : public Interface, public std::enable_shared_from_this<Sink> {
public:
    using Listener = typename Interface::Listener;
    ~HeadlessSinkBase() override;

    void addListener(std::weak_ptr<Listener> listener) override;
    void setTimebase(std::shared_ptr<CMTimebase> timebase) override;

protected:
    explicit HeadlessSinkBase(Clock& clock) : clock_(clock) {}
    // Starts the timer of the next tick when the sink has something to play.
    virtual void ensureTickingLocked() = 0;
    virtual void tick() = 0;
    // Sets the timer to tick once `after` from now.
    void scheduleTickLocked(Clock::Duration after);

    Clock& clock_;
    MediaSinkListeners<Listener> listeners_;
    mutable std::mutex lock_;
    std::shared_ptr<CMTimebase> timebase_;
    std::shared_ptr<void> timebaseObservation_;
    Clock::TimerID timer_ = 0;
};

class HeadlessVideoSink : public HeadlessSinkBase<VideoSink, HeadlessVideoSink> {
public:
    explicit HeadlessVideoSink(Clock& clock, HeadlessVideoSinkOptions options = {});

    void enqueue(const CMSampleBufferRef& picture) override;
    bool isReadyForMoreMediaData() const override;
    void flush(bool removeDisplayedImage) override;
    bool displaysImage() const override;
    VideoSinkMetrics metrics() const override;
    void setVideoGravity(std::string_view gravity) override;
    double preparedEnd() const override;
    double startLead() const override;

    // What was shown, oldest first (the last historyLimit pictures).
    std::vector<PresentedFrame> presentedFrames() const;
    std::optional<PresentedFrame> lastPresentedFrame() const;
    CVPixelBufferRef displayedImage() const;
    std::size_t queuedFrameCount() const;
    // The time of the latest picture queued (the queue is in time order); none while it is empty.
    std::optional<CMTime> newestQueuedTime() const;
    std::size_t peakQueuedFrameCount() const;
    std::string videoGravity() const;
    // A consumer that stops reading (a hidden page): nothing is shown until it resumes.
    void setConsumerPaused(bool paused);
    // A consumer whose surface went away (a page closed): the sink fails, shows nothing and takes
    // nothing more; with false a surface is back, and the sink says it is restored.
    void setSurfaceLost(bool lost);
    // A consumer that makes pictures ready before it can show them (a page converting them): how far
    // they are ready (preparedEnd()); none, as made: each is ready once enqueued.
    void setPreparedEnd(std::optional<double> end);
    // A consumer a start takes `seconds` to reach (startLead()); 0, as made.
    void setStartLead(double seconds);

private:
    struct Queued {
        CMSampleBufferRef sample;
        CMTime time;
    };
    void tick() override;
    void ensureTickingLocked() override;
    void showLocked(const Queued& queued, std::vector<std::function<void()>>& events);
    bool readyLocked() const;

    const HeadlessVideoSinkOptions options_;
    std::deque<Queued> queue_;
    std::deque<PresentedFrame> history_;
    CVPixelBufferRef displayed_;
    bool displaysImage_ = false;
    bool refusedReadiness_ = false;
    bool consumerPaused_ = false;
    bool surfaceLost_ = false;
    std::optional<double> preparedEnd_;
    double startLead_ = 0;
    std::uint64_t shown_ = 0;
    std::uint64_t generation_ = 0;
    std::size_t peakQueued_ = 0;
    VideoSinkMetrics metrics_;
    std::string gravity_;
};

struct HeadlessAudioSinkOptions {
    double capacitySeconds = 1.0;
    double hardLimitSeconds = 8.0;
    Clock::Duration devicePeriod = std::chrono::milliseconds(10);
    float onsetThreshold = 0.25f;
    std::size_t historyLimit = 100000;
};

struct RenderedAudio {
    CMTime presentationTime;
    std::int64_t frames = 0;
    double sampleRate = 0;
    std::uint32_t channels = 0;
    float peak = 0;
    std::optional<std::int64_t> onsetFrame;  // first frame whose sample exceeds the onset threshold
    Clock::Duration hostTime{};              // when the timeline reached its first sample
    std::uint64_t generation = 0;

    // The clock time of the onset sample, when there is one.
    std::optional<Clock::Duration> onsetHostTime(double rate = 1.0) const;
};

class HeadlessAudioSink : public HeadlessSinkBase<AudioSink, HeadlessAudioSink> {
public:
    explicit HeadlessAudioSink(Clock& clock, HeadlessAudioSinkOptions options = {});

    void enqueue(const CMSampleBufferRef& pcm) override;
    bool isReadyForMoreMediaData() const override;
    void flush() override;
    void setVolume(float volume) override;
    void setMuted(bool muted) override;
    void flushAutomatically() override;

    std::vector<RenderedAudio> renderedAudio() const;
    std::int64_t renderedFrameCount() const;
    std::int64_t lateBufferCount() const;     // arrived after their time had passed
    std::int64_t droppedBufferCount() const;  // pushed out past the hard limit or flushed unplayed
    double queuedSecondsAhead() const;
    double peakQueuedSecondsAhead() const;
    float volume() const;
    bool isMuted() const;
    int automaticFlushCount() const;
    void setConsumerPaused(bool paused);

private:
    struct Queued {
        CMSampleBufferRef sample;
        double start = 0;
        double end = 0;
    };
    void tick() override;
    void ensureTickingLocked() override;
    double queuedAheadLocked(double now) const;

    const HeadlessAudioSinkOptions options_;
    std::deque<Queued> queue_;
    std::deque<RenderedAudio> history_;
    std::int64_t renderedFrames_ = 0;
    std::int64_t late_ = 0;
    std::int64_t dropped_ = 0;
    double peakAhead_ = 0;
    float volume_ = 1;
    bool muted_ = false;
    bool refusedReadiness_ = false;
    bool consumerPaused_ = false;
    int automaticFlushes_ = 0;
    std::uint64_t generation_ = 0;
};

// Makes headless sinks on one clock and keeps track of them for tests.
class HeadlessMediaSurfaces : public MediaSurfaceProvider {
public:
    explicit HeadlessMediaSurfaces(Clock& clock, HeadlessVideoSinkOptions video = {},
                                   HeadlessAudioSinkOptions audio = {});
    std::shared_ptr<VideoSink> makeVideoSink(const CALayer& layer) override;
    std::shared_ptr<AudioSink> makeAudioSink() override;

    std::vector<std::shared_ptr<HeadlessVideoSink>> videoSinks() const;
    std::vector<std::shared_ptr<HeadlessAudioSink>> audioSinks() const;

private:
    Clock& clock_;
    HeadlessVideoSinkOptions videoOptions_;
    HeadlessAudioSinkOptions audioOptions_;
    mutable std::mutex lock_;
    std::vector<std::weak_ptr<HeadlessVideoSink>> video_;
    std::vector<std::weak_ptr<HeadlessAudioSink>> audio_;
};

}  // namespace platform

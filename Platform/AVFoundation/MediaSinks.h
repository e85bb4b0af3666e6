#pragma once
// Where decoded pictures and sound end up: the surfaces behind every layer and renderer of this
// layer. A video sink shows the pictures a renderer (or a player) hands it when its timebase
// reaches their presentation times; an audio sink plays interleaved 32-bit float PCM the same way.
// Two implementations: the headless clocked sinks (HeadlessMediaSinks.h: tests, benchmarks,
// headless runs, recording what was presented when) and the window's decoded-media channel (a
// binary stream to the member's page, drawn on a canvas and played through an AudioWorklet).
// A MediaSurfaceProvider makes them; the installed one (AVFoundationEnvironment) decides where
// every new layer and renderer shows its media.
//
// Contract for implementations: every call may come from any thread; the sink never blocks a
// caller on its consumer; it never holds more than its bound (a consumer that stops reading makes
// the sink refuse readiness and then drop the oldest pictures, never grow); listener calls are
// made with no lock of the sink held and may come on any thread (a clock's timer thread, a
// network thread).
#include <limits>
#include <memory>
#include <string_view>

#include "Platform/Concurrency/Clock.h"
#include "Platform/Foundation/NSError.h"
#include "Platform/Media/CALayer.h"
#include "Platform/Media/CMSampleBuffer.h"
#include "Platform/Media/CMTimebase.h"

namespace platform {

// A video sink's own account of its pictures (the renderer's video performance metrics).
struct VideoSinkMetrics {
    std::int64_t totalNumberOfFrames = 0;    // pictures shown
    std::int64_t numberOfDroppedFrames = 0;  // pictures never shown (late, or dropped for space)
    std::int64_t numberOfCorruptedFrames = 0;
    double totalAccumulatedFrameDelay = 0;  // seconds pictures were shown after their time
    bool operator==(const VideoSinkMetrics&) const = default;
};

class VideoSink {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        // The sink has room again after refusing readiness.
        virtual void videoSinkReadyForMoreMediaData() {}
        // The sink started or stopped holding a picture to show (first picture, flush with removal).
        virtual void videoSinkDisplayStateChanged(bool displaysImage) { (void)displaysImage; }
        // The sink cannot show pictures any more (its surface went away).
        virtual void videoSinkFailed(const NSError& error) { (void)error; }
        // The sink shows pictures again after it failed (a new surface took the lost one's place):
        // told in order with videoSinkFailed. Readiness is no such sign: a sink may have decided
        // on it before it failed, and tell it after.
        virtual void videoSinkRestored() {}
    };

    virtual ~VideoSink() = default;
    // Listeners hear the sink's events while they live (a layer and a player may both listen).
    virtual void addListener(std::weak_ptr<Listener> listener) = 0;
    // The timeline pictures are shown against; none: each picture shows as it arrives.
    virtual void setTimebase(std::shared_ptr<CMTimebase> timebase) = 0;
    // One picture: a sample buffer holding an image buffer and its presentation time.
    virtual void enqueue(const CMSampleBufferRef& picture) = 0;
    // Advisory: producers stop enqueueing while false and wait for the listener's call.
    virtual bool isReadyForMoreMediaData() const = 0;
    // How far its pictures are ready to show: the time of the newest one its consumer has made
    // ready since the last flush (the page that converts them before it can draw them); infinity
    // where a picture is ready once enqueued. A player starts its timeline on pictures ready.
    virtual double preparedEnd() const { return std::numeric_limits<double>::infinity(); }
    // How far ahead (seconds of the timeline's source clock) a player sets its standing timeline
    // going: a start takes that long to reach where the pictures are shown (a page on the other end
    // of a channel, which would find the first of them already late). 0 where they show here.
    virtual double startLead() const { return 0; }
    // Drops every picture not yet shown; with `removeDisplayedImage` the shown one goes too.
    virtual void flush(bool removeDisplayedImage) = 0;
    virtual bool displaysImage() const = 0;
    virtual VideoSinkMetrics metrics() const = 0;
    // How the owning layer fits its picture (AVLayerVideoGravity...); sinks that draw use it.
    virtual void setVideoGravity(std::string_view gravity) { (void)gravity; }
};

class AudioSink {
public:
    class Listener {
    public:
        virtual ~Listener() = default;
        virtual void audioSinkReadyForMoreMediaData() {}
        // The output dropped what it held by itself (its device changed): audio from `flushTime`
        // on is gone; the producer sends again from there.
        virtual void audioSinkFlushedAutomatically(CMTime flushTime) { (void)flushTime; }
        virtual void audioSinkFailed(const NSError& error) { (void)error; }
    };

    virtual ~AudioSink() = default;
    virtual void addListener(std::weak_ptr<Listener> listener) = 0;
    virtual void setTimebase(std::shared_ptr<CMTimebase> timebase) = 0;
    // Interleaved 32-bit float PCM with a presentation time.
    virtual void enqueue(const CMSampleBufferRef& pcm) = 0;
    virtual bool isReadyForMoreMediaData() const = 0;
    virtual void flush() = 0;
    virtual void setVolume(float volume) = 0;
    virtual void setMuted(bool muted) = 0;
    // The clock of the output device when it masters the timeline (the page's audio clock); null
    // when the sink follows its timebase's own source clock.
    virtual Clock* masterClock() { return nullptr; }
    // Drops what the output holds as if its device had changed, and tells the listener (a route
    // change of the audio session calls it).
    virtual void flushAutomatically() = 0;
};

// A timeline whose output's clock mastered it goes back to `own` when that output lets it go: the
// output's clock lives with the window's surfaces, and an item (read by telemetry, say) can outlive
// both its player and those surfaces. The media time stays where it is.
inline void releaseMasterClock(CMTimebase& timebase, AudioSink& output, Clock& own) {
    if (Clock* master = output.masterClock(); master && &timebase.sourceClock() == master) timebase.setSourceClock(own);
}

class MediaSurfaceProvider {
public:
    virtual ~MediaSurfaceProvider() = default;
    // The sink behind `layer` (a player layer or a sample-buffer display layer).
    virtual std::shared_ptr<VideoSink> makeVideoSink(const CALayer& layer) = 0;
    // The output of one audio renderer or one player.
    virtual std::shared_ptr<AudioSink> makeAudioSink() = 0;
};

}  // namespace platform

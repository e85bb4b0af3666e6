#pragma once
// The sample-buffer audio renderer: takes interleaved 32-bit float PCM sample buffers and has its
// audio sink (the installed surface provider's: headless, or the page's AudioWorklet) play each
// when the renderer's timebase reaches its time. Volume and mute go to the sink. When the output
// drops what it held by itself (its device changed: an audio-session route change, or the sink's
// own report), the renderer posts AVSampleBufferAudioRendererWasFlushedAutomaticallyNotification
// with itself as object and the flush time under AVSampleBufferAudioRendererFlushTimeKey, on the
// thread that saw the flush; until flush() is called it refuses new buffers, as the platform's
// renderer does. Any thread.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "Platform/AVFoundation/AVFoundationTypes.h"
#include "Platform/AVFoundation/MediaDataRequest.h"
#include "Platform/AVFoundation/MediaSinks.h"
#include "Platform/Combine/AnyCancellable.h"
#include "Platform/Concurrency/Executor.h"
#include "Platform/Foundation/NSError.h"

namespace platform {

enum class AVAudioSpatializationFormats : std::uint32_t {
    none = 0,
    monoAndStereo = 3,
    multichannel = 4,
    monoStereoAndMultichannel = 7,
};

class AVSampleBufferAudioRenderer : public std::enable_shared_from_this<AVSampleBufferAudioRenderer> {
public:
    static std::shared_ptr<AVSampleBufferAudioRenderer> make();
    ~AVSampleBufferAudioRenderer();

    void enqueue(const CMSampleBufferRef& sampleBuffer);
    void flush();

    AVQueuedSampleBufferRenderingStatus status() const;
    std::optional<NSError> error() const;
    bool isReadyForMoreMediaData() const;
    void requestMediaDataWhenReady(Executor* queue, std::function<void()> block);
    void stopRequestingMediaData();
    std::shared_ptr<CMTimebase> timebase() const;

    float volume() const;
    void setVolume(float volume);
    bool isMuted() const;
    void setMuted(bool muted);
    AVAudioSpatializationFormats allowedAudioSpatializationFormats() const;
    void setAllowedAudioSpatializationFormats(AVAudioSpatializationFormats formats);
    std::string audioTimePitchAlgorithm() const;
    void setAudioTimePitchAlgorithm(std::string algorithm);

    const std::shared_ptr<AudioSink>& sink() const { return sink_; }

private:
    friend class AVSampleBufferRenderSynchronizer;
    class SinkListener;
    explicit AVSampleBufferAudioRenderer(std::shared_ptr<AudioSink> sink) : sink_(std::move(sink)) {}
    void setTimebase(std::shared_ptr<CMTimebase> timebase);
    // Whether sound came since the last flush (a start may go), and the synchronizer's observer
    // of the first sound after a flush (called with no lock held).
    bool holdsMediaForStart() const;
    void setMediaObserver(std::function<void()> observer);
    void signalReady();
    void flushedAutomatically(CMTime flushTime);

    std::shared_ptr<AudioSink> sink_;
    std::shared_ptr<SinkListener> listener_;
    AnyCancellable routeObservation_;
    mutable std::mutex lock_;
    AVQueuedSampleBufferRenderingStatus status_ = AVQueuedSampleBufferRenderingStatus::unknown;
    std::optional<NSError> error_;
    bool awaitingFlush_ = false;
    bool mediaSinceFlush_ = false;
    std::shared_ptr<std::function<void()>> mediaObserver_;
    std::shared_ptr<CMTimebase> timebase_;
    MediaDataRequest request_;
    float volume_ = 1;
    bool muted_ = false;
    AVAudioSpatializationFormats spatialization_ = AVAudioSpatializationFormats::monoStereoAndMultichannel;
    std::string timePitchAlgorithm_{AVAudioTimePitchAlgorithmSpectral};
};

}  // namespace platform

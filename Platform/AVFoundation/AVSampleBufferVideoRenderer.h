#pragma once
// The sample-buffer video renderer: takes decoded pictures (sample buffers holding an image buffer)
// and has its video sink show each when the renderer's timebase reaches its time; without a
// timebase a picture shows as it arrives. Readiness follows the sink's bound. A renderer fails when
// its sink goes away or it is handed compressed samples (this layer decodes nothing); flush()
// recovers it. Made by AVSampleBufferDisplayLayer; any thread.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "Platform/AVFoundation/AVFoundationTypes.h"
#include "Platform/AVFoundation/MediaDataRequest.h"
#include "Platform/AVFoundation/MediaSinks.h"
#include "Platform/Concurrency/Executor.h"
#include "Platform/Foundation/NSError.h"

namespace platform {

struct AVVideoPerformanceMetrics {
    std::int64_t totalNumberOfFrames = 0;
    std::int64_t numberOfDroppedFrames = 0;
    std::int64_t numberOfCorruptedFrames = 0;
    double totalAccumulatedFrameDelay = 0;
    bool operator==(const AVVideoPerformanceMetrics&) const = default;
};

class AVSampleBufferVideoRenderer : public std::enable_shared_from_this<AVSampleBufferVideoRenderer> {
public:
    static std::shared_ptr<AVSampleBufferVideoRenderer> make(std::shared_ptr<VideoSink> sink);
    ~AVSampleBufferVideoRenderer();

    void enqueueSampleBuffer(const CMSampleBufferRef& sampleBuffer);
    // Drops queued pictures; keeps the one shown. Clears a failure.
    void flush();
    // The same, removing the shown picture when asked; `completion` runs once afterwards (any thread).
    void flushWithRemovalOfDisplayedImage(bool removingDisplayedImage, std::function<void()> completion);

    AVQueuedSampleBufferRenderingStatus status() const;
    std::optional<NSError> error() const;
    bool isReadyForMoreMediaData() const;
    // True once a picture came since the last flush (or the sink is full): a start may go.
    bool hasSufficientMediaDataForReliablePlaybackStart() const;
    // Calls `block` on `queue` whenever the renderer can take more (until stopped), the platform's pull model.
    void requestMediaDataWhenReady(Executor* queue, std::function<void()> block);
    void stopRequestingMediaData();

    std::shared_ptr<CMTimebase> timebase() const;
    // Answers on the calling thread (the platform answers asynchronously; callers treat it so).
    void loadVideoPerformanceMetrics(
        const std::function<void(std::optional<AVVideoPerformanceMetrics>)>& completion) const;

    const std::shared_ptr<VideoSink>& sink() const { return sink_; }
    // Puts the renderer in the failed state (the system's decode or surface failure), for tests.
    void fail(const NSError& error);

private:
    friend class AVSampleBufferRenderSynchronizer;
    friend class AVSampleBufferDisplayLayer;
    class SinkListener;
    explicit AVSampleBufferVideoRenderer(std::shared_ptr<VideoSink> sink) : sink_(std::move(sink)) {}
    void setTimebase(std::shared_ptr<CMTimebase> timebase);
    // Called (no lock held) when the first picture since a flush arrives; the synchronizer's.
    void setMediaObserver(std::function<void()> observer);
    void signalReady();

    std::shared_ptr<VideoSink> sink_;
    std::shared_ptr<SinkListener> listener_;
    mutable std::mutex lock_;
    AVQueuedSampleBufferRenderingStatus status_ = AVQueuedSampleBufferRenderingStatus::unknown;
    std::optional<NSError> error_;
    std::shared_ptr<CMTimebase> timebase_;
    MediaDataRequest request_;
    std::int64_t enqueued_ = 0;
    bool mediaSinceFlush_ = false;
    std::shared_ptr<std::function<void()>> mediaObserver_;
};

}  // namespace platform

/*
 * Feeds decoded pictures to a video sink and keeps the status, error and timebase that callers
 * query. Pictures go from enqueueSampleBuffer to the sink; readiness and failures come back
 * through a listener that calls signalReady and fail. A failure makes enqueueing a no-op and
 * readiness false until a flush clears it. lock_ guards the state shared between threads and is
 * released before each call into the sink, the media observer or a completion.
 */
#include "Platform/AVFoundation/AVSampleBufferVideoRenderer.h"

namespace platform {

// Holds the renderer weakly: the renderer owns this listener through listener_, so a strong
// pointer back would form a cycle and neither would be freed.
class AVSampleBufferVideoRenderer::SinkListener : public VideoSink::Listener {
public:
    explicit SinkListener(std::weak_ptr<AVSampleBufferVideoRenderer> renderer) : renderer_(std::move(renderer)) {}
    void videoSinkReadyForMoreMediaData() override {
        if (auto renderer = renderer_.lock()) renderer->signalReady();
    }
    void videoSinkFailed(const NSError& error) override {
        if (auto renderer = renderer_.lock()) renderer->fail(error);
    }

private:
    std::weak_ptr<AVSampleBufferVideoRenderer> renderer_;
};

std::shared_ptr<AVSampleBufferVideoRenderer> AVSampleBufferVideoRenderer::make(std::shared_ptr<VideoSink> sink) {
    std::shared_ptr<AVSampleBufferVideoRenderer> renderer(new AVSampleBufferVideoRenderer(std::move(sink)));
    // Needs the finished shared_ptr to take a weak one from, so it cannot be done in the
    // constructor.
    renderer->listener_ = std::make_shared<SinkListener>(renderer);
    renderer->sink_->addListener(renderer->listener_);
    return renderer;
}

AVSampleBufferVideoRenderer::~AVSampleBufferVideoRenderer() = default;

void AVSampleBufferVideoRenderer::enqueueSampleBuffer(const CMSampleBufferRef& sampleBuffer) {
    if (!sampleBuffer) return;
    {
        std::lock_guard guard(lock_);
        if (status_ == AVQueuedSampleBufferRenderingStatus::failed) return;
    }
    if (!sampleBuffer->imageBuffer()) {
        // fail() takes lock_ itself, and std::mutex is not recursive, so the check above had to
        // end its scope first.
        fail(NSError(std::string(AVFoundationErrorDomain), AVErrorDecodeFailed,
                     "样本缓冲区中没有已解码的画面；此渲染器只显示画面。"));
        return;
    }
    std::shared_ptr<std::function<void()>> firstSinceFlush;
    {
        std::lock_guard guard(lock_);
        status_ = AVQueuedSampleBufferRenderingStatus::rendering;
        ++enqueued_;
        // Copying the shared_ptr keeps the observer alive for the unlocked call below, even if
        // setMediaObserver replaces it meanwhile. Of three pictures after a flush, only the first
        // takes it.
        if (!mediaSinceFlush_) firstSinceFlush = mediaObserver_;
        mediaSinceFlush_ = true;
    }
    sink_->enqueue(sampleBuffer);
    if (firstSinceFlush) (*firstSinceFlush)();
}

void AVSampleBufferVideoRenderer::flush() { flushWithRemovalOfDisplayedImage(false, nullptr); }

void AVSampleBufferVideoRenderer::flushWithRemovalOfDisplayedImage(bool removingDisplayedImage,
                                                                   std::function<void()> completion) {
    {
        std::lock_guard guard(lock_);
        // Only a failure resets the status; a renderer that was rendering still reports rendering
        // after a flush.
        if (status_ == AVQueuedSampleBufferRenderingStatus::failed) {
            status_ = AVQueuedSampleBufferRenderingStatus::unknown;
            error_.reset();
        }
        // Re-arms the observer for the next picture.
        mediaSinceFlush_ = false;
    }
    sink_->flush(removingDisplayedImage);
    if (completion) completion();
}

AVQueuedSampleBufferRenderingStatus AVSampleBufferVideoRenderer::status() const {
    std::lock_guard guard(lock_);
    return status_;
}

std::optional<NSError> AVSampleBufferVideoRenderer::error() const {
    std::lock_guard guard(lock_);
    return error_;
}

bool AVSampleBufferVideoRenderer::isReadyForMoreMediaData() const {
    {
        std::lock_guard guard(lock_);
        if (status_ == AVQueuedSampleBufferRenderingStatus::failed) return false;
    }
    return sink_->isReadyForMoreMediaData();
}

bool AVSampleBufferVideoRenderer::hasSufficientMediaDataForReliablePlaybackStart() const {
    {
        std::lock_guard guard(lock_);
        if (status_ == AVQueuedSampleBufferRenderingStatus::failed) return false;
        // One picture since the flush is enough, even while the sink has room for more.
        if (mediaSinceFlush_) return true;
    }
    return !sink_->isReadyForMoreMediaData();
}

void AVSampleBufferVideoRenderer::setMediaObserver(std::function<void()> observer) {
    std::lock_guard guard(lock_);
    // An empty function is stored as null, so the pointer test in enqueueSampleBuffer suffices;
    // calling an empty std::function would throw.
    mediaObserver_ = observer ? std::make_shared<std::function<void()>>(std::move(observer)) : nullptr;
}

void AVSampleBufferVideoRenderer::requestMediaDataWhenReady(Executor* queue, std::function<void()> block) {
    request_.set(queue, std::move(block));
    // With room already there, the block need not wait for the sink's next ready callback.
    if (isReadyForMoreMediaData()) signalReady();
}

void AVSampleBufferVideoRenderer::stopRequestingMediaData() { request_.stop(); }

void AVSampleBufferVideoRenderer::signalReady() { request_.signal(weak_from_this()); }

std::shared_ptr<CMTimebase> AVSampleBufferVideoRenderer::timebase() const {
    std::lock_guard guard(lock_);
    return timebase_;
}

void AVSampleBufferVideoRenderer::setTimebase(std::shared_ptr<CMTimebase> timebase) {
    {
        std::lock_guard guard(lock_);
        timebase_ = timebase;
    }
    sink_->setTimebase(std::move(timebase));
}

void AVSampleBufferVideoRenderer::loadVideoPerformanceMetrics(
    const std::function<void(std::optional<AVVideoPerformanceMetrics>)>& completion) const {
    const VideoSinkMetrics m = sink_->metrics();
    completion(AVVideoPerformanceMetrics{m.totalNumberOfFrames, m.numberOfDroppedFrames, m.numberOfCorruptedFrames,
                                         m.totalAccumulatedFrameDelay});
}

// Callers must not hold lock_. A later failure replaces the earlier error.
void AVSampleBufferVideoRenderer::fail(const NSError& error) {
    std::lock_guard guard(lock_);
    status_ = AVQueuedSampleBufferRenderingStatus::failed;
    error_ = error;
}

}  // namespace platform

/*
 * Passes PCM sample buffers to an audio sink and keeps the state that decides whether more are
 * accepted. A buffer enters through enqueue(), which checks its format under lock_ and calls the
 * sink once the lock is released. The sink answers through SinkListener with readiness, an
 * automatic flush or a failure. A failure and an automatic flush both close the renderer to new
 * buffers, and flush() opens it again. The synchronizer joins in through the timebase and through
 * the media observer, which tells it that sound has arrived.
 */
#include "Platform/AVFoundation/AVSampleBufferAudioRenderer.h"

#include <algorithm>

#include "Platform/AVFoundation/AVAudioSession.h"
#include "Platform/AVFoundation/AVFoundationEnvironment.h"
#include "Platform/AVFoundation/AVNotifications.h"

namespace platform {

// The renderer owns this listener, so the listener points back weakly; a strong pointer would be a
// cycle that keeps both alive. Calls that come after the renderer is gone do nothing.
class AVSampleBufferAudioRenderer::SinkListener : public AudioSink::Listener {
public:
    explicit SinkListener(std::weak_ptr<AVSampleBufferAudioRenderer> renderer) : renderer_(std::move(renderer)) {}
    void audioSinkReadyForMoreMediaData() override {
        if (auto renderer = renderer_.lock()) renderer->signalReady();
    }
    void audioSinkFlushedAutomatically(CMTime flushTime) override {
        if (auto renderer = renderer_.lock()) renderer->flushedAutomatically(flushTime);
    }
    void audioSinkFailed(const NSError& error) override {
        if (auto renderer = renderer_.lock()) {
            std::lock_guard guard(renderer->lock_);
            renderer->status_ = AVQueuedSampleBufferRenderingStatus::failed;
            renderer->error_ = error;
        }
    }

private:
    std::weak_ptr<AVSampleBufferAudioRenderer> renderer_;
};

std::shared_ptr<AVSampleBufferAudioRenderer> AVSampleBufferAudioRenderer::make() {
    std::shared_ptr<AVSampleBufferAudioRenderer> renderer(
        new AVSampleBufferAudioRenderer(AVFoundationEnvironment::surfaces()->makeAudioSink()));
    // The listener needs a weak pointer to the renderer, which exists only once a shared_ptr owns
    // it, so this cannot move into the constructor.
    renderer->listener_ = std::make_shared<SinkListener>(renderer);
    renderer->sink_->addListener(renderer->listener_);
    // The output device changes with the route: what the device held is gone.
    std::weak_ptr<AVSampleBufferAudioRenderer> weak = renderer;
    renderer->routeObservation_ = observeMediaNotification(
        AVAudioSessionRouteChangeNotification, &AVAudioSession::sharedInstance(), nullptr,
        [weak](const Notification& notification) {
            const auto reason = unsignedInUserInfo(notification.userInfo, AVAudioSessionRouteChangeReasonKey);
            const auto r = static_cast<AVAudioSessionRouteChangeReason>(reason.value_or(0));
            // These two reasons leave the held sound in place; any other route change flushes the
            // sink.
            if (r == AVAudioSessionRouteChangeReason::categoryChange ||
                r == AVAudioSessionRouteChangeReason::wakeFromSleep) {
                return;
            }
            if (auto self = weak.lock()) self->sink_->flushAutomatically();
        });
    return renderer;
}

AVSampleBufferAudioRenderer::~AVSampleBufferAudioRenderer() { routeObservation_.cancel(); }

void AVSampleBufferAudioRenderer::enqueue(const CMSampleBufferRef& sampleBuffer) {
    if (!sampleBuffer) return;
    const auto* asbd = sampleBuffer->formatDescription() ? sampleBuffer->formatDescription()->streamBasicDescription()
                                                         : nullptr;
    // A copy of the observer's pointer, so that it can run after lock_ is released. The
    // synchronizer's observer calls back into holdsMediaForStart(), which takes lock_ again and
    // would deadlock if it were still held here.
    std::shared_ptr<std::function<void()>> firstSinceFlush;
    {
        std::lock_guard guard(lock_);
        if (status_ == AVQueuedSampleBufferRenderingStatus::failed || awaitingFlush_) return;
        // A missing stream description, another sample format or an absent data buffer fails the
        // whole renderer, not just this buffer: later buffers are dropped silently until flush().
        if (!asbd || !asbd->isFloat32Interleaved() || !sampleBuffer->dataBuffer()) {
            status_ = AVQueuedSampleBufferRenderingStatus::failed;
            error_ = NSError(std::string(AVFoundationErrorDomain), AVErrorDecodeFailed,
                             "样本缓冲区中没有交错的 32 位浮点 PCM 音频。");
            return;
        }
        status_ = AVQueuedSampleBufferRenderingStatus::rendering;
        // Picked up only for the first buffer after a flush: of three buffers enqueued in a row,
        // the first calls the observer and the other two do not.
        if (!mediaSinceFlush_) firstSinceFlush = mediaObserver_;
        mediaSinceFlush_ = true;
    }
    // The sink gets the buffer before the observer runs, because the observer may start the
    // timeline at once.
    sink_->enqueue(sampleBuffer);
    if (firstSinceFlush) (*firstSinceFlush)();
}

bool AVSampleBufferAudioRenderer::holdsMediaForStart() const {
    std::lock_guard guard(lock_);
    return mediaSinceFlush_ && status_ != AVQueuedSampleBufferRenderingStatus::failed;
}

void AVSampleBufferAudioRenderer::setMediaObserver(std::function<void()> observer) {
    std::lock_guard guard(lock_);
    mediaObserver_ = observer ? std::make_shared<std::function<void()>>(std::move(observer)) : nullptr;
}

void AVSampleBufferAudioRenderer::flush() {
    {
        std::lock_guard guard(lock_);
        // Reopens the renderer after an automatic flush or a failure. A failed status goes back to
        // unknown and loses its error, while a rendering status stays as it is. The next buffer
        // counts as the first again and calls the observer.
        awaitingFlush_ = false;
        mediaSinceFlush_ = false;
        if (status_ == AVQueuedSampleBufferRenderingStatus::failed) {
            status_ = AVQueuedSampleBufferRenderingStatus::unknown;
            error_.reset();
        }
    }
    sink_->flush();
}

AVQueuedSampleBufferRenderingStatus AVSampleBufferAudioRenderer::status() const {
    std::lock_guard guard(lock_);
    return status_;
}

std::optional<NSError> AVSampleBufferAudioRenderer::error() const {
    std::lock_guard guard(lock_);
    return error_;
}

bool AVSampleBufferAudioRenderer::isReadyForMoreMediaData() const {
    {
        std::lock_guard guard(lock_);
        if (status_ == AVQueuedSampleBufferRenderingStatus::failed || awaitingFlush_) return false;
    }
    return sink_->isReadyForMoreMediaData();
}

void AVSampleBufferAudioRenderer::requestMediaDataWhenReady(Executor* queue, std::function<void()> block) {
    request_.set(queue, std::move(block));
    // A sink that is ready already may have no change left to report, so the first signal is given
    // here.
    if (isReadyForMoreMediaData()) signalReady();
}

void AVSampleBufferAudioRenderer::stopRequestingMediaData() { request_.stop(); }

void AVSampleBufferAudioRenderer::signalReady() { request_.signal(weak_from_this()); }

std::shared_ptr<CMTimebase> AVSampleBufferAudioRenderer::timebase() const {
    std::lock_guard guard(lock_);
    return timebase_;
}

void AVSampleBufferAudioRenderer::setTimebase(std::shared_ptr<CMTimebase> timebase) {
    {
        std::lock_guard guard(lock_);
        timebase_ = timebase;
    }
    // The sink is called without lock_, as in the other setters that reach it, because its
    // listener calls take the same lock.
    sink_->setTimebase(std::move(timebase));
}

float AVSampleBufferAudioRenderer::volume() const {
    std::lock_guard guard(lock_);
    return volume_;
}

void AVSampleBufferAudioRenderer::setVolume(float volume) {
    // Values outside the range are pulled to its ends: 1.5 is stored and sent as 1, and -0.2 as 0.
    volume = std::clamp(volume, 0.0f, 1.0f);
    {
        std::lock_guard guard(lock_);
        volume_ = volume;
    }
    sink_->setVolume(volume);
}

bool AVSampleBufferAudioRenderer::isMuted() const {
    std::lock_guard guard(lock_);
    return muted_;
}

void AVSampleBufferAudioRenderer::setMuted(bool muted) {
    {
        std::lock_guard guard(lock_);
        muted_ = muted;
    }
    sink_->setMuted(muted);
}

AVAudioSpatializationFormats AVSampleBufferAudioRenderer::allowedAudioSpatializationFormats() const {
    std::lock_guard guard(lock_);
    return spatialization_;
}

void AVSampleBufferAudioRenderer::setAllowedAudioSpatializationFormats(AVAudioSpatializationFormats formats) {
    std::lock_guard guard(lock_);
    spatialization_ = formats;
}

std::string AVSampleBufferAudioRenderer::audioTimePitchAlgorithm() const {
    std::lock_guard guard(lock_);
    return timePitchAlgorithm_;
}

void AVSampleBufferAudioRenderer::setAudioTimePitchAlgorithm(std::string algorithm) {
    std::lock_guard guard(lock_);
    timePitchAlgorithm_ = std::move(algorithm);
}

void AVSampleBufferAudioRenderer::flushedAutomatically(CMTime flushTime) {
    {
        std::lock_guard guard(lock_);
        // Set before the notification is posted, so an observer that calls flush() from its
        // handler clears the flag for good.
        awaitingFlush_ = true;
    }
    postMediaNotification(AVSampleBufferAudioRendererWasFlushedAutomaticallyNotification, this,
                          flushTime.isValid() ? userInfoWithTime(AVSampleBufferAudioRendererFlushTimeKey, flushTime)
                                              : UserInfo());
}

}  // namespace platform

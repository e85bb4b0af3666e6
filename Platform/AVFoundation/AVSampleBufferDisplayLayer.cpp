/*
 * Builds a layer around a video renderer and its sink, and turns the sink's display reports into
 * an observable property and a notification. make() wires the parts together; from then on reports
 * arrive through SinkListener and end in readinessChanged(). Of the settings, only the gravity is
 * passed on to the sink, while the others are stored under lock_ and read back.
 */
#include "Platform/AVFoundation/AVSampleBufferDisplayLayer.h"

#include "Platform/AVFoundation/AVFoundationEnvironment.h"
#include "Platform/AVFoundation/AVNotifications.h"

namespace platform {

class AVSampleBufferDisplayLayer::SinkListener : public VideoSink::Listener {
public:
    explicit SinkListener(std::weak_ptr<AVSampleBufferDisplayLayer> layer) : layer_(std::move(layer)) {}
    void videoSinkDisplayStateChanged(bool displaysImage) override {
        // The layer stays alive for the call, even when an observer of its readiness drops it.
        if (auto layer = layer_.lock()) layer->readinessChanged(displaysImage);
    }

private:
    std::weak_ptr<AVSampleBufferDisplayLayer> layer_;
};

AVSampleBufferDisplayLayer::AVSampleBufferDisplayLayer() : CALayer("AVSampleBufferDisplayLayer") {}

std::shared_ptr<AVSampleBufferDisplayLayer> AVSampleBufferDisplayLayer::make() {
    std::shared_ptr<AVSampleBufferDisplayLayer> layer(new AVSampleBufferDisplayLayer());
    // The sink is made for an existing layer, so the layer comes first. It then gets the layer's
    // default gravity before the renderer is built on it.
    auto sink = AVFoundationEnvironment::surfaces()->makeVideoSink(*layer);
    sink->setVideoGravity(layer->gravity_);
    layer->renderer_ = AVSampleBufferVideoRenderer::make(sink);
    // The listener holds the layer weakly, since the layer owns the listener and a strong pointer
    // back would keep both alive.
    layer->listener_ = std::make_shared<SinkListener>(layer);
    sink->addListener(layer->listener_);
    return layer;
}

AVSampleBufferDisplayLayer::~AVSampleBufferDisplayLayer() = default;

void AVSampleBufferDisplayLayer::readinessChanged(bool ready) {
    // A repeated report is dropped here, so two reports of true in a row post one notification.
    if (isReadyForDisplay() == ready) return;
    // The property changes before the notification goes out, so an observer that reads it sees the
    // new value.
    isReadyForDisplay.set(ready);
    postMediaNotification(AVSampleBufferDisplayLayerReadyForDisplayDidChangeNotification, this);
}

std::string AVSampleBufferDisplayLayer::videoGravity() const {
    std::lock_guard guard(lock_);
    return gravity_;
}

void AVSampleBufferDisplayLayer::setVideoGravity(std::string_view gravity) {
    {
        std::lock_guard guard(lock_);
        gravity_ = std::string(gravity);
    }
    // renderer_ is set once in make(), so it is read here without the lock.
    renderer_->sink()->setVideoGravity(gravity);
}

bool AVSampleBufferDisplayLayer::preventsDisplaySleepDuringVideoPlayback() const {
    std::lock_guard guard(lock_);
    return preventsDisplaySleep_;
}

void AVSampleBufferDisplayLayer::setPreventsDisplaySleepDuringVideoPlayback(bool prevents) {
    std::lock_guard guard(lock_);
    preventsDisplaySleep_ = prevents;
}

bool AVSampleBufferDisplayLayer::wantsExtendedDynamicRangeContent() const {
    std::lock_guard guard(lock_);
    return extendedDynamicRange_;
}

void AVSampleBufferDisplayLayer::setWantsExtendedDynamicRangeContent(bool wants) {
    std::lock_guard guard(lock_);
    extendedDynamicRange_ = wants;
}

std::string AVSampleBufferDisplayLayer::preferredDynamicRange() const {
    std::lock_guard guard(lock_);
    return dynamicRange_;
}

void AVSampleBufferDisplayLayer::setPreferredDynamicRange(std::string_view range) {
    std::lock_guard guard(lock_);
    dynamicRange_ = std::string(range);
}

}  // namespace platform

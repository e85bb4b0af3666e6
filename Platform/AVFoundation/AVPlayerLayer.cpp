/*
 * Connects a player to a video sink and works out where the picture falls inside the layer. The
 * sink reports display changes through a listener, which turns them into the layer's readiness
 * property. Changing the player moves the layer from the old player's list to the new one's, with
 * a sink flush in between.
 */
#include "Platform/AVFoundation/AVPlayerLayer.h"

#include <algorithm>

#include "Platform/AVFoundation/AVFoundationEnvironment.h"
#include "Platform/AVFoundation/AVPlayer.h"

namespace platform {

// Refers to the layer weakly because the layer owns the listener; a strong pointer would form a
// cycle and keep both alive.
class AVPlayerLayer::SinkListener : public VideoSink::Listener {
public:
    explicit SinkListener(std::weak_ptr<AVPlayerLayer> layer) : layer_(std::move(layer)) {}
    void videoSinkDisplayStateChanged(bool displaysImage) override {
        // The layer stays alive for the call, even when an observer of its readiness drops it.
        if (auto layer = layer_.lock()) layer->setReadyForDisplay(displaysImage);
    }

private:
    std::weak_ptr<AVPlayerLayer> layer_;
};

AVPlayerLayer::AVPlayerLayer() : CALayer("AVPlayerLayer") {}

std::shared_ptr<AVPlayerLayer> AVPlayerLayer::make(std::shared_ptr<AVPlayer> player) {
    // The listener's weak pointer and shared_from_this() in setPlayer need an existing shared
    // owner, so this setup cannot move into the constructor.
    std::shared_ptr<AVPlayerLayer> layer(new AVPlayerLayer());
    layer->sink_ = AVFoundationEnvironment::surfaces()->makeVideoSink(*layer);
    layer->listener_ = std::make_shared<SinkListener>(layer);
    layer->sink_->addListener(layer->listener_);
    layer->sink_->setVideoGravity(layer->gravity_);
    if (player) layer->setPlayer(std::move(player));
    return layer;
}

AVPlayerLayer::~AVPlayerLayer() {
    // Passes a raw pointer, since no shared pointer to the layer can be obtained during
    // destruction.
    if (auto holder = player_.lock()) holder->removeLayer(this);
}

std::shared_ptr<AVPlayer> AVPlayerLayer::player() const {
    std::lock_guard guard(lock_);
    return player_.lock();
}

void AVPlayerLayer::setPlayer(std::shared_ptr<AVPlayer> player) {
    std::shared_ptr<AVPlayer> previous;
    {
        std::lock_guard guard(lock_);
        previous = player_.lock();
        if (previous == player) return;
        player_ = player;
    }
    if (previous) previous->removeLayer(this);
    // Flushed after leaving the old player and before joining the new one, so the flush cannot
    // discard the new player's frames.
    sink_->flush(true);
    if (player) player->addLayer(std::static_pointer_cast<AVPlayerLayer>(shared_from_this()));
}

std::string AVPlayerLayer::videoGravity() const {
    std::lock_guard guard(lock_);
    return gravity_;
}

void AVPlayerLayer::setVideoGravity(std::string_view gravity) {
    {
        std::lock_guard guard(lock_);
        gravity_ = std::string(gravity);
    }
    sink_->setVideoGravity(gravity);
}

void AVPlayerLayer::setReadyForDisplay(bool ready) {
    if (isReadyForDisplay() != ready) isReadyForDisplay.set(ready);
}

// Example: a 1600x900 picture in 800x600 bounds gives sx 0.5 and sy 0.667. Aspect fit takes the
// smaller, giving 800x450 at y 75; aspect fill takes the larger, giving about 1067x600 at x -133,
// cropped at the sides. An unrecognized gravity is treated as fit.
CGRect AVPlayerLayer::videoRect() const {
    const CGRect bounds{{0, 0}, frame().size};
    auto holder = player();
    auto item = holder ? holder->currentItem() : nullptr;
    const CGSize picture = item ? item->presentationSize() : CGSize{};
    // Also keeps the divisions below from dividing by zero while the item has no known size.
    if (picture.width <= 0 || picture.height <= 0 || bounds.size.width <= 0 || bounds.size.height <= 0) {
        return CGRect{};
    }
    const std::string gravity = videoGravity();
    if (gravity == AVLayerVideoGravityResize) return bounds;
    const double sx = bounds.size.width / picture.width;
    const double sy = bounds.size.height / picture.height;
    const double scale = gravity == AVLayerVideoGravityResizeAspectFill ? std::max(sx, sy) : std::min(sx, sy);
    const double w = picture.width * scale;
    const double h = picture.height * scale;
    return CGRectMake((bounds.size.width - w) / 2, (bounds.size.height - h) / 2, w, h);
}

}  // namespace platform

/*
 * Keeps at most one hosted layer under the view's backing layer and sizes it to the bounds, making
 * each change to it in a transaction without implicit actions.
 */
#include "HalvexEngine/model/HalvexPlayerView.h"

namespace halvex {
namespace {

// One Core Animation transaction with implicit actions disabled.
template <typename F>
void withoutActions(F&& change) {
    platform::CATransaction::begin();
    platform::CATransaction::setDisableActions(true);
    change();
    platform::CATransaction::commit();
}

}  // namespace

HalvexPlayerView::HalvexPlayerView(platform::CGRect frame)
    : layer_(platform::CALayer::make("HalvexPlayerView")), frame_(frame) {
    layer_->setFrame(bounds());
}

std::shared_ptr<HalvexPlayerView> HalvexPlayerView::make(platform::CGRect frame) {
    return std::shared_ptr<HalvexPlayerView>(new HalvexPlayerView(frame));
}

void HalvexPlayerView::setFrame(const platform::CGRect& frame) {
    // Compared before frame_ is overwritten. The bounds start at zero, so a move without a new
    // size leaves the layers as they are.
    const bool resized = frame.size != frame_.size;
    frame_ = frame;
    if (resized) {
        layer_->setFrame(bounds());
        layoutSubviews();
    }
}

void HalvexPlayerView::layoutSubviews() {
    if (!hostedLayer_) return;
    withoutActions([&] { hostedLayer_->setFrame(bounds()); });
}

void HalvexPlayerView::hostLayer(const std::shared_ptr<platform::CALayer>& layer) {
    // Null is ignored rather than treated as a detach; clearing the view takes detachHostedLayer.
    if (!layer || layer == hostedLayer_) return;
    withoutActions([&] {
        if (hostedLayer_ && hostedLayer_->superlayer() == layer_) hostedLayer_->removeFromSuperlayer();
        layer_->addSublayer(layer);
        layer->setFrame(bounds());
        hostedLayer_ = layer;
    });
}

void HalvexPlayerView::detachHostedLayer() {
    if (!hostedLayer_) return;
    withoutActions([&] {
        if (hostedLayer_->superlayer() == layer_) hostedLayer_->removeFromSuperlayer();
        // Dropped even when the layer now sits elsewhere, so later layouts here cannot resize a
        // layer another view shows.
        hostedLayer_.reset();
    });
}

}  // namespace halvex

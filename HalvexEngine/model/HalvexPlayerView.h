#pragma once
// The engine's public view: a plain view whose only job is to host the engine's current video layer
// (the system player's layer on the native routes, the sample-buffer display layer on the software
// route) and keep it sized to its bounds. The facade moves its layer into the most recently bound
// live view with hostLayer / detachHostedLayer. Main thread only; owned by the UI that shows it
// (std::shared_ptr); the engine is held weakly, so a view never keeps an engine alive.
#include <memory>

#include "Platform/Media/CALayer.h"
#include "Platform/Media/CGGeometry.h"

namespace halvex {

class HalvexEngine;

class HalvexPlayerView : public std::enable_shared_from_this<HalvexPlayerView> {
public:
    struct Color {
        double red = 0, green = 0, blue = 0, alpha = 1;
        bool operator==(const Color&) const = default;
    };

    // Both fields absent, background black.
    static std::shared_ptr<HalvexPlayerView> make(platform::CGRect frame = {});

    // The view's own backing layer; hosted layers become its sublayers.
    const std::shared_ptr<platform::CALayer>& layer() const { return layer_; }
    platform::CGRect bounds() const { return {{0, 0}, frame_.size}; }
    platform::CGRect frame() const { return frame_; }
    // Changing the size lays the view out again.
    void setFrame(const platform::CGRect& frame);
    Color backgroundColor() const { return backgroundColor_; }

    // Resizes a hosted layer to the bounds inside a transaction with implicit actions disabled.
    void layoutSubviews();

    const std::shared_ptr<platform::CALayer>& hostedLayer() const { return hostedLayer_; }
    std::shared_ptr<HalvexEngine> bindingEngine() const { return bindingEngine_.lock(); }

    // ---- engine-internal ----
    // Hosts `layer` (nothing when it is already hosted): the previous one leaves this view's layer,
    // the new one fills the bounds; all without implicit animation.
    void hostLayer(const std::shared_ptr<platform::CALayer>& layer);
    // Drops the hosted layer; it leaves its superlayer only if that is still this view's layer (a
    // layer that already moved into another view stays there).
    void detachHostedLayer();
    void setBindingEngine(std::weak_ptr<HalvexEngine> engine) { bindingEngine_ = std::move(engine); }

private:
    explicit HalvexPlayerView(platform::CGRect frame);

    std::shared_ptr<platform::CALayer> layer_;
    platform::CGRect frame_;
    Color backgroundColor_{0, 0, 0, 1};
    std::shared_ptr<platform::CALayer> hostedLayer_;
    std::weak_ptr<HalvexEngine> bindingEngine_;
};

}  // namespace halvex

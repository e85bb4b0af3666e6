#pragma once
// A Core Animation layer stand-in: a frame, a superlayer and sublayers, nothing drawn. Frame changes
// made outside a transaction with actions disabled count as implicit animations, so tests can see
// that a host resized a video layer without animating. Main thread only, like the platform's layers.
#include <memory>
#include <string>
#include <vector>

#include "Platform/Media/CGGeometry.h"

namespace platform {

class CALayer : public std::enable_shared_from_this<CALayer> {
public:
    static std::shared_ptr<CALayer> make(std::string name = {});
    virtual ~CALayer() = default;

    const std::string& name() const { return name_; }
    CGRect frame() const { return frame_; }
    void setFrame(const CGRect& frame);

    std::shared_ptr<CALayer> superlayer() const { return superlayer_.lock(); }
    const std::vector<std::shared_ptr<CALayer>>& sublayers() const { return sublayers_; }
    // Moves the layer here from any previous superlayer.
    void addSublayer(const std::shared_ptr<CALayer>& layer);
    void removeFromSuperlayer();

    // Frame changes that would have animated implicitly.
    int implicitAnimationCount() const { return implicitAnimations_; }

protected:
    explicit CALayer(std::string name) : name_(std::move(name)) {}

private:
    std::string name_;
    CGRect frame_;
    std::weak_ptr<CALayer> superlayer_;
    std::vector<std::shared_ptr<CALayer>> sublayers_;
    int implicitAnimations_ = 0;
};

// Groups layer changes; `setDisableActions(true)` inside a begin/commit pair suppresses implicit
// animations until the matching commit. Nesting is counted. Main thread only.
class CATransaction {
public:
    static void begin();
    static void commit();
    static void setDisableActions(bool disable);
    static bool disableActions();
};

}  // namespace platform

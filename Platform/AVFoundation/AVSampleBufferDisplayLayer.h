#pragma once
// The layer the engine's own renderer draws into: a Core Animation layer stand-in holding a
// sample-buffer video renderer (sampleBufferRenderer()) whose sink the installed surface provider
// makes for this layer. isReadyForDisplay turns true when the sink holds a picture; each change is
// posted as AVSampleBufferDisplayLayerReadyForDisplayDidChangeNotification with the layer as
// object. Settings from the main thread; readiness from any thread.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "Platform/AVFoundation/AVSampleBufferVideoRenderer.h"
#include "Platform/AVFoundation/KeyValueProperty.h"
#include "Platform/Media/CALayer.h"

namespace platform {

inline constexpr std::string_view CADynamicRangeStandard = "CADynamicRangeStandard";
inline constexpr std::string_view CADynamicRangeHigh = "CADynamicRangeHigh";
inline constexpr std::string_view CADynamicRangeConstrainedHigh = "CADynamicRangeConstrainedHigh";

class AVSampleBufferDisplayLayer : public CALayer {
public:
    static std::shared_ptr<AVSampleBufferDisplayLayer> make();
    ~AVSampleBufferDisplayLayer() override;

    const std::shared_ptr<AVSampleBufferVideoRenderer>& sampleBufferRenderer() const { return renderer_; }

    std::string videoGravity() const;
    void setVideoGravity(std::string_view gravity);
    bool preventsDisplaySleepDuringVideoPlayback() const;
    void setPreventsDisplaySleepDuringVideoPlayback(bool prevents);
    bool wantsExtendedDynamicRangeContent() const;
    void setWantsExtendedDynamicRangeContent(bool wants);
    std::string preferredDynamicRange() const;
    void setPreferredDynamicRange(std::string_view range);

    KeyValueProperty<bool, AVSampleBufferDisplayLayer> isReadyForDisplay{false};

private:
    class SinkListener;
    AVSampleBufferDisplayLayer();
    void readinessChanged(bool ready);

    std::shared_ptr<AVSampleBufferVideoRenderer> renderer_;
    std::shared_ptr<SinkListener> listener_;
    mutable std::mutex lock_;
    std::string gravity_{AVLayerVideoGravityResizeAspect};
    bool preventsDisplaySleep_ = false;
    bool extendedDynamicRange_ = false;
    std::string dynamicRange_{CADynamicRangeStandard};
};

}  // namespace platform

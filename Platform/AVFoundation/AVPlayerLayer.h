#pragma once
// The layer that shows a player's picture: a Core Animation layer stand-in whose video sink (made
// by the installed surface provider: headless, or a node of the member's page) receives the
// current item's pictures. isReadyForDisplay turns true when the sink holds a picture and stays
// true across an item change until a picture is removed, as the platform's layer does. Main thread
// for settings; isReadyForDisplay may be read and observed from any thread.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "Platform/AVFoundation/AVFoundationTypes.h"
#include "Platform/AVFoundation/KeyValueProperty.h"
#include "Platform/AVFoundation/MediaSinks.h"
#include "Platform/Media/CALayer.h"

namespace platform {

class AVPlayer;

class AVPlayerLayer : public CALayer {
public:
    static std::shared_ptr<AVPlayerLayer> make(std::shared_ptr<AVPlayer> player = nullptr);
    ~AVPlayerLayer() override;

    std::shared_ptr<AVPlayer> player() const;
    void setPlayer(std::shared_ptr<AVPlayer> player);

    std::string videoGravity() const;
    void setVideoGravity(std::string_view gravity);

    KeyValueProperty<bool, AVPlayerLayer> isReadyForDisplay{false};

    // Where the picture sits in the layer for the current presentation size and gravity.
    CGRect videoRect() const;

    const std::shared_ptr<VideoSink>& videoSink() const { return sink_; }

private:
    friend class AVPlaybackReporter;
    friend class AVPlayer;
    class SinkListener;
    AVPlayerLayer();
    void setReadyForDisplay(bool ready);

    std::shared_ptr<VideoSink> sink_;
    std::shared_ptr<SinkListener> listener_;
    mutable std::mutex lock_;
    std::weak_ptr<AVPlayer> player_;
    std::string gravity_{AVLayerVideoGravityResizeAspect};
};

}  // namespace platform

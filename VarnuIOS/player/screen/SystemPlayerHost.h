#pragma once
// SystemPlayerHost: the player screen's picture-in-picture host. It builds one picture-in-picture
// controller over whichever output the active engine shows (the software path's sample-buffer
// source, with this host forwarding the window's play, pause, skip and time-range questions to it,
// or the system player's layer), keeps it while later snapshots ask for the same output, and tears
// it down when the output changes or the window stops. In the browser window the controller's
// presenter is the page's Picture-in-Picture API.
//
// Owned by the player screen (one for its life, made as a shared object: the controller holds it
// weakly as its delegate); main executor only, like every controller callback.
#include <functional>
#include <memory>

#include "Platform/AVFoundation/AVPictureInPictureController.h"
#include "Platform/Combine/Published.h"

namespace halvex {
class SoftwarePiPSource;
}
namespace platform {
class AVPlayer;
class AVPlayerLayer;
}  // namespace platform

namespace varnu {

class HalvexPlaybackController;

class SystemPlayerHost : public platform::AVPictureInPictureControllerDelegate,
                         public platform::AVPictureInPictureSampleBufferPlaybackDelegate,
                         public std::enable_shared_from_this<SystemPlayerHost> {
public:
    // What an engine offers a picture-in-picture window now.
    struct Output {
        std::shared_ptr<halvex::SoftwarePiPSource> source;
        std::shared_ptr<platform::AVPlayerLayer> layer;
    };
    // Reads a controller's output and tells its engine whether a window shows it. Replaceable
    // (tests); by default they ask the controller's engine.
    static std::function<Output(HalvexPlaybackController&)> outputOf;
    static std::function<void(HalvexPlaybackController&, bool)> setEngineActive;

    SystemPlayerHost() = default;
    ~SystemPlayerHost() override;

    // Never set by this system; kept for the shape of the host.
    std::weak_ptr<void> controller;
    std::shared_ptr<platform::AVPlayer> pictureInPicturePlayer;
    std::shared_ptr<platform::AVPlayerLayer> pictureInPictureLayer;
    std::weak_ptr<HalvexPlaybackController> halvexController;
    std::shared_ptr<halvex::SoftwarePiPSource> softwarePiPSource;
    std::shared_ptr<platform::AVPictureInPictureController> pictureInPictureController;
    std::function<void()> onPictureInPictureStopped;
    bool suppressStopCallback = false;
    platform::Published<bool> isPictureInPictureActive{false};

    // Builds or keeps the window controller for `controller`'s current output; `onStop` runs once
    // when the window stops (unless suppressed).
    void preparePictureInPicture(const std::shared_ptr<HalvexPlaybackController>& controller,
                                 std::function<void()> onStop);
    // Releases everything; with `notify`, runs the stop action unless suppressed.
    void tearDownPictureInPicture(bool notify);

    // ---- window-controller callbacks
    void didStartPictureInPicture(platform::AVPictureInPictureController&) override;
    void didStopPictureInPicture(platform::AVPictureInPictureController&) override;
    void failedToStartPictureInPicture(platform::AVPictureInPictureController&, const platform::NSError&) override;
    void restoreUserInterfaceForPictureInPictureStop(platform::AVPictureInPictureController&,
                                                     std::function<void(bool)> completion) override;
    // ---- sample-buffer playback callbacks (a window over the software source)
    void setPlaying(platform::AVPictureInPictureController&, bool playing) override;
    platform::CMTimeRange timeRangeForPlayback(platform::AVPictureInPictureController&) override;
    bool isPlaybackPaused(platform::AVPictureInPictureController&) override;
    void skipByInterval(platform::AVPictureInPictureController&, platform::CMTime interval,
                        std::function<void()> completion) override;
};

}  // namespace varnu

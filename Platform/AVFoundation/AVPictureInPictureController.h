#pragma once
// Picture in picture over a player layer or a sample-buffer display layer. The controller asks
// the installed presenter (headless: a recording stand-in that accepts every start while picture
// in picture is supported; the window: the browser's Picture-in-Picture API) to show the window,
// and tells its delegate on the main executor, as the platform does on the main thread. For a
// sample-buffer source the presenter's playback controls (play, pause, skip, the time range) go to
// the source's playback delegate. Main thread.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "Platform/AVFoundation/AVPlayerLayer.h"
#include "Platform/AVFoundation/AVSampleBufferDisplayLayer.h"
#include "Platform/AVFoundation/KeyValueProperty.h"
#include "Platform/Foundation/NSError.h"
#include "Platform/Media/CMFormatDescription.h"
#include "Platform/Media/CMTimeRange.h"

namespace platform {

class AVPictureInPictureController;

class AVPictureInPictureSampleBufferPlaybackDelegate {
public:
    virtual ~AVPictureInPictureSampleBufferPlaybackDelegate() = default;
    virtual void setPlaying(AVPictureInPictureController& controller, bool playing) = 0;
    virtual CMTimeRange timeRangeForPlayback(AVPictureInPictureController& controller) = 0;
    virtual bool isPlaybackPaused(AVPictureInPictureController& controller) = 0;
    virtual void skipByInterval(AVPictureInPictureController& controller, CMTime interval,
                                std::function<void()> completion) = 0;
    virtual void didTransitionToRenderSize(AVPictureInPictureController& controller, CMVideoDimensions size) {
        (void)controller, (void)size;
    }
};

class AVPictureInPictureControllerDelegate {
public:
    virtual ~AVPictureInPictureControllerDelegate() = default;
    virtual void willStartPictureInPicture(AVPictureInPictureController&) {}
    virtual void didStartPictureInPicture(AVPictureInPictureController&) {}
    virtual void failedToStartPictureInPicture(AVPictureInPictureController&, const NSError&) {}
    virtual void willStopPictureInPicture(AVPictureInPictureController&) {}
    virtual void didStopPictureInPicture(AVPictureInPictureController&) {}
    virtual void restoreUserInterfaceForPictureInPictureStop(AVPictureInPictureController&,
                                                             std::function<void(bool)> completion) {
        completion(true);
    }
};

struct AVPictureInPictureContentSource {
    std::shared_ptr<AVPlayerLayer> playerLayer;
    std::shared_ptr<AVSampleBufferDisplayLayer> sampleBufferDisplayLayer;
    std::weak_ptr<AVPictureInPictureSampleBufferPlaybackDelegate> playbackDelegate;

    static AVPictureInPictureContentSource forPlayerLayer(std::shared_ptr<AVPlayerLayer> layer);
    static AVPictureInPictureContentSource forSampleBufferDisplayLayer(
        std::shared_ptr<AVSampleBufferDisplayLayer> layer,
        std::weak_ptr<AVPictureInPictureSampleBufferPlaybackDelegate> playbackDelegate);
};

// What shows the picture-in-picture window.
class AVPictureInPicturePresenter {
public:
    virtual ~AVPictureInPicturePresenter() = default;
    virtual bool isSupported() const = 0;
    // Shows the window for `controller`; `done` runs once with the error that stopped it (none: shown).
    virtual void start(AVPictureInPictureController& controller, std::function<void(std::optional<NSError>)> done) = 0;
    virtual void stop(AVPictureInPictureController& controller) = 0;
};

class AVPictureInPictureController : public std::enable_shared_from_this<AVPictureInPictureController> {
public:
    static bool isPictureInPictureSupported();
    // Installs the presenter (the window host; tests); null brings back the headless one.
    static void setPresenter(std::shared_ptr<AVPictureInPicturePresenter> presenter);
    // The headless presenter's answer to isPictureInPictureSupported() (tests).
    static void setHeadlessSupported(bool supported);

    static std::shared_ptr<AVPictureInPictureController> make(AVPictureInPictureContentSource source);
    static std::shared_ptr<AVPictureInPictureController> make(std::shared_ptr<AVPlayerLayer> playerLayer);

    void setDelegate(std::weak_ptr<AVPictureInPictureControllerDelegate> delegate);
    const AVPictureInPictureContentSource& contentSource() const { return source_; }

    KeyValueProperty<bool, AVPictureInPictureController> isPictureInPicturePossible{false};
    KeyValueProperty<bool, AVPictureInPictureController> isPictureInPictureActive{false};
    bool requiresLinearPlayback() const;
    void setRequiresLinearPlayback(bool required);
    bool canStartPictureInPictureAutomaticallyFromInline() const;
    void setCanStartPictureInPictureAutomaticallyFromInline(bool can);

    void startPictureInPicture();
    void stopPictureInPicture();
    // The sample-buffer delegate's answers changed; the presenter asks again.
    void invalidatePlaybackState();
    int playbackStateInvalidations() const;

    // ---- the system's side (presenters, tests) ----
    // The member closed the window, or the presenter lost it.
    void systemStopped();
    // The window's controls, forwarded to the sample-buffer playback delegate.
    void systemSetPlaying(bool playing);
    void systemSkip(CMTime interval, std::function<void()> completion);
    std::optional<CMTimeRange> systemTimeRange();
    std::optional<bool> systemIsPlaybackPaused();

private:
    explicit AVPictureInPictureController(AVPictureInPictureContentSource source) : source_(std::move(source)) {}
    void notify(const std::function<void(AVPictureInPictureControllerDelegate&)>& call);

    AVPictureInPictureContentSource source_;
    mutable std::mutex lock_;
    std::weak_ptr<AVPictureInPictureControllerDelegate> delegate_;
    bool requiresLinearPlayback_ = false;
    bool automaticFromInline_ = false;
    int invalidations_ = 0;
    bool starting_ = false;
};

}  // namespace platform

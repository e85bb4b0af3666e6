/*
 * Joins the system's picture-in-picture window to the output the controller's engine has at the
 * moment. preparePictureInPicture builds one system controller for that output and makes this
 * object its delegate; the delegate methods then pass start, play, pause and skip on to the engine
 * or the software source. A stop, a failed start and a change of output all go through
 * tearDownPictureInPicture, which clears the shared fields. Only a stop reported by the system can
 * run the stored stop callback.
 */
#include "VarnuIOS/player/screen/SystemPlayerHost.h"

#include "HalvexEngine/model/SoftwarePiPSource.h"
#include "Platform/AVFoundation/AVPlayerLayer.h"
#include "VarnuIOS/player/HalvexPlaybackController.h"

namespace varnu {

namespace {

// What the controller's engine offers: the software path's source, else the system player's layer.
SystemPlayerHost::Output chromePiPOutput(HalvexPlaybackController& controller) {
    if (!controller.engine) return {};
    // Both may be present: preparePictureInPicture takes the source first and uses the layer only
    // when there is no source.
    return {controller.engine->softwarePiPSource(), controller.engine->nativePlayerLayer()};
}

void chromeSetEnginePiPActive(HalvexPlaybackController& controller, bool active) {
    if (controller.engine) controller.engine->setPictureInPictureActive(active);
}

}  // namespace

std::function<SystemPlayerHost::Output(HalvexPlaybackController&)> SystemPlayerHost::outputOf = chromePiPOutput;
std::function<void(HalvexPlaybackController&, bool)> SystemPlayerHost::setEngineActive = chromeSetEnginePiPActive;

SystemPlayerHost::~SystemPlayerHost() {
    if (pictureInPictureController) pictureInPictureController->setDelegate({});
}

void SystemPlayerHost::preparePictureInPicture(const std::shared_ptr<HalvexPlaybackController>& controllerIn,
                                               std::function<void()> onStop) {
    // Without system support an earlier window is dropped silently, with no stop callback.
    if (!platform::AVPictureInPictureController::isPictureInPictureSupported()) {
        tearDownPictureInPicture(false);
        return;
    }
    // A missing controller, engine or output returns early and leaves an existing window and its
    // callback as they are.
    if (!controllerIn || !controllerIn->engine) return;
    const Output output = outputOf ? outputOf(*controllerIn) : Output{};
    if (!output.source && !output.layer) return;

    // Once the earlier controller is gone the weak reference gives null, the comparison fails and
    // a new window is built.
    auto held = halvexController.lock();
    if (held && held == controllerIn &&
        ((output.source && output.source == softwarePiPSource) ||
         (pictureInPictureLayer && pictureInPictureLayer == output.layer))) {
        // The window of this output stays: a shown window is not disturbed by later snapshots.
        onPictureInPictureStopped = std::move(onStop);
        return;
    }

    // Must come before the assignments below, since it resets those same fields. It also needs
    // halvexController to point at the old controller still, to tell that engine its window is
    // inactive.
    tearDownPictureInPicture(false);
    halvexController = controllerIn;
    onPictureInPictureStopped = std::move(onStop);
    std::shared_ptr<platform::AVPictureInPictureController> made;
    if (output.source) {
        // Set on the software path only; the playback delegate methods further down answer from
        // it.
        softwarePiPSource = output.source;
        made = platform::AVPictureInPictureController::make(
            platform::AVPictureInPictureContentSource::forSampleBufferDisplayLayer(
                output.source->layer(),
                std::static_pointer_cast<platform::AVPictureInPictureSampleBufferPlaybackDelegate>(
                    shared_from_this())));
    } else {
        pictureInPictureLayer = output.layer;
        made = platform::AVPictureInPictureController::make(output.layer);
    }
    pictureInPictureController = made;
    made->setDelegate(std::static_pointer_cast<platform::AVPictureInPictureControllerDelegate>(shared_from_this()));
    made->setRequiresLinearPlayback(false);
}

void SystemPlayerHost::tearDownPictureInPicture(bool notify) {
    std::function<void()> stopAction;
    // Copied before the fields are cleared and run as the last step, so a callback that prepares a
    // new window finds an empty host and its new state is not wiped.
    if (notify && !suppressStopCallback) stopAction = onPictureInPictureStopped;
    // Has to happen before halvexController is reset, or the engine would not hear that the window
    // ended.
    if (auto held = halvexController.lock(); held && setEngineActive) setEngineActive(*held, false);
    isPictureInPictureActive = false;
    if (pictureInPictureController) pictureInPictureController->setDelegate({});
    pictureInPictureController.reset();
    pictureInPictureLayer.reset();
    pictureInPicturePlayer.reset();
    halvexController.reset();
    softwarePiPSource.reset();
    onPictureInPictureStopped = nullptr;
    suppressStopCallback = false;
    if (stopAction) stopAction();
}

void SystemPlayerHost::didStartPictureInPicture(platform::AVPictureInPictureController&) {
    isPictureInPictureActive = true;
    if (auto held = halvexController.lock(); held && setEngineActive) setEngineActive(*held, true);
}

void SystemPlayerHost::didStopPictureInPicture(platform::AVPictureInPictureController&) {
    tearDownPictureInPicture(true);
}

void SystemPlayerHost::failedToStartPictureInPicture(platform::AVPictureInPictureController&,
                                                     const platform::NSError&) {
    tearDownPictureInPicture(false);  // the member is not shown the system's error
}

void SystemPlayerHost::restoreUserInterfaceForPictureInPictureStop(platform::AVPictureInPictureController&,
                                                                   std::function<void(bool)> completion) {
    // The system waits for this completion before it finishes the stop, so it is answered at once.
    if (completion) completion(true);
}

void SystemPlayerHost::setPlaying(platform::AVPictureInPictureController&, bool playing) {
    if (softwarePiPSource) softwarePiPSource->setPlaying(playing);
}

platform::CMTimeRange SystemPlayerHost::timeRangeForPlayback(platform::AVPictureInPictureController&) {
    if (softwarePiPSource) return softwarePiPSource->timeRange();
    return platform::CMTimeRange{platform::kCMTimeZero, platform::kCMTimeZero};
}

bool SystemPlayerHost::isPlaybackPaused(platform::AVPictureInPictureController&) {
    return softwarePiPSource ? softwarePiPSource->isPaused() : true;
}

void SystemPlayerHost::skipByInterval(platform::AVPictureInPictureController&, platform::CMTime interval,
                                      std::function<void()> completion) {
    // An invalid or indefinite interval has no usable seconds and is not passed on; the completion
    // below still runs, because the system waits for it.
    if (interval.isNumeric() && softwarePiPSource) softwarePiPSource->skip(interval.seconds());
    if (completion) completion();
}

}  // namespace varnu

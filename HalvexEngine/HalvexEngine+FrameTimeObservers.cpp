// The host's frame-time observers: kept by the engine across loads and installed into the component
// that produces the frames of each path (the remux session's producers, the software renderer).
#include "HalvexEngine/HalvexEngine.h"
#include "HalvexEngine/remux/session/HLSVideoEngine.h"
#include "HalvexEngine/software/SampleBufferRenderer.h"
#include "HalvexEngine/software/SoftwarePlaybackHost.h"

namespace halvex {

void HalvexEngine::setNativeVideoFrameTimeObserver(std::function<void(const NativeVideoFrameTime&)> observer) {
    frameTimeObservers_.nativeVideoFrameTimeObserver = observer;
    if (nativeVideoSession_) nativeVideoSession_->setNativeVideoFrameTimeObserver(std::move(observer));
}

void HalvexEngine::setSoftwareVideoFrameTimeObserver(std::function<void(const SoftwareVideoFrameTime&)> observer) {
    frameTimeObservers_.softwareVideoFrameTimeObserver = observer;
    if (softwareHost_ && softwareHost_->renderer())
        softwareHost_->renderer()->setFrameEnqueuedObserver(std::move(observer));
}

}  // namespace halvex

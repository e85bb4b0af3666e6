/*
 * Keeps one route chooser for the whole process behind a mutex, and turns a picked port into a
 * route change on the shared audio session.
 */
#include "Platform/AVFoundation/AVRoutePickerView.h"

namespace platform {
namespace {

std::mutex& chooserLock() {
    static std::mutex lock;
    return lock;
}

AVRoutePickerView::RouteChooser& chooser() {
    static AVRoutePickerView::RouteChooser installed;
    return installed;
}

}  // namespace

void AVRoutePickerView::setRouteChooser(RouteChooser installed) {
    std::lock_guard guard(chooserLock());
    chooser() = std::move(installed);
}

std::vector<AVAudioSessionPortDescription> AVRoutePickerView::availableRoutes() {
    RouteChooser current;
    {
        // The chooser is copied under the lock and called after its release, so one that calls
        // setRouteChooser() itself does not deadlock.
        std::lock_guard guard(chooserLock());
        current = chooser();
    }
    return current ? current() : std::vector<AVAudioSessionPortDescription>{};
}

std::vector<AVAudioSessionPortDescription> AVRoutePickerView::presentRoutes() {
    ++presentations_;
    return availableRoutes();
}

void AVRoutePickerView::pickRoute(const AVAudioSessionPortDescription& route) {
    AVAudioSessionRouteDescription description;
    // The picked port becomes the only output, and the override reason makes sample-buffer audio
    // renderers flush their sinks.
    description.outputs.push_back(route);
    AVAudioSession::sharedInstance().changeRoute(std::move(description), AVAudioSessionRouteChangeReason::override);
}

}  // namespace platform

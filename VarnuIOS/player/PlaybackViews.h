#pragma once
// The views that put a playback controller's output on screen: HalvexPlaybackView (the engine's
// picture surface, bound to the engine while it is on screen), HalvexSubtitleOverlay (the active
// cues over the picture: the standard layout for SDR, the brightened, placed layout for HDR) and
// HalvexLocalMediaPlayerView (one local file, full screen, with a controller of its own).
// Views of the window; main executor only.
#include <memory>
#include <optional>
#include <string>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/emby/model/EmbyPlayerPreferences.h"
#include "VarnuIOS/player/HalvexPlaybackController.h"

namespace varnu {

class HalvexPlaybackView : public platform::ui::View {
public:
    explicit HalvexPlaybackView(std::shared_ptr<HalvexPlaybackController> controller)
        : controller_(std::move(controller)) {}
    platform::ui::Node body() override;

private:
    std::shared_ptr<HalvexPlaybackController> controller_;
};

class HalvexSubtitleOverlay : public platform::ui::View {
public:
    // `headroom`: the screen's extended-range headroom (1 on a screen without one).
    HalvexSubtitleOverlay(std::shared_ptr<HalvexPlaybackController> controller, EmbyPlayerPreferences preferences,
                          double headroom = 1)
        : controller_(std::move(controller)), preferences_(preferences), headroom_(headroom) {}
    platform::ui::Node body() override;

private:
    std::shared_ptr<HalvexPlaybackController> controller_;
    EmbyPlayerPreferences preferences_;
    double headroom_;
};

class HalvexLocalMediaPlayerView : public platform::ui::View {
public:
    static constexpr const char* openFailurePrefix = "HalvexEngine 无法打开本地媒体：";
    explicit HalvexLocalMediaPlayerView(std::string fileURL) : url_(std::move(fileURL)) {}
    platform::ui::Node body() override;

private:
    std::string url_;
    platform::ui::StateObject<HalvexPlaybackController> controller_{this,
                                                                    [] { return HalvexPlaybackController::make(); }};
    platform::ui::State<std::optional<std::string>> errorMessage_{this, std::nullopt};
};

}  // namespace varnu

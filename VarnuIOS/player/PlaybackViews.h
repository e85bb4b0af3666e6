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
#include "VarnuIOS/model/emby/EmbyPlayerPreferences.h"
#include "VarnuIOS/player/HDRSubtitleCanvasView.h"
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

// The active cues over an HDR picture, drawn by an HDRSubtitleCanvasView that lives as long as the
// overlay's identity: every new body hands it the cues, the normalized preferences and the gain
// (the screen's headroom limited to 1...1.45 for an HDR format); the canvas redraws only when
// those or the overlay's size changed.
class HalvexHDRSubtitleOverlay : public platform::ui::View {
public:
    // `pictureAspectRatio` and `pictureFillsView` place the canvas on the picture's own rectangle
    // of the view (see SubtitleOverlayLayout::pictureRect); by default it covers the whole view.
    HalvexHDRSubtitleOverlay(std::vector<halvex::SubtitleCue> cues, EmbyPlayerPreferences preferences,
                             VarnuVideoFormat format, double headroom = 1, double pictureAspectRatio = 0,
                             bool pictureFillsView = false)
        : cues_(std::move(cues)),
          preferences_(preferences),
          format_(format),
          headroom_(headroom),
          pictureAspectRatio_(pictureAspectRatio),
          pictureFillsView_(pictureFillsView) {}
    platform::ui::Node body() override;

private:
    std::vector<halvex::SubtitleCue> cues_;
    EmbyPlayerPreferences preferences_;
    VarnuVideoFormat format_;
    double headroom_;
    double pictureAspectRatio_;
    bool pictureFillsView_;
    platform::ui::StateObject<HDRSubtitleCanvasView> canvas_{this,
                                                             [] { return std::make_shared<HDRSubtitleCanvasView>(); }};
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

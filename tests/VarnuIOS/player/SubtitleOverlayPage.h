#pragma once
// The black picture with the player's subtitle overlay over it, filling the window: the page the
// overlay's browser suites look at, for a controller and the display's headroom.
#include <memory>
#include <utility>

#include "Platform/UI/Color.h"
#include "Platform/UI/Node.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/player/HalvexPlaybackController.h"
#include "VarnuIOS/player/PlaybackViews.h"

namespace varnu::testing {

class SubtitleOverlayPage : public platform::ui::View {
public:
    SubtitleOverlayPage(std::shared_ptr<HalvexPlaybackController> controller, double headroom)
        : controller_(std::move(controller)), headroom_(headroom) {}
    platform::ui::Node body() override {
        using namespace platform::ui;
        Node page = ZStack(
            {Fill(Color::black()), view<HalvexSubtitleOverlay>(controller_, EmbyPlayerPreferences{}, headroom_)});
        page.ignoresSafeArea();
        return page;
    }

private:
    std::shared_ptr<HalvexPlaybackController> controller_;
    double headroom_;
};

}  // namespace varnu::testing

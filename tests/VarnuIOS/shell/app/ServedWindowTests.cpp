// The app's served window ends in an order in which no part uses one that has gone: its screens
// leave (a player stops there) while the window's media are still attached and its host still
// there, and a player's stop that reaches the surfaces drawing through the host finds them working.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "Platform/AVFoundation/AVFoundationEnvironment.h"
#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Media/CALayer.h"
#include "Platform/UI/View.h"
#include "Platform/UI/Window.h"
#include "Platform/WindowMedia/WindowMediaSurfaces.h"
#include "VarnuIOS/shell/app/ServedWindow.h"

namespace served_window_tests {

using namespace std::chrono_literals;
using platform::ui::Node;

// What the screen found as it left.
struct Leaving {
    bool left = false;
    bool windowMedia = false;  // the media environment was still the window's
    std::string surface;       // the surface its last picture's layer got from the held surfaces
};

// A screen standing for a player: when it appears it takes the window's surfaces, as a player's
// playback backend holds them; as it leaves it ends its playback there, making a layer's sink on
// them (each sink is a media channel of the window's host).
class PlayerStandIn : public platform::ui::View {
public:
    explicit PlayerStandIn(std::shared_ptr<Leaving> seen) : seen_(std::move(seen)) {}
    Node body() override {
        Node text = platform::ui::Text("player");
        auto seen = seen_;
        auto held = held_;
        text.onAppear([held] {
            *held = std::dynamic_pointer_cast<platform::WindowMediaSurfaces>(
                platform::AVFoundationEnvironment::surfaces());
        });
        text.onDisappear([seen, held] {
            seen->left = true;
            seen->windowMedia = std::dynamic_pointer_cast<platform::WindowMediaSurfaces>(
                                    platform::AVFoundationEnvironment::surfaces()) != nullptr;
            if (!*held) return;
            auto layer = platform::CALayer::make("last picture");
            auto sink = (*held)->makeVideoSink(*layer);
            if (sink) seen->surface = (*held)->surfaceName(*layer);
        });
        return text;
    }

private:
    std::shared_ptr<Leaving> seen_;
    std::shared_ptr<std::shared_ptr<platform::WindowMediaSurfaces>> held_ =
        std::make_shared<std::shared_ptr<platform::WindowMediaSurfaces>>();
};

TEST(ServedWindow, ItsScreensLeaveWhileItsMediaAndHostAreStillThere) {
    auto& main = platform::mainExecutor();
    auto seen = std::make_shared<Leaving>();
    {
        platform::ui::WindowHost::Options options;
        options.title = "served";
        varnu::ServedWindow served(platform::ui::ViewNode(std::make_shared<PlayerStandIn>(seen), "PlayerStandIn"),
                                   options);
        served.start();
        ASSERT_TRUE(main.runUntil([&] { return served.window().renderCount() > 0; }, 30s));
        main.runUntilIdle();
        ASSERT_FALSE(seen->left);
    }
    ASSERT_TRUE(seen->left) << "the screen never left";
    EXPECT_TRUE(seen->windowMedia) << "the screen left after the window's media had gone";
    EXPECT_FALSE(seen->surface.empty()) << "the screen's last layer found no surface on the window's host";
    // The media environment is the one before the window's again.
    EXPECT_EQ(std::dynamic_pointer_cast<platform::WindowMediaSurfaces>(platform::AVFoundationEnvironment::surfaces()),
              nullptr);
}

}  // namespace served_window_tests

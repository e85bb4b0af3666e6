#pragma once
// Placeholders until their subsystems land: the tab screens (a titled empty page each; the
// home page opens the wallet and shows the watch block), the floating mini-app
// and navigation.
// Main executor only.
#include <functional>
#include <memory>
#include <string>

#include "Platform/UI/Binding.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/emby/library/MobileHomeWatchFeed.h"

namespace varnu {

class PlaceholderTab : public platform::ui::View {
public:
    PlaceholderTab(std::string title, std::string identifier) : title_(std::move(title)), identifier_(std::move(identifier)) {}
    platform::ui::Node body() override;

protected:
    std::string title_, identifier_;
};

// The home tab: its title, the wallet (a full-screen cover) and the watch block, whose taps go to
// `openWatch`.
class HomeView : public PlaceholderTab {
public:
    HomeView(std::shared_ptr<MobileHomeWatchFeed> feed,
             std::function<void(const MobileHomeWatchDestination&)> openWatch)
        : PlaceholderTab("首页", "screen.home"), watchFeed(std::move(feed)), openWatch_(std::move(openWatch)) {}
    platform::ui::Node body() override;

private:
    // The app shell's episode-updates feed, handed on to the watch block.
    std::shared_ptr<MobileHomeWatchFeed> watchFeed;
    std::function<void(const MobileHomeWatchDestination&)> openWatch_;
    platform::ui::State<bool> showWallet_{this, false};
};
struct GamesView : PlaceholderTab {
    GamesView() : PlaceholderTab("游戏", "screen.games") {}
};
struct MobileMultiEmbyWatch : PlaceholderTab {
    MobileMultiEmbyWatch() : PlaceholderTab("观影", "screen.multiWatch") {}
};
struct ResourcesView : PlaceholderTab {
    ResourcesView() : PlaceholderTab("资源", "screen.resources") {}
};
struct FloatingMiniAppView : PlaceholderTab {
    FloatingMiniAppView() : PlaceholderTab("", "floating.miniApp") {}
    platform::ui::Node body() override;
};
struct FloatingNavigationView : PlaceholderTab {
    FloatingNavigationView() : PlaceholderTab("", "floating.navigation") {}
    platform::ui::Node body() override;
};

}  // namespace varnu

#pragma once
// Placeholders until their subsystems land: the tab screens (a titled empty page each; the
// home page opens the wallet; the watch page shows the Emby library home), the floating mini-app
// and navigation.
// Main executor only.
#include <functional>
#include <memory>
#include <string>

#include "Platform/UI/Binding.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"

namespace varnu {

class PlaceholderTab : public platform::ui::View {
public:
    PlaceholderTab(std::string title, std::string identifier) : title_(std::move(title)), identifier_(std::move(identifier)) {}
    platform::ui::Node body() override;

protected:
    std::string title_, identifier_;
};

// The home tab: its title and the wallet, opened as a full-screen cover.
class HomeView : public PlaceholderTab {
public:
    HomeView() : PlaceholderTab("首页", "screen.home") {}
    platform::ui::Node body() override;

private:
    platform::ui::State<bool> showWallet_{this, false};
};
struct GamesView : PlaceholderTab {
    GamesView() : PlaceholderTab("游戏", "screen.games") {}
};
// The watch tab: the Emby library home until the watch tab's own page lands.
struct WatchView : PlaceholderTab {
    WatchView() : PlaceholderTab("观影", "screen.watch") {}
    platform::ui::Node body() override;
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

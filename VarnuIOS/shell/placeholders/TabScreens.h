#pragma once
// Placeholders until their subsystems land: the tab screens (a titled empty page each; the
// profile page offers sign-out), the floating mini-app and navigation.
// Main executor only.
#include <functional>
#include <memory>
#include <string>

#include "Platform/UI/Binding.h"
#include "Platform/UI/View.h"

namespace varnu {

class PlaceholderTab : public platform::ui::View {
public:
    PlaceholderTab(std::string title, std::string identifier) : title_(std::move(title)), identifier_(std::move(identifier)) {}
    platform::ui::Node body() override;

protected:
    std::string title_, identifier_;
};

struct HomeView : PlaceholderTab {
    HomeView() : PlaceholderTab("首页", "screen.home") {}
};
struct GamesView : PlaceholderTab {
    GamesView() : PlaceholderTab("游戏", "screen.games") {}
};
struct WatchView : PlaceholderTab {
    WatchView() : PlaceholderTab("观影", "screen.watch") {}
};
struct MobileMultiEmbyWatch : PlaceholderTab {
    MobileMultiEmbyWatch() : PlaceholderTab("观影", "screen.multiWatch") {}
};
struct ResourcesView : PlaceholderTab {
    ResourcesView() : PlaceholderTab("资源", "screen.resources") {}
};
// The profile tab: its title and a sign-out button that calls AppModel::logout().
class ProfileView : public PlaceholderTab {
public:
    ProfileView() : PlaceholderTab("设置", "screen.profile") {}
    platform::ui::Node body() override;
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

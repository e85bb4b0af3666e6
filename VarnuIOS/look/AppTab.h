#pragma once
// The six tabs of the main shell, in the order of the tab bar, with the label and system symbol
// each is drawn with. A plain enumeration whose raw values are the case names.
#include <array>
#include <optional>
#include <string_view>

namespace varnu {

enum class AppTab { home, games, watch, resources, chat, profile };

inline constexpr std::array<AppTab, 6> allAppTabs{AppTab::home,      AppTab::games, AppTab::watch,
                                                  AppTab::resources, AppTab::chat,  AppTab::profile};

std::string_view rawValue(AppTab tab);  // "home", "games", ...
// Exactly one of the six raw values; anything else gives no tab.
std::optional<AppTab> appTabFromRawValue(std::string_view text);
std::string_view title(AppTab tab);   // "首页", "游戏", "观影", "资源", "聊天", "设置"
std::string_view symbol(AppTab tab);  // "house.fill", ...

}  // namespace varnu

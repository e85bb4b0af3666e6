/*
 * Gives two enumerations their texts: the tabs through one constant table, the appearance modes
 * through a switch. The lookups from text walk the values in order and take an exact,
 * case-sensitive match. The views handed out point at string literals, so they stay valid for the
 * whole run.
 */
#include "VarnuIOS/look/AppTab.h"
#include "VarnuIOS/look/AppAppearanceMode.h"

namespace varnu {

namespace {
struct TabInfo {
    AppTab tab;
    std::string_view raw, title, symbol;
};
// The rows must stand in the order of the enumerators, since info() indexes by the enumerator's
// value without a check: AppTab::watch is 2 and reads the third row.
constexpr std::array<TabInfo, 6> tabs{{
    {AppTab::home, "home", "首页", "house.fill"},
    {AppTab::games, "games", "游戏", "gamecontroller.fill"},
    {AppTab::watch, "watch", "观影", "movieclapper.fill"},
    {AppTab::resources, "resources", "资源", "icloud.and.arrow.down.fill"},
    {AppTab::chat, "chat", "聊天", "message.fill"},
    {AppTab::profile, "profile", "设置", "gearshape.fill"},
}};
const TabInfo& info(AppTab tab) { return tabs[static_cast<std::size_t>(tab)]; }
}  // namespace

std::string_view rawValue(AppTab tab) { return info(tab).raw; }
std::string_view title(AppTab tab) { return info(tab).title; }
std::string_view symbol(AppTab tab) { return info(tab).symbol; }
std::optional<AppTab> appTabFromRawValue(std::string_view text) {
    for (const auto& t : tabs) {
        if (t.raw == text) return t.tab;
    }
    return std::nullopt;
}

std::string_view rawValue(AppAppearanceMode mode) {
    switch (mode) {
        case AppAppearanceMode::dark: return "dark";
        case AppAppearanceMode::light: return "light";
        case AppAppearanceMode::system: return "system";
    }
    // Reached only by a value cast from outside the three enumerators.
    return "dark";
}

std::optional<AppAppearanceMode> appAppearanceModeFromRawValue(std::string_view text) {
    for (AppAppearanceMode mode : allAppAppearanceModes) {
        if (rawValue(mode) == text) return mode;
    }
    return std::nullopt;
}

std::optional<platform::ui::ColorScheme> preferredColorScheme(std::string_view storedMode) {
    if (storedMode == "light") return platform::ui::ColorScheme::light;
    if (storedMode == "system") return std::nullopt;
    return platform::ui::ColorScheme::dark;
}

}  // namespace varnu

#pragma once
// FloatingMiniAppView: the community's floating window over the home tab and over the video
// player: a round launcher in the top-right corner that opens into a panel with two sections, a
// compact game table and the lobby chat. The member drags the panel by its title bar and resizes it
// by its corner handle (FloatingMiniAppLayout keeps it inside the canvas and stores it), switches
// sections, jumps to the full games or chat tab, collapses it, and over the player only hides the
// window until the settings turn it on again. While it is open and the scene is active it keeps its
// section current: the chat every second after the previous refresh ended, the chosen game every
// three. Outside its launcher and panel it takes no clicks, so what lies below stays in use. Hosts
// make it with their tab selection and whether they are the player; it starts collapsed in every
// new host. Main executor only.
#include <memory>
#include <string>

#include "Platform/UI/AppStorage.h"
#include "Platform/UI/Binding.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/look/AppTab.h"
#include "VarnuIOS/miniapp/FloatingMiniAppLayout.h"

namespace platform {
class UserDefaults;
}

namespace varnu {

enum class FloatingMiniAppSection { games, chat };
std::string_view rawValue(FloatingMiniAppSection section);

class FloatingMiniAppView : public platform::ui::View {
public:
    static constexpr const char* playerEnabledKey = "varnu.miniApp.playerEnabled";
    static constexpr const char* opacityKey = "varnu.miniApp.opacity";
    static constexpr const char* lastSectionKey = "varnu.miniApp.lastSection";
    static constexpr const char* lastGameKey = "varnu.miniApp.lastGame";

    // `bottomRoom`: the points at the bottom of the host's area that its own bar takes (the main
    // shell's tab bar), which the window's canvas leaves to it.
    FloatingMiniAppView(platform::ui::Binding<AppTab> selection, bool playerVisible,
                        platform::UserDefaults* defaults = nullptr, double bottomRoom = 0);
    platform::ui::Node body() override;

    // The values drawn from the stored settings: "chat" exactly names the chat, anything else the
    // games; an unknown game is zhajinhua; an opacity that is not finite is 0.91, then kept to
    // 0.45...1.
    static FloatingMiniAppSection section(std::string_view lastSectionRaw);
    static double panelOpacity(double storedOpacity);
    // "Varnu 小程序浮窗，大小 300×340" (whole points, fractions cut off).
    static std::string accessibilityLabel(const FloatingMiniAppSize& size);

private:
    platform::ui::Binding<AppTab> selection_;
    bool playerVisible_;
    platform::UserDefaults* defaults_;
    double bottomRoom_;
    platform::ui::AppStorage<bool> playerEnabled_;
    platform::ui::AppStorage<double> storedOpacity_;
    platform::ui::AppStorage<std::string> lastSectionRaw_;
    platform::ui::AppStorage<std::string> lastGameRaw_;
    platform::ui::State<bool> expanded_{this, false};
    platform::ui::State<FloatingMiniAppLayout> layout_;
};

}  // namespace varnu

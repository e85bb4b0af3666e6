#pragma once
// ProfileView: the profile tab and the app's settings hub: the account header card, the entry of
// the TV login scanner, and one row per settings page, each pushed on the hub's own navigation
// stack. The hub owns what its pages share: the sheets it presents (TV login, Emby sign-in, avatar
// editor), the logout confirmation, and the stored settings its pages edit (chat game notices,
// game audio, the mini-app's switch and opacity). It calls nothing on the network itself: every
// change goes through the app's models or stored settings. Main executor only.
#include <memory>
#include <optional>
#include <string>

#include "Platform/UI/AppStorage.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/model/portal/PortalAccount.h"

namespace platform {
class UserDefaults;
}

namespace varnu {

struct VarnuAppServices;
enum class MobileSettingsSection;

class ProfileView : public platform::ui::View {
public:
    explicit ProfileView(std::shared_ptr<VarnuAppServices> services);
    platform::ui::Node body() override;

    // The opacity of the mini-app's panel as stored and read: not finite counts as 0.91, then
    // 0.45 ... 1. The percentage shown: the clamped value × 100, the fraction dropped.
    static double clampedMiniAppOpacity(double value);
    static int miniAppOpacityPercent(double value);

private:
    platform::ui::Node page(MobileSettingsSection section);
    platform::ui::Node accountHeader();

    std::shared_ptr<VarnuAppServices> services_;
    platform::ui::State<std::optional<PortalAccount>> scanAccount_{this, std::nullopt};
    platform::ui::State<bool> showLogout_{this, false};
    platform::ui::State<bool> showEmby_{this, false};
    platform::ui::State<bool> showAvatarEditor_{this, false};
    platform::ui::AppStorage<bool> showsChatGameNotices_;
    platform::ui::AppStorage<bool> gameAudioEnabled_;
    platform::ui::AppStorage<bool> playerMiniAppEnabled_;
    platform::ui::AppStorage<double> miniAppOpacity_;
};

// ClientDiagnosticsSettings: the switch of the automatic upload of error diagnostics
// ("varnu.diagnostics.enabled", on when nothing is stored) and what the upload holds.
class ClientDiagnosticsSettings : public platform::ui::View {
public:
    explicit ClientDiagnosticsSettings(platform::UserDefaults* store = nullptr);
    platform::ui::Node body() override;

private:
    platform::ui::AppStorage<bool> enabled_;
};

}  // namespace varnu

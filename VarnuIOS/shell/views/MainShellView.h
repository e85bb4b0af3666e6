#pragma once
// MainShellView: the screen of a signed-in member: the six tabs, the bottom tab bar or the floating
// navigation, the floating mini-app (Home only), the random-drop notice, the routing of tapped
// notifications and the Home page's hand-offs to the watch tab. It owns the multi-server store,
// the Home feed and the game-drop monitor, and runs the account work while the scene is active:
// avatar, session re-check every 30 s, library layout, cookie and cloud restore once per sign-in,
// the game-drop loop, notification permission, resume history and the foreground alerts.
// Rebuilt fresh for every sign-in. Main executor only.
#include <memory>
#include <optional>
#include <string>

#include "Platform/Combine/AnyCancellable.h"
#include "Platform/UI/AppStorage.h"
#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/emby/library/MobileHomeWatchFeed.h"
#include "VarnuIOS/look/AppTab.h"
#include "VarnuIOS/multiemby/MobileMultiEmbyDestination.h"

namespace varnu {

class GameDropMonitor;
class GameHostViews;
class PlayerFloatingMiniApp;
class MobileMultiEmbyStore;
struct VarnuAppServices;

class MainShellView : public platform::ui::View {
public:
    explicit MainShellView(std::shared_ptr<VarnuAppServices> services);
    platform::ui::Node body() override;

private:
    std::shared_ptr<VarnuAppServices> services_;
    platform::ui::AppStorage<std::string> navigationStyle_;
    platform::ui::State<AppTab> selection_{this, AppTab::home};
    platform::ui::State<bool> navigationExpanded_{this, false};
    platform::ui::StateObject<MobileMultiEmbyStore> multiEmby_;
    // What the multi-server watch page presents (the home tab's cards set it too).
    platform::ui::State<std::optional<MobileMultiEmbyDestination>> multiDestination_{this, std::nullopt};
    platform::ui::StateObject<MobileHomeWatchFeed> homeWatchFeed_;
    platform::ui::State<std::optional<MobileHomeWatchRoute>> homeWatchRoute_{this, std::nullopt};
    platform::ui::StateObject<GameDropMonitor> gameDropMonitor_;
    // What the game tabs place of the rooms above them; made once, with the multi-server store. And
    // the game sounds' view of the lobby: every new map of snapshots goes to the audio controller.
    struct GameHost {
        std::shared_ptr<GameHostViews> views;
        std::shared_ptr<PlayerFloatingMiniApp> playerMiniApp;  // the mini-app over the player
        platform::AnyCancellable gameAudio;
        bool audioObserved = false;
    };
    platform::ui::StateObject<GameHost> gameHost_;
};

}  // namespace varnu

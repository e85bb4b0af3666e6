#pragma once
// HomeView: the home tab, the community hall: the header, the hall card (greeting, daily check-in,
// wallet figures, shortcuts to the chat and the watch tab), today's figures with the free spins,
// the watch block, a strip of the games in the member's lobby order, the lobby chat's preview and
// the closing card. It holds no network code: it reads AppModel, refreshes through it on each
// appearance and on a pull (no polling), and moves the member elsewhere by writing the shell's
// tab selection and, for a game, the stored settings the games tab consumes ("varnu.lastGame",
// "varnu.pendingRound", then "varnu.pendingGame"). The lucky wheel opens as a sheet, the wallet
// over the whole screen. The watch block and the wallet come from GameHostViews (the shell's).
// `defaults` is the settings store (the standard one when null). Main executor only.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/UI/AppStorage.h"
#include "Platform/UI/Binding.h"
#include "Platform/UI/Color.h"
#include "Platform/UI/State.h"
#include "VarnuIOS/games/model/GameLobbyEntry.h"
#include "VarnuIOS/games/views/GameHostViews.h"
#include "VarnuIOS/look/AppTab.h"
#include "VarnuIOS/model/chat/PortalChatSnapshot.h"
#include "VarnuIOS/model/portal/PortalTodayInfo.h"

namespace platform {
class UserDefaults;
}

namespace varnu {

class AppModel;

class HomeView : public GameHostedView {
public:
    // One game card of the strip.
    struct Game {
        GameLobbyEntry entry;
        std::string symbol, title, subtitle;
        platform::ui::Color color;
    };
    // The eight games the shell hands the home tab, in the shell's order.
    static std::vector<Game> shellGames();

    HomeView(platform::ui::Binding<AppTab> selection, std::shared_ptr<MobileHomeWatchFeed> watchFeed,
             std::function<void(const MobileHomeWatchDestination&)> openWatch, std::vector<Game> games,
             platform::UserDefaults* defaults = nullptr);
    platform::ui::Node body() override;

    // `games` in the order of `lobbyOrder`: an entry without a game adds nothing, a game whose entry
    // is not in the order is not shown.
    static std::vector<Game> orderedGames(const std::vector<GameLobbyEntry>& lobbyOrder, const std::vector<Game>& games);
    // "{count} 条" once loaded, "待重试" after a failure, else "同步中".
    static std::string chatStatusText(bool hasLoaded, bool loadFailed, std::size_t count);
    // The last message as "nickname：text", else the state's line.
    static std::string chatPreviewText(const PortalChatSnapshot& chat, bool hasLoaded, bool loadFailed);
    // An amount as an integer with the locale's grouping ("12,345").
    static std::string groupedNumber(std::int64_t value, const std::string& locale);
    // The stored lobby order (repaired and complete).
    static std::vector<GameLobbyEntry> reloadLobbyOrder(platform::UserDefaults* defaults);

private:
    platform::ui::Node hallCard(const std::shared_ptr<AppModel>& app);
    platform::ui::Node checkInButton(const std::shared_ptr<AppModel>& app);
    static platform::ui::Node walletStrip(const std::shared_ptr<AppModel>& app, platform::ui::Binding<bool> wallet, double windowWidth);
    platform::ui::Node todayCard(const std::shared_ptr<AppModel>& app);
    platform::ui::Node freeSpinButton(const PortalTodayInfo& today, const std::string& locale);
    // Writes `tab` into the shell's selection.
    void selectTab(AppTab tab) const { selection_.set(tab); }
    platform::ui::Node gamesSection();
    platform::ui::Node gameCard(const Game& game);
    // A tap on a game card: the last game, the pending round (0) and the pending game are stored,
    // then the games tab is selected, which opens it.
    static void openGame(const Game& game, platform::ui::Binding<std::string> lastGame,
                         platform::ui::Binding<std::int64_t> pendingRound,
                         platform::ui::Binding<std::string> pendingGame, platform::ui::Binding<AppTab> selection);
    platform::ui::Node communityCard(const std::shared_ptr<AppModel>& app);
    platform::ui::Node companionCard();

    platform::ui::Binding<AppTab> selection_;
    std::shared_ptr<MobileHomeWatchFeed> watchFeed_;
    std::function<void(const MobileHomeWatchDestination&)> openWatch_;
    std::vector<Game> games_;
    platform::UserDefaults* defaults_;
    platform::ui::State<bool> showWallet_{this, false};
    platform::ui::State<bool> showLucky_{this, false};
    platform::ui::AppStorage<std::string> lastGameRaw_;
    platform::ui::AppStorage<std::string> pendingGameRaw_;
    platform::ui::AppStorage<std::int64_t> pendingRoundID_;
    platform::ui::State<std::vector<GameLobbyEntry>> lobbyOrder_;
};

}  // namespace varnu

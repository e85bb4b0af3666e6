#pragma once
// The Texas hold'em screens:
//  - TexasGameView: the full page (the games tab shows it in place of the lobby; a chat sign-up
//    opens it to follow a round): a header bar, then the channel (TexasChannelView) or the table
//    (felt with the board and the pot, buy-in, cloud lines, records, leaderboard, rules), the
//    action panel and the game chat dock at the bottom, and the settlement dialog of a round the
//    member watched end. It owns a TexasGameModel and runs it while the scene is active and a
//    member is signed in (restarted when the member changes), and the Texas chat room while the
//    dock is open.
//  - TexasChannelView: the channel face: banner, the current table with sign-up and watch, or a
//    quick creation when none runs, the rules, the recent records and the leaderboard.
//  - TexasLobbyPanel: the compact entry inside the games lobby, with a model of its own.
//  - TexasTableRoute: which face the page shows, the followed sign-up and the settlement shown.
// Main executor only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Combine/Published.h"
#include "Platform/UI/AppStorage.h"
#include "Platform/UI/State.h"
#include "VarnuIOS/games/texas/TexasGameModel.h"
#include "VarnuIOS/games/views/GameHostViews.h"

namespace platform {
class UserDefaults;
}

namespace varnu {

class AppModel;
class GameChatModel;
class PortalChatVisibilityStore;

class TexasTableRoute {
public:
    TexasTableRoute(bool openTableInitially, std::int64_t signupRoundID)
        : openTableInitially(openTableInitially), signupRoundID(signupRoundID) {}

    const bool openTableInitially;
    const std::int64_t signupRoundID;
    bool initialRouteApplied = false;
    platform::Published<bool> tableOpen{false};
    platform::Published<bool> followingSignup{false};
    std::int64_t observedRoundID = 0;
    std::string shownSettlementID;
    platform::Published<std::optional<PortalGameHistoryEntry>> settlementEntry;
    platform::Published<std::optional<std::string>> signupSettlement;

    // No sign-up followed, or the followed round is the snapshot's active round.
    bool signupRoundReady(const TexasGameModel& model) const;
    // The table's round for the chat room while the table is open, else 0.
    std::int64_t chatRoundID(const TexasGameModel& model) const;
    // The first appearance's face; later appearances change nothing.
    void applyInitialRoute();
    // After a change of the snapshot or of the settled rounds' ids.
    void updateRoundTracking(const TexasGameModel& model);
    void dismissSettlement(const PortalGameHistoryEntry& entry);
    // The header's back while the table is open: the channel, no longer following.
    void backToChannel();
};

class TexasChannelView : public platform::ui::View {
public:
    // `besideWidth`: the width the game chat's dock takes beside the page (0 when it stands below or
    // is closed); the channel's columns are laid out in what the rest leaves.
    TexasChannelView(std::shared_ptr<TexasGameModel> model, std::function<void()> onOpenTable,
                     std::function<void(const PortalGameHistoryEntry&)> onHistory,
                     std::function<void(const std::string&, std::int64_t)> onAction, double besideWidth = 0)
        : model_(std::move(model)),
          onOpenTable_(std::move(onOpenTable)),
          onHistory_(std::move(onHistory)),
          onAction_(std::move(onAction)),
          besideWidth_(besideWidth) {}
    platform::ui::Node body() override;

    // The quick creation's amount: a whole number within the table's range.
    static bool buyInValid(const std::string& text, const PortalGameSnapshot& snapshot);

private:
    platform::ui::Node tableCard(const std::optional<PortalGameSnapshot>& snapshot);
    std::shared_ptr<TexasGameModel> model_;
    std::function<void()> onOpenTable_;
    std::function<void(const PortalGameHistoryEntry&)> onHistory_;
    std::function<void(const std::string&, std::int64_t)> onAction_;
    double besideWidth_ = 0;
    platform::ui::State<std::string> buyIn_{this, std::string()};
    platform::ui::State<bool> prefilled_{this, false};
};

class TexasLobbyPanel : public platform::ui::View {
public:
    TexasLobbyPanel(std::function<void()> onOpen, std::function<void()> onEnterTable,
                    platform::UserDefaults* defaults = nullptr)
        : onOpen_(std::move(onOpen)),
          onEnterTable_(std::move(onEnterTable)),
          defaults_(defaults),
          live_(this, [] { return std::make_shared<Live>(); }) {}
    platform::ui::Node body() override;

    // The typed amount, 0 when it is not a whole number.
    static std::int64_t buyInAmount(const std::string& text);

private:
    struct Live {
        std::shared_ptr<TexasGameModel> model;
    };
    std::function<void()> onOpen_, onEnterTable_;
    platform::UserDefaults* defaults_;
    platform::ui::StateObject<Live> live_;
    platform::ui::State<std::string> amountText_{this, std::string()};
};

class TexasGameView : public GameHostedView {
public:
    TexasGameView(std::function<void()> onExit, bool openTableInitially, std::int64_t signupRoundID = 0,
                  platform::UserDefaults* defaults = nullptr);
    platform::ui::Node body() override;

    // The amount "创建牌桌" sends: the typed whole number, or the table's minimum (the field's
    // placeholder) while nothing is typed; none for a text that is no whole number, which must not
    // buy in at an amount the member never saw.
    static std::optional<std::int64_t> createAmount(const std::string& text, const PortalGameSnapshot& snapshot);

private:
    struct Live {
        std::shared_ptr<TexasGameModel> model;
        std::shared_ptr<GameChatModel> gameChat;
        std::shared_ptr<PortalChatVisibilityStore> chatVisibility;
        std::shared_ptr<TexasTableRoute> route;
    };
    platform::ui::Node header(const std::shared_ptr<AppModel>& app, Live& live, bool chatOpen);
    // `besideWidth` as the channel's.
    platform::ui::Node tableFace(const std::shared_ptr<AppModel>& app, Live& live, double besideWidth);
    // Submits `key` with `amount` through the model, with the round arguments of this moment.
    static void submit(const std::shared_ptr<AppModel>& app, const Live& live, std::string key, std::int64_t amount,
                       std::int64_t shownRound);

    std::function<void()> onExit_;
    bool openTableInitially_;
    std::int64_t signupRoundID_;
    platform::UserDefaults* defaults_;
    platform::ui::StateObject<Live> live_;
    platform::ui::State<std::string> buyIn_{this, std::string()};
    platform::ui::AppStorage<double> seatScale_;
};

}  // namespace varnu

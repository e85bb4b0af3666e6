#pragma once
// GamesView: the games tab, the game lobby: a header with the balance and the chat switch, the
// row that opens the reorder sheet, and one card per lobby entry in the member's order (the card
// games with their running tables and quick creation). Every game opens from here: the card
// games' detail sheet over the whole screen, the lucky wheel, the horse game and the dice forum
// as sheets, the scratch card and Texas hold'em in place of the lobby until they are left. The
// lobby's game chat dock sits at the bottom while it is open and no game is.
//
// The tab refreshes every lobby snapshot when it appears, on a pull and then 1.5 s after the end
// of each refresh while the app is active and no game is open over it, and consumes the pending
// game that the home tab or a tapped notification leave in the stored settings
// ("varnu.pendingGame", "varnu.pendingRound"). It holds no network code: data comes from
// AppModel, requests go through it and the game chat model. `defaults` is the settings store of
// the stored values (the standard one when null). Main executor only.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/UI/AppStorage.h"
#include "Platform/UI/Binding.h"
#include "Platform/UI/State.h"
#include "VarnuIOS/games/model/GameLobbyEntry.h"
#include "VarnuIOS/games/model/GameLobbyTexts.h"
#include "VarnuIOS/games/views/GameHostViews.h"
#include "VarnuIOS/model/portal/PortalGameSnapshot.h"

namespace platform {
class UserDefaults;
}

namespace varnu {

class AppModel;
class GameChatModel;
class PortalChatVisibilityStore;

class GamesView : public GameHostedView {
public:
    // `debugDetailKind` and `debugOpenDice` are development inputs: a game to open once after the
    // first refresh, and the dice sheet then; the shell leaves both at their defaults.
    explicit GamesView(platform::UserDefaults* defaults = nullptr, std::optional<PortalGameKind> debugDetailKind = std::nullopt,
                       bool debugOpenDice = false);
    platform::ui::Node body() override;

    // The lobby chat's game (showhand or tenhalf when that was the last game, else zhajinhua) and
    // its room key ("games-lobby-chat-<kind>" while the dock is open and no game is, else
    // "games-lobby-chat-closed").
    static PortalGameKind chatKind(std::string_view lastGameRaw) { return lobbyChatKind(lastGameRaw); }
    static std::string chatRoomKey(bool dockOpen, bool gameOpen, PortalGameKind kind) { return lobbyChatRoomKey(dockOpen, gameOpen, kind); }
    // Flip one flag of the chat visibility store and store it ("varnu.chat.open", "varnu.chat.collapsed").
    static void toggleChatOpen(PortalChatVisibilityStore& chatVisibility);
    static void toggleChatCollapsed(PortalChatVisibilityStore& chatVisibility);

    // The snapshot stored under `kind`, only when it is of that kind.
    static std::optional<PortalGameSnapshot> snapshot(PortalGameKind kind, const std::map<PortalGameKind, PortalGameSnapshot>& lobby);

    // The page's routines on its state, kept as bindings so that actions and tasks may outlive the
    // view instance that made them.
    struct Controls {
        platform::ui::Binding<std::optional<PortalGameKind>> selectedGame, selectedFullScreenGame;
        platform::ui::Binding<std::int64_t> selectedRoundID;
        platform::ui::Binding<bool> selectedAutoJoin, showDice, showScratch, showTexas, texasTableInitially;
        platform::ui::Binding<std::string> lastGameRaw, pendingGameRaw;
        platform::ui::Binding<std::int64_t> pendingRoundID;

        // Lucky and horse as sheets; the card games' detail sheet on `roundID` (0 when negative),
        // joining by itself only for a round above 0.
        void openGame(PortalGameKind kind, std::int64_t roundID, bool autoJoin) const;
        // Opens the stored pending game and clears the pending pair; an unknown word stays stored.
        void consumePendingGame() const;
        // A newly selected game becomes the last game; none changes nothing.
        void rememberLastGame(const std::optional<PortalGameKind>& kind) const;
    };

private:
    // What the lobby loop reads of the page while it runs (written by every body; changes no pixel).
    struct Live {
        bool active = true;
        bool gameOpen = false;
        std::shared_ptr<GameChatModel> chat;
        std::shared_ptr<PortalChatVisibilityStore> chatVisibility;
    };

    Controls controls() const;
    platform::ui::Node lobbyPage(const std::shared_ptr<AppModel>& app, const Controls& controls);
    platform::ui::Node headerCard(const std::shared_ptr<AppModel>& app, bool dockOpen);
    platform::ui::Node orderRow();
    platform::ui::Node lobbyCard(GameLobbyEntry entry, const std::shared_ptr<AppModel>& app, const Controls& controls);
    platform::ui::Node previewCard(const GamePreview& preview, const std::shared_ptr<AppModel>& app, const Controls& controls);
    static platform::ui::Node syncNote(PortalGameKind kind);
    platform::ui::Node liveSection(const GamePreview& preview, const std::optional<PortalGameSnapshot>& snapshot,
                                   const std::shared_ptr<AppModel>& app, const Controls& controls);
    static platform::ui::Node tableRow(const PortalGameTable& table, const GamePreview& preview, const std::string& locale,
                                       const Controls& controls);

    platform::UserDefaults* defaults_;
    std::optional<PortalGameKind> debugDetailKind_;
    bool debugOpenDice_;
    platform::ui::StateObject<Live> live_;
    platform::ui::State<std::optional<PortalGameKind>> selectedGame_{this, std::nullopt};
    platform::ui::State<std::optional<PortalGameKind>> selectedFullScreenGame_{this, std::nullopt};
    platform::ui::State<std::int64_t> selectedRoundID_{this, 0};
    platform::ui::State<bool> selectedAutoJoin_{this, false};
    platform::ui::State<bool> showDice_{this, false};
    platform::ui::State<bool> showSorting_{this, false};
    platform::ui::State<std::vector<GameLobbyEntry>> lobbyOrder_;
    platform::ui::State<bool> showScratch_{this, false};
    platform::ui::State<bool> showTexas_{this, false};
    platform::ui::State<bool> texasTableInitially_{this, false};
    platform::ui::AppStorage<std::string> lastGameRaw_;
    platform::ui::AppStorage<std::string> pendingGameRaw_;
    platform::ui::AppStorage<std::int64_t> pendingRoundID_;
    platform::ui::AppStorage<bool> showsGameNotices_;
};

}  // namespace varnu

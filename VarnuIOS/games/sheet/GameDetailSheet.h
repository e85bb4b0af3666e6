#pragma once
// GameDetailSheet: the full-screen sheet of one card game (zhajinhua, showhand, ten-and-a-half; lucky
// and horse where noted). Two modes: the game's channel (banner and GameMainDashboard) and the open
// table (the table strip, the felt with its seats, the zhajinhua cloud lines and emotes, the
// leaderboard) with its action bar docked at the bottom; the top bar leads back one level and
// switches the game chat dock. The games tab presents it for a kind, optionally for a round and
// with an automatic join; the chat's sign-up card for a sign-up round, returning to the channel
// when that round ends.
//
// Everything shown comes from AppModel (an environment object): its kind's snapshot, refreshed on
// appearance and then 1.5 s after the end of each refresh while the scene is active (never two at
// once, none in the background), the busy flag, the messages and the leaderboards. Actions go
// through GameDetailSheetState, which asks for the confirmations the table requires; a settled
// round shows GameSettlementDialog once, then the sheet follows the member's next table or goes
// back to the channel. Main executor only.
#include <cstdint>
#include <memory>

#include "Platform/UI/State.h"
#include "VarnuIOS/games/sheet/GameDetailSheetState.h"
#include "VarnuIOS/games/views/GameHostViews.h"

namespace platform {
class UserDefaults;
}

namespace varnu {

class PortalChatVisibilityStore;

class GameDetailSheet : public GameHostedView {
public:
    static constexpr auto pollPause = std::chrono::milliseconds(1500);

    // `defaults` holds the remembered amounts, the seat scale and the chat flags (the standard
    // store when null).
    GameDetailSheet(PortalGameKind kind, std::int64_t initialRoundID, bool autoJoin, bool returnAfterSignup,
                    platform::UserDefaults* defaults = nullptr);
    platform::ui::Node body() override;

    // The sheet's state once it is on screen (tests).
    const std::shared_ptr<GameDetailSheetState>& state() const { return state_.get(); }

    // The message box of the sheet: the text in `tint`, padded 14, on the card surface.
    static platform::ui::Node noticeBox(const std::string& text, platform::ui::Color tint,
                                        platform::ui::ColorScheme scheme);

private:
    struct Live {
        std::shared_ptr<PortalChatVisibilityStore> chatVisibility;
    };
    platform::ui::Node topBarContent(const std::shared_ptr<GameDetailSheetState>& sheet, bool chatOpen);
    // `besideWidth`: the width the game chat's dock takes beside the page (0 when it stands below or
    // is closed); the felt is laid out in the column the rest leaves.
    platform::ui::Node mainSections(const std::shared_ptr<AppModel>& app,
                                    const std::shared_ptr<GameDetailSheetState>& sheet, double besideWidth);
    platform::ui::Node confirmationAlert(platform::ui::Node page, const std::shared_ptr<GameDetailSheetState>& sheet);
    static void toggleChat(PortalChatVisibilityStore& chatVisibility);
    platform::ui::Node tableStrip(const std::shared_ptr<GameDetailSheetState>& sheet,
                                  const PortalGameSnapshot& snapshot);
    // One cell of the strip: the title over the value, on one line that shrinks to 0.72.
    static platform::ui::Node stripCell(const std::string& title, const std::string& value, platform::ui::Color color,
                                        const std::string& identifier);
    // The status row and then the action area: the buttons, the join row, the waiting line or the
    // create row.
    platform::ui::Node actionPanelContent(const std::shared_ptr<AppModel>& app,
                                          const std::shared_ptr<GameDetailSheetState>& sheet,
                                          const PortalGameSnapshot& snapshot,
                                          const std::vector<PortalGameAction>& actions);
    platform::ui::Node statusRow(const std::shared_ptr<AppModel>& app, const PortalGameSnapshot& snapshot);
    platform::ui::Node joinRow(const std::shared_ptr<GameDetailSheetState>& sheet, const PortalGameTable& table,
                               bool busy);
    platform::ui::Node createRow(const std::shared_ptr<GameDetailSheetState>& sheet, bool busy);
    platform::ui::Node actionButtonLabel(const PortalGameAction& action, const std::string& title) const;
    platform::ui::Node actionPanel(const std::shared_ptr<AppModel>& app,
                                   const std::shared_ptr<GameDetailSheetState>& sheet,
                                   const PortalGameSnapshot& snapshot);
    platform::ui::Node actionButton(const std::shared_ptr<GameDetailSheetState>& sheet, const PortalGameAction& action,
                                    const PortalGameSnapshot& snapshot, bool busy, const std::string& locale);
    platform::ui::Node amountField(const std::shared_ptr<GameDetailSheetState>& sheet);
    platform::ui::Node overlayLayer(const std::shared_ptr<AppModel>& app,
                                    const std::shared_ptr<GameDetailSheetState>& sheet);

    PortalGameKind kind_;
    std::int64_t initialRoundID_;
    bool autoJoin_, returnAfterSignup_;
    platform::UserDefaults* defaults_;
    platform::ui::StateObject<GameDetailSheetState> state_;
    platform::ui::StateObject<Live> live_;
    platform::ui::State<double> now_{this, 0};  // the countdown's clock, in seconds since 1970
};

}  // namespace varnu

#pragma once
// GameMainDashboard: the channel page of one card game that its detail sheet shows while no table
// is open: the game's header, the open tables with their sign-up, enter and watch buttons, the
// quick creation, the member's automatic sign-up (with its confirmation), the server's automatic
// start, the recent rounds and the leaderboard. It keeps no state and talks to no server: its
// fields and switch are bound to the sheet's state and every action is a callback to the sheet.
// Main executor only.
#include <functional>
#include <string>

#include "Platform/UI/Binding.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/model/portal/PortalGameKind.h"
#include "VarnuIOS/model/portal/PortalGameSnapshot.h"
#include "VarnuIOS/model/portal/PortalLeaderboardPair.h"

namespace varnu {

struct GameMainDashboardInputs {
    PortalGameKind kind = PortalGameKind::zhajinhua;
    PortalGameSnapshot snapshot;
    platform::ui::Binding<std::string> amountText;
    platform::ui::Binding<bool> autoSignupEnabled;
    platform::ui::Binding<std::string> autoSignupMinText, autoSignupMaxText, autoSignupRoundsText, autoSignupError;
    platform::ui::Binding<bool> confirmAutoSignup;
    bool busy = false;
    PortalLeaderboardPair leaderboard;
    std::string autoSignupConfirmationMessage;
    std::function<void(const PortalGameTable&, bool join)> onOpenTable;
    std::function<void()> onCreateTable, onConfirmAutoSignup, onSaveAutoSignup;
};

class GameMainDashboard : public platform::ui::View {
public:
    explicit GameMainDashboard(GameMainDashboardInputs inputs) : in_(std::move(inputs)) {}
    platform::ui::Node body() override;

    // The labelled number field of the five entries (placeholder "银元").
    static platform::ui::Node numberField(const std::string& title, platform::ui::Binding<std::string> text,
                                          std::optional<std::string> hint, const std::string& identifier);

private:
    platform::ui::Node headerCard() const;
    platform::ui::Node tablesCard() const;
    platform::ui::Node tableRow(const PortalGameTable& table) const;
    platform::ui::Node autoSignupCard() const;
    platform::ui::Node recentRounds() const;

    GameMainDashboardInputs in_;
};

}  // namespace varnu

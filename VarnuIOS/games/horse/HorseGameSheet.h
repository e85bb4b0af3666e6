#pragma once
// HorseGameSheet: the member's stable. It shows the horse state of AppModel: the profile card, the
// races (the free daily official race and the players' races with a stake), care and rename, the
// race history and the leaderboard, or the adoption card before the member has a horse. Every
// action that costs silver or changes the horse is confirmed first (a walk and the official
// sign-up go at once). Opened from the chat with a player race's round, it follows that round
// until it is settled and then shows its result. Main executor only.
#include <cstdint>
#include <memory>
#include <string>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/games/horse/HorseSheetState.h"

namespace varnu {

class AppModel;

class HorseGameSheet : public platform::ui::View {
public:
    explicit HorseGameSheet(std::int64_t signupRoundID = 0);
    platform::ui::Node body() override;

    const std::shared_ptr<HorseSheetState>& state() const { return state_.get(); }

private:
    static platform::ui::Node statusCard(platform::ui::ColorScheme scheme);
    static platform::ui::Node errorCard(const std::string& text, platform::ui::Color color,
                                        platform::ui::ColorScheme scheme);
    static platform::ui::Node adoptCard(const std::shared_ptr<AppModel>& app,
                                        const std::shared_ptr<HorseSheetState>& sheet,
                                        platform::ui::ColorScheme scheme);
    static platform::ui::Node profileCard(const PortalHorseSnapshot& snapshot, const std::shared_ptr<AppModel>& app,
                                          platform::ui::ColorScheme scheme);
    static platform::ui::Node statRow(const std::string& label, std::int64_t value, const std::string& identifier);
    static platform::ui::Node confirmationAlert(platform::ui::Node page, const std::shared_ptr<HorseSheetState>& sheet);

    platform::ui::StateObject<HorseSheetState> state_;
};

}  // namespace varnu

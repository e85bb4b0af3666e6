#pragma once
// DiceForumView: the full screen of the forum dice game, presented as a sheet from the games
// lobby with the member's portal client. It shows what its DiceForumModel holds of the portal's
// dice service — the header with the site-cookie badge, the open topic with the member's bets on
// it, the bet grid (a checkbox and a stake field per kind, the total and "提交下注"), the automatic
// betting job with its rounds, pause kinds and controls, the missing-streak statistics and the
// recent draws — and reloads the overview 4 s after each load ends while it is on screen. Both
// bet buttons ask for a confirmation first; a confirmed submission runs in a task of its own that
// outlives the screen. DiceForumEntryCard is a card that leads into the screen. Main executor
// only; AppModel in the environment (its clock paces the reloads, its locale groups amounts).
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Platform/UI/State.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/games/dice/DiceForumModel.h"

namespace platform {
class UserDefaults;
}

namespace varnu {

class PortalClient;

class DiceForumView : public platform::ui::View {
public:
    // `defaults`: where the model remembers the stakes (the standard store when null).
    explicit DiceForumView(std::shared_ptr<PortalClient> client, platform::UserDefaults* defaults = nullptr)
        : client_(std::move(client)), defaults_(defaults) {}
    platform::ui::Node body() override;

    // "小 1,000 · 豹子 200": the bets joined by `separator`, each as the kind and the grouped amount.
    static std::string betsText(const std::vector<PortalDiceBet>& bets, const std::string& separator,
                                const std::string& locale);
    // "<completed>/∞ 轮", or "<completed>/<total> 轮" for a total of at least 1.
    static std::string progressText(const PortalDiceAutoBet& job);
    // The site magic cut towards zero, grouped; none for a value that is not finite or leaves the
    // 64-bit range (the heading then has no detail).
    static std::optional<std::string> magicText(std::optional<double> magic, const std::string& locale);

private:
    std::shared_ptr<PortalClient> client_;
    platform::UserDefaults* defaults_;
    platform::ui::StateObject<DiceForumModel> model_{this, [this] {
                                                         return std::make_shared<DiceForumModel>(client_, defaults_);
                                                     }};
    platform::ui::State<std::optional<DiceConfirmation>> confirmation_{this, std::nullopt};
};

class DiceForumEntryCard : public platform::ui::View {
public:
    explicit DiceForumEntryCard(std::function<void()> open) : open_(std::move(open)) {}
    platform::ui::Node body() override;

private:
    std::function<void()> open_;
};

}  // namespace varnu

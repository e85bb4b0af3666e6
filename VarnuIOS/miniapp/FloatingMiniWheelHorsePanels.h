#pragma once
// The lucky wheel and the horse race at the floating mini-app's compact table.
// FloatingMiniLuckyPanel: the wheel's terms, the latest result, the prizes, the last error, one
// spin ("单抽") and the two latest batches; more spins, the wheel itself and the history are the
// full sheet's. FloatingMiniHorsePanel: the member's horse (record, balance, three care bars and
// its state), feeding with a chosen feed, walking, joining or creating a player race and the day's
// official race, each with one tap; adopting, reviving and renaming are the full page's. Both
// render what AppModel publishes and act only through it. Main executor only.
#include <memory>
#include <string>

#include "Platform/UI/AppStorage.h"
#include "Platform/UI/View.h"
#include "VarnuIOS/model/portal/PortalHorseSnapshot.h"
#include "VarnuIOS/model/portal/PortalLuckySnapshot.h"

namespace platform {
class UserDefaults;
}

namespace varnu {

class AppModel;

class FloatingMiniLuckyPanel : public platform::ui::View {
public:
    FloatingMiniLuckyPanel(std::shared_ptr<AppModel> model, PortalLuckySnapshot snapshot)
        : model_(std::move(model)), snapshot_(std::move(snapshot)) {}
    platform::ui::Node body() override;

    // The headline of the latest batch: the featured stop's label when there is one (even an
    // empty one), else the last stop's, else "已完成抽奖".
    static std::string resultLabel(const PortalLuckySpinResult& result);
    // The first two batches of `recent`, one summary line each, joined by a line break.
    static std::string recentLines(const PortalLuckySnapshot& snapshot, const std::string& locale);

private:
    std::shared_ptr<AppModel> model_;
    PortalLuckySnapshot snapshot_;
};

class FloatingMiniHorsePanel : public platform::ui::View {
public:
    // `defaults`: where the player race's amount is kept (the standard store when null).
    FloatingMiniHorsePanel(std::shared_ptr<AppModel> model, PortalHorseSnapshot snapshot,
                           platform::UserDefaults* defaults = nullptr)
        : model_(std::move(model)),
          snapshot_(std::move(snapshot)),
          raceAmountText_(this, "varnu.game.horse.playerRaceAmount", "100", defaults) {}
    platform::ui::Node body() override;

    // The horse's name the portal's reader puts in when it sends none: no horse adopted yet.
    static constexpr const char* unadoptedName = "尚未认养";
    // Feeds (walks) left today: max(max(limit, 1) − done, 0).
    static std::int64_t left(std::int64_t limit, std::int64_t done);
    // Whether feeding (walking) may be offered: not busy, a living adopted horse, one left today.
    static bool canCare(const PortalHorseSnapshot& snapshot, bool busy, std::int64_t limit, std::int64_t done);

private:
    std::shared_ptr<AppModel> model_;
    PortalHorseSnapshot snapshot_;
    // The amount typed for a new player race, shared by every panel and kept across launches.
    platform::ui::AppStorage<std::string> raceAmountText_;
};

}  // namespace varnu

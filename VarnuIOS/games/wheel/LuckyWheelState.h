#pragma once
// LuckyWheelState: the state of one opening of the lucky wheel sheet and its operations: the count
// field with its remembered value, the first count, the spin, and the wheel's drive (a free spin
// while a wheel request runs, then one settle per result onto the prize the portal drew). The
// sheet makes one per presentation and keeps it as its state object, so a task started by one
// render outlives the view instance that made it. Everything it shows comes from AppModel (held
// weakly); its times from the model's clock. Main executor only.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Combine/Published.h"
#include "Platform/Concurrency/Task.h"
#include "VarnuIOS/model/portal/PortalLuckyHistory.h"

namespace platform {
class UserDefaults;
}

namespace varnu {

class AppModel;

class LuckyWheelState : public std::enable_shared_from_this<LuckyWheelState> {
public:
    // `defaults` keeps the remembered count (the standard store when null).
    LuckyWheelState(bool prefersFreeSpins, platform::UserDefaults* defaults);

    const bool prefersFreeSpins;
    platform::Published<std::string> countText{std::string("1")};
    platform::Published<bool> countEdited{false};
    platform::Published<double> wheelRotation{0};
    platform::Published<std::string> animatedRequestKey{std::string()};
    platform::Published<std::string> activeAnimationRequestKey{std::string()};
    platform::Published<std::optional<PortalLuckyHistory>> selectedHistory;

    void attach(const std::shared_ptr<AppModel>& app) { app_ = app; }

    // The key of the remembered count: the portal's address and the member's account; none
    // without a profile or for an account id below 1.
    std::optional<std::string> spinCountKey() const;
    std::int64_t requestedCount() const;
    // The count field's setter: marks the field edited and remembers a count within the range.
    void updateCountText(std::string text);
    std::string estimateText() const;
    // Whether the spin button takes a press: no wheel request running and a count in range.
    bool canSpin() const;

    // The sheet's first task: loads the wheel, then offers the first count unless the member has
    // typed one (or the member changed meanwhile).
    platform::Task<void> refreshOnAppear();
    // The spin button: a task of its own (not the sheet's) asks for the count read when it runs.
    void startSpin();

    std::string lastResultRequestKey() const;
    std::string prizeKeySignature() const;
    // Busy flag, last result key and prize keys: the wheel task starts again when it changes.
    std::string wheelTaskID() const;
    platform::Task<void> driveWheel();
    platform::Task<void> spinWhileBusy();
    void settleWheel();
    void finishWheelAnimation(const std::string& requestKey);
    // A settle is running (the page moves the wheel along its curve).
    bool settling() const { return !activeAnimationRequestKey.get().empty(); }

private:
    std::shared_ptr<AppModel> app() const { return app_.lock(); }
    platform::UserDefaults& store() const;

    platform::UserDefaults* defaults_;
    std::weak_ptr<AppModel> app_;
};

}  // namespace varnu

/*
 * Drives one opening of the sheet against the model, which must be attached first; without it no
 * request is sent. Appearing loads the horse, checks the followed round and starts polling, and
 * disappearing stops the polling. Actions that need consent wait in pending until confirmPending
 * spawns perform, while walk and officialJoin go straight through detach. The object must be owned
 * by a shared_ptr, since its tasks keep it alive through shared_from_this.
 */
#include "VarnuIOS/games/horse/HorseSheetState.h"

#include <chrono>

#include "Platform/Concurrency/Sleep.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "VarnuIOS/session/AppModel.h"

namespace varnu {

using platform::Task;

void HorseSheetState::setAdoptionName(std::string text) { adoptionName = horseNameLimited(text); }

void HorseSheetState::setRenameText(std::string text) { renameText = horseNameLimited(text); }

Task<void> HorseSheetState::appear() {
    auto self = shared_from_this();
    auto model = app();
    if (!model) co_return;
    followingSignup = signupRoundID > 0;
    co_await model->refreshHorse();
    // A sheet closed during the load must not start the poller after disappear has stopped it.
    if (platform::isCancelled()) co_return;
    // After a failed load the snapshot may be old, so it is not used to declare the round over.
    if (!model->horseError.get()) {
        std::optional<PortalHorseRace> race;
        if (model->horse.get()) race = model->horse.get()->playerRace;
        updateSignupSettlement(race);
    }
    // The flag is read after the settlement check, so a round found to be over starts the poller
    // with false.
    model->startHorseRacePolling(followingSignup.get());
}

void HorseSheetState::disappear() {
    if (auto model = app()) model->stopHorseRacePolling();
}

void HorseSheetState::updateSignupSettlement(const std::optional<PortalHorseRace>& race) {
    auto model = app();
    if (!followingSignup.get() || !model || model->horseBusy.get() || !model->horse.get() || !race) return;
    auto message = horseSignupSettlement(*race, signupRoundID);
    if (!message) return;
    // Clearing the flag makes later calls return at the guard above, so the settlement is written
    // once here.
    followingSignup = false;
    signupSettlement = std::move(message);
}

void HorseSheetState::consumeRaceResultNotice(const std::optional<std::string>& notice) {
    if (signupRoundID < 1 || !notice) return;
    // The closing colon keeps round 4 from matching a notice for round 41.
    const std::string own = "玩家养马赛 #" + std::to_string(signupRoundID) + "：";
    if (signupSettlement.get() && notice->rfind(own, 0) == 0) signupSettlement = *notice;
    // A sheet that follows no round has returned above and leaves the notice in the model.
    if (auto model = app()) model->horseRaceResultNotice = std::nullopt;
}

Task<void> HorseSheetState::showSettlement() {
    auto self = shared_from_this();
    auto model = app();
    // With no settlement this hides the message at once and the wait is skipped.
    settlementVisible = signupSettlement.get().has_value();
    if (!model || !settlementVisible.get()) co_return;
    try {
        co_await platform::sleepFor(model->clock(), std::chrono::seconds(3));
    } catch (...) {
        co_return;  // a newer message restarted it
    }
    settlementVisible = false;
}

void HorseSheetState::requestRaceConfirmation(std::string action, std::int64_t amount, std::string title) {
    auto model = app();
    pending = horseRaceMutation(std::move(action), amount, std::move(title),
                                model ? model->locale() : std::string("en_US"));
}

void HorseSheetState::confirmPending() {
    auto mutation = pending.get();
    // Cleared before anything is sent, so a second tap finds nothing pending and cannot send the
    // action twice. The local copy above keeps the mutation.
    pending = std::nullopt;
    if (!mutation) return;
    // The task keeps this state until the model's operation returns, whether the sheet is still
    // open or not.
    auto model = app();
    if (!model) return;
    platform::spawn(model->executor(),
                    [self = shared_from_this(), copy = *mutation]() -> Task<void> { co_await self->perform(copy); });
}

Task<void> HorseSheetState::perform(HorsePendingMutation mutation) {
    auto self = shared_from_this();
    auto model = app();
    if (!model) co_return;
    // Race actions carry only their amount and care actions only their value, so the cost shown
    // for feeding or renaming is not sent.
    if (mutation.target == HorseMutationTarget::race) {
        co_await model->horseRaceAction(mutation.action, mutation.amount);
    } else {
        co_await model->horseAction(mutation.action, mutation.value);
    }
}

void HorseSheetState::walk() {
    detach([](std::shared_ptr<AppModel> model) -> Task<void> { co_await model->horseAction("walk", ""); });
}

void HorseSheetState::officialJoin() {
    detach([](std::shared_ptr<AppModel> model) -> Task<void> { co_await model->horseRaceAction("official_join", 0); });
}

// Runs `body` with the model in a task of its own on the model's executor: it is not the sheet's,
// so closing the sheet does not stop an action the member sent.
void HorseSheetState::detach(std::function<Task<void>(std::shared_ptr<AppModel>)> body) {
    auto model = app();
    if (!model) return;
    // The task holds the model strongly but not this state, unlike the one in confirmPending.
    platform::spawn(model->executor(), [model, body = std::move(body)]() -> Task<void> { co_await body(model); });
}

}  // namespace varnu

#pragma once
// HorseSheetState: the state of one opening of the horse sheet and its operations: the following
// of a round signed up for from the chat, the three text fields, the action awaiting confirmation
// and its dispatch, the race result notice, and the appearance and disappearance of the sheet
// (the first load and the model's race poller). The sheet keeps one per presentation as its state
// object, so a confirmed action outlives the sheet that asked for it. Everything comes from
// AppModel (held weakly). Main executor only.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Combine/Published.h"
#include "Platform/Concurrency/Task.h"
#include "VarnuIOS/games/horse/HorseSheetRules.h"
#include "VarnuIOS/look/ShownMessage.h"

namespace varnu {

class AppModel;

class HorseSheetState : public std::enable_shared_from_this<HorseSheetState> {
public:
    explicit HorseSheetState(std::int64_t signupRoundID) : signupRoundID(signupRoundID) {}

    const std::int64_t signupRoundID;
    platform::Published<bool> followingSignup{false};
    platform::Published<std::optional<std::string>> signupSettlement;
    platform::Published<bool> settlementVisible{false};
    platform::Published<std::string> adoptionName{std::string()};
    platform::Published<std::string> renameText{std::string()};
    platform::Published<std::string> raceAmountText{std::string("100")};
    platform::Published<std::optional<HorsePendingMutation>> pending;
    // The width of the sheet's page as the page measures it (0 until it has): a phone's leaves the
    // care card's counts and walk button no room for one line.
    platform::Published<double> pageWidth{0.0};
    // The error card's text as the last render showed it: a new refusal is brought into view, since
    // the card stands at the page's top, far above the buttons that cause it. Not published: the
    // render that reads it writes it.
    ShownMessage<std::string> errorShown;

    void attach(const std::shared_ptr<AppModel>& app) { app_ = app; }

    // The field setters: a name keeps its first 12 characters.
    void setAdoptionName(std::string text);
    void setRenameText(std::string text);
    std::int64_t raceAmount() const { return horseRaceAmount(raceAmountText.get()); }

    // The appearance task: the first load, the following check and the race poller (updating the
    // horse while a round is followed).
    platform::Task<void> appear();
    void disappear();
    // Ends the following once the player race shows the followed round over (not while a horse
    // request runs: the sheet asks again when it ends).
    void updateSignupSettlement(const std::optional<PortalHorseRace>& race);
    // A sheet following a round takes over the race notice: its own round's replaces the
    // settlement message, any other is dropped.
    void consumeRaceResultNotice(const std::optional<std::string>& notice);
    // The settlement message shows for 3 s after each change.
    platform::Task<void> showSettlement();

    void request(HorsePendingMutation mutation) { pending = std::move(mutation); }
    void requestRaceConfirmation(std::string action, std::int64_t amount, std::string title);
    // The dialog's buttons: "确认" closes it and sends the mutation in a task of its own.
    void confirmPending();
    void cancelPending() { pending = std::nullopt; }
    platform::Task<void> perform(HorsePendingMutation mutation);
    // Sent at once, without a dialog.
    void walk();
    void officialJoin();

private:
    std::shared_ptr<AppModel> app() const { return app_.lock(); }
    void detach(std::function<platform::Task<void>(std::shared_ptr<AppModel>)> body);
    std::weak_ptr<AppModel> app_;
};

}  // namespace varnu

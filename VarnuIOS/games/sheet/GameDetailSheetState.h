#pragma once
// GameDetailSheetState: the state of one card game's detail sheet and the sheet's operations on it
// (table actions and confirmations, the automatic sign-up form and entry, the settlement flow, the
// remembered amount, the tasks' bodies). The sheet makes one per presentation and keeps it as its
// state object, so actions and tasks started by one render outlive the view instance that made
// them; every write of a published field renders the sheet again. It reads and sends everything
// through AppModel (held weakly: a closed sheet's task that ends late finds no model and stops).
// Main executor only.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Combine/Published.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/UI/EnvironmentValues.h"
#include "VarnuIOS/games/model/GameActionConfirmation.h"
#include "VarnuIOS/games/sheet/GameSheetRules.h"
#include "VarnuIOS/model/portal/PortalGameHistoryEntry.h"
#include "VarnuIOS/model/portal/PortalGameKind.h"
#include "VarnuIOS/model/portal/PortalGameSnapshot.h"

namespace platform {
class UserDefaults;
}

namespace varnu {

class AppModel;
class GameChatModel;
struct PortalGameEmote;
struct SignupSettlementState;

class GameDetailSheetState : public std::enable_shared_from_this<GameDetailSheetState> {
public:
    struct Inputs {
        PortalGameKind kind = PortalGameKind::zhajinhua;
        std::int64_t initialRoundID = 0;  // raised to 0 when negative
        bool autoJoin = false;
        bool returnAfterSignup = false;
    };
    // `defaults` keeps the remembered amounts (the standard store when null).
    GameDetailSheetState(Inputs inputs, std::weak_ptr<AppModel> app, platform::UserDefaults* defaults);

    const PortalGameKind kind;
    const std::int64_t initialRoundID;
    const bool autoJoin;
    const bool returnAfterSignup;

    platform::Published<std::optional<std::string>> signupSettlement;
    platform::Published<std::string> amountText{std::string()};
    platform::Published<std::int64_t> focusedRoundID{0};
    platform::Published<std::optional<GameActionConfirmation>> confirmation;
    platform::Published<bool> tableOpen{false};
    platform::Published<bool> autoSignupEnabled{false};
    platform::Published<std::string> autoSignupMinText{std::string()};
    platform::Published<std::string> autoSignupMaxText{std::string()};
    platform::Published<std::string> autoSignupRoundsText{std::string("5")};
    platform::Published<bool> autoSignupLoaded{false};
    platform::Published<bool> confirmAutoSignup{false};
    platform::Published<std::string> autoSignupError{std::string()};
    platform::Published<std::optional<PortalGameHistoryEntry>> settlementEntry;
    platform::Published<std::int64_t> observedRoundID{0};
    std::string shownSettlementID;
    bool autoJoinCompleted = false;
    platform::Published<bool> autoSignupEntryPending{false};
    // The zhajinhua fold's first tap: the round it was armed for (`zhajinhuaFoldArmed` tells an arm
    // at round 0 from none).
    platform::Published<std::int64_t> zhajinhuaFoldConfirmationRoundID{0};
    platform::Published<bool> zhajinhuaFoldArmed{false};
    // How often the member went back from an open table: the first fetches do not open the table
    // again once he did.
    int backsFromTable = 0;
    bool appeared = false;

    std::shared_ptr<AppModel> app() const { return app_.lock(); }
    // The sheet hands in its model with its first body (the environment is not there before).
    void attach(const std::shared_ptr<AppModel>& app) {
        if (app_.expired()) app_ = app;
    }
    std::shared_ptr<GameChatModel> gameChat;

    // ---- computed values
    std::optional<PortalGameSnapshot> lobbySnapshot() const;
    std::int64_t enteredAmount() const;
    std::int64_t activeRoundID() const;
    std::int64_t displayedRoundID(const PortalGameSnapshot& snapshot) const;
    std::optional<PortalGameTable> tableForActions(const PortalGameSnapshot& snapshot) const;
    ZhajinhuaFoldArm foldArm() const { return {zhajinhuaFoldArmed.get(), zhajinhuaFoldConfirmationRoundID.get()}; }
    AutoSignupForm autoSignupForm() const;
    std::string autoSignupConfirmationMessage() const;
    std::string amountStorageKey() const;
    std::string tableStateKey() const;
    // Keys the sign-up's result by its readiness, never by the kind's loading flag, which comes
    // and goes with each poll.
    std::string settlementKey() const;
    // The sign-up's result can be taken now: the sheet follows its signed-up round, the snapshot
    // has it over, and no load of the kind runs or failed.
    bool signupResultReady() const;
    // It could but for a load of the kind that runs or failed: the sheet hears the loads then.
    bool signupResultAwaitsLoad() const;
    std::string autoSignupFormKey() const;
    std::string autoEntryKey() const;
    std::string gameChannelKey(bool chatOpen) const;

    // ---- table actions and confirmations
    void perform(const PortalGameAction& action, const PortalGameSnapshot& snapshot);
    void requestAction(const std::string& key, std::int64_t amount, std::int64_t roundID);
    // The confirmation alert's "确认": runs the stored action; "取消" only clears it.
    void confirmPending();
    void cancelPending();
    void openTable(const PortalGameTable& table, bool join);
    void joinTable(const PortalGameTable& table);
    void createTable();
    platform::Task<void> runTableAction(std::string key, std::int64_t amount, std::int64_t roundID);

    // ---- automatic sign-up and amounts
    void requestAutoSignupConfirmation(const PortalGameSnapshot& snapshot);
    void saveAutoSignup();
    void loadAutoSignupForm();
    platform::Task<void> followAutoEntry();
    void rememberAmount(const std::string& text);
    void fillRememberedAmount();

    // ---- settlement
    void runSettlementCheck();
    void checkSettlement(const std::optional<PortalGameSnapshot>& snapshot);
    bool updateSignupSettlement();
    void updateSignupSettlementOrCheck();
    void dismissSettlement(const PortalGameHistoryEntry& entry);
    platform::Task<void> followNextRound(std::int64_t settledRound);

    // ---- tasks and small actions
    platform::Task<void> prepareOnAppear();
    // The poll, restarted with the scene phase: while `scene` is active, one refresh of the kind
    // 1.5 s after the end of the last (never two at once); in any other phase it ends at once.
    platform::Task<void> pollWhileActive(platform::ui::ScenePhase scene);
    // The table's chat while the scene is active, the dock open and a snapshot there.
    platform::Task<void> runGameChat(platform::ui::ScenePhase scene, bool chatOpen);
    // The sheet went away: the chat loop ends and leaves its room (not kept).
    void stopGameChat();
    void goBack(const std::function<void()>& dismiss);
    void sendEmote(const PortalGameEmote& emote, const PortalGameSnapshot& snapshot);

private:
    // Starts `body` on the main executor, not kept: it runs to its end when the sheet closes.
    void detach(platform::Task<void> body);
    SignupSettlementState signupSettlementState() const;
    std::string locale() const;

    std::weak_ptr<AppModel> app_;
    platform::UserDefaults* defaults_;
};

}  // namespace varnu

#pragma once
// AppModel: the app-wide model of the community session. It knows whether a member is signed in
// (the phase), who (the portal profile), holds the sign-in form, the wallet preview, the lobby
// chat and the game lobby, and owns the portal client the screens use and the lottery list. One
// instance for the life of the root view, handed to every screen as an environment object.
//
// Confined to its executor (the main executor in the app): operations and the tasks it starts run
// there, and published fields are written only there. Operations never throw: a success lands in
// `noticeMessage`, a failure in `errorMessage` (a cancelled call shows nothing; an expired login
// returns to sign-in). Long work (the launch restore, the Telegram poll, game loads) runs as tasks
// kept in fields; the Telegram poll and game loads hold the model weakly. Made with make(), which
// starts the launch restore.
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Platform/Combine/AnyCancellable.h"
#include "Platform/Combine/ModelAction.h"
#include "Platform/Combine/Published.h"
#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/Date.h"
#include "Platform/Foundation/UUID.h"
#include "VarnuIOS/model/chat/ChatOutgoingMedia.h"
#include "VarnuIOS/model/chat/PortalChatMessage.h"
#include "VarnuIOS/model/chat/PortalChatRandomDrop.h"
#include "VarnuIOS/model/chat/PortalChatSendResult.h"
#include "VarnuIOS/model/chat/PortalChatSnapshot.h"
#include "VarnuIOS/model/portal/PortalGameKind.h"
#include "VarnuIOS/model/portal/PortalGameSnapshot.h"
#include "VarnuIOS/model/portal/PortalHorseSnapshot.h"
#include "VarnuIOS/model/portal/PortalLeaderboardSnapshot.h"
#include "VarnuIOS/model/portal/PortalLuckySnapshot.h"
#include "VarnuIOS/model/portal/PortalProfile.h"
#include "VarnuIOS/model/portal/PortalTransferPreview.h"
#include "VarnuIOS/model/portal/TelegramChallenge.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/session/AppModelServices.h"
#include "VarnuIOS/session/AppPhase.h"
#include "VarnuIOS/session/AuthenticationStep.h"
#include "VarnuIOS/session/lottery/LotteryModel.h"

namespace platform {
class Clock;
class Executor;
class NotificationCenter;
class UserDefaults;
}  // namespace platform

namespace varnu {

class PortalChatTimelineStore;

class AppModel : public std::enable_shared_from_this<AppModel> {
public:
    static constexpr std::string_view authExpiredMessage = "登录状态已失效，请重新验证 Varnu UID";

    // Makes the model, subscribes it to the chat timeline and starts the launch restore on its
    // executor (the restore task holds the model until it ends).
    static std::shared_ptr<AppModel> make(std::shared_ptr<PortalClient> client, AppModelServices services = {});
    ~AppModel();
    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    // ---- session ---------------------------------------------------------------------------
    platform::Published<AppPhase> phase{AppPhase::loading};
    platform::Published<std::optional<PortalProfile>> profile;  // write through setProfile()
    platform::Published<AuthenticationStep> authenticationStep{AuthenticationStep::uid};
    platform::Published<std::string> uidInput;
    platform::Published<std::string> codeInput;
    platform::Published<bool> busy{false};
    platform::Published<std::string> loginHint;
    platform::Published<std::optional<TelegramChallenge>> telegramChallenge;
    platform::Published<std::optional<std::string>> errorMessage;
    platform::Published<std::optional<std::string>> noticeMessage;
    // Whether `errorMessage` holds a failure of the chat room's own acts (its refreshes, a line, a
    // "/red" command or a picture sent) that nothing has written over since: the room's line over
    // its composer says only those, never another screen's refusal as if a draft had failed. The
    // flag changes with the write of the error line, so a view observing that reads it in step.
    bool errorLineIsChatRooms() const { return errorLineFromChatRoom_ && errorMessage.get().has_value(); }
    LotteryModel lottery;

    // ---- lobby chat (written by the chat room's operations) ---------------------------------
    platform::Published<PortalChatSnapshot> chat{PortalChatSnapshot::empty()};
    platform::Published<bool> chatHasLoaded{false};
    platform::Published<bool> chatLoadFailed{false};
    platform::Published<std::string> chatDraft;
    platform::Published<std::optional<PortalChatMessage>> chatReplyTarget;
    platform::Published<bool> chatRefreshing{false};
    platform::Published<bool> chatSending{false};
    platform::Published<std::optional<PortalChatRandomDrop>> randomDropNotice;
    platform::Published<std::optional<PortalTransferPreview>> transferPreview;

    // ---- games ------------------------------------------------------------------------------
    platform::Published<std::map<PortalGameKind, PortalGameSnapshot>> gameLobby;
    platform::Published<bool> gameLobbyBusy{false};
    platform::Published<std::set<PortalGameKind>> gameLoading;
    platform::Published<std::map<PortalGameKind, std::string>> gameLoadErrors;
    platform::Published<bool> gameActionBusy{false};
    // The lobby-wide error line: "游戏大厅同步失败：" and the first card game's message when a lobby
    // refresh could read none of the card games; cleared when one of them loads, when the login
    // expires and when another member signs in.
    platform::Published<std::optional<std::string>> gameLobbyError;
    platform::Published<PortalLeaderboardSnapshot> leaderboards;
    platform::Published<bool> chatSignupGameOpen{false};
    // How many games the lobby opened as sheets are on screen (the stable, the wheel, the forum
    // dice): each shows the drop notice itself, and the shell's own would peek out beside it.
    platform::Published<int> gameSheetsOverShell{0};
    platform::Published<platform::UUID> chatScrollRequest;

    // ---- lucky wheel and horse race (AppModel+Lucky.cpp, AppModel+Horse.cpp) ---------------------
    platform::Published<std::optional<PortalLuckySnapshot>> lucky;
    platform::Published<bool> luckyBusy{false};  // a wheel request is outstanding (one at a time)
    platform::Published<std::optional<std::string>> luckyError;
    platform::Published<std::optional<PortalHorseSnapshot>> horse;
    platform::Published<bool> horseBusy{false};  // a horse refresh or action (never a poll) is in flight
    platform::Published<std::optional<std::string>> horseError;
    // A race settlement the poller saw, waiting to be shown; the screen clears it.
    platform::Published<std::optional<std::string>> horseRaceResultNotice;

    // ---- plain fields -------------------------------------------------------------------------
    std::int64_t chatLobbyCursor = 0;
    platform::Date chatLastFullRefresh = platform::Date::distantPast();
    std::set<std::string> handledRandomDropEventKeys;
    bool gameRequestInFlight = false;
    // Game requests waiting at the request gate for a load or another request to end (tests wait
    // for none).
    int gameGateWaiters = 0;
    // The request keys of money actions sent and not answered by the portal (a lost reply, a
    // transport failure, a 5xx), by what was pressed: the same press again is sent with the same key,
    // so the portal applies it at most once. An answer (success or refusal) settles the key.
    std::map<std::string, std::string> pendingGameRequestKeys;
    bool chatRefreshInFlight = false;  // a lobby refresh is between its start and its end
    bool chatSendInFlight = false;     // a lobby send or "/red" command is between its start and end

    const std::shared_ptr<PortalClient>& client() const { return client_; }
    // The chat timeline the model merges into (the game chats of the screens merge into it too).
    const std::shared_ptr<PortalChatTimelineStore>& chatTimeline() const { return timeline_; }
    platform::Executor& executor() const { return *executor_; }
    // Where the chat's "/lottery" and the lottery screens post and observe (the services' centre,
    // else the default one).
    platform::NotificationCenter& notificationCenter() const;
    // The settings store of the model's stored state (the services' one, else the standard one).
    platform::UserDefaults& defaults() const;
    platform::Clock& clock() const { return *clock_; }
    // The running Telegram confirmation poll (empty handle when none was started).
    const platform::TaskHandle<void>& telegramPollingTask() const { return telegramPollingTask_; }

    // ---- session operations (AppModel.cpp) ------------------------------------------------
    // The launch restore: the portal session's profile signs in; any failure shows the sign-in
    // screen without a message.
    platform::Task<void> restoreSession();
    // Makes `profile` the signed-in member, schedules the background refresh, resets the form and
    // ends a Telegram poll still running (its late answer must not sign in again).
    void completeSignIn(PortalProfile profile, std::optional<std::string> notice);
    // True (and back to sign-in with authExpiredMessage) when the error says the login expired.
    bool handleAuthExpiry(const std::exception_ptr& error);
    // Signs out at the portal and clears the session state; never fails.
    platform::Task<void> logout();
    // Writes `profile` (a profile known now, newer than any read still on its way) and runs the
    // change-of-member rules.
    void setProfile(std::optional<PortalProfile> value);

    // ---- sign-in (AppModel+SignIn.cpp) ----------------------------------------------------
    void setUIDInput(std::string_view text);   // numeric characters only
    void setCodeInput(std::string_view text);  // numeric characters only, at most 6
    platform::Task<void> sendLoginCode();
    platform::Task<void> verifyLoginCode();
    void resetLoginForm();
    platform::Task<void> startTelegramLogin();
    void startTelegramPolling(TelegramChallenge challenge);

    // ---- wallet (AppModel+Wallet.cpp) -----------------------------------------------------
    platform::Task<void> refreshProfile(bool silently);
    // Loads the wallet; shows nothing and, on failure, keeps the current profile.
    platform::Task<void> refreshProfileQuietly();
    platform::Task<void> refreshSessionProfile();
    std::string balanceText() const;  // "—" without a profile
    // An amount with the digit grouping of the model's locale.
    std::string formatAmount(std::int64_t amount) const;
    // The locale of the model's amounts (the services' one, else the current locale).
    std::string locale() const;
    platform::Task<void> dailyCheckIn();
    platform::Task<void> exchange(std::string direction, std::string amount);
    platform::Task<void> previewTransfer(std::string uid, std::string amount);
    platform::Task<void> confirmTransfer();

    // ---- games (AppModel+Games.cpp) ---------------------------------------------------------
    platform::Task<void> refreshGameLobby();
    platform::Task<void> refreshGame(PortalGameKind kind);
    platform::Task<void> refreshGameRound(PortalGameKind kind, std::int64_t roundID);
    platform::Task<bool> startOrJoinTable(PortalGameKind kind, std::string action, std::int64_t amount, std::int64_t roundID);
    platform::Task<void> saveAutoSignup(PortalGameKind kind, bool enabled, std::int64_t minAmount, std::int64_t maxAmount,
                                        int rounds);
    platform::Task<void> saveAutoStart(PortalGameKind kind, bool enabled, std::int64_t amount, int rounds);
    // Shows a random drop once per event key; true when it is shown now.
    bool presentRandomDrop(const std::optional<PortalChatRandomDrop>& drop);
    // Clears the notice only while the shown one carries `eventKey`.
    void dismissRandomDropNotice(std::string_view eventKey);

    // ---- lucky wheel (AppModel+Lucky.cpp) ---------------------------------------------------------
    // Loads the wheel; a reply without a result keeps the last batch's. Dropped while luckyBusy.
    platform::Task<void> refreshLucky();
    // Asks the portal to draw `count` spins (1 to the state's maximum, else luckyError and nothing
    // sent); dropped while luckyBusy or before any state. A batch whose answer was lost is sent
    // again with the same request key when the member asks for the same count.
    platform::Task<void> spinLucky(std::int64_t count);

    // ---- horse race (AppModel+Horse.cpp) ----------------------------------------------------------
    // Loads the horse state; dropped while horseBusy.
    platform::Task<void> refreshHorse();
    // A care action ("adopt", "feed", "walk", "revive", "rename") with its value, trimmed; names
    // of 2 to 12 characters and a fodder are checked first. Dropped while another care or race
    // action of the member is on its way (a double click's second press comes before the window
    // draws the controls disabled: a second feed or walk).
    platform::Task<void> horseAction(std::string action, std::string value);
    // A race action ("start" at 100 silver or more, then joined; "join", "official_join",
    // "official_leave"); dropped as a care action is.
    platform::Task<void> horseRaceAction(std::string action, std::int64_t amount);
    // (Re)starts the race poller: every 5 s the state is read, results of joined races raise
    // horseRaceResultNotice once; with `updatesHorse` the reply also becomes `horse` (not while
    // horseBusy, and whenever there is no state yet).
    void startHorseRacePolling(bool updatesHorse);
    void stopHorseRacePolling();
    const platform::TaskHandle<void>& horseRacePollingTask() const { return horseRacePollingTask_; }
    const std::string& horseRaceLastResultKey() const { return horseRaceLastResultKey_; }

    // ---- lobby chat (AppModel+Chat.cpp) ------------------------------------------------------
    // The public room's messages every time (waitMs 0, limit 80) into the shared timeline; `after`
    // only says whether the caller shows anything (0: nothing yet, a full read). Full when the
    // caller shows nothing or the last full read is 30 s old, else after chatLobbyCursor. A call
    // while one runs does nothing. Answers for another account or of a cancelled task are dropped.
    platform::Task<void> refreshChat(std::int64_t after, bool showsProgress);
    // Sends the trimmed draft (with the reply target's game room), or runs "/lottery" (posts
    // "varnu.openLottery") and "/red" (handleRedPacketCommand). A failed send keeps the draft.
    platform::Task<void> sendChatDraft();
    // The same for the draft as it stood at the press: keys typed after it (the window may hand
    // them over before the send's task runs) are not sent, and stay in the draft once it is sent.
    platform::Task<void> sendChatDraft(std::string pressed);
    // Merges a send's snapshot, asks the timeline to scroll, shows the drop once and the transfer's
    // message, and re-reads the wallet after a transfer or a drop.
    platform::Task<void> applyChatSendResult(PortalChatSendResult result);
    // Posts a media marker with its own request key (to the reply's game room or the lobby); true
    // when the portal took it and its answer was applied. Never throws.
    platform::Task<bool> sendChatMedia(ChatOutgoingMedia media);
    // Creates a red packet from a "/red" command; true when the portal accepted it.
    // The request is stored under redPacketCreationKey() until the portal's answer is definitive.
    platform::Task<bool> handleRedPacketCommand(std::string text);
    // "varnu.red.create." + the portal's base URL + "." + the member's uid (0 without a profile).
    std::string redPacketCreationKey() const;

    // "+5" and "5" read as 5; anything but an optional sign and ASCII digits is no number.
    static std::optional<std::int64_t> parseWholeNumber(std::string_view text);

private:
    AppModel(std::shared_ptr<PortalClient> client, AppModelServices services);
    void followChatTimeline();
    void resetLobbyChat();
    // Runs a table or settings action: gameActionBusy (through gameAction_) and
    // gameRequestInFlight are up while it runs, until a change of member takes both down.
    platform::Task<bool> runGameAction(
        std::function<platform::Task<void>()> body,
        platform::ModelAction::ErrorLine errorLine = platform::ModelAction::ErrorLine::cleared);
    // The request key of a money operation (`what` names it: direction and amount, or the
    // transfer's token): the key of the last attempt while that one's outcome is unknown (a lost
    // or unreadable reply, a 5xx, a cancelled wait), so the portal carries the operation out at
    // most once; a fresh one for anything else. settlingRequestKey forgets it (success, or a
    // refusal the portal answered: portalAnswered).
    std::string requestKeyFor(std::optional<std::pair<std::string, std::string>>& pending, const std::string& what);
    template <class Body>
    platform::Task<void> settlingRequestKey(std::optional<std::pair<std::string, std::string>>& pending, Body& body);
    static platform::Task<void> pollTelegramLogin(std::weak_ptr<AppModel> weak, TelegramChallenge challenge);
    static platform::Task<void> loadGameSnapshot(std::weak_ptr<AppModel> weak, PortalGameKind kind,
                                                 std::optional<std::int64_t> uid);
    static platform::Task<void> runLobbyRefresh(std::weak_ptr<AppModel> weak);
    // Waits while a game load or another game request runs; false when the wait was cancelled or
    // the member changed meanwhile (the press is then dropped).
    platform::Task<bool> passActionGate();
    // The gate of a member's press (a table action, an auto setting): false at once while another
    // press of the same member waits at the gate. A double click's two presses come before the
    // window draws the buttons disabled; behind a load both would wait, and the second would go
    // once the first had ended (a second table, a second join).
    platform::Task<bool> passPressGate();
    platform::Task<bool> passLoadGate();

    std::shared_ptr<PortalClient> client_;
    platform::Executor* executor_;
    platform::Clock* clock_;
    AppModelServices services_;
    std::shared_ptr<PortalChatTimelineStore> timeline_;
    platform::AnyCancellable chatTimelineCancellable_;
    // Whose failure the error line holds, when nothing has written it since: that operation's next
    // success takes it away (a failure of anything else stays until it is replaced). The lobby
    // refresh's goes with the room's next answer, a failed profile read's (a pull on the wallet, its
    // refresh button) with the next read that answers, so fresh figures never stand beside "cannot
    // connect", and a message that could not be sent with the next message that goes.
    enum class ErrorLineOwner { other, chatRefresh, profileRead, chatSend };
    ErrorLineOwner errorLineOwner_ = ErrorLineOwner::other;
    // Writes `text` on the error line as `owner`'s failure.
    void showOwnError(ErrorLineOwner owner, std::string text);
    // Clears the error line when it still holds `owner`'s failure.
    void clearOwnError(ErrorLineOwner owner);
    // The error line holds a failure of the chat room's own refreshes or sends, and nothing wrote it
    // since.
    bool errorLineFromChatRoom_ = false;
    platform::AnyCancellable errorLineWatch_;
    // The order of profile reads. A read answers the profile as the portal saw it when the read
    // began: one begun before the profile shown now was set (a movement's own answer, a read begun
    // later that answered first, a sign-out) carries an older balance and is dropped.
    std::uint64_t profileReadsBegun_ = 0;
    std::uint64_t profileShownSince_ = 0;
    std::uint64_t beginProfileRead() { return ++profileReadsBegun_; }
    // Shows what the read of `ticket` answered unless a newer profile is shown; true when shown.
    bool applyReadProfile(std::uint64_t ticket, PortalProfile read);
    void assignProfile(std::optional<PortalProfile> value);
    std::optional<std::pair<std::string, std::string>> pendingExchangeKey_;   // (what, key)
    std::optional<std::pair<std::string, std::string>> pendingTransferKey_;
    // The lobby line sent and not answered, by its text and the message it answers: sent again
    // unchanged (after a timeout the portal may have posted it) it carries the same key, and the
    // portal posts it at most once. An answer, or a refusal of the portal (portalAnswered), settles it.
    std::optional<std::pair<std::string, std::string>> pendingChatTextKey_;
    platform::TaskHandle<void> telegramPollingTask_;
    platform::TaskHandle<void> horseRacePollingTask_;
    std::string horseRaceLastResultKey_;
    // Request keys of wheel batches and horse mutations sent and not answered, by press (the same
    // rule as pendingGameRequestKeys).
    std::map<std::string, std::string> pendingPlayKeys_;
    // The member generation of the press waiting at the action gate, and of the horse care or race
    // action on its way (none: no such press). A press of the member signed in now that comes
    // meanwhile is dropped; one of a member who has left holds back nothing.
    std::optional<std::uint64_t> gamePressWaitingOf_;
    std::optional<std::uint64_t> horseMutationOf_;
    // The account whose presses the pending keys above, and whose game state, belong to.
    std::optional<std::int64_t> pendingKeysOwner_;
    // Counts the changes of the signed-in account (sign-in, sign-out, another member). An answer
    // to a request of one account that comes after such a change is no answer for the screens of
    // the next: forSameMember() turns it into a cancellation, which shows and changes nothing.
    std::uint64_t memberGeneration_ = 0;
    // The timeline generation of the lobby refresh that chatRefreshInFlight stands for: one of a
    // previous member (the generation changed since it began) holds back no refresh of the next,
    // and its end leaves the flags of the next one's alone.
    platform::UUID chatRefreshGeneration_;
    // The same for the send that chatSendInFlight stands for.
    platform::UUID chatSendGeneration_;
    // The wheel's and the horse's requests end alike: a failure goes on the game's own line (an
    // ended session's also back to sign-in), a cancelled request (also one answered after the member
    // changed) shows nothing, and the busy flag comes down only for the member who raised it (a
    // change of member took it down already, and it may be up for the next member now).
    void showPlayFailure(platform::Published<std::optional<std::string>>& line, const std::exception_ptr& error);
    void endPlayRequest(platform::Published<bool>& busy, std::uint64_t generation);
    // Runs a portal request of the member signed in now: its answer (a success or a failure) comes
    // back as a cancellation when another account has signed in or out meanwhile.
    template <class T>
    platform::Task<T> forSameMember(platform::Task<T> request);
    static platform::Task<void> pollHorseRaces(std::weak_ptr<AppModel> weak, bool updatesHorse, bool known);
    platform::TaskHandle<void> gameLobbyRefreshTask_;
    std::map<PortalGameKind, platform::TaskHandle<void>> gameRefreshTasks_;
    // The member's actions: sign-in and wallet under `busy`, games under `gameActionBusy`. A
    // cancelled action shows nothing; an expired login returns to sign-in; any other failure
    // shows its text in `errorMessage`.
    platform::ModelAction accountAction_{busy, errorMessage,
                                         [this](const std::exception_ptr& e) { return handleAuthExpiry(e); }};
    platform::ModelAction gameAction_{gameActionBusy, errorMessage,
                                      [this](const std::exception_ptr& e) { return handleAuthExpiry(e); }};
};

template <class T>
platform::Task<T> AppModel::forSameMember(platform::Task<T> request) {
    const std::uint64_t generation = memberGeneration_;
    std::optional<T> answer;
    std::exception_ptr failure;
    try {
        answer = co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    // Its success would put the account that asked back on the screens, its refusal (an ended
    // session's 401) would sign the next member out.
    if (generation != memberGeneration_) throw platform::CancellationError();
    if (failure) std::rethrow_exception(failure);
    co_return std::move(*answer);
}

}  // namespace varnu

#pragma once
// TexasGameModel: the member's view of the portal's Texas hold'em table. The table screen and the
// lobby panel each own one and run it (run()) while they are shown in an active scene: it polls the
// table one second after the previous poll ended (never while an action is being sent), counts down
// to the server's deadline on every tick and reloads the Texas leaderboard every 30th tick. Dealing,
// hand evaluation and settlement are the portal's; the model reads its replies (apply()) and works
// out from two replies in a row which seat has just acted, shown as a bubble over that seat.
//
// Money safety: an action or emote is written to the settings (under the member's and the portal's
// key) before it is posted, with a request key of its own; until the portal confirms it or refuses
// it outright it stays pending, a different action is refused, and the same action is only ever
// resent unchanged, with the same key, so that the portal can recognise a repeat. Nothing is resent
// by itself. A generation counter drops a poll's reply that an action overtook.
//
// Main executor only (the portal calls hop to the client's executor). Made with make(); the
// operations keep the model alive while they run.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Combine/Published.h"
#include "Platform/Concurrency/Task.h"
#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/JSON.h"
#include "VarnuIOS/model/portal/PortalGameCard.h"
#include "VarnuIOS/model/portal/PortalGameHistoryEntry.h"
#include "VarnuIOS/model/portal/PortalGameSnapshot.h"
#include "VarnuIOS/model/portal/PortalLeaderboardPair.h"

namespace platform {
class Clock;
class UserDefaults;
}  // namespace platform

namespace varnu {

class PortalClient;

// An action the portal offers the member now: its key and its caption.
struct TexasAction {
    std::string id;
    std::string label;
    bool operator==(const TexasAction&) const = default;
};

// An action or emote whose outcome the portal has not confirmed yet.
struct TexasPendingAction {
    std::string action;  // a table action key, or "emote:" + the emote key
    std::int64_t amount = 0;
    std::int64_t roundId = 0;
    std::string requestKey;
    bool operator==(const TexasPendingAction&) const = default;

    // {"action","amount","roundId","requestKey"}.
    platform::JSON json() const;
    // All four keys with their types, else none.
    static std::optional<TexasPendingAction> fromJSON(const platform::JSON& object);
    static std::optional<TexasPendingAction> decode(const platform::Data& bytes);
};

class TexasGameModel : public std::enable_shared_from_this<TexasGameModel> {
public:
    static constexpr const char* tablePath = "/api/portal/texas";
    static constexpr const char* leaderboardsPath = "/api/portal/texas/leaderboards";
    static constexpr const char* actionPath = "/api/portal/texas/action";
    static constexpr int leaderboardEveryTicks = 30;

    struct Services {
        platform::Clock* clock = nullptr;            // null: the system clock
        platform::UserDefaults* defaults = nullptr;  // null: the standard store
    };
    static std::shared_ptr<TexasGameModel> make(Services services);
    static std::shared_ptr<TexasGameModel> make() { return make(Services{}); }
    TexasGameModel(const TexasGameModel&) = delete;
    TexasGameModel& operator=(const TexasGameModel&) = delete;

    platform::Published<std::optional<PortalGameSnapshot>> snapshot;
    platform::Published<std::vector<PortalGameCard>> communityCards;
    platform::Published<std::optional<std::string>> actionBubblePlayerID;
    platform::Published<std::string> actionBubbleText;
    std::map<std::string, std::int64_t> previousStreetBets;
    platform::Published<std::vector<TexasAction>> actions;
    platform::Published<std::vector<PortalGameHistoryEntry>> history;
    platform::Published<PortalLeaderboardPair> leaderboard;
    platform::Published<std::string> leaderboardError;
    platform::Published<std::string> rules;
    platform::Published<std::string> blinds;
    platform::Published<std::string> message;
    platform::Published<bool> emoteBusy{false};
    platform::Published<std::string> emoteMessage;
    std::optional<TexasPendingAction> pendingEmote;
    platform::Published<bool> busy{false};
    platform::Published<std::int64_t> remainingSeconds{0};
    platform::Published<std::optional<TexasPendingAction>> pending;
    std::shared_ptr<PortalClient> client;
    std::string storageKey;
    std::int64_t clockOffset = 0;  // server time minus device time, milliseconds
    std::int64_t generation = 0;

    // "varnu.texas.pending." + the base URL's absolute text + "." + the uid.
    static std::string storageKeyFor(const PortalClient& client, std::int64_t uid);

    // The model's life for the member `uid` on `client`: returns when its task is cancelled.
    platform::Task<void> run(std::shared_ptr<PortalClient> client, std::int64_t uid);
    // Adopts the client and the member's key: a new key drops the snapshot and the message and
    // loads that member's pending action and emote. run() begins with it.
    void attach(std::shared_ptr<PortalClient> client, std::int64_t uid);
    // One tick of the countdown: whole seconds to the snapshot's deadline on the server's clock.
    void updateCountdown();
    // One poll of the table.
    platform::Task<void> refresh();
    // One load of the Texas leaderboard.
    platform::Task<void> refreshLeaderboard();
    // Sends a table action; true only when the portal confirmed it. With `skipsRoundCheck` a new
    // action goes to the given round when it is 1 or more (the round the member saw), else to the
    // snapshot's round.
    platform::Task<bool> submit(std::string action, std::int64_t amount, std::int64_t roundID, bool skipsRoundCheck);
    // Sends the emote of `key` to the table; the outcome is in emoteMessage.
    platform::Task<void> sendEmote(std::string key);
    // Reads one Texas reply into the model.
    void apply(const platform::JSON& reply);

    // The reply's "result" confirms the action: an object with a key, "processing" not true and a
    // non-empty text "message".
    static bool isConfirmed(const platform::JSON& reply);
    // A seat's bet in the current street: "streetBet", else the first number of "total" (digits
    // grouped with commas read as one number).
    static std::pair<std::string, std::int64_t> streetBet(const platform::JSON& seat, std::int64_t index);
    static PortalGameCard card(const platform::JSON& object, std::int64_t index);
    // A settled round; one without an "id" gets one made from its content, the same at every poll.
    static PortalGameHistoryEntry historyEntry(const platform::JSON& object);

private:
    explicit TexasGameModel(Services services);
    platform::UserDefaults& defaults() const;
    std::int64_t deviceMilliseconds() const;
    // Another model of the same member may have settled the stored action: the in-memory one
    // follows the store.
    void followStoredPending();
    void store(const std::string& key, const std::optional<TexasPendingAction>& value);
    void updateActionBubble(const PortalGameSnapshot& next, const platform::JSON& game);
    struct CallOutcome;  // a portal call's reply, or the failure it ended with
    platform::Task<CallOutcome> call(const char* path, std::string method, std::optional<platform::JSON> body);

    platform::Clock* clock_;
    platform::UserDefaults* defaults_;
};

}  // namespace varnu

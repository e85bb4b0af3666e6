#pragma once
// The games of the fake portal, playing one member: each of the five game kinds answers its
// snapshot ("/api/portal/<kind>", the "game" object set for it, or an empty lobby), the
// leaderboards their boards, and the daily check-in marks the day once. A card game's automatic
// sign-up and start ("/auto-signup", "/auto-start") are saved as sent into its game. A table start
// ("/api/portal/<kind>/start") opens a new table at the ante sent (round ids from 501 up), seats
// the member there and answers the game with it; joins and other actions answer the game as it
// stands. A GET with a round ("?roundId=", zhajinhua and showhand) answers that round's game.
// Every request is still in the FakePortal's log. The builders make full table snapshots of any
// kind and seat count (seats with cards, bets, statuses, one folded player, the dealer at
// ten-and-a-half, each seat's points those of its cards and a hand past ten and a half "爆牌",
// settled rounds, emotes and cloud lines).
// Handlers run on the server's threads; every call here is thread-safe.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/portal/FakePlay.h"
#include "tests/support/portal/FakePortal.h"
#include "tests/support/portal/SessionGate.h"

namespace varnu::testing {

class FakeGames {
public:
    explicit FakeGames(FakePortal& portal);
    // Its handlers read it: it ends the portal's handlers (FakePortal::endHandlers) before it goes.
    ~FakeGames();
    FakeGames(const FakeGames&) = delete;
    FakeGames& operator=(const FakeGames&) = delete;

    // The "game" object answered for `kind` ("zhajinhua", ..., "horse"), in place of every round
    // held before (the rounds below).
    void setGame(const std::string& kind, nlohmann::json game);
    nlohmann::json game(const std::string& kind) const;
    // What a GET of `kind` asking for `round` answers (zhajinhua and showhand send it): the game
    // of that round, as it was started, joined or settled here, or else built of its table in the
    // game's list; the game as it stands when the round is 0, its own, or not one of the list's.
    nlohmann::json roundGame(const std::string& kind, std::int64_t round) const;
    void setLeaderboards(nlohmann::json leaderboards);
    // The bodies of the starts of `kind`, in order.
    std::vector<nlohmann::json> starts(const std::string& kind) const;
    // The member's play at `kind`: a join (at ten-and-a-half the "join" action) seats the member,
    // the game becoming `seated`; an action of `settlingActions` (a fold, say) then ends the round,
    // the game becoming `settled` (a lost round's "selfDelta" then minus all he staked in it). In
    // between, a move the seated game offers with an amount ("actionMeta": a call, a raise) takes
    // that amount (refused as the join is), adds it to his bet and the pot and writes it as his
    // status; a "hit" at ten-and-a-half deals him a card. Other actions answer the game as it stands.
    void setPlay(const std::string& kind, nlohmann::json seated, nlohmann::json settled,
                 std::vector<std::string> settlingActions = {"fold"});
    // The member's stakes go through the purse (the member's wallet): a start takes its ante, a
    // join the seated game's "amount", both refused, "银元不足", when the purse cannot pay; the
    // settling action pays back that stake with the member's "selfDelta" of the settled round, so
    // the wallet moves by what the settlement shows (none: the tables pay nobody).
    void payFrom(FakePurse purse);
    // The member the portal plays: his seats ("isSelf") and his lines of the settlements answer his
    // id and name, as the portal names the member signed in (without it, 123456 "小明", the
    // builders' own).
    void setMember(std::int64_t userId, std::string name);

    // A running table of `kind` with `seats` players, the member among them (at position 2 when
    // there are more than two seats, so the felt must move him first), round `roundID`, and
    // `folded` more players after them who have folded.
    static nlohmann::json tableGame(const std::string& kind, int seats, std::int64_t roundID = 42, int folded = 0);
    // A lobby of `kind` listing `tables` open tables (none: the quick creation shows).
    static nlohmann::json lobbyGame(const std::string& kind, int tables);

    // While `alive` answers false the portal has forgotten the member's session and these routes
    // answer 401 "portal_auth_required" (SessionGate.h); unset, the session never ends.
    void setSessionAlive(std::function<bool()> alive) { session_->setAlive(std::move(alive)); }

private:
    std::shared_ptr<SessionGate> session_ = std::make_shared<SessionGate>();
    LoopbackResponse start(const std::string& kind, const LoopbackRequest& request);
    LoopbackResponse act(const std::string& kind, const LoopbackRequest& request);
    // The member's move `action` within the seated round of `kind` (under the lock): the refusal
    // when he cannot pay it, else none.
    std::optional<LoopbackResponse> move(const std::string& kind, const std::string& action);
    // Takes `amount` of the member's stake at `kind` from the purse; false when it cannot pay.
    bool stake(const std::string& kind, std::int64_t amount);
    LoopbackResponse saveJob(const std::string& kind, const std::string& job, nlohmann::json settings);
    // `game` with the member's seats and settlement lines named after the member (under the lock's caller).
    nlohmann::json named(nlohmann::json game) const;

    struct Play {
        nlohmann::json seated, settled;
        std::vector<std::string> settlingActions;
    };

    FakePortal& portal_;
    mutable std::mutex mutex_;
    std::map<std::string, nlohmann::json> games_;
    std::map<std::string, std::map<std::int64_t, nlohmann::json>> rounds_;  // by kind, then round
    std::map<std::string, std::vector<nlohmann::json>> starts_;
    std::map<std::string, Play> plays_;
    nlohmann::json leaderboards_ = nlohmann::json::object();
    std::int64_t nextRound_ = 501;
    FakePurse purse_;
    std::map<std::string, std::int64_t> staked_;
    std::int64_t memberID_ = 123456;
    std::string memberName_ = "小明";
};

}  // namespace varnu::testing

#pragma once
// The portal's forum dice service for the one member: an open topic, three draws, and the
// member's automatic betting, which a start sets running with the rounds and bets sent, a pause
// pauses, a resume sets running again and a stop sets idle ("/api/portal/dice/overview", "/bets",
// "/auto-bet"); every request is in the FakePortal's log. Handlers run on the server's threads;
// every call here is thread-safe.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <mutex>
#include <vector>

#include "tests/support/portal/FakePortal.h"
#include "tests/support/portal/SessionGate.h"

namespace varnu::testing {

class FakeDice {
public:
    explicit FakeDice(FakePortal& portal);
    // Its handlers read it: it ends the portal's handlers (FakePortal::endHandlers) before it goes.
    ~FakeDice();
    FakeDice(const FakeDice&) = delete;
    FakeDice& operator=(const FakeDice&) = delete;

    // The bodies of the bets and of the automatic betting's commands, in order.
    std::vector<nlohmann::json> bets() const;
    std::vector<nlohmann::json> autoCommands() const;
    // A running job plays one round every `reads` reads of the overview (0, the default: never),
    // and is done, idle again, once it has played its rounds.
    void setPlaysRounds(int reads);
    // The open topic closes its betting after `reads` reads of the overview (0, the default: it
    // never does) and is drawn two reads later: its record (the dice, the kind, the member's bets
    // on it and what they won or lost: a bet on the kind drawn pays its stake times the kind's odds,
    // 1 for 小 and 大, 24 for 豹子, 6 for 顺子) heads the records, the streaks follow, and the next
    // topic opens. A bet on a closed topic is refused ("本期已封盘，请等待下一期"). The member's stakes
    // come from the site's magic, which the overview reports.
    void setDrawsRounds(int reads);

    // While `alive` answers false the portal has forgotten the member's session and these routes
    // answer 401 "portal_auth_required" (SessionGate.h); unset, the session never ends.
    void setSessionAlive(std::function<bool()> alive) { session_->setAlive(std::move(alive)); }

private:
    std::shared_ptr<SessionGate> session_ = std::make_shared<SessionGate>();
    LoopbackResponse overview();

    FakePortal& portal_;
    mutable std::mutex mutex_;
    nlohmann::json myBets_ = nlohmann::json::array();
    nlohmann::json autoBet_ = {{"status", "IDLE"}};
    std::vector<nlohmann::json> bets_, autoCommands_;
    int readsPerRound_ = 0;
    int readsThisRound_ = 0;
    // The draws (setDrawsRounds): the open topic, its reads, the draws so far, the records and the
    // streaks by kind, and the member's magic.
    void drawLocked();
    int readsPerDraw_ = 0;
    int readsThisTopic_ = 0;
    int draws_ = 0;
    std::int64_t topicID_ = 9001;
    double magic_ = 12345.9;
    nlohmann::json records_ = nlohmann::json::array();
    nlohmann::json streaks_ = {{"小", 1}, {"大", 0}, {"豹子", 37}, {"顺子", 12}};
};

}  // namespace varnu::testing

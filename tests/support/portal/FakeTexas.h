#pragma once
// The portal's Texas hold'em for the one member ("/api/portal/texas", its leaderboards and its
// actions): a stage per street, moved on by the member's actions. Stage -1: round 801 takes
// sign-ups; 0: no table runs (a "create" or a "join" opens round 801 before the flop); 1 to 4: the
// streets, moved on by call (the first call's answer is still processing; its repeat goes through),
// check, raise and fold; 5: the round settled, the member's fold in its history (a create then
// opens round 802 before the flop, and so on). Every request is in
// the FakePortal's log. Handlers run on the server's threads; every call here is thread-safe.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Concurrency/Clock.h"
#include "tests/support/portal/FakePlay.h"
#include "tests/support/portal/FakePortal.h"
#include "tests/support/portal/SessionGate.h"

namespace varnu::testing {

class FakeTexas {
public:
    explicit FakeTexas(FakePortal& portal, int stage = 0);
    // Its handlers read it: it ends the portal's handlers (FakePortal::endHandlers) before it goes.
    ~FakeTexas();
    FakeTexas(const FakeTexas&) = delete;
    FakeTexas& operator=(const FakeTexas&) = delete;

    // The bodies of the actions, in order.
    std::vector<nlohmann::json> posts() const;
    // How many snapshots were asked for.
    int polls() const;
    // The table moves on by itself (a round that ended, say); the next poll reads it.
    void setStage(int stage);
    // The member's first call answers a portal error (500) and is not taken, in place of its answer
    // that is still processing; its repeat goes through.
    void setFailsFirstCall(bool fails);
    // The lines of round 801's settlement after its two players' (a table of many seats, each named).
    void addSettlementLines(int count);
    // The buy-in of a create or a join is taken from the purse (the member's wallet; refused,
    // "银元不足", when it cannot pay) and the member's fold that settles round 801 pays back what is
    // left of it, the buy-in less the 400 lost (none: the table pays nobody).
    void payFrom(FakePurse purse);
    // The table's clock: "serverTimeMs" is `clock`'s time and the member's turn ends 25 s after
    // its street began (given again each time it runs out), so its countdown runs. Without it
    // (the default) both are fixed, at 2026-01-01T00:00:00Z and 25 s after it.
    void followClock(platform::Clock& clock);
    // The member's seat answers his id and name, as the portal names the member signed in (without
    // it, 9 "我").
    void setMember(std::int64_t userId, std::string name);

    // While `alive` answers false the portal has forgotten the member's session and these routes
    // answer 401 "portal_auth_required" (SessionGate.h); unset, the session never ends.
    void setSessionAlive(std::function<bool()> alive) { session_->setAlive(std::move(alive)); }

private:
    std::shared_ptr<SessionGate> session_ = std::make_shared<SessionGate>();
    static constexpr std::int64_t fixedNowMs = 1767225600000;
    static constexpr std::int64_t turnMs = 25000;
    std::int64_t nowMs() const;       // with mutex_ held
    std::int64_t deadlineMs() const;  // the same
    static nlohmann::json card(const std::string& rank, const std::string& suit, const std::string& symbol, bool red);
    nlohmann::json seat(std::int64_t user, const std::string& name, std::int64_t bet, bool current, bool self,
                        std::int64_t street) const;
    nlohmann::json game() const;

    FakePortal& portal_;
    mutable std::mutex mutex_;
    int stage_;
    int calls_ = 0;
    bool failsFirstCall_ = false;
    int polls_ = 0;
    std::vector<nlohmann::json> posts_;
    std::vector<std::string> settlementLines_;
    FakePurse purse_;
    std::int64_t buyIn_ = 0;
    // What the member lost in each round folded after a buy-in (the fold takes 400, or the whole
    // buy-in when it was smaller); a round without an entry lost 400.
    std::map<std::int64_t, std::int64_t> losses_;
    std::int64_t round_ = 801;  // the round a create or join opens; the next after each settled one
    platform::Clock* clock_ = nullptr;
    std::int64_t memberID_ = 9;
    std::string memberName_ = "我";
    std::int64_t turnBegan_ = fixedNowMs;  // when the current street began, by the clock
};

}  // namespace varnu::testing

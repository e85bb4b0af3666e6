#pragma once
// The lucky wheel and the stable of the fake portal, playing one member. The wheel answers its
// state ("/api/portal/lucky": free spins, price, maximum, six prizes, the recent batches) and draws
// each batch ("/api/portal/lucky/spin") onto the next prize of a script (else the first), free
// spins first, keeping the batch among the recent ones under its request key. The stable answers
// the horse document ("/api/portal/horse") and applies care ("/api/portal/horse/action": adopt,
// feed, walk, revive, rename) and race actions ("/api/portal/horse/race/action": start opens
// player race 77 without the member, join, official_join, official_leave). Either can hold its
// mutations until released, so a test sees the app while one is in flight. Either can take its
// coins from a purse (the member's wallet) and refuse what the purse cannot pay, "银元不足". Handlers
// run on the server's threads; every call here is thread-safe.
#include <nlohmann/json.hpp>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/portal/FakePortal.h"
#include "tests/support/portal/SessionGate.h"

namespace varnu::testing {

// A gate mutations wait at while it is held.
class FakeHold {
public:
    void hold();
    void release();
    // Waits (on the server's thread) while held; counts the arrival first.
    void pass();
    int arrived() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    int arrived_ = 0;
};

// The member's coins as the games see them: the balance, and a move of it by an amount (negative
// for a cost) that answers false, moving nothing, when it would leave the balance below 0.
struct FakePurse {
    std::function<std::int64_t()> balance;
    std::function<bool(std::int64_t)> move;
};

// A purse of `coins` that refuses a move below zero, as the portal's wallet does.
FakePurse purseOf(const std::shared_ptr<std::atomic<std::int64_t>>& coins);

class FakeLuckyWheel {
public:
    explicit FakeLuckyWheel(FakePortal& portal);
    // Its handlers read it: it lets its held mutations go and ends the portal's handlers
    // (FakePortal::endHandlers) before it goes.
    ~FakeLuckyWheel();
    FakeLuckyWheel(const FakeLuckyWheel&) = delete;
    FakeLuckyWheel& operator=(const FakeLuckyWheel&) = delete;
    void setFreeSpins(std::int64_t spins);
    // The prize keys the next batches land on, in order.
    void landOn(std::vector<std::string> keys);
    static const std::vector<std::string>& prizeKeys();
    // A batch's paid spins are taken from `purse` and its silver paid into it; a batch the purse
    // cannot pay is refused (without it the wheel's coins never run out).
    void payFrom(FakePurse purse);
    // Told the free spins left after each batch (the member's figures of the day follow them).
    void onFreeSpins(std::function<void(std::int64_t)> told);
    FakeHold spins;

    // While `alive` answers false the portal has forgotten the member's session and these routes
    // answer 401 "portal_auth_required" (SessionGate.h); unset, the session never ends.
    void setSessionAlive(std::function<bool()> alive) { session_->setAlive(std::move(alive)); }

private:
    std::shared_ptr<SessionGate> session_ = std::make_shared<SessionGate>();
    nlohmann::json state() const;  // the "lucky" object
    LoopbackResponse spin(const LoopbackRequest& request);

    FakePortal& portal_;
    mutable std::mutex mutex_;
    FakePurse purse_;
    std::function<void(std::int64_t)> freeSpinsTold_;
    std::int64_t freeSpins_ = 0;
    std::vector<std::string> landings_;
    nlohmann::json recent_ = nlohmann::json::array();
};

class FakeStable {
public:
    explicit FakeStable(FakePortal& portal);
    // Its handlers read it: it lets its held mutations go and ends the portal's handlers
    // (FakePortal::endHandlers) before it goes.
    ~FakeStable();
    FakeStable(const FakeStable&) = delete;
    FakeStable& operator=(const FakeStable&) = delete;
    // The member's horse adopted as `name`, as the "adopt" action leaves it, with `feeds` (the
    // reply's "feeds": objects of "key", "label", "amount") offered for feeding.
    void adopt(const std::string& name, nlohmann::json feeds = nlohmann::json::array());
    // The member's horse dies ("已死亡"): a "revive" (800 silver) brings it back.
    void die();
    // Settles player race 77 with `winner` (the member's horse joined it) and adds the line to the
    // history.
    void settlePlayerRace(const std::string& winner);
    // A player race the member joined is settled, the member's horse winning, at the `reads`th read
    // of the horse document after the join (0, the default: only settlePlayerRace settles it).
    void setSettlesJoinedRaces(int reads);
    nlohmann::json document() const;
    // The document's balance is `purse`'s, and fodder and renames are paid from it; one the purse
    // cannot pay is refused (without it the stable keeps a balance of its own, 88,000 at first).
    // With a purse a player race's entry is paid from it at the join, and the member's horse
    // winning the race pays its pot (every entrant's entry) into it.
    void payFrom(FakePurse purse);
    FakeHold mutations;

    // While `alive` answers false the portal has forgotten the member's session and these routes
    // answer 401 "portal_auth_required" (SessionGate.h); unset, the session never ends.
    void setSessionAlive(std::function<bool()> alive) { session_->setAlive(std::move(alive)); }

private:
    std::shared_ptr<SessionGate> session_ = std::make_shared<SessionGate>();
    LoopbackResponse care(const LoopbackRequest& request);
    LoopbackResponse race(const LoopbackRequest& request);
    LoopbackResponse reply() const;  // the document, under the lock's caller
    // Takes `cost` from the purse, or from the stable's own balance without one (under the lock's
    // caller); false when it cannot be paid.
    bool pay(std::int64_t cost);

    void settleLocked(const std::string& winner);

    FakePortal& portal_;
    mutable std::mutex mutex_;
    FakePurse purse_;
    int settlesAfterReads_ = 0;
    int readsSinceJoin_ = 0;
    nlohmann::json horse_;
};

}  // namespace varnu::testing

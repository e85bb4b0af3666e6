#pragma once
// The portal's scratch card for the one member ("/api/portal/scratch"): a card of nine cells whose
// prize is 20 per position, the cost 100 per cell; a start opens a new card, a reveal opens one
// cell, "all" the rest, an abandon gives the card up; every request is in the FakePortal's log.
// Handlers run on the server's threads; every call here is thread-safe.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <mutex>
#include <vector>

#include "Platform/Concurrency/Clock.h"
#include "tests/support/portal/FakePlay.h"
#include "tests/support/portal/FakePortal.h"
#include "tests/support/portal/SessionGate.h"

namespace varnu::testing {

class FakeScratch {
public:
    // A card ends 30 s after `clock`'s time at its start.
    FakeScratch(FakePortal& portal, platform::Clock& clock);
    // Its handlers read it: it ends the portal's handlers (FakePortal::endHandlers) before it goes.
    ~FakeScratch();
    FakeScratch(const FakeScratch&) = delete;
    FakeScratch& operator=(const FakeScratch&) = delete;

    // The bodies of the POSTs, in order.
    std::vector<nlohmann::json> actions() const;
    // As the portal does, a card left idle past its end is ended ("abandoned"), and each reveal
    // gives it another 30 s (off by default: the card stays open until the member ends it).
    void setEndsIdleCards(bool ends);
    // The next `count` actions fail with a 500 "刮奖服务繁忙": carried out first when `carriedOut`
    // (the answer lost on its way back), else refused with the card as it was.
    void failNextActions(int count, bool carriedOut);
    // Each cell opened costs its 100 from the purse (the member's wallet) and pays its prize into
    // it; cells the purse cannot pay are refused, "银元不足" (none: the card pays nobody).
    void payFrom(FakePurse purse);

    // While `alive` answers false the portal has forgotten the member's session and these routes
    // answer 401 "portal_auth_required" (SessionGate.h); unset, the session never ends.
    void setSessionAlive(std::function<bool()> alive) { session_->setAlive(std::move(alive)); }

private:
    std::shared_ptr<SessionGate> session_ = std::make_shared<SessionGate>();
    LoopbackResponse answer(const LoopbackRequest& request);
    double nowMs() const;

    FakePortal& portal_;
    platform::Clock& clock_;
    FakePurse purse_;
    mutable std::mutex mutex_;
    nlohmann::json card_;
    std::int64_t lastCard_ = 700;
    std::vector<nlohmann::json> actions_;
    bool endsIdleCards_ = false;
    int failing_ = 0;
    bool failingCarriedOut_ = false;
};

}  // namespace varnu::testing

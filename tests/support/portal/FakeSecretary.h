#pragma once
// The secretary's endpoints on the fake portal: the activities (a long poll that waits while the
// client holds the current revision, up to `longPollWait`, or until the state changes), the drop
// claim and the life vote (idempotent by "requestKey": a key seen before gets the answer it got
// the first time and changes nothing), and a life's archive. A test sets the drop, the life and
// the archive, may hold the next claim or vote answer (carried out at once, answered only at
// releaseHeld(): the answer a client torn down meanwhile never reads), or hang it up.
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/portal/FakePortal.h"
#include "tests/support/portal/SessionGate.h"

namespace varnu::testing {

class FakeSecretary {
public:
    explicit FakeSecretary(FakePortal& portal);
    ~FakeSecretary();
    FakeSecretary(const FakeSecretary&) = delete;
    FakeSecretary& operator=(const FakeSecretary&) = delete;

    // A drop and a life as the portal sends them; null removes them. Each change counts the
    // revision up and wakes the long polls.
    void setDrop(nlohmann::json drop);
    void setLife(nlohmann::json life);
    void setArchive(nlohmann::json archive);
    // Called with the coins each claim carried out pays (30, as its answer says), on the server's
    // thread: the demo puts them in the member's wallet. Set before the portal serves.
    void payClaimsTo(std::function<void(std::int64_t)> pay);
    // The server clock of every snapshot (by default the real clock's time).
    void setServerTimeMs(std::int64_t ms);
    void setLongPollWait(std::chrono::milliseconds wait);
    std::int64_t revision() const;

    void holdNextSubmission();
    // Holds the answer to the next activities request that waits for no change (a client's first),
    // until releaseHeld(); heldCount() counts it.
    void holdNextFirstActivities();
    void hangUpNextSubmission();
    void releaseHeld();
    std::size_t heldCount() const;
    bool waitForHeld(std::size_t count, std::chrono::milliseconds timeout) const;

    // Every claim and vote body that arrived, in order (replays included).
    std::vector<nlohmann::json> submissions() const;
    // How many times each claim or vote was carried out (a replay is not).
    int executions() const;

    // A drop of `buttons` buttons ("b1", ...) with `remaining` shares, closing at `expiresAtMs`.
    static nlohmann::json drop(const std::string& roundId, int buttons, int remaining, std::int64_t expiresAtMs);
    static nlohmann::json life(const std::string& lifeId, const std::string& sessionId, std::int64_t expiresAtMs);

    struct State;

    // While `alive` answers false the portal has forgotten the member's session and these routes
    // answer 401 "portal_auth_required" (SessionGate.h); unset, the session never ends.
    void setSessionAlive(std::function<bool()> alive) { session_->setAlive(std::move(alive)); }

private:
    std::shared_ptr<SessionGate> session_ = std::make_shared<SessionGate>();
    std::shared_ptr<State> state_;
    FakePortal& portal_;
};

}  // namespace varnu::testing

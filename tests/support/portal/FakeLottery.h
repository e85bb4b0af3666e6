#pragma once
// The lottery and red-packet endpoints on the fake portal, with a small state of their own: the
// lotteries as the signed-in member sees them (the visible list, the member's lists by kind, one
// lottery, the six actions, the prize-code claim), the creation page's three calls and the page
// itself ("/lottery/create": a small form page speaking the bridge, or what a test sets; a lottery it
// creates answers at its own address and takes the actions like any other), and the red packets
// (the list with the server time, one packet, a claim, a creation; a packet past its deadline by
// the server's clock, or with no share left, says so and refuses a claim, "红包已过期" or
// "红包已领完"; one with no share left is no longer active). A draw gives out the prizes'
// shares: a joined member wins one of its code prize when it has one (only a code prize is
// claimed), else of its first, and 阿强 one of the first prize with a share left. Every mutation is
// idempotent by "requestKey": a key seen before gets the answer it got the first time and changes
// nothing. Thread-safe.
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/portal/FakePlay.h"
#include "tests/support/portal/FakePortal.h"

namespace varnu::testing {

class FakeLottery {
public:
    explicit FakeLottery(FakePortal& portal);
    ~FakeLottery();
    FakeLottery(const FakeLottery&) = delete;
    FakeLottery& operator=(const FakeLottery&) = delete;

    // A complete lottery object as the portal sends it: published, nobody joined, the member may
    // join, one prize "银元" ×2 of 100 coins, conditions without groups.
    static nlohmann::json lottery(std::int64_t id, const std::string& title);
    // A live red packet: active, claimable, `count` shares of `amount` coins, ending at `expiresAtMs`.
    static nlohmann::json packet(std::int64_t id, const std::string& title, std::int64_t amount, std::int64_t count,
                                 std::int64_t expiresAtMs);

    // Adds or replaces a lottery (by "id"); `visible` puts it in the strip's list.
    void putLottery(nlohmann::json lottery, bool visible = true);
    std::optional<nlohmann::json> lotteryWith(std::int64_t id) const;
    // The member's prize code of a winner entry (what "claimCode" answers).
    void setPrizeCode(std::int64_t winnerId, std::string code, std::string instructions = {});
    // The HTML the creation page is served with (by default a page that speaks the app's bridge:
    // "context" on load, and "create" with the title typed in its field at its button).
    void setCreatePage(std::string html);
    // What "context" answers besides "ok" (by default {"silver": 5000}).
    void setContext(nlohmann::json context);

    void putPacket(nlohmann::json packet);
    std::optional<nlohmann::json> packetWith(std::int64_t id) const;
    // The server clock of the packet list (by default the real clock's time).
    void setServerTimeMs(std::int64_t ms);
    // The member's coins: `move(amount, label, source)` pays `amount` (negative: charges it) as a
    // ledger row of `label` from `source` ("redPacket" or "lottery") and answers false when the
    // member cannot pay it. A red packet's claim pays the share and its creation
    // charges its coins; a lottery's creation charges its silver prizes, its cancellation gives them
    // back and a silver prize the member wins pays it. A creation the member cannot pay is refused
    // ("银元余额不足"). Without it the coins never run out and nothing is paid.
    void payFrom(std::function<bool(std::int64_t, const std::string&, const std::string&)> move);
    // The creator name of packets made by "/red" (the member's nickname).
    void setMemberName(std::string name);

    // Bodies of every mutation that arrived, in order (replays included), by path.
    std::vector<nlohmann::json> bodies(const std::string& path) const;
    // How many lottery actions, claims and creations were carried out (a replay is not).
    int executions() const;
    // The gate a packet's claim waits at before it is carried out (a test sees the app mid-claim).
    FakeHold& claims();
    // The gate a request for the packet list (not a packet's detail) waits at: a test counts the
    // list's loads, or keeps the app's poll waiting.
    FakeHold& lists();

    // While `alive` answers false the portal has forgotten the member's session and the lotteries'
    // and packets' routes answer 401 "portal_auth_required" (SessionGate.h); unset, it never ends.
    void setSessionAlive(std::function<bool()> alive);

    struct State;

private:
    // The lottery's own address and its actions (the handlers hold the state, not this object).
    static void routeLottery(FakePortal& portal, const std::shared_ptr<State>& state, std::int64_t id);
    std::shared_ptr<State> state_;
    FakePortal& portal_;
};

}  // namespace varnu::testing

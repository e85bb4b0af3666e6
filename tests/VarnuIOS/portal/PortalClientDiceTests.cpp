// Dice bet submission on a ManualClock against the fake portal: sums and summary texts, the 30 s
// spacing, partial failures, and the status poll that settles a bet whose reply was lost.
#include "tests/VarnuIOS/portal/PortalTestSupport.h"

#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Concurrency/ThreadPool.h"
#include "Platform/Network/URLError.h"
#include "VarnuIOS/portal/PortalError.h"

namespace portal_client_dice_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace std::chrono_literals;
using platform::JSON;

namespace {

// Fixture for dice bets: waits run on a hand-moved clock, so minutes of spacing and polling pass
// without real delay, while requests still go to the fake portal.
class PortalDice : public PortalClientTest {
protected:
    void SetUp() override {
        PortalClientTest::SetUp();
        PortalClientOptions options;
        options.clock = &clock;
        client = makeClient(portal, options);
    }
    // Runs the task, moving the clock to each sleeper's deadline as it comes.
    template <class T>
    T drive(platform::Task<T> task) {
        // Called again and again while the task is awaited. It jumps exactly to the next deadline,
        // never past it, so elapsed clock time equals the sum of the waits; with no sleeper the
        // clock stands still.
        return runTask(std::move(task), [this] {
            if (auto next = clock.nextDeadline()) clock.advanceTo(*next);
        });
    }
    static LoopbackResponse counts(int successes, int skips) {
        return FakePortal::json(200, R"({"ok":true,"result":{"successCount":)" + std::to_string(successes) + R"(,"skippedCount":)" +
                                         std::to_string(skips) + "}}");
    }
    // Declared before the client, which holds its address: members are destroyed in reverse order,
    // so the client goes first.
    platform::ManualClock clock;
    std::unique_ptr<PortalClient> client;
};

}  // namespace

TEST_F(PortalDice, OneBetGivesPlainSummary) {
    portal.script("/api/portal/dice/bets", {counts(1, 0)});
    auto outcome = drive(client->submitDiceBets({{PortalDiceKind::big, 500}}));
    EXPECT_EQ(outcome, (PortalDiceBetOutcome{1, 0, "下注完成：成功 1 项，跳过 0 项"}));
    JSON body = JSON::parse(portal.requests().at(0).body);
    EXPECT_EQ(body["bets"], JSON::parse(R"([{"kind":"大","amount":500}])"));
    EXPECT_EQ(body["requestKey"].get<std::string>().size(), 36u);
    // An empty selection is not an error; it ends with zero counts and the same summary text.
    EXPECT_EQ(drive(client->submitDiceBets({})), (PortalDiceBetOutcome{0, 0, "下注完成：成功 0 项，跳过 0 项"}));
}

TEST_F(PortalDice, SelectionIsSentThirtySecondsApart) {
    // The counts are summed over the replies: successes 1 + 0 + 1 = 2, skips 0 + 1 + 0 = 1.
    portal.script("/api/portal/dice/bets", {counts(1, 0), counts(0, 1), counts(1, 0)});
    auto start = clock.continuous();
    auto outcome = drive(client->submitDiceBets({{PortalDiceKind::small, 1}, {PortalDiceKind::triple, 2}, {PortalDiceKind::straight, 3}}));
    // Three bets have two gaps of 30 s between them, hence at least 60 s.
    EXPECT_GE(clock.continuous() - start, 60s);
    // The remark about spacing is added only when more than one bet was selected; the single bet
    // above has none.
    EXPECT_EQ(outcome, (PortalDiceBetOutcome{2, 1, "下注完成：成功 2 项，跳过 1 项；多选下注已按每项 30 秒间隔提交"}));
    auto requests = portal.requestsFor("/api/portal/dice/bets");
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(JSON::parse(requests[1].body)["bets"][0]["kind"], "豹子");
    // Each bet is its own submission with its own key.
    EXPECT_NE(JSON::parse(requests[0].body)["requestKey"], JSON::parse(requests[1].body)["requestKey"]);
}

TEST_F(PortalDice, LaterFailureEndsRunWithPartialSummary) {
    // The first bet succeeds and the second is refused. The third is never sent, which is why two
    // requests are logged, and the outcome keeps the first bet's count with the error text added
    // at the end.
    portal.script("/api/portal/dice/bets", {counts(1, 0), FakePortal::failure(400, "积分不足")});
    auto outcome = drive(client->submitDiceBets({{PortalDiceKind::small, 1}, {PortalDiceKind::big, 2}, {PortalDiceKind::small, 3}}));
    EXPECT_EQ(outcome, (PortalDiceBetOutcome{1, 0, "下注完成：成功 1 项，跳过 0 项；多选下注已按每项 30 秒间隔提交；后续提交失败：积分不足"}));
    EXPECT_EQ(portal.requestsFor("/api/portal/dice/bets").size(), 2u);

    // Here the first reply reports neither a success nor a skip, so there is no partial result to
    // keep and the refusal is thrown instead.
    portal.script("/api/portal/dice/bets", {counts(0, 0), FakePortal::failure(400, "积分不足")});
    EXPECT_THROW(drive(client->submitDiceBets({{PortalDiceKind::small, 1}, {PortalDiceKind::big, 2}})), PortalError);
}

TEST_F(PortalDice, LostReplyIsSettledByStatusPollWithSameKey) {
    portal.setClosesConnections(true);
    // Both the post and its one repeat lose their reply; only then does the client turn to the
    // status path.
    portal.script("/api/portal/dice/bets", {FakePortal::hangUp(), FakePortal::hangUp()});
    // "pending" and the number 3 are both inconclusive, so polling goes on until "complete" brings
    // the result.
    portal.script("/api/portal/dice/bets/status",
                  {FakePortal::json(200, R"({"ok":true,"status":"pending"})"), FakePortal::json(200, R"({"ok":true,"status":3})"),
                   FakePortal::json(200, R"({"ok":true,"status":"complete","result":{"successCount":1,"skippedCount":0},"message":"x"})")});
    auto start = clock.continuous();
    auto outcome = drive(client->placeDiceBet(PortalDiceKind::big, 100));
    EXPECT_EQ(outcome.successCount, 1);
    // Three polls at 1.5 s each make 4.5 s, so the wait comes before each poll, the first
    // included.
    EXPECT_EQ(clock.continuous() - start, 4500ms);
    auto bets = portal.requestsFor("/api/portal/dice/bets");
    ASSERT_EQ(bets.size(), 2u);  // the routine's one repeat
    std::string key = JSON::parse(bets[0].body)["requestKey"];
    auto polls = portal.requestsFor("/api/portal/dice/bets/status");
    ASSERT_EQ(polls.size(), 3u);
    // The poll asks with the key of the original post; a new key would ask about a bet the portal
    // has never received.
    EXPECT_EQ(polls[0].query, "requestKey=" + key);
    EXPECT_EQ(polls[0].method, "GET");
}

TEST_F(PortalDice, FailedStatusFailsUnlessTheKeyIsUnknownYet) {
    portal.setClosesConnections(true);
    // Four hang-ups serve two bets: each uses one for its post and one for the repeat.
    portal.script("/api/portal/dice/bets", {FakePortal::hangUp(), FakePortal::hangUp(), FakePortal::hangUp(), FakePortal::hangUp()});
    // The first bet uses three replies: the code for an unknown key keeps the poll going, both in
    // a 200 with status "failed" and in a 404, since the bet may not be registered yet. The third,
    // a plain "failed", ends it. The fourth reply belongs to the second bet.
    portal.script("/api/portal/dice/bets/status",
                  {FakePortal::json(200, R"({"ok":true,"status":"failed","code":"dice_request_not_found"})"),
                   FakePortal::failure(404, "unknown", "dice_request_not_found"), FakePortal::json(200, R"({"ok":true,"status":"failed"})"),
                   FakePortal::json(200, R"({"ok":true,"status":"failed","error":"","statusCode":422,"code":"closed"})")});
    try {
        drive(client->placeDiceBet(PortalDiceKind::small, 1));
        ADD_FAILURE() << "no failure";
    } catch (const PortalError& error) {
        // The reply gave no details, so text, status 409 and code are the stock ones.
        EXPECT_EQ(error, PortalError::server("下注请求失败", 409, "dice_request_failed"));
    }
    EXPECT_EQ(portal.requestsFor("/api/portal/dice/bets/status").size(), 3u);
    try {
        drive(client->placeDiceBet(PortalDiceKind::small, 1));
        ADD_FAILURE() << "no failure";
    } catch (const PortalError& error) {
        // Details in the reply replace the stock ones, and an empty error text is kept as empty.
        EXPECT_EQ(error, PortalError::server("", 422, "closed"));
    }
}

TEST_F(PortalDice, FortyInconclusivePollsTimeOut) {
    // A standing handler rather than a script, as the same inconclusive answer is needed for each
    // poll.
    portal.on("/api/portal/dice/bets/status", [](const auto&) { return FakePortal::json(200, R"({"ok":true,"status":"queued"})"); });
    auto start = clock.continuous();
    try {
        drive(client->awaitDiceBetStatus("ios_key"));
        ADD_FAILURE() << "no failure";
    } catch (const PortalError& error) {
        EXPECT_EQ(error, PortalError::server("提交请求超时，正在确认论坛回复；请刷新当前下注主题", 504, "dice_request_timeout"));
    }
    EXPECT_EQ(portal.requestsFor("/api/portal/dice/bets/status").size(), 40u);
    // 40 polls with 1.5 s before each make 60 s, after which the wait gives up with its own
    // timeout error.
    EXPECT_EQ(clock.continuous() - start, 60s);
}

TEST_F(PortalDice, CancelledSubmissionIsNotPolled) {
    auto slow = counts(1, 0);
    // The reply is held back in real time, not on the manual clock, to leave room for cancelling
    // while the request is under way.
    slow.delayBeforeHead = 800ms;
    portal.script("/api/portal/dice/bets", {slow});
    auto handle = platform::spawn(platform::sharedPool(), client->placeDiceBet(PortalDiceKind::big, 1));
    // Cancelling earlier could stop the task before it sent anything, which would not test a post
    // in flight.
    ASSERT_TRUE(eventually([&] { return !portal.requestsFor("/api/portal/dice/bets").empty(); }));
    handle.cancel();
    ASSERT_TRUE(eventually([&] { return handle.isFinished(); }));
    // The cancelled request surfaces as a URLError, the same type a lost reply gives. The client
    // must tell them apart: no status request and no sleeping timer may follow.
    EXPECT_THROW(handle.result(), platform::URLError);
    EXPECT_EQ(clock.pendingTimerCount(), 0u);
    EXPECT_TRUE(portal.requestsFor("/api/portal/dice/bets/status").empty());
}

TEST_F(PortalDice, CancelledWaitBetweenBetsThrowsCancellation) {
    portal.script("/api/portal/dice/bets", {counts(1, 0)});
    auto handle = platform::spawn(platform::sharedPool(), client->submitDiceBets({{PortalDiceKind::big, 1}, {PortalDiceKind::small, 1}}));
    // The pending timer is the 30 s wait after the first bet. The clock is never moved here, so
    // the task is sure to be inside that wait when it is cancelled.
    ASSERT_TRUE(clock.waitForPendingTimers(1));
    handle.cancel();
    ASSERT_TRUE(eventually([&] { return handle.isFinished(); }));
    // Cancelled in a wait, the task throws CancellationError and not the URLError of a cancelled
    // request, and the second bet is not sent.
    EXPECT_THROW(handle.result(), platform::CancellationError);
    EXPECT_EQ(portal.requestsFor("/api/portal/dice/bets").size(), 1u);
}

}  // namespace portal_client_dice_tests

// The game-drop monitor: the cursor's first page and later pages, freshness, the ledger reply's
// shape (a missing ledger polls again, an unreadable row is skipped, not a stall), and the loop
// over the session model: one notice at a time, the wallet refreshed, the member check.
#include "tests/VarnuIOS/shell/ShellTestHarness.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <mutex>

#include "VarnuIOS/games/drops/GameDropMonitor.h"
#include "VarnuIOS/model/chat/PortalChatRandomDrop.h"

namespace game_drop_monitor_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace std::chrono_literals;
using platform::JSON;

namespace {

constexpr const char* ledgerPath = "/api/portal/wallet/ledger";

GameDropLedgerEvent event(std::int64_t id, std::int64_t amount, double createdAtMs) {
    return {id, amount, createdAtMs, "掉落"};
}

class GameDrops : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        serveSession(true);
        portal.on("/api/portal/wallet",
                  [](const LoopbackRequest&) { return FakePortal::json(200, profileReply(9, 123456, 1250)); });
        portal.on(ledgerPath, [this](const LoopbackRequest&) {
            std::lock_guard lock(mutex);
            std::string body = pages.empty() ? R"({"ok":true,"ledger":{"rows":[]}})" : pages.front();
            if (!pages.empty()) pages.erase(pages.begin());
            return FakePortal::json(200, body);
        });
        makeModel();
    }
    double nowMs() const { return std::chrono::duration<double, std::milli>(clock.now().time_since_epoch()).count(); }
    std::string row(std::int64_t id, std::int64_t amount, double ageMs) const {
        return JSON{{"id", id}, {"amount", amount}, {"createdAtMs", nowMs() - ageMs}, {"message", "游戏掉落"}}.dump();
    }
    void serve(std::vector<std::string> rows) {
        std::string joined;
        for (const auto& r : rows) joined += (joined.empty() ? "" : ",") + r;
        std::lock_guard lock(mutex);
        pages.push_back(R"({"ok":true,"ledger":{"rows":[)" + joined + "]}}");
    }
    void serveRaw(std::string body) {
        std::lock_guard lock(mutex);
        pages.push_back(std::move(body));
    }
    // Runs the loop until `done`, moving the clock to each 2-s pause as it comes.
    void runUntil(const std::function<bool()>& done) {
        ASSERT_TRUE(executor.runUntil(
            [&] {
                if (done()) return true;
                if (auto next = clock.nextDeadline()) clock.advanceTo(*next);
                return false;
            },
            20s));
    }
    std::vector<std::string> ledgerTargets() {
        std::vector<std::string> out;
        for (const auto& r : portal.requestsFor(ledgerPath)) out.push_back(r.target);
        return out;
    }
    std::mutex mutex;
    std::vector<std::string> pages;
    GameDropMonitor monitor;
};

}  // namespace

TEST(GameDropCursor, FirstPageSetsTheMarkAndLaterPagesQueueFreshDrops) {
    const double now = 1.8e12;
    GameDropCursor cursor;
    cursor.absorb({event(7, 5, now), event(12, 5, now), event(9, 5, now)}, now);
    EXPECT_TRUE(cursor.initialized);
    EXPECT_EQ(cursor.id, 12);
    EXPECT_TRUE(cursor.pending.empty());
    GameDropCursor empty;
    empty.absorb({}, now);
    EXPECT_EQ(empty.id, 0);
    EXPECT_TRUE(empty.initialized);
    cursor.absorb({event(14, 0, now - 5000), event(13, 50, now - 5000), event(15, 30, now - 61000), event(11, 9, now),
                   event(16, 9, std::nan(""))},
                  now);
    EXPECT_EQ(cursor.id, 16);
    ASSERT_EQ(cursor.pending.size(), 1u);
    EXPECT_EQ(cursor.pending[0].id, 13);
    EXPECT_FALSE(cursor.nextPending(now + 56000));  // booked 61 s ago by then: dropped
    EXPECT_TRUE(cursor.pending.empty());
    auto notice = gameDropNotice(event(13, 50, now));
    EXPECT_EQ(notice.eventKey, "game-ledger-13");
    EXPECT_EQ(notice.amount, 50);
    EXPECT_EQ(notice.bonusAmount, 0);
}

TEST(GameDropCursor, LedgerRepliesOfOddShapes) {
    EXPECT_ANY_THROW(gameDropEvents(JSON::parse(R"({"ok":true})")));
    EXPECT_ANY_THROW(gameDropEvents(JSON::parse(R"({"ok":true,"ledger":{"rows":{}}})")));
    std::size_t rows = 0;
    auto events = gameDropEvents(
        JSON::parse(R"({"ok":true,"ledger":{"rows":[{"id":21,"amount":5,"createdAtMs":1},{"id":"22","amount":5},7,)"
                    R"({"id":23,"amount":5,"createdAtMs":1,"message":"ok"}]}})"),
        &rows);
    EXPECT_EQ(rows, 4u);
    ASSERT_EQ(events.size(), 2u);  // the row without a message is read, never announced
    EXPECT_EQ(events[0].id, 21);
    EXPECT_TRUE(std::isnan(events[0].createdAtMs));
    EXPECT_EQ(events[1], (GameDropLedgerEvent{23, 5, 1, "ok"}));
}

TEST_F(GameDrops, ANewDropIsShownOnceAndTheWalletFollows) {
    auto loop = platform::spawn(executor, monitor.run(model, "123456"));
    serve({row(7, 10, 1000), row(12, 10, 1000)});
    serve({row(13, 50, 5000), row(14, 0, 1000)});
    runUntil([&] { return model->randomDropNotice.get().has_value(); });
    EXPECT_EQ(model->randomDropNotice.get()->eventKey, "game-ledger-13");
    EXPECT_EQ(model->randomDropNotice.get()->amount, 50);
    runUntil([&] { return !portal.requestsFor("/api/portal/wallet").empty(); });
    auto targets = ledgerTargets();
    ASSERT_GE(targets.size(), 2u);
    EXPECT_EQ(targets[0], "/api/portal/wallet/ledger?gameDrops=1");
    EXPECT_EQ(targets[1], "/api/portal/wallet/ledger?gameDrops=1&afterId=12");
    // While the notice is on screen a new drop waits; once it is gone it shows.
    serve({row(15, 70, 0)});
    runUntil([&] { return ledgerTargets().size() >= 4; });
    EXPECT_EQ(model->randomDropNotice.get()->eventKey, "game-ledger-13");
    model->dismissRandomDropNotice("game-ledger-99");  // another key leaves it
    EXPECT_TRUE(model->randomDropNotice.get());
    model->dismissRandomDropNotice("game-ledger-13");
    runUntil([&] { return model->randomDropNotice.get().has_value(); });
    EXPECT_EQ(model->randomDropNotice.get()->eventKey, "game-ledger-15");
    loop.cancel();
    executor.runUntil([&] { return loop.isFinished(); });
}

TEST_F(GameDrops, BadRepliesAreRetriedAndABadRowDoesNotStallTheLedger) {
    auto loop = platform::spawn(executor, monitor.run(model, "123456"));
    serve({row(3, 10, 0)});
    serveRaw(R"({"ok":true})");  // no ledger: polled again after the pause
    serve({R"({"id":4,"amount":"lots"})", row(5, 40, 0)});
    runUntil([&] { return model->randomDropNotice.get().has_value(); });
    EXPECT_EQ(model->randomDropNotice.get()->eventKey, "game-ledger-5");
    runUntil([&] { return ledgerTargets().size() >= 4; });
    EXPECT_EQ(ledgerTargets()[2], "/api/portal/wallet/ledger?gameDrops=1&afterId=3");
    EXPECT_EQ(ledgerTargets()[3], "/api/portal/wallet/ledger?gameDrops=1&afterId=5");
    loop.cancel();
    executor.runUntil([&] { return loop.isFinished(); });
}

TEST_F(GameDrops, AFullPageIsFollowedAtOnceAndAnotherMemberEndsTheRun) {
    auto loop = platform::spawn(executor, monitor.run(model, "123456"));
    serve({row(1, 1, 0)});
    std::vector<std::string> full;
    for (int id = 2; id <= 51; ++id) full.push_back(row(id, 0, 0));
    serve(full);
    serve({row(52, 0, 0)});
    ASSERT_TRUE(executor.runUntil([&] { return ledgerTargets().size() == 1 && clock.nextDeadline(); }, 20s));
    clock.advance(2s);  // the first page's pause
    // The page after the full one comes without a pause: the clock stands still meanwhile.
    ASSERT_TRUE(executor.runUntil([&] { return ledgerTargets().size() >= 3; }, 20s));
    EXPECT_EQ(ledgerTargets()[2], "/api/portal/wallet/ledger?gameDrops=1&afterId=51");
    // Someone else signs in: the run ends at its next check.
    model->setProfile(std::nullopt);
    runUntil([&] { return loop.isFinished(); });
    EXPECT_FALSE(model->randomDropNotice.get());
    // Another member starts from scratch: the first page announces nothing.
    EXPECT_EQ(monitor.owner(), "123456");
    loop = platform::spawn(executor, monitor.run(model, "777"));
    runUntil([&] { return loop.isFinished(); });  // no profile of 777: ends at once
    EXPECT_EQ(monitor.owner(), "777");
    EXPECT_FALSE(monitor.cursor().initialized);
}

}  // namespace game_drop_monitor_tests

// The lottery model against the fake portal: the throttled visible-list refresh, the action with
// its in-memory request key (resent while unconfirmed, forgotten on a definitive answer), the
// receipt of a refresh, stale replies after a reset, and the fetch of one lottery.
#include "tests/VarnuIOS/shell/ShellTestHarness.h"

#include <atomic>

#include "VarnuIOS/portal/PortalError.h"
#include "VarnuIOS/session/lottery/LotteryModel.h"
#include "tests/support/portal/FakeLottery.h"

namespace lottery_model_tests {

using namespace varnu;
using namespace varnu::testing;
using nlohmann::json;

namespace {

class LotteryModelTest : public ShellTest {
protected:
    std::vector<std::string> listQueries() {
        std::vector<std::string> out;
        for (const auto& r : portal.requestsFor("/api/portal/lotteries"))
            if (r.method == "GET") out.push_back(r.query);
        return out;
    }
    json lastBody(const std::string& path) { return json::parse(portal.requestsFor(path).back().body); }

    LotteryModel lottery{&clock};
    FakeLottery fake{portal};
};

}  // namespace

TEST_F(LotteryModelTest, UnforcedRefreshesRunOnlyMoreThanEightSecondsAfterTheLastReply) {
    fake.putLottery(FakeLottery::lottery(1, "一"));
    run(lottery.refresh(client, false));
    ASSERT_EQ(lottery.items.get().size(), 1u);
    for (auto [advance, force, sent] : std::vector<std::tuple<int, bool, std::size_t>>{
             {5000, false, 1}, {3000, false, 1}, {1000, false, 2}, {1000, true, 3}}) {
        clock.advance(std::chrono::milliseconds(advance));
        run(lottery.refresh(client, force));
        EXPECT_EQ(listQueries().size(), sent) << advance;
    }
    EXPECT_EQ(listQueries().front(), "kind=visible");
}

TEST_F(LotteryModelTest, AnUnconfirmedActionResendsItsKeyAndRefusesEveryOther) {
    fake.putLottery(FakeLottery::lottery(7, "七"));
    fake.putLottery(FakeLottery::lottery(8, "八"));
    const std::string path = "/api/portal/lotteries/7/join";
    portal.script(path, {FakePortal::failure(502, "网关超时")});
    EXPECT_FALSE(run(lottery.perform(7, "join", client)));
    EXPECT_EQ(lottery.pendingID.get(), 7);
    EXPECT_EQ(lottery.message.get(), "网关超时");
    const std::string key = lastBody(path)["requestKey"];
    EXPECT_EQ(key.size(), 36u);
    EXPECT_EQ(key, platform::UUID::fromString(key)->uuidString());

    // The list refresh carries the key; the portal has not seen it done, so it stays.
    run(lottery.refresh(client, true));
    EXPECT_EQ(listQueries().back(), "kind=visible&requestKey=" + key);
    EXPECT_EQ(lottery.pendingID.get(), 7);

    // Another action (or lottery) is refused and sends nothing.
    const auto sent = portal.requests().size();
    EXPECT_FALSE(run(lottery.perform(7, "leave", client)));
    EXPECT_FALSE(run(lottery.perform(8, "join", client)));
    EXPECT_EQ(lottery.message.get(), LotteryModel::unconfirmedMessage);
    EXPECT_EQ(portal.requests().size(), sent);

    auto joined = run(lottery.perform(7, "join", client));
    ASSERT_TRUE(joined);
    EXPECT_TRUE(joined->joined);
    EXPECT_EQ(lastBody(path)["requestKey"], key);
    EXPECT_FALSE(lottery.pendingID.get());
    EXPECT_EQ(lottery.message.get(), "报名成功");
    EXPECT_TRUE(lottery.items.get()[0].joined);  // replaced in place, in one change
}

TEST_F(LotteryModelTest, OnlyADefinitiveRefusalForgetsTheKey) {
    fake.putLottery(FakeLottery::lottery(7, "七"));
    struct Case {
        int status;
        const char* message;
        bool forgotten;
    };
    for (const Case& c : std::vector<Case>{{409, "请求处理中，请稍候", false},
                                           {409, "当前不能报名", true},
                                           {400, "参数错误", true},
                                           {404, "抽奖不存在", true},
                                           {429, "操作太频繁", true},
                                           {500, "当前不能报名", false},
                                           {502, "网关超时", false}}) {
        lottery.reset();
        portal.script("/api/portal/lotteries/7/join", {FakePortal::failure(c.status, c.message)});
        EXPECT_FALSE(run(lottery.perform(7, "join", client)));
        EXPECT_EQ(lottery.pendingID.get().has_value(), !c.forgotten) << c.status << c.message;
        EXPECT_EQ(lottery.message.get(), c.message);
        EXPECT_FALSE(lottery.busy.get());
    }
    // A reply without a lottery does not confirm anything.
    lottery.reset();
    portal.script("/api/portal/lotteries/7/join", {FakePortal::json(200, R"({"ok":true,"message":"好"})")});
    EXPECT_FALSE(run(lottery.perform(7, "join", client)));
    EXPECT_EQ(lottery.pendingID.get(), 7);
}

TEST_F(LotteryModelTest, EveryActionButJoinRefreshesTheListAndTheMessageFollowsTheReply) {
    json mine = FakeLottery::lottery(7, "七");
    mine["isCreator"] = true, mine["canDraw"] = true;
    fake.putLottery(mine);
    run(lottery.refresh(client, true));
    const auto before = listQueries().size();
    ASSERT_TRUE(run(lottery.perform(7, "join", client)));
    EXPECT_EQ(listQueries().size(), before);
    auto drawn = run(lottery.perform(7, "draw", client));
    ASSERT_TRUE(drawn);
    EXPECT_EQ(drawn->status, "settled");
    EXPECT_EQ(listQueries().size(), before + 1);
    EXPECT_EQ(lottery.items.get()[0].status, "settled");

    json replied = FakeLottery::lottery(9, "九");
    // The handlers read this test's locals: they end before those do.
    const FakePortal::HandlersEnd handlersEnd(portal);
    portal.on("/api/portal/lotteries/9/join", [&](const LoopbackRequest&) {
        return FakePortal::json(200, json{{"ok", true}, {"lottery", replied}}.dump());
    });
    ASSERT_TRUE(run(lottery.perform(9, "join", client)));
    EXPECT_EQ(lottery.message.get(), "已完成");
    EXPECT_EQ(lottery.items.get().size(), 1u);  // a lottery not listed is not added
    portal.on("/api/portal/lotteries/9/join", [&](const LoopbackRequest&) {
        return FakePortal::json(200, json{{"ok", true}, {"lottery", replied}, {"message", ""}}.dump());
    });
    ASSERT_TRUE(run(lottery.perform(9, "join", client)));
    EXPECT_EQ(lottery.message.get(), "");
}

// Each message says which lottery it is about, so a lottery's page shows only its own: an action's
// outcome and a refusal are the acted-on lottery's, a receipt's error the pending action's, and a
// failed list refresh no lottery's (it is said on every page).
TEST_F(LotteryModelTest, EachMessageNamesTheLotteryItIsAbout) {
    json mine = FakeLottery::lottery(7, "七");
    mine["isCreator"] = true, mine["canDraw"] = true;
    fake.putLottery(mine);
    fake.putLottery(FakeLottery::lottery(8, "八"));
    run(lottery.refresh(client, true));
    EXPECT_FALSE(lottery.messageLotteryID.get());

    ASSERT_TRUE(run(lottery.perform(7, "draw", client)));
    EXPECT_EQ(lottery.message.get(), "已开奖");
    EXPECT_EQ(lottery.messageLotteryID.get(), 7);

    portal.script("/api/portal/lotteries/8/join", {FakePortal::failure(502, "网关超时")});
    EXPECT_FALSE(run(lottery.perform(8, "join", client)));
    EXPECT_EQ(lottery.message.get(), "网关超时");
    EXPECT_EQ(lottery.messageLotteryID.get(), 8);
    // Refused while 8's outcome is unconfirmed: the refusal is said where it was asked for.
    EXPECT_FALSE(run(lottery.perform(7, "creatorDone", client)));
    EXPECT_EQ(lottery.message.get(), LotteryModel::unconfirmedMessage);
    EXPECT_EQ(lottery.messageLotteryID.get(), 7);
    // The receipt that settles 8's action with an error is 8's.
    portal.script("/api/portal/lotteries",
                  {FakePortal::json(200, json{{"ok", true},
                                              {"actionReceipt", {{"done", true}, {"error", "报名已截止"}}},
                                              {"items", json::array()}}
                                             .dump()),
                   FakePortal::failure(503, "维护中")});
    run(lottery.refresh(client, true));
    EXPECT_FALSE(lottery.pendingID.get());
    EXPECT_EQ(lottery.message.get(), "报名已截止");
    EXPECT_EQ(lottery.messageLotteryID.get(), 8);
    run(lottery.refresh(client, true));
    EXPECT_EQ(lottery.message.get(), "维护中");
    EXPECT_FALSE(lottery.messageLotteryID.get());

    ASSERT_TRUE(run(lottery.perform(8, "join", client)));
    EXPECT_EQ(lottery.messageLotteryID.get(), 8);
    lottery.reset();
    EXPECT_EQ(lottery.message.get(), "");
    EXPECT_FALSE(lottery.messageLotteryID.get());
}

TEST_F(LotteryModelTest, RefreshRepliesSettleReceiptsAndKeepTheListOnBadItems) {
    fake.putLottery(FakeLottery::lottery(1, "一"));
    run(lottery.refresh(client, true));
    portal.script("/api/portal/lotteries/1/leave", {FakePortal::failure(503, "维护中")});
    run(lottery.perform(1, "leave", client));
    ASSERT_EQ(lottery.pendingID.get(), 1);

    json bad = FakeLottery::lottery(2, "二");
    bad.erase("title");
    portal.script(
        "/api/portal/lotteries",
        {FakePortal::json(200, json{{"ok", true}, {"actionReceipt", {{"done", false}}}, {"items", {bad}}}.dump()),
         FakePortal::json(
             200,
             json{{"ok", true}, {"actionReceipt", {{"done", true}, {"error", ""}}}, {"items", json::array()}}.dump()),
         FakePortal::json(200, R"({"ok":true})")});
    lottery.message = std::string("旧");
    run(lottery.refresh(client, true));
    EXPECT_EQ(lottery.pendingID.get(), 1);
    EXPECT_EQ(lottery.items.get().size(), 1u);
    EXPECT_NE(lottery.message.get(), "旧");  // the decode failure's description

    fake.putLottery(FakeLottery::lottery(1, "一"));
    lottery.message = std::string("旧");
    run(lottery.refresh(client, true));
    EXPECT_FALSE(lottery.pendingID.get());
    EXPECT_EQ(lottery.message.get(), "旧");
    EXPECT_TRUE(lottery.items.get().empty());

    fake.putLottery(FakeLottery::lottery(1, "一"));
    run(lottery.refresh(client, true));
    EXPECT_TRUE(lottery.items.get().empty());  // a reply without "items" empties the list

    // A reply that lists one lottery twice keeps its first copy, in the reply's order.
    portal.script("/api/portal/lotteries",
                  {FakePortal::json(200, json{{"ok", true},
                                              {"items",
                                               {FakeLottery::lottery(3, "先"), FakeLottery::lottery(4, "另"),
                                                FakeLottery::lottery(3, "后")}}}
                                             .dump())});
    run(lottery.refresh(client, true));
    ASSERT_EQ(lottery.items.get().size(), 2u);
    EXPECT_EQ(lottery.items.get()[0].title, "先");
    EXPECT_EQ(lottery.items.get()[1].id, 4);
}

TEST_F(LotteryModelTest, AResetOvertakesARunningAction) {
    fake.putLottery(FakeLottery::lottery(7, "七"));
    run(lottery.refresh(client, true));
    LoopbackResponse slow = FakePortal::json(200,
                                             json{{"ok", true}, {"lottery", FakeLottery::lottery(7, "七")}}.dump());
    slow.delayBeforeHead = std::chrono::milliseconds(200);
    portal.script("/api/portal/lotteries/7/join", {slow});
    auto handle = platform::spawn(executor, lottery.perform(7, "join", client));
    ASSERT_TRUE(executor.runUntil([&] { return !portal.requestsFor("/api/portal/lotteries/7/join").empty(); }));
    lottery.reset();
    ASSERT_TRUE(executor.runUntil([&] { return handle.isFinished(); }, std::chrono::seconds(10)));
    EXPECT_FALSE(handle.result());
    EXPECT_FALSE(lottery.busy.get());
    EXPECT_TRUE(lottery.items.get().empty());
    EXPECT_FALSE(lottery.pendingID.get());
}

// The member signs out while their list is on its way: the next member's first refresh is not
// dropped as if that one were still running, and the late answer shows nothing of the one before.
TEST_F(LotteryModelTest, ARefreshBeforeAResetHoldsBackNoRefreshAfterIt) {
    std::atomic<int> calls{0};
    // The handlers read this test's locals: they end before those do.
    const FakePortal::HandlersEnd handlersEnd(portal);
    auto gate = std::make_shared<LoopbackGate>();
    portal.on("/api/portal/lotteries", [&calls, gate](const LoopbackRequest&) {
        const bool first = calls.fetch_add(1) == 0;
        if (first) gate->waitOpen(std::chrono::seconds(30));
        return FakePortal::json(200, json{{"ok", true},
                                          {"items",
                                           json::array({FakeLottery::lottery(first ? 7 : 8, first ? "甲的" : "乙的")})}}
                                         .dump());
    });
    auto before = platform::spawn(executor, lottery.refresh(client, true));
    ASSERT_TRUE(executor.runUntil([&] { return calls.load() == 1; }));
    lottery.reset();
    auto after = platform::spawn(executor, lottery.refresh(client, true));
    ASSERT_TRUE(executor.runUntil([&] { return after.isFinished(); }, std::chrono::seconds(10)));
    EXPECT_EQ(calls.load(), 2);
    ASSERT_EQ(lottery.items.get().size(), 1u);
    EXPECT_EQ(lottery.items.get().front().id, 8);
    gate->open();
    ASSERT_TRUE(executor.runUntil([&] { return before.isFinished(); }, std::chrono::seconds(30)));
    ASSERT_EQ(lottery.items.get().size(), 1u);
    EXPECT_EQ(lottery.items.get().front().id, 8);
    run(lottery.refresh(client, true));  // nothing is left marked as running
    EXPECT_EQ(calls.load(), 3);
}

TEST_F(LotteryModelTest, FetchReturnsTheLotteryOrThrows) {
    fake.putLottery(FakeLottery::lottery(4, "四"));
    EXPECT_EQ(run(LotteryModel::fetch(4, client)).title, "四");
    EXPECT_THROW(run(LotteryModel::fetch(5, client)), PortalError);
}

}  // namespace lottery_model_tests

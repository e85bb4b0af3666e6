// Red packets against the fake portal: the service's four calls, the model's polling with the
// server clock's offset, the selection and its late replies, the claim with its stored request key,
// and the chat's "/red" command with its stored pending creation.
#include <limits>
#include <map>

#include "tests/VarnuIOS/shell/ShellTestHarness.h"

#include "Platform/Foundation/JSONEncoder.h"
#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/portal/PortalError.h"
#include "VarnuIOS/session/lottery/RedPacketModel.h"
#include "tests/support/portal/FakeChat.h"
#include "tests/support/portal/FakeLottery.h"
#include "tests/support/ui/FieldTells.h"

namespace red_packet_tests {

using namespace varnu;
using namespace varnu::testing;
using nlohmann::json;

namespace {

std::int64_t epochMs(platform::Clock& clock) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count();
}

class RedPackets : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        model = std::make_unique<RedPacketModel>(&clock, &defaults);
        fake.setServerTimeMs(epochMs(clock));
    }
    void TearDown() override {
        polling.cancel();
        ShellTest::TearDown();
    }
    // Starts the polling loop and waits for its first list reply.
    void startPolling(std::int64_t uid = 42) {
        const auto before = portal.requestsFor("/api/portal/red-packets").size();
        polling = platform::spawn(executor, model->run(client, uid));
        ASSERT_TRUE(executor.runUntil([&] { return portal.requestsFor("/api/portal/red-packets").size() > before; }));
        executor.runUntilIdle();
        ASSERT_TRUE(executor.runUntil([&] { return model->nowMs.get() != 0; }));
    }
    std::string claimKey(std::int64_t id, std::int64_t uid = 42) {
        return "varnu.red.claim." + client->baseURL().absoluteString() + "." + std::to_string(uid) + "." +
               std::to_string(id);
    }

    FakeLottery fake{portal};
    std::unique_ptr<RedPacketModel> model;
    platform::TaskHandle<void> polling;
};

}  // namespace

TEST_F(RedPackets, ServiceCallsUseTheirPathsAndBodies) {
    RedPacketService service{client};
    fake.putPacket(FakeLottery::packet(42, "福", 100, 2, epochMs(clock) + 60000));
    EXPECT_EQ(run(service.fetchPacket(42)).packet->id, 42);
    EXPECT_EQ(portal.requestsFor("/api/portal/red-packets").back().query, "id=42");
    EXPECT_EQ(run(service.claim(42, "K")).code, "ok");
    EXPECT_EQ(json::parse(portal.requestsFor("/api/portal/red-packets/claim").back().body),
              (json{{"id", 42}, {"requestKey", "K"}}));
    run(service.create({"/red 10 2 x", 10, 2, "x", "K2"}));
    EXPECT_EQ(json::parse(portal.requestsFor("/api/portal/red-packets/create").back().body),
              (json{{"amount", 10}, {"count", 2}, {"title", "x"}, {"text", "/red 10 2 x"}, {"requestKey", "K2"}}));
    portal.script("/api/portal/red-packets", {FakePortal::json(200, R"({"ok":false,"error":"不行"})")});
    EXPECT_THROW(run(service.fetchPackets()), PortalError);
}

TEST_F(RedPackets, PollingKeepsTheServerOffsetAndFiltersByServerTime) {
    const std::int64_t device = epochMs(clock);
    fake.setServerTimeMs(device + 5000);
    json over = FakeLottery::packet(1, "旧", 10, 1, device + 5000);
    json stopped = FakeLottery::packet(2, "停", 10, 1, device + 60000);
    stopped["active"] = false;
    fake.putPacket(over);
    fake.putPacket(stopped);
    fake.putPacket(FakeLottery::packet(3, "新", 10, 1, device + 60000));
    fake.putPacket(FakeLottery::packet(4, "再", 10, 1, device + 5001));
    EXPECT_EQ(model->offset(), 0);
    startPolling();
    EXPECT_EQ(model->offset(), 5000);
    auto visible = model->visiblePackets(device + model->offset());
    ASSERT_EQ(visible.size(), 2u);
    EXPECT_EQ(model->packets.get()[visible[0]].id, 3);
    EXPECT_EQ(model->packets.get()[visible[1]].id, 4);
    EXPECT_EQ(model->visiblePackets(device + 5001).size(), 1u);

    // The next poll comes 4 s after the first; a reply without the server time keeps the offset.
    portal.script("/api/portal/red-packets", {FakePortal::json(200, R"({"ok":true,"packets":[]})")});
    const auto sent = portal.requestsFor("/api/portal/red-packets").size();
    clock.advance(std::chrono::milliseconds(3999));
    executor.runUntilIdle();
    EXPECT_EQ(portal.requestsFor("/api/portal/red-packets").size(), sent);
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(executor.runUntil([&] { return model->packets.get().empty(); }));
    EXPECT_EQ(model->offset(), 5000);

    // A list that names a packet twice keeps its first copy, in the list's order.
    json twice = FakeLottery::packet(5, "先", 10, 1, device + 60000);
    json again = FakeLottery::packet(5, "后", 10, 1, device + 60000);
    json other = FakeLottery::packet(6, "另", 10, 1, device + 60000);
    portal.script("/api/portal/red-packets",
                  {FakePortal::json(200, json{{"ok", true}, {"packets", {twice, other, again}}}.dump())});
    run(model->refresh());
    ASSERT_EQ(model->packets.get().size(), 2u);
    EXPECT_EQ(model->packets.get()[0].title, "先");
    EXPECT_EQ(model->packets.get()[1].id, 6);
}

// A server time at the end of the range: the offset it gives is held there, and the server's now
// the banner reads stays at the end as the device clock moves on; it wrapped round to the far past,
// where every packet past its deadline showed again.
TEST_F(RedPackets, AServerTimeAtTheEndOfTheRangeKeepsTheServersNowThere) {
    const std::int64_t device = epochMs(clock);
    fake.setServerTimeMs(std::numeric_limits<std::int64_t>::max());
    fake.putPacket(FakeLottery::packet(1, "旧", 10, 1, device + 60000));
    startPolling();
    EXPECT_EQ(model->serverNowMs(), std::numeric_limits<std::int64_t>::max());
    clock.advance(std::chrono::seconds(2));
    EXPECT_EQ(model->serverNowMs(), std::numeric_limits<std::int64_t>::max());
    EXPECT_TRUE(model->visiblePackets(model->serverNowMs()).empty());
}

// The list is asked for every 4 s and mostly names the packets it named: such a list tells neither
// the packets nor the open packet (the banner is made again for each that tells); a changed packet
// tells both once.
TEST_F(RedPackets, AListThatBringsWhatTheLastOneBroughtTellsNoPacket) {
    const std::int64_t end = epochMs(clock) + 60000;
    fake.putPacket(FakeLottery::packet(1, "A", 10, 2, end));
    fake.putPacket(FakeLottery::packet(2, "B", 10, 1, end));
    startPolling();
    run(model->select(model->packets.get()[0]));
    FieldTells tells;
    tells.watch("packets", model->packets);
    tells.watch("selected", model->selected);
    run(model->refresh());
    run(model->refresh());
    EXPECT_TRUE(tells.counts().empty()) << ::testing::PrintToString(tells.counts());

    json claimed = FakeLottery::packet(1, "A", 10, 2, end);
    claimed["remainingCount"] = 1;
    fake.putPacket(claimed);
    run(model->refresh());
    EXPECT_EQ(tells.counts(), (std::map<std::string, int>{{"packets", 1}, {"selected", 1}}));
    EXPECT_EQ(model->selected.get()->remainingCount, 1);
}

TEST_F(RedPackets, TheLatestSelectionWinsOverALateDetailReply) {
    const std::int64_t end = epochMs(clock) + 60000;
    fake.putPacket(FakeLottery::packet(1, "A", 10, 1, end));
    fake.putPacket(FakeLottery::packet(2, "B", 10, 1, end));
    startPolling();
    LoopbackResponse slow =
        FakePortal::json(200, json{{"ok", true}, {"packet", FakeLottery::packet(1, "A新", 10, 1, end)}}.dump());
    slow.delayBeforeHead = std::chrono::milliseconds(200);
    portal.script("/api/portal/red-packets", {slow});
    // A's request reaches the portal first (it takes the slow reply), then B is chosen.
    const auto asked = portal.requestsFor("/api/portal/red-packets").size();
    auto a = platform::spawn(executor, model->select(model->packets.get()[0]));
    ASSERT_TRUE(executor.runUntil([&] { return portal.requestsFor("/api/portal/red-packets").size() > asked; },
                                  std::chrono::seconds(10)));
    auto b = platform::spawn(executor, model->select(model->packets.get()[1]));
    ASSERT_TRUE(executor.runUntil([&] { return a.isFinished() && b.isFinished(); }, std::chrono::seconds(10)));
    EXPECT_EQ(model->selected.get()->id, 2);

    portal.script("/api/portal/red-packets", {FakePortal::failure(500, "坏了")});
    run(model->select(model->packets.get()[0]));
    EXPECT_EQ(model->selected.get()->id, 1);
    EXPECT_EQ(model->message.get(), RedPacketModel::detailUnavailable);
}

TEST_F(RedPackets, AnUnconfirmedClaimKeepsItsStoredKeyUntilADefinitiveAnswer) {
    fake.putPacket(FakeLottery::packet(7, "福", 100, 2, epochMs(clock) + 60000));
    startPolling();
    run(model->select(model->packets.get()[0]));
    portal.script("/api/portal/red-packets/claim", {FakePortal::failure(502, "网关超时")});
    EXPECT_FALSE(run(model->claim()));
    EXPECT_EQ(model->message.get(), RedPacketModel::claimUnconfirmed);
    const auto key = defaults.stringForKey(claimKey(7));
    ASSERT_TRUE(key);
    EXPECT_EQ(key->size(), 36u);

    portal.script("/api/portal/red-packets/claim", {FakePortal::json(200, R"({"ok":true,"code":"processing"})")});
    EXPECT_FALSE(run(model->claim()));
    EXPECT_EQ(model->message.get(), "已更新红包状态");
    EXPECT_EQ(defaults.stringForKey(claimKey(7)), key);

    EXPECT_TRUE(run(model->claim()));
    EXPECT_EQ(model->message.get(), "领取成功，获得 50 银元");
    EXPECT_FALSE(defaults.contains(claimKey(7)));
    EXPECT_EQ(model->selected.get()->myAmount, 50);
    EXPECT_FALSE(model->selected.get()->canClaim);
    EXPECT_FALSE(model->submitting.get());
    for (const auto& body : fake.bodies("/api/portal/red-packets/claim")) EXPECT_EQ(body["requestKey"], *key);
    EXPECT_EQ(fake.executions(), 1);
    // Claiming again is refused before anything is sent (the packet says it cannot be claimed).
    EXPECT_FALSE(run(model->claim()));

    // A refusal forgets the key too; a packet the list shows as over drops a key left behind.
    fake.putPacket(FakeLottery::packet(8, "二", 100, 2, epochMs(clock) + 60000));
    run(model->refresh());
    run(model->select(model->packets.get()[1]));
    portal.script("/api/portal/red-packets/claim", {FakePortal::failure(403, "不能领取自己的红包")});
    EXPECT_FALSE(run(model->claim()));
    EXPECT_EQ(model->message.get(), "不能领取自己的红包");
    EXPECT_FALSE(defaults.contains(claimKey(8)));
    defaults.setString(claimKey(8), "LEFT");
    // A 2xx "ok": false naming its outcome is the portal's verdict on the key: it goes as well.
    fake.putPacket(FakeLottery::packet(9, "三", 100, 2, epochMs(clock) + 60000));
    run(model->refresh());
    run(model->select(model->packets.get()[2]));
    portal.script("/api/portal/red-packets/claim",
                  {FakePortal::json(200, R"({"ok":false,"code":"expired","error":"红包已结束"})")});
    EXPECT_FALSE(run(model->claim()));
    EXPECT_EQ(model->message.get(), "红包已结束");
    EXPECT_FALSE(defaults.contains(claimKey(9)));
    json over = FakeLottery::packet(8, "二", 100, 2, epochMs(clock) + 60000);
    over["active"] = false;
    fake.putPacket(over);
    run(model->refresh());
    EXPECT_FALSE(defaults.contains(claimKey(8)));
}

// A packet past its deadline by the server's clock takes no claim (the sheet opened before it ended
// still offers one) and pays nothing; one with no share left says so before a claim is sent.
TEST_F(RedPackets, APacketPastItsDeadlineOrWithNoShareLeftPaysNothing) {
    std::vector<std::int64_t> paid;
    fake.payFrom([&paid](std::int64_t amount, const std::string&, const std::string&) {
        paid.push_back(amount);
        return true;
    });
    const std::int64_t now = epochMs(clock);
    fake.putPacket(FakeLottery::packet(11, "快过期", 100, 2, now + 1000));
    startPolling();
    run(model->select(model->packets.get()[0]));
    ASSERT_TRUE(model->selected.get() && model->selected.get()->canClaim);
    fake.setServerTimeMs(now + 2000);
    EXPECT_FALSE(run(model->claim()));
    EXPECT_EQ(model->message.get(), "红包已过期");
    ASSERT_TRUE(model->selected.get());
    EXPECT_FALSE(model->selected.get()->canClaim);
    EXPECT_EQ(model->selected.get()->disabledReason, "已过期");
    EXPECT_FALSE(model->selected.get()->myAmount);

    json spent = FakeLottery::packet(12, "抢光了", 100, 2, now + 60000);
    spent["remainingCount"] = 0;
    spent["remainingAmount"] = 0;
    fake.putPacket(spent);
    run(model->refresh());
    ASSERT_EQ(model->packets.get().size(), 2u);
    run(model->select(model->packets.get()[1]));
    ASSERT_TRUE(model->selected.get());
    EXPECT_FALSE(model->selected.get()->canClaim);
    EXPECT_EQ(model->selected.get()->disabledReason, "已领完");
    EXPECT_FALSE(run(model->claim()));
    EXPECT_TRUE(paid.empty()) << ::testing::PrintToString(paid);
}

TEST_F(RedPackets, AnotherMemberStartsWithAnEmptyList) {
    fake.putPacket(FakeLottery::packet(7, "福", 100, 2, epochMs(clock) + 60000));
    startPolling(42);
    run(model->select(model->packets.get()[0]));
    polling.cancel();
    ASSERT_TRUE(executor.runUntil([&] { return polling.isFinished(); }));  // the first member's run is over
    polling = platform::spawn(executor, model->run(client, 43));
    ASSERT_TRUE(executor.runUntil([&] { return model->accountKey().ends_with(".43"); }));
    EXPECT_FALSE(model->selected.get());  // the first member's open packet is not shown to the second
}

namespace {

class RedPacketCommandTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        serveSession(true);
        portal.on("/api/portal/wallet",
                  [](const LoopbackRequest&) { return FakePortal::json(200, profileReply(9, 123456, 5000)); });
        model = AppModel::make(client, services());
        ASSERT_TRUE(executor.runUntil([&] { return model->phase.get() != AppPhase::loading; }));
    }
    std::optional<json> stored() {
        auto data = defaults.dataForKey(model->redPacketCreationKey());
        if (!data) return std::nullopt;
        return json::parse(std::string(data->begin(), data->end()));
    }
    FakeChat chat{portal};
    FakeLottery fake{portal};
};

}  // namespace

TEST_F(RedPacketCommandTest, AnUnconfirmedCreationIsResentWithItsKeyAndBlocksOtherTexts) {
    EXPECT_EQ(model->redPacketCreationKey(), "varnu.red.create." + client->baseURL().absoluteString() + ".123456");
    const std::string path = "/api/portal/red-packets/create";
    portal.script(path, {FakePortal::failure(503, "服务繁忙")});
    EXPECT_FALSE(run(model->handleRedPacketCommand("/red 1000 5 恭喜发财")));
    EXPECT_EQ(model->errorMessage.get(), "服务繁忙");
    auto pending = stored();
    ASSERT_TRUE(pending);
    EXPECT_EQ((*pending)["amount"], 1000);

    const auto sent = portal.requestsFor(path).size();
    EXPECT_FALSE(run(model->handleRedPacketCommand("/red 1000 6")));
    EXPECT_EQ(model->errorMessage.get(), "上一笔红包结果待确认，请先重试原指令：/red 1000 5 恭喜发财");
    EXPECT_EQ(portal.requestsFor(path).size(), sent);

    portal.script(path, {FakePortal::json(200, R"({"ok":true,"code":"processing"})")});
    EXPECT_FALSE(run(model->handleRedPacketCommand("/red 1000 5 恭喜发财")));
    EXPECT_EQ(model->errorMessage.get(), "红包结果待确认，请重试原指令");
    EXPECT_TRUE(stored());

    EXPECT_TRUE(run(model->handleRedPacketCommand("/red 1000 5 恭喜发财")));
    EXPECT_EQ(model->noticeMessage.get(), std::optional<std::string>("红包已发出"));
    EXPECT_FALSE(stored());
    for (const auto& body : fake.bodies(path)) EXPECT_EQ(body["requestKey"], (*pending)["requestKey"]);
    EXPECT_EQ(fake.executions(), 1);
    // The profile and the chat are read again afterwards.
    ASSERT_TRUE(executor.runUntil([&] { return !portal.requestsFor("/api/portal/chat/messages").empty(); }));
}

TEST_F(RedPacketCommandTest, UsageRefusalsStoreNothingAndRefusalsForgetTheEntry) {
    EXPECT_FALSE(run(model->handleRedPacketCommand("/red 0 5")));
    EXPECT_EQ(model->errorMessage.get(), std::optional<std::string>(std::string(redPacketUsage)));
    EXPECT_FALSE(stored());
    portal.script("/api/portal/red-packets/create", {FakePortal::failure(400, "银元不足")});
    EXPECT_FALSE(run(model->handleRedPacketCommand("/red 99999 5")));
    EXPECT_EQ(model->errorMessage.get(), "银元不足");
    EXPECT_FALSE(stored());
    // An entry in another layout is ignored and overwritten.
    defaults.setData(model->redPacketCreationKey(), platform::JSONEncoder().encode(json{{"text", "/red 1 1"}}));
    portal.script("/api/portal/red-packets/create", {FakePortal::failure(500, "坏了")});
    EXPECT_FALSE(run(model->handleRedPacketCommand("/red 2 2")));
    EXPECT_EQ((*stored())["text"], "/red 2 2");
}

TEST_F(RedPacketCommandTest, AnOkFalseAnswerSettlesTheCreationOnlyWhenItNamesAnOutcome) {
    const std::string path = "/api/portal/red-packets/create";
    struct Case {
        const char* reply;
        bool kept;
    };
    for (const Case& c : {Case{R"({"ok":false,"code":"processing","error":"处理中"})", true},
                          Case{R"({"ok":false,"error":"稍后再试"})", true}, Case{"<html>proxy</html>", true},
                          Case{R"({"ok":false,"code":"insufficient_balance","error":"银元不足"})", false}}) {
        SCOPED_TRACE(c.reply);
        defaults.removeObject(model->redPacketCreationKey());
        portal.script(path, {FakePortal::json(200, c.reply)});
        EXPECT_FALSE(run(model->handleRedPacketCommand("/red 1000 5")));
        EXPECT_EQ(stored().has_value(), c.kept);
    }
    EXPECT_EQ(model->errorMessage.get(), "银元不足");
    // With the verdict in, another text goes out instead of being refused as unconfirmed.
    EXPECT_TRUE(run(model->handleRedPacketCommand("/red 10 1")));
    EXPECT_EQ(fake.bodies(path).back()["text"], "/red 10 1");
    EXPECT_EQ(model->errorMessage.get(), std::nullopt);
}

TEST_F(RedPacketCommandTest, TheChatSendsARedCommandToTheHandlerAndClearsTheDraftOnSuccess) {
    // A refused command says why on the room's line; the packet that then goes out settles it (the
    // line said "银元不足" over a room showing the new packet).
    model->chatDraft = std::string("/red 0 5");
    run(model->sendChatDraft());
    EXPECT_EQ(model->errorMessage.get(), std::optional<std::string>(std::string(redPacketUsage)));
    model->chatDraft = std::string("  /red 300 3 开心  ");
    run(model->sendChatDraft());
    EXPECT_EQ(model->chatDraft.get(), "");
    EXPECT_EQ(model->errorMessage.get(), std::nullopt);
    EXPECT_EQ(fake.bodies("/api/portal/red-packets/create").back()["title"], "开心");
    EXPECT_TRUE(chat.sentBodies().empty());
    model->chatDraft = std::string("/red100 5");
    run(model->sendChatDraft());
    EXPECT_EQ(chat.sentBodies().back()["text"], "/red100 5");
}

}  // namespace red_packet_tests

// The game, lucky-wheel, leaderboard, silver-drop and ledger calls against the fake portal:
// paths and query items, bodies per table and action, refusals before sending, the follow-up
// fetch of automation calls, and the messages built from replies.
#include "tests/VarnuIOS/portal/PortalTestSupport.h"

#include "Platform/Network/URLError.h"
#include "VarnuIOS/portal/PortalError.h"

namespace portal_client_game_tests {

using namespace varnu;
using namespace varnu::testing;
using platform::JSON;

namespace {

// Gives these tests a client and a fake portal whose five game paths answer any number of GETs
// with an empty game object. A test scripts replies just for the further paths it calls, and those
// are used up one by one in the order listed.
class PortalGames : public PortalClientTest {
protected:
    void SetUp() override {
        PortalClientTest::SetUp();
        PortalClientOptions options;
        options.locale = "zh_CN";
        client = makeClient(portal, options);
        for (const char* path : {"/api/portal/zhajinhua", "/api/portal/showhand", "/api/portal/tenhalf", "/api/portal/lucky", "/api/portal/horse"}) {
            portal.on(path, [](const auto&) { return FakePortal::json(200, R"({"ok":true,"game":{}})"); });
        }
    }
    // The target keeps the query string, unlike the path, so an unwanted roundId shows up here.
    // Needs at least one request in the log, since back() on an empty vector is undefined.
    std::string lastTarget() { return portal.requests().back().target; }
    // Meant for use right after a call that sent a body. A follow-up GET would become the last
    // request and leave nothing to parse.
    JSON lastBody() { return JSON::parse(portal.requests().back().body); }

    std::unique_ptr<PortalClient> client;
};

}  // namespace

TEST_F(PortalGames, FetchGameAsksForRoundOnlyOnTwoTables) {
    struct Case {
        PortalGameKind kind;
        std::int64_t round;
        const char* target;
    };
    // A round goes along just for showhand and zhajinhua, and just when positive: showhand with 0
    // or -1 asks for the bare path, with 42 it adds roundId=42. The other three kinds drop the
    // round even when it is 42 or 3.
    const Case cases[] = {
        {PortalGameKind::showhand, 0, "/api/portal/showhand"},   {PortalGameKind::showhand, -1, "/api/portal/showhand"},
        {PortalGameKind::showhand, 42, "/api/portal/showhand?roundId=42"}, {PortalGameKind::zhajinhua, 7, "/api/portal/zhajinhua?roundId=7"},
        {PortalGameKind::tenhalf, 42, "/api/portal/tenhalf"},    {PortalGameKind::lucky, 3, "/api/portal/lucky"},
        {PortalGameKind::horse, 3, "/api/portal/horse"},
    };
    for (const auto& c : cases) {
        runTask(client->fetchGame(c.kind, c.round));
        EXPECT_EQ(lastTarget(), c.target);
        EXPECT_EQ(portal.requests().back().method, "GET");
    }
}

TEST_F(PortalGames, TableMovesSendTheBodyOfTheirTableAndAction) {
    struct Case {
        PortalGameKind kind;
        const char* action;
        std::int64_t round;
        const char* path;
        // The key is left out because it differs from call to call and so cannot be written into a
        // table.
        const char* body;  // without the request key
    };
    // The same arguments give different bodies. With amount 100 and round 5, showhand "start"
    // sends the amount as both ante and amount without the round, while zhajinhua "start" adds the
    // action and the round. Showhand "raise" drops the amount. Tenhalf sends "join" to its action
    // path, leaves roundId out when it is 0, and reduces "hit" to the action alone.
    const Case cases[] = {
        {PortalGameKind::showhand, "start", 5, "/api/portal/showhand/start", R"({"ante":100,"amount":100})"},
        {PortalGameKind::showhand, "join", 5, "/api/portal/showhand/join", R"({"roundId":5})"},
        {PortalGameKind::showhand, "raise", 5, "/api/portal/showhand/action", R"({"action":"raise","roundId":5})"},
        {PortalGameKind::zhajinhua, "start", 5, "/api/portal/zhajinhua/start", R"({"action":"start","ante":100,"amount":100,"roundId":5})"},
        {PortalGameKind::zhajinhua, "join", 5, "/api/portal/zhajinhua/join", R"({"action":"join","roundId":5,"amount":100})"},
        {PortalGameKind::zhajinhua, "peek", 5, "/api/portal/zhajinhua/action", R"({"action":"peek","roundId":5,"amount":100})"},
        {PortalGameKind::tenhalf, "start", 5, "/api/portal/tenhalf/start", R"({"amount":100})"},
        {PortalGameKind::tenhalf, "join", 5, "/api/portal/tenhalf/action", R"({"action":"join","amount":100,"roundId":5})"},
        {PortalGameKind::tenhalf, "join", 0, "/api/portal/tenhalf/action", R"({"action":"join","amount":100})"},
        {PortalGameKind::tenhalf, "hit", 5, "/api/portal/tenhalf/action", R"({"action":"hit"})"},
    };
    for (const auto& c : cases) {
        // These sub-paths have no standing handler from SetUp, so each case brings its own single
        // reply. Three tenhalf cases share one path and rely on this too.
        portal.script(c.path, {FakePortal::json(200, R"({"ok":true})")});
        runTask(client->sendTableAction(c.kind, c.action, 100, c.round));
        auto request = portal.requests().back();
        EXPECT_EQ(request.path, c.path);
        JSON body = JSON::parse(request.body);
        ASSERT_TRUE(body.contains("requestKey")) << c.path;
        // Once the key is known to be present it is removed, so the rest can be compared as a
        // whole. An extra member then fails the test as surely as a missing one, while member
        // order plays no part.
        body.erase("requestKey");
        EXPECT_EQ(body, JSON::parse(c.body)) << c.path << " " << c.action;
    }
}

TEST_F(PortalGames, NonTableKindsAreRefusedWithoutTraffic) {
    // Runs a call that must throw a PortalError equal in message, status and code. A call that
    // returns reaches ADD_FAILURE, and an exception of another type leaves the lambda and fails
    // the test. The status is 0 because no reply stands behind the refusal.
    auto expectRefusal = [&](auto&& call, const std::string& message, const std::string& code) {
        try {
            call();
            ADD_FAILURE() << "not refused";
        } catch (const PortalError& error) {
            EXPECT_EQ(error, PortalError::server(message, 0, code));
        }
    };
    for (auto kind : {PortalGameKind::lucky, PortalGameKind::horse}) {
        expectRefusal([&] { runTask(client->sendTableAction(kind, "start", 1, 0)); }, "该游戏暂不支持牌桌操作", "unsupported_game");
        expectRefusal([&] { runTask(client->setAutoSignup(kind, true, 1, 2, 3)); }, "该游戏不支持自动报名", "unsupported_auto_signup");
        expectRefusal([&] { runTask(client->setAutoStart(kind, true, 1, 3)); }, "该游戏不支持自动开局", "unsupported_auto_start");
    }
    // Six refusals have gone by, three for each kind, and the log is still empty: the kind is
    // checked before anything is sent, and no follow-up fetch is made either.
    EXPECT_TRUE(portal.requests().empty());
}

TEST_F(PortalGames, AutomationWithoutGameObjectFetchesTheTableAfresh) {
    // The replies are used by the three calls below in turn: no game, a game that is a string, and
    // a game that is an object. Just the last one spares the client the extra GET, and an empty
    // object is enough for that.
    portal.script("/api/portal/tenhalf/auto-signup", {FakePortal::json(200, R"({"ok":true})"), FakePortal::json(200, R"({"ok":true,"game":"x"})"),
                                                      FakePortal::json(200, R"({"ok":true,"game":{}})")});
    runTask(client->setAutoSignup(PortalGameKind::tenhalf, true, 100, 500, 10));
    EXPECT_EQ(portal.paths(), (std::vector<std::string>{"/api/portal/tenhalf/auto-signup", "/api/portal/tenhalf"}));
    JSON body = JSON::parse(portal.requests()[0].body);
    EXPECT_EQ(body["enabled"], true);
    EXPECT_EQ(body["minAmount"], 100);
    EXPECT_EQ(body["maxAmount"], 500);
    EXPECT_EQ(body["rounds"], 10);
    runTask(client->setAutoSignup(PortalGameKind::tenhalf, true, 100, 500, 10));
    // The string "x" does not count as a game, so the second call also costs a POST and a GET: 2 +
    // 2 = 4.
    EXPECT_EQ(portal.requests().size(), 4u);
    runTask(client->setAutoSignup(PortalGameKind::tenhalf, true, 100, 500, 10));
    // The third reply holds a game object, so there is no GET this time: 4 + 1 = 5.
    EXPECT_EQ(portal.requests().size(), 5u);

    portal.script("/api/portal/showhand/auto-start", {FakePortal::json(200, R"({"ok":true})")});
    // Automatic start follows the same rule. Its reply has no game, so the last request is the GET
    // of the table, and the body has to be looked up by path instead of through lastBody.
    runTask(client->setAutoStart(PortalGameKind::showhand, false, 200, 3));
    EXPECT_EQ(lastTarget(), "/api/portal/showhand");
    JSON start = JSON::parse(portal.requestsFor("/api/portal/showhand/auto-start")[0].body);
    EXPECT_EQ(start["enabled"], false);
    EXPECT_EQ(start["amount"], 200);
}

TEST_F(PortalGames, SpinMessageGroupsGainAndKeepsRequestKey) {
    // The first spin reports a gain and the second has no result at all, which still counts as a
    // success with a gain of 0.
    portal.script("/api/portal/lucky/spin", {FakePortal::json(200, R"({"ok":true,"result":{"silverGain":2500}})"), FakePortal::json(200, R"({"ok":true})")});
    auto [snapshot, message] = runTask(client->spinLucky(10));
    EXPECT_EQ(message, "完成 10 抽，获得 2,500 银元");
    JSON body = JSON::parse(portal.requests().back().body);
    EXPECT_EQ(body["count"], 10);
    if (snapshot.lastResult) {
        // The scripted reply names no key, so the one in the snapshot can only come from the
        // request. It has to be the same key the portal was sent.
        EXPECT_EQ(snapshot.lastResult->requestKey, body["requestKey"].get<std::string>());
    }
    EXPECT_EQ(runTask(client->spinLucky(1)).second, "完成 1 抽，获得 0 银元");
    portal.script("/api/portal/leaderboards", {FakePortal::json(200, R"({"ok":true})")});
    runTask(client->fetchLeaderboards());
    EXPECT_EQ(lastTarget(), "/api/portal/leaderboards");
}

TEST_F(PortalGames, SilverDropClaimReadsResultStrictlyAndIsNeverRepeated) {
    // Each request gets its own connection, so the hang-up below meets a fresh one and not one
    // kept open from an earlier reply.
    portal.setClosesConnections(true);
    EmbySilverDropClaimRequest claim{"drop-1", "watch-9", 2, "item-5"};
    // Used in order by the three claims. Values are not coerced: the amount -5 becomes 0 and the
    // string "true" counts as not claimed, whereas 30 and a real true are taken as they are.
    portal.script("/api/portal/emby/silver-drop/claim", {FakePortal::json(200, R"({"ok":true,"result":{"amount":-5,"claimed":"true"}})"),
                                                         FakePortal::json(200, R"({"ok":true,"result":{"amount":30,"claimed":true}})"),
                                                         FakePortal::hangUp()});
    EXPECT_EQ(runTask(client->claimEmbySilverDrop(claim)), (EmbySilverDropClaimResult{0, false}));
    // The whole body is compared, which also shows that a claim carries no request key.
    EXPECT_EQ(lastBody(), JSON({{"dropId", "drop-1"}, {"watchSessionId", "watch-9"}, {"dropIndex", 2}, {"itemId", "item-5"}}));
    EXPECT_EQ(runTask(client->claimEmbySilverDrop(claim)), (EmbySilverDropClaimResult{30, true}));
    EXPECT_THROW(runTask(client->claimEmbySilverDrop(claim)), platform::URLError);
    // Three calls made three requests, so the hang-up was not answered with a repeat. The portal
    // may have credited the claim before the connection broke, and without a key it could not
    // recognise a second one.
    EXPECT_EQ(portal.requestsFor("/api/portal/emby/silver-drop/claim").size(), 3u);
    // An answer with no result object is no verdict on the claim (not the day's allowance used up).
    for (const char* reply : {R"({"ok":true})", R"({"ok":true,"result":null})", R"({"ok":true,"result":"ok"})"}) {
        portal.script("/api/portal/emby/silver-drop/claim", {FakePortal::json(200, reply)});
        // Here "ok" is true, yet the call throws: a missing, null or text result must not be read
        // as amount 0 and not claimed.
        EXPECT_THROW(runTask(client->claimEmbySilverDrop(claim)), PortalError) << reply;
    }
    // The counterpart to the replies above: a result object that says 0 and false is a real answer
    // and is returned, not thrown.
    portal.script("/api/portal/emby/silver-drop/claim",
                  {FakePortal::json(200, R"({"ok":true,"result":{"amount":0,"claimed":false}})")});
    EXPECT_EQ(runTask(client->claimEmbySilverDrop(claim)), (EmbySilverDropClaimResult{0, false}));
}

TEST_F(PortalGames, LedgerQueryCarriesOnlyWhatTheFilterSets) {
    portal.on("/api/portal/wallet/ledger", [](const auto&) {
        return FakePortal::json(200, R"({"ok":true,"ledger":{"rows":[{"id":1,"amount":"-1,500"}],"total":1,"hasMore":true,"nextCursor":"c2"}})");
    });
    // With an empty filter the direction is still sent, with no value, beside the fixed limit of
    // 30. Source, dates and cursor are left out entirely.
    auto page = runTask(client->fetchWalletLedger({}, std::nullopt));
    EXPECT_EQ(portal.requests().back().query, "direction=&limit=30");
    ASSERT_EQ(page.rows.size(), 1u);
    // The amount arrives as the text "-1,500"; the grouping comma is dropped and the sign kept,
    // giving -1500.
    EXPECT_EQ(page.rows[0].amount, -1500);
    EXPECT_EQ(page.nextCursor, "c2");

    WalletLedgerFilter filter{"game", "out", "2026-01-01", "2026-02-01"};
    runTask(client->fetchWalletLedger(filter, std::string("c2")));
    EXPECT_EQ(portal.requests().back().query, "direction=out&limit=30&source=game&startDate=2026-01-01&endDate=2026-02-01&cursor=c2");
    // An empty cursor is treated like none, so the query asks for the first page and does not send
    // "cursor=".
    runTask(client->fetchWalletLedger(filter, std::string("")));
    EXPECT_EQ(portal.requests().back().query.find("cursor"), std::string::npos);
}

TEST_F(PortalGames, DiceAutoBetSendsSelectionOnlyOnStart) {
    portal.on("/api/portal/dice/auto-bet", [](const auto&) { return FakePortal::json(200, R"({"ok":true,"autoBet":{"status":"RUNNING"}})"); });
    std::vector<PortalDiceBet> bets{{PortalDiceKind::big, 100}, {PortalDiceKind::small, 50}};
    // Rounds, bets and pause kinds are all passed here, but the body compared below holds just the
    // action.
    auto state = runTask(client->setDiceAutoBet("pause", 10, bets, {PortalDiceKind::triple}));
    EXPECT_EQ(state.status, "RUNNING");
    EXPECT_EQ(lastBody(), JSON({{"action", "pause"}}));
    runTask(client->setDiceAutoBet("start", 10, bets, {}));
    // Kinds travel under their Chinese names, and an empty choice of pause kinds is sent as an
    // empty array, not left out.
    EXPECT_EQ(lastBody(), JSON::parse(R"({"action":"start","totalRounds":10,"bets":[{"kind":"大","amount":100},{"kind":"小","amount":50}],"pauseKinds":[]})"));
    runTask(client->setDiceAutoBet("start", 0, {}, {PortalDiceKind::straight, PortalDiceKind::triple}));
    // Straight is listed first in the call but triple comes first in the body, so the order of the
    // argument is not what decides.
    EXPECT_EQ(lastBody()["pauseKinds"], JSON::parse(R"(["豹子","顺子"])"));
}

TEST_F(PortalGames, HorseCallsPutValueUnderTheKeyOfTheAction) {
    portal.on("/api/portal/horse/action", [](const auto&) { return FakePortal::json(200, R"({"ok":true})"); });
    portal.on("/api/portal/horse/race/action", [](const auto&) { return FakePortal::json(200, R"({"ok":true})"); });
    struct Case {
        const char* action;
        const char* value;
        const char* key;  // nullptr: no value sent
    };
    // The action picks the member name: "hay" goes under feedType and the new name under name.
    // "walk" comes with an empty value, which is not sent.
    const Case cases[] = {{"feed", "hay", "feedType"}, {"rename", "闪电", "name"}, {"walk", "", nullptr}};
    for (const auto& c : cases) {
        runTask(client->horseAction(c.action, c.value));
        JSON body = lastBody();
        EXPECT_EQ(body["action"], c.action);
        EXPECT_TRUE(body.contains("requestKey"));
        // Action and request key make two members and the value a third. Counting them rules out a
        // value sent under an unexpected name.
        EXPECT_EQ(body.size(), c.key ? 3u : 2u);
        if (c.key) {
            EXPECT_EQ(body[c.key], c.value);
        }
    }
    runTask(client->horseRaceAction("start", 300));
    EXPECT_EQ(lastBody()["amount"], 300);
    // The same 300 that "start" sends as the amount is dropped for "join".
    runTask(client->horseRaceAction("join", 300));
    EXPECT_FALSE(lastBody().contains("amount"));
    runTask(client->fetchHorse());
    EXPECT_EQ(lastTarget(), "/api/portal/horse");
}

}  // namespace portal_client_game_tests

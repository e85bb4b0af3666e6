// The card games' detail sheet in the app's root view through the UI inspector, against the fake
// portal and on the test's clock: the poll (every 1.5 s after the last refresh while the scene is
// active, none in the background, never two at once), the zhajinhua fold's two taps and its one
// POST, the confirmations of showhand and ten-and-a-half moves, the settlement dialog shown once
// and the table followed after it, a refused start that leaves the member where he was, a
// repeated press of an unanswered money action that carries the same request key, and the
// server's automatic jobs switched off whatever their hidden figures hold.
#include "tests/VarnuIOS/games/GamesScreenHarness.h"

#include <nlohmann/json.hpp>

#include "Platform/UI/Inspector.h"
#include "Platform/UI/NodeData.h"
#include "VarnuIOS/session/AppModel.h"

namespace game_detail_sheet_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace platform::ui;
using nlohmann::json;
using namespace std::chrono_literals;

class GameDetailSheetTest : public GamesScreenTest {
protected:
    // Opens the games tab with `kind`'s sheet on `round` (as a tapped notification leaves it).
    void openSheet(const std::string& kind, std::int64_t round) {
        defaults.setString("varnu.pendingGame", kind);
        defaults.setInteger("varnu.pendingRound", round);
        open();
        ASSERT_TRUE(inspector->tap(inspector->byIdentifier("tab.games")));
        ASSERT_TRUE(waitFor("game.sheet." + kind));
        // The sheet's first refresh and its fetch of the round have ended (the model's request gate
        // waits in 50 ms steps on the test's clock).
        ASSERT_TRUE(waitUntil([&] {
            const bool done = appModel->gameLoading.get().empty() && !appModel->gameActionBusy.get() &&
                              appModel->gameGateWaiters == 0 && appModel->gameLobby.get().count(kindFrom(kind)) &&
                              roundFetched(kind, round);
            if (!done) clock.advance(50ms);
            return done;
        }));
    }
    static PortalGameKind kindFrom(const std::string& raw) { return *portalGameKindFromRawValue(raw); }
    // Zhajinhua and showhand ask for a round by its id; ten-and-a-half reads its current table.
    bool roundFetched(const std::string& kind, std::int64_t round) {
        std::size_t n = 0;
        for (const auto& r : portal.requestsFor("/api/portal/" + kind)) {
            if (r.target.find("roundId=" + std::to_string(round)) != std::string::npos) return true;
            ++n;
        }
        return kind == "tenhalf" && n >= 2;
    }
    std::size_t gets(const std::string& path) {
        std::size_t n = 0;
        for (const auto& r : portal.requestsFor(path)) n += r.method == "GET";
        return n;
    }
    std::string valueOf(const std::string& identifier) { return inspector->value(inspector->byIdentifier(identifier)); }
    // No load and no action runs (the model's gate steps on the test's clock while one waits).
    void quiet() {
        ASSERT_TRUE(waitUntil([&] {
            const bool done = appModel->gameLoading.get().empty() && !appModel->gameActionBusy.get() &&
                              !appModel->gameRequestInFlight && appModel->gameGateWaiters == 0;
            if (!done) clock.advance(50ms);
            return done;
        }));
    }
    // One poll of `kind` 1.5 s after the last has ended, and everything it started settled.
    void pollOnce(const std::string& kind) {
        const std::size_t before = gets("/api/portal/" + kind);
        ASSERT_TRUE(waitUntil([&] { return clock.pendingTimerCount() >= 1; }));
        clock.advance(1500ms);
        ASSERT_TRUE(waitUntil([&] { return gets("/api/portal/" + kind) == before + 1; }));
        quiet();
        inspector->settle();
    }
};

TEST_F(GameDetailSheetTest, ItPollsEveryOneAndAHalfSecondsWhileActiveAndNeverInTheBackground) {
    games->setGame("zhajinhua", FakeGames::tableGame("zhajinhua", 5, 42));
    openSheet("zhajinhua", 42);
    // The first poll, then the next one 1.5 s after its end: not a moment before.
    const std::size_t first = gets("/api/portal/zhajinhua");
    clock.advance(1500ms);
    ASSERT_TRUE(waitUntil([&] { return gets("/api/portal/zhajinhua") == first + 1; }));
    quiet();
    const std::size_t start = gets("/api/portal/zhajinhua");
    clock.advance(1499ms);
    inspector->settle();
    EXPECT_EQ(gets("/api/portal/zhajinhua"), start);
    clock.advance(1ms);
    ASSERT_TRUE(waitUntil([&] { return gets("/api/portal/zhajinhua") == start + 1; }));
    quiet();
    clock.advance(1500ms);
    ASSERT_TRUE(waitUntil([&] { return gets("/api/portal/zhajinhua") == start + 2; }));
    quiet();

    window->setScenePhase(ScenePhase::background);
    inspector->settle();
    for (int i = 0; i < 4; ++i) {
        clock.advance(1500ms);
        inspector->settle();
    }
    quiet();
    EXPECT_EQ(gets("/api/portal/zhajinhua"), start + 2) << "no refresh in the background";

    window->setScenePhase(ScenePhase::active);
    inspector->settle();
    clock.advance(1400ms);
    inspector->settle();
    EXPECT_EQ(gets("/api/portal/zhajinhua"), start + 2) << "the first refresh comes 1.5 s after the return";
    clock.advance(100ms);
    ASSERT_TRUE(waitUntil([&] { return gets("/api/portal/zhajinhua") == start + 3; }));
}

TEST_F(GameDetailSheetTest, TheZhajinhuaFoldArmsOnTheFirstTapAndSendsOnePostWithARequestKey) {
    json game = FakeGames::tableGame("zhajinhua", 5, 42);
    game["actions"] = json::array({"status", "fold", "peek", "call"});
    games->setGame("zhajinhua", game);
    openSheet("zhajinhua", 42);
    ASSERT_TRUE(waitFor("action.fold"));
    EXPECT_EQ(valueOf("action.fold.title"), "弃牌");
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("action.fold")));
    EXPECT_EQ(valueOf("action.fold.title"), "确认弃牌");
    for (const auto& layer : inspector->layerTitles())
        EXPECT_NE(layer.rfind("Alert:", 0), 0u) << "no alert for a zhajinhua fold";
    quiet();
    EXPECT_TRUE(portal.postedBodies("/api/portal/zhajinhua/action").empty());
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("action.fold")));
    ASSERT_TRUE(waitUntil([&] { return portal.postedBodies("/api/portal/zhajinhua/action").size() == 1; }));
    quiet();
    const json body = portal.postedBodies("/api/portal/zhajinhua/action").front();
    EXPECT_EQ(body["action"], "fold");
    EXPECT_EQ(body["roundId"], 42);
    EXPECT_EQ(body["requestKey"].get<std::string>().rfind("ios_", 0), 0u);
    EXPECT_EQ(portal.postedBodies("/api/portal/zhajinhua/action").size(), 1u);
}

TEST_F(GameDetailSheetTest, ShowhandAndTenHalfMovesAskTheTablesConfirmationFirst) {
    json game = FakeGames::tableGame("showhand", 4, 42);
    game["actionMeta"] = json::array({{{"key", "raise"}, {"label", "加注"}, {"amount", 200}},
                                      {{"key", "fold"}, {"label", "弃牌"}, {"destructive", true}}});
    games->setGame("showhand", game);
    openSheet("showhand", 42);
    ASSERT_TRUE(waitFor("action.raise"));
    EXPECT_EQ(valueOf("action.raise.title"), "加注 200");
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("action.raise")));
    ASSERT_EQ(inspector->layerTitles().back(), "Alert:确认牌桌操作？");
    EXPECT_TRUE(inspector->hasText("操作提交后会立即生效，金额 200 银元。"));
    quiet();
    EXPECT_TRUE(portal.postedBodies("/api/portal/showhand/action").empty()) << "nothing before the member confirms";
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("sheet.confirm")));
    ASSERT_TRUE(waitUntil([&] { return portal.postedBodies("/api/portal/showhand/action").size() == 1; }));
    EXPECT_EQ(portal.postedBodies("/api/portal/showhand/action")[0]["action"], "raise");
    quiet();
    // A destructive fold is asked too, and "取消" sends nothing.
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("action.fold")));
    ASSERT_EQ(inspector->layerTitles().back(), "Alert:确认弃牌？");
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("sheet.confirmCancel")));
    quiet();
    EXPECT_EQ(portal.postedBodies("/api/portal/showhand/action").size(), 1u);
}

TEST_F(GameDetailSheetTest, ARepeatedPressOfAnUnansweredMoveCarriesTheSameRequestKey) {
    json game = FakeGames::tableGame("tenhalf", 4, 42);
    game["actions"] = json::array({"stand"});
    games->setGame("tenhalf", game);
    openSheet("tenhalf", 42);
    // The first press goes unanswered twice (the client's own repeat included).
    portal.script("/api/portal/tenhalf/action", {FakePortal::hangUp(), FakePortal::hangUp()});
    for (int press = 0; press < 2; ++press) {
        ASSERT_TRUE(waitFor("action.stand"));
        ASSERT_TRUE(inspector->tap(inspector->byIdentifier("action.stand")));
        ASSERT_EQ(inspector->layerTitles().back(), "Alert:确认牌桌操作？");
        ASSERT_TRUE(inspector->tap(inspector->byIdentifier("sheet.confirm")));
        quiet();
    }
    const auto sent = portal.postedBodies("/api/portal/tenhalf/action");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0]["requestKey"], sent[1]["requestKey"]);
    EXPECT_EQ(sent[1]["requestKey"], sent[2]["requestKey"]) << "the press repeated after the lost reply";
    EXPECT_EQ(appModel->noticeMessage.get(), std::optional<std::string>("牌桌操作已提交"));
    // Answered: the next press is a new action with a new key.
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("action.stand")));
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("sheet.confirm")));
    ASSERT_TRUE(waitUntil([&] { return portal.postedBodies("/api/portal/tenhalf/action").size() == 4; }));
    EXPECT_NE(portal.postedBodies("/api/portal/tenhalf/action")[3]["requestKey"], sent[2]["requestKey"]);
}

TEST_F(GameDetailSheetTest, ASettledRoundShowsItsDialogOnceAndTheSheetFollowsTheNextTable) {
    games->setGame("zhajinhua", FakeGames::tableGame("zhajinhua", 5, 42));
    openSheet("zhajinhua", 42);
    ASSERT_TRUE(waitFor("sheet.strip"));
    // The round settles: its table closes, the member sits at 43, and its result leads the history
    // behind a round whose number begins with the same digits.
    json game = FakeGames::tableGame("zhajinhua", 5, 43);
    game["tables"] = json::array(
        {{{"roundId", 42}, {"phase", "settled"}, {"joined", true}},
         {{"roundId", 43}, {"phase", "betting"}, {"joined", true}, {"playerCount", 5}, {"maxPlayers", 10}}});
    game["selectedTableId"] = 43;
    game["history"] = json::array({{{"roundId", 421}, {"winner", "老王"}, {"pot", 100}},
                                   {{"roundId", 42},
                                    {"winner", "阿强"},
                                    {"pot", 6000},
                                    {"winnerReturn", 5700},
                                    {"rake", 300},
                                    {"selfDelta", -1200}}});
    games->setGame("zhajinhua", game);
    clock.advance(1500ms);
    ASSERT_TRUE(waitFor("settlement.dialog"));
    inspector->settle();  // the dialog's countdown has started
    EXPECT_EQ(valueOf("settlement.title"), "炸金花 #42 · 🏆 阿强");
    EXPECT_EQ(valueOf("settlement.heading"), "参与牌局结算");
    // The caps follow the screen: a short window lowers both, a tall one meets the fixed ceilings.
    const auto maxHeightOf = [&](const std::string& id) {
        const auto ref = inspector->findIdentifier(id);
        const Modifier* frame = ref ? inspector->element(*ref).node->lastModifier(ModifierKind::frame) : nullptr;
        return frame && frame->limits.maxHeight ? *frame->limits.maxHeight : -1.0;
    };
    EXPECT_DOUBLE_EQ(maxHeightOf("settlement.card"), 720);     // 844 points: 0.88 × 844 is above 720
    EXPECT_DOUBLE_EQ(maxHeightOf("settlement.details"), 480);  // and 0.58 × 844 above 480
    window->setMetrics({.width = 390, .height = 600});
    inspector->settle();
    EXPECT_DOUBLE_EQ(maxHeightOf("settlement.card"), 0.88 * 600);
    EXPECT_DOUBLE_EQ(maxHeightOf("settlement.details"), 0.58 * 600);
    window->setMetrics({});
    inspector->settle();
    EXPECT_TRUE(inspector->hasText("确认（6 秒后自动关闭）"));
    for (int second = 5; second >= 1; --second) {
        clock.advance(1s);
        inspector->settle();
        ASSERT_TRUE(inspector->hasText("确认（" + std::to_string(second) + " 秒后自动关闭）")) << second;
    }
    const std::size_t roundFetches = portal.requestsFor("/api/portal/zhajinhua").size();
    clock.advance(1s);
    ASSERT_TRUE(waitUntil([&] { return !inspector->findIdentifier("settlement.dialog"); }));
    // The fetch of the next table waits in the model's gate until a poll in flight has ended; the
    // gate steps on the test's clock even when nothing else is busy.
    ASSERT_TRUE(waitUntil([&] {
        const auto all = portal.requestsFor("/api/portal/zhajinhua");
        bool next = false;
        for (std::size_t i = roundFetches; i < all.size(); ++i)
            next = next || all[i].target.find("roundId=43") != std::string::npos;
        if (!next) clock.advance(50ms);
        return next;
    }));
    quiet();
    EXPECT_EQ(valueOf("sheet.subtitle"), "牌桌 #43");
    bool fetched43 = false;
    for (const auto& r : portal.requestsFor("/api/portal/zhajinhua"))
        fetched43 = fetched43 || r.target.find("roundId=43") != std::string::npos;
    EXPECT_TRUE(fetched43);
    EXPECT_GT(portal.requestsFor("/api/portal/zhajinhua").size(), roundFetches);
    // Later polls never bring the closed settlement back.
    for (int i = 0; i < 3; ++i) {
        clock.advance(1500ms);
        inspector->settle();
        quiet();
        EXPECT_FALSE(inspector->findIdentifier("settlement.dialog"));
    }
}

TEST_F(GameDetailSheetTest, ABackPressedWhileTheFirstFetchesRunIsNotUndoneByThem) {
    games->setGame("zhajinhua", FakeGames::tableGame("zhajinhua", 5, 42));
    defaults.setString("varnu.pendingGame", "zhajinhua");
    defaults.setInteger("varnu.pendingRound", 42);
    open();
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("tab.games")));
    ASSERT_TRUE(waitFor("game.back"));
    EXPECT_EQ(valueOf("sheet.subtitle"), "牌桌 #42");
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("game.back")));
    ASSERT_TRUE(waitUntil([&] {
        const bool done = roundFetched("zhajinhua", 42) && appModel->gameLoading.get().empty() &&
                          !appModel->gameActionBusy.get() && !appModel->gameRequestInFlight;
        if (!done) clock.advance(50ms);
        return done;
    }));
    EXPECT_EQ(valueOf("sheet.subtitle"), "游戏频道") << "the round's fetch leaves the member on the channel";
    EXPECT_TRUE(inspector->findIdentifier("dashboard").has_value());
}

TEST_F(GameDetailSheetTest, ARefusedStartLeavesTheMemberOnTheChannel) {
    json game = FakeGames::lobbyGame("zhajinhua", 0);
    game["active"] = true;  // another member's round runs
    game["roundId"] = 77;
    games->setGame("zhajinhua", game);
    portal.on("/api/portal/zhajinhua/start",
              [](const LoopbackRequest&) { return FakePortal::failure(400, "银元余额不足"); });
    open();
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("tab.games")));
    ASSERT_TRUE(waitFor("lobby.card.zhajinhua.enter"));
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("lobby.card.zhajinhua.enter")));
    ASSERT_TRUE(waitFor("dashboard.create"));
    quiet();
    EXPECT_EQ(inspector->value(inspector->byIdentifier("dashboard.amount")), "3000");
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("dashboard.create")));
    ASSERT_TRUE(waitUntil([&] { return inspector->findIdentifier("sheet.error").has_value(); }));
    EXPECT_EQ(valueOf("sheet.error"), "银元余额不足");
    EXPECT_TRUE(inspector->findIdentifier("dashboard").has_value()) << "still on the channel, not at round 77";
    EXPECT_EQ(valueOf("sheet.subtitle"), "游戏频道");
}

TEST_F(GameDetailSheetTest, AutomaticEntryIsConfirmedSavedAndFollowsTheSeat) {
    games->setGame("showhand", FakeGames::lobbyGame("showhand", 1));
    portal.on("/api/portal/showhand/auto-signup", [this](const LoopbackRequest&) {
        json game = FakeGames::tableGame("showhand", 3, 88);
        game["autoSignup"] = {{"enabled", true}, {"minAmount", 100}, {"maxAmount", 500}, {"remainingRounds", 3}};
        games->setGame("showhand", game);
        return FakePortal::json(200, json{{"ok", true}, {"game", game}}.dump());
    });
    open();
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("tab.games")));
    ASSERT_TRUE(waitFor("lobby.card.showhand.enter"));
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("lobby.card.showhand.enter")));
    ASSERT_TRUE(waitFor("autoSignup.switch"));
    quiet();
    ASSERT_TRUE(inspector->toggle(inspector->byIdentifier("autoSignup.switch")));
    ASSERT_TRUE(inspector->replaceText(inspector->byIdentifier("autoSignup.min"), "100"));
    ASSERT_TRUE(inspector->replaceText(inspector->byIdentifier("autoSignup.max"), "500"));
    ASSERT_TRUE(inspector->replaceText(inspector->byIdentifier("autoSignup.rounds"), "3"));
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("autoSignup.save")));
    ASSERT_EQ(inspector->layerTitles().back(), "Alert:确认更新自动报名？");
    EXPECT_TRUE(inspector->hasText("开启后，服务端会按 100–500 银元自动报名 3 局；可能产生银元消耗。"));
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("autoSignup.confirm")));
    ASSERT_TRUE(waitUntil([&] { return inspector->findIdentifier("sheet.strip").has_value(); }));
    quiet();
    EXPECT_EQ(valueOf("sheet.subtitle"), "牌桌 #88");
    const auto saved = portal.postedBodies("/api/portal/showhand/auto-signup");
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0]["enabled"], true);
    EXPECT_EQ(saved[0]["minAmount"], 100);
    EXPECT_EQ(saved[0]["maxAmount"], 500);
    EXPECT_EQ(saved[0]["rounds"], 3);
    EXPECT_EQ(appModel->noticeMessage.get(), std::optional<std::string>("自动报名设置已保存"));
}

TEST_F(GameDetailSheetTest, TurningTheServersJobsOffNeverWaitsOnTheirHiddenFigures) {
    // Both jobs run at the server with figures the game's range no longer allows (its lowest ante
    // went up to 1000): the member switches them off without the fields, which the off switch hides.
    json game = FakeGames::lobbyGame("showhand", 1);
    game["limits"] = {{"minAnte", 1000}, {"maxAnte", 10000}, {"anteStep", 100}};
    game["autoSignup"] = {{"enabled", true}, {"minAmount", 100}, {"maxAmount", 500}, {"remainingRounds", 3}};
    game["autoStart"] = {{"enabled", true}, {"amount", 150}, {"remainingRounds", 0}};
    games->setGame("showhand", game);
    auto switchedOff = [this](const char* job) {
        return [this, job](const LoopbackRequest&) {
            json now = games->game("showhand");
            now[job]["enabled"] = false;
            games->setGame("showhand", now);
            return FakePortal::json(200, json{{"ok", true}, {"game", now}}.dump());
        };
    };
    portal.on("/api/portal/showhand/auto-signup", switchedOff("autoSignup"));
    portal.on("/api/portal/showhand/auto-start", switchedOff("autoStart"));
    open();
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("tab.games")));
    ASSERT_TRUE(waitFor("lobby.card.showhand.enter"));
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("lobby.card.showhand.enter")));
    ASSERT_TRUE(waitFor("autoSignup.switch"));
    quiet();

    ASSERT_TRUE(inspector->toggle(inspector->byIdentifier("autoSignup.switch")));
    EXPECT_FALSE(inspector->findIdentifier("autoSignup.min").has_value()) << "the off switch hides the figures";
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("autoSignup.save")));
    ASSERT_EQ(inspector->layerTitles().back(), "Alert:确认更新自动报名？");
    EXPECT_TRUE(inspector->hasText("关闭后，服务端将不再为你自动报名新牌桌。"));
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("autoSignup.confirm")));
    ASSERT_TRUE(waitUntil([&] { return portal.postedBodies("/api/portal/showhand/auto-signup").size() == 1; }));
    quiet();
    const json signup = portal.postedBodies("/api/portal/showhand/auto-signup")[0];
    EXPECT_EQ(signup["enabled"], false);
    EXPECT_EQ(signup["minAmount"], 1000);  // the server's setting held within the game's range
    EXPECT_EQ(signup["maxAmount"], 1000);
    EXPECT_EQ(signup["rounds"], 5);
    EXPECT_EQ(appModel->noticeMessage.get(), std::optional<std::string>("自动报名已关闭"));

    ASSERT_TRUE(inspector->toggle(inspector->byIdentifier("autoStart.switch")));
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("autoStart.save")));
    ASSERT_EQ(inspector->layerTitles().back(), "Alert:确认更新自动开局？");
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("autoStart.confirm")));
    ASSERT_TRUE(waitUntil([&] { return portal.postedBodies("/api/portal/showhand/auto-start").size() == 1; }));
    quiet();
    const json start = portal.postedBodies("/api/portal/showhand/auto-start")[0];
    EXPECT_EQ(start["enabled"], false);
    EXPECT_EQ(start["amount"], 1000);  // the lowest amount on the step
    EXPECT_EQ(start["rounds"], 5);
    EXPECT_EQ(appModel->errorMessage.get(), std::nullopt);
    EXPECT_EQ(appModel->noticeMessage.get(), std::optional<std::string>("自动开局已关闭"));
}

TEST_F(GameDetailSheetTest, StandingOnATableOrTheChannelAPollThatBringsNothingNewMakesNothingAgain) {
    json game = FakeGames::tableGame("zhajinhua", 5, 42);
    games->setGame("zhajinhua", game);
    openSheet("zhajinhua", 42);
    ASSERT_TRUE(waitFor("sheet.strip"));
    pollOnce("zhajinhua");
    pollOnce("zhajinhua");
    std::uint64_t renders = window->renderCount();
    for (int i = 0; i < 3; ++i) {
        pollOnce("zhajinhua");
        EXPECT_EQ(window->renderCount(), renders) << "table, poll " << i;
    }
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("game.back")));
    ASSERT_TRUE(waitUntil([&] { return valueOf("sheet.subtitle") == "游戏频道"; }));
    pollOnce("zhajinhua");
    renders = window->renderCount();
    for (int i = 0; i < 3; ++i) {
        pollOnce("zhajinhua");
        EXPECT_EQ(window->renderCount(), renders) << "channel, poll " << i;
    }
    // What a poll does bring still shows.
    game["revision"] = "r2";
    game["tables"][0]["pot"] = 123456;
    games->setGame("zhajinhua", game);
    pollOnce("zhajinhua");
    EXPECT_GT(window->renderCount(), renders);
}

// A sheet opened from the chat's sign-up card follows its round; the round ends in a reply that
// differs from the last only in its table's phase (the keys of the sheet's tasks other than the
// sign-up's own readiness read nothing of it), and the result still comes as that load ends.
TEST_F(GameDetailSheetTest, ASignupSheetTakesItsResultFromAReplyThatOnlyClosesItsTable) {
    const std::int64_t deadline =
        std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count() + 60000;
    chat.postJSON(json{{"nickname", "小秘书"},
                       {"text", "梭哈 #42 开放报名。"},
                       {"kind", "game_signup_notice"},
                       {"roomType", "lobby"},
                       {"isAssistant", true},
                       {"gameSignup",
                        {{"gameKind", "showhand"}, {"roundId", 42}, {"deadlineAtMs", deadline}, {"amount", 2000}}}});
    json game = {{"active", true},
                 {"roundId", 42},
                 {"selectedTableId", 42},
                 {"revision", "r1"},
                 {"phase", "报名中"},
                 {"actions", json::array({"join"})},
                 {"self", {{"joined", true}}},
                 {"tables",
                  json::array({{{"roundId", 42}, {"phase", "报名中"}, {"joined", true}, {"selected", true}}})}};
    games->setGame("showhand", game);
    open();
    ASSERT_TRUE(waitUntil([&] { return appModel && appModel->chatHasLoaded.get() && !appModel->chatRefreshInFlight; }));
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("tab.chat")));
    ASSERT_TRUE(waitFor("chat.signup.42"));
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("chat.signup.42")));
    // The member signed up already: the card's sheet offers the round itself.
    ASSERT_TRUE(waitFor("signup.enter"));
    ASSERT_TRUE(inspector->tap(inspector->byIdentifier("signup.enter")));
    ASSERT_TRUE(waitFor("game.sheet.showhand"));
    ASSERT_TRUE(waitUntil([&] {
        const bool open = inspector->findIdentifier("sheet.strip").has_value();
        if (!open) clock.advance(50ms);
        return open;
    }));
    quiet();
    // The polls while the round stays open take nothing.
    for (int i = 0; i < 2; ++i) pollOnce("showhand");
    EXPECT_FALSE(inspector->hasText("牌局 #42 已结束"));
    game["tables"][0]["phase"] = "已结束";
    games->setGame("showhand", game);
    pollOnce("showhand");
    EXPECT_TRUE(waitUntil([&] { return inspector->hasText("牌局 #42 已结束"); }));
    EXPECT_EQ(valueOf("sheet.subtitle"), "游戏频道");
}

}  // namespace game_detail_sheet_tests

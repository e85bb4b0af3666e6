// The game half of the session model against the fake portal: table-action checks, the join
// confirmation, shared per-kind loads, the account check of a load and the auto settings.
#include "tests/VarnuIOS/shell/ShellTestHarness.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <map>
#include <memory>

#include "VarnuIOS/portal/PortalError.h"
#include "tests/support/ui/FieldTells.h"

namespace app_model_games_tests {

using namespace varnu;
using namespace varnu::testing;

namespace {

class AppModelGames : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        serveSession(true);
        makeModel();
    }
    void putSnapshot(PortalGameKind kind, std::int64_t min, std::int64_t max, std::int64_t step) {
        PortalGameSnapshot s;
        s.kind = kind;
        s.minAmount = min;
        s.maxAmount = max;
        s.anteStep = step;
        auto lobby = model->gameLobby.get();
        lobby[kind] = s;
        model->gameLobby = lobby;
    }
};

}  // namespace

// The lobby asks for every card game every second and a half and mostly hears what it heard: such
// a poll tells no snapshot and no leaderboard (the lobby and an open sheet are made again for each
// that tells), only each game's load starting and ending; a game that changed tells the lobby once.
TEST_F(AppModelGames, ALobbyPollThatBringsWhatTheLastOneBroughtTellsNoSnapshot) {
    auto round = std::make_shared<std::atomic<int>>(7);
    for (const char* kind : {"zhajinhua", "showhand", "tenhalf"}) {
        portal.on(std::string("/api/portal/") + kind, [kind, round](const LoopbackRequest&) {
            const int id = std::string(kind) == "zhajinhua" ? round->load() : 3;
            return FakePortal::json(200, R"({"ok":true,"game":{"active":true,"roundId":)" + std::to_string(id) +
                                             R"(,"minAmount":100,"maxAmount":10000,"phase":"报名中"}})");
        });
    }
    portal.on("/api/portal/leaderboards", [](const LoopbackRequest&) {
        return FakePortal::json(200, R"({"ok":true,"leaderboards":{"texas":[{"uid":1,"name":"阿强","value":900}]}})");
    });
    run(model->refreshGameLobby());
    ASSERT_EQ(model->gameLobby.get().size(), 3u);
    FieldTells tells;
    tells.watch("gameLobby", model->gameLobby);
    tells.watch("leaderboards", model->leaderboards);
    tells.watch("gameLoading", model->gameLoading);
    tells.watch("gameLoadErrors", model->gameLoadErrors);
    tells.watch("gameLobbyError", model->gameLobbyError);
    run(model->refreshGameLobby());
    EXPECT_EQ(tells.counts(), (std::map<std::string, int>{{"gameLoading", 6}}));
    EXPECT_TRUE(model->gameLoading.get().empty());

    tells.clear();
    *round = 8;
    run(model->refreshGameLobby());
    EXPECT_EQ(tells.counts(), (std::map<std::string, int>{{"gameLobby", 1}, {"gameLoading", 6}}));
    EXPECT_EQ(model->gameLobby.get().at(PortalGameKind::zhajinhua).roundID, 8);
}

TEST_F(AppModelGames, TableActionChecksComeBeforeAnyRequest) {
    putSnapshot(PortalGameKind::zhajinhua, 100, 10000, 100);
    putSnapshot(PortalGameKind::tenhalf, 100, 10000, 100);
    struct Case {
        PortalGameKind kind;
        std::string action;
        std::int64_t amount, round;
        std::string message;
    };
    const std::vector<Case> cases = {
        {PortalGameKind::zhajinhua, "start", 150, 0, "底注必须按 100 银元的步长填写"},
        {PortalGameKind::zhajinhua, "start", 20000, 0, "金额需在 100–10,000 银元之间"},
        {PortalGameKind::showhand, "start", 150, 0, "底注必须按 100 银元的步长填写"},  // no snapshot: 100 to 10000, step 100
        {PortalGameKind::tenhalf, "join", 50, 0, "金额需在 100–10,000 银元之间"},       // range before the round
        {PortalGameKind::showhand, "join", 5, 0, "未找到可报名的牌桌"},                   // showhand joins have no range
    };
    for (const auto& c : cases) {
        model->errorMessage = std::nullopt;
        EXPECT_FALSE(run(model->startOrJoinTable(c.kind, c.action, c.amount, c.round)));
        EXPECT_EQ(model->errorMessage.get(), std::optional<std::string>(c.message)) << c.action << " " << c.amount;
    }
    for (const char* path : {"/api/portal/zhajinhua/start", "/api/portal/showhand/start", "/api/portal/tenhalf/action",
                             "/api/portal/showhand/join"}) {
        EXPECT_TRUE(portal.requestsFor(path).empty()) << path;
    }
}

TEST_F(AppModelGames, JoinThatDoesNotSeatTheMemberFailsWithItsMessage) {
    portal.on("/api/portal/zhajinhua/join", [](const LoopbackRequest&) { return FakePortal::json(200, R"({"ok":true,"game":{"roundId":7}})"); });
    portal.on("/api/portal/zhajinhua", [](const LoopbackRequest&) {
        return FakePortal::json(200, R"({"ok":true,"game":{"roundId":7,"self":{"joined":0}}})");
    });
    EXPECT_FALSE(run(model->startOrJoinTable(PortalGameKind::zhajinhua, "join", 100, 7)));
    EXPECT_EQ(model->errorMessage.get(), std::optional<std::string>("报名未成功，请检查银元余额或牌局状态"));
    EXPECT_FALSE(model->gameActionBusy.get());
    EXPECT_FALSE(model->gameRequestInFlight);
    EXPECT_TRUE(model->gameLobby.get().empty());

    portal.on("/api/portal/zhajinhua", [](const LoopbackRequest&) {
        return FakePortal::json(200, R"({"ok":true,"game":{"roundId":7,"self":{"joined":1}}})");
    });
    EXPECT_TRUE(run(model->startOrJoinTable(PortalGameKind::zhajinhua, "join", 100, 7)));
    EXPECT_EQ(model->noticeMessage.get(), std::optional<std::string>("报名成功，已进入牌桌"));
    EXPECT_TRUE(model->gameLobby.get().at(PortalGameKind::zhajinhua).selfJoined);
}

// A double click's two presses reach the model before the window draws the buttons disabled. With
// a load of the game on its way (the sheets poll every 1.5 s) both would wait at the request gate,
// and the second would go once the first had ended: a second table, a second join, a setting saved
// twice. The second press is dropped instead; the next press after the first has ended goes.
TEST_F(AppModelGames, ASecondPressWhileTheFirstWaitsAtTheGateSendsNothing) {
    putSnapshot(PortalGameKind::tenhalf, 100, 10000, 1);
    auto held = std::make_shared<LoopbackGate>();
    portal.on("/api/portal/tenhalf", [held](const LoopbackRequest&) {
        held->waitOpen(std::chrono::seconds(30));
        return FakePortal::json(200, R"({"ok":true,"game":{"roundId":5,"minAmount":100,"maxAmount":10000}})");
    });
    for (const char* path : {"/api/portal/tenhalf/start", "/api/portal/tenhalf/action",
                             "/api/portal/tenhalf/auto-signup", "/api/portal/tenhalf/auto-start"}) {
        portal.on(path, [](const LoopbackRequest&) {
            return FakePortal::json(
                200, R"({"ok":true,"game":{"active":true,"roundId":5,"minAmount":100,"maxAmount":10000}})");
        });
    }
    using Press = std::function<platform::Task<void>()>;
    auto table = [this](std::string action) -> Press {
        return [this, action]() -> platform::Task<void> {
            co_await model->startOrJoinTable(PortalGameKind::tenhalf, action, 100, 5);
        };
    };
    struct Case {
        std::string path;
        Press press;
    };
    const std::vector<Case> cases = {
        {"/api/portal/tenhalf/start", table("start")},
        {"/api/portal/tenhalf/action", table("join")},
        {"/api/portal/tenhalf/auto-signup",
         [this] { return model->saveAutoSignup(PortalGameKind::tenhalf, true, 100, 200, 3); }},
        {"/api/portal/tenhalf/auto-start",
         [this] { return model->saveAutoStart(PortalGameKind::tenhalf, true, 100, 3); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        held->close();
        portal.clearLog();
        auto load = platform::spawn(executor, model->refreshGame(PortalGameKind::tenhalf));
        ASSERT_TRUE(executor.runUntil([&] { return !portal.requestsFor("/api/portal/tenhalf").empty(); }));
        auto first = platform::spawn(executor, c.press());
        auto second = platform::spawn(executor, c.press());
        ASSERT_TRUE(executor.runUntil([&] { return model->gameGateWaiters >= 1 && clock.pendingTimerCount() > 0; }));
        held->open();
        // The gate looks again every 50 ms of the test's clock: moved on only while it stands open.
        const auto done = [&] { return load.isFinished() && first.isFinished() && second.isFinished(); };
        while (!done()) {
            ASSERT_TRUE(executor.runUntil([&] {
                return done() || (clock.pendingTimerCount() > 0 && model->gameLoading.get().empty() &&
                                  !model->gameRequestInFlight);
            }));
            if (!done()) clock.advance(std::chrono::milliseconds(50));
        }
        EXPECT_EQ(portal.requestsFor(c.path).size(), 1u);
        EXPECT_FALSE(model->gameActionBusy.get());
        run(c.press());
        EXPECT_EQ(portal.requestsFor(c.path).size(), 2u) << "the next press after the first has ended";
    }
}

TEST_F(AppModelGames, TwoRefreshesOfOneKindShareOneRequest) {
    // The portal holds its answer until both refreshes have started: the second starts while the
    // first one's request is in flight, however slowly the machine goes.
    auto answer = std::make_shared<LoopbackGate>();
    portal.on("/api/portal/tenhalf", [answer](const LoopbackRequest&) {
        answer->waitOpen(std::chrono::seconds(30));
        return FakePortal::json(200, R"({"ok":true,"game":{"roundId":3}})");
    });
    auto first = platform::spawn(executor, model->refreshGame(PortalGameKind::tenhalf));
    ASSERT_TRUE(executor.runUntil([&] { return !portal.requestsFor("/api/portal/tenhalf").empty(); }));
    auto second = platform::spawn(executor, model->refreshGame(PortalGameKind::tenhalf));
    executor.runUntilIdle();  // the second refresh has started, and found the first one's request
    answer->open();
    ASSERT_TRUE(executor.runUntil([&] { return first.isFinished() && second.isFinished(); }));
    EXPECT_EQ(portal.requestsFor("/api/portal/tenhalf").size(), 1u);
    EXPECT_EQ(model->gameLobby.get().at(PortalGameKind::tenhalf).roundID, 3);
    EXPECT_TRUE(model->gameLoading.get().empty());
}

TEST_F(AppModelGames, ALoadThatEndsAfterTheMemberChangedIsDropped) {
    // The portal holds its answer until the member has changed.
    auto answer = std::make_shared<LoopbackGate>();
    portal.on("/api/portal/showhand", [answer](const LoopbackRequest&) {
        answer->waitOpen(std::chrono::seconds(30));
        return FakePortal::json(200, R"({"ok":true,"game":{"roundId":3}})");
    });
    auto load = platform::spawn(executor, model->refreshGame(PortalGameKind::showhand));
    ASSERT_TRUE(executor.runUntil([&] { return !model->gameLoading.get().empty(); }));
    PortalProfile other = *model->profile.get();
    other.account.id = 10;
    other.account.varnuUID = 999;
    model->setProfile(other);
    answer->open();
    ASSERT_TRUE(executor.runUntil([&] { return load.isFinished(); }));
    EXPECT_TRUE(model->gameLobby.get().empty());
    EXPECT_TRUE(model->gameLoading.get().empty());
}

TEST_F(AppModelGames, AutoSettingsNeedASnapshotAndValidValues) {
    run(model->saveAutoSignup(PortalGameKind::lucky, true, 100, 200, 5));
    EXPECT_EQ(model->errorMessage.get(), std::optional<std::string>("该游戏不支持自动报名"));
    run(model->saveAutoStart(PortalGameKind::zhajinhua, true, 100, 5));
    EXPECT_EQ(model->errorMessage.get(), std::optional<std::string>("牌桌数据尚未同步"));
    putSnapshot(PortalGameKind::zhajinhua, 100, 10000, 100);
    run(model->saveAutoSignup(PortalGameKind::zhajinhua, true, 100, 20000, 5));
    EXPECT_EQ(model->errorMessage.get(), std::optional<std::string>("自动报名金额需在 100–10,000 银元之间，局数需为 1–100"));
    EXPECT_TRUE(portal.requestsFor("/api/portal/zhajinhua/auto-signup").empty());
    run(model->saveAutoStart(PortalGameKind::zhajinhua, true, 150, 101));
    EXPECT_EQ(model->errorMessage.get(), std::optional<std::string>("自动开局金额需在 100–10,000 银元之间，并按 100 递增；局数需为 1–100"));
    portal.on("/api/portal/zhajinhua/auto-start", [](const LoopbackRequest&) { return FakePortal::json(200, R"({"ok":true,"game":{"roundId":4}})"); });
    run(model->saveAutoStart(PortalGameKind::zhajinhua, true, 200, 3));
    EXPECT_EQ(model->noticeMessage.get(), std::optional<std::string>("自动开局设置已保存"));
    EXPECT_EQ(model->errorMessage.get(), std::nullopt);
}

TEST_F(AppModelGames, TheLobbysLineSpeaksWhenNoCardGameCouldBeRead) {
    auto fail = [this](const std::string& path, const std::string& message) {
        portal.on(path, [message](const LoopbackRequest&) {
            return FakePortal::json(503, nlohmann::json{{"ok", false}, {"error", message}}.dump());
        });
    };
    fail("/api/portal/zhajinhua", "炸金花维护中");
    fail("/api/portal/showhand", "梭哈维护中");
    fail("/api/portal/tenhalf", "十点半维护中");
    run(model->refreshGameLobby());
    EXPECT_EQ(model->gameLoadErrors.get().size(), 3u);
    EXPECT_EQ(model->gameLobbyError.get(), std::optional<std::string>("游戏大厅同步失败：炸金花维护中"));
    EXPECT_FALSE(model->gameLobbyBusy.get());

    // The next refresh of the lobby, still failing, keeps the line up while it runs.
    auto answer = std::make_shared<LoopbackGate>();
    portal.on("/api/portal/tenhalf", [answer](const LoopbackRequest&) {
        answer->waitOpen(std::chrono::seconds(30));
        return FakePortal::json(503, R"({"ok":false,"error":"十点半维护中"})");
    });
    auto again = platform::spawn(executor, model->refreshGameLobby());
    ASSERT_TRUE(executor.runUntil([&] { return portal.requestsFor("/api/portal/tenhalf").size() == 2; }));
    EXPECT_TRUE(model->gameLobbyBusy.get());
    EXPECT_EQ(model->gameLobbyError.get(), std::optional<std::string>("游戏大厅同步失败：炸金花维护中"));
    answer->open();
    ASSERT_TRUE(executor.runUntil([&] { return again.isFinished(); }));
    EXPECT_EQ(model->gameLobbyError.get(), std::optional<std::string>("游戏大厅同步失败：炸金花维护中"));

    // One card game read again: the lobby is reachable, the line goes; the others keep their own.
    portal.on("/api/portal/showhand",
              [](const LoopbackRequest&) { return FakePortal::json(200, R"({"ok":true,"game":{"roundId":3}})"); });
    run(model->refreshGame(PortalGameKind::showhand));
    EXPECT_EQ(model->gameLobbyError.get(), std::nullopt);
    EXPECT_EQ(model->gameLoadErrors.get().size(), 2u);

    // A refresh that reads some of the card games leaves the line to the cards.
    run(model->refreshGameLobby());
    EXPECT_EQ(model->gameLobbyError.get(), std::nullopt);
    EXPECT_EQ(model->gameLoadErrors.get().count(PortalGameKind::zhajinhua), 1u);
}

TEST_F(AppModelGames, AKindsLoadErrorStandsUntilItsNextLoadEnds) {
    // Each answer is held until the test has looked at the load under way.
    auto answer = std::make_shared<LoopbackGate>();
    auto reply = std::make_shared<std::string>("炸金花维护中");
    portal.on("/api/portal/zhajinhua", [answer, reply](const LoopbackRequest&) {
        answer->waitOpen(std::chrono::seconds(30));
        if (reply->empty()) return FakePortal::json(200, R"({"ok":true,"game":{"kind":"zhajinhua","roundId":7}})");
        return FakePortal::json(503, nlohmann::json{{"ok", false}, {"error", *reply}}.dump());
    });
    auto loadHeld = [&](std::size_t request) {
        auto load = platform::spawn(executor, model->refreshGame(PortalGameKind::zhajinhua));
        EXPECT_TRUE(executor.runUntil([&] { return portal.requestsFor("/api/portal/zhajinhua").size() == request; }));
        executor.runUntilIdle();
        return load;
    };
    auto errorOf = [&]() -> std::optional<std::string> {
        const auto& errors = model->gameLoadErrors.get();
        auto found = errors.find(PortalGameKind::zhajinhua);
        if (found == errors.end()) return std::nullopt;
        return found->second;
    };
    answer->open();
    run(model->refreshGame(PortalGameKind::zhajinhua));
    EXPECT_EQ(errorOf(), std::optional<std::string>("炸金花维护中"));

    // A failing load: the old message stands while it runs and the new one replaces it.
    answer->close();
    *reply = "炸金花仍在维护";
    auto failing = loadHeld(2);
    EXPECT_TRUE(model->gameLoading.get().contains(PortalGameKind::zhajinhua));
    EXPECT_EQ(errorOf(), std::optional<std::string>("炸金花维护中"));
    answer->open();
    ASSERT_TRUE(executor.runUntil([&] { return failing.isFinished(); }));
    EXPECT_EQ(errorOf(), std::optional<std::string>("炸金花仍在维护"));

    // A load that succeeds: the message stands while it runs and goes when the snapshot comes.
    answer->close();
    reply->clear();
    auto reading = loadHeld(3);
    EXPECT_EQ(errorOf(), std::optional<std::string>("炸金花仍在维护"));
    answer->open();
    ASSERT_TRUE(executor.runUntil([&] { return reading.isFinished(); }));
    EXPECT_EQ(errorOf(), std::nullopt);
    EXPECT_EQ(model->gameLobby.get().at(PortalGameKind::zhajinhua).roundID, 7);
    EXPECT_TRUE(model->gameLoading.get().empty());
}

TEST_F(AppModelGames, SwitchingAJobOffIsNeverRefusedForItsFigures) {
    // The portal raised the game's range above the figures the jobs were started with: the member
    // can still stop both jobs, and the figures travel as given.
    putSnapshot(PortalGameKind::showhand, 500, 10000, 500);
    portal.on("/api/portal/showhand/auto-signup",
              [](const LoopbackRequest&) { return FakePortal::json(200, R"({"ok":true,"game":{"roundId":4}})"); });
    portal.on("/api/portal/showhand/auto-start",
              [](const LoopbackRequest&) { return FakePortal::json(200, R"({"ok":true,"game":{"roundId":4}})"); });
    struct Case {
        std::function<platform::Task<void>()> save;
        std::string path, notice;
        nlohmann::json figures;
    };
    const std::vector<Case> cases = {
        {[&] { return model->saveAutoSignup(PortalGameKind::showhand, false, 100, 200, 0); },
         "/api/portal/showhand/auto-signup",
         "自动报名已关闭",
         {{"enabled", false}, {"minAmount", 100}, {"maxAmount", 200}, {"rounds", 0}}},
        {[&] { return model->saveAutoStart(PortalGameKind::showhand, false, 150, 101); },
         "/api/portal/showhand/auto-start",
         "自动开局已关闭",
         {{"enabled", false}, {"amount", 150}, {"rounds", 101}}},
    };
    for (const auto& c : cases) {
        model->errorMessage = std::string("earlier");
        run(c.save());
        EXPECT_EQ(model->errorMessage.get(), std::nullopt) << c.path;
        EXPECT_EQ(model->noticeMessage.get(), std::optional<std::string>(c.notice)) << c.path;
        auto sent = portal.requestsFor(c.path);
        ASSERT_EQ(sent.size(), 1u) << c.path;
        const auto body = nlohmann::json::parse(sent[0].body);
        for (const auto& [key, value] : c.figures.items()) EXPECT_EQ(body.at(key), value) << c.path << " " << key;
    }
    // Switching on with the same figures is still checked before anything is sent.
    putSnapshot(PortalGameKind::showhand, 500, 10000, 500);
    run(model->saveAutoStart(PortalGameKind::showhand, true, 150, 101));
    EXPECT_EQ(model->errorMessage.get(),
              std::optional<std::string>("自动开局金额需在 500–10,000 银元之间，并按 500 递增；局数需为 1–100"));
    EXPECT_EQ(portal.requestsFor("/api/portal/showhand/auto-start").size(), 1u);
}

}  // namespace app_model_games_tests

// The lucky wheel and the horse race of the session model against the fake portal: the count and
// name checks that send nothing, one request per press and the same key after a lost answer, the
// merge of the last result, the start that joins its own race, and the race poller's notices on
// the test's clock.
#include "tests/VarnuIOS/shell/ShellTestHarness.h"

#include <nlohmann/json.hpp>

#include "VarnuIOS/session/HorseRaceResult.h"
#include "tests/support/core/Eventually.h"

namespace app_model_play_tests {

using namespace varnu;
using namespace varnu::testing;
using nlohmann::json;

// The key decides whether the reply carries a "result" at all: with nullopt the member is left
// out, which is how the portal answers when it has no batch to tell of. The result's figures are
// fixed at 2 spins and 1200 silver, however many spins the request asked for.
json luckyReply(std::int64_t maxSpins, std::optional<std::string> resultKey) {
    json reply = {{"ok", true},
                  {"lucky",
                   {{"freeSpins", 1},
                    {"costPerSpin", 100},
                    {"maxSpins", maxSpins},
                    {"prizes", json::array({{{"key", "a"}, {"label", "甲"}}, {{"key", "b"}, {"label", "乙"}}})}}}};
    if (resultKey) {
        reply["result"] = {{"requestKey", *resultKey},
                           {"spinCount", 2},
                           {"silverGain", 1200},
                           {"animation", {{"mode", "none"}, {"stops", json::array({{{"key", "b"}}})}}}};
    }
    return reply;
}

// In competitions, "match" is the players' race, read back as playerRace, and "official" is the
// daily one, read back as officialRace. The default empty object stands for a horse entered in
// neither.
json horseReply(json competitions = json::object(), std::string name = "赤兔") {
    return {{"ok", true},
            {"horse",
             {{"balance", 900}, {"profile", {{"horse_name", name}}}, {"competitions", std::move(competitions)}}}};
}

// Signs a member in before each test and records the sounds the model asks for, so a test can
// check which sounds an action played and how many.
class AppModelPlay : public ShellTest {
protected:
    // The session has to be served before the model is made, since the model restores its login as
    // it starts. The sounds are cleared last, so a test counts only its own.
    void SetUp() override {
        ShellTest::SetUp();
        serveSession(true);
        makeModel();
        sounds.clear();
    }
    // Keeps the harness's services and replaces the two sound hooks. Wheel and care sounds arrive
    // with their game's kind, as "lucky:result" or "horse:walk"; race sounds come through a hook
    // of their own and are recorded as "race:start".
    AppModelServices services() {
        AppModelServices s = ShellTest::services();
        s.playActionSound = [this](PortalGameKind kind, const std::string& action) {
            sounds.push_back(std::string(rawValue(kind)) + ":" + action);
        };
        s.playHorseRaceSound = [this](const std::string& action) { sounds.push_back("race:" + action); };
        return s;
    }
    // Waits until the launch restore has left the loading phase, so that no test presses a button
    // on a model that is still finding out who is signed in.
    void makeModel() {
        model = AppModel::make(client, services());
        ASSERT_TRUE(executor.runUntil([&] { return model->phase.get() != AppPhase::loading; }));
    }
    std::vector<std::string> sounds;
};

TEST_F(AppModelPlay, SpinCountsOutsideTheServersRangeAndSpinsBeforeAnyStateSendNothing) {
    run(model->spinLucky(3));  // no state yet: silently dropped
    EXPECT_EQ(model->luckyError.get(), std::nullopt);
    struct Case {
        std::int64_t maxSpins, count;
        std::optional<std::string> message;
    };
    // The upper bound in the message is the state's own maxSpins, put in as it came: a maximum of
    // 0 reads "1–0" and one of -3 reads "1–-3". With such a maximum even a single spin is refused,
    // and with 100 both neighbours of the range, 0 and 101, are.
    const std::vector<Case> cases = {
        {100, 0, "抽奖次数需在 1–100 之间"},  {100, 101, "抽奖次数需在 1–100 之间"},
        {100, -2, "抽奖次数需在 1–100 之间"}, {0, 1, "抽奖次数需在 1–0 之间"},
        {-3, 1, "抽奖次数需在 1–-3 之间"},
    };
    for (const auto& c : cases) {
        PortalLuckySnapshot state;
        state.maxSpins = c.maxSpins;
        model->lucky = state;
        run(model->spinLucky(c.count));
        EXPECT_EQ(model->luckyError.get(), c.message) << c.maxSpins << " " << c.count;
        EXPECT_FALSE(model->luckyBusy.get());
    }
    // This covers all six presses at once, the one without a state and the five out of range,
    // because the portal's log is not cleared in between.
    EXPECT_TRUE(portal.requestsFor("/api/portal/lucky/spin").empty());
}

TEST_F(AppModelPlay, ASpinReplacesTheStateNoticesPlaysAndARefreshWithoutResultKeepsIt) {
    // The portal gives back the key it was sent, so the result stored in the model can be traced
    // to the press that asked for it.
    portal.on("/api/portal/lucky/spin", [](const LoopbackRequest& r) {
        return FakePortal::json(200, luckyReply(100, json::parse(r.body)["requestKey"].get<std::string>()).dump());
    });
    portal.on("/api/portal/lucky",
              [](const LoopbackRequest&) { return FakePortal::json(200, luckyReply(100, std::nullopt).dump()); });
    run(model->refreshLucky());
    ASSERT_TRUE(model->lucky.get());
    EXPECT_FALSE(model->lucky.get()->lastResult);
    // Two quick presses: the second finds the wheel busy and sends nothing.
    auto first = platform::spawn(executor, model->spinLucky(2));
    auto second = platform::spawn(executor, model->spinLucky(2));
    ASSERT_TRUE(executor.runUntil([&] { return first.isFinished() && second.isFinished(); }));
    ASSERT_EQ(portal.postedBodies("/api/portal/lucky/spin").size(), 1u);
    const json sent = portal.postedBodies("/api/portal/lucky/spin")[0];
    EXPECT_EQ(sent["count"], 2);
    const std::string key = sent["requestKey"];
    EXPECT_EQ(key.rfind("ios_", 0), 0u);
    // The key is the four characters of "ios_" and 32 more.
    EXPECT_EQ(key.size(), 36u);
    ASSERT_TRUE(model->lucky.get()->lastResult);
    EXPECT_EQ(model->lucky.get()->lastResult->requestKey, key);
    EXPECT_EQ(model->noticeMessage.get(), std::optional<std::string>("完成 2 抽，获得 1,200 银元"));
    // One sound for two presses: the one turned away while the wheel was busy plays nothing.
    EXPECT_EQ(sounds, std::vector<std::string>{"lucky:result"});
    // The spin is followed by a wallet read for the new balance. It may still be under way when
    // the spin's task has ended, so the test keeps running the executor until the request shows
    // up.
    EXPECT_TRUE(eventually([&] {
        executor.runUntilIdle();
        return !portal.requestsFor("/api/portal/wallet").empty();
    }));
    // A state reply without a result keeps the batch's; one with a result replaces it.
    run(model->refreshLucky());
    // The reply to this refresh has no result, so a merge that simply took over the new state
    // would have lost the batch just played.
    EXPECT_EQ(model->lucky.get()->lastResult->requestKey, key);
    portal.on("/api/portal/lucky",
              [](const LoopbackRequest&) { return FakePortal::json(200, luckyReply(100, "server-7").dump()); });
    run(model->refreshLucky());
    EXPECT_EQ(model->lucky.get()->lastResult->requestKey, "server-7");
    // A failed refresh keeps the state beside its message.
    portal.on("/api/portal/lucky", [](const LoopbackRequest&) { return FakePortal::failure(400, "轮盘维护中"); });
    run(model->refreshLucky());
    EXPECT_EQ(model->luckyError.get(), std::optional<std::string>("轮盘维护中"));
    EXPECT_EQ(model->lucky.get()->lastResult->requestKey, "server-7");
}

TEST_F(AppModelPlay, ABatchWhoseAnswerWasLostIsAskedAgainWithItsKeyAndARefusalSpendsIt) {
    PortalLuckySnapshot state;
    // A default state is enough here: it lets a batch of 5 through, and without any state the
    // press would be dropped unsent.
    model->lucky = state;
    int status = 503;
    // The handlers read this test's locals: they end before those do.
    const FakePortal::HandlersEnd handlersEnd(portal);
    // The status is read at each request, so the test changes the portal's mood between presses:
    // 503 for an answer that may have been lost, 400 for a refusal, 200 for success. Each press is
    // run to its end before the next change.
    portal.on("/api/portal/lucky/spin", [&status](const LoopbackRequest& r) {
        if (status != 200) return FakePortal::failure(status, status >= 500 ? "网关超时" : "银元不足");
        return FakePortal::json(200, luckyReply(100, json::parse(r.body)["requestKey"].get<std::string>()).dump());
    });
    run(model->spinLucky(5));
    EXPECT_EQ(model->luckyError.get(), std::optional<std::string>("网关超时"));
    EXPECT_EQ(model->noticeMessage.get(), std::nullopt);
    EXPECT_TRUE(sounds.empty());
    run(model->spinLucky(5));  // the same press: the same key
    status = 400;
    run(model->spinLucky(5));  // still the same key; the refusal spends it
    EXPECT_EQ(model->luckyError.get(), std::optional<std::string>("银元不足"));
    status = 200;
    run(model->spinLucky(5));
    // Four presses of the same 5 spins give the keys K, K, K, L. The 503s leave K pending, since
    // the portal may have made the batch already and a new key could pay for it twice; the 400 is
    // a definite answer, so the press after it starts afresh.
    const auto sent = portal.postedBodies("/api/portal/lucky/spin");
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(sent[0]["requestKey"], sent[1]["requestKey"]);
    EXPECT_EQ(sent[1]["requestKey"], sent[2]["requestKey"]);
    EXPECT_NE(sent[2]["requestKey"], sent[3]["requestKey"]);
    // The refusal's message is gone after a batch that went through.
    EXPECT_EQ(model->luckyError.get(), std::nullopt);
}

TEST_F(AppModelPlay, CareActionsAreCheckedAndTrimmedBeforeAnythingIsSent) {
    portal.on("/api/portal/horse/action",
              [](const LoopbackRequest&) { return FakePortal::json(200, horseReply().dump()); });
    struct Case {
        std::string action, value;
        std::optional<std::string> refusal;
        json sent;  // the body without its key
    };
    // The limits hold after trimming: "  ab \n" is sent as "ab", two characters and just long
    // enough, while a feed of three spaces becomes empty and is refused. Length counts characters
    // rather than bytes, so the two horse emoji make 2, and the long name has 13, one too many.
    // Walk and revive need no value and send none. The nullptr bodies of refused cases are never
    // compared.
    const std::vector<Case> cases = {
        {"rename", "  ab \n", std::nullopt, {{"action", "rename"}, {"name", "ab"}}},
        {"rename", "a", "马名需为 2–12 个字符", nullptr},
        {"rename", "一二三四五六七八九十一二三", "马名需为 2–12 个字符", nullptr},
        {"adopt", "", "马名需为 2–12 个字符", nullptr},
        {"adopt", "🐎🐎", std::nullopt, {{"action", "adopt"}, {"name", "🐎🐎"}}},
        {"feed", "   ", "请选择草料", nullptr},
        {"feed", "fine", std::nullopt, {{"action", "feed"}, {"feedType", "fine"}}},
        {"walk", "", std::nullopt, {{"action", "walk"}}},
        {"revive", "", std::nullopt, {{"action", "revive"}}},
    };
    // The requests the portal should have seen so far. The log runs on through all cases, so a
    // refused one must leave the count alone: it is 1 after the first rename, still 1 after the
    // three bad names, and 2 after the adoption.
    std::size_t expected = 0;
    for (const auto& c : cases) {
        // Clears what the previous case left, so a refusal or a sound seen below belongs to this
        // one.
        model->horseError = std::nullopt;
        sounds.clear();
        run(model->horseAction(c.action, c.value));
        EXPECT_EQ(model->horseError.get(), c.refusal) << c.action << " " << c.value;
        EXPECT_FALSE(model->horseBusy.get());
        const auto sent = portal.postedBodies("/api/portal/horse/action");
        if (c.refusal) {
            EXPECT_EQ(sent.size(), expected) << c.action << " " << c.value;
            continue;
        }
        ASSERT_EQ(sent.size(), ++expected) << c.action;
        json body = sent.back();
        EXPECT_EQ(body["requestKey"].get<std::string>().rfind("ios_", 0), 0u);
        // The key differs on each request. With it taken out, the rest is compared whole, which
        // also shows that no unexpected member was sent.
        body.erase("requestKey");
        EXPECT_EQ(body, c.sent);
        EXPECT_EQ(model->noticeMessage.get(), std::optional<std::string>("养马操作成功"));
        EXPECT_EQ(sounds, std::vector<std::string>{"horse:" + c.action});
    }
    ASSERT_TRUE(model->horse.get());
    // The name is the one in the portal's reply, not a name sent by the rename or the adoption:
    // the model shows what the portal answered.
    EXPECT_EQ(model->horse.get()->horse.name, "赤兔");
}

// A double click reaches the model twice before the window draws the horse's controls disabled:
// the second press, while the first's request is on its way, sends nothing (one feed, one walk,
// one race); once the first has ended, the next press goes.
TEST_F(AppModelPlay, ASecondHorsePressWhileTheFirstIsOnItsWaySendsNothing) {
    portal.on("/api/portal/horse/action",
              [](const LoopbackRequest&) { return FakePortal::json(200, horseReply().dump()); });
    portal.on("/api/portal/horse/race/action",
              [](const LoopbackRequest&) { return FakePortal::json(200, horseReply().dump()); });
    using Press = std::function<platform::Task<void>()>;
    // Gives back a function that makes the task, not the task itself, because the second press of
    // a case is started twice: once against the running first press and once after it.
    auto care = [this](std::string action, std::string value) -> Press {
        return [this, action, value] { return model->horseAction(action, value); };
    };
    auto race = [this](std::string action, std::int64_t amount) -> Press {
        return [this, action, amount] { return model->horseRaceAction(action, amount); };
    };
    struct Case {
        std::string name;
        Press first, second;
        std::size_t care, race;  // the requests the two presses send
    };
    // The last case crosses the two kinds: a walk under way also holds back a race sign-up, as
    // both share one busy state. Hence one care request and no race request.
    const std::vector<Case> cases = {
        {"walk twice", care("walk", ""), care("walk", ""), 1, 0},
        {"feed twice", care("feed", "fine"), care("feed", "fine"), 1, 0},
        {"official sign-up twice", race("official_join", 0), race("official_join", 0), 0, 1},
        {"a race created twice", race("start", 100), race("start", 100), 0, 1},
        {"a walk, then a sign-up", care("walk", ""), race("official_join", 0), 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        portal.clearLog();
        auto first = platform::spawn(executor, c.first());
        auto second = platform::spawn(executor, c.second());
        ASSERT_TRUE(executor.runUntil([&] { return first.isFinished() && second.isFinished(); }));
        EXPECT_EQ(portal.postedBodies("/api/portal/horse/action").size(), c.care);
        EXPECT_EQ(portal.postedBodies("/api/portal/horse/race/action").size(), c.race);
        EXPECT_FALSE(model->horseBusy.get());
        // The next press, after the first has ended, goes.
        run(c.second());
        // Both paths are added up because the extra press may go to the other one: in the last
        // case one walk and then one sign-up make 1 + 0 + 1 = 2.
        EXPECT_EQ(portal.postedBodies("/api/portal/horse/action").size() +
                      portal.postedBodies("/api/portal/horse/race/action").size(),
                  c.care + c.race + 1);
    }
}

TEST_F(AppModelPlay, AStartBelowTheMinimumIsRefusedAndAnOpenUnjoinedStartIsJoinedOnce) {
    // 99 is one below the minimum and is refused without a request; the same action with 100 goes
    // through below.
    run(model->horseRaceAction("start", 99));
    EXPECT_EQ(model->horseError.get(), std::optional<std::string>("玩家赛报名额最低 100 银元"));
    EXPECT_TRUE(portal.postedBodies("/api/portal/horse/race/action").empty());
    bool joinedOnStart = false;
    // The handlers read this test's locals: they end before those do.
    const FakePortal::HandlersEnd handlersEnd(portal);
    // A start is answered with an open race the member is not in, unless joinedOnStart is set; a
    // join is always answered as joined. The first makes the model send its own join, and the
    // second shows that it then stops.
    portal.on("/api/portal/horse/race/action", [&joinedOnStart](const LoopbackRequest& r) {
        const std::string action = json::parse(r.body)["action"];
        const bool joined = action == "join" || joinedOnStart;
        return FakePortal::json(
            200, horseReply({{"match", {{"active", true}, {"roundId", 31}, {"joined", joined}}}}).dump());
    });
    run(model->horseRaceAction("start", 100));
    auto sent = portal.postedBodies("/api/portal/horse/race/action");
    // One press makes two requests, the start with its amount and then a join without one. The
    // join has its own key, since under the start's it could pass for a repeat of the start. To
    // the member it is still one action, with one sound and one notice.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["action"], "start");
    EXPECT_EQ(sent[0]["amount"], 100);
    EXPECT_EQ(sent[1]["action"], "join");
    EXPECT_FALSE(sent[1].contains("amount"));
    EXPECT_NE(sent[0]["requestKey"], sent[1]["requestKey"]);
    EXPECT_TRUE(model->horse.get()->playerRace.joined);
    EXPECT_EQ(sounds, std::vector<std::string>{"race:start"});
    EXPECT_EQ(model->noticeMessage.get(), std::optional<std::string>("赛马操作成功"));
    joinedOnStart = true;
    run(model->horseRaceAction("start", 300));
    // Two requests from the first start and only one from this one make 3.
    EXPECT_EQ(portal.postedBodies("/api/portal/horse/race/action").size(), 3u) << "a start that joined needs no join";
    run(model->horseRaceAction("official_leave", 0));
    sent = portal.postedBodies("/api/portal/horse/race/action");
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_FALSE(sent[3].contains("amount"));
    // A failure keeps the horse and shows its text.
    const auto before = model->horse.get();
    portal.on("/api/portal/horse/race/action",
              [](const LoopbackRequest&) { return FakePortal::failure(409, "今日已报名"); });
    run(model->horseRaceAction("official_join", 0));
    EXPECT_EQ(model->horseError.get(), std::optional<std::string>("今日已报名"));
    EXPECT_EQ(model->horse.get(), before);
}

// The key tells one result from another, so the poller can see whether it has raised it before;
// the notice is the text shown for it. Both are plain functions of the snapshot.
TEST_F(AppModelPlay, RaceResultKeysAndNotices) {
    PortalHorseSnapshot s;
    EXPECT_EQ(horseRaceResultKey(std::nullopt), "");
    EXPECT_EQ(horseRaceResultKey(s), "");
    EXPECT_EQ(horseRaceNoticeText(s), "赛马已结算");
    s.playerRace.joined = true;
    s.playerRace.roundID = 42;
    EXPECT_EQ(horseRaceResultKey(s), "") << "a joined race without a result";
    s.officialRace = {.roundID = 7, .joined = true, .lastResult = "乌骓"};
    // A part of the key is the race, its round and its result. The player race is joined too, but
    // has no result yet and adds nothing.
    EXPECT_EQ(horseRaceResultKey(s), "official:7:乌骓");
    EXPECT_EQ(horseRaceNoticeText(s), "每日官方赛：乌骓");
    s.playerRace.lastResult = "赤兔";
    // With both results in, the key holds both, joined by "|", so a change in either makes a new
    // key. The notice names only the players' race, which comes before the official one.
    EXPECT_EQ(horseRaceResultKey(s), "player:42:赤兔|official:7:乌骓");
    EXPECT_EQ(horseRaceNoticeText(s), "玩家养马赛 #42：赤兔");
}

TEST_F(AppModelPlay, ThePollerRaisesEachNewResultOnceAndUpdatesTheHorseOnlyWhenAsked) {
    json race = {{"match", {{"active", true}, {"roundId", 42}, {"joined", true}, {"lastResult", {{"winner", "甲"}}}}}};
    // The portal answers on another thread than the test's, so the race is read and replaced under
    // this lock.
    std::mutex lock;
    // The handlers read this test's locals: they end before those do.
    const FakePortal::HandlersEnd handlersEnd(portal);
    portal.on("/api/portal/horse", [&](const LoopbackRequest&) {
        std::lock_guard hold(lock);
        return FakePortal::json(200, horseReply(race).dump());
    });
    auto setRace = [&](json next) {
        std::lock_guard hold(lock);
        race = std::move(next);
    };
    // The poller asleep (its wait on the clock), then 5 s on: one poll, applied once it sleeps again.
    auto pollOnce = [&](std::size_t before) {
        // The clock may move only once the poller is waiting on it: an advance made earlier would
        // wake nobody. Afterwards a new request alone is not enough, as its reply may not have
        // been applied; the next pending timer shows that the poll is over. The argument is the
        // number of requests made before this poll.
        ASSERT_TRUE(executor.runUntil([&] { return clock.pendingTimerCount() >= 1; }));
        clock.advance(std::chrono::seconds(5));
        ASSERT_TRUE(executor.runUntil(
            [&] { return portal.requestsFor("/api/portal/horse").size() > before && clock.pendingTimerCount() >= 1; }));
    };
    // Request number one, which brings the state and with it the key of winner 甲, known before
    // polling starts.
    run(model->refreshHorse());
    model->startHorseRacePolling(false);
    pollOnce(1);
    EXPECT_EQ(model->horseRaceResultNotice.get(), std::nullopt) << "a result known at the start";
    // The same round 42 with another winner: the key goes from "player:42:甲" to "player:42:乙", and
    // that alone makes it a new result.
    setRace({{"match", {{"active", false}, {"roundId", 42}, {"joined", true}, {"lastResult", {{"winner", "乙"}}}}}});
    pollOnce(2);
    EXPECT_EQ(model->horseRaceResultNotice.get(), std::optional<std::string>("玩家养马赛 #42：乙"));
    EXPECT_TRUE(model->horse.get()->playerRace.active) << "a poller started with false never changes the horse";
    // Takes the notice away as the member would, so a second raise of the same result could be
    // seen.
    model->horseRaceResultNotice = std::nullopt;
    pollOnce(3);
    EXPECT_EQ(model->horseRaceResultNotice.get(), std::nullopt) << "the same key twice";
    setRace(json::object());  // the member left: an empty key changes nothing
    pollOnce(4);
    setRace({{"match", {{"active", false}, {"roundId", 42}, {"joined", true}, {"lastResult", {{"winner", "乙"}}}}}});
    pollOnce(5);
    EXPECT_EQ(model->horseRaceResultNotice.get(), std::nullopt) << "the known result back again";

    // Started again without a stop. The new poller takes the place of the old one, as the request
    // count at the end confirms.
    model->startHorseRacePolling(true);
    setRace({{"match", {{"active", true}, {"roundId", 43}}}});
    pollOnce(6);
    EXPECT_EQ(model->horse.get()->playerRace.roundID, 43);
    model->stopHorseRacePolling();
    EXPECT_FALSE(static_cast<bool>(model->horseRacePollingTask()));
    // Ten seconds are two polling intervals. The requests stay at 7, one refresh and six polls, so
    // neither the stopped poller nor the one it replaced is still asking. Proving that nothing
    // comes takes the full 300 ms of real time.
    clock.advance(std::chrono::seconds(10));
    EXPECT_FALSE(eventually(
        [&] {
            executor.runUntilIdle();
            return portal.requestsFor("/api/portal/horse").size() > 7;
        },
        std::chrono::milliseconds(300)));
}

// Nothing refreshes the horse first, so the first poll finds no state. It stores the one it gets
// even though the poller was started with false, and takes a result already in it as old news: the
// key is remembered, but no notice is raised.
TEST_F(AppModelPlay, APollerStartedWithoutAStateBringsItAndCountsItsResultsAsKnown) {
    portal.on("/api/portal/horse", [](const LoopbackRequest&) {
        return FakePortal::json(
            200,
            horseReply({{"official", {{"joined", true}, {"roundId", 3}, {"lastResult", {{"winner", "甲"}}}}}}).dump());
    });
    model->startHorseRacePolling(false);
    ASSERT_TRUE(executor.runUntil([&] { return clock.pendingTimerCount() >= 1; }));
    clock.advance(std::chrono::seconds(5));
    ASSERT_TRUE(executor.runUntil([&] { return model->horse.get().has_value(); }));
    EXPECT_EQ(model->horseRaceLastResultKey(), "official:3:甲");
    EXPECT_EQ(model->horseRaceResultNotice.get(), std::nullopt);
    model->stopHorseRacePolling();
}

}  // namespace app_model_play_tests

// The secretary's service and activity model against the fake portal's secretary: the first fetch
// and the long poll, the server-corrected clock, claims and votes with their outcomes, the operation
// in flight surviving a model torn down between the send and the answer (resent with the same key),
// two models of one account, hostile answers, the back-off of a failing portal and the archive cache.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <atomic>
#include <memory>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Foundation/Data.h"
#include "Platform/Foundation/UUID.h"
#include "Platform/Foundation/UserDefaults.h"
#include "Platform/Network/HTTPCookieStorage.h"
#include "Platform/Security/Keychain.h"
#include "VarnuIOS/portal/PortalClient.h"
#include "VarnuIOS/secretary/SecretaryActivityModel.h"
#include "VarnuIOS/secretary/SecretaryService.h"
#include "tests/support/core/TasksEnd.h"
#include "tests/support/core/TestEnvironment.h"
#include "tests/support/portal/FakePortal.h"
#include "tests/support/portal/FakeSecretary.h"

namespace secretary_activity_model_tests {

using namespace varnu;
using namespace varnu::testing;
using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* key = "varnu.secretary.pending.http://127.0.0.1|9";
constexpr const char* claimPath = "/api/portal/secretary/cici/claim";
constexpr const char* activitiesPath = "/api/portal/secretary/activities";

class SecretaryModel : public ::testing::Test {
protected:
    void SetUp() override {
        keychain = std::make_shared<platform::Keychain>(scratch.path() / "keychain");
        platform::Keychain::setShared(keychain);
        client = std::make_shared<PortalClient>(portal.baseURL(), std::make_shared<platform::HTTPCookieStorage>(),
                                                KeychainCookieStore{"com.varnu.ios.portal", "portal-cookies"},
                                                PortalClientOptions{});
        defaults = std::make_unique<platform::UserDefaults>(scratch.path() / "settings.json");
        secretary.setServerTimeMs(serverNow());
    }
    void TearDown() override {
        for (auto& run : runs) run.cancel();
        secretary.releaseHeld();
        executor.runUntil([&] {
            for (auto& run : runs) {
                if (!run.isFinished()) return false;
            }
            return true;
        });
        models.clear();
        // Every task the models started ends before the settings, keychain, clock and portal go.
        if (!tasksEnd(executor))
            ADD_FAILURE() << tasksRunning(executor) << " tasks of the test still running as it ends";
        platform::Keychain::setShared(nullptr);
    }
    std::int64_t serverNow() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now().time_since_epoch()).count() + 5000;
    }
    std::shared_ptr<SecretaryActivityModel> makeModel() {
        auto model = SecretaryActivityModel::make({&executor, &clock, defaults.get()});
        models.push_back(model);
        return model;
    }
    void start(const std::shared_ptr<SecretaryActivityModel>& model) {
        runs.push_back(
            platform::spawn(executor, model->run(std::make_shared<PortalSecretaryService>(client), std::string(key))));
        ASSERT_TRUE(executor.runUntil([&] { return model->state.get().has_value(); }, 10s));
        ASSERT_TRUE(executor.runUntil([&] { return clock.pendingTimerCount() > 0; }, 10s));  // the clock ticks
    }
    // Runs the executor until the sync run rests between two activities requests: the rest after an
    // answer and the one-second clock's tick then both wait on the clock, while a request in flight
    // leaves the tick alone. The portal's long poll answers on real time, so a test that moves the
    // clock to end a rest first waits for the rest to stand, or the move passes before it and the
    // next request never goes out.
    bool untilResting() {
        return executor.runUntil([&] { return clock.pendingTimerCount() == 2; }, 10s);
    }
    // Moves the clock in small steps until `condition` holds, the portal's clock with it: every
    // answer sets the model's clock to the portal's time, so a portal whose clock stood still would
    // set it back at each long poll, and the steps would then have to cover the whole span between
    // two answers, which the portal ends on real time (a loaded machine takes fewer steps in it).
    bool advanceUntil(const std::function<bool()>& condition) {
        return executor.runUntil(
            [&] {
                if (condition()) return true;
                clock.advance(100ms);
                secretary.setServerTimeMs(serverNow());
                return false;
            },
            10s);
    }
    void await(platform::Task<void> task) {
        auto handle = platform::spawn(executor, std::move(task));
        ASSERT_TRUE(executor.runUntil([&] { return handle.isFinished(); }, 20s));
    }
    std::optional<std::string> storedKey() {
        auto data = defaults->dataForKey(key);
        if (!data) return std::nullopt;
        return decodeSecretaryOperation(platform::stringFromData(*data)).requestKey;
    }
    std::vector<LoopbackRequest> activityRequests() { return portal.requestsFor(activitiesPath); }

    ScratchDirectory scratch{"secretary-model"};
    std::shared_ptr<platform::Keychain> keychain;
    platform::ManualClock clock;
    platform::MainExecutor executor;
    FakePortal portal;
    FakeSecretary secretary{portal};
    std::shared_ptr<PortalClient> client;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::vector<std::shared_ptr<SecretaryActivityModel>> models;
    std::vector<platform::TaskHandle<void>> runs;
};

TEST_F(SecretaryModel, FirstFetchThenLongPollWithTheHeldRevision) {
    secretary.setDrop(FakeSecretary::drop("r1", 3, 3, serverNow() + 60'000));
    auto model = makeModel();
    start(model);
    EXPECT_EQ(activityRequests().at(0).query, "");
    const auto revision = model->state.get()->revision;
    clock.advance(1s);
    ASSERT_TRUE(executor.runUntil([&] { return activityRequests().size() >= 2; }, 10s));
    EXPECT_EQ(activityRequests().at(1).query, "afterRevision=" + std::to_string(revision) + "&wait=1");
}

TEST_F(SecretaryModel, ClockTicksOnTheServersTime) {
    auto model = makeModel();
    start(model);
    // The long poll has answered before the clock moves: an answer read after the move would set
    // the model's clock back to the portal's unmoved time and undo the tick.
    ASSERT_TRUE(untilResting());
    const std::int64_t server = model->state.get()->serverTimeMs;
    EXPECT_EQ(model->nowMs.get(), server);
    clock.advance(1s);
    ASSERT_TRUE(executor.runUntil([&] { return model->nowMs.get() != server; }, 10s));
    EXPECT_EQ(model->nowMs.get(), server + 1000);
}

TEST_F(SecretaryModel, DropLeavesWhenTheServerClockReachesItsEnd) {
    secretary.setDrop(FakeSecretary::drop("r1", 3, 3, serverNow() + 2000));
    auto model = makeModel();
    start(model);
    ASSERT_TRUE(model->activeDrop());
    ASSERT_TRUE(advanceUntil([&] { return !model->activeDrop(); }));
    EXPECT_GE(model->nowMs.get(), model->state.get()->cici->expiresAtMs);
}

TEST_F(SecretaryModel, ClaimSucceedsOnceAndBumpsTheWallet) {
    secretary.setDrop(FakeSecretary::drop("r1", 3, 3, serverNow() + 60'000));
    auto model = makeModel();
    start(model);
    await(model->claim(*model->activeDrop(), "b1"));
    EXPECT_EQ(model->message.get(), "领取成功 · 实际到账 30 银元");
    EXPECT_EQ(model->walletRevision.get(), 1);
    EXPECT_FALSE(model->pending.get());
    EXPECT_FALSE(defaults->contains(key));
    EXPECT_EQ(model->state.get()->cici->buttons.at(0).claimed, true);
    await(model->claim(*model->state.get()->cici, "b1"));  // claimed, and the limit is reached
    await(model->claim(*model->state.get()->cici, "b2"));
    EXPECT_EQ(secretary.submissions().size(), 1u);
    const auto body = secretary.submissions().at(0);
    EXPECT_EQ(body["roundId"], "r1");
    EXPECT_EQ(body["buttonId"], "b1");
    EXPECT_TRUE(platform::UUID::fromString(body["requestKey"].get<std::string>()));
    EXPECT_EQ(body["requestKey"].get<std::string>(),
              platform::UUID::fromString(body["requestKey"].get<std::string>())->uuidString());
}

// The app is killed between the send and the answer: the portal carried out the claim, the answer
// never reached the model. The next model (a relaunch, the settings read again from their file)
// sends the very same operation with the same request key, and the portal settles it once.
TEST_F(SecretaryModel, ModelTornDownBetweenSendAndAnswerResendsTheSameKey) {
    secretary.setDrop(FakeSecretary::drop("r1", 3, 3, serverNow() + 60'000));
    auto first = makeModel();
    start(first);
    secretary.holdNextSubmission();
    auto claim = platform::spawn(executor, first->claim(*first->activeDrop(), "b1"));
    ASSERT_TRUE(executor.runUntil([&] { return secretary.heldCount() == 1; }, 10s));
    const auto sentKey = storedKey();
    ASSERT_TRUE(sentKey);
    EXPECT_EQ(secretary.submissions().at(0)["requestKey"], *sentKey);

    claim.cancel();
    runs.at(0).cancel();
    ASSERT_TRUE(executor.runUntil([&] { return claim.isFinished() && runs.at(0).isFinished(); }, 10s));
    runs.clear();
    models.clear();
    first.reset();
    ASSERT_TRUE(tasksEnd(executor)) << tasksRunning(executor) << " tasks of the first model still running";
    defaults.reset();
    defaults = std::make_unique<platform::UserDefaults>(scratch.path() / "settings.json");
    EXPECT_EQ(storedKey(), sentKey);

    auto second = makeModel();
    ASSERT_TRUE(second->pending.get() == std::nullopt);
    runs.push_back(
        platform::spawn(executor, second->run(std::make_shared<PortalSecretaryService>(client), std::string(key))));
    ASSERT_TRUE(executor.runUntil([&] { return second->walletRevision.get() == 1; }, 10s));
    const auto sent = secretary.submissions();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent.at(1), sent.at(0));
    EXPECT_EQ(secretary.executions(), 1);
    EXPECT_FALSE(second->pending.get());
    EXPECT_FALSE(defaults->contains(key));
}

TEST_F(SecretaryModel, OutcomesOfAClaim) {
    struct Case {
        const char* name;
        LoopbackResponse reply;
        bool keepsPending;
        std::string message;
        int wallet;
        int replies = 1;  // a transport failure is repeated once by the request routine
    };
    auto snapshot = [&] { return json{{"serverTimeMs", serverNow()}, {"revision", 1}}; };
    auto gatewayPage = [] {
        LoopbackResponse page;
        page.status = 502;
        page.header("Content-Type", "text/html");
        page.body = "<html><body>bad gateway</body></html>";
        return page;
    };
    const std::vector<Case> cases = {
        {"429 is final", FakePortal::failure(429, "操作太频繁"), false, "操作太频繁", 0},
        {"403 is final", FakePortal::failure(403, "没有资格"), false, "没有资格", 0},
        // A status the portal answered settles the operation, so nothing stays blocked behind it.
        {"409 is a conflict", FakePortal::failure(409, "已被领取"), false, "已被领取", 0},
        {"409 without a reason", FakePortal::failure(409, ""), false, "服务器请求失败（409）", 0},
        {"500 failed", FakePortal::failure(500, "忙"), false, "忙，操作未完成，请重试。", 0},
        {"503 without a reason", FakePortal::failure(503, ""), false, "服务器请求失败（503），操作未完成，请重试。", 0},
        {"502 page of a gateway", gatewayPage(), false, "服务器请求失败（502），操作未完成，请重试。", 0},
        {"lost connection", FakePortal::hangUp(), true, SecretaryActivityModel::uncertainMessage, 0, 2},
        {"processing",
         FakePortal::json(
             200, json{{"ok", true}, {"code", "processing"}, {"message", "处理中"}, {"snapshot", snapshot()}}.dump()),
         true, "处理中", 0},
        {"settled otherwise",
         FakePortal::json(
             200, json{{"ok", true}, {"code", "sold_out"}, {"message", "领完了"}, {"snapshot", snapshot()}}.dump()),
         false, "领完了", 0},
        {"negative amount",
         FakePortal::json(
             200,
             json{{"ok", true}, {"code", "ok"}, {"message", "扣回"}, {"amount", -5}, {"snapshot", snapshot()}}.dump()),
         false, "扣回 · 实际到账 -5 银元", 1},
        {"ok without its snapshot", FakePortal::json(200, json{{"ok", true}, {"code", "ok"}, {"message", "好"}}.dump()),
         true, SecretaryActivityModel::uncertainMessage, 0},
        {"truncated answer", FakePortal::json(200, R"({"ok":true,"code":"ok","mess)"), true,
         SecretaryActivityModel::uncertainMessage, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        defaults->removeObject(key);
        secretary.setDrop(FakeSecretary::drop(std::string("r-") + c.name, 3, 3, serverNow() + 60'000));
        auto model = makeModel();
        start(model);
        portal.script(claimPath, std::vector<LoopbackResponse>(c.replies, c.reply));
        ASSERT_TRUE(model->activeDrop());
        await(model->claim(*model->activeDrop(), "b1"));
        EXPECT_EQ(model->message.get(), c.message);
        EXPECT_EQ(model->pending.get().has_value(), c.keepsPending);
        EXPECT_EQ(defaults->contains(key), c.keepsPending);
        EXPECT_EQ(model->walletRevision.get(), c.wallet);
        EXPECT_FALSE(model->submitting.get());
        // Blocked while one is unsettled; sent once the first one is settled.
        const auto before = secretary.submissions().size();
        await(model->claim(*model->state.get()->cici, "b2"));
        EXPECT_EQ(secretary.submissions().size(), before + (c.keepsPending ? 0 : 1));
        runs.back().cancel();
        ASSERT_TRUE(executor.runUntil([&] { return runs.back().isFinished(); }, 10s));
    }
}

TEST_F(SecretaryModel, ResendAfterAnUncertainFailureKeepsTheKey) {
    secretary.setDrop(FakeSecretary::drop("r1", 3, 3, serverNow() + 60'000));
    auto model = makeModel();
    start(model);
    portal.script(claimPath, {FakePortal::hangUp(), FakePortal::hangUp()});  // lost, and lost again on the retry
    await(model->claim(*model->activeDrop(), "b1"));
    ASSERT_TRUE(model->pending.get());
    const auto op = *model->pending.get();
    await(model->submit(op));
    EXPECT_EQ(model->walletRevision.get(), 1);
    const auto sent = secretary.submissions();
    ASSERT_EQ(sent.size(), 1u);  // the scripted hang-ups came before the secretary saw it
    EXPECT_EQ(sent.at(0)["requestKey"], op.requestKey);
}

TEST_F(SecretaryModel, TwoModelsOfOneAccountNeverOverwriteEachOthersOperation) {
    secretary.setDrop(FakeSecretary::drop("r1", 3, 3, serverNow() + 60'000));
    auto a = makeModel();
    auto b = makeModel();
    start(a);
    start(b);
    portal.script(claimPath, {FakePortal::hangUp(), FakePortal::hangUp()});
    await(a->claim(*a->activeDrop(), "b1"));
    const auto stored = storedKey();
    ASSERT_TRUE(stored);
    await(b->claim(*b->activeDrop(), "b2"));
    EXPECT_EQ(storedKey(), stored);
    ASSERT_TRUE(b->pending.get());
    EXPECT_EQ(b->pending.get()->requestKey, *stored);
    EXPECT_TRUE(secretary.submissions().empty());
}

TEST_F(SecretaryModel, VoteGoesOnceForTheHeldSession) {
    secretary.setLife(FakeSecretary::life("L", "S1", serverNow() + 60'000));
    auto model = makeModel();
    start(model);
    auto life = *model->state.get()->life;
    SecretaryLife stale = life;
    stale.sessionId = "S0";
    EXPECT_FALSE(model->canVote(stale));
    await(model->vote(stale, "o1"));
    await(model->vote(life, "missing"));
    EXPECT_TRUE(secretary.submissions().empty());
    await(model->vote(life, "o2"));
    ASSERT_EQ(secretary.submissions().size(), 1u);
    EXPECT_EQ(secretary.submissions().at(0), (json{{"requestKey", secretary.submissions().at(0)["requestKey"]},
                                                   {"lifeId", "L"},
                                                   {"sessionId", "S1"},
                                                   {"optionId", "o2"}}));
    EXPECT_EQ(model->state.get()->life->myVote, "o2");
    EXPECT_FALSE(model->canVote(*model->state.get()->life));
}

// The member changes while a vote is on its way: its answer belongs to the account that sent it,
// so it neither lands in the new account's state nor speaks to the new member.
TEST_F(SecretaryModel, AnAnswerForThePreviousAccountIsDropped) {
    secretary.setLife(FakeSecretary::life("L", "S1", serverNow() + 60'000));
    auto model = makeModel();
    start(model);
    secretary.holdNextSubmission();
    auto vote = platform::spawn(executor, model->vote(*model->state.get()->life, "o1"));
    ASSERT_TRUE(executor.runUntil([&] { return secretary.heldCount() == 1; }, 10s));
    runs.back().cancel();
    runs.push_back(platform::spawn(executor, model->run(std::make_shared<PortalSecretaryService>(client),
                                                        std::string(key) + "0")));
    ASSERT_TRUE(executor.runUntil(
        [&] { return model->pendingStorageKey() == std::string(key) + "0" && model->state.get().has_value(); }, 10s));
    const auto revision = model->state.get()->revision;
    EXPECT_FALSE(model->pending.get());  // the other account has nothing stored
    secretary.releaseHeld();
    ASSERT_TRUE(executor.runUntil([&] { return vote.isFinished(); }, 10s));
    EXPECT_FALSE(model->submitting.get());
    EXPECT_EQ(model->message.get(), "");
    EXPECT_EQ(model->walletRevision.get(), 0);
    EXPECT_EQ(model->state.get()->revision, revision);
    EXPECT_TRUE(defaults->contains(key));  // the first account's vote waits for that account
}

TEST_F(SecretaryModel, OlderSnapshotsAreIgnored) {
    auto model = makeModel();
    model->apply({100, -2, std::nullopt, std::nullopt});
    EXPECT_FALSE(model->state.get());
    model->apply({100, -1, std::nullopt, std::nullopt});
    EXPECT_EQ(model->state.get()->revision, -1);
    model->apply({200, 5, std::nullopt, std::nullopt});
    model->apply({300, 4, std::nullopt, std::nullopt});
    EXPECT_EQ(model->nowMs.get(), 200);
    model->apply({400, 5, std::nullopt, std::nullopt});
    EXPECT_EQ(model->nowMs.get(), 400);
    // a server clock at the far end of the range saturates instead of overflowing
    model->apply({INT64_MAX, 6, std::nullopt, std::nullopt});
    EXPECT_EQ(model->nowMs.get(), INT64_MAX);
}

TEST_F(SecretaryModel, HostileActivityAnswerKeepsTheHeldState) {
    auto model = makeModel();
    start(model);
    ASSERT_TRUE(untilResting());  // the first long poll has been answered
    const auto held = *model->state.get();
    portal.script(activitiesPath, {FakePortal::json(200, R"({"ok":true,"serverTimeMs":1,"revision":"99"})")});
    secretary.setDrop(FakeSecretary::drop("r1", 1, 1, serverNow() + 60'000));  // the portal has moved on
    clock.advance(1s);
    ASSERT_TRUE(
        executor.runUntil([&] { return model->message.get() == SecretaryActivityModel::syncFailedMessage; }, 10s));
    EXPECT_EQ(model->state.get()->revision, held.revision);
}

// A portal that keeps failing is asked after 1, 2, 4, ... seconds, not once a second for ever.
// The cards wait for the member's first answer to know whether a life card stands at their top:
// it is heard once it came, and once it failed too (a portal without the secretary, one in
// maintenance), or the cards beside it would wait for ever; not while it is on its way.
TEST_F(SecretaryModel, TheFirstAnswerIsHeardOnceItCameOrFailed) {
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failed" : "came");
        if (fails) portal.on(activitiesPath, [](const LoopbackRequest&) { return FakePortal::failure(503, "维护中"); });
        else secretary.holdNextFirstActivities();
        auto model = makeModel();
        runs.push_back(
            platform::spawn(executor, model->run(std::make_shared<PortalSecretaryService>(client), std::string(key))));
        if (!fails) {
            ASSERT_TRUE(executor.runUntil([&] { return secretary.heldCount() == 1; }, 10s));
            EXPECT_FALSE(model->heard.get());
            secretary.releaseHeld();
        }
        ASSERT_TRUE(executor.runUntil([&] { return model->heard.get(); }, 10s));
        EXPECT_EQ(model->state.get().has_value(), !fails);
    }
}

TEST_F(SecretaryModel, FailingPortalIsAskedLessAndLessOften) {
    auto model = makeModel();
    start(model);
    ASSERT_TRUE(untilResting());  // the first long poll has been answered
    portal.on(activitiesPath, [](const LoopbackRequest&) { return FakePortal::failure(503, "维护中"); });
    auto count = [&] { return activityRequests().size(); };
    const auto atStart = count();
    clock.advance(1s);  // the rest after an answer
    ASSERT_TRUE(executor.runUntil(
        [&] { return count() == atStart + 1 && model->message.get() == SecretaryActivityModel::syncFailedMessage; },
        10s));
    ASSERT_TRUE(untilResting());
    clock.advance(1s);  // rest 1 s after the first failure
    ASSERT_TRUE(executor.runUntil([&] { return count() == atStart + 2; }, 10s));
    ASSERT_TRUE(untilResting());
    clock.advance(1s);  // the rest is now 2 s
    // The tick has come and gone and the run rests again: had the rest ended, its request would
    // be counted by then (the run rests only once the portal answered).
    ASSERT_TRUE(untilResting());
    EXPECT_EQ(count(), atStart + 2);
    clock.advance(1s);
    ASSERT_TRUE(executor.runUntil([&] { return count() == atStart + 3; }, 10s));
}

// A failed sync or archive read says so until the portal answers that read again; a claim's or a
// vote's word stays through the syncs after it.
TEST_F(SecretaryModel, AFailedReadsLineGoesOnceThePortalAnswersAgainAndAClaimsWordStays) {
    secretary.setLife(FakeSecretary::life("L", "S1", serverNow() + 60'000));
    secretary.setArchive({{"lifeId", "L"},
                          {"revision", "h1"},
                          {"totalCount", 1},
                          {"summary", "一生"},
                          {"phases", json::array()},
                          {"chapters", {{{"id", "c1"}, {"title", "A"}, {"body", "a"}}}}});
    secretary.setLongPollWait(50ms);
    auto model = makeModel();
    start(model);
    ASSERT_TRUE(untilResting());
    portal.script(activitiesPath, {FakePortal::failure(503, "维护中")});
    clock.advance(1s);
    ASSERT_TRUE(
        executor.runUntil([&] { return model->message.get() == SecretaryActivityModel::syncFailedMessage; }, 10s));
    ASSERT_TRUE(untilResting());
    clock.advance(1s);  // the rest after the failure; the next read is answered
    ASSERT_TRUE(executor.runUntil([&] { return model->message.get().empty(); }, 10s))
        << "still: " << model->message.get();

    auto life = *model->state.get()->life;
    life.historyRevision = std::nullopt;  // read from the portal each time
    portal.script("/api/portal/secretary/life/archive", {FakePortal::failure(500, "忙")});
    await(model->loadHistory(life));
    EXPECT_EQ(model->message.get(), SecretaryActivityModel::archiveFailedMessage);
    await(model->loadHistory(life));
    EXPECT_EQ(model->message.get(), "") << "the archive read again";
    EXPECT_EQ(model->chapters.get().size(), 1u);

    // A vote's word is not a failed read's: the syncs after it leave it standing.
    await(model->vote(*model->state.get()->life, model->state.get()->life->options.front().id));
    const std::string said = model->message.get();
    ASSERT_FALSE(said.empty());
    const auto before = activityRequests().size();
    ASSERT_TRUE(advanceUntil([&] { return activityRequests().size() >= before + 2; }));
    EXPECT_EQ(model->message.get(), said);
}

TEST_F(SecretaryModel, ArchiveIsCachedAndFetchedOnlyForANewRevision) {
    secretary.setLife(FakeSecretary::life("L", "S1", serverNow() + 60'000));
    json archive = {{"lifeId", "L"},
                    {"revision", "h1"},
                    {"totalCount", 2},
                    {"summary", "一生"},
                    {"phases", json::array()},
                    {"chapters",
                     {{{"id", "c1"}, {"title", "A"}, {"body", "a"}}, {{"id", "c2"}, {"title", "B"}, {"body", "b"}}}}};
    secretary.setArchive(archive);
    defaults->setData(std::string(key) + ".archive.old", platform::dataFromString("{}"));
    auto model = makeModel();
    start(model);
    auto life = *model->state.get()->life;
    await(model->loadHistory(life));
    EXPECT_EQ(model->chapters.get().size(), 2u);
    EXPECT_FALSE(defaults->contains(std::string(key) + ".archive.old"));  // one cached archive per account
    auto fresh = makeModel();
    start(fresh);
    const auto before = portal.requestsFor("/api/portal/secretary/life/archive").size();
    await(fresh->loadHistory(life));
    EXPECT_EQ(portal.requestsFor("/api/portal/secretary/life/archive").size(), before);
    EXPECT_EQ(fresh->chapters.get().size(), 2u);
    portal.script("/api/portal/secretary/life/archive", {FakePortal::failure(500, "忙")});
    life.historyRevision = std::nullopt;
    await(fresh->loadHistory(life));
    EXPECT_EQ(fresh->message.get(), SecretaryActivityModel::archiveFailedMessage);
    EXPECT_EQ(fresh->chapters.get().size(), 2u);
}

// The screen asks for the archive again when its revision changes, cancelling the task of the load
// in flight; the cancel aborts that load's request. The new ask runs in a later turn of the executor
// than the cancel, while the aborted load's end comes back through the network thread and the
// client's queue, so either may run first, and each order is forced here. Asked before that end,
// the load takes the new revision along and reads it when it ends, and the ask returns at once;
// asked after it, the ask reads the new revision itself. Either way one more request reads it, and
// neither waits on the cancelled request (the portal holds every request until the gate opens).
TEST_F(SecretaryModel, AnArchiveAskedForDuringALoadIsReadWhenThatLoadEnds) {
    secretary.setLife(FakeSecretary::life("L", "S1", serverNow() + 60'000));
    auto gate = std::make_shared<LoopbackGate>();
    auto revision = std::make_shared<std::atomic<int>>(1);
    portal.on("/api/portal/secretary/life/archive", [gate, revision](const LoopbackRequest&) {
        gate->waitOpen(std::chrono::seconds(20));
        const std::string r = "h" + std::to_string(revision->load());
        json chapters = json::array();
        for (int i = 0; i < revision->load(); ++i)
            chapters.push_back({{"id", "c" + std::to_string(i)}, {"title", r}, {"body", ""}});
        json reply = {{"ok", true},        {"lifeId", "L"},           {"revision", r},       {"totalCount", 1},
                      {"summary", "一生"}, {"phases", json::array()}, {"chapters", chapters}};
        return FakePortal::json(200, reply.dump());
    });
    const std::string path = "/api/portal/secretary/life/archive";
    for (const bool loadEndedFirst : {false, true}) {
        SCOPED_TRACE(loadEndedFirst ? "asked after the cancelled load ended" : "asked while the cancelled load runs");
        gate->close();
        revision->store(1);
        defaults->removeObject(std::string(key) + ".archive.L");  // each order starts from no archive
        const auto before = portal.requestsFor(path).size();
        auto model = makeModel();
        start(model);
        const auto life = *model->state.get()->life;
        auto first = platform::spawn(executor, model->loadHistory(life));
        ASSERT_TRUE(executor.runUntil([&] { return portal.requestsFor(path).size() == before + 1; }, 10s));
        ASSERT_TRUE(model->loadingHistory.get());
        SecretaryLife newer = life;
        newer.historyRevision = "h2";
        platform::TaskHandle<void> asked;
        if (loadEndedFirst) {
            first.cancel();
            ASSERT_TRUE(executor.runUntil([&] { return first.isFinished(); }, 10s));
            EXPECT_FALSE(model->loadingHistory.get());
            asked = platform::spawn(executor, model->loadHistory(newer));
            ASSERT_TRUE(executor.runUntil([&] { return portal.requestsFor(path).size() == before + 2; }, 10s));
            EXPECT_TRUE(model->loadingHistory.get());
        } else {
            // The cancel and the ask in one job: the cancelled load's end cannot run between them.
            asked = platform::spawn(executor, [&]() -> platform::Task<void> {
                first.cancel();
                co_await model->loadHistory(newer);
            });
            ASSERT_TRUE(executor.runUntil([&] { return asked.isFinished(); }, 10s));
            EXPECT_TRUE(model->loadingHistory.get());
        }
        revision->store(2);
        gate->open();
        ASSERT_TRUE(executor.runUntil(
            [&] { return asked.isFinished() && model->archive.get() && model->archive.get()->revision == "h2"; }, 10s));
        EXPECT_EQ(model->chapters.get().size(), 2u);
        EXPECT_EQ(portal.requestsFor(path).size(), before + 2);
        EXPECT_FALSE(model->loadingHistory.get());
        EXPECT_TRUE(executor.runUntil([&] { return first.isFinished(); }, 10s));
    }
}

TEST_F(SecretaryModel, ServiceQueriesAndBodies) {
    PortalSecretaryService service(client);
    auto run = [&](auto task) {
        auto handle = platform::spawn(executor, std::move(task));
        EXPECT_TRUE(executor.runUntil([&] { return handle.isFinished(); }, 10s));
        return handle;
    };
    secretary.setLongPollWait(0ms);
    run(service.activities(-5));
    EXPECT_EQ(activityRequests().back().query, "afterRevision=-5&wait=1");
    secretary.setLife(FakeSecretary::life("L", "S", serverNow() + 60'000));
    portal.script("/api/portal/secretary/life/vote", {FakePortal::failure(404, "x")});
    run(service.submit({"Claim", "L", std::nullopt, "o1", "K"}));
    auto votes = portal.requestsFor("/api/portal/secretary/life/vote");
    ASSERT_EQ(votes.size(), 1u);
    EXPECT_EQ(json::parse(votes.at(0).body), (json{{"requestKey", "K"}, {"lifeId", "L"}, {"optionId", "o1"}}));
}

}  // namespace secretary_activity_model_tests

// The dice model against the fake portal on a manual clock: stakes kept per kind (filtered and
// remembered), the selection and its confirmation text, refusals that send nothing, automatic
// betting, failures that keep the overview, the busy flag held through a paced submission, and a
// second submission refused while one runs, and the automatic job's controls pressed while one is
// on its way.
#include "tests/VarnuIOS/portal/PortalTestSupport.h"

#include <mutex>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/games/dice/DiceForumModel.h"

namespace dice_forum_model_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace std::chrono_literals;
using platform::JSON;

namespace {

constexpr const char* overviewPath = "/api/portal/dice/overview";
constexpr const char* autoBetPath = "/api/portal/dice/auto-bet";
constexpr const char* betsPath = "/api/portal/dice/bets";

class DiceForum : public PortalClientTest {
protected:
    void SetUp() override {
        PortalClientTest::SetUp();
        PortalClientOptions options;
        options.clock = &clock;
        client = std::shared_ptr<PortalClient>(makeClient(portal, options).release());
        defaults = std::make_unique<platform::UserDefaults>(scratch.path() / "defaults.json");
        model = std::make_shared<DiceForumModel>(client, defaults.get());
        portal.on(overviewPath, [](const LoopbackRequest&) {
            return FakePortal::json(
                200,
                R"({"ok":true,"cookie":{"configured":true},"currentRound":{"topicId":9,"title":"第9期","canBet":true}})");
        });
    }
    void drive(platform::Task<void> task) {
        auto handle = platform::spawn(platform::mainExecutor(), std::move(task));
        ASSERT_TRUE(platform::mainExecutor().runUntil(
            [&] {
                if (auto next = clock.nextDeadline()) clock.advanceTo(*next);
                return handle.isFinished();
            },
            20s));
    }
    platform::ManualClock clock;
    std::shared_ptr<PortalClient> client;
    std::unique_ptr<platform::UserDefaults> defaults;
    std::shared_ptr<DiceForumModel> model;
};

}  // namespace

TEST_F(DiceForum, StakesKeepDigitsAndComeBackOnTheNextOpening) {
    const std::pair<std::string, std::string> cases[] = {{"12a3", "123"},   {"12345678901", "1234567890"},
                                                         {"５００", "500"}, {"½三7", "7"},
                                                         {"-5", "5"},       {"", ""}};
    for (const auto& [typed, kept] : cases) {
        model->setAmount(typed, PortalDiceKind::big);
        EXPECT_EQ(model->amounts->at(PortalDiceKind::big), kept) << typed;
    }
    model->setAmount("300", PortalDiceKind::triple);
    model->toggle(PortalDiceKind::triple);
    DiceForumModel again(client, defaults.get());
    EXPECT_EQ(again.amounts->at(PortalDiceKind::triple), "300");
    EXPECT_EQ(again.amounts->at(PortalDiceKind::small), "");
    EXPECT_TRUE(again.enabled->empty());  // ticks are not remembered
    EXPECT_EQ(defaults->stringForKey("varnu.dice.amount.豹子"), "300");
}

TEST_F(DiceForum, SelectionAndItsConfirmation) {
    model->setAmount("100", PortalDiceKind::small);
    model->setAmount("2000", PortalDiceKind::triple);
    model->setAmount("0", PortalDiceKind::big);
    for (auto kind : allPortalDiceKinds) model->toggle(kind);  // straight has no stake
    EXPECT_EQ(model->selectedBets(),
              (std::vector<PortalDiceBet>{{PortalDiceKind::small, 100}, {PortalDiceKind::triple, 2000}}));
    auto manual = model->confirmation(false, "en_US");
    EXPECT_EQ(manual.title, "确认批量下注？");
    EXPECT_EQ(manual.message, "小 100、豹子 2,000\n总金额 2,100 银元/轮。操作会在论坛真实回帖。");
    EXPECT_EQ(model->confirmation(true, "en_US").title, "确认开始自动下注？");
    model->toggle(PortalDiceKind::small);
    model->toggle(PortalDiceKind::triple);
    EXPECT_EQ(model->confirmation(true, "en_US").message, "\n总金额 0 银元/轮。操作会在论坛真实回帖。");
    drive(model->placeBets());
    EXPECT_EQ(model->errorMessage.get(), "请选择下注类型并填写金额");
    drive(model->startAutoBet());
    EXPECT_EQ(model->errorMessage.get(), "请选择自动下注项目");
    EXPECT_TRUE(portal.requestsFor(betsPath).empty());
    EXPECT_TRUE(portal.requestsFor(autoBetPath).empty());
    EXPECT_FALSE(model->busy.get());
}

TEST_F(DiceForum, AutomaticBettingStartsWithThePauseKindsAndIsApplied) {
    portal.on(autoBetPath, [](const LoopbackRequest&) {
        return FakePortal::json(200,
                                R"({"ok":true,"autoBet":{"status":"RUNNING","totalRounds":0,"completedRounds":1}})");
    });
    model->setAmount("50", PortalDiceKind::big);
    model->toggle(PortalDiceKind::big);
    model->togglePause(PortalDiceKind::triple);
    model->togglePause(PortalDiceKind::straight);
    model->togglePause(PortalDiceKind::straight);
    drive(model->controlAutoBet("pause"));  // before any overview: sent, nothing shown
    EXPECT_FALSE(model->overview.get());
    drive(model->refresh());
    drive(model->startAutoBet());
    auto sent = portal.requestsFor(autoBetPath);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(JSON::parse(sent[0].body), JSON::parse(R"({"action":"pause"})"));
    EXPECT_EQ(JSON::parse(sent[1].body),
              JSON::parse(
                  R"({"action":"start","totalRounds":0,"bets":[{"kind":"大","amount":50}],"pauseKinds":["豹子"]})"));
    EXPECT_EQ(model->overview.get()->autoBet.status, "RUNNING");
    EXPECT_FALSE(model->busy.get());
}

TEST_F(DiceForum, FailedRefreshKeepsTheOverviewAndTellsWhy) {
    drive(model->refresh());
    ASSERT_TRUE(model->overview.get());
    portal.script(overviewPath, {FakePortal::failure(503, "论坛暂不可用"), FakePortal::json(200, "[1,2]")});
    drive(model->refresh());
    EXPECT_EQ(model->errorMessage.get(), "论坛暂不可用");
    EXPECT_EQ(model->overview.get()->currentRound->title, "第9期");
    drive(model->refresh());  // not an object: refused by the routine
    EXPECT_TRUE(model->errorMessage.get());
    EXPECT_TRUE(model->overview.get()->cookieConfigured);
    model->dismissMessages();
    EXPECT_FALSE(model->errorMessage.get());
}

TEST_F(DiceForum, BusyHoldsThroughAPacedSubmissionWhileRefreshesEnd) {
    portal.on(betsPath, [](const LoopbackRequest&) {
        return FakePortal::json(200, R"({"ok":true,"result":{"successCount":1,"skippedCount":0}})");
    });
    model->setAmount("10", PortalDiceKind::small);
    model->setAmount("20", PortalDiceKind::big);
    model->toggle(PortalDiceKind::small);
    model->toggle(PortalDiceKind::big);
    auto submission = platform::spawn(platform::mainExecutor(), model->placeBets());
    // The first bet is placed; the second waits 30 s on the clock.
    ASSERT_TRUE(platform::mainExecutor().runUntil(
        [&] { return portal.requestsFor(betsPath).size() == 1 && clock.nextDeadline(); }));
    // A periodic refresh ends between the bets (the clock stands still meanwhile).
    auto refresh = platform::spawn(platform::mainExecutor(), model->refresh());
    ASSERT_TRUE(platform::mainExecutor().runUntil([&] { return refresh.isFinished(); }));
    EXPECT_EQ(portal.requestsFor(betsPath).size(), 1u);
    EXPECT_TRUE(model->busy.get());
    ASSERT_TRUE(platform::mainExecutor().runUntil([&] {
        if (auto next = clock.nextDeadline()) clock.advanceTo(*next);
        return submission.isFinished();
    }));
    EXPECT_EQ(portal.requestsFor(betsPath).size(), 2u);
    EXPECT_EQ(model->noticeMessage.get(), "下注完成：成功 2 项，跳过 0 项；多选下注已按每项 30 秒间隔提交");
    EXPECT_FALSE(model->busy.get());
}

// A second confirmation while the first submission runs (before the screen has greyed its button
// out): the bets go once, and so does an automatic start.
TEST_F(DiceForum, ASecondSubmissionWhileOneRunsSendsNothing) {
    portal.on(betsPath, [](const LoopbackRequest&) {
        return FakePortal::json(200, R"({"ok":true,"result":{"successCount":1,"skippedCount":0}})");
    });
    portal.on(autoBetPath, [](const LoopbackRequest&) {
        return FakePortal::json(200, R"({"ok":true,"autoBet":{"enabled":true,"paused":false}})");
    });
    model->setAmount("10", PortalDiceKind::small);
    model->toggle(PortalDiceKind::small);
    const auto pressTwice = [&](const std::function<platform::Task<void>()>& press) {
        auto first = platform::spawn(platform::mainExecutor(), press());
        auto second = platform::spawn(platform::mainExecutor(), press());
        return platform::mainExecutor().runUntil(
            [&] {
                if (auto next = clock.nextDeadline()) clock.advanceTo(*next);
                return first.isFinished() && second.isFinished();
            },
            20s);
    };
    ASSERT_TRUE(pressTwice([&] { return model->placeBets(); }));
    EXPECT_EQ(portal.requestsFor(betsPath).size(), 1u);
    ASSERT_TRUE(pressTwice([&] { return model->startAutoBet(); }));
    EXPECT_EQ(portal.requestsFor(autoBetPath).size(), 1u);
    EXPECT_FALSE(model->busy.get());
}

// The portal's automatic job as a hostile network leaves it: each control is carried out when it
// arrives, but a pause's answer (and, when asked, an overview's) is held at a gate, so answers come
// back in another order than the requests went.
class DiceAutoBetControls : public DiceForum {
protected:
    void SetUp() override {
        DiceForum::SetUp();
        portal.on(autoBetPath, [this](const LoopbackRequest& request) {
            const std::string action = JSON::parse(request.body).value("action", std::string());
            std::string now;
            {
                std::lock_guard lock(mutex);
                const bool allowed = (action == "pause" && status == "RUNNING") ||
                                     (action == "resume" && status == "PAUSED") || action == "stop";
                if (!allowed) return FakePortal::failure(409, "自动下注当前状态不支持该操作");
                status = action == "pause" ? "PAUSED" : action == "resume" ? "RUNNING" : "STOPPED";
                now = status;
            }
            if (action == "pause") pauseGate->waitOpen(std::chrono::seconds(30));
            return FakePortal::json(200, R"({"ok":true,"autoBet":{"status":")" + now + R"("}})");
        });
        portal.on(overviewPath, [this](const LoopbackRequest&) {
            std::string now;
            std::string round;
            bool held;
            {
                std::lock_guard lock(mutex);
                now = status;
                round = roundTitle;
                held = holdOverview;
            }
            if (held) overviewGate->waitOpen(std::chrono::seconds(30));
            return FakePortal::json(200,
                                    R"({"ok":true,"cookie":{"configured":true},"currentRound":{"topicId":9,"title":")" +
                                        round + R"(","canBet":true},"autoBet":{"status":")" + now + R"("}})");
        });
        pauseGate->open();
        overviewGate->open();
    }
    void TearDown() override {
        pauseGate->open();
        overviewGate->open();
        DiceForum::TearDown();
    }
    std::vector<std::string> actionsSent() const {
        std::vector<std::string> actions;
        for (const auto& request : portal.requestsFor(autoBetPath))
            actions.push_back(JSON::parse(request.body).value("action", std::string()));
        return actions;
    }
    std::string shownStatus() const { return model->overview.get() ? model->overview.get()->autoBet.status : "none"; }

    std::mutex mutex;
    std::string status = "RUNNING";
    std::string roundTitle = "第9期";
    bool holdOverview = false;
    std::shared_ptr<LoopbackGate> pauseGate = std::make_shared<LoopbackGate>();
    std::shared_ptr<LoopbackGate> overviewGate = std::make_shared<LoopbackGate>();
};

// "暂停" twice, then "停止", while the first pause's answer is still on its way: the pause goes
// once, the stop after the pause is answered, and the job shows stopped, as the portal holds it.
TEST_F(DiceAutoBetControls, PressesWhileAChangeIsOnItsWayGoInTurn) {
    drive(model->refresh());
    ASSERT_EQ(shownStatus(), "RUNNING");
    pauseGate->close();
    auto& executor = platform::mainExecutor();
    auto pause = platform::spawn(executor, model->controlAutoBet("pause"));
    ASSERT_TRUE(executor.runUntil([&] { return portal.requestsFor(autoBetPath).size() == 1; }, 20s));
    auto pauseAgain = platform::spawn(executor, model->controlAutoBet("pause"));
    auto stop = platform::spawn(executor, model->controlAutoBet("stop"));
    ASSERT_TRUE(executor.runUntil([&] { return pauseAgain.isFinished() && stop.isFinished(); }, 5s));
    EXPECT_EQ(actionsSent(), (std::vector<std::string>{"pause"}));
    EXPECT_TRUE(model->busy.get());
    pauseGate->open();
    ASSERT_TRUE(executor.runUntil([&] { return pause.isFinished(); }, 20s));
    EXPECT_EQ(actionsSent(), (std::vector<std::string>{"pause", "stop"}));
    EXPECT_EQ(shownStatus(), "STOPPED");
    EXPECT_EQ(model->errorMessage.get(), std::nullopt);
    EXPECT_FALSE(model->busy.get());
}

// The screen's periodic refresh read the job before a pause that was answered first: the pause
// stays shown (with the rest of the refresh's overview), and the next refresh reads it afresh.
TEST_F(DiceAutoBetControls, ARefreshThatReadTheJobBeforeAPauseKeepsThePauseShown) {
    drive(model->refresh());
    {
        std::lock_guard lock(mutex);
        holdOverview = true;
        roundTitle = "第10期";
    }
    overviewGate->close();
    auto& executor = platform::mainExecutor();
    auto refresh = platform::spawn(executor, model->refresh());
    ASSERT_TRUE(executor.runUntil([&] { return portal.requestsFor(overviewPath).size() == 2; }, 20s));
    {
        std::lock_guard lock(mutex);
        holdOverview = false;
    }
    drive(model->controlAutoBet("pause"));
    EXPECT_EQ(shownStatus(), "PAUSED");
    overviewGate->open();
    ASSERT_TRUE(executor.runUntil([&] { return refresh.isFinished(); }, 20s));
    EXPECT_EQ(shownStatus(), "PAUSED");
    EXPECT_EQ(model->overview.get()->currentRound->title, "第10期");
    {
        std::lock_guard lock(mutex);
        status = "ERROR";  // the job stopped itself at the portal meanwhile
    }
    drive(model->refresh());
    EXPECT_EQ(shownStatus(), "ERROR");
    EXPECT_FALSE(model->busy.get());
}

}  // namespace dice_forum_model_tests

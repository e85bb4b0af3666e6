// The creation page's bridge against the fake portal: which messages it accepts, the three portal
// calls it makes for the page with the app's client, the notice of a created lottery, and the
// readiness rule (the "context" answer, a failed load, the 25-second time-out).
#include "tests/VarnuIOS/shell/ShellTestHarness.h"

#include "Platform/System/NotificationCenter.h"
#include "VarnuIOS/lottery/LotteryFormBridge.h"
#include "tests/support/portal/FakeLottery.h"

namespace lottery_form_bridge_tests {

using namespace varnu;
using namespace varnu::testing;
using nlohmann::json;

namespace {

struct Answer {
    std::optional<json> answer;
    std::string rejection;
};

class LotteryFormBridgeTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        bridge = std::make_shared<LotteryFormBridge>(
            client, platform::ui::Binding<bool>([this] { return loading; }, [this](bool v) { loading = v; }),
            platform::ui::Binding<std::optional<std::string>>([this] { return error; },
                                                              [this](std::optional<std::string> v) { error = v; }),
            LotteryFormBridge::Environment{&clock, &executor, &centre});
    }
    void TearDown() override {
        bridge.reset();
        ShellTest::TearDown();
    }
    platform::URL page() { return LotteryFormBridge::pageURL(client->baseURL()); }
    // Sends one message from the page and waits for its answer.
    Answer ask(const json& body, bool mainFrame = true, std::optional<platform::URL> from = std::nullopt) {
        auto answered = std::make_shared<std::optional<Answer>>();
        bridge->receive(mainFrame, from ? from : std::optional(page()), body,
                        [answered](std::optional<json> a, std::string r) {
                            *answered = Answer{std::move(a), std::move(r)};
                        });
        EXPECT_TRUE(executor.runUntil([&] { return answered->has_value(); }));
        return answered->value_or(Answer{});
    }

    FakeLottery fake{portal};
    platform::NotificationCenter centre;
    bool loading = true;
    std::optional<std::string> error;
    std::shared_ptr<LotteryFormBridge> bridge;
};

}  // namespace

TEST_F(LotteryFormBridgeTest, OnlyTheCreationPageItselfMayLoadAndTalk) {
    EXPECT_EQ(page().absoluteString(), client->baseURL().absoluteString() + "/lottery/create?portal=1");
    EXPECT_TRUE(bridge->allowsNavigation(page()));
    const std::string origin = client->baseURL().absoluteString();
    for (const std::string& other :
         {origin + "/lottery", origin + "/lottery/create/x", std::string("https://evil.example/lottery/create"),
          std::string("http://127.0.0.1:1/lottery/create")}) {
        EXPECT_FALSE(bridge->allowsNavigation(platform::URL::parse(other))) << other;
    }
    EXPECT_FALSE(bridge->allowsNavigation(std::nullopt));

    struct Case {
        const char* name;
        json body;
        bool mainFrame;
        std::optional<platform::URL> from;
    };
    for (const Case& c : std::vector<Case>{
             {"an embedded frame", json{{"action", "context"}}, false, std::nullopt},
             {"another page", json{{"action", "context"}}, true, platform::URL::parse(origin + "/lottery")},
             {"not an object", json::array({"context"}), true, std::nullopt},
             {"a capital letter", json{{"action", "Create"}}, true, std::nullopt},
             {"an unknown action", json{{"action", "delete"}}, true, std::nullopt},
             {"an action that is no text", json{{"action", 1}}, true, std::nullopt},
         }) {
        Answer a = ask(c.body, c.mainFrame, c.from);
        EXPECT_FALSE(a.answer) << c.name;
        EXPECT_EQ(a.rejection, LotteryFormBridge::invalidSource) << c.name;
    }
    EXPECT_TRUE(portal.requests().empty());
    EXPECT_TRUE(loading);
}

TEST_F(LotteryFormBridgeTest, TheContextAnswerMakesThePageReadyAndTheTimeOutNeverFires) {
    bridge->startTimeout();
    executor.runUntilIdle();  // the time-out task is waiting
    clock.advance(std::chrono::seconds(3));
    executor.runUntilIdle();
    Answer a = ask(json{{"action", "context"}});
    ASSERT_TRUE(a.answer);
    EXPECT_EQ((*a.answer)["ok"], true);
    EXPECT_EQ((*a.answer)["context"]["silver"], 5000);
    EXPECT_FALSE(loading);
    clock.advance(std::chrono::seconds(30));
    executor.runUntilIdle();
    EXPECT_FALSE(error);
    EXPECT_EQ(portal.requestsFor("/api/portal/lotteries/context").front().method, "GET");
}

TEST_F(LotteryFormBridgeTest, AFailedContextShowsItsMessageAndTheLateOneNeverClearsTheTimeOut) {
    portal.script("/api/portal/lotteries/context", {FakePortal::failure(403, "你没有发布抽奖的权限")});
    Answer a = ask(json{{"action", "context"}});
    EXPECT_EQ(a.rejection, "你没有发布抽奖的权限");
    EXPECT_EQ(error, std::optional<std::string>("你没有发布抽奖的权限"));
    EXPECT_FALSE(loading);

    // A new page: no context within 25 s.
    loading = true, error.reset();
    bridge->startTimeout();
    executor.runUntilIdle();  // the time-out task is waiting
    clock.advance(std::chrono::milliseconds(24999));
    executor.runUntilIdle();
    EXPECT_TRUE(loading);
    clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(executor.runUntil([&] { return !loading; }));
    EXPECT_EQ(error, std::optional<std::string>(std::string(LotteryFormBridge::timeoutText)));
    ASSERT_TRUE(ask(json{{"action", "context"}}).answer);
    EXPECT_EQ(error,
              std::optional<std::string>(std::string(LotteryFormBridge::timeoutText)));  // only a retry clears it

    bridge->handleNavigationFailure(-999, "cancelled");
    EXPECT_EQ(error, std::optional<std::string>(std::string(LotteryFormBridge::timeoutText)));
    bridge->handleNavigationFailure(-1004, "无法连接服务器");
    EXPECT_EQ(error, std::optional<std::string>("无法连接服务器"));
}

TEST_F(LotteryFormBridgeTest, CreateAndPosterPassTheInputAndACreatedLotteryIsAnnounced) {
    Answer poster = ask(json{{"action", "poster"}, {"input", {{"image", "data:..."}}}});
    ASSERT_TRUE(poster.answer);
    EXPECT_EQ(fake.bodies("/api/portal/lotteries/poster").back(), (json{{"image", "data:..."}}));
    EXPECT_TRUE(centre.postedNotifications(std::string(LotteryModel::lotteryUpdated)).empty());

    Answer created = ask(json{{"action", "create"}});
    ASSERT_TRUE(created.answer);
    EXPECT_EQ(fake.bodies("/api/portal/lotteries").back(), json::object());  // no input: an empty object, nothing added
    EXPECT_EQ((*created.answer)["lottery"]["isCreator"], true);
    EXPECT_EQ(centre.postedNotifications(std::string(LotteryModel::lotteryUpdated)).size(), 1u);

    portal.script("/api/portal/lotteries", {FakePortal::failure(400, "银元不足")});
    Answer refused = ask(json{{"action", "create"}, {"input", {{"title", "x"}}}});
    EXPECT_EQ(refused.rejection, "银元不足");
    EXPECT_EQ(centre.postedNotifications(std::string(LotteryModel::lotteryUpdated)).size(), 1u);
    EXPECT_TRUE(loading);  // create and poster never change the form's state
    EXPECT_FALSE(error);
}

}  // namespace lottery_form_bridge_tests

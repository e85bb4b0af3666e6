// The creation page's bridge against the fake portal: which messages it accepts, the three portal
// calls it makes for the page with the app's client, the notice of a created lottery, the
// readiness rule (the "context" answer, a failed load, the 25-second time-out), and its own check
// of the page's load (refused, an error status, redirects, a portal that has not answered yet).
#include "tests/VarnuIOS/shell/ShellTestHarness.h"

#include "Platform/Network/HTTPCookie.h"
#include "Platform/System/NotificationCenter.h"
#include "VarnuIOS/lottery/LotteryFormBridge.h"
#include "tests/support/http/RefusingPort.h"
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
        bridge = bridgeFor(client);
    }
    std::shared_ptr<LotteryFormBridge> bridgeFor(std::shared_ptr<PortalClient> of) {
        return std::make_shared<LotteryFormBridge>(
            of, platform::ui::Binding<bool>([this] { return loading; }, [this](bool v) { loading = v; }),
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
        auto answered = send(body, mainFrame, from);
        EXPECT_TRUE(executor.runUntil([&] { return answered->has_value(); }));
        return answered->value_or(Answer{});
    }
    // Sends one message from the page; its answer lands in the result when it comes.
    std::shared_ptr<std::optional<Answer>> send(const json& body, bool mainFrame = true,
                                                std::optional<platform::URL> from = std::nullopt) {
        auto answered = std::make_shared<std::optional<Answer>>();
        bridge->receive(mainFrame, from ? from : std::optional(bridge->frameAddress()), body,
                        [answered](std::optional<json> a, std::string r) {
                            *answered = Answer{std::move(a), std::move(r)};
                        });
        return answered;
    }

    // The time-out started, the form still loads a millisecond before 25 s and shows the time-out's
    // text at 25 s.
    void expectTheTimeOutAfter25Seconds() {
        executor.runUntilIdle();  // the time-out task is waiting
        clock.advance(std::chrono::milliseconds(24999));
        executor.runUntilIdle();
        EXPECT_TRUE(loading);
        clock.advance(std::chrono::milliseconds(1));
        ASSERT_TRUE(executor.runUntil([&] { return !loading; }));
        EXPECT_EQ(error, std::optional<std::string>(std::string(LotteryFormBridge::timeoutText)));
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
    expectTheTimeOutAfter25Seconds();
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

// The check of the page, as the frame would load it: a failure of the load shows at once (never
// through the 25-second time-out, which the clock never reaches here); a page that loads leaves
// the form loading until its context comes. The check carries no cookie or header of the app's.
TEST_F(LotteryFormBridgeTest, TheCheckOfThePageShowsAFailedLoadAtOnce) {
    // The member's session cookie is in the app's storage: the check must not send it.
    storage->setCookie(*platform::HTTPCookie::fromSetCookie("varnu_portal_session=secret; Path=/", portal.url("/")));
    LoopbackHTTPServer other;  // another origin, never to be asked
    const std::string otherPage = other.url("/lottery/create?portal=1");
    const RefusingPort gone;
    const std::string goneOrigin = gone.url();
    struct Case {
        const char* name;
        std::vector<LoopbackResponse> replies;  // of "/lottery/create", in order
        std::optional<std::string> shown;       // the failure text; none: still loading
        std::optional<std::string> frameAt;     // where the frame's document is then; none: the page
    };
    const std::vector<Case> cases{
        {"a page", {LoopbackResponse::text(200, "<p>form</p>", "text/html")}, std::nullopt, std::nullopt},
        {"no content", {LoopbackResponse::text(204, "")}, std::nullopt, std::nullopt},
        {"a server error", {LoopbackResponse::text(500, "oops")}, "服务器请求失败（500）", std::nullopt},
        {"not found", {FakePortal::failure(404, "页面不存在")}, "服务器请求失败（404）", std::nullopt},
        {"a redirect to the page itself",
         {LoopbackResponse::redirect(302, "/lottery/create?portal=1&step=2"),
          LoopbackResponse::text(200, "<p>form</p>", "text/html")},
         std::nullopt,
         std::nullopt},
        {"a redirect to another page",
         {LoopbackResponse::redirect(302, "/login?next=lottery")},
         std::string(LotteryFormBridge::invalidSource),
         portal.url("/login?next=lottery")},
        {"a redirect to another origin",
         {LoopbackResponse::redirect(307, otherPage)},
         std::string(LotteryFormBridge::invalidSource),
         otherPage},
        {"a redirect without a target", {LoopbackResponse::text(302, "")}, "服务器请求失败（302）", std::nullopt},
        {"a closed connection", {FakePortal::hangUp()}, "网络连接已中断。", std::nullopt},
        {"a big page",
         {LoopbackResponse::text(200, std::string(4 << 20, 'x'), "text/html")},
         std::nullopt,
         std::nullopt},
    };
    for (const Case& c : cases) {
        loading = true, error.reset();
        portal.clearLog();
        portal.script("/lottery/create", c.replies);
        bridge = bridgeFor(client);
        bridge->checkPage();
        if (c.shown) {
            EXPECT_TRUE(executor.runUntil([&] { return !loading; })) << c.name;
            EXPECT_EQ(error, c.shown) << c.name;
        } else {
            EXPECT_TRUE(executor.runUntil([&] {
                return portal.requestsFor("/lottery/create").size() == c.replies.size();
            })) << c.name;
            // The page loads: a message of it is carried out once the check has answered.
            EXPECT_TRUE(ask(json{{"action", "poster"}}).answer) << c.name;
            EXPECT_TRUE(loading) << c.name;
            EXPECT_FALSE(error) << c.name;
        }
        EXPECT_EQ(bridge->frameAddress().absoluteString(), c.frameAt.value_or(page().absoluteString())) << c.name;
        const auto asked = portal.requestsFor("/lottery/create");
        ASSERT_EQ(asked.size(), c.replies.size()) << c.name;
        for (const auto& request : asked) {
            EXPECT_EQ(request.method, "GET") << c.name;
            EXPECT_FALSE(request.header("Cookie")) << c.name;
            EXPECT_FALSE(request.header("X-CSRF-Token")) << c.name;
            EXPECT_FALSE(request.header("Origin")) << c.name;
        }
        EXPECT_EQ(asked.front().query, "portal=1") << c.name;
    }
    EXPECT_EQ(other.requestCount(), 0u);

    // A portal that refuses the connection.
    loading = true, error.reset();
    bridge = bridgeFor(std::make_shared<PortalClient>(*platform::URL::parse(goneOrigin), storage,
                                                      KeychainCookieStore{"com.varnu.ios.portal", "portal-cookies"},
                                                      client->options()));
    bridge->checkPage();
    ASSERT_TRUE(executor.runUntil([&] { return !loading; }));
    EXPECT_EQ(error, std::optional<std::string>("无法连接到服务器。"));
}

// Messages of the page wait for the check: the frame's document may be another page than the
// creation page, and the app learns which only from the check's answer. A page the portal
// redirected elsewhere is refused, and what it asked never reaches the portal.
TEST_F(LotteryFormBridgeTest, MessagesWaitForTheCheckAndARedirectedPageIsRefused) {
    for (const bool away : {false, true}) {
        loading = true, error.reset();
        portal.clearLog();
        auto gate = std::make_shared<LoopbackGate>();
        portal.on("/lottery/create", [gate, away](const LoopbackRequest&) {
            gate->waitOpen(std::chrono::seconds(20));
            return away ? LoopbackResponse::redirect(302, "/lottery/other")
                        : LoopbackResponse::text(200, "<p>form</p>", "text/html");
        });
        bridge = bridgeFor(client);
        bridge->startTimeout();
        bridge->checkPage();
        ASSERT_TRUE(executor.runUntil([&] { return !portal.requestsFor("/lottery/create").empty(); }));
        auto context = send(json{{"action", "context"}});
        executor.runUntilIdle();
        EXPECT_FALSE(context->has_value()) << away;
        EXPECT_TRUE(portal.requestsFor("/api/portal/lotteries/context").empty()) << away;
        gate->open();
        ASSERT_TRUE(executor.runUntil([&] { return context->has_value(); })) << away;
        if (away) {
            EXPECT_EQ((*context)->rejection, LotteryFormBridge::invalidSource);
            EXPECT_TRUE(portal.requestsFor("/api/portal/lotteries/context").empty());
            EXPECT_EQ(error, std::optional<std::string>(std::string(LotteryFormBridge::invalidSource)));
            // Later messages of that page are refused at once.
            EXPECT_EQ(ask(json{{"action", "create"}, {"input", {{"title", "x"}}}}).rejection,
                      LotteryFormBridge::invalidSource);
            EXPECT_TRUE(fake.bodies("/api/portal/lotteries").empty());
        } else {
            EXPECT_TRUE((*context)->answer);
            EXPECT_FALSE(error);
        }
        EXPECT_FALSE(loading) << away;
        bridge->teardown();
    }
}

// A portal that never answers the page: the check waits (and a retry's teardown ends it), the
// time-out shows its text at 25 s.
TEST_F(LotteryFormBridgeTest, APortalThatNeverAnswersTheCheckLeavesTheTimeOutToShowIt) {
    auto gate = std::make_shared<LoopbackGate>();
    portal.on("/lottery/create", [gate](const LoopbackRequest&) {
        gate->waitOpen(std::chrono::seconds(60));
        return LoopbackResponse::text(200, "<p>late</p>", "text/html");
    });
    bridge->startTimeout();
    bridge->checkPage();
    ASSERT_TRUE(executor.runUntil([&] { return !portal.requestsFor("/lottery/create").empty(); }));
    expectTheTimeOutAfter25Seconds();
    bridge->teardown();  // the check ends as cancelled: nothing more is shown
    gate->open();
    executor.runUntilIdle();
    EXPECT_EQ(error, std::optional<std::string>(std::string(LotteryFormBridge::timeoutText)));
}

}  // namespace lottery_form_bridge_tests

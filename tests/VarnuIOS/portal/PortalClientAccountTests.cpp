// The session, sign-in and wallet calls against the fake portal: paths, bodies, flags, request
// keys, the CSRF token each call keeps or sets, and the fallbacks of their replies.
#include "tests/VarnuIOS/portal/PortalTestSupport.h"

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Platform/Network/URLError.h"
#include "VarnuIOS/portal/PortalError.h"

namespace portal_client_account_tests {

using namespace varnu;
using namespace varnu::testing;
using platform::JSON;

namespace {

// Fixture for the account calls: the scratch home is shared by the whole suite, while the client
// is built anew for each test, so a CSRF token set in one test is not carried into the next.
class PortalAccountCalls : public PortalClientTest {
protected:
    static void SetUpTestSuite() {
        // The profile reader may remember names in the standard defaults: keep them in scratch.
        home = new ScratchDirectory("portal-account-home");
        ::setenv("VARNU_HOME", home->path().c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete home;
        home = nullptr;
    }
    // The base set-up runs first because makeClient is handed the portal, which belongs to the
    // base fixture.
    void SetUp() override {
        PortalClientTest::SetUp();
        PortalClientOptions options;
        options.locale = "zh_CN";
        client = makeClient(portal, options);
    }
    // Reads the newest request to the path; at least one must have been logged, since back() on an
    // empty list is undefined.
    JSON lastBody(const std::string& path) { return JSON::parse(portal.requestsFor(path).back().body); }

    // Static because the suite hooks are static and run outside any test object; being a static
    // data member, it also needs the definition below the class.
    static ScratchDirectory* home;
    std::unique_ptr<PortalClient> client;
};
ScratchDirectory* PortalAccountCalls::home = nullptr;

}  // namespace

TEST_F(PortalAccountCalls, SessionKeepsTokenUnlessReplyHasOneAndReadsProfile) {
    runTask(client->setCsrfToken("old"));
    // One reply is used per request, in order. The empty text and the number 5 both count as no
    // token, so "old" outlasts two fetches; only the non-empty text of the third reply replaces
    // it.
    portal.script("/api/portal/session", {FakePortal::json(200, R"({"ok":true,"csrfToken":""})"),
                                          FakePortal::json(200, R"({"ok":true,"csrfToken":5})"),
                                          FakePortal::json(200, R"({"ok":true,"csrfToken":"new","profile":{"account":{"id":9,"varnuUid":123456}}})")});
    runTask(client->fetchSession());
    runTask(client->fetchSession());
    EXPECT_EQ(runTask(client->csrfToken()), "old");
    auto profile = runTask(client->fetchSession());
    EXPECT_EQ(runTask(client->csrfToken()), "new");
    EXPECT_EQ(profile.account.id, 9);
    EXPECT_EQ(profile.account.varnuUID, 123456);
}

TEST_F(PortalAccountCalls, SignInCallsSendNoCsrfAndVerifySetsTokenEvenEmpty) {
    runTask(client->setCsrfToken("tok"));
    // The first reply names neither user nor lifetime, so the stock name and 300 seconds stand in.
    // The text "120" is read as the number 120, while "2 min" is not a number and falls back to
    // 300.
    portal.script("/api/portal/auth/start", {FakePortal::json(200, R"({"ok":true})"), FakePortal::json(200, R"({"ok":true,"displayName":"小明","expiresIn":"120"})"),
                                             FakePortal::json(200, R"({"ok":true,"expiresIn":"2 min"})")});
    auto first = runTask(client->startLogin("123456"));
    EXPECT_EQ(first, (std::pair<std::string, std::int64_t>{"Varnu 用户", 300}));
    EXPECT_EQ(runTask(client->startLogin("123456")), (std::pair<std::string, std::int64_t>{"小明", 120}));
    EXPECT_EQ(runTask(client->startLogin("123456")).second, 300);
    EXPECT_EQ(lastBody("/api/portal/auth/start"), JSON({{"varnuUid", "123456"}}));
    // The client does hold "tok" at this point, so the missing header shows that the sign-in call
    // leaves it out on purpose, not for want of a token.
    EXPECT_EQ(portal.requestsFor("/api/portal/auth/start")[0].header("X-CSRF-Token"), std::nullopt);

    // The verify reply has no csrfToken, and the client's token becomes empty. This differs from
    // the session call, which keeps its old token when the reply brings none.
    portal.script("/api/portal/auth/verify", {FakePortal::json(200, R"({"ok":true})")});
    runTask(client->verifyLogin("123456", "654321"));
    EXPECT_EQ(lastBody("/api/portal/auth/verify"), JSON({{"varnuUid", "123456"}, {"code", "654321"}}));
    EXPECT_EQ(runTask(client->csrfToken()), "");
}

TEST_F(PortalAccountCalls, TelegramChallengeAndStatus) {
    runTask(client->setCsrfToken("tok"));
    portal.script("/api/portal/auth/tg/start", {FakePortal::json(200, R"({"ok":true,"challenge":"c1","deepLink":""})")});
    auto challenge = runTask(client->startTelegramLogin());
    EXPECT_EQ(challenge.challenge, "c1");
    // An empty link in the reply is read as no link, so a caller can test the optional alone.
    EXPECT_FALSE(challenge.deepLink);
    EXPECT_EQ(portal.requestsFor("/api/portal/auth/tg/start")[0].body, "{}");
    EXPECT_EQ(portal.requestsFor("/api/portal/auth/tg/start")[0].header("X-CSRF-Token"), std::nullopt);

    // The status is compared exactly: "Confirmed" with a capital is passed on as it is, but brings
    // no profile and its token "x" is not taken. A reply without a status reads as "pending". Only
    // the lower-case "confirmed" completes the sign-in.
    portal.script("/api/portal/auth/tg/status", {FakePortal::json(200, R"({"ok":true,"status":"Confirmed","csrfToken":"x"})"),
                                                 FakePortal::json(200, R"({"ok":true})"),
                                                 FakePortal::json(200, R"({"ok":true,"status":"confirmed","csrfToken":"tg"})")});
    auto notYet = runTask(client->telegramLoginStatus("a b&c"));
    EXPECT_EQ(notYet.status, "Confirmed");
    EXPECT_FALSE(notYet.profile);
    EXPECT_EQ(runTask(client->csrfToken()), "tok");
    // The challenge is percent-encoded, a space as %20 and an ampersand as %26; left bare, the
    // ampersand would end the value and start another query parameter.
    EXPECT_EQ(portal.requestsFor("/api/portal/auth/tg/status")[0].query, "challenge=a%20b%26c");
    EXPECT_EQ(runTask(client->telegramLoginStatus("c1")).status, "pending");
    auto confirmed = runTask(client->telegramLoginStatus("c1"));
    // The confirmed reply has no profile object, yet a profile is set, so its presence follows the
    // status and not the contents of the reply.
    EXPECT_TRUE(confirmed.profile);
    EXPECT_EQ(runTask(client->csrfToken()), "tg");
}

// A token no header may carry (a line break or a NUL inside) is refused where a reply hands it
// over: the client keeps the one it had, so the next post goes out with it instead of failing
// before it is sent, as every post did while the token held the break.
TEST_F(PortalAccountCalls, TokenWithLineBreakIsRefusedAndThePreviousOneKept) {
    // These are raw strings, so the backslash escapes reach the portal's reply as JSON escapes and
    // turn into real control characters only when the client parses the body.
    const std::string reply = R"({"ok":true,"status":"confirmed","csrfToken":"bad\r\nX-Injected: 1"})";
    const std::string nul = R"({"ok":true,"csrfToken":"bad\u0000tail"})";
    const std::string lone = R"({"ok":true,"csrfToken":"bad\ntail"})";
    // One way a token can enter the client: the scripted path and body, and the call that reads
    // them. The label names the failing row.
    struct Intake {
        const char* label;
        const char* path;
        std::string body;
        std::function<void()> call;
    };
    const std::vector<Intake> intakes{
        {"session", "/api/portal/session", reply, [&] { runTask(client->fetchSession()); }},
        {"session refresh", "/api/portal/session", nul, [&] { EXPECT_FALSE(runTask(client->refreshSession())); }},
        {"code sign-in", "/api/portal/auth/verify", lone, [&] { runTask(client->verifyLogin("123456", "654321")); }},
        {"Telegram sign-in", "/api/portal/auth/tg/status", reply, [&] { runTask(client->telegramLoginStatus("c1")); }},
    };
    for (const auto& intake : intakes) {
        // Set again on each turn, so a row cannot pass or fail because of the token an earlier row
        // left behind.
        runTask(client->setCsrfToken("previous"));
        portal.script(intake.path, {FakePortal::json(200, intake.body)});
        intake.call();
        EXPECT_EQ(runTask(client->csrfToken()), "previous") << intake.label;

        // Reading the token back is not enough: a real post shows that the kept token still goes
        // out as a header.
        portal.script("/api/portal/x", {FakePortal::json(200, R"({"ok":true})")});
        EXPECT_NO_THROW(runTask(client->request(client->endpoint("/api/portal/x"), "POST", JSON::object())))
            << intake.label;
        const auto posts = portal.requestsFor("/api/portal/x");
        // Must be an ASSERT, because back() below needs at least one logged request.
        ASSERT_FALSE(posts.empty()) << intake.label;
        EXPECT_EQ(posts.back().header("X-CSRF-Token"), "previous") << intake.label;
        EXPECT_EQ(posts.back().header("X-Injected"), std::nullopt) << intake.label;
    }
}

TEST_F(PortalAccountCalls, CheckInAndExchangeCarryFreshRequestKeysAndMessageFallbacks) {
    // In the first reply the result is a text and not an object, so it has no message to read and
    // the stock one is used; the second reply's own message is shown.
    portal.script("/api/portal/daily-checkin", {FakePortal::json(200, R"({"ok":true,"result":"done"})"),
                                                FakePortal::json(200, R"({"ok":true,"result":{"message":"签到 +10"}})")});
    EXPECT_EQ(runTask(client->dailyCheckIn()).message, "签到成功");
    EXPECT_EQ(runTask(client->dailyCheckIn()).message, "签到 +10");
    auto checkins = portal.requestsFor("/api/portal/daily-checkin");
    // Two check-ins are two separate actions, so their keys must differ; a shared key would make
    // the second look like a repeat of the first.
    auto key0 = JSON::parse(checkins[0].body)["requestKey"].get<std::string>();
    auto key1 = JSON::parse(checkins[1].body)["requestKey"].get<std::string>();
    EXPECT_NE(key0, key1);
    EXPECT_EQ(key0.substr(0, 4), "ios_");

    portal.script("/api/portal/exchanges", {FakePortal::json(200, R"({"ok":true,"result":{"message":"x"}})")});
    // Unlike the check-in, the exchange does not show result.message: the reply says "x" and the
    // stock text still comes back.
    EXPECT_EQ(runTask(client->exchange("silverToBonus", 500)).message, "兑换完成");
    auto body = lastBody("/api/portal/exchanges");
    EXPECT_EQ(body["direction"], "silverToBonus");
    EXPECT_EQ(body["amount"], 500);
    EXPECT_TRUE(body.contains("requestKey"));
}

TEST_F(PortalAccountCalls, TransferPreviewIsNotRepeatedAfterTransportFailure) {
    portal.setClosesConnections(true);
    // The connection is dropped without a reply. One logged request afterwards proves that the
    // call did not try again by itself.
    portal.script("/api/portal/transfers/preview", {FakePortal::hangUp()});
    EXPECT_THROW(runTask(client->previewTransfer("12345", 1000)), platform::URLError);
    EXPECT_EQ(portal.requestsFor("/api/portal/transfers/preview").size(), 1u);

    portal.script("/api/portal/transfers/preview", {FakePortal::json(200, R"({"ok":true})")});
    auto preview = runTask(client->previewTransfer("12345", 1000));
    // The bare reply leaves the gaps to the arguments: the UID is the text "12345" turned into a
    // number, the amount is the 1000 asked for, and only the name has a stock text.
    EXPECT_EQ(preview.recipientName, "未知用户");
    EXPECT_EQ(preview.recipientUID, 12345);
    EXPECT_EQ(preview.amount, 1000);
    EXPECT_EQ(lastBody("/api/portal/transfers/preview"), JSON({{"varnuUid", "12345"}, {"amount", 1000}}));
}

TEST_F(PortalAccountCalls, ConfirmedTransferMessageUsesPreviewWhenReplyIsSilent) {
    PortalTransferPreview preview;
    preview.recipientName = "小明";
    preview.amount = 1000;
    preview.confirmationToken = "ct-1";
    // The first reply has no result, so name and amount come from the preview; the second has
    // both, and they win over the preview's 1000 and its name. Amounts are written with a comma
    // between thousands.
    portal.script("/api/portal/transfers", {FakePortal::json(200, R"({"ok":true})"),
                                            FakePortal::json(200, R"({"ok":true,"result":{"amount":2500,"recipient":{"displayName":"阿华"}}})")});
    EXPECT_EQ(runTask(client->confirmTransfer(preview)).message, "已向 小明 转赠 1,000 银元");
    EXPECT_EQ(runTask(client->confirmTransfer(preview)).message, "已向 阿华 转赠 2,500 银元");
    auto body = lastBody("/api/portal/transfers");
    // The token of the preview ties the confirmation to what was previewed, so it has to travel
    // with the post unchanged.
    EXPECT_EQ(body["confirmationToken"], "ct-1");
    EXPECT_TRUE(body.contains("requestKey"));
}

}  // namespace portal_client_account_tests

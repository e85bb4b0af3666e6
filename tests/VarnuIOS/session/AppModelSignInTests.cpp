// Sign-in by site uid and code, and by Telegram confirmation polled on a ManualClock.
#include "tests/VarnuIOS/shell/ShellTestHarness.h"

#include <nlohmann/json.hpp>

namespace app_model_sign_in_tests {

using namespace varnu;
using namespace varnu::testing;
using namespace std::chrono_literals;

namespace {

constexpr const char* statusPath = "/api/portal/auth/tg/status";

// Fixture for sign-in through the model alone, with the portal's answers scripted and time moved
// by hand. A test that polls starts with startTelegram, which leaves the poll asleep, and then
// calls pollOnce for each answer it wants taken.
class AppModelSignIn : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        serveSession(false);
        makeModel();
    }
    // Moves the clock over one poll pause and waits until the poll asked and sleeps again (or ended).
    void pollOnce() {
        // Counted before the clock moves: the wait below asks for a strictly higher count, so a
        // count taken after the advance could already hold the new request and the wait would
        // never be met.
        const auto before = portal.requestsFor(statusPath).size();
        clock.advance(1500ms);
        // One more request is not enough to go on. The poll must also be asleep on a new timer, or
        // the next advance could come before that timer exists and wake nothing. A finished poll
        // sets no further timer, hence the first half of the condition.
        ASSERT_TRUE(executor.runUntil([&] {
            return model->telegramPollingTask().isFinished() ||
                   (portal.requestsFor(statusPath).size() > before && clock.pendingTimerCount() > 0);
        }));
    }
    // Starts a sign-in whose challenge lives for the given seconds. The number is joined to the
    // raw JSON text, so 4 gives a reply ending in "expiresIn":4}. Each call scripts its own start
    // reply, so a test may call this more than once.
    void startTelegram(int expiresIn) {
        portal.script("/api/portal/auth/tg/start",
                      {FakePortal::json(200, R"({"ok":true,"challenge":"c1","deepLink":"https://t.me/varnu_bot?start=c1","expiresIn":)" +
                                                 std::to_string(expiresIn) + "}")});
        run(model->startTelegramLogin());
        // With a lifetime of 0 the poll ends without sleeping and no timer ever appears; the
        // second half of the condition lets the wait return then.
        executor.runUntil([&] { return clock.pendingTimerCount() > 0 || model->telegramPollingTask().isFinished(); });
    }
};

}  // namespace

TEST_F(AppModelSignIn, CodeSignInGoesFromUidToCodeToAuthenticated) {
    portal.script("/api/portal/auth/start", {FakePortal::json(200, R"({"ok":true,"displayName":"小明","expiresIn":300})")});
    portal.script("/api/portal/auth/verify", {FakePortal::json(200, profileReply(9, 123))});

    // The uid field drops spaces and letters, so " 12a3 " becomes "123".
    model->setUIDInput(" 12a3 ");
    EXPECT_EQ(model->uidInput.get(), "123");
    model->setUIDInput("１２３");  // full-width digits stay as typed
    EXPECT_EQ(model->uidInput.get(), "１２３");
    model->setUIDInput("123");
    run(model->sendLoginCode());
    EXPECT_EQ(model->authenticationStep.get(), AuthenticationStep::code);
    EXPECT_EQ(model->loginHint.get(), "验证码已发送给 小明，请查看 Varnu 站内信。");
    EXPECT_EQ(model->noticeMessage.get(), std::optional<std::string>("验证码已发送"));
    EXPECT_FALSE(model->busy.get());

    // Dashes go first and the rest is cut to six digits: "123-456-789" is 123456789 without them,
    // and "123456" stays.
    model->setCodeInput("123-456-789");
    EXPECT_EQ(model->codeInput.get(), "123456");
    run(model->verifyLoginCode());
    EXPECT_EQ(model->phase.get(), AppPhase::authenticated);
    EXPECT_EQ(model->noticeMessage.get(), std::optional<std::string>("登录成功"));
    EXPECT_EQ(model->codeInput.get(), "");
    // Success puts the form back at its first step, so a later sign-in on the same model begins
    // with the uid again.
    EXPECT_EQ(model->authenticationStep.get(), AuthenticationStep::uid);
    EXPECT_EQ(scheduledRefreshes, 1);
    // Both fields travel as JSON strings. A number 123 would not compare equal to "123" here, and
    // a code sent as a number would lose its leading zeros.
    auto body = platform::JSON::parse(portal.requestsFor("/api/portal/auth/verify")[0].body);
    EXPECT_EQ(body["varnuUid"], "123");
    EXPECT_EQ(body["code"], "123456");
}

// A second press while the first step's request is on its way (a double click reaches the model
// before the window has drawn the button disabled) sends nothing more: one code, one sign-in.
TEST_F(AppModelSignIn, ASecondPressWhileAStepIsOnItsWaySendsNothingMore) {
    portal.script("/api/portal/auth/start",
                  {FakePortal::json(200, R"({"ok":true,"displayName":"小明","expiresIn":300})")});
    portal.script("/api/portal/auth/verify", {FakePortal::json(200, profileReply(9, 123))});
    model->setUIDInput("123");
    // Both presses are started before anything waits for a reply. The wait then covers both,
    // because the ignored press has to finish too and not hang.
    auto first = platform::spawn(executor, model->sendLoginCode());
    auto second = platform::spawn(executor, model->sendLoginCode());
    ASSERT_TRUE(executor.runUntil([&] { return first.isFinished() && second.isFinished(); }));
    EXPECT_EQ(portal.requestsFor("/api/portal/auth/start").size(), 1u);
    EXPECT_EQ(model->authenticationStep.get(), AuthenticationStep::code);

    model->setCodeInput("123456");
    auto verify = platform::spawn(executor, model->verifyLoginCode());
    auto again = platform::spawn(executor, model->verifyLoginCode());
    ASSERT_TRUE(executor.runUntil([&] { return verify.isFinished() && again.isFinished(); }));
    EXPECT_EQ(portal.requestsFor("/api/portal/auth/verify").size(), 1u);
    // The ignored press must not disturb the one under way: the first still carries the sign-in
    // through to the end.
    EXPECT_EQ(model->phase.get(), AppPhase::authenticated);
}

// The portal holds a second, different challenge ready. If the second press did reach it, c2 would
// show up in the model as well as in the request count.
TEST_F(AppModelSignIn, ASecondTelegramPressWhileTheFirstIsOnItsWayAsksNoSecondChallenge) {
    portal.script(
        "/api/portal/auth/tg/start",
        {FakePortal::json(
             200, R"({"ok":true,"challenge":"c1","deepLink":"https://t.me/varnu_bot?start=c1","expiresIn":300})"),
         FakePortal::json(
             200, R"({"ok":true,"challenge":"c2","deepLink":"https://t.me/varnu_bot?start=c2","expiresIn":300})")});
    auto first = platform::spawn(executor, model->startTelegramLogin());
    auto second = platform::spawn(executor, model->startTelegramLogin());
    ASSERT_TRUE(executor.runUntil([&] { return first.isFinished() && second.isFinished(); }));
    EXPECT_EQ(portal.requestsFor("/api/portal/auth/tg/start").size(), 1u);
    // A fatal check, since the next line dereferences the challenge.
    ASSERT_TRUE(model->telegramChallenge.get());
    EXPECT_EQ(model->telegramChallenge.get()->challenge, "c1");
    EXPECT_FALSE(model->telegramPollingTask().isFinished());
}

TEST_F(AppModelSignIn, InputErrorsSendNothingAndPortalErrorsShowTheirMessage) {
    // No uid has been typed yet, so the model answers with its own message and never reaches the
    // portal.
    run(model->sendLoginCode());
    EXPECT_EQ(model->errorMessage.get(), std::optional<std::string>("请输入 Varnu UID"));
    model->setCodeInput("12345");
    EXPECT_EQ(model->errorMessage.get(), std::nullopt);  // an edit clears the error
    // The uid is still missing as well, yet the message is about the code: five digits, one short
    // of the six it needs.
    run(model->verifyLoginCode());
    EXPECT_EQ(model->errorMessage.get(), std::optional<std::string>("请输入 6 位验证码"));
    EXPECT_TRUE(portal.requestsFor("/api/portal/auth/start").empty());
    EXPECT_TRUE(portal.requestsFor("/api/portal/auth/verify").empty());

    portal.script("/api/portal/auth/verify", {FakePortal::failure(400, "验证码错误")});
    model->setUIDInput("123");
    model->setCodeInput("654321");
    // Verifying does not depend on having asked for a code on this model first; a uid and a
    // six-digit code are enough to send the request.
    run(model->verifyLoginCode());
    EXPECT_EQ(model->errorMessage.get(), std::optional<std::string>("验证码错误"));
    // A refused code stays in the field for the member to correct, and busy is released on this
    // path too, or the form would stay locked.
    EXPECT_EQ(model->codeInput.get(), "654321");
    EXPECT_EQ(model->phase.get(), AppPhase::unauthenticated);
    EXPECT_FALSE(model->busy.get());
}

TEST_F(AppModelSignIn, TelegramConfirmationSignsInAfterPendingAnswers) {
    // The answers are taken in this order, one for each pollOnce below.
    portal.script(statusPath, {FakePortal::json(200, R"({"ok":true,"status":"pending"})"),
                               FakePortal::json(200, R"({"ok":true,"status":"Confirmed"})"),
                               FakePortal::json(200, R"({"ok":true,"status":"confirmed","profile":{"account":{"id":4,"varnuUid":77}}})")});
    startTelegram(300);
    ASSERT_TRUE(model->telegramChallenge.get());
    EXPECT_EQ(model->noticeMessage.get(), std::optional<std::string>("请在 Telegram 中确认登录"));
    EXPECT_TRUE(portal.requestsFor(statusPath).empty());  // the first ask waits 1.5 s
    pollOnce();
    pollOnce();  // a status differing only in letter case is not final
    EXPECT_EQ(model->phase.get(), AppPhase::unauthenticated);
    pollOnce();
    EXPECT_TRUE(model->telegramPollingTask().isFinished());
    EXPECT_EQ(model->phase.get(), AppPhase::authenticated);
    // The uid comes from the account object nested in the confirmed answer's profile.
    EXPECT_EQ(model->profile.get()->account.varnuUID, 77);
    EXPECT_EQ(model->noticeMessage.get(), std::optional<std::string>("Telegram 登录成功"));
    EXPECT_FALSE(model->telegramChallenge.get());
}

TEST_F(AppModelSignIn, TelegramEndingsGiveTheirMessages) {
    portal.script(statusPath, {FakePortal::json(200, R"({"ok":true,"status":"rejected","error":""})")});
    startTelegram(300);
    pollOnce();
    EXPECT_EQ(model->errorMessage.get(), std::optional<std::string>("Telegram 登录未完成"));
    EXPECT_FALSE(model->telegramChallenge.get());

    // This ending brings its own text, which is shown in place of the general message.
    portal.script(statusPath, {FakePortal::json(200, R"({"ok":true,"status":"expired","error":"已被拒绝"})")});
    startTelegram(300);
    pollOnce();
    EXPECT_EQ(model->errorMessage.get(), std::optional<std::string>("已被拒绝"));

    startTelegram(0);  // no time at all: nothing is asked
    EXPECT_TRUE(model->telegramPollingTask().isFinished());
    EXPECT_EQ(model->errorMessage.get(), std::optional<std::string>("Telegram 登录请求已过期，请重新发起"));
    // One request from each of the two endings above, and none from the challenge that had no
    // time.
    EXPECT_EQ(portal.requestsFor(statusPath).size(), 2u);
}

TEST_F(AppModelSignIn, FailedPollShowsItsMessageAndGoesOnUntilTheDeadline) {
    // The scripted failure is served first; after it the handler answers each further poll with
    // pending.
    portal.script(statusPath, {FakePortal::failure(502, "网关错误")});
    portal.on(statusPath, [](const LoopbackRequest&) { return FakePortal::json(200, R"({"ok":true,"status":"pending"})"); });
    // Four seconds leave room for asks at 1.5 s and 3 s. The third advance brings the clock to 4.5
    // s, past the deadline, and the expiry message replaces the gateway's.
    startTelegram(4);
    pollOnce();
    EXPECT_EQ(model->errorMessage.get(), std::optional<std::string>("网关错误"));
    pollOnce();
    EXPECT_EQ(model->errorMessage.get(), std::optional<std::string>("网关错误"));  // a later pending answer keeps it
    clock.advance(1500ms);
    ASSERT_TRUE(executor.runUntil([&] { return model->telegramPollingTask().isFinished(); }));
    EXPECT_EQ(model->errorMessage.get(), std::optional<std::string>("Telegram 登录请求已过期，请重新发起"));
}

TEST_F(AppModelSignIn, CodeSignInEndsARunningTelegramPoll) {
    // Any poll that did get through would be confirmed for uid 555, so a poll that outlived the
    // code sign-in would show up as the wrong account.
    portal.on(statusPath, [](const LoopbackRequest&) {
        return FakePortal::json(200, R"({"ok":true,"status":"confirmed","profile":{"account":{"id":5,"varnuUid":555}}})");
    });
    portal.script("/api/portal/auth/verify", {FakePortal::json(200, profileReply(9, 123))});
    startTelegram(300);
    model->setUIDInput("123");
    model->setCodeInput("123456");
    run(model->verifyLoginCode());
    // The clock has not moved since the poll fell asleep, so it is the sign-in that ends it, not
    // its timer.
    ASSERT_TRUE(executor.runUntil([&] { return model->telegramPollingTask().isFinished(); }));
    // 400 s is past both the next pause and the 300 s lifetime, so a poll still alive would ask or
    // report expiry once the executor runs.
    clock.advance(400s);
    executor.runUntilIdle();
    // The late confirmation of another account never signs in, and no expiry error appears.
    EXPECT_TRUE(portal.requestsFor(statusPath).empty());
    EXPECT_EQ(model->profile.get()->account.varnuUID, 123);
    EXPECT_EQ(model->errorMessage.get(), std::nullopt);
    EXPECT_EQ(model->noticeMessage.get(), std::optional<std::string>("登录成功"));
}

TEST_F(AppModelSignIn, SignOutAndANewRequestEndThePollSilently) {
    portal.on(statusPath, [](const LoopbackRequest&) { return FakePortal::json(200, R"({"ok":true,"status":"pending"})"); });
    startTelegram(300);
    // The handle is kept because telegramPollingTask() gives the newer poll after the second
    // start.
    auto first = model->telegramPollingTask();
    startTelegram(300);
    ASSERT_TRUE(executor.runUntil([&] { return first.isFinished(); }));
    // Being replaced is not an expiry: the first poll ends without leaving an error over the new
    // request. Logging out below must be just as quiet.
    EXPECT_EQ(model->errorMessage.get(), std::nullopt);
    run(model->logout());
    ASSERT_TRUE(executor.runUntil([&] { return model->telegramPollingTask().isFinished(); }));
    EXPECT_EQ(model->errorMessage.get(), std::nullopt);
}

// A model let go while its poll waits for the member: the release ends the poll then, without the
// clock moving, and nothing asks the portal for it afterwards.
TEST_F(AppModelSignIn, ReleasingTheModelEndsItsTelegramPoll) {
    portal.on(statusPath,
              [](const LoopbackRequest&) { return FakePortal::json(200, R"({"ok":true,"status":"pending"})"); });
    startTelegram(300);
    pollOnce();
    const auto asked = portal.requestsFor(statusPath).size();
    // Taken while the model still exists, since the poll's end must be watched after the model is
    // gone.
    auto poll = model->telegramPollingTask();
    std::weak_ptr<AppModel> released = model;
    model.reset();
    // Expiry right after the reset shows that nothing else owns the model. A sleeping poll that
    // held a shared pointer to it would keep it alive here.
    EXPECT_TRUE(released.expired());
    ASSERT_TRUE(executor.runUntil([&] { return poll.isFinished(); }));
    clock.advance(400s);
    executor.runUntilIdle();
    EXPECT_EQ(portal.requestsFor(statusPath).size(), asked);
}

}  // namespace app_model_sign_in_tests

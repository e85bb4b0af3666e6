// The session model against the fake portal: the launch restore, the phase machine, the expired
// login, sign-out, the change of member and the lobby chat following the timeline.
#include "tests/VarnuIOS/shell/ShellTestHarness.h"

#include <atomic>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "Platform/Network/URLError.h"
#include "VarnuIOS/portal/PortalError.h"

namespace app_model_session_tests {

using namespace varnu;
using namespace varnu::testing;

namespace {

// Adds nothing to the harness but a name for the tests. Each test serves the session and makes the
// model itself, because what the portal answers at launch is often part of the case.
class AppModelSession : public ShellTest {};

// Wraps a portal failure the way the model meets it, as a caught exception. Without a code, the
// model has only the status and the text to judge by.
std::exception_ptr portalError(int status, std::string message, std::string code = {}) {
    return std::make_exception_ptr(PortalError::server(std::move(message), status, std::move(code)));
}

}  // namespace

TEST_F(AppModelSession, RestoreWithValidSessionSignsInAndSchedulesRefresh) {
    serveSession(true);
    makeModel();
    EXPECT_EQ(model->phase.get(), AppPhase::authenticated);
    ASSERT_TRUE(model->profile.get());
    EXPECT_EQ(model->profile.get()->account.varnuUID, 123456);
    // A restored login is silent: the member did not just sign in, so no notice greets them. The
    // one scheduled refresh shows that the session is kept alive from here on.
    EXPECT_EQ(model->noticeMessage.get(), std::nullopt);
    EXPECT_EQ(scheduledRefreshes, 1);
}

TEST_F(AppModelSession, RestoreFailureOfAnyKindShowsSignInWithoutMessage) {
    // A refused login, a failing server and a connection dropped without an answer. At launch all
    // three end on the sign-in screen with no error line.
    const std::vector<LoopbackResponse> failures = {
        FakePortal::failure(401, "请先使用 Varnu UID 登录", "portal_auth_required"),
        FakePortal::failure(500, "服务器维护中"),
        FakePortal::hangUp(),
    };
    for (const auto& failure : failures) {
        // The reply is copied into the handler, which stays registered after this turn of the
        // loop.
        portal.on("/api/portal/session", [failure](const LoopbackRequest&) { return failure; });
        // Made here without the harness's helper so that the loading phase can be seen before the
        // executor runs the restore.
        model = AppModel::make(client, services());
        EXPECT_EQ(model->phase.get(), AppPhase::loading);
        ASSERT_TRUE(executor.runUntil([&] { return model->phase.get() != AppPhase::loading; }));
        EXPECT_EQ(model->phase.get(), AppPhase::unauthenticated);
        EXPECT_EQ(model->errorMessage.get(), std::nullopt);
        EXPECT_FALSE(model->profile.get());
    }
    EXPECT_EQ(scheduledRefreshes, 0);
}

TEST_F(AppModelSession, AuthExpiryTakesOnlyLoginExpiredReplies) {
    serveSession(true);
    makeModel();
    struct Case {
        std::exception_ptr error;
        bool taken;
    };
    // Neither the text nor the status is enough alone: the login text with a 403 is passed over,
    // and so is a 401 with another text. The last case has both, its text padded with white space
    // that must not matter. It has to stay last, since it signs the member out and the cases
    // before it expect to find them signed in.
    const std::vector<Case> cases = {
        {portalError(403, "请先登录社区"), false},
        {portalError(401, "别的错误"), false},
        {std::make_exception_ptr(platform::URLError(platform::URLError::timedOut)), false},
        {std::make_exception_ptr(std::runtime_error("x")), false},
        {portalError(401, " 请先登录社区\n"), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(model->handleAuthExpiry(c.error), c.taken);
        if (!c.taken) {
            EXPECT_EQ(model->phase.get(), AppPhase::authenticated);
        }
    }
    EXPECT_EQ(model->phase.get(), AppPhase::unauthenticated);
    EXPECT_FALSE(model->profile.get());
    EXPECT_EQ(model->errorMessage.get(), std::string(AppModel::authExpiredMessage));

    model->setUIDInput("123456");
    // Signs in again, so that a second expiry has a session to end.
    model->completeSignIn(PortalProfile{}, std::nullopt);
    // The code portal_auth_required marks the expiry by itself, whatever the message says.
    EXPECT_TRUE(model->handleAuthExpiry(portalError(401, "whatever", "portal_auth_required")));
    EXPECT_EQ(model->authenticationStep.get(), AuthenticationStep::uid);
    EXPECT_EQ(model->uidInput.get(), "123456");  // the form opens with the member's uid filled in
    EXPECT_TRUE(model->gameLobby.get().empty());
}

TEST_F(AppModelSession, AnExpiredLoginTakesTheSessionsDropsWithIt) {
    serveSession(true);
    makeModel();
    // Puts up a card and marks "drop-7" as seen, which the last check needs: the same key must be
    // shown again in the next session.
    ASSERT_TRUE(model->presentRandomDrop(PortalChatRandomDrop{"drop-7", 88, 0, "聊天掉落"}));
    model->chatLoadFailed = true;
    // The portal has ended the session: the next profile read says so.
    portal.on("/api/portal/wallet", [](const LoopbackRequest&) {
        return FakePortal::failure(401, "登录已过期，请重新登录", "portal_auth_required");
    });
    // The expiry reaches the model through an ordinary read here, not through a direct call of
    // handleAuthExpiry, so this also covers the way from a failed request to the cleared session.
    run(model->refreshProfile(false));
    ASSERT_EQ(model->phase.get(), AppPhase::unauthenticated);
    EXPECT_EQ(model->errorMessage.get(), std::string(AppModel::authExpiredMessage));
    EXPECT_FALSE(model->randomDropNotice.get());  // no card of the ended session over the next shell
    EXPECT_FALSE(model->chatLoadFailed.get());
    // The next session shows its own drops, whatever the keys of the last one were.
    model->completeSignIn(PortalProfile{}, std::nullopt);
    EXPECT_TRUE(model->presentRandomDrop(PortalChatRandomDrop{"drop-7", 88, 0, "聊天掉落"}));
}

// The games' snapshots stay for the member's return; the notice line goes, since the sign-in
// screen shows it to whoever comes next.
TEST_F(AppModelSession, SignOutClearsSessionChatAndNoticeButKeepsGames) {
    serveSession(true);
    makeModel();
    portal.on("/api/portal/auth/logout", [](const LoopbackRequest&) { return FakePortal::json(200, R"({"ok":true})"); });
    PortalChatMessage message;
    message.id = 5;
    message.text = "hi";
    PortalChatSnapshot snapshot;
    snapshot.messages = {message};
    // The chat follows the timeline at once: the next line reads the message's id from the model
    // without running the executor.
    timeline->snapshot = snapshot;
    EXPECT_EQ(model->chat.get().lastMessageID, 5);
    model->chatDraft = std::string("draft");
    model->noticeMessage = std::string("登录成功");
    // The map is copied, changed and put back whole, as it can be set only through the model's
    // property.
    auto lobby = model->gameLobby.get();
    lobby[PortalGameKind::tenhalf] = PortalGameSnapshot{};
    model->gameLobby = lobby;
    model->setUIDInput("123456");
    // The lottery is left as an unfinished operation would leave it, with a message and busy, so
    // that its reset shows in both.
    model->lottery.message = std::string("上一项操作结果待确认，请重试原操作");
    model->lottery.busy = true;
    // Kept so the test can tell that the sign-out gave the timeline a new generation and did not
    // merely empty its messages.
    auto generation = timeline->generation;

    run(model->logout());

    EXPECT_EQ(model->phase.get(), AppPhase::unauthenticated);
    EXPECT_FALSE(model->profile.get());
    EXPECT_EQ(model->uidInput.get(), "");
    EXPECT_TRUE(model->chat.get().messages.empty());
    // The name a chat has before any member's is known; the previous member's must not stay there.
    EXPECT_EQ(model->chat.get().selfNickname, "社区用户");
    EXPECT_EQ(model->chatDraft.get(), "");
    EXPECT_NE(timeline->generation, generation);
    EXPECT_EQ(model->noticeMessage.get(), std::nullopt);
    // The ten-and-a-half snapshot put in above outlives the sign-out.
    EXPECT_EQ(model->gameLobby.get().size(), 1u);
    EXPECT_EQ(model->lottery.message.get(), "");  // the lottery model was reset
    EXPECT_FALSE(model->lottery.busy.get());
    EXPECT_EQ(cancelledRefreshes, 1);
    EXPECT_EQ(portal.requestsFor("/api/portal/auth/logout").size(), 1u);
}

TEST_F(AppModelSession, SameMemberRefreshKeepsChatAnotherMemberResetsIt) {
    serveSession(true);
    makeModel();
    model->chatDraft = std::string("draft");
    model->chatLobbyCursor = 42;
    PortalTransferPreview preview;
    preview.recipientName = "阿强";
    preview.amount = 100;
    preview.confirmationToken = "ct";
    model->transferPreview = preview;
    // Account 9 again with another balance, which is what any refresh brings. Drafts, the chat
    // cursor and a pending transfer must survive it, or a refresh in the background would wipe
    // what the member is typing.
    PortalProfile same = *model->profile.get();
    same.wallet.balance = 99;
    model->setProfile(same);
    EXPECT_EQ(model->chatDraft.get(), "draft");
    EXPECT_EQ(model->chatLobbyCursor, 42);
    EXPECT_TRUE(model->transferPreview.get()) << "the same member's preview waits for its confirmation";

    PortalProfile other = same;
    // Only the account's id differs, 10 for 9, while the uid stays the same: the id alone makes it
    // another member.
    other.account.id = 10;
    model->setProfile(other);
    EXPECT_EQ(model->chatDraft.get(), "");
    EXPECT_EQ(model->chatLobbyCursor, 0);
    EXPECT_FALSE(model->transferPreview.get()) << "another member never sees the previous one's transfer";

    // An expired login takes the member away too: the next one to sign in finds no preview.
    model->transferPreview = preview;
    // This 401 carries no code, so it is known as an expired login by its text.
    portal.script("/api/portal/wallet", {FakePortal::failure(401, "登录已过期，请重新登录")});
    run(model->refreshProfile(false));
    EXPECT_EQ(model->phase.get(), AppPhase::unauthenticated);
    EXPECT_FALSE(model->transferPreview.get());
}

TEST_F(AppModelSession, QuietRefreshFailureKeepsTheProfile) {
    serveSession(true);
    makeModel();
    // Scripted replies are used up in order: the first quiet refresh gets the 500 and the second
    // the new balance of 777.
    portal.script("/api/portal/wallet", {FakePortal::failure(500, "忙"), FakePortal::json(200, profileReply(9, 123456, 777))});
    model->chatDraft = std::string("draft");
    // Nobody asked for this read, so its failure is kept from the member: no error line, and the
    // profile and the draft stay.
    run(model->refreshProfileQuietly());
    ASSERT_TRUE(model->profile.get());
    EXPECT_EQ(model->profile.get()->account.id, 9);
    EXPECT_EQ(model->chatDraft.get(), "draft");
    EXPECT_EQ(model->errorMessage.get(), std::nullopt);
    run(model->refreshProfileQuietly());
    EXPECT_EQ(model->profile.get()->wallet.balance, 777);
    EXPECT_EQ(model->balanceText(), "777");
}

// A refresh that failed says so until a read answers: the figures read then never stand beside the
// failure. An error of another operation stays through the reads that follow it.
TEST_F(AppModelSession, AFailedRefreshesErrorGoesWithTheNextReadAndAnotherErrorStays) {
    serveSession(true);
    makeModel();
    // One reply for each read below: the loud one that fails, the loud one that clears its error,
    // and the quiet one at the end. The refused transfer preview uses up none, as it sends no
    // request.
    portal.script("/api/portal/wallet",
                  {FakePortal::failure(503, "服务器维护中"), FakePortal::json(200, profileReply(9, 123456, 777)),
                   FakePortal::json(200, profileReply(9, 123456, 778))});
    run(model->refreshProfile(false));
    EXPECT_EQ(model->errorMessage.get(), std::optional<std::string>("服务器维护中"));
    // The old 1200 stays beside the message; a failed read does not empty the wallet.
    EXPECT_EQ(model->profile.get()->wallet.balance, 1200);
    run(model->refreshProfile(false));
    EXPECT_EQ(model->profile.get()->wallet.balance, 777);
    EXPECT_EQ(model->errorMessage.get(), std::nullopt);
    // A refusal that has nothing to do with refreshing. The quiet read after it succeeds and
    // brings 778, yet must leave this line alone, or the member would lose the reason before
    // reading it.
    run(model->previewTransfer("abc", "5"));
    run(model->refreshProfileQuietly());
    EXPECT_EQ(model->profile.get()->wallet.balance, 778);
    EXPECT_EQ(model->errorMessage.get(), std::optional<std::string>("请输入有效的收款 UID"));
}

TEST_F(AppModelSession, WalletInputChecksComeBeforeAnyRequest) {
    serveSession(true);
    makeModel();
    // An amount must be a plain whole number above zero. Surrounding spaces are not trimmed, and
    // decimals and thousands separators are refused, not rounded or stripped, so no sum is sent
    // that the member did not type.
    for (std::string amount : {" 5", "5.0", "1,000", "0", "-3", ""}) {
        run(model->exchange("yin", amount));
        EXPECT_EQ(model->errorMessage.get(), std::optional<std::string>("请输入有效的兑换数量")) << amount;
    }
    run(model->previewTransfer("abc", "5"));
    EXPECT_EQ(model->errorMessage.get(), std::optional<std::string>("请输入有效的收款 UID"));
    // The uid is valid this time, so the check gets as far as the amount: 99 is one short of the
    // minimum of 100.
    run(model->previewTransfer("42", "99"));
    EXPECT_EQ(model->errorMessage.get(), std::optional<std::string>("转赠金额最低 100 银元"));
    EXPECT_TRUE(portal.requestsFor("/api/portal/exchanges").empty());
    EXPECT_TRUE(portal.requestsFor("/api/portal/transfers/preview").empty());
    // A leading plus is accepted. The limits are those of a signed 64-bit integer: 2^63 is one too
    // large and gives nothing instead of wrapping round, while -2^63 still fits.
    EXPECT_EQ(AppModel::parseWholeNumber("+5"), 5);
    EXPECT_EQ(AppModel::parseWholeNumber("9223372036854775808"), std::nullopt);
    EXPECT_EQ(AppModel::parseWholeNumber("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
}

TEST_F(AppModelSession, RandomDropShowsOncePerEventKey) {
    serveSession(false);
    makeModel();
    PortalChatRandomDrop drop{"k1", 10, 0, "掉落"};
    EXPECT_TRUE(model->presentRandomDrop(drop));
    // The key was marked as seen when the drop was shown, so the same event arriving again is
    // turned away.
    EXPECT_FALSE(model->presentRandomDrop(drop));
    // The key is new, but with both figures at zero there is nothing to show.
    EXPECT_FALSE(model->presentRandomDrop(PortalChatRandomDrop{"k2", 0, 0, ""}));
    PortalChatRandomDrop unkeyed{"", 5, 0, ""};
    // Without a key two drops cannot be told apart, so each is shown; otherwise the first would
    // hide all later ones.
    EXPECT_TRUE(model->presentRandomDrop(unkeyed));
    EXPECT_TRUE(model->presentRandomDrop(unkeyed));
    model->dismissRandomDropNotice("k1");  // an older notice's dismissal leaves the newer one
    EXPECT_TRUE(model->randomDropNotice.get());
    // The notice on screen is the unkeyed one, so only the empty key takes it away.
    model->dismissRandomDropNotice("");
    EXPECT_FALSE(model->randomDropNotice.get());
}

TEST_F(AppModelSession, CheckInIsSkippedWhenDoneAndAFailedConfirmationKeepsThePreview) {
    // The session says that today's check-in is done, so the press below ends without a request.
    portal.on("/api/portal/session", [](const LoopbackRequest&) {
        return FakePortal::json(200, R"({"ok":true,"profile":{"account":{"id":9,"varnuUid":1},"dailyCheckin":{"checkedIn":1}}})");
    });
    makeModel();
    run(model->dailyCheckIn());
    EXPECT_TRUE(portal.requestsFor("/api/portal/daily-checkin").empty());

    portal.script("/api/portal/transfers/preview",
                  {FakePortal::json(200, R"({"ok":true,"preview":{"recipient":{"displayName":"阿强","varnuUid":42},"amount":100,"confirmationToken":"ct"}})")});
    // The "+100" passes the same number check as "100" and meets the minimum exactly.
    run(model->previewTransfer("42", "+100"));
    ASSERT_TRUE(model->transferPreview.get());
    EXPECT_EQ(model->transferPreview.get()->confirmationToken, "ct");
    portal.script("/api/portal/transfers", {FakePortal::failure(409, "余额不足"), FakePortal::json(200, profileReply(9, 1, 500))});
    // The portal refuses with a 409. The preview stays, so the member can confirm again without
    // typing the transfer anew, and busy has ended, or the second press would be stopped.
    run(model->confirmTransfer());
    EXPECT_EQ(model->errorMessage.get(), std::optional<std::string>("余额不足"));
    EXPECT_TRUE(model->transferPreview.get());
    EXPECT_FALSE(model->busy.get());
    // The same preview is confirmed, this time with success. Only now is it cleared, and the
    // reply's profile gives the new balance of 500 without another read.
    run(model->confirmTransfer());
    EXPECT_FALSE(model->transferPreview.get());
    EXPECT_EQ(model->profile.get()->wallet.balance, 500);
    EXPECT_TRUE(model->noticeMessage.get().has_value());
}

TEST_F(AppModelSession, AMoneyRequestAnsweredByAGatewayErrorIsSentAgainWithItsKey) {
    // A 502 or 504 may come from a proxy in front of a portal that made the exchange or the
    // transfer: the next press carries the same key; only the portal's own refusal spends it.
    serveSession(true);
    makeModel();
    // Three equal presses get a gateway error, a refusal and a success, so their keys run K, K, L.
    // Had the second press taken a new key, an exchange already made behind the 502 could be made
    // twice.
    portal.script("/api/portal/exchanges", {FakePortal::failure(502, "网关错误"), FakePortal::failure(400, "积分不足"),
                                            FakePortal::json(200, profileReply(9, 1, 300))});
    for (int press = 0; press < 3; ++press) run(model->exchange("yin", "50"));
    EXPECT_EQ(model->profile.get()->wallet.balance, 300);
    portal.script(
        "/api/portal/transfers/preview",
        {FakePortal::json(
            200,
            R"({"ok":true,"preview":{"recipient":{"displayName":"阿强","varnuUid":42},"amount":100,"confirmationToken":"ct"}})")});
    run(model->previewTransfer("42", "100"));
    // The 504 leaves both the preview and the key in place; the second confirmation repeats the
    // first and carries its key.
    portal.script("/api/portal/transfers",
                  {FakePortal::failure(504, "网关超时"), FakePortal::json(200, profileReply(9, 1, 200))});
    run(model->confirmTransfer());
    EXPECT_EQ(model->errorMessage.get(), std::optional<std::string>("网关超时"));
    EXPECT_TRUE(model->transferPreview.get());
    run(model->confirmTransfer());
    EXPECT_FALSE(model->transferPreview.get());

    const auto exchanges = portal.postedBodies("/api/portal/exchanges");
    ASSERT_EQ(exchanges.size(), 3u);
    EXPECT_EQ(exchanges[0]["requestKey"], exchanges[1]["requestKey"]) << "the 502 left the exchange's key pending";
    EXPECT_NE(exchanges[1]["requestKey"], exchanges[2]["requestKey"]) << "the refusal spent it";
    const auto transfers = portal.postedBodies("/api/portal/transfers");
    ASSERT_EQ(transfers.size(), 2u);
    EXPECT_EQ(transfers[0]["requestKey"], transfers[1]["requestKey"]) << "the 504 left the transfer's key pending";
}

TEST_F(AppModelSession, AnotherMembersSamePressGetsAFreshKeyAndTheSameMemberKeepsTheirs) {
    serveSession(true);
    makeModel();
    // Each exchange ends with a 502, so no key is ever spent by an answer. Whether a press takes a
    // fresh one depends on the member alone.
    portal.on("/api/portal/exchanges", [](const LoopbackRequest&) { return FakePortal::failure(502, "网关错误"); });
    const PortalProfile first = *model->profile.get();
    run(model->exchange("yin", "50"));  // answer lost: the key waits for the same press
    model->setProfile(std::nullopt);    // signed out and back in: still that member's press
    model->setProfile(first);
    run(model->exchange("yin", "50"));
    PortalProfile other = first;
    // The new member has another id and another uid, but presses exactly the same exchange. If the
    // pending key were found by the action and amount only, it would go out under their name.
    other.account.id = 10;
    other.account.varnuUID = 999;
    model->setProfile(other);
    run(model->exchange("yin", "50"));
    const auto sent = portal.postedBodies("/api/portal/exchanges");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0]["requestKey"], sent[1]["requestKey"]) << "the same member's press again";
    EXPECT_NE(sent[1]["requestKey"], sent[2]["requestKey"])
        << "another member's exchange is not the first one's replay";
}

TEST_F(AppModelSession, TheGameStateOfOneMemberIsNeverShownToTheNext) {
    serveSession(true);
    makeModel();
    const PortalProfile first = *model->profile.get();
    // Gives the model a seat with automatic sign-up, a wheel and a horse, the kinds of state that
    // would mislead the next member.
    auto seed = [this] {
        PortalGameSnapshot seat;
        seat.kind = PortalGameKind::showhand;
        seat.selfJoined = true;
        seat.autoSignup.enabled = true;
        model->gameLobby = std::map<PortalGameKind, PortalGameSnapshot>{{PortalGameKind::showhand, seat}};
        model->lucky = PortalLuckySnapshot{};
        model->horse = PortalHorseSnapshot{};
    };
    seed();
    model->setProfile(std::nullopt);  // signed out: the last snapshots stay for that member
    model->setProfile(first);
    EXPECT_EQ(model->gameLobby.get().size(), 1u);
    EXPECT_TRUE(model->lucky.get());

    PortalProfile other = first;
    other.account.id = 10;
    other.account.varnuUID = 999;
    // The members do not follow each other directly; a signed-out moment lies between them. The
    // model has to remember through it whose snapshots it holds, or it would see no change of
    // member at the next sign-in.
    model->setProfile(std::nullopt);
    model->setProfile(other);
    EXPECT_TRUE(model->gameLobby.get().empty()) << "another member's seat and automatic sign-up";
    EXPECT_FALSE(model->lucky.get());
    EXPECT_FALSE(model->horse.get());
}

// A read of the profile answers the balance as the portal saw it when the read began: one that
// began before a movement's own answer, or before a read begun later, comes back with an older
// balance, and showing it would move the home, wallet and game headers back to coins already spent.
TEST_F(AppModelSession, AProfileReadThatBeganBeforeANewerProfileNeverShowsItsOlderBalance) {
    serveSession(true);
    makeModel();
    struct Reader {
        const char* name;
        const char* path;
        std::function<platform::Task<void>(AppModel&)> read;
    };
    // The four ways to read the profile. Three ask for the wallet and the last for the session,
    // and each needs the protection on its own.
    const std::vector<Reader> readers{
        {"a loud refresh", "/api/portal/wallet", [](AppModel& m) { return m.refreshProfile(false); }},
        {"a silent refresh", "/api/portal/wallet", [](AppModel& m) { return m.refreshProfile(true); }},
        {"a quiet refresh after a game", "/api/portal/wallet", [](AppModel& m) { return m.refreshProfileQuietly(); }},
        {"the session's refresh", "/api/portal/session", [](AppModel& m) { return m.refreshSessionProfile(); }},
    };
    // What lands while the read waits: the exchange's answer, or a read begun later answering first.
    struct Newer {
        const char* name;
        std::function<void()> land;
    };
    // Falls by 10 before each pairing, from 990 in the first to 920 in the eighth. No figure comes
    // twice, so one left from the pairing before cannot pass for the new one.
    long balance = 1000;
    const std::vector<Newer> newer{
        {"an exchange's answer",
         [&] {
             portal.script("/api/portal/exchanges", {FakePortal::json(200, profileReply(9, 123456, balance))});
             run(model->exchange("yin", "50"));
         }},
        {"a later read", [&] { run(model->refreshProfile(false)); }},
    };
    for (const Reader& reader : readers) {
        for (const Newer& landing : newer) {
            SCOPED_TRACE(std::string(reader.name) + " overtaken by " + landing.name);
            balance -= 10;
            // The first request of the reader's path is held and answers the old 1200; any later
            // one answers the newer balance at once.
            std::promise<void> release;
            std::shared_future<void> released = release.get_future().share();
            // Shared by all copies of the handler, and atomic because requests may be answered on
            // several threads at once.
            auto held = std::make_shared<std::atomic<bool>>(false);
            const long now = balance;
            auto answer = [released, held, now](const LoopbackRequest&) {
                // exchange returns the old value, so just the first request sees false and waits
                // here. Later ones go past it and answer at once with the newer balance.
                if (!held->exchange(true)) {
                    released.wait();
                    return FakePortal::json(200, profileReply(9, 123456, 1200));
                }
                return FakePortal::json(200, profileReply(9, 123456, now));
            };
            portal.on(reader.path, answer);
            // The session's reader holds its own path, so the later read needs a wallet that
            // answers. For the other readers both requests go to the wallet, where the handler
            // above already tells the first from the next.
            if (std::string(reader.path) != "/api/portal/wallet") {
                portal.on("/api/portal/wallet", [now](const LoopbackRequest&) {
                    return FakePortal::json(200, profileReply(9, 123456, now));
                });
            }
            const std::size_t before = portal.requestsFor(reader.path).size();
            auto late = platform::spawn(executor, reader.read(*model));
            // The slow read must have reached the portal before the newer answer lands. Otherwise
            // the later read could be the first to arrive and be held itself, and its run would
            // wait for a release that comes only after it.
            ASSERT_TRUE(executor.runUntil([&] { return portal.requestsFor(reader.path).size() > before; }));
            landing.land();
            // The newer balance is on show before the old answer is let go, so the check after it
            // really tests whether 1200 overwrites it.
            ASSERT_EQ(model->profile.get()->wallet.balance, balance);
            release.set_value();
            ASSERT_TRUE(executor.runUntil([&] { return late.isFinished(); }));
            EXPECT_EQ(model->profile.get()->wallet.balance, balance) << "the late answer's older 1200 came back";
            // A read that was overtaken is dropped without a word; it did not fail.
            EXPECT_EQ(model->errorMessage.get(), std::nullopt);
        }
    }
    // A read begun after the newest profile is shown as ever.
    portal.on("/api/portal/wallet",
              [](const LoopbackRequest&) { return FakePortal::json(200, profileReply(9, 123456, 777)); });
    // Nothing overtakes this read, so its figure is taken: the check drops late answers without
    // blocking the ones that follow.
    run(model->refreshProfile(false));
    EXPECT_EQ(model->profile.get()->wallet.balance, 777);
}

TEST_F(AppModelSession, AWalletActionCancelledWhileWaitingShowsNothingAndEndsBusy) {
    serveSession(true);
    makeModel();
    // The portal holds the check-in until the test lets it go (a test that stops early breaks the
    // promise, which lets it go too).
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    portal.on("/api/portal/daily-checkin", [released](const LoopbackRequest&) {
        released.wait();
        // A failure with its own text: if the cancelled action still listened to the portal, this
        // would turn up in the error line.
        return FakePortal::failure(500, "late answer");
    });
    // An old error is put there first, so the test can see the action clear it and see that the
    // cancellation does not bring it back.
    model->errorMessage = std::string("an earlier failure");
    auto checkIn = platform::spawn(executor, model->dailyCheckIn());
    ASSERT_TRUE(executor.runUntil([&] { return !portal.requestsFor("/api/portal/daily-checkin").empty(); }));
    EXPECT_TRUE(model->busy.get());
    EXPECT_EQ(model->errorMessage.get(), std::nullopt) << "an action clears the error line when it starts";
    checkIn.cancel();
    // The task has to end while the portal still holds the answer. Released any earlier, it could
    // have ended through the reply and not through the cancellation.
    ASSERT_TRUE(executor.runUntil([&] { return checkIn.isFinished(); }));
    release.set_value();
    EXPECT_FALSE(model->busy.get());
    EXPECT_EQ(model->errorMessage.get(), std::nullopt) << "a cancelled action is no failure to show";
    // A cancellation is not taken for an expired login, so the member stays signed in.
    EXPECT_EQ(model->phase.get(), AppPhase::authenticated);
}

}  // namespace app_model_session_tests

// The portal's chat calls against the fake portal: the fetch query and a held long poll, the send
// body and its request key, subscriptions, table emotes, the media request and upload, and the
// sign-up of a round announced in the chat (reading per game, the join, its confirmation and the
// account check before it is sent). Also the round rules that follow a signed-up round.
#include "tests/VarnuIOS/portal/PortalTestSupport.h"

#include <map>

#include "Platform/Concurrency/CancellationError.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Concurrency/ThreadPool.h"
#include "Platform/Network/URLError.h"
#include "Platform/Network/URLRequest.h"
#include "VarnuIOS/model/chat/ChatSignupRules.h"
#include "VarnuIOS/model/chat/GameRoundRules.h"
#include "VarnuIOS/model/chat/PortalChatSendResult.h"
#include "VarnuIOS/model/chat/PortalChatSnapshot.h"
#include "VarnuIOS/model/chat/PortalGameChatRoom.h"
#include "VarnuIOS/portal/PortalError.h"
#include "tests/support/portal/FakeChat.h"

namespace portal_chat_calls_tests {

using namespace varnu;
using namespace varnu::testing;
using nlohmann::json;

namespace {

// Fixture for the tests that talk to a portal: it adds one client, built against the base
// fixture's fake portal and replaced for each test. Replies are arranged on the portal with on,
// script or a FakeChat. The client call is then run to its end, and both its result and the
// requests the portal recorded are checked.
class PortalChatCalls : public PortalClientTest {
protected:
    void SetUp() override {
        // The base set-up runs before makeClient, so the client is built on a fixture that is
        // already prepared.
        PortalClientTest::SetUp();
        client = makeClient(portal);
    }
    // Reads the newest request recorded for the path. At least one must have arrived, since back()
    // on an empty list is undefined, and its body must be JSON or the parse throws and ends the
    // test.
    json lastBody(std::string_view path) { return json::parse(portal.requestsFor(path).back().body); }

    std::unique_ptr<PortalClient> client;
};

// Builds a minimal sign-up notice. Its deadline is 1 throughout, yet cases below still expect an
// open sign-up, so the expected status follows from the portal's reply and not from this field.
ChatGameSignup notice(ChatGameSignup::Kind kind, std::int64_t round) {
    ChatGameSignup n;
    n.gameKind = kind;
    n.roundId = round;
    n.deadlineAtMs = 1;
    return n;
}

// Runs the call and hands back a copy of the E it throws, so a test can check several of its
// properties. An exception of another type passes through and fails the test by itself. E needs a
// static invalidResponse().
template <class E>
E thrown(const std::function<void()>& call) {
    try {
        call();
    } catch (const E& error) {
        return error;
    }
    ADD_FAILURE() << "nothing of the expected kind was thrown";
    // Just a value to return once the failure is recorded. A caller that expects invalidResponse
    // could accept it, so it is the recorded failure that exposes a missing throw.
    return E(E::invalidResponse());
}

}  // namespace

TEST_F(PortalChatCalls, FetchSendsItsQueryInOrderAndReadsTheSnapshot) {
    FakeChat chat(portal);
    chat.post("阿强", "早");
    PortalGameChatRoom room{PortalGameKind::tenhalf, 42, std::nullopt};
    // Both numbers lie outside the accepted range and are clamped before sending: -5 becomes
    // afterId=0 and 500 becomes limit=80. The comparison is with the whole string, so a change in
    // parameter order fails too.
    runTask(client->fetchChatMessages(-5, 500, room));
    EXPECT_EQ(portal.requestsFor("/api/portal/chat/messages").back().query,
              "afterId=0&limit=80&roomType=game&gameKind=tenhalf&roundId=42&waitMs=0");
    // Without a room the three room parameters are left out altogether, not sent empty. The values
    // 0 and 80 are already in range and pass unchanged.
    auto lobby = runTask(client->fetchChatMessages(0, 80, std::nullopt));
    EXPECT_EQ(portal.requestsFor("/api/portal/chat/messages").back().query, "afterId=0&limit=80&waitMs=0");
    ASSERT_EQ(lobby.messages.size(), 1u);
    EXPECT_EQ(lobby.messages[0].nickname, "阿强");
    EXPECT_EQ(lobby.selfNickname, "测试用户");
}

TEST_F(PortalChatCalls, ALongPollIsHeldUntilNewsArriveAndACancelledOneEndsAtOnce) {
    FakeChat chat(portal);
    // The poll asks for what follows this id, so at that moment there is nothing to return and the
    // portal holds the request.
    const std::int64_t first = chat.post("阿强", "一");
    // The poll runs on the pool because this thread has to go on and post the message that
    // releases it.
    auto poll = platform::spawn(platform::sharedPool(), client->fetchChatMessages(first, 80, std::nullopt, true));
    // Waits until the portal really holds the request. Otherwise the next line could look for a
    // request that has not arrived, and the post could come before the poll and be answered
    // without any wait.
    ASSERT_TRUE(chat.waitForWaiting(1));
    EXPECT_EQ(portal.requestsFor("/api/portal/chat/messages").back().query, "afterId=" + std::to_string(first) + "&limit=80&waitMs=25000");
    chat.post("小红", "二");
    // Ten seconds is well below the 25000 ms the poll asks for, so a poll that merely ran out its
    // hold would not pass as one woken by the message.
    ASSERT_TRUE(eventually(std::function<bool()>([&] { return poll.isFinished(); }), std::chrono::seconds(10)));
    ASSERT_EQ(poll.result().messages.size(), 1u);
    EXPECT_EQ(poll.result().messages[0].text, "二");

    // A held poll whose task is cancelled ends at once with the cancellation, whatever the portal
    // still holds.
    auto held = platform::spawn(platform::sharedPool(), client->fetchChatMessages(chat.lastID(), 80, std::nullopt, true));
    ASSERT_TRUE(chat.waitForWaiting(1));
    // Cancelled after the portal has the request, so the cancellation meets a call in flight and
    // not one that has yet to start.
    held.cancel();
    ASSERT_TRUE(eventually(std::function<bool()>([&] { return held.isFinished(); }), std::chrono::seconds(5)));
    EXPECT_THROW(held.result(), std::exception);
}

TEST_F(PortalChatCalls, SendCarriesTheBodyAndAKeyThatARetryReuses) {
    FakeChat chat(portal);
    // Adds a field to the next reply alone. The later sends do not get a transfer.
    chat.addToNextSendReply(json{{"transfer", {{"amount", 100}, {"message", "已转赠"}}}});
    auto result = runTask(client->sendChatMessage("你好", 0, std::nullopt, std::nullopt));
    json body = lastBody("/api/portal/chat/messages");
    EXPECT_EQ(body["text"], "你好");
    // A message that answers no other still carries the field, with 0, whereas the room fields are
    // absent for the lobby.
    EXPECT_EQ(body["replyToMessageId"], 0);
    EXPECT_FALSE(body.contains("roomType"));
    const std::string key = body["requestKey"];
    // The generated key is the four characters of "ios_" followed by 32 more. The rfind from
    // position 0 is a starts-with test.
    EXPECT_EQ(key.size(), 36u);
    EXPECT_EQ(key.rfind("ios_", 0), 0u);
    ASSERT_TRUE(result.transfer);
    EXPECT_EQ(result.transfer->message, "已转赠");
    // The send reply brings a chat snapshot as well, so the sender sees the new message without
    // another fetch.
    ASSERT_EQ(result.chat.messages.size(), 1u);
    EXPECT_TRUE(result.chat.messages[0].isSelf);

    runTask(client->sendChatMessage("[图片:0123456789abcdef0123456789abcdef]", 7, PortalGameChatRoom{PortalGameKind::showhand, 77, std::nullopt},
                                    std::string("media-key")));
    // The same call with the same caller-supplied key, as a retry would make it. The key must
    // reach the portal unchanged, because that is how the room recognises the repeat.
    runTask(client->sendChatMessage("[图片:0123456789abcdef0123456789abcdef]", 7, PortalGameChatRoom{PortalGameKind::showhand, 77, std::nullopt},
                                    std::string("media-key")));
    auto bodies = chat.sentBodies();
    // All three sends reach the portal, so the client does not drop the repeat itself. The room
    // does, which leaves the greeting and one picture message.
    ASSERT_EQ(bodies.size(), 3u);
    EXPECT_EQ(bodies[1]["requestKey"], "media-key");
    EXPECT_EQ(bodies[2]["requestKey"], "media-key");
    EXPECT_EQ(bodies[1]["gameKind"], "showhand");
    EXPECT_EQ(bodies[1]["roundId"], 77);
    EXPECT_EQ(chat.messages().size(), 2u);  // the repeated key posted nothing new
}

// The fake room stamps what comes without a time at fixed moments (1700000000000 + id seconds),
// which tests compare and group by; stamped with a clock (the demo's), a message just sent and one
// just posted carry the clock's time.
TEST_F(PortalChatCalls, TheFakeRoomStampsMessagesWithItsClockWhenGivenOne) {
    FakeChat chat(portal);
    const std::int64_t fixed = chat.post("阿强", "早");
    runTask(client->sendChatMessage("你好", 0, std::nullopt, std::nullopt));
    std::int64_t now = 1798300800123;
    // The lambda holds now by reference, so moving the variable later moves the room's clock.
    // Messages already posted keep their stamps.
    chat.stampWith([&] { return now; });
    const std::int64_t stamped = chat.post("小红", "晚");
    now += 61'000;
    auto result = runTask(client->sendChatMessage("晚上好", 0, std::nullopt, std::nullopt));
    std::map<std::string, std::int64_t> times;
    // Keyed by text, which works because the four texts differ. A message missing from the reply
    // would read as time 0 and fail below.
    for (const auto& m : result.chat.messages) times[m.text] = m.createdAtMilliseconds;
    EXPECT_EQ(times["早"], 1700000000000 + fixed * 1000);
    // The sent message took the id after the posted one, and its time follows from that: ids 1 and
    // 2 would give 1700000001000 and 1700000002000.
    EXPECT_EQ(times["你好"], 1700000000000 + (fixed + 1) * 1000);
    EXPECT_EQ(times["晚"], 1798300800123);
    EXPECT_EQ(times["晚上好"], 1798300800123 + 61'000);
    // Ids run on across the switch to a clock: posted, sent, then this one. Only the times change
    // their source.
    EXPECT_EQ(stamped, fixed + 2);
}

TEST_F(PortalChatCalls, SubscriptionAndEmoteReadTheirAnswers) {
    // Two replies, used up in order by the two calls below. The first omits subscribed and the
    // enabling call then returns true; the second says false, and that answer wins over the
    // requested true.
    portal.script("/api/portal/chat/subscription",
                  {FakePortal::json(200, R"({"ok":true})"), FakePortal::json(200, R"({"ok":true,"subscribed":false})")});
    PortalGameChatRoom room{PortalGameKind::zhajinhua, 5, std::nullopt};
    EXPECT_TRUE(runTask(client->setChatSubscription(true, room)));
    EXPECT_FALSE(runTask(client->setChatSubscription(true, room)));
    // Compares the whole body, so an extra field would fail as well.
    EXPECT_EQ(lastBody("/api/portal/chat/subscription"), (json{{"enabled", true}, {"roomType", "game"}, {"gameKind", "zhajinhua"}, {"roundId", 5}}));

    portal.on("/api/portal/zhajinhua/emote", [](const auto&) {
        return FakePortal::json(200, R"({"ok":true,"game":{"active":true,"roundId":12,"emotes":[{"key":"wave","icon":"👋","label":"招手"}]}})");
    });
    // A negative round goes out as 0. The returned table takes its round, 12, from the reply and
    // not from the argument.
    auto table = runTask(client->sendZhajinhuaEmote("wave", -1));
    EXPECT_EQ(lastBody("/api/portal/zhajinhua/emote"), (json{{"key", "wave"}, {"roundId", 0}}));
    EXPECT_EQ(table.roundID, 12);
    ASSERT_EQ(table.emotes.size(), 1u);
}

TEST_F(PortalChatCalls, MediaRequestNamesTheEndpointAndCarriesOnlyItsFiveHeaders) {
    // A second portal address with a path of its own. The API path must be appended to that path,
    // not replace it, hence the doubled "portal" in the expected result.
    FakePortal pathed;
    auto base = *platform::URL::parse(pathed.url("/portal/"));
    PortalClientOptions options;
    options.diagnostics = diagnostics;
    auto onPath = std::make_unique<PortalClient>(base, storage, cookieStore, options);
    auto request = runTask(onPath->chatMediaRequest("0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(request.url.path(), "/portal/api/portal/chat/media/file");
    EXPECT_EQ(request.url.query(), std::optional<std::string>("id=0123456789abcdef0123456789abcdef"));
    EXPECT_EQ(request.value("Accept"), std::optional<std::string>("image/*"));
    EXPECT_EQ(request.value("X-Varnu-Client"), std::optional<std::string>("app"));
    EXPECT_EQ(request.value("X-Varnu-Platform"), std::optional<std::string>("ios"));
    EXPECT_TRUE(request.value("Origin"));
    // The request is meant to carry five headers, so these two are checked to be absent.
    EXPECT_FALSE(request.value("X-CSRF-Token"));
    EXPECT_FALSE(request.value("User-Agent"));
    // The form of the id selects the endpoint: 32 hex digits go to file, a "gif-" id to sticker.
    EXPECT_EQ(runTask(client->chatMediaRequest("gif-1f600")).url.path(), "/api/portal/chat/media/sticker");
    // Each id misses an accepted form: upper-case hex, a "gif-" part of three or nine characters
    // where five pass above, and ids cut to four digits. They must be refused while the request is
    // being built.
    for (std::string bad : {"bqb-0123456789ABCDEF", "gif-123", "gif-123456789", "0123", "bqb-0123"}) {
        SCOPED_TRACE(bad);
        try {
            runTask(client->chatMediaRequest(bad));
            ADD_FAILURE() << "a request was built";
        } catch (const platform::URLError& error) {
            EXPECT_EQ(error.code(), platform::URLError::badURL);
        }
    }
}

TEST_F(PortalChatCalls, UploadSendsBase64AndAcceptsOnlyAnUploadedImageMarker) {
    FakeChat chat(portal);
    // Seven bytes are two full groups of three and one left over, so the base64 text is twelve
    // characters ending in "==". This covers the padding.
    platform::Data image{0x89, 'P', 'N', 'G', 1, 2, 3};
    const std::string marker = runTask(client->uploadChatMedia(image));
    EXPECT_EQ(marker.rfind("[图片:", 0), 0u);
    EXPECT_EQ(lastBody("/api/portal/chat/media/upload")["data"], "iVBORwECAw==");

    // One byte over 4 MiB, the smallest size that must be refused.
    platform::Data huge(4 * 1024 * 1024 + 1, 0);
    const auto before = portal.requestsFor("/api/portal/chat/media/upload").size();
    try {
        runTask(client->uploadChatMedia(huge));
        ADD_FAILURE();
    } catch (const platform::URLError& error) {
        EXPECT_EQ(error.code(), platform::URLError::dataLengthExceedsMaximum);
    }
    // An unchanged count shows that the size check comes before anything is sent.
    EXPECT_EQ(portal.requestsFor("/api/portal/chat/media/upload").size(), before);

    // Status 200 and ok are not enough: the text is a well-formed sticker marker, but an upload
    // has to yield an image marker, so the reply counts as invalid.
    portal.script("/api/portal/chat/media/upload", {FakePortal::json(200, R"({"ok":true,"text":"[贴纸:bqb-0123456789abcdef]"})")});
    auto error = thrown<PortalError>([&] { runTask(client->uploadChatMedia(image)); });
    EXPECT_EQ(error.kind(), PortalError::Kind::invalidResponse);
}

TEST_F(PortalChatCalls, SignupStatusReadsEachGameItsOwnWay) {
    struct Case {
        const char* name;
        ChatGameSignup notice;
        const char* path;
        std::string reply;
        // In order, as the cases show: the text to display, whether joining is offered, whether
        // the account has joined, and the range of amounts if the game has one.
        SignupStatus expected;
        // The exact query expected. It is empty for the games that are asked for their current
        // state without naming a round.
        std::string query;
    };
    // A reply about round 43 closes a notice for 42 even though it offers join. For tenhalf the
    // upper bound is the smaller of amount and maxAmount: 500 against 10000 gives 100 to 500,
    // while an amount of 50 under a minimum of 100 leaves no range and reads as closed. Texas
    // lists its actions as objects with a key instead of plain strings, and horse passes the
    // status text of its match through.
    const std::vector<Case> cases = {
        {"zhajinhua offered", notice(ChatGameSignup::Kind::zhajinhua, 42), "/api/portal/zhajinhua",
         R"({"ok":true,"game":{"active":true,"roundId":42,"actions":["join"]}})", {"报名中", true, false, std::nullopt}, "roundId=42"},
        {"another round current", notice(ChatGameSignup::Kind::showhand, 42), "/api/portal/showhand",
         R"({"ok":true,"game":{"active":true,"roundId":43,"actions":["join"]}})", {"本局已结束或暂不可用", false, false, std::nullopt}, "roundId=42"},
        {"joined, nothing offered", notice(ChatGameSignup::Kind::showhand, 42), "/api/portal/showhand",
         R"({"ok":true,"game":{"active":true,"roundId":42,"self":{"joined":true}}})", {"已报名", false, true, std::nullopt}, "roundId=42"},
        {"tenhalf range", notice(ChatGameSignup::Kind::tenhalf, 42), "/api/portal/tenhalf",
         R"({"ok":true,"game":{"active":true,"roundId":42,"amount":500,"limits":{"minAmount":100,"maxAmount":10000},"actions":["join"]}})",
         {"报名中", true, false, SignupAmountRange{100, 500}}, ""},
        {"tenhalf unusable limits", notice(ChatGameSignup::Kind::tenhalf, 42), "/api/portal/tenhalf",
         R"({"ok":true,"game":{"active":true,"roundId":42,"amount":50,"limits":{"minAmount":100},"actions":["join"]}})",
         {"本局已结束或暂不可用", false, false, std::nullopt}, ""},
        {"texas read as zhajinhua", notice(ChatGameSignup::Kind::texas, 8), "/api/portal/texas",
         R"({"ok":true,"game":{"active":true,"roundId":8,"actions":[{"key":"join"}]}})", {"报名中", true, false, std::nullopt}, ""},
        {"horse not joined", notice(ChatGameSignup::Kind::horse, 3), "/api/portal/horse",
         R"({"ok":true,"horse":{"competitions":{"match":{"active":true,"roundId":3,"status":"报名中 2/8","actions":["join"]}}}})",
         {"报名中 2/8", true, false, std::nullopt}, ""},
        {"horse without competitions", notice(ChatGameSignup::Kind::horse, 3), "/api/portal/horse",
         R"({"ok":true,"horse":{}})", {"本局已结束或暂不可用", false, false, std::nullopt}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        portal.script(c.path, {FakePortal::json(200, c.reply)});
        // Several cases share a path, so each scripts one reply and uses it up at once, and back()
        // then finds that case's own request.
        EXPECT_EQ(runTask(client->signupStatus(c.notice)), c.expected);
        EXPECT_EQ(portal.requestsFor(c.path).back().query, c.query);
    }
    json join = json::array({"join"});
    EXPECT_TRUE(actionsOfferJoin(&join));
    json none = json::array({"start"});
    EXPECT_FALSE(actionsOfferJoin(&none));
}

TEST_F(PortalChatCalls, SubmitSignupChecksTheAccountThenPostsOnceAndNeedsAConfirmation) {
    // The session answers with account 9 for the whole test. The submit call compares it with the
    // account id it is given before it posts the join.
    portal.on("/api/portal/session", [](const auto&) {
        return FakePortal::json(200, R"({"ok":true,"csrfToken":"t","profile":{"account":{"id":9}}})");
    });
    portal.on("/api/portal/showhand/join", [](const auto&) { return FakePortal::json(200, R"({"ok":true})"); });
    runTask(client->submitSignup(notice(ChatGameSignup::Kind::showhand, 42), "ios_k", 9, std::int64_t{500}));
    EXPECT_EQ(lastBody("/api/portal/showhand/join"), (json{{"action", "join"}, {"roundId", 42}, {"requestKey", "ios_k"}, {"amount", 500}}));

    // Another account signed in: nothing is sent.
    EXPECT_THROW(runTask(client->submitSignup(notice(ChatGameSignup::Kind::showhand, 42), "ios_k", 8, std::nullopt)),
                 platform::CancellationError);
    EXPECT_EQ(portal.requestsFor("/api/portal/showhand/join").size(), 1u);

    struct Case {
        const char* name;
        std::string reply;
        bool confirmed;
    };
    // For tenhalf a bare ok does not confirm, although it does for showhand above. The result must
    // name the signed-up round, 42, and must not be marked as processing.
    const std::vector<Case> cases = {
        {"tenhalf without result", R"({"ok":true})", false},
        {"tenhalf other round", R"({"ok":true,"result":{"roundId":43}})", false},
        {"tenhalf processing", R"({"ok":true,"result":{"processing":true,"roundId":42}})", false},
        {"tenhalf confirmed", R"({"ok":true,"result":{"roundId":42}})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        portal.script("/api/portal/tenhalf/action", {FakePortal::json(200, c.reply)});
        if (c.confirmed) {
            EXPECT_NO_THROW(runTask(client->submitSignup(notice(ChatGameSignup::Kind::tenhalf, 42), "k", 9, std::int64_t{100})));
        } else {
            auto error = thrown<PortalError>([&] { runTask(client->submitSignup(notice(ChatGameSignup::Kind::tenhalf, 42), "k", 9, std::int64_t{100})); });
            // The portal answered 200, so the 409 and its message are made by the client. An
            // unconfirmed join thus reaches the caller as a conflict that asks for the same action
            // again.
            EXPECT_EQ(error.statusCode(), 409);
            EXPECT_EQ(error.message(), "报名结果待确认，请重试原操作。");
            EXPECT_EQ(error.code(), "");
        }
    }
    // A transport failure of the join is not repeated here.
    portal.script("/api/portal/zhajinhua/join", {FakePortal::hangUp()});
    // The kind of error is left open. What counts is that the failure reaches the caller and that
    // exactly one join was sent.
    EXPECT_ANY_THROW(runTask(client->submitSignup(notice(ChatGameSignup::Kind::zhajinhua, 42), "k", 9, std::nullopt)));
    EXPECT_EQ(portal.requestsFor("/api/portal/zhajinhua/join").size(), 1u);
}

TEST(GameRoundRules, SettlementOfTheSignedUpRound) {
    PortalGameSnapshot snapshot;
    snapshot.active = true;
    snapshot.roundID = 57;
    snapshot.phase = "进行中";
    EXPECT_TRUE(isRoundOpen(57, snapshot));
    // The table's own phase outweighs the snapshot's, which still says the round is in progress.
    // The padding and the capital letter check that the phase is recognised regardless of spaces
    // and case.
    snapshot.tables = {PortalGameTable{.roundID = 57, .phase = " Settled "}};
    EXPECT_FALSE(isRoundOpen(57, snapshot));
    // A round the snapshot does not mention counts as closed, not as unknown.
    EXPECT_FALSE(isRoundOpen(99, snapshot));

    snapshot.history = {PortalGameHistoryEntry{"history-1", "牌局 #571 · 梭哈", "571 的结果", {}, false},
                        PortalGameHistoryEntry{"h2", "牌局 #57 · 梭哈", "赢 300", {}, false}};
    // "#57" is round 57, never round 571.
    ASSERT_TRUE(settlementEntry(57, snapshot));
    EXPECT_EQ(settlementEntry(57, snapshot)->summary, "赢 300");

    SignupSettlementState state{true, true, 57, 57, std::nullopt, std::nullopt};
    std::set<PortalGameKind> loading{PortalGameKind::zhajinhua};
    std::map<PortalGameKind, std::string> errors;
    // While this game is still loading nothing is decided, even though the snapshot already shows
    // the round as settled.
    EXPECT_FALSE(updateSignupSettlement(state, PortalGameKind::zhajinhua, loading, errors, snapshot));
    loading.clear();
    // With loading done, the same state settles: the entry's summary is stored, the table closes
    // and the focused round returns to 0.
    EXPECT_TRUE(updateSignupSettlement(state, PortalGameKind::zhajinhua, loading, errors, snapshot));
    EXPECT_EQ(state.signupSettlement, std::optional<std::string>("赢 300"));
    EXPECT_FALSE(state.tableOpen);
    EXPECT_EQ(state.focusedRoundID, 0);
    EXPECT_FALSE(updateSignupSettlement(state, PortalGameKind::zhajinhua, loading, errors, snapshot));  // once per sheet

    // Round 58 is neither current nor in the history, so it counts as over and a general sentence
    // with its number stands in for the summary.
    SignupSettlementState unnamed{true, true, 58, 58, std::nullopt, std::nullopt};
    EXPECT_TRUE(updateSignupSettlement(unnamed, PortalGameKind::zhajinhua, loading, errors, snapshot));
    EXPECT_EQ(unnamed.signupSettlement, std::optional<std::string>("牌局 #58 已结束"));
    // Differs from the state before it in its first flag alone, and that is enough to keep the
    // update from settling anything.
    SignupSettlementState lobby{false, true, 58, 58, std::nullopt, std::nullopt};
    EXPECT_FALSE(updateSignupSettlement(lobby, PortalGameKind::zhajinhua, loading, errors, snapshot));
}

TEST(GameRoundRules, ARoundsOwnEntryComesBeforeATitleThatNamesIt) {
    using Entry = PortalGameHistoryEntry;
    struct Case {
        const char* what;
        std::vector<Entry> history;
        std::optional<std::string> found;  // the id of round 70's entry, none when absent
    };
    // An entry belongs to round 70 by its id, history-70, even if its title has no number and it
    // comes later in the list. A title with #70 serves when no such id exists. Numbers match as a
    // whole, so neither 700 nor 7 is taken for 70.
    const Case cases[] = {
        {"another round's title names #70 before round 70's own entry",
         {Entry{"history-71", "牌局 #71 · 接 #70 重开", "71 的结果", {}, false},
          Entry{"history-70", "牌局 · 梭哈", "赢 300", {}, true}},
         "history-70"},
        {"only a title names it",
         {Entry{"history-9", "#69", "", {}, false}, Entry{"h", "牌局 #70 · 梭哈", "", {}, false}},
         "h"},
        {"neither",
         {Entry{"history-700", "牌局 #700", "", {}, false}, Entry{"history-7", "#7", "", {}, false}},
         std::nullopt},
    };
    for (const auto& c : cases) {
        PortalGameSnapshot snapshot;
        snapshot.history = c.history;
        const auto entry = settlementEntry(70, snapshot);
        // Compares ids and not whole entries. An absent entry becomes an empty optional, so found
        // and not found go through the same check.
        EXPECT_EQ(entry ? std::optional<std::string>(entry->id) : std::nullopt, c.found) << c.what;
    }
}

}  // namespace portal_chat_calls_tests

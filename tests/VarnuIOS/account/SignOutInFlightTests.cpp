// A request of member A still on its way when A signs out: its answer comes while the sign-in
// screen is up, or once member B has signed in. Whatever it carries (A's profile with a renewed
// session cookie, the 401 of A's ended session, a hang-up the client would send again, A's lobby)
// lands nowhere: B stays signed in with B's own figures, no cookie of A's is stored again, nothing
// of A's is sent again under B's session, and B's chat, wheel, horse and tables hold none of A's
// answer (nor its error line). The session model
// and the portal client against the fake portal on loopback, the answers held at a gate.
#include "tests/VarnuIOS/shell/ShellTestHarness.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace sign_out_in_flight_tests {

using namespace varnu;
using namespace varnu::testing;
using nlohmann::json;

namespace {

struct FlightMember {
    int id;
    int uid;
    std::string name;
    std::string session;
};

const FlightMember memberA{9, 111111, "甲乙", "sess-a-4f0c"};
const FlightMember memberB{10, 222222, "丙丁", "sess-b-7d21"};

std::string profileJSON(const FlightMember& member, long balance) {
    return json{{"ok", true},
                {"csrfToken", "csrf-" + member.session},
                {"profile",
                 {{"account", {{"id", member.id}, {"varnuUid", member.uid}, {"displayName", member.name}}},
                  {"wallet", {{"balance", balance}}}}}}
        .dump();
}

// Everything the keychain folder holds, as text.
std::string keychainText(const std::filesystem::path& folder) {
    std::string all;
    if (!std::filesystem::exists(folder)) return all;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        all += bytes.str();
    }
    return all;
}

class SignOutInFlight : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        portal.on("/api/portal/session", [this](const LoopbackRequest& request) {
            if (const FlightMember* member = memberOf(request)) return FakePortal::json(200, profileJSON(*member, 100));
            return FakePortal::failure(401, "请先使用 Varnu UID 登录", "portal_auth_required");
        });
        portal.on("/api/portal/auth/start",
                  [](const LoopbackRequest&) { return FakePortal::json(200, R"({"ok":true,"displayName":"成员"})"); });
        portal.on("/api/portal/auth/verify", [](const LoopbackRequest& request) {
            const json body = json::parse(request.body, nullptr, false);
            const FlightMember& member = body.value("varnuUid", std::string()) == std::to_string(memberA.uid) ? memberA
                                                                                                              : memberB;
            LoopbackResponse reply = FakePortal::json(200, profileJSON(member, 100));
            reply.header("Set-Cookie", "varnu_portal_session=" + member.session + "; Path=/; HttpOnly");
            return reply;
        });
        portal.on("/api/portal/auth/logout",
                  [](const LoopbackRequest&) { return FakePortal::json(200, R"({"ok":true})"); });
    }
    void TearDown() override {
        gate->open();  // a failed step leaves no answer held
        ShellTest::TearDown();
    }

    static const FlightMember* memberOf(const LoopbackRequest& request) {
        const std::string cookies = request.header("Cookie").value_or("");
        for (const FlightMember* member : {&memberA, &memberB})
            if (cookies.find("varnu_portal_session=" + member->session) != std::string::npos) return member;
        return nullptr;
    }

    void signIn(const FlightMember& member) {
        model->setUIDInput(std::to_string(member.uid));
        run(model->sendLoginCode());
        model->setCodeInput("654321");
        run(model->verifyLoginCode());
        ASSERT_EQ(model->phase.get(), AppPhase::authenticated);
        ASSERT_EQ(model->profile.get()->account.id, member.id);
    }

    // Runs the executor until the portal has received `count` requests for `path`.
    bool received(const std::string& path, std::size_t count) {
        return executor.runUntil([&] { return portal.requestsFor(path).size() >= count; }, std::chrono::seconds(20));
    }

    std::shared_ptr<LoopbackGate> gate = std::make_shared<LoopbackGate>();
};

// What A's held wallet refresh is answered with once the gate opens.
enum class LateAnswer { renewedSession, endedSession, hangUp };

}  // namespace

TEST_F(SignOutInFlight, AWalletRefreshOfTheMemberWhoLeftIsAnsweredIntoNothing) {
    struct Case {
        LateAnswer answer;
        bool nextMemberSignedIn;  // the answer comes after B's sign-in, else on the sign-in screen
        const char* name;
    };
    const Case cases[] = {
        {LateAnswer::renewedSession, false, "A's profile and a renewed session, while signed out"},
        {LateAnswer::renewedSession, true, "A's profile and a renewed session, B signed in"},
        {LateAnswer::endedSession, true, "the 401 of A's ended session, B signed in"},
        {LateAnswer::hangUp, true, "a hang-up the client would send again, B signed in"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        gate = std::make_shared<LoopbackGate>();
        portal.clearLog();
        portal.on("/api/portal/wallet", [this, answer = c.answer, held = gate](const LoopbackRequest& request) {
            const FlightMember* member = memberOf(request);
            if (member != &memberA) return FakePortal::json(200, profileJSON(memberB, 100));
            held->waitOpen(std::chrono::seconds(30));
            switch (answer) {
                case LateAnswer::renewedSession: {
                    LoopbackResponse reply = FakePortal::json(200, profileJSON(memberA, 777777));
                    reply.header("Set-Cookie", "varnu_portal_session=sess-a-renewed; Path=/; HttpOnly");
                    return reply;
                }
                case LateAnswer::endedSession:
                    return FakePortal::failure(401, "登录已过期，请重新登录", "portal_auth_required");
                case LateAnswer::hangUp: return FakePortal::hangUp();
            }
            return FakePortal::hangUp();
        });
        model.reset();
        makeModel();
        signIn(memberA);

        auto refresh = platform::spawn(executor, model->refreshProfile(false));
        ASSERT_TRUE(received("/api/portal/wallet", 1));
        run(model->logout());
        if (c.nextMemberSignedIn) signIn(memberB);
        gate->open();
        ASSERT_TRUE(executor.runUntil([&] { return refresh.isFinished(); }, std::chrono::seconds(30)));

        if (c.nextMemberSignedIn) {
            EXPECT_EQ(model->phase.get(), AppPhase::authenticated);
            ASSERT_TRUE(model->profile.get());
            EXPECT_EQ(model->profile.get()->account.id, memberB.id);
            EXPECT_EQ(model->profile.get()->wallet.balance, 100);
            // B's session is still the one sent.
            EXPECT_EQ(run(client->cookieHeader(portal.baseURL())).value_or("").find(memberB.session) !=
                          std::string::npos,
                      true);
        } else {
            EXPECT_EQ(model->phase.get(), AppPhase::unauthenticated);
            EXPECT_FALSE(model->profile.get());
        }
        EXPECT_EQ(model->errorMessage.get(), std::nullopt);
        // Nothing of A's session came back, in memory or in the keychain.
        EXPECT_EQ(run(client->cookieHeader(portal.baseURL())).value_or("").find("sess-a"), std::string::npos);
        EXPECT_EQ(keychainText(scratch.path() / "keychain").find("sess-a"), std::string::npos);
        // A's request went once, with A's session; none of it again under B's.
        for (const auto& request : portal.requestsFor("/api/portal/wallet"))
            EXPECT_EQ(memberOf(request), &memberA) << request.header("Cookie").value_or("(no cookie)");
    }
}

// A's lobby answer after B's sign-in is not merged into B's chat, and B's own refresh meanwhile is
// not held back by it.
TEST_F(SignOutInFlight, ALobbyAnswerOfTheMemberWhoLeftIsNotMergedIntoTheNextMembersChat) {
    auto message = [](std::int64_t id, const std::string& text) {
        return json{{"id", id},
                    {"nickname", "阿青"},
                    {"text", text},
                    {"roomType", "lobby"},
                    {"senderKey", "member:阿青"},
                    {"createdAtMs", 1700000000000 + id * 1000}};
    };
    // The handlers read this test's locals: they end before those do.
    const FakePortal::HandlersEnd handlersEnd(portal);
    portal.on("/api/portal/chat/messages", [&, held = gate](const LoopbackRequest& request) {
        const bool fromA = memberOf(request) == &memberA;
        if (fromA) held->waitOpen(std::chrono::seconds(30));
        const json list = fromA ? json::array({message(41, "只给甲的回答")}) : json::array({message(52, "乙的大厅")});
        return FakePortal::json(200, json{{"ok", true},
                                          {"chat",
                                           {{"messages", list},
                                            {"selfNickname", fromA ? memberA.name : memberB.name},
                                            {"lastMessageId", fromA ? 41 : 52},
                                            {"hasMore", false}}}}
                                         .dump());
    });
    makeModel();
    signIn(memberA);
    auto refresh = platform::spawn(executor, model->refreshChat(0, false));
    ASSERT_TRUE(received("/api/portal/chat/messages", 1));
    run(model->logout());
    signIn(memberB);
    // B's own refresh is not held back by A's, still on its way.
    run(model->refreshChat(0, false));
    ASSERT_EQ(portal.requestsFor("/api/portal/chat/messages").size(), 2u);
    ASSERT_EQ(model->chat.get().messages.size(), 1u);
    EXPECT_EQ(model->chat.get().messages.front().text, "乙的大厅");

    gate->open();
    ASSERT_TRUE(executor.runUntil([&] { return refresh.isFinished(); }, std::chrono::seconds(30)));
    ASSERT_EQ(model->chat.get().messages.size(), 1u);
    EXPECT_EQ(model->chat.get().messages.front().text, "乙的大厅");
    EXPECT_EQ(model->chatLobbyCursor, 52);
    EXPECT_FALSE(model->chatRefreshing.get());
}

// A's spin of the wheel, care of the horse or start of a table, answered after B's sign-in: B's
// wheel and horse load meanwhile, A's answer changes neither nor puts A's table on B's games, its
// notice or error line shows nowhere, and the 401 of A's ended session does not sign B out.
TEST_F(SignOutInFlight, APlayOfTheMemberWhoLeftIsAnsweredIntoNothing) {
    const json luckyState = {{"freeSpins", 1},
                             {"costPerSpin", 100},
                             {"maxSpins", 10},
                             {"prizes", json::array({{{"key", "a"}, {"label", "甲"}}})}};
    // B's own wheel (20 spins at most) and horse, read while A's request is still on its way.
    const auto readsOfB = [this, luckyState](const LoopbackRequest& request) {
        if (memberOf(request) != &memberB) return std::optional<LoopbackResponse>();
        if (request.path == "/api/portal/lucky") {
            json state = luckyState;
            state["maxSpins"] = 20;
            return std::optional<LoopbackResponse>(FakePortal::json(200, json{{"ok", true}, {"lucky", state}}.dump()));
        }
        return std::optional<LoopbackResponse>(FakePortal::json(
            200, json{{"ok", true}, {"horse", {{"balance", 100}, {"profile", {{"horse_name", "乙的白马"}}}}}}.dump()));
    };
    // The handlers read this test's locals: they end before those do.
    const FakePortal::HandlersEnd handlersEnd(portal);
    portal.on("/api/portal/lucky", [&, readsOfB](const LoopbackRequest& request) {
        if (auto ofB = readsOfB(request)) return *ofB;
        return FakePortal::json(200, json{{"ok", true}, {"lucky", luckyState}}.dump());
    });
    portal.on("/api/portal/horse", [readsOfB](const LoopbackRequest& request) {
        if (auto ofB = readsOfB(request)) return *ofB;
        return FakePortal::failure(404, "没有马");
    });
    struct Case {
        const char* name;
        const char* path;
        json answer;  // A's success
        std::function<platform::Task<void>(AppModel&)> press;
    };
    const Case cases[] = {
        {"the wheel", "/api/portal/lucky/spin",
         json{{"ok", true},
              {"lucky", luckyState},
              {"result", {{"requestKey", "k"}, {"spinCount", 1}, {"silverGain", 900}}},
              {"message", "甲抽中了 900 银元"}},
         [](AppModel& m) { return m.spinLucky(1); }},
        {"the horse", "/api/portal/horse/action",
         json{{"ok", true}, {"horse", {{"balance", 900}, {"profile", {{"horse_name", "甲的赤兔"}}}}}},
         [](AppModel& m) { return m.horseAction("feed", "苜蓿"); }},
        {"a table", "/api/portal/tenhalf/start",
         json{{"ok", true}, {"game", {{"active", true}, {"selfJoined", true}, {"selectedTableId", 7}}}},
         [](AppModel& m) -> platform::Task<void> {
             co_await m.startOrJoinTable(PortalGameKind::tenhalf, "start", 100, 0);
         }},
    };
    for (const Case& c : cases) {
        for (const bool endedSession : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (endedSession ? ", the 401 of A's ended session" : ", A's success"));
            gate = std::make_shared<LoopbackGate>();
            portal.clearLog();
            portal.on(c.path, [answer = c.answer, endedSession, held = gate](const LoopbackRequest&) {
                held->waitOpen(std::chrono::seconds(30));
                if (endedSession) return FakePortal::failure(401, "登录已过期，请重新登录", "portal_auth_required");
                return FakePortal::json(200, answer.dump());
            });
            model.reset();
            makeModel();
            signIn(memberA);
            if (std::string(c.name) == "the wheel") run(model->refreshLucky());

            auto press = platform::spawn(executor, c.press(*model));
            ASSERT_TRUE(received(c.path, 1));
            run(model->logout());
            signIn(memberB);
            // B's wheel and horse load at once, not held back by A's request.
            run(model->refreshLucky());
            run(model->refreshHorse());
            ASSERT_TRUE(model->lucky.get()) << "B's wheel was not read";
            ASSERT_TRUE(model->horse.get()) << "B's horse was not read";
            gate->open();
            ASSERT_TRUE(executor.runUntil([&] { return press.isFinished(); }, std::chrono::seconds(30)));

            EXPECT_EQ(model->phase.get(), AppPhase::authenticated);
            ASSERT_TRUE(model->profile.get());
            EXPECT_EQ(model->profile.get()->account.id, memberB.id);
            EXPECT_NE(run(client->cookieHeader(portal.baseURL())).value_or("").find(memberB.session), std::string::npos)
                << "B's session is no longer the one sent";
            EXPECT_EQ(model->errorMessage.get(), std::nullopt);
            EXPECT_EQ(model->noticeMessage.get(), std::optional<std::string>("登录成功"));
            ASSERT_TRUE(model->lucky.get());
            EXPECT_EQ(model->lucky.get()->maxSpins, 20) << "B's wheel is A's";
            EXPECT_FALSE(model->lucky.get()->lastResult) << "B's wheel shows A's result";
            EXPECT_EQ(model->luckyError.get(), std::nullopt);
            ASSERT_TRUE(model->horse.get());
            EXPECT_EQ(model->horse.get()->horse.name, "乙的白马") << "B's horse is A's";
            EXPECT_EQ(model->horseError.get(), std::nullopt);
            EXPECT_FALSE(model->gameLobby.get().contains(PortalGameKind::tenhalf)) << "B's table is A's";
            EXPECT_FALSE(model->luckyBusy.get());
            EXPECT_FALSE(model->horseBusy.get());
            EXPECT_FALSE(model->gameActionBusy.get());
            for (const auto& request : portal.requestsFor(c.path))
                EXPECT_EQ(memberOf(request), &memberA) << "sent again under B's session";
        }
    }
}

// A's lobby message, picture or "/red" command, answered after B's sign-in with the refusal of A's
// ended session, a failure or A's success: B stays signed in, sees no error line or notice of A's,
// keeps B's own draft, and B's own message went while A's was still on its way.
TEST_F(SignOutInFlight, AChatSendOfTheMemberWhoLeftIsAnsweredIntoNothing) {
    enum class Answer { endedSession, failure, success };
    struct Case {
        const char* name;
        const char* path;
        std::function<platform::Task<void>(AppModel&)> press;
    };
    const Case cases[] = {
        {"a message", "/api/portal/chat/messages",
         [](AppModel& m) {
             m.chatDraft = std::string("甲的消息");
             return m.sendChatDraft();
         }},
        {"a picture", "/api/portal/chat/messages",
         [](AppModel& m) -> platform::Task<void> {
             // A named value: a temporary among the awaited call's arguments was destroyed twice here (GCC 12).
             ChatOutgoingMedia media{"[图片:0123456789abcdef0123456789abcdef]", "K-A-1", std::nullopt};
             co_await m.sendChatMedia(media);
         }},
        {"a red packet", "/api/portal/red-packets/create",
         [](AppModel& m) {
             m.chatDraft = std::string("/red 1000 5 恭喜发财");
             return m.sendChatDraft();
         }},
    };
    const json emptyRoom = {{"ok", true},
                            {"chat", {{"messages", json::array()}, {"lastMessageId", 0}, {"hasMore", false}}}};
    // The handlers read this test's locals: they end before those do.
    const FakePortal::HandlersEnd handlersEnd(portal);
    for (const Case& c : cases) {
        for (const Answer answer : {Answer::endedSession, Answer::failure, Answer::success}) {
            SCOPED_TRACE(std::string(c.name) + " " + std::to_string(static_cast<int>(answer)));
            gate = std::make_shared<LoopbackGate>();
            portal.clearLog();
            portal.on(c.path, [&, answer, held = gate](const LoopbackRequest& request) {
                if (request.method != "POST") return FakePortal::json(200, emptyRoom.dump());
                if (memberOf(request) != &memberA) return FakePortal::json(200, emptyRoom.dump());
                held->waitOpen(std::chrono::seconds(30));
                switch (answer) {
                    case Answer::endedSession:
                        return FakePortal::failure(401, "登录已过期，请重新登录", "portal_auth_required");
                    case Answer::failure: return FakePortal::failure(409, "甲的消息发送失败");
                    case Answer::success: break;
                }
                if (std::string(c.path) == "/api/portal/red-packets/create")
                    return FakePortal::json(200, R"({"ok":true,"code":"ok","message":"甲的红包已发出"})");
                return FakePortal::json(200, emptyRoom.dump());
            });
            if (std::string(c.path) != "/api/portal/chat/messages")
                portal.on("/api/portal/chat/messages",
                          [&](const LoopbackRequest&) { return FakePortal::json(200, emptyRoom.dump()); });
            model.reset();
            makeModel();
            signIn(memberA);

            auto press = platform::spawn(executor, c.press(*model));
            ASSERT_TRUE(received(c.path, 1));
            run(model->logout());
            signIn(memberB);
            // B's own message goes while A's is still on its way.
            model->chatDraft = std::string("乙的消息");
            run(model->sendChatDraft());
            model->chatDraft = std::string("乙的草稿");
            gate->open();
            ASSERT_TRUE(executor.runUntil([&] { return press.isFinished(); }, std::chrono::seconds(30)));

            EXPECT_EQ(model->phase.get(), AppPhase::authenticated);
            ASSERT_TRUE(model->profile.get());
            EXPECT_EQ(model->profile.get()->account.id, memberB.id);
            EXPECT_NE(run(client->cookieHeader(portal.baseURL())).value_or("").find(memberB.session), std::string::npos)
                << "B's session is no longer the one sent";
            EXPECT_EQ(model->errorMessage.get(), std::nullopt);
            EXPECT_EQ(model->noticeMessage.get(), std::optional<std::string>("登录成功"));
            EXPECT_EQ(model->chatDraft.get(), "乙的草稿");
            EXPECT_FALSE(model->chatSending.get());
            bool sentByB = false;
            for (const auto& request : portal.requestsFor("/api/portal/chat/messages"))
                if (request.method == "POST" && memberOf(request) == &memberB &&
                    json::parse(request.body, nullptr, false).value("text", std::string()) == "乙的消息")
                    sentByB = true;
            EXPECT_TRUE(sentByB) << "B's message was held back by A's";
        }
    }
}

// A's load of a card game (or of the whole lobby) still on its way when B signs in: B's own load
// is not joined to it but goes at once, shows B's table, and A's late answer leaves it and B's
// flags alone.
TEST_F(SignOutInFlight, AGameLoadOfTheMemberWhoLeftHoldsBackNoLoadOfTheNext) {
    portal.on("/api/portal/tenhalf", [this, held = gate](const LoopbackRequest& request) {
        const bool fromA = memberOf(request) == &memberA;
        if (fromA) held->waitOpen(std::chrono::seconds(30));
        return FakePortal::json(200, json{{"ok", true}, {"game", {{"roundId", fromA ? 3 : 8}}}}.dump());
    });
    for (const bool wholeLobby : {false, true}) {
        SCOPED_TRACE(wholeLobby ? "the lobby" : "one game");
        gate->close();
        portal.clearLog();
        model.reset();
        makeModel();
        signIn(memberA);
        auto loadOfA = platform::spawn(executor, wholeLobby ? model->refreshGameLobby()
                                                            : model->refreshGame(PortalGameKind::tenhalf));
        ASSERT_TRUE(received("/api/portal/tenhalf", 1));
        run(model->logout());
        signIn(memberB);

        auto loadOfB = platform::spawn(executor, wholeLobby ? model->refreshGameLobby()
                                                            : model->refreshGame(PortalGameKind::tenhalf));
        ASSERT_TRUE(executor.runUntil([&] { return loadOfB.isFinished(); }, std::chrono::seconds(10)))
            << "B's load waited for A's";
        ASSERT_TRUE(model->gameLobby.get().contains(PortalGameKind::tenhalf));
        EXPECT_EQ(model->gameLobby.get().at(PortalGameKind::tenhalf).roundID, 8);
        EXPECT_TRUE(model->gameLoading.get().empty());
        EXPECT_FALSE(model->gameLobbyBusy.get());

        gate->open();
        ASSERT_TRUE(executor.runUntil([&] { return loadOfA.isFinished(); }, std::chrono::seconds(30)));
        EXPECT_EQ(model->gameLobby.get().at(PortalGameKind::tenhalf).roundID, 8);
        EXPECT_TRUE(model->gameLoading.get().empty());
        EXPECT_FALSE(model->gameLobbyBusy.get());
        EXPECT_EQ(model->errorMessage.get(), std::nullopt);
        // And the next load of B's goes as usual.
        run(model->refreshGame(PortalGameKind::tenhalf));
        EXPECT_EQ(portal.requestsFor("/api/portal/tenhalf").size(), 3u);
    }
}

// A's start of a table still on its way when B signs in: B's table buttons are not held by it
// (the busy flag is down), B's own start goes at once, and A's late answer takes down neither B's
// busy flag nor the request gate while B's start is still on its way.
TEST_F(SignOutInFlight, ATableActionOfTheMemberWhoLeftHoldsBackNoActionOfTheNext) {
    auto gateOfB = std::make_shared<LoopbackGate>();
    struct OpenAtEnd {  // a failed step leaves no answer of B's held either
        std::shared_ptr<LoopbackGate> held;
        ~OpenAtEnd() { held->open(); }
    } openAtEnd{gateOfB};
    portal.on("/api/portal/tenhalf/start", [this, heldA = gate, heldB = gateOfB](const LoopbackRequest& request) {
        const bool fromA = memberOf(request) == &memberA;
        (fromA ? heldA : heldB)->waitOpen(std::chrono::seconds(30));
        return FakePortal::json(
            200,
            json{{"ok", true}, {"game", {{"active", true}, {"selfJoined", true}, {"roundId", fromA ? 3 : 8}}}}.dump());
    });
    portal.on("/api/portal/tenhalf", [](const LoopbackRequest&) {
        return FakePortal::json(200, json{{"ok", true}, {"game", {{"roundId", 1}}}}.dump());
    });
    makeModel();
    signIn(memberA);
    auto startOfA = platform::spawn(executor, model->startOrJoinTable(PortalGameKind::tenhalf, "start", 100, 0));
    ASSERT_TRUE(received("/api/portal/tenhalf/start", 1));
    ASSERT_TRUE(model->gameActionBusy.get());
    run(model->logout());
    signIn(memberB);
    ASSERT_FALSE(model->gameActionBusy.get()) << "B's table buttons are held by A's start";

    auto startOfB = platform::spawn(executor, model->startOrJoinTable(PortalGameKind::tenhalf, "start", 200, 0));
    ASSERT_TRUE(received("/api/portal/tenhalf/start", 2)) << "B's start waited for A's";
    EXPECT_EQ(memberOf(portal.requestsFor("/api/portal/tenhalf/start").back()), &memberB);
    EXPECT_TRUE(model->gameActionBusy.get());

    gate->open();
    ASSERT_TRUE(executor.runUntil([&] { return startOfA.isFinished(); }, std::chrono::seconds(30)));
    EXPECT_FALSE(startOfA.result());
    EXPECT_TRUE(model->gameActionBusy.get()) << "A's end took down B's busy flag";
    EXPECT_TRUE(model->gameRequestInFlight) << "A's end opened the request gate under B's start";
    EXPECT_FALSE(model->gameLobby.get().contains(PortalGameKind::tenhalf)) << "B's table is A's";

    gateOfB->open();
    ASSERT_TRUE(executor.runUntil([&] { return startOfB.isFinished(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(startOfB.result());
    EXPECT_FALSE(model->gameActionBusy.get());
    EXPECT_FALSE(model->gameRequestInFlight);
    ASSERT_TRUE(model->gameLobby.get().contains(PortalGameKind::tenhalf));
    EXPECT_EQ(model->gameLobby.get().at(PortalGameKind::tenhalf).roundID, 8);
    EXPECT_EQ(model->errorMessage.get(), std::nullopt);
    EXPECT_EQ(model->noticeMessage.get(), std::optional<std::string>("牌桌创建成功"));
    EXPECT_EQ(model->profile.get()->account.id, memberB.id);
}

// A's start of a table still waiting at the request gate (behind A's load of the game) when A
// signs out and B signs in: it is dropped, not sent under B's session once the gate opens.
TEST_F(SignOutInFlight, ATableActionOfTheMemberWhoLeftWaitingAtTheGateIsNotSentForTheNext) {
    portal.on("/api/portal/tenhalf", [this, held = gate](const LoopbackRequest& request) {
        if (memberOf(request) == &memberA) held->waitOpen(std::chrono::seconds(30));
        return FakePortal::json(200, json{{"ok", true}, {"game", {{"roundId", 1}}}}.dump());
    });
    portal.on("/api/portal/tenhalf/start", [](const LoopbackRequest&) {
        return FakePortal::json(200, json{{"ok", true}, {"game", {{"active", true}, {"roundId", 5}}}}.dump());
    });
    makeModel();
    signIn(memberA);
    auto loadOfA = platform::spawn(executor, model->refreshGame(PortalGameKind::tenhalf));
    ASSERT_TRUE(received("/api/portal/tenhalf", 1));
    auto startOfA = platform::spawn(executor, model->startOrJoinTable(PortalGameKind::tenhalf, "start", 100, 0));
    ASSERT_TRUE(executor.runUntil([&] { return model->gameGateWaiters == 1; }));
    run(model->logout());
    signIn(memberB);

    clock.advance(std::chrono::milliseconds(50));  // the gate's next look
    ASSERT_TRUE(executor.runUntil([&] { return startOfA.isFinished(); }, std::chrono::seconds(10)));
    EXPECT_FALSE(startOfA.result());
    EXPECT_TRUE(portal.requestsFor("/api/portal/tenhalf/start").empty()) << "A's start went under B's session";
    EXPECT_FALSE(model->gameLobby.get().contains(PortalGameKind::tenhalf));
    EXPECT_EQ(model->noticeMessage.get(), std::optional<std::string>("登录成功"));
    EXPECT_FALSE(model->gameActionBusy.get());
    EXPECT_EQ(model->gameGateWaiters, 0);

    gate->open();
    ASSERT_TRUE(executor.runUntil([&] { return loadOfA.isFinished(); }, std::chrono::seconds(30)));
    // B's own start goes as usual.
    EXPECT_TRUE(run(model->startOrJoinTable(PortalGameKind::tenhalf, "start", 100, 0)));
    ASSERT_EQ(portal.requestsFor("/api/portal/tenhalf/start").size(), 1u);
    EXPECT_EQ(memberOf(portal.requestsFor("/api/portal/tenhalf/start").front()), &memberB);
}

}  // namespace sign_out_in_flight_tests

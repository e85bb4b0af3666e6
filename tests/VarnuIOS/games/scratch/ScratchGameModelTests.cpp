// The scratch card against the fake portal: what the call sends (and refuses to send), the checks
// of the reply (hostile and odd shapes), and the model's guards, the re-read after a failed or lost
// action that blocks actions until a read succeeds, and the generation that voids late answers.
#include "tests/VarnuIOS/portal/PortalTestSupport.h"

#include <atomic>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/DecodingError.h"
#include "VarnuIOS/games/scratch/ScratchGameModel.h"
#include "VarnuIOS/portal/PortalError.h"
#include "VarnuIOS/portal/ScratchServing.h"

namespace scratch_game_model_tests {

using namespace varnu;
using namespace varnu::testing;
using platform::JSON;

namespace {

// The scripted replies and the look-ups in the request log share this path, so a log search finds
// just the scratch calls.
constexpr const char* path = "/api/portal/scratch";

// Builds nine cells at positions 1 to 9 with the first `opened` of them opened. An opened cell p
// has prize 100p and net 100p - 100, so cell 1 nets 0 and cell 4 nets 300. Unopened cells lack
// both keys altogether, which is a shape the reply checks must accept.
JSON cellsJSON(int opened) {
    JSON cells = JSON::array();
    for (int p = 1; p <= 9; ++p) {
        JSON cell = {{"position", p}, {"opened", p <= opened}};
        if (p <= opened) {
            cell["prize"] = 100 * p;
            cell["net"] = 100 * p - 100;
        }
        cells.push_back(cell);
    }
    return cells;
}

// The status isn't derived from `opened`, so a caller wanting a finished card has to pass both
// "completed" and 9.
JSON cardJSON(std::int64_t id, const std::string& status, int opened) {
    return {{"id", id}, {"status", status}, {"expiresAt", 1.9e12}, {"cells", cellsJSON(opened)}};
}

// Without a notice the key is left out of the envelope rather than sent as null.
std::string reply(const JSON& scratch, std::optional<std::string> notice = std::nullopt) {
    JSON envelope = {{"ok", true}, {"scratch", scratch}};
    if (notice) envelope["notice"] = *notice;
    return envelope.dump();
}

std::string cardReply(std::int64_t id, const std::string& status, int opened,
                      std::optional<std::string> notice = std::nullopt) {
    return reply({{"cost", 100}, {"idleSeconds", 30}, {"card", cardJSON(id, status, opened)}}, std::move(notice));
}

// The model holds no service of its own here: each load or perform is handed one, so a test can
// call the service directly or go through the model against the same portal.
class ScratchGame : public PortalClientTest {
protected:
    void SetUp() override {
        PortalClientTest::SetUp();
        // The client moves into a shared pointer because the service takes a shared one.
        client = std::shared_ptr<PortalClient>(makeClient(portal).release());
        service = std::make_shared<PortalScratchService>(client);
    }
    // Runs a model operation on the main executor to its end.
    void drive(platform::Task<void> task) {
        // The task runs on the main executor, which this thread pumps until the handle finishes;
        // 20 seconds is the bound for a request that never ends. A failed ASSERT leaves only this
        // helper, so the calling test still runs on.
        auto handle = platform::spawn(platform::mainExecutor(), std::move(task));
        ASSERT_TRUE(platform::mainExecutor().runUntil([&] { return handle.isFinished(); }, std::chrono::seconds(20)));
    }
    // Lists the requests in the order of the portal's log. A GET has no body to parse and stands
    // as the plain string "GET"; the others are compared as parsed JSON, so key order doesn't
    // matter.
    std::vector<JSON> bodies() {
        std::vector<JSON> out;
        for (const auto& r : portal.requestsFor(path))
            out.push_back(r.method == "GET" ? JSON("GET") : JSON::parse(r.body));
        return out;
    }
    std::shared_ptr<PortalClient> client;
    std::shared_ptr<ScratchServing> service;
    ScratchGameModel model;
};

}  // namespace

TEST_F(ScratchGame, CallSendsWhatTheActionTakesAndRefusesBadOnesUnsent) {
    portal.on(path, [](const LoopbackRequest&) { return FakePortal::json(200, cardReply(5, "open", 0)); });
    runTask(service->scratch(std::string("reveal"), 5, 9));
    runTask(service->scratch(std::string("start"), 5, std::nullopt));
    runTask(service->scratch(std::string("all"), 5, std::nullopt));
    auto read = runTask(service->scratch(std::nullopt, std::nullopt, std::nullopt));
    EXPECT_EQ(read.snapshot.card->id, 5);
    // The card id 5 given with "start" must not reach the body, while "all" carries it. A call
    // without an action becomes a GET.
    EXPECT_EQ(bodies(), (std::vector<JSON>{JSON::parse(R"({"action":"reveal","cardId":5,"position":9})"),
                                           JSON::parse(R"({"action":"start"})"),
                                           JSON::parse(R"({"action":"all","cardId":5})"), JSON("GET")}));
    // Clearing the log lets the emptiness check at the end count the refused calls alone.
    portal.clearLog();
    // Positions run from 1 to 9, so 0 and 10 are the nearest values outside. "reveal" also needs
    // some position, and "open" is not an action even though its position is valid.
    const std::pair<std::string, std::optional<int>> refused[] = {{"reveal", 0},
                                                                  {"reveal", 10},
                                                                  {"reveal", std::nullopt},
                                                                  {"open", 1}};
    for (const auto& [action, position] : refused)
        EXPECT_THROW(runTask(service->scratch(action, 5, position)), PortalError) << action;
    EXPECT_TRUE(portal.requestsFor(path).empty());
}

TEST_F(ScratchGame, ReplyChecksRejectOddShapes) {
    JSON good = {{"cost", 100}, {"idleSeconds", 30}, {"card", cardJSON(5, "open", 2)}};
    // Each case changes a copy of one valid reply, so a rejection can be traced to that single
    // change and the cases don't affect one another.
    auto with = [&](auto change) {
        JSON copy = good;
        change(copy);
        return JSON{{"ok", true}, {"scratch", copy}};
    };
    struct Case {
        const char* name;
        JSON envelope;
    };
    // These replies break a rule of the content and end in PortalError. The repeated position
    // keeps nine cells but turns 9 into a second 1, so counting cells is not enough; the missing
    // net is taken from cell 1, which is opened because the sample has two opened cells.
    const Case invalid[] = {
        {"no scratch", JSON{{"ok", true}}},
        {"scratch not an object", JSON{{"ok", true}, {"scratch", JSON::array()}}},
        {"cost 0", with([](JSON& s) { s["cost"] = 0; })},
        {"idle 0 without a card", with([](JSON& s) { s["idleSeconds"] = 0, s.erase("card"); })},
        {"card id 0", with([](JSON& s) { s["card"]["id"] = 0; })},
        {"status expired", with([](JSON& s) { s["card"]["status"] = "expired"; })},
        {"eight cells", with([](JSON& s) { s["card"]["cells"].erase(8); })},
        {"ten cells", with([](JSON& s) { s["card"]["cells"].push_back(s["card"]["cells"][8]); })},
        {"repeated position", with([](JSON& s) { s["card"]["cells"][8]["position"] = 1; })},
        {"opened without net", with([](JSON& s) { s["card"]["cells"][0].erase("net"); })},
    };
    for (const auto& c : invalid) EXPECT_THROW(scratchResponse(c.envelope), PortalError) << c.name;
    // These values can't be read as the field's type at all, which is a DecodingError instead. For
    // example, 1LL << 40 is a fine 64-bit number but doesn't fit an int, and 1 is not accepted as
    // a boolean.
    const Case undecodable[] = {
        {"cost as text", with([](JSON& s) { s["cost"] = "100"; })},
        {"cost beyond 64 bits", with([](JSON& s) { s["cost"] = 1e30; })},
        {"idle beyond int", with([](JSON& s) { s["idleSeconds"] = 1LL << 40; })},
        {"missing status", with([](JSON& s) { s["card"].erase("status"); })},
        {"opened as 1", with([](JSON& s) { s["card"]["cells"][3]["opened"] = 1; })},
        {"position fractional", with([](JSON& s) { s["card"]["cells"][3]["position"] = 4.5; })},
    };
    for (const auto& c : undecodable) EXPECT_THROW(scratchResponse(c.envelope), platform::DecodingError) << c.name;
    // Accepted: no card, a null card, an unopened cell with or without a prize, a notice that is
    // not text.
    EXPECT_FALSE(scratchResponse(with([](JSON& s) { s.erase("card"); })).snapshot.card);
    EXPECT_FALSE(scratchResponse(with([](JSON& s) { s["card"] = nullptr; })).snapshot.card);
    // Index 5 is position 6, beyond the two opened cells, so this is a prize on an unopened cell.
    EXPECT_NO_THROW(scratchResponse(with([](JSON& s) { s["card"]["cells"][5]["prize"] = 7; })));
    // The empty change yields the valid reply as it is; the notice sits beside "scratch" in the
    // envelope, out of reach of `with`.
    JSON numberNotice = with([](JSON&) {});
    numberNotice["notice"] = 5;
    EXPECT_FALSE(scratchResponse(numberNotice).notice);
    // A corrupted reply of every truncation length is refused, never crashes.
    std::string text = cardReply(5, "open", 3);
    // The loop stops one short of the full text. Every prefix lacks the closing brace of the outer
    // object, so either the parser refuses it or the reply check has to.
    for (std::size_t n = 0; n < text.size(); ++n) {
        auto parsed = platform::parseJSON(std::string_view(text).substr(0, n));
        if (parsed) {
            EXPECT_ANY_THROW(scratchResponse(*parsed));
        }
    }
}

TEST_F(ScratchGame, DerivedFiguresOfACard) {
    auto card = scratchResponse(JSON::parse(cardReply(5, "open", 4))).snapshot.card;
    EXPECT_EQ(card->openedCount(), 4);
    EXPECT_EQ(card->unopenedCount(), 5);
    EXPECT_EQ(card->openedNet(), 0 + 100 + 200 + 300);
    // The running sum is already at the 64-bit maximum when the second cell adds 5, so it has to
    // stay there rather than wrap to a negative net.
    ScratchCard huge;
    huge.cells = {{1, true, 0, std::numeric_limits<std::int64_t>::max()}, {2, true, 0, 5}};
    EXPECT_EQ(huge.openedNet(), std::numeric_limits<std::int64_t>::max());
}

TEST_F(ScratchGame, GuardsIgnoreActionsTheCardRefuses) {
    // Nothing may be sent here; the request count further down covers this call as well.
    drive(model.perform("all", std::nullopt, service));  // no snapshot
    portal.script(path, {FakePortal::json(200, cardReply(5, "open", 4))});
    drive(model.load(service));
    ASSERT_TRUE(model.canOperate());
    drive(model.perform("start", std::nullopt, service));  // over an open card
    drive(model.perform("reveal", 4, service));            // already opened
    drive(model.perform("reveal", std::nullopt, service));
    drive(model.perform("scratch", 6, service));
    // The single request is the load. Four opened cells make position 4 the last one refused and 5
    // the first one allowed.
    EXPECT_EQ(portal.requestsFor(path).size(), 1u);
    portal.script(path, {FakePortal::json(200, cardReply(5, "open", 5, "好运"))});
    drive(model.perform("reveal", 5, service));
    EXPECT_EQ(bodies().back(), JSON::parse(R"({"action":"reveal","cardId":5,"position":5})"));
    EXPECT_EQ(model.snapshot.get()->card->openedCount(), 5);
    // A notice in a successful answer is shown on the same line as errors.
    EXPECT_EQ(model.error.get(), "好运");
    // A finished card takes a new start.
    portal.script(path, {FakePortal::json(200, cardReply(5, "completed", 9)),
                         FakePortal::json(200, cardReply(6, "open", 0))});
    drive(model.perform("all", std::nullopt, service));
    EXPECT_FALSE(model.error.get());  // a successful answer without a notice clears the line
    EXPECT_FALSE(model.canOperate());
    drive(model.perform("start", std::nullopt, service));
    EXPECT_EQ(bodies().back(), JSON::parse(R"({"action":"start"})"));
    EXPECT_EQ(model.snapshot.get()->card->id, 6);
}

TEST_F(ScratchGame, LostAnswerIsReReadBeforeAnythingElse) {
    portal.setClosesConnections(true);
    // The replies are used in order: the load, the reveal whose connection drops, then the re-read
    // that perform makes by itself. The last one shows one opened cell, as if the portal had
    // carried out the reveal before the answer was lost.
    portal.script(path, {FakePortal::json(200, cardReply(5, "open", 0)), FakePortal::hangUp(),
                         FakePortal::json(200, cardReply(5, "open", 1))});
    drive(model.load(service));
    drive(model.perform("reveal", 1, service));
    auto sent = portal.requestsFor(path);
    ASSERT_EQ(sent.size(), 3u);  // the action once (never resent), then the re-read
    EXPECT_EQ(sent[1].method, "POST");
    EXPECT_EQ(sent[2].method, "GET");
    EXPECT_FALSE(model.needsReconciliation.get());
    EXPECT_FALSE(model.busy.get());
    EXPECT_EQ(model.snapshot.get()->card->openedCount(), 1);
    ASSERT_TRUE(model.error.get());
    // rfind with position 0 can match only at the very start, so a result of 0 means "begins with
    // the prefix". The message stays although the re-read succeeded.
    EXPECT_EQ(model.error.get()->rfind(ScratchGameModel::unconfirmedPrefix, 0), 0u) << *model.error.get();
}

TEST_F(ScratchGame, FailedReReadBlocksActionsUntilAReadSucceeds) {
    // One load, then both the reveal and its re-read fail, with different messages so the check
    // below can tell which one is shown.
    portal.script(path, {FakePortal::json(200, cardReply(5, "open", 0)), FakePortal::failure(500, "刮奖服务繁忙"),
                         FakePortal::failure(502, "网关错误")});
    drive(model.load(service));
    drive(model.perform("reveal", 2, service));
    EXPECT_TRUE(model.needsReconciliation.get());
    EXPECT_FALSE(model.busy.get());
    // The user sees the failure of the action, not the 502 of the re-read.
    EXPECT_EQ(model.error.get(), std::string(ScratchGameModel::unverifiedPrefix) + "刮奖服务繁忙");
    EXPECT_FALSE(model.canOperate());
    drive(model.perform("reveal", 3, service));  // blocked: nothing sent
    // Load, reveal and failed re-read make three; a fourth would be the blocked reveal.
    EXPECT_EQ(portal.requestsFor(path).size(), 3u);
    portal.script(path, {FakePortal::json(200, cardReply(5, "open", 2))});
    drive(model.load(service));
    EXPECT_FALSE(model.needsReconciliation.get());
    EXPECT_TRUE(model.canOperate());
    EXPECT_FALSE(model.error.get());
}

TEST_F(ScratchGame, ResetVoidsTheAnswerInFlight) {
    portal.script(path, {FakePortal::json(200, cardReply(5, "open", 0))});
    drive(model.load(service));
    // The handler owns what it reads: the model may ask again after the test's end.
    auto arrived = std::make_shared<std::atomic<bool>>(false);
    // The handler holds its answer until the gate opens, which keeps the request in flight while
    // the test resets the model.
    auto gate = std::make_shared<std::atomic<bool>>(false);
    portal.on(path, [arrived, gate](const LoopbackRequest&) {
        *arrived = true;
        while (!*gate) std::this_thread::yield();
        return FakePortal::json(200, cardReply(5, "open", 1));
    });
    // Spawned by hand because drive would wait for the end, and the gate opens only after the
    // reset.
    auto handle = platform::spawn(platform::mainExecutor(), model.perform("reveal", 1, service));
    // Waiting for the arrival makes sure the reset hits a request already sent, not one still
    // queued.
    ASSERT_TRUE(platform::mainExecutor().runUntil([&] { return arrived->load(); }));
    EXPECT_TRUE(model.busy.get());
    model.reset();
    EXPECT_FALSE(model.busy.get());
    *gate = true;
    // The voided operation still runs to its end. Its answer has one opened cell, so a snapshot
    // that stays empty shows the answer was dropped.
    ASSERT_TRUE(platform::mainExecutor().runUntil([&] { return handle.isFinished(); }));
    EXPECT_FALSE(model.snapshot.get());
    EXPECT_FALSE(model.busy.get());
    // A read asked for while busy changes nothing, not even the message.
    model.busy = true;
    model.error = std::string("kept");
    // An accepted load that succeeds clears the message, as the re-read test shows, so "kept"
    // surviving means this one stopped at the busy guard.
    drive(model.load(service));
    EXPECT_EQ(model.error.get(), "kept");
}

}  // namespace scratch_game_model_tests

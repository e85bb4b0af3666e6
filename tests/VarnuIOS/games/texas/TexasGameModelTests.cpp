// The Texas model against the fake portal: the reply read into the table (cards, actions, blinds,
// clock offset, settled rounds), the action bubble worked out from two replies, the countdown, the
// poll loop with its leaderboard, and the action and emote posts: stored before they leave, resent
// only unchanged, cleared only by a confirmation or a definite refusal, kept across a restart.
#include "tests/VarnuIOS/portal/PortalTestSupport.h"

#include <atomic>
#include <condition_variable>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <regex>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/Concurrency/ManualClock.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "Platform/Foundation/DefaultLocale.h"
#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/games/texas/TexasGameModel.h"
#include "VarnuIOS/portal/PortalError.h"
#include "tests/support/core/JSONCorruption.h"
#include "tests/support/ui/FieldTells.h"

namespace texas_game_model_tests {

using namespace varnu;
using namespace varnu::testing;
using platform::JSON;

namespace {

// Handlers are registered under these paths and requests are counted by them. The leaderboard path
// begins with the table path, yet the two are counted apart: the loop test expects 31 requests for
// one and 2 for the other.
constexpr const char* tablePath = "/api/portal/texas";
constexpr const char* boardPath = "/api/portal/texas/leaderboards";
constexpr const char* actionPath = "/api/portal/texas/action";

// The model treats bet as what the seat has left: a fall from 1500 to 0 reads as all in for 1,500.
// extra is merged last, so it can add a field or replace one of the four set here.
JSON seat(int user, std::int64_t bet, bool current, JSON extra = JSON::object()) {
    JSON s = {{"userId", user}, {"name", "玩家" + std::to_string(user)}, {"bet", bet}, {"isCurrent", current}};
    s.update(extra);
    return s;
}

// A game is active unless extra says otherwise, because the merge comes after the defaults. The
// merge is shallow: a nested object in extra replaces the earlier one whole.
JSON game(std::int64_t round, std::string phase, JSON players, JSON extra = JSON::object()) {
    JSON g = {{"active", true}, {"roundId", round}, {"phase", phase}, {"players", std::move(players)}};
    g.update(extra);
    return g;
}

// top is merged beside game and not into it, since the outcome of a post is read from a result
// object at that level.
std::string reply(const JSON& game, JSON top = JSON::object()) {
    JSON r = {{"ok", true}, {"game", game}};
    r.update(top);
    return r.dump();
}

// Both parts are needed for an action to count as settled: processing is false and the message is
// not empty. The unconfirmed cases further down leave out one or the other.
std::string confirmed(const JSON& game, const std::string& text) {
    return reply(game, {{"result", {{"processing", false}, {"message", text}}}});
}

class TexasModel : public PortalClientTest {
protected:
    // The locale is fixed before the model is made, so the expected texts do not depend on the
    // setting of the machine that runs the tests.
    void SetUp() override {
        PortalClientTest::SetUp();
        platform::adoptDefaultLocale("zh_CN");
        client = std::shared_ptr<PortalClient>(makeClient(portal).release());
        model = fresh();
        model->attach(client, 123456);
    }
    // Another model over the same clock and the same defaults is what a restart looks like: memory
    // is gone, the store remains. The caller has to attach it before it can find a stored action;
    // apply works without that.
    std::shared_ptr<TexasGameModel> fresh() { return TexasGameModel::make({&clock, &defaults}); }
    // Turns the main executor until the task ends, since a task spawned there moves on only while
    // the executor runs. The manual clock is not advanced here, so a task that waits for a timer,
    // such as run, has to be spawned and stepped by hand.
    template <class T>
    T drive(platform::Task<T> task) {
        auto handle = platform::spawn(platform::mainExecutor(), std::move(task));
        EXPECT_TRUE(platform::mainExecutor().runUntil([&] { return handle.isFinished(); }, std::chrono::seconds(20)));
        if constexpr (!std::is_void_v<T>) return handle.result();
    }
    // The game is captured by value because the handler outlives this call and answers each later
    // poll.
    void serveTable(const JSON& g) {
        portal.on(tablePath, [g](const LoopbackRequest&) { return FakePortal::json(200, reply(g)); });
    }
    void serveAction(std::string body) {
        portal.on(actionPath, [body](const LoopbackRequest&) { return FakePortal::json(200, body); });
    }
    // Bodies come in the order the portal received them, since the last clearLog. Actions and
    // emotes are posted to the same path, so both show up here.
    std::vector<JSON> actionBodies() {
        std::vector<JSON> out;
        for (const auto& r : portal.requestsFor(actionPath)) out.push_back(JSON::parse(r.body));
        return out;
    }
    std::string key() const { return TexasGameModel::storageKeyFor(*client, 123456); }
    // Gives no value both for a missing entry and for one that cannot be decoded. Tests that must
    // know the entry is gone ask defaults.contains instead.
    std::optional<TexasPendingAction> stored(const std::string& at) {
        auto bytes = defaults.dataForKey(at);
        return bytes ? TexasPendingAction::decode(*bytes) : std::nullopt;
    }
    // Goes through text and back, so the model reads what a parser yields from a real body, but
    // without a request.
    void applyGame(const JSON& g) { model->apply(JSON::parse(reply(g))); }

    // The model is given the addresses of clock and defaults. Members are destroyed in reverse
    // order, so keeping these two above the model lets them outlive the fixture's hold on it.
    platform::ManualClock clock;
    platform::UserDefaults defaults{""};
    std::shared_ptr<PortalClient> client;
    std::shared_ptr<TexasGameModel> model;
};

}  // namespace

TEST_F(TexasModel, AReplyGivesTheBoardTheOfferedActionsTheBlindsAndTheSettledRounds) {
    // Good and bad entries are mixed on purpose. The plain string among the cards, the action
    // without a label and the action whose key is a number are dropped one by one, and their
    // neighbours are kept.
    JSON g = game(
        42, "翻牌", JSON::array({seat(9, 900, true)}),
        {{"communityCards",
          {{{"id", "c1"}, {"rank", "A"}, {"suit", "spade"}, {"symbol", "♠"}},
           {{"rank", "K"}, {"symbol", "♥"}, {"color", "red"}},
           "not a card"}},
         {"actions",
          {{{"key", "call"}, {"label", "跟注 200"}},
           {{"key", "fold"}},
           {{"key", 3}, {"label", "x"}},
           {{"key", "raise:pot"}, {"label", "满池 1,200"}}}},
         {"rulesText", "两张底牌"},
         {"smallBlind", 50.7},
         {"bigBlind", 100},
         {"serverTimeMs", 1767225605000},
         {"history",
          {{{"id", "41"}, {"title", "#41"}, {"summary", "赢 300"}, {"details", {"a", "b"}}, {"participated", true}},
           {{"summary", "输"}, {"details", {"a", 1}}}}}});
    applyGame(g);
    ASSERT_TRUE(model->snapshot.get());
    EXPECT_EQ(model->snapshot.get()->roundID, 42);
    ASSERT_EQ(model->communityCards.get().size(), 2u);
    EXPECT_EQ(model->communityCards.get()[0], (PortalGameCard{"c1", "A", "spade", "♠", "black", true}));
    // A card without an id is named after its place in the list, here 1, and a missing suit stays
    // empty. The first card gave no colour and got black for its spade.
    EXPECT_EQ(model->communityCards.get()[1], (PortalGameCard{"1", "K", "", "♥", "red", true}));
    EXPECT_EQ(model->actions.get(), (std::vector<TexasAction>{{"call", "跟注 200"}, {"raise:pot", "满池 1,200"}}));
    EXPECT_EQ(model->rules.get(), "两张底牌");
    // A fractional blind is cut and not rounded: 50.7 shows as 50.
    EXPECT_EQ(model->blinds.get(), "小盲 50 · 大盲 100");
    // The manual clock starts at 2026-01-01T00:00:00Z = 1767225600000 ms.
    EXPECT_EQ(model->clockOffset, 5000);
    ASSERT_EQ(model->history.get().size(), 2u);
    EXPECT_EQ(model->history.get()[0], (PortalGameHistoryEntry{"41", "#41", "赢 300", {"a", "b"}, true}));
    // Taken as a copy because the next reply replaces the history. The missing title gets a
    // default, and the details are dropped whole since one of their two items is not text.
    const PortalGameHistoryEntry second = model->history.get()[1];
    EXPECT_EQ(second.title, "德州结算");
    EXPECT_TRUE(second.details.empty());
    EXPECT_FALSE(second.participated);

    // A reply without blinds or server time: 0 for each blind, the clock offset stays; a round
    // without an id keeps the same id from poll to poll.
    JSON later = g;
    later.erase("smallBlind");
    later.erase("bigBlind");
    later.erase("serverTimeMs");
    applyGame(later);
    EXPECT_EQ(model->blinds.get(), "小盲 0 · 大盲 0");
    EXPECT_EQ(model->clockOffset, 5000);
    EXPECT_EQ(model->history.get()[1].id, second.id);
    // The made-up id must differ from the ids of other rounds as well as stay the same between
    // polls, or two rows of the list would be taken for one.
    EXPECT_NE(second.id, model->history.get()[0].id);
}

// The table is asked for every second and mostly answers as before: only a field whose value
// changed tells its screens, which are otherwise made again for nothing.
TEST_F(TexasModel, APollThatBringsWhatTheLastOneBroughtTellsNoField) {
    const JSON g = game(42, "翻牌", JSON::array({seat(9, 900, true), seat(10, 900, false)}),
                        {{"communityCards", {{{"id", "c1"}, {"rank", "A"}, {"suit", "spade"}}}},
                         {"actions", {{{"key", "call"}, {"label", "跟注 200"}}}},
                         {"rulesText", "两张底牌"},
                         {"smallBlind", 50},
                         {"bigBlind", 100},
                         {"deadlineAtMs", 1767225630000},
                         {"history", {{{"id", "41"}, {"title", "#41"}, {"summary", "赢 300"}}}}});
    applyGame(g);
    // Run before the watching starts, so the countdown already stands at 30 and a second run with
    // the same deadline has nothing to tell.
    model->updateCountdown();
    FieldTells tells;
    tells.watch("snapshot", model->snapshot);
    tells.watch("communityCards", model->communityCards);
    tells.watch("actions", model->actions);
    tells.watch("history", model->history);
    tells.watch("rules", model->rules);
    tells.watch("blinds", model->blinds);
    tells.watch("actionBubblePlayerID", model->actionBubblePlayerID);
    tells.watch("actionBubbleText", model->actionBubbleText);
    tells.watch("remainingSeconds", model->remainingSeconds);

    applyGame(g);
    model->updateCountdown();
    EXPECT_TRUE(tells.counts().empty()) << "told: " << ::testing::PrintToString(tells.counts());

    // A change tells the fields it changes, and those alone.
    JSON raised = g;
    // The blinds and the cards have fields of their own, and the counts below show that changing
    // them does not tell the snapshot.
    raised["bigBlind"] = 200;
    raised["communityCards"].push_back({{"id", "c2"}, {"rank", "K"}, {"suit", "heart"}});
    applyGame(raised);
    EXPECT_EQ(tells.counts(), (std::map<std::string, int>{{"blinds", 1}, {"communityCards", 1}}));
    EXPECT_EQ(model->blinds.get(), "小盲 50 · 大盲 200");
    EXPECT_EQ(model->communityCards.get().size(), 2u);
    // The deadline is part of the snapshot, so moving it by 10 s tells the snapshot at once. The
    // seconds change only when updateCountdown runs after it, from 30 to 40.
    raised["deadlineAtMs"] = 1767225640000;
    applyGame(raised);
    model->updateCountdown();
    EXPECT_EQ(tells.counts().at("snapshot"), 1);
    EXPECT_EQ(tells.counts().at("remainingSeconds"), 1);
    EXPECT_EQ(model->remainingSeconds.get(), 40);
}

TEST_F(TexasModel, StreetBetsComeFromStreetBetOrTheFirstNumberOfTheTotal) {
    struct Case {
        JSON seat;
        std::int64_t bet;
    };
    // A streetBet that is present settles the matter even when it has the wrong type: the text
    // "300" gives 0 and the total of 500 is not consulted. Without it the first number in total
    // counts, so "下注 2 / 300" gives 2, and a number too long for 64 bits gives 0.
    const Case cases[] = {
        {{{"userId", 1}, {"streetBet", 200}}, 200},
        {{{"userId", 1}, {"streetBet", 12.9}}, 12},
        {{{"userId", 1}, {"streetBet", "300"}, {"total", "500"}}, 0},
        {{{"userId", 1}, {"total", "下注 2 / 300"}}, 2},
        {{{"userId", 1}, {"total", "本轮 1,200 银元"}}, 1200},  // a grouped amount is one number
        {{{"userId", 1}, {"total", "1,"}}, 1},
        {{{"userId", 1}, {"total", "无"}}, 0},
        {{{"userId", 1}, {"total", "99999999999999999999"}}, 0},
        {{{"userId", 1}}, 0},
    };
    for (const auto& c : cases) {
        auto [id, bet] = TexasGameModel::streetBet(c.seat, 3);
        // The id joins the user and the seat's index, here user 1 at index 3.
        EXPECT_EQ(id, "player-1-3");
        EXPECT_EQ(bet, c.bet) << c.seat.dump();
    }
}

TEST_F(TexasModel, TheBubbleNamesTheMoveOfTheSeatThatHadTheTurn) {
    struct Case {
        const char* name;
        JSON before;  // seat 1 before (it has the turn); seat 2 stays
        JSON after;
        std::int64_t otherStreetBet;
        std::optional<std::string> bubble;  // none: no bubble from this change
    };
    // The amount in a bubble is what the seat's stack lost: 900 to 700 is 200. Whether that is a
    // raise or a call depends on the other seat: a street bet of 200 is a raise over 100 and a
    // call against 200. An empty stack means all in, an unchanged one a check, and a fold outranks
    // the figures.
    const Case cases[] = {
        {"raise above every street bet", seat(1, 900, true, {{"streetBet", 0}}),
         seat(1, 700, false, {{"streetBet", 200}}), 100, "加注 200"},
        {"call of a street bet as high", seat(1, 900, true, {{"streetBet", 0}}),
         seat(1, 700, false, {{"streetBet", 200}}), 200, "跟注 200"},
        {"all in, grouped", seat(1, 1500, true), seat(1, 0, false), 0, "全下 1,500"},
        {"all in by status alone", seat(1, 800, true), seat(1, 800, false, {{"status", "全下"}}), 0, "全下"},
        {"check", seat(1, 800, true), seat(1, 800, false), 0, "过牌"},
        {"fold whatever the figures", seat(1, 800, true), seat(1, 600, false, {{"folded", true}}), 0, "弃牌"},
        {"out of the hand", seat(1, 800, true), seat(1, 800, true, {{"alive", false}}), 0, "弃牌"},
        {"still thinking", seat(1, 800, true), seat(1, 800, true), 0, std::nullopt},
        // A hostile stack: the fall past the 64-bit range is the most there is, never a check.
        {"a stack from the top of the range to below nothing", seat(1, std::numeric_limits<std::int64_t>::max(), true),
         seat(1, -5, false), 0, "跟注 9,223,372,036,854,775,807"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A model kept from the previous case would hold its last reply and its bubble, and the
        // first reply here would be compared with them.
        model = fresh();
        // Seat 2 is identical in both replies, so the bubble can come only from what seat 1 did.
        applyGame(game(7, "翻牌", JSON::array({c.before, seat(2, 500, false, {{"streetBet", c.otherStreetBet}})})));
        EXPECT_FALSE(model->actionBubblePlayerID.get());  // the first reply never shows one
        applyGame(game(7, "翻牌", JSON::array({c.after, seat(2, 500, false, {{"streetBet", c.otherStreetBet}})})));
        if (c.bubble) {
            EXPECT_EQ(model->actionBubblePlayerID.get(), std::optional<std::string>("player-1-0"));
            EXPECT_EQ(model->actionBubbleText.get(), *c.bubble);
        } else {
            EXPECT_FALSE(model->actionBubblePlayerID.get());
        }
    }
    // A bubble stays while nobody moves, goes with a new round, and none comes from the sign-up.
    model = fresh();
    applyGame(game(7, "翻牌", JSON::array({seat(1, 800, true), seat(2, 500, false)})));
    // Seat 1 passes the turn with its stack unchanged, which is a check. The next reply repeats
    // this one, and the bubble has to survive it.
    applyGame(game(7, "翻牌", JSON::array({seat(1, 800, false), seat(2, 500, true)})));
    applyGame(game(7, "翻牌", JSON::array({seat(1, 800, false), seat(2, 500, true)})));
    EXPECT_EQ(model->actionBubbleText.get(), "过牌");
    applyGame(game(8, "报名中", JSON::array({seat(1, 800, true), seat(2, 500, false)})));
    EXPECT_FALSE(model->actionBubblePlayerID.get());
    // Seat 1 had the turn and its stack falls from 800 to 0, which would read as all in during
    // play. The reply before it was still the sign-up, so the change is not a move.
    applyGame(game(8, "翻牌", JSON::array({seat(1, 0, false), seat(2, 500, true)})));
    EXPECT_FALSE(model->actionBubblePlayerID.get());
}

TEST_F(TexasModel, TheCountdownReadsTheDeadlineOnTheServersClock) {
    model->updateCountdown();
    EXPECT_EQ(model->remainingSeconds.get(), 0);  // no snapshot yet
    // Equal to the manual clock's starting time, as the model reads the clock and not this number.
    const std::int64_t deviceNow = 1767225600000;
    // Seconds are rounded down: 999 ms gives 0 and 1999 ms gives 1. A deadline 5 s in the past
    // must give 0 and not -5.
    const std::pair<std::int64_t, std::int64_t> cases[] = {{999, 0},  {1000, 1},  {1999, 1},
                                                           {-500, 0}, {-5000, 0}, {30000, 30}};
    for (const auto& [ahead, seconds] : cases) {
        // The server's clock runs 2 s ahead of the device's.
        applyGame(game(7, "翻牌", JSON::array(),
                       {{"deadlineAtMs", deviceNow + 2000 + ahead}, {"serverTimeMs", deviceNow + 2000}}));
        // For the 1000 ms case the deadline lies 3 s after the device's time; taking off the 2 s
        // offset leaves 1. Ignoring the offset would show 3.
        model->updateCountdown();
        EXPECT_EQ(model->remainingSeconds.get(), seconds) << ahead;
    }
}

// A server clock at the far end of the 64-bit range is held there: the offset and the countdown
// keep their order instead of wrapping around.
TEST_F(TexasModel, AServerClockAtTheEndOfTheRangeNeitherWrapsTheOffsetNorTheCountdown) {
    // The offset is the lowest 64-bit number less the device's time, which does not fit and is
    // held at the lowest. The deadline less that server time then overflows upwards and is held at
    // the highest, so the countdown shows that number divided by 1000.
    applyGame(game(7, "翻牌", JSON::array(),
                   {{"deadlineAtMs", std::numeric_limits<std::int64_t>::max()},
                    {"serverTimeMs", std::numeric_limits<std::int64_t>::min()}}));
    EXPECT_EQ(model->clockOffset, std::numeric_limits<std::int64_t>::min());
    model->updateCountdown();
    EXPECT_EQ(model->remainingSeconds.get(), std::numeric_limits<std::int64_t>::max() / 1000);
}

TEST_F(TexasModel, TheLoopPollsEachSecondAndReloadsTheLeaderboardEveryThirtiethTick) {
    serveTable(game(7, "翻牌", JSON::array({seat(9, 100, true)})));
    portal.on(boardPath, [](const LoopbackRequest&) {
        return FakePortal::json(
            200,
            R"({"ok":true,"leaderboards":{"texas":{"today":{"label":"今日","rows":[{"name":"阿强","netAmount":500}]}}}})");
    });
    // Spawned and not driven, since run keeps going until it is cancelled.
    auto handle = platform::spawn(platform::mainExecutor(), model->run(client, 123456));
    auto pump = [&](std::size_t polls) {
        return platform::mainExecutor().runUntil([&] { return portal.requestsFor(tablePath).size() >= polls; },
                                                 std::chrono::seconds(20));
    };
    ASSERT_TRUE(pump(1));
    ASSERT_TRUE(platform::mainExecutor().runUntil([&] { return !model->leaderboard.get().today.rows.empty(); },
                                                  std::chrono::seconds(20)));
    // The row has a name and no label, and the name is taken as the label.
    EXPECT_EQ(model->leaderboard.get().today.rows.at(0).label, "阿强");
    // Each step waits until the loop has set its timer before the clock moves. Advancing earlier
    // would let the loop start its wait after the jump, and the next poll would not come on that
    // tick.
    for (std::size_t tick = 1; tick <= 30; ++tick) {
        ASSERT_TRUE(
            platform::mainExecutor().runUntil([&] { return clock.pendingTimerCount() > 0; }, std::chrono::seconds(20)));
        clock.advance(std::chrono::seconds(1));
        ASSERT_TRUE(pump(tick + 1)) << tick;
    }
    // One load at the start and one at tick 30 make two. The 31 table requests below are the first
    // poll and one for each of the 30 ticks.
    ASSERT_TRUE(platform::mainExecutor().runUntil([&] { return portal.requestsFor(boardPath).size() == 2; },
                                                  std::chrono::seconds(20)));
    EXPECT_EQ(portal.requestsFor(tablePath).size(), 31u);
    // Cancelling is followed by a wait for the end, so the loop does not poll on during the checks
    // of attach that follow.
    handle.cancel();
    ASSERT_TRUE(platform::mainExecutor().runUntil([&] { return handle.isFinished(); }, std::chrono::seconds(20)));

    // The same member again keeps the snapshot and the message; another member's key drops both.
    model->message = std::string("旧消息");
    model->attach(client, 123456);
    EXPECT_TRUE(model->snapshot.get());
    EXPECT_EQ(model->message.get(), "旧消息");
    // The snapshot belongs to a member, so it is dropped once the key derived from client and
    // member changes. Otherwise one member would see another's table.
    model->attach(client, 654321);
    EXPECT_FALSE(model->snapshot.get());
    EXPECT_EQ(model->message.get(), "");
}

TEST_F(TexasModel, LeaderboardFailuresKeepTheBoardAndAReplyWithoutTexasEmptiesIt) {
    // The three answers are used up in order, one by each refresh below: a board, a failure, and a
    // good reply that has no texas entry.
    portal.script(boardPath,
                  {FakePortal::json(
                       200, R"({"ok":true,"leaderboards":{"texas":{"total":{"label":"总","rows":[{"label":"甲"}]}}}})"),
                   FakePortal::failure(500, "忙"), FakePortal::json(200, R"({"ok":true,"leaderboards":{}})")});
    drive(model->refreshLeaderboard());
    EXPECT_EQ(model->leaderboard.get().total.rows.at(0).label, "甲");
    drive(model->refreshLeaderboard());
    EXPECT_EQ(model->leaderboardError.get(), "排行榜暂不可用，请刷新重试");
    EXPECT_EQ(model->leaderboard.get().total.rows.at(0).label, "甲");
    drive(model->refreshLeaderboard());
    // A reply without texas is still an answer, so it replaces the board with an empty one and
    // clears the error, unlike the failure before it, which kept the old rows beside the message.
    EXPECT_EQ(model->leaderboard.get(), PortalLeaderboardPair{});
    EXPECT_EQ(model->leaderboardError.get(), "");
}

TEST_F(TexasModel, AnActionIsStoredBeforeItLeavesAndClearedWhenConfirmed) {
    const JSON table = game(42, "翻牌", JSON::array({seat(9, 900, true)}));
    applyGame(table);
    std::optional<TexasPendingAction> storedWhenPosted;
    // The handlers read this test's locals: they end before those do.
    const FakePortal::HandlersEnd handlersEnd(portal);
    portal.on(actionPath, [&](const LoopbackRequest&) {
        storedWhenPosted = stored(key());
        return FakePortal::json(200, confirmed(game(42, "转牌", JSON::array({seat(9, 700, false)})), "已跟注"));
    });
    // The last argument lifts the round check. With false, the action goes out only if round 42 is
    // the one in the snapshot and the table is active.
    EXPECT_TRUE(drive(model->submit("call", 0, 42, false)));
    const auto bodies = actionBodies();
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_EQ(bodies[0]["action"], "call");
    EXPECT_EQ(bodies[0]["amount"], 0);
    EXPECT_EQ(bodies[0]["roundId"], 42);
    const std::string requestKey = bodies[0]["requestKey"];
    EXPECT_TRUE(
        std::regex_match(requestKey, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
        << requestKey;
    ASSERT_TRUE(storedWhenPosted);
    // The record was read while the portal was still handling the post, so it had been written
    // before the request left. A crash at that moment would leave the very key that was sent,
    // ready for a resend.
    EXPECT_EQ(storedWhenPosted->requestKey, requestKey);
    EXPECT_EQ(model->message.get(), "已跟注");
    // The reply to an action carries the table as well and is applied like a poll, so the new
    // phase shows without another request.
    EXPECT_EQ(model->snapshot.get()->phase, "转牌");
    EXPECT_FALSE(model->pending.get());
    EXPECT_FALSE(defaults.contains(key()));
    EXPECT_FALSE(model->busy.get());

    // The round check: another round, or a table that is not running, sends nothing.
    EXPECT_FALSE(drive(model->submit("call", 0, 41, false)));
    applyGame(game(42, "等待开局", JSON::array(), {{"active", false}}));
    EXPECT_FALSE(drive(model->submit("call", 0, 42, false)));
    // Still the one body from the first submit: both refusals happened before anything was posted.
    EXPECT_EQ(actionBodies().size(), 1u);
}

TEST_F(TexasModel, AnUnconfirmedActionIsResentOnlyUnchangedAndSurvivesARestart) {
    applyGame(game(42, "翻牌", JSON::array({seat(9, 900, true)})));
    struct Answer {
        const char* name;
        LoopbackResponse response;
        std::string message;
    };
    const JSON table = game(42, "翻牌", JSON::array({seat(9, 900, true)}));
    // An answer of 200 that does not settle the matter and a failure of server or connection have
    // different messages, but both leave the action pending, as the portal may have carried it
    // out.
    const Answer unconfirmed[] = {
        {"processing", FakePortal::json(200, reply(table, {{"result", {{"processing", true}, {"message", "处理中"}}}})),
         "操作结果待确认，请刷新牌局或重试原操作"},
        {"no message", FakePortal::json(200, reply(table, {{"result", {{"processing", false}}}})),
         "操作结果待确认，请刷新牌局或重试原操作"},
        {"empty result", FakePortal::json(200, reply(table, {{"result", JSON::object()}})),
         "操作结果待确认，请刷新牌局或重试原操作"},
        {"500", FakePortal::failure(500, "内部错误"), "操作结果待确认，请重试原操作；不会自动重复下注"},
        {"transport", FakePortal::hangUp(), "操作结果待确认，请重试原操作；不会自动重复下注"},
    };
    std::string firstKey;
    for (const auto& answer : unconfirmed) {
        SCOPED_TRACE(answer.name);
        // The log is emptied on each pass, so the bodies checked below belong to this answer
        // alone.
        portal.clearLog();
        const LoopbackResponse response = answer.response;
        portal.on(actionPath, [response](const LoopbackRequest&) { return response; });
        // The same action name with another amount: the stored action goes out as it was.
        EXPECT_FALSE(drive(model->submit("raise:min", firstKey.empty() ? 400 : 999, 42, false)));
        const auto bodies = actionBodies();
        ASSERT_FALSE(bodies.empty());
        // The test does not fix how many posts one submit makes, so each body is checked: all must
        // repeat the first key and the amount of 400, although later passes ask for 999. A new key
        // or amount could count as a second bet.
        for (const auto& body : bodies) {
            if (firstKey.empty()) firstKey = body["requestKey"];
            EXPECT_EQ(body["requestKey"], firstKey);
            EXPECT_EQ(body["amount"], 400);
        }
        EXPECT_EQ(model->message.get(), answer.message);
        ASSERT_TRUE(model->pending.get());
        // The copy in memory and the one in the store must agree, since a restart sees only the
        // second.
        EXPECT_EQ(stored(key()), model->pending.get());
    }
    // A different action is refused before anything is sent.
    portal.clearLog();
    EXPECT_FALSE(drive(model->submit("fold", 0, 42, false)));
    EXPECT_EQ(model->message.get(), "上一项操作待确认，请先确认结果");
    EXPECT_TRUE(actionBodies().empty());

    // The app starts again: the same member finds the action pending, an action of another round
    // is blocked, and the lobby (no round check) may confirm it.
    auto restarted = fresh();
    // Attaching is what reads the stored action back; the new model has no reply yet and still
    // knows what is pending.
    restarted->attach(client, 123456);
    ASSERT_TRUE(restarted->pending.get());
    EXPECT_EQ(restarted->pending.get()->requestKey, firstKey);
    // The table has moved on to round 43 while the pending action belongs to 42. Under the round
    // check, resending it from here is refused.
    restarted->apply(JSON::parse(reply(game(43, "翻牌", JSON::array()))));
    EXPECT_FALSE(drive(restarted->submit("raise:min", 0, 43, false)));
    EXPECT_EQ(restarted->message.get(), "另一场牌局的操作待确认，请返回大厅查看");
    serveAction(confirmed(table, "加注成功"));
    // The call passes round 0, yet the body carries 42 and the first key: a resend uses the stored
    // record and not the arguments.
    EXPECT_TRUE(drive(restarted->submit("raise:min", 0, 0, true)));
    EXPECT_EQ(actionBodies().back()["roundId"], 42);
    EXPECT_EQ(actionBodies().back()["requestKey"], firstKey);

    // The first model's copy follows the store: it no longer blocks other actions.
    serveAction(confirmed(table, "已弃牌"));
    EXPECT_TRUE(drive(model->submit("fold", 0, 42, false)));
}

TEST_F(TexasModel, ADefiniteRefusalClearsThePendingAction) {
    applyGame(game(42, "翻牌", JSON::array({seat(9, 900, true)})));
    // These answers say that the action was not carried out, 429 included, so nothing is left to
    // confirm and the portal's own text is shown. A 500 says no such thing and keeps the action
    // pending in the test above.
    for (int status : {400, 403, 404, 409, 429}) {
        portal.script(actionPath, {FakePortal::failure(status, "不是你的回合")});
        EXPECT_FALSE(drive(model->submit("call", 0, 42, false)));
        EXPECT_EQ(model->message.get(), "不是你的回合") << status;
        EXPECT_FALSE(model->pending.get()) << status;
        EXPECT_FALSE(defaults.contains(key())) << status;
    }
}

TEST_F(TexasModel, WithoutTheRoundCheckAnActionGoesToTheRoundTheMemberSaw) {
    serveAction(confirmed(game(43, "报名中", JSON::array()), "报名成功"));
    EXPECT_TRUE(drive(model->submit("create", 500, 0, true)));  // no snapshot: round 0
    // The whole body is compared, so an extra field would fail too. The key is new for each action
    // and is therefore copied from the body itself.
    EXPECT_EQ(actionBodies().back(), (JSON{{"action", "create"},
                                           {"amount", 500},
                                           {"roundId", 0},
                                           {"requestKey", actionBodies().back()["requestKey"]}}));
    applyGame(game(44, "报名中", JSON::array()));
    EXPECT_TRUE(drive(model->submit("join", 0, 43, true)));  // pressed while round 43 showed
    EXPECT_EQ(actionBodies().back()["roundId"], 43);
    // Round 0 stands for the snapshot's round. The join before it was answered with round 43,
    // which replaced the 44 applied earlier.
    EXPECT_TRUE(drive(model->submit("join", 0, 0, true)));
    EXPECT_EQ(actionBodies().back()["roundId"], 43);  // the snapshot of the last reply
}

TEST_F(TexasModel, APollOvertakenByAnActionIsDropped) {
    applyGame(game(42, "翻牌", JSON::array({seat(9, 900, true)})));
    // The handler owns what it waits on: the model may ask the table again after the test's end.
    struct Hold {
        std::mutex mutex;
        std::condition_variable changed;
        bool release = false;
        std::atomic<bool> held{false};
    };
    const auto hold = std::make_shared<Hold>();
    // Holds the poll's answer back inside the portal. held is set before the wait and tells the
    // test that the request has arrived; it is atomic because the test reads it without the mutex.
    portal.on(tablePath, [hold](const LoopbackRequest&) {
        std::unique_lock lock(hold->mutex);
        hold->held = true;
        hold->changed.wait(lock, [&] { return hold->release; });
        return FakePortal::json(200, reply(game(42, "旧的翻牌", JSON::array({seat(9, 900, true)}))));
    });
    serveAction(confirmed(game(42, "转牌", JSON::array({seat(9, 700, false)})), "已跟注"));
    // Spawned without waiting for its end, which cannot come until the handler is released. The
    // action below starts and finishes in the meantime.
    auto poll = platform::spawn(platform::mainExecutor(), model->refresh());
    ASSERT_TRUE(platform::mainExecutor().runUntil([&] { return hold->held.load(); }, std::chrono::seconds(20)));
    EXPECT_TRUE(drive(model->submit("call", 0, 42, false)));
    {
        // The flag changes under the mutex. Otherwise the handler could test it, miss the change
        // and the notification, and then wait for good.
        std::lock_guard lock(hold->mutex);
        hold->release = true;
    }
    hold->changed.notify_all();
    ASSERT_TRUE(platform::mainExecutor().runUntil([&] { return poll.isFinished(); }, std::chrono::seconds(20)));
    // The held answer says 旧的翻牌 and arrives last. Applying it would put the table back to the
    // state before the call.
    EXPECT_EQ(model->snapshot.get()->phase, "转牌");
    // While an action is in flight no poll starts.
    model->busy = true;
    drive(model->refresh());
    // The one request is the held poll; the refresh made while busy was set returned without
    // asking.
    EXPECT_EQ(portal.requestsFor(tablePath).size(), 1u);
}

TEST_F(TexasModel, EmotesGoOnlyFromASeatAndStayPendingUntilAccepted) {
    serveAction(reply(game(42, "翻牌", JSON::array())));
    drive(model->sendEmote("nice"));  // no snapshot
    // Seat 9 is taken by someone else: being seated is read from self.joined and not from the
    // players. Both early calls return without a post and without a message.
    applyGame(game(42, "翻牌", JSON::array({seat(9, 900, true)})));
    drive(model->sendEmote("nice"));  // not seated
    EXPECT_TRUE(actionBodies().empty());
    EXPECT_EQ(model->emoteMessage.get(), "");

    applyGame(game(42, "翻牌", JSON::array({seat(9, 900, true)}), {{"self", {{"joined", true}}}}));
    ASSERT_TRUE(model->snapshot.get()->selfJoined);
    const JSON seated = game(42, "翻牌", JSON::array(), {{"self", {{"joined", true}}}});
    portal.script(actionPath, {FakePortal::json(200, reply(seated, {{"result", {{"processing", true}}}}))});
    drive(model->sendEmote("nice"));
    EXPECT_EQ(model->emoteMessage.get(), "台词发送结果待确认，请重试原台词");
    // An emote is stored under a key of its own, so it does not overwrite a pending table action.
    ASSERT_TRUE(stored(key() + ".emote"));
    const JSON first = actionBodies().back();
    EXPECT_EQ(first["action"], "emote:nice");
    EXPECT_EQ(first["roundId"], 42);
    // The post leaves the amount out, although a stored record cannot be decoded without one.
    EXPECT_FALSE(first.contains("amount"));
    drive(model->sendEmote("wow"));
    EXPECT_EQ(model->emoteMessage.get(), "上一条台词结果待确认，请重试原台词");
    EXPECT_EQ(actionBodies().size(), 1u);

    // The same emote again carries the same key; an accepted one is cleared.
    portal.script(actionPath, {FakePortal::json(200, reply(seated, {{"result", {{"message", "ok"}}}}))});
    drive(model->sendEmote("nice"));
    EXPECT_EQ(actionBodies().back()["requestKey"], first["requestKey"]);
    EXPECT_EQ(model->emoteMessage.get(), "台词已发送到 TG，同桌客户端会自动同步");
    EXPECT_FALSE(defaults.contains(key() + ".emote"));
    // A refusal ends the emote as it ends an action: the portal's text is shown and the stored
    // record is removed.
    portal.script(actionPath, {FakePortal::failure(409, "台词太频繁")});
    drive(model->sendEmote("wow"));
    EXPECT_EQ(model->emoteMessage.get(), "台词太频繁");
    EXPECT_FALSE(defaults.contains(key() + ".emote"));
}

TEST_F(TexasModel, StoredRecordsNeedAllFourKeysWithTheirTypes) {
    // One row is whole and each other row breaks one thing. An amount of 1.5 is refused and not
    // cut to 1, and a round above the signed 64-bit range is refused and not wrapped to a negative
    // number.
    const std::pair<const char*, bool> cases[] = {
        {R"({"action":"call","amount":0,"roundId":42,"requestKey":"K"})", true},
        {R"({"action":"call","amount":0,"roundId":42})", false},
        {R"({"action":"call","amount":"0","roundId":42,"requestKey":"K"})", false},
        {R"({"action":"call","amount":1.5,"roundId":42,"requestKey":"K"})", false},
        {R"({"action":1,"amount":0,"roundId":42,"requestKey":"K"})", false},
        {R"({"action":"call","amount":0,"roundId":18446744073709551615,"requestKey":"K"})", false},
        {R"([1,2])", false},
        {R"(not json)", false},
    };
    for (const auto& [text, valid] : cases) {
        EXPECT_EQ(TexasPendingAction::decode(platform::dataFromString(text)).has_value(), valid) << text;
    }
    // An undecodable entry counts as absent and is left in place.
    auto other = TexasGameModel::make({&clock, &defaults});
    defaults.setData(TexasGameModel::storageKeyFor(*client, 5), platform::dataFromString("{oops"));
    other->attach(client, 5);
    EXPECT_FALSE(other->pending.get());
    EXPECT_TRUE(defaults.contains(TexasGameModel::storageKeyFor(*client, 5)));
}

// Replies of a hostile or broken portal: every key of the table given every kind of value, and
// random cuts of a real reply, read without a failure.
TEST_F(TexasModel, AnyShapeOfReplyIsReadWithoutAFailure) {
    const JSON good = JSON::parse(
        reply(game(7, "翻牌", JSON::array({seat(1, 800, true, {{"streetBet", 50}}), seat(2, 500, false)}),
                   {{"communityCards", {{{"rank", "A"}}}},
                    {"actions", {{{"key", "call"}, {"label", "跟注"}}}},
                    {"history", {{{"id", "6"}, {"details", {"x"}}}}},
                    {"smallBlind", 5},
                    {"serverTimeMs", 1}})));
    // The numbers are picked for conversions: 1.5e300 and its negative lie far outside 64 bits,
    // and the last value fits only an unsigned integer.
    const JSON values[] = {nullptr,
                           true,
                           -1,
                           1.5e300,
                           -1.5e300,
                           "text",
                           JSON::array({nullptr, 1, "x", JSON::object()}),
                           JSON::object(),
                           JSON(18446744073709551615ull)};
    for (const auto& [key, unused] : good["game"].items()) {
        for (const JSON& value : values) {
            JSON copy = good;
            copy["game"][key] = value;
            // Applied twice, so the changed reply is compared with the reply before it and then
            // with itself, as the bubble is worked out from two replies.
            model->apply(copy);
            model->apply(copy);
        }
    }
    for (const JSON& value : values) {
        JSON copy = good;
        copy["game"] = value;
        model->apply(copy);
        JSON seats = good;
        // Both seats get the hostile value, so the seat that had the turn and the one it is
        // compared with are broken together.
        seats["game"]["players"] = JSON::array({value, value});
        model->apply(seats);
    }
    const std::string text = good.dump();
    // A fixed seed and unsigned arithmetic that wraps give the same 400 cuts on each run, so a
    // failure can be repeated.
    std::uint32_t state = 12345;
    for (int i = 0; i < 400; ++i) {
        state = state * 1103515245u + 12345u;
        // The length is always below the full size, so at least one byte is missing, and it can be
        // 0, hence the check before a byte is replaced. The cut goes by bytes and may split a
        // Chinese character.
        std::string cut = text.substr(0, state % text.size());
        state = state * 1103515245u + 12345u;
        // The literal has ten characters, and the remainder of 11 also reaches its closing null,
        // so a zero byte is one of the replacements.
        if (!cut.empty()) cut[state % cut.size()] = "{}[]\",:0a-"[state % 11];
        // A text that does not parse never reaches the model. What is tested here are the damaged
        // replies that are still valid JSON.
        if (auto parsed = platform::parseJSON(cut)) model->apply(*parsed);
    }
    model->apply(good);
    EXPECT_EQ(model->snapshot.get()->roundID, 7);
}

// Every value of a real reply, at any depth (seats, cards, actions, settled rounds), swapped for a
// value of another kind (numbers at the ends of 64 bits among them), read after the good reply and
// before it: the bubble then compares a good seat with a hostile one both ways.
TEST_F(TexasModel, EveryValueAtAnyDepthSwappedForAnotherKindIsReadWithoutAFailure) {
    const JSON good = JSON::parse(reply(
        game(7, "翻牌",
             JSON::array({seat(1, 800, true, {{"streetBet", 50}, {"total", "1,250 / 2,000"}}),
                          seat(2, 500, false, {{"folded", false}, {"alive", true}, {"status", "跟注"}})}),
             {{"communityCards", {{{"rank", "A"}, {"suit", "spade"}, {"symbol", "♠"}, {"color", "black"}}}},
              {"actions", {{{"key", "call"}, {"label", "跟注"}}}},
              {"history", {{{"title", "第6局"}, {"summary", "甲 胜"}, {"details", {"x"}}, {"participated", true}}}},
              {"smallBlind", 5},
              {"bigBlind", 10},
              {"deadlineAtMs", 1767225630000},
              {"serverTimeMs", 1767225600000}})));
    std::size_t readings = 0;
    forEachValueSwapped(good, [&](const JSON& changed) {
        // Each changed reply is read in both orders, the good one first and then the changed one
        // first. A new model per order keeps one reading from hiding the effect of another.
        for (const JSON* first : {&good, &changed}) {
            model = fresh();
            model->apply(*first);
            model->apply(first == &good ? changed : good);
            model->updateCountdown();
            // Whatever deadline or server time was swapped in, the countdown must not fall below
            // zero.
            EXPECT_GE(model->remainingSeconds.get(), 0);
            ++readings;
        }
    });
    // Guards the test itself: if the walk visited nothing, the checks above would pass unseen.
    // Each swap gives two readings, so this asks for more than 500 swaps.
    EXPECT_GT(readings, 1000u);
    // The model is the last one the walk used, with a hostile reply behind it, and a good reply
    // has to bring it back to round 7.
    model->apply(good);
    EXPECT_EQ(model->snapshot.get()->roundID, 7);
}

}  // namespace texas_game_model_tests

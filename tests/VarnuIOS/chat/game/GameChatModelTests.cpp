// The chat of a game room against the fake portal's chat: the room loop (subscription, a full read,
// then polls after the cursor every second and a full read every 30 s), switching rooms, stopping
// and cancelling, stale answers, and sending to the room or to the room of the message answered.
#include "tests/VarnuIOS/shell/ShellTestHarness.h"

#include <map>
#include <string>
#include <vector>

#include "Platform/Concurrency/TaskHandle.h"
#include "VarnuIOS/chat/game/GameChatModel.h"
#include "VarnuIOS/model/chat/PortalChatTimelineStore.h"
#include "tests/support/portal/FakeChat.h"
#include "tests/support/ui/FieldTells.h"

namespace game_chat_model_tests {

using namespace varnu;
using namespace varnu::testing;
using nlohmann::json;

namespace {

class GameChat : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        GameChatModel::Services s;
        s.timeline = timeline;
        s.clock = &clock;
        s.executor = &executor;
        game = GameChatModel::make(s);
    }
    void TearDown() override {
        loop.cancel();
        chat.releaseHeld();
        game.reset();
        ShellTest::TearDown();
    }
    void startRun(PortalGameChatRoom room) { loop = spawnRun(room); }
    // The room loop holds the model as the screens' tasks do: the fixture lets its model go while a
    // cancelled loop may still wait for a portal reply, and the loop resumes after that.
    platform::TaskHandle<void> spawnRun(PortalGameChatRoom room) {
        return platform::spawn(executor,
                               [](std::shared_ptr<GameChatModel> model, PortalGameChatRoom room,
                                  std::shared_ptr<PortalClient> client) -> platform::Task<void> {
                                   co_await model->run(room, client);
                               }(game, room, client));
    }
    std::vector<std::string> gets() {
        std::vector<std::string> out;
        for (const auto& r : portal.requestsFor("/api/portal/chat/messages")) {
            if (r.method == "GET") out.push_back(r.query);
        }
        return out;
    }
    std::vector<std::pair<bool, std::string>> subscriptions() {
        std::vector<std::pair<bool, std::string>> out;
        for (const auto& s : chat.subscriptions()) out.emplace_back(s["enabled"].get<bool>(), s["gameKind"].get<std::string>() + ":" + std::to_string(s["roundId"].get<int>()));
        return out;
    }
    // Lets the loop reach its pause, then moves the clock past it.
    void tick() {
        ASSERT_TRUE(executor.runUntil([&] { return clock.pendingTimerCount() > 0 && !game->refreshInFlight; }));
        clock.advance(std::chrono::seconds(1));
        executor.runUntilIdle();
    }

    FakeChat chat{portal};
    std::shared_ptr<GameChatModel> game;
    platform::TaskHandle<void> loop;
    const PortalGameChatRoom table{PortalGameKind::showhand, 12, std::nullopt};
    const PortalGameChatRoom channel{PortalGameKind::showhand, -3, std::nullopt};
};

}  // namespace

TEST_F(GameChat, TheLoopSubscribesReadsInFullThenPollsAfterItsCursor) {
    chat.post("阿强", "开局", FakeChat::Room{"showhand", 12}, json::object());
    chat.post("小红", "大厅");
    startRun(table);
    ASSERT_TRUE(executor.runUntil([&] { return game->chat.get().messages.size() == 1; }));
    EXPECT_EQ(game->chat.get().messages[0].text, "开局");
    EXPECT_EQ(subscriptions(), (std::vector<std::pair<bool, std::string>>{{true, "showhand:12"}}));
    ASSERT_TRUE(game->subscribedRoom);
    const std::int64_t cursor = game->roomCursor;
    chat.post("阿强", "跟", FakeChat::Room{"showhand", 12}, json::object());
    tick();
    ASSERT_TRUE(executor.runUntil([&] { return game->chat.get().messages.size() == 2; }));
    for (int i = 0; i < 29; ++i) tick();
    ASSERT_TRUE(executor.runUntil([&] { return gets().size() == 31; }));
    auto queries = gets();
    EXPECT_EQ(queries[0], "afterId=0&limit=80&roomType=game&gameKind=showhand&roundId=12&waitMs=0");
    EXPECT_EQ(queries[1], "afterId=" + std::to_string(cursor) + "&limit=80&roomType=game&gameKind=showhand&roundId=12&waitMs=0");
    EXPECT_EQ(queries.back().rfind("afterId=0&", 0), 0u);  // 30 s after the last full read
}

// The room's poll every second mostly brings nothing new, nor do the other chats' polls merged
// into the shared timeline: they tell neither the room's messages nor its error (a folded dock,
// which shows no spinner, is made again for each); only the poll's own refreshing flag comes and
// goes. A message of the room tells its messages once.
TEST_F(GameChat, APollThatBringsNothingNewTellsOnlyTheRefreshingFlag) {
    chat.post("阿强", "开局", FakeChat::Room{"showhand", 12}, json::object());
    startRun(table);
    ASSERT_TRUE(executor.runUntil([&] { return game->chat.get().messages.size() == 1; }));
    tick();
    FieldTells tells;
    tells.watch("chat", game->chat);
    tells.watch("error", game->error);
    tells.watch("refreshing", game->refreshing);
    tick();
    tick();
    PortalChatSnapshot nothingNew = timeline->snapshot.get();  // another chat's poll with nothing new
    nothingNew.messages.clear();
    timeline->merge(nothingNew);
    EXPECT_EQ(tells.counts(), (std::map<std::string, int>{{"refreshing", 4}}));

    tells.clear();
    chat.post("小红", "跟", FakeChat::Room{"showhand", 12}, json::object());
    tick();
    ASSERT_TRUE(executor.runUntil([&] { return game->chat.get().messages.size() == 2; }));
    EXPECT_EQ(tells.counts().at("chat"), 1);
}

// A wall clock set back hours does not hold the full reads back until it comes round again: the
// next poll reads in full (measured from a read now hours ahead, the room read only after its
// cursor for as long as the clock was moved, and changed messages kept their old copies).
TEST_F(GameChat, AWallClockSetBackDoesNotHoldTheFullReadBack) {
    chat.post("阿强", "开局", FakeChat::Room{"showhand", 12}, json::object());
    startRun(table);
    ASSERT_TRUE(executor.runUntil([&] { return game->chat.get().messages.size() == 1; }));
    tick();
    ASSERT_TRUE(executor.runUntil([&] { return gets().size() == 2; }));
    EXPECT_NE(gets().back().rfind("afterId=0&", 0), 0u);  // a poll after the cursor
    clock.setWallTime(clock.now() - std::chrono::hours(3));
    tick();
    ASSERT_TRUE(executor.runUntil([&] { return gets().size() == 3; }));
    EXPECT_EQ(gets().back().rfind("afterId=0&", 0), 0u);
    tick();
    ASSERT_TRUE(executor.runUntil([&] { return gets().size() == 4; }));
    EXPECT_NE(gets().back().rfind("afterId=0&", 0), 0u);  // and 30 s from there again
}

TEST_F(GameChat, SwitchingRoomsUnsubscribesFirstAndShowsWhatTheTimelineHolds) {
    chat.post("阿强", "别桌", FakeChat::Room{"showhand", 13}, json::object());
    timeline->merge(run(client->fetchChatMessages(0, 80, PortalGameChatRoom{PortalGameKind::showhand, 13, std::nullopt})));
    startRun(table);
    ASSERT_TRUE(executor.runUntil([&] { return game->subscribedRoom.has_value() && clock.pendingTimerCount() > 0; }));
    game->roomCursor = 99;
    auto other = spawnRun(PortalGameChatRoom{PortalGameKind::showhand, 13, std::nullopt});
    ASSERT_TRUE(executor.runUntil([&] { return game->room && game->room->roundID == 13 && game->chat.get().messages.size() == 1; }));
    EXPECT_EQ(subscriptions().at(1), (std::pair<bool, std::string>{false, "showhand:12"}));
    EXPECT_LE(game->roomCursor, 99);
    clock.advance(std::chrono::seconds(1));  // the first loop wakes from its pause and sees it is superseded
    ASSERT_TRUE(executor.runUntil([&] { return loop.isFinished(); }));
    ASSERT_TRUE(executor.runUntil([&] { return game->subscribedRoom && game->subscribedRoom->roundID == 13 && clock.pendingTimerCount() > 0; }));
    other.cancel();
    ASSERT_TRUE(executor.runUntil([&] { return other.isFinished(); }));
    // The cancelled loop leaves its own room.
    ASSERT_TRUE(executor.runUntil([&] { return subscriptions().size() == 4; }));
    EXPECT_EQ(subscriptions().back(), (std::pair<bool, std::string>{false, "showhand:13"}));
    EXPECT_FALSE(game->subscribedRoom);
}

TEST_F(GameChat, ARunForTheSameRoomKeepsItsChatAndAStopLeavesTheRoom) {
    startRun(channel);
    ASSERT_TRUE(executor.runUntil([&] { return game->subscribedRoom.has_value() && clock.pendingTimerCount() > 0; }));
    EXPECT_EQ(game->room->key(), "showhand:hub");
    game->replyTarget = PortalChatMessage{};
    auto again = spawnRun(channel);
    ASSERT_TRUE(executor.runUntil([&] { return subscriptions().size() == 2 && clock.pendingTimerCount() == 2; }));
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(executor.runUntil([&] { return loop.isFinished(); }));  // superseded: ends at its next check
    EXPECT_TRUE(game->replyTarget.get());
    EXPECT_EQ(subscriptions().size(), 2u);  // subscribed again, never left
    run(game->stop(client));
    clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(executor.runUntil([&] { return again.isFinished(); }));
    EXPECT_EQ(subscriptions().back(), (std::pair<bool, std::string>{false, "showhand:0"}));
    EXPECT_EQ(subscriptions().size(), 3u);  // the ending loop does nothing more
    EXPECT_TRUE(game->room);
}

TEST_F(GameChat, APollAnsweredAfterARoomSwitchIsDropped) {
    chat.post("阿强", "旧桌", FakeChat::Room{"showhand", 12}, json::object());
    game->room = table;
    chat.holdFetches(1);
    auto poll = platform::spawn(executor, game->refresh(client, true));
    ASSERT_TRUE(executor.runUntil([&] { return chat.heldCount() == 1; }));
    game->room = PortalGameChatRoom{PortalGameKind::zhajinhua, 5, std::nullopt};
    chat.releaseHeld();
    ASSERT_TRUE(executor.runUntil([&] { return poll.isFinished(); }));
    EXPECT_TRUE(timeline->snapshot.get().messages.empty());
    EXPECT_EQ(game->roomCursor, 0);
    EXPECT_FALSE(game->refreshing.get());
}

TEST_F(GameChat, SendsGoToTheRoomOfTheMessageAnswered) {
    int transfers = 0;
    std::vector<std::int64_t> drops;
    auto onTransfer = [&]() -> platform::Task<void> {
        ++transfers;
        co_return;
    };
    auto onDrop = [&](const PortalChatRandomDrop& drop) { drops.push_back(drop.amount); };

    game->draft = std::string("  ");
    EXPECT_FALSE(run(game->send(client, onTransfer, onDrop, std::nullopt)));  // no room yet
    game->room = PortalGameChatRoom{PortalGameKind::showhand, 0, std::nullopt};
    EXPECT_FALSE(run(game->send(client, onTransfer, onDrop, std::nullopt)));  // blank draft
    EXPECT_TRUE(chat.sentBodies().empty());

    // Answering a message of round 12 from the channel subscribes round 12 first.
    PortalChatMessage round12 = PortalChatMessage::fromJSON(json{{"id", 40}, {"roomType", "game"}, {"gameKind", "showhand"}, {"roundId", 12}}, client->baseURL());
    game->replyTarget = round12;
    game->draft = std::string(" 跟注 ");
    chat.addToNextSendReply(json{{"transfer", {{"amount", 5}, {"recipientNickname", "阿强"}}}, {"randomDrop", {{"amount", 3}}}});
    EXPECT_TRUE(run(game->send(client, onTransfer, onDrop, std::nullopt)));
    EXPECT_EQ(subscriptions(), (std::vector<std::pair<bool, std::string>>{{true, "showhand:12"}}));
    EXPECT_EQ(chat.sentBodies().back()["roundId"], 12);
    EXPECT_EQ(chat.sentBodies().back()["text"], "跟注");
    EXPECT_EQ(game->draft.get(), "");
    EXPECT_FALSE(game->replyTarget.get());
    EXPECT_EQ(game->transferNotice.get(), "已完成向 阿强 的转赠");
    EXPECT_EQ(drops, (std::vector<std::int64_t>{3}));
    EXPECT_EQ(transfers, 1);

    // Answering a lobby message goes to the lobby without touching the subscription; a media
    // message leaves the draft alone.
    game->draft = std::string("草稿");
    PortalChatMessage lobby = PortalChatMessage::fromJSON(json{{"id", 41}}, client->baseURL());
    ChatOutgoingMedia media{"[图片:0123456789abcdef0123456789abcdef]", "KEY-1", lobby};
    EXPECT_TRUE(run(game->send(client, onTransfer, onDrop, media)));
    EXPECT_FALSE(chat.sentBodies().back().contains("roomType"));
    EXPECT_EQ(chat.sentBodies().back()["requestKey"], "KEY-1");
    EXPECT_EQ(subscriptions().size(), 1u);
    EXPECT_EQ(game->draft.get(), "草稿");

    chat.failSends(FakePortal::failure(500, "发不出去"));
    EXPECT_FALSE(run(game->send(client, onTransfer, onDrop, std::nullopt)));
    EXPECT_EQ(game->error.get(), std::optional<std::string>("发不出去"));
    EXPECT_EQ(game->draft.get(), "草稿");
    EXPECT_FALSE(game->sending.get());
}

TEST_F(GameChat, AnAccountChangeResetsTheRoomState) {
    game->room = table;
    game->roomCursor = 30;
    game->draft = std::string("草稿");
    timeline->reset();
    EXPECT_EQ(game->roomCursor, 0);
    EXPECT_EQ(game->draft.get(), "");
    EXPECT_EQ(game->accountScope, timeline->generation);
}

}  // namespace game_chat_model_tests

// The chat records and rules: tolerant reading of portal replies, the coded form, rooms and views
// of a snapshot, the merge rule of the shared timeline, the sign-up notice rules, media markers,
// message grouping, the send body and the fetch query.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <random>

#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/model/chat/ChatMediaReference.h"
#include "VarnuIOS/model/chat/ChatMessageBody.h"
#include "VarnuIOS/model/chat/ChatMessageGrouping.h"
#include "VarnuIOS/model/chat/ChatRemoteSticker.h"
#include "VarnuIOS/model/chat/PortalChatSendResult.h"
#include "VarnuIOS/model/chat/PortalChatSnapshot.h"
#include "VarnuIOS/model/chat/PortalChatTimelineStore.h"
#include "VarnuIOS/model/chat/PortalChatVisibilityStore.h"
#include "tests/support/core/ByteCorruption.h"
#include "tests/support/core/TestEnvironment.h"

namespace chat_records_tests {

using namespace varnu;
using nlohmann::json;

namespace {

// A path with a folder of its own makes resolution visible: "/img/a.png" must land at the host
// root, not under /base/. The dereference relies on the literal parsing, as there is no check
// here.
const platform::URL base = *platform::URL::parse("https://portal.example.test/base/");

// Goes through the tolerant reader fromJSON, which fills in defaults. The strict counterpart is
// decoded, which throws when a required field is gone, so a test must pick the one it means.
PortalChatMessage read(const json& object) { return PortalChatMessage::fromJSON(object, base); }

// Fills id and text and leaves the other fields at their defaults, so copies made here with the
// same id can be told apart by their text.
PortalChatMessage message(std::int64_t id, std::string text = "hi") {
    PortalChatMessage m;
    m.id = id;
    m.text = std::move(text);
    return m;
}

// The last argument is kept apart from the ids on purpose: a test can pass a lastMessageID lower
// or higher than what the list holds. The list is stored in the order given, unsorted.
PortalChatSnapshot snapshotOf(std::initializer_list<std::int64_t> ids, std::int64_t last = 0) {
    PortalChatSnapshot s;
    for (auto id : ids) s.messages.push_back(message(id));
    s.lastMessageID = last;
    return s;
}

std::vector<std::int64_t> ids(const PortalChatSnapshot& s) {
    std::vector<std::int64_t> out;
    for (const auto& m : s.messages) out.push_back(m.id);
    return out;
}

}  // namespace

// Each row feeds one small object to the reader and looks at the fields it should affect. The rows
// pin where the reader is lenient, where it falls back to a default and where it drops a nested
// notice without losing the message.
TEST(ChatRecords, MessageReaderTakesDefaultsForMissingOrMistypedValues) {
    struct Case {
        const char* name;
        json object;
        // Each row brings its own check, because the rows look at different fields and some have
        // to test an optional before they use it.
        std::function<void(const PortalChatMessage&)> check;
    };
    // Number reading differs by field. A message id takes "42" as 42 and cuts 42.9 to 42, while "4
    // 2" gives 0 and not 4. A torrent id also takes "42", but 42.5 drops the whole torrent. A
    // lottery id must be a real number, so "5" drops the lottery.
    const std::vector<Case> cases = {
        {"empty object", json::object(),
         [](const PortalChatMessage& m) {
             // An id of 0 stands for a message that came without a usable one. The merge files by
             // id, so such messages share a single slot there.
             EXPECT_EQ(m.id, 0);
             EXPECT_EQ(m.nickname, "社区用户");
             EXPECT_EQ(m.roomType, "lobby");
             EXPECT_EQ(m.source, "app");
             EXPECT_EQ(m.kind, "text");
             // A missing key stays unset, while a later row shows that an empty one is kept as "".
             // Grouping must therefore handle both, and it joins neither.
             EXPECT_FALSE(m.senderKey);
         }},
        {"id as text", json{{"id", "42"}}, [](const PortalChatMessage& m) { EXPECT_EQ(m.id, 42); }},
        {"id text with a blank", json{{"id", "4 2"}}, [](const PortalChatMessage& m) { EXPECT_EQ(m.id, 0); }},
        {"fractional id", json{{"id", 42.9}}, [](const PortalChatMessage& m) { EXPECT_EQ(m.id, 42); }},
        {"empty nickname", json{{"nickname", ""}}, [](const PortalChatMessage& m) { EXPECT_EQ(m.nickname, "社区用户"); }},
        {"numeric nickname", json{{"nickname", 7}}, [](const PortalChatMessage& m) { EXPECT_EQ(m.nickname, "社区用户"); }},
        {"isSelf 1", json{{"isSelf", 1}}, [](const PortalChatMessage& m) { EXPECT_TRUE(m.isSelf); }},
        {"isSelf text", json{{"isSelf", "true"}}, [](const PortalChatMessage& m) { EXPECT_FALSE(m.isSelf); }},
        {"null avatarUrl hides avatar", json{{"avatarUrl", nullptr}, {"avatar", "https://x.test/a.png"}},
         [](const PortalChatMessage& m) { EXPECT_FALSE(m.avatarURL); }},
        {"relative avatar src", json{{"avatar", {{"src", "  /img/a.png  "}}}},
         [](const PortalChatMessage& m) {
             // Blanks around the address are trimmed before it is resolved against the base, and
             // the leading slash replaces the base's own path.
             ASSERT_TRUE(m.avatarURL);
             EXPECT_EQ(m.avatarURL->absoluteString(), "https://portal.example.test/img/a.png");
         }},
        {"reply without isSelf", json{{"replyTo", {{"id", 3}, {"text", "q"}}}},
         [](const PortalChatMessage& m) {
             // A reply keeps isSelf as an optional, so "the portal did not say" stays distinct
             // from an explicit false, which the next row checks.
             ASSERT_TRUE(m.replyTo);
             EXPECT_EQ(m.replyTo->id, 3);
             EXPECT_FALSE(m.replyTo->isSelf);
         }},
        {"reply isSelf false", json{{"replyTo", {{"isSelf", false}}}},
         [](const PortalChatMessage& m) { EXPECT_EQ(m.replyTo->isSelf, std::optional<bool>(false)); }},
        {"lottery of a lottery notice", json{{"kind", "lottery_notice"}, {"lottery", {{"id", 5}}}},
         [](const PortalChatMessage& m) { EXPECT_EQ(m.lottery, (ChatLotteryNotice{5, std::nullopt})); }},
        {"lottery of another kind", json{{"kind", "text"}, {"lottery", {{"id", 5}}}},
         [](const PortalChatMessage& m) { EXPECT_FALSE(m.lottery); }},
        {"lottery id as text", json{{"kind", "lottery_notice"}, {"lottery", {{"id", "5"}}}},
         [](const PortalChatMessage& m) { EXPECT_FALSE(m.lottery); }},
        {"empty senderKey kept", json{{"senderKey", ""}}, [](const PortalChatMessage& m) { EXPECT_EQ(m.senderKey, std::optional<std::string>("")); }},
        {"own-site torrent", json{{"torrent", {{"torrentId", "42"}, {"site", "Varnu"}, {"title", "片"}}}},
         [](const PortalChatMessage& m) {
             // The site name is compared without regard to case, so "Varnu" passes, but it is not
             // trimmed: "varnu " with a trailing blank is taken as another site and the torrent is
             // dropped.
             ASSERT_TRUE(m.torrent);
             EXPECT_EQ(m.torrent->torrentId, 42);
         }},
        {"torrent of another site", json{{"torrent", {{"torrentId", 42}, {"site", "varnu "}, {"title", "片"}}}},
         [](const PortalChatMessage& m) { EXPECT_FALSE(m.torrent); }},
        {"torrent with a fractional id", json{{"torrent", {{"torrentId", 42.5}, {"site", "varnu"}, {"title", "片"}}}},
         [](const PortalChatMessage& m) { EXPECT_FALSE(m.torrent); }},
    };
    // One test walks all rows, and the trace adds the row's name to a failure, which would
    // otherwise point only into a lambda.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.check(read(c.object));
    }
}

TEST(ChatRecords, SnapshotAndSendResultReaders) {
    // The snapshot sits under "chat". Loose values are accepted here too: lastMessageId "9" as
    // text becomes 9, and hasMore 1 counts as true.
    auto snapshot = PortalChatSnapshot::fromJSON(
        json{{"chat", {{"messages", {{{"id", 1}}, {{"id", 2}}}}, {"selfNickname", "小明"}, {"lastMessageId", "9"}, {"hasMore", 1}}}}, base);
    EXPECT_EQ(ids(snapshot), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(snapshot.selfNickname, "小明");
    // The reader keeps the portal's value although the highest id in the list is 2. Lifting or
    // recomputing this number is left to the merge and the views.
    EXPECT_EQ(snapshot.lastMessageID, 9);
    EXPECT_TRUE(snapshot.hasMore);
    // One element that is not an object: no messages at all.
    EXPECT_TRUE(PortalChatSnapshot::fromJSON(json{{"chat", {{"messages", {{{"id", 1}}, 2}}}}}, base).messages.empty());
    // A "chat" that is not an object gives the empty snapshot instead of an exception, so callers
    // need no special path for it.
    EXPECT_EQ(PortalChatSnapshot::fromJSON(json{{"chat", 5}}, base), PortalChatSnapshot::empty());

    // The send reply holds a chat part with optional transfer and random drop beside it. An empty
    // transfer object still counts as a transfer and gets the default nickname.
    auto result = PortalChatSendResult::fromJSON(
        json{{"chat", {{"messages", json::array()}}}, {"transfer", json::object()}, {"randomDrop", {{"amount", "10"}, {"bonusAmount", -2}}}}, base);
    ASSERT_TRUE(result.transfer);
    EXPECT_EQ(result.transfer->recipientNickname, "社区用户");
    ASSERT_TRUE(result.randomDrop);
    EXPECT_EQ(result.randomDrop->amount, 10);
    // A negative bonus is raised to 0 and the drop survives, because the main amount decides
    // whether there is a drop: 10 keeps it, while 0 or -3 below removes it altogether.
    EXPECT_EQ(result.randomDrop->bonusAmount, 0);
    EXPECT_FALSE(PortalChatSendResult::fromJSON(json{{"randomDrop", {{"amount", 0}}}}, base).randomDrop);
    EXPECT_FALSE(PortalChatSendResult::fromJSON(json{{"randomDrop", {{"amount", "-3"}}}}, base).randomDrop);
}

// The coded form is what encoded writes and decoded reads back. It is stricter than the portal
// reader: some fields have defaults, a damaged notice is dropped, and a missing required field
// throws std::invalid_argument.
TEST(ChatRecords, CodedFormRoundTripsAndIsStrict) {
    json object{{"id", 7}, {"nickname", "阿", }, {"text", "t"}, {"isSelf", true}, {"createdAtMs", 5}, {"roomType", "game"}, {"gameKind", "showhand"},
                {"roundId", 3}, {"senderKey", "k"}, {"replyTo", {{"id", 1}, {"text", "q"}, {"isSelf", true}}},
                {"torrent", {{"torrentId", 9}, {"site", "varnu"}, {"title", "片"}}},
                {"avatarUrl", "https://x.test/a.png"}};
    // Starts from a message with a reply, a torrent, a game room and an avatar, so that a field
    // lost in either direction shows up as an inequality.
    PortalChatMessage m = read(object);
    EXPECT_EQ(PortalChatMessage::decoded(m.encoded()), m);

    // Removes three fields that have defaults, and one that the torrent notice needs. The portal
    // object above has no revision, yet the coded form writes one and does not accept the notice
    // without it.
    json coded = m.encoded();
    coded.erase("source");
    coded.erase("kind");
    coded.erase("isAssistant");
    coded["torrent"].erase("revision");
    PortalChatMessage decoded = PortalChatMessage::decoded(coded);
    EXPECT_EQ(decoded.source, "app");
    EXPECT_EQ(decoded.kind, "text");
    EXPECT_FALSE(decoded.torrent);  // a malformed notice is dropped, the message still decodes

    // A reply without text fails the whole message, unlike a broken torrent notice, which only
    // disappears. The portal reader is milder: it accepts a reply that holds nothing but isSelf.
    json noReplyText = m.encoded();
    noReplyText["replyTo"].erase("text");
    EXPECT_THROW(PortalChatMessage::decoded(noReplyText), std::invalid_argument);
    // The id has no default in the coded form, although the portal reader turns a missing one into
    // 0.
    json noID = m.encoded();
    noID.erase("id");
    EXPECT_THROW(PortalChatMessage::decoded(noID), std::invalid_argument);

    // An assistant's sign-up notice keeps its sign-up through the coded form; a malformed one is
    // dropped and the message still decodes.
    json notice{{"id", 8},
                {"nickname", "小助手"},
                {"text", "报名"},
                {"isAssistant", true},
                {"roomType", "lobby"},
                {"kind", "game_signup_notice"},
                {"gameSignup", {{"gameKind", "texas"}, {"roundId", 42}, {"deadlineAtMs", 1000}, {"amount", 2000}}}};
    PortalChatMessage signup = read(notice);
    // Checked before the round trip, since two messages that both lack the sign-up would compare
    // equal and prove nothing.
    ASSERT_TRUE(signup.gameSignup);
    EXPECT_EQ(PortalChatMessage::decoded(signup.encoded()), signup);
    json brokenSignup = signup.encoded();
    brokenSignup["gameSignup"].erase("roundId");
    EXPECT_FALSE(PortalChatMessage::decoded(brokenSignup).gameSignup);

    // Covers the list and lastMessageID together, with one message of each notice kind, so the
    // snapshot's form has to carry the nested notices as well.
    PortalChatSnapshot snapshot;
    snapshot.messages = {m, signup};
    snapshot.lastMessageID = 8;
    EXPECT_EQ(PortalChatSnapshot::decoded(snapshot.encoded()), snapshot);
}

TEST(ChatRecords, RoomsAndViewsOfASnapshot) {
    // The room type is read without regard to case, and round 0 means the game's common room,
    // keyed "hub" instead of a number. The game kind is matched exactly, so "Showhand" below gives
    // no room.
    auto room = read(json{{"roomType", "GAME"}, {"gameKind", "texas"}, {"roundId", 0}}).gameRoom();
    ASSERT_TRUE(room);
    EXPECT_EQ(room->key(), "texas:hub");
    EXPECT_FALSE(read(json{{"roomType", "game"}, {"gameKind", "Showhand"}}).gameRoom());
    EXPECT_EQ((PortalGameChatRoom{PortalGameKind::showhand, 5120, std::nullopt}).key(), "showhand:5120");
    // An extra name that does not apply is ignored and the kind's own name is used. The send body
    // test shows the other side, where a zhajinhua room carrying "texas" goes out as texas.
    EXPECT_EQ((PortalGameChatRoom{PortalGameKind::tenhalf, 3, std::string("other")}).gameKindName(), "tenhalf");

    // The four messages separate the conditions: 2 and 3 differ in round and source, and 4 shares
    // round 7 with 2 but belongs to another game.
    PortalChatSnapshot s;
    s.messages = {read(json{{"id", 1}}),
                  read(json{{"id", 2}, {"roomType", "game"}, {"gameKind", "showhand"}, {"roundId", 7}, {"source", "app"}}),
                  read(json{{"id", 3}, {"roomType", "game"}, {"gameKind", "showhand"}, {"roundId", 8}, {"source", "TeleGram"}}),
                  read(json{{"id", 4}, {"roomType", "game"}, {"gameKind", "zhajinhua"}, {"roundId", 7}})};
    // Game messages 2 and 4 stay in the lobby view, both with source "app" (4 through the reader's
    // default). Message 3, from "TeleGram", is left out.
    EXPECT_EQ(ids(s.lobbyMessages()), (std::vector<std::int64_t>{1, 2, 4}));
    // A view works out its own lastMessageID from the messages it holds: the source snapshot never
    // had one set, and the lobby view gives 4 while the table view gives 2.
    EXPECT_EQ(s.lobbyMessages().lastMessageID, 4);
    // Round 0 selects the whole game, so rounds 7 and 8 both match whatever their source. The
    // table below selects round 7 alone, and still leaves out message 4, which has that round in a
    // different game.
    PortalGameChatRoom channel{PortalGameKind::showhand, 0, std::nullopt};
    PortalGameChatRoom table{PortalGameKind::showhand, 7, std::nullopt};
    EXPECT_EQ(ids(s.scoped(channel)), (std::vector<std::int64_t>{2, 3}));
    EXPECT_EQ(ids(s.scoped(table)), (std::vector<std::int64_t>{2}));
    EXPECT_EQ(s.scoped(table).lastMessageID, 2);
}

TEST(ChatRecords, MergeKeepsIdsUniqueAscendingAndTheNewest400) {
    // The held side is unsorted on purpose, which shows that the merge sorts both sides and does
    // not merely append.
    PortalChatSnapshot held = snapshotOf({3, 1, 2}, 3);
    held.selfNickname = "小明";
    PortalChatSnapshot incoming;
    // Id 2 replaces a held copy, and id 5 comes twice within one page, where the later copy has to
    // win.
    incoming.messages = {message(2, "newer"), message(5), message(4), message(5, "last copy")};
    // An empty nickname in a page must not wipe the one already known, whereas hasMore and the
    // refresh time are taken from the incoming page.
    incoming.selfNickname = "";
    incoming.hasMore = true;
    incoming.refreshedAtMilliseconds = 77;
    incoming.lastMessageID = 1;
    auto merged = held.combined(incoming);
    EXPECT_EQ(ids(merged), (std::vector<std::int64_t>{1, 2, 3, 4, 5}));
    EXPECT_EQ(merged.messages[1].text, "newer");
    EXPECT_EQ(merged.messages[4].text, "last copy");
    EXPECT_EQ(merged.selfNickname, "小明");
    EXPECT_EQ(merged.lastMessageID, 5);  // never below the highest held id
    EXPECT_TRUE(merged.hasMore);
    EXPECT_EQ(merged.refreshedAtMilliseconds, 77);

    // With no messages on either side the number 1234 is still carried over, so a fetch position
    // is not lost just because a page was empty.
    EXPECT_EQ(PortalChatSnapshot::empty().combined(snapshotOf({}, 1234)).lastMessageID, 1234);

    // 400 held plus 50 new makes 450, so the 50 lowest ids go and 51 to 450 remain. Trimming from
    // the other end would throw away the messages that just arrived.
    PortalChatSnapshot full;
    for (int id = 1; id <= 400; ++id) full.messages.push_back(message(id));
    PortalChatSnapshot more;
    for (int id = 401; id <= 450; ++id) more.messages.push_back(message(id));
    auto bounded = full.combined(more);
    ASSERT_EQ(bounded.messages.size(), 400u);
    EXPECT_EQ(bounded.messages.front().id, 51);
    EXPECT_EQ(bounded.messages.back().id, 450);

    // Messages without id (0) collapse into one.
    EXPECT_EQ(PortalChatSnapshot::empty().combined(snapshotOf({0, 0})).messages.size(), 1u);
}

// The store against the rule written plainly (every copy filed by id, the last copy winning, the
// newest 400): pages of repeats, overlaps and duplicates in any order, from a fixed seed.
TEST(ChatRecords, StoreMergesPagesAsThePlainRuleDoes) {
    // The raw output of mt19937 for a given seed is fixed by the C++ standard, while the library's
    // distributions are not. Taking remainders therefore gives the same pages with every standard
    // library.
    std::mt19937 random(26);
    PortalChatTimelineStore store;
    // An ordered map states the rule directly: assignment lets the last copy win, iteration runs
    // in ascending id, and begin() is the oldest entry to remove when there are too many.
    std::map<std::int64_t, std::string> plain;
    for (int page = 0; page < 300; ++page) {
        PortalChatSnapshot incoming;
        // The centre moves up by 7 ids a page while a page spans 120, so neighbouring pages
        // overlap heavily and old entries still drop out over the run.
        const std::int64_t around = page * 7;
        const int count = static_cast<int>(random() % 60);
        for (int i = 0; i < count; ++i) {
            // Ids run from 60 below the centre to 59 above it, with negatives raised to 0, so the
            // first pages hold many copies of id 0. The cast keeps the sum signed; an unsigned
            // 64-bit sum would wrap below zero and max would not catch it.
            const std::int64_t id = std::max<std::int64_t>(0, around + static_cast<std::int64_t>(random() % 120) - 60);
            // Page and position make each text unique, so a wrong surviving copy is noticed and
            // not only a wrong id.
            const std::string text = "p" + std::to_string(page) + "-" + std::to_string(i);
            incoming.messages.push_back(message(id, text));
            plain[id] = text;
        }
        store.merge(std::move(incoming));
        while (plain.size() > PortalChatSnapshot::maximumMessages) plain.erase(plain.begin());
        const auto& kept = store.snapshot.get().messages;
        // The sizes must match before the walk below, which advances the map iterator once per
        // kept message and would run past the end if the store held more.
        ASSERT_EQ(kept.size(), plain.size()) << "page " << page;
        auto expected = plain.begin();
        for (const auto& m : kept) {
            ASSERT_EQ(m.id, expected->first) << "page " << page;
            ASSERT_EQ(m.text, expected->second) << "page " << page;
            ++expected;
        }
    }
}

TEST(ChatRecords, TimelineStorePublishesMergesAndResets) {
    PortalChatTimelineStore store;
    int published = 0;
    // The first delivered value is skipped so that only later changes are counted. The token is
    // held for the rest of the test to keep the subscription, and the counter is declared before
    // it so that it outlives the callback that refers to it.
    auto token = store.snapshot.publisher().dropFirst().sink([&](const PortalChatSnapshot&) { ++published; });
    // Copied before any change, so that it can be compared after the reset. The test requires only
    // that the number differs, not that it grows by one.
    const auto generation = store.generation;
    store.merge(snapshotOf({1, 2}));
    EXPECT_EQ(published, 1);
    EXPECT_EQ(ids(store.snapshot.get()), (std::vector<std::int64_t>{1, 2}));
    store.reset();
    EXPECT_NE(store.generation, generation);
    EXPECT_TRUE(store.snapshot.get().messages.empty());
}

TEST(ChatRecords, VisibilityFlagsSurviveThroughTheSettings) {
    // Declared ahead of the settings, so it is destroyed after them and the folder is still there
    // for as long as they are in use.
    varnu::testing::ScratchDirectory scratch{"chat-visibility"};
    platform::UserDefaults defaults(scratch.path() / "settings.json");
    {
        // The inner block ends this store before the next one is made, so the second can know the
        // flags only through the settings.
        PortalChatVisibilityStore store(&defaults);
        EXPECT_FALSE(store.isOpen.get());
        EXPECT_FALSE(store.isCollapsed.get());
        store.toggleOpen();
        store.toggleCollapsed();
    }
    PortalChatVisibilityStore again(&defaults);
    EXPECT_TRUE(again.isOpen.get());
    EXPECT_TRUE(again.isCollapsed.get());
    // Flips open back to false while collapsed stays true. The differing values let the checks
    // below catch a store that mixes up the two flags.
    again.toggleOpen();
    EXPECT_FALSE(defaults.boolForKey("varnu.chat.open"));
    // A view's store: its own over the settings it was given, the shared one without them.
    const auto own = PortalChatVisibilityStore::over(&defaults);
    // Reads what the still living store above has just written, so a toggle reaches the settings
    // at once and not when the store is destroyed.
    ASSERT_TRUE(own);
    EXPECT_FALSE(own->isOpen.get());
    EXPECT_TRUE(own->isCollapsed.get());
    // Each call over given settings makes a separate store. The first is still held during the
    // comparison, so the two addresses cannot match by reuse.
    EXPECT_NE(PortalChatVisibilityStore::over(&defaults).get(), own.get());
    EXPECT_EQ(PortalChatVisibilityStore::over(nullptr).get(), &PortalChatVisibilityStore::shared());
}

TEST(ChatRecords, SignupNoticeIsReadOnlyFromAnAssistantLobbyMessage) {
    // A fully valid notice that each row below changes in one place, so a refusal can be traced to
    // that one change.
    const json good{{"kind", "game_signup_notice"}, {"roomType", "lobby"}, {"isAssistant", true},
                    {"gameSignup", {{"gameKind", "texas"}, {"roundId", 42}, {"deadlineAtMs", 1000}, {"amount", 2000}}}};
    auto notice = ChatGameSignup::fromMessageJSON(good);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->gameKind, ChatGameSignup::Kind::texas);
    EXPECT_EQ(notice->amount, std::optional<std::int64_t>(2000));
    EXPECT_EQ(ChatGameSignup::decoded(notice->encoded()), *notice);

    struct Case {
        const char* name;
        std::function<void(json&)> change;
        bool valid;
        std::optional<std::int64_t> amount;
    };
    // This reader is stricter than the one for messages: isAssistant 1 is refused although isSelf
    // 1 reads as true there, and a round "42" is refused although a message id may be text. The
    // amount is the exception, as a bad one is left out and the notice stays: 1.5, "100" and -5
    // give none, 100.0 gives 100.
    const std::vector<Case> cases = {
        {"game room", [](json& j) { j["roomType"] = "game"; }, false, {}},
        {"assistant as 1", [](json& j) { j["isAssistant"] = 1; }, false, {}},
        {"round as text", [](json& j) { j["gameSignup"]["roundId"] = "42"; }, false, {}},
        {"deadline 0", [](json& j) { j["gameSignup"]["deadlineAtMs"] = 0; }, false, {}},
        {"kind lucky", [](json& j) { j["gameSignup"]["gameKind"] = "lucky"; }, false, {}},
        {"kind Texas", [](json& j) { j["gameSignup"]["gameKind"] = "Texas"; }, false, {}},
        {"amount fractional", [](json& j) { j["gameSignup"]["amount"] = 1.5; }, true, std::nullopt},
        {"amount text", [](json& j) { j["gameSignup"]["amount"] = "100"; }, true, std::nullopt},
        {"amount 100.0", [](json& j) { j["gameSignup"]["amount"] = 100.0; }, true, std::optional<std::int64_t>(100)},
        {"amount negative", [](json& j) { j["gameSignup"]["amount"] = -5; }, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy per row keeps the changes from adding up; otherwise every row after the
        // first would fail for the earlier reason.
        json object = good;
        c.change(object);
        auto read = ChatGameSignup::fromMessageJSON(object);
        ASSERT_EQ(read.has_value(), c.valid);
        if (read) {
            EXPECT_EQ(read->amount, c.amount);
        }
    }
    EXPECT_EQ(amountLabel(ChatGameSignup::Kind::horse), "报名额");
    EXPECT_EQ(amountLabel(ChatGameSignup::Kind::showhand), "底注");
}

TEST(ChatRecords, GameSignupNoticeRuleAndFilter) {
    // The kind is fixed to "text", so for these messages the wording alone has to decide whether
    // it is a sign-up notice.
    auto assistant = [](std::string text) {
        return read(json{{"isAssistant", true}, {"roomType", "lobby"}, {"kind", "text"}, {"text", text}});
    };
    // The stake is an optional part of the wording, with a comma between thousands allowed; the
    // next line passes without it. The whole text has to match, so one trailing blank is enough to
    // make it an ordinary message.
    EXPECT_TRUE(assistant("梭哈 #123 开放报名，底注 1,000 银元。前往游戏频道报名。").isGameSignupNotice());
    EXPECT_TRUE(assistant("炸金花 #9 开放报名。前往游戏频道报名。").isGameSignupNotice());
    EXPECT_FALSE(assistant("炸金花 #9 开放报名。前往游戏频道报名。 ").isGameSignupNotice());
    // The same wording from someone who is not an assistant stays an ordinary message, so a member
    // cannot have a post hidden or shown as a notice by copying the text.
    auto member = read(json{{"roomType", "lobby"}, {"text", "炸金花 #9 开放报名。前往游戏频道报名。"}});
    EXPECT_FALSE(member.isGameSignupNotice());
    // For an assistant in the lobby the kind alone is enough, even with no text at all.
    auto kind = read(json{{"isAssistant", true}, {"roomType", "lobby"}, {"kind", "game_signup_notice"}});
    EXPECT_TRUE(kind.isGameSignupNotice());
    // With notices shown all three stay. With them hidden only the middle one goes, and the
    // member's look-alike and the plain assistant message remain.
    std::vector<PortalChatMessage> list{member, kind, assistant("普通")};
    EXPECT_EQ(filterGameNotices(list, true).size(), 3u);
    EXPECT_EQ(filterGameNotices(list, false).size(), 2u);
}

TEST(ChatRecords, MediaMarkers) {
    const std::string hex32 = "0123456789abcdef0123456789abcdef";
    const std::string hex16 = "0123456789abcdef";
    struct Case {
        std::string text;
        std::optional<std::string> id;
        // Marks a row that yields an address instead of an id. A row with neither an id nor this
        // flag must not parse at all.
        bool readsLink;
    };
    // The hosts are static state that parse consults, so they have to be set before the GIF rows.
    // The damaged-marker test sets them again and thus works when run alone.
    ChatMediaReference::setGIFHosts("emoji.example.test", "raw.example.test");
    // An image takes exactly 32 lowercase hex digits and a sticker "bqb-" plus 16. On the emoji
    // host the address becomes an id: 1f600 gives "gif-1f600", while nine digits, another size,
    // plain http, a port (even 443) or a query are refused. On the raw host the address itself is
    // kept if it stays under the noto-emoji prefix; an escaped letter such as %61 is fine there.
    const std::vector<Case> cases = {
        {"[图片:" + hex32 + "]", hex32, false},
        {"[图片:" + std::string("0123456789ABCDEF0123456789abcdef") + "]", std::nullopt, false},
        {"[图片:" + hex32.substr(1) + "]", std::nullopt, false},
        {" [图片:" + hex32 + "]", std::nullopt, false},
        {"[贴纸:bqb-" + hex16 + "]", "bqb-" + hex16, false},
        {"[贴纸:bqb-" + hex16.substr(1) + "]", std::nullopt, false},
        {"[贴纸:" + hex16 + "]", std::nullopt, false},
        {"[GIF]\nhttps://emoji.example.test/s/e/notoemoji/latest/1f600/512.gif", std::string("gif-1f600"), false},
        {"[GIF]\nhttps://emoji.example.test/s/e/notoemoji/latest/1f600/256.gif", std::nullopt, false},
        {"[GIF]\nhttps://emoji.example.test/s/e/notoemoji/latest/1f6000000/512.gif", std::nullopt, false},
        {"[GIF]\nhttp://emoji.example.test/s/e/notoemoji/latest/1f600/512.gif", std::nullopt, false},
        {"[GIF]\nhttps://emoji.example.test:443/s/e/notoemoji/latest/1f600/512.gif", std::nullopt, false},
        {"[GIF]\nhttps://emoji.example.test/s/e/notoemoji/latest/1f600/512.gif?x=1", std::nullopt, false},
        {"[贴纸]\nhttps://raw.example.test/googlefonts/noto-emoji/main/a.gif", std::nullopt, true},
        {"[GIF]\nhttps://raw.example.test/other/a.gif", std::nullopt, false},
        // The loader drops dot segments, and a server may read escaped ones: none leaves the prefix.
        {"[GIF]\nhttps://raw.example.test/googlefonts/noto-emoji/../../other/a.gif", std::nullopt, false},
        {"[GIF]\nhttps://raw.example.test/googlefonts/noto-emoji/main/./a.gif", std::nullopt, false},
        {"[GIF]\nhttps://raw.example.test/googlefonts/noto-emoji/%2e%2E/%2E%2e/other/a.gif", std::nullopt, false},
        {"[GIF]\nhttps://raw.example.test/googlefonts/noto-emoji/..%2f..%2Fother/a.gif", std::nullopt, false},
        {"[GIF]\nhttps://raw.example.test/googlefonts/noto-emoji/..%5c..%5Cother/a.gif", std::nullopt, false},
        {"[GIF]\nhttps://raw.example.test/googlefonts/noto-emoji/main/%61.gif", std::nullopt, true},
        {"[GIF]\nhttps://raw.example.test/googlefonts/noto-emoji/a.gif\n", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto reference = ChatMediaReference::parse(c.text);
        if (!c.id && !c.readsLink) {
            EXPECT_FALSE(reference);
            continue;
        }
        ASSERT_TRUE(reference);
        // Compares the optionals, so for a row that yields an address this also requires the id to
        // be unset.
        EXPECT_EQ(reference->id, c.id);
        EXPECT_EQ(reference->url.has_value(), c.readsLink);
    }
    EXPECT_TRUE(ChatMediaReference::parse("[图片:" + hex32 + "]")->isUploadedImage());
    EXPECT_FALSE(ChatMediaReference::parse("[贴纸:bqb-" + hex16 + "]")->isUploadedImage());

    // A GIF is sent by its address, so one on a host that was not set up has no message text. The
    // sticker below has an empty address and can still be sent, because its marker is built from
    // the id.
    ChatRemoteSticker gif{"g", "gif", "smile", "https://other.example.test/a.gif", "x", std::nullopt, std::nullopt};
    EXPECT_FALSE(gif.messageText());
    ChatRemoteSticker sticker{"bqb-" + hex16, "sticker", "s", "", "x", std::nullopt, std::nullopt};
    EXPECT_EQ(sticker.messageText(), std::optional<std::string>("[贴纸:bqb-" + hex16 + "]"));
    EXPECT_EQ(ChatRemoteSticker::decoded(sticker.encoded()), sticker);

    std::vector<std::string> recents{"a", "b", "c", "d"};
    // Using "c" again moves it to the front and removes its old place, while the others keep their
    // order.
    EXPECT_EQ(ChatRemoteSticker::recents("c", recents), (std::vector<std::string>{"c", "a", "b", "d"}));
    std::vector<std::string> full(160, "x");
    // Numbered entries show which one falls out: with "new" in front of 0 to 159 the list stays at
    // 160, so "159" goes and "158" is last.
    for (std::size_t i = 0; i < full.size(); ++i) full[i] = std::to_string(i);
    auto added = ChatRemoteSticker::recents("new", full);
    EXPECT_EQ(added.size(), 160u);
    EXPECT_EQ(added.back(), "158");
    // The second number raises the result, from 4 at 79 to 20 at 400, but a negative one does not
    // bring it to zero: 3 and -10 still give 3.
    EXPECT_EQ(ChatRemoteSticker::recentCount(100, 79), 4u);
    EXPECT_EQ(ChatRemoteSticker::recentCount(100, 400), 20u);
    EXPECT_EQ(ChatRemoteSticker::recentCount(3, -10), 3u);
}

// A message's text is another member's input: damaged forms of every kind of marker (cut, a
// flipped or foreign byte, part of another marker spliced in) read as a marker only when they
// still name what the rules allow, and never as an address of another host or form.
TEST(ChatRecords, DamagedMediaMarkersReadOnlyAsAllowedReferences) {
    ChatMediaReference::setGIFHosts("emoji.example.test", "raw.example.test");
    // All four are valid as they stand, so a refusal comes from the damage. They cover both id
    // forms, the emoji host that turns into an id, and the raw host that keeps its address.
    const std::vector<std::string> markers = {
        "[图片:0123456789abcdef0123456789abcdef]",
        "[贴纸:bqb-0123456789abcdef]",
        "[GIF]\nhttps://emoji.example.test/s/e/notoemoji/latest/1f600/512.gif",
        "[贴纸]\nhttps://raw.example.test/googlefonts/noto-emoji/main/png/a.gif",
    };
    // Pieces that matter to an address or a marker: dot segments, escaped slashes, a port, a user
    // part, a second scheme. The last is a lone lead byte, which is not valid UTF-8.
    const std::vector<std::string> splices = {"[", "]", "\n",   "/",        "..",   "%2e",     "%2F",     "%5c", "?",
                                              "#", "@", ":443", "https://", "bqb-", "512.gif", "[GIF]\n", "\xE5"};
    std::mt19937 random(20270104);
    std::size_t read = 0;
    for (int round = 0; round < 4000; ++round) {
        // Takes the markers in turn, so each of the four is damaged in 1000 of the 4000 rounds.
        const std::string& marker = markers[round % markers.size()];
        auto bytes = varnu::testing::corruptBytes(std::vector<std::uint8_t>(marker.begin(), marker.end()), random);
        std::string text(bytes.begin(), bytes.end());
        // About one round in three also gets a splice. Damage can leave the text empty, and the
        // remainder by a size of zero would be undefined, hence the guard in the position.
        if (random() % 3 == 0)
            text.insert(text.empty() ? 0 : random() % text.size(), splices[random() % splices.size()]);
        const auto reference = ChatMediaReference::parse(text);
        if (!reference) continue;
        ++read;
        SCOPED_TRACE(text);
        // A reference holds either an id or an address, never both and never neither; the branches
        // below depend on it.
        ASSERT_NE(reference->id.has_value(), reference->url.has_value());
        if (reference->url) {
            EXPECT_TRUE(ChatMediaReference::isAllowedGIFURL(*reference->url)) << reference->url->absoluteString();
            // Only the raw host may appear as an address, because an emoji address is turned into
            // an id.
            EXPECT_EQ(reference->url->host(), std::optional<std::string>("raw.example.test"));
        } else {
            const std::string& id = *reference->id;
            // Both prefixes are four characters long, so the same cut leaves the bare hex digits;
            // an image id has no prefix.
            const std::string digits = id.rfind("bqb-", 0) == 0   ? id.substr(4)
                                       : id.rfind("gif-", 0) == 0 ? id.substr(4)
                                                                  : id;
            EXPECT_TRUE(ChatMediaReference::isLowercaseHex(digits)) << id;
            EXPECT_TRUE(digits.size() == 32 || digits.size() == 16 || (digits.size() >= 4 && digits.size() <= 8)) << id;
            // The digits must stand in the damaged text exactly as read, which rules out an id
            // that was changed in case or pieced together.
            EXPECT_NE(text.find(digits), std::string::npos) << id;
        }
    }
    // Most damaged texts are refused and skip the checks, so without this count the test could
    // pass while checking nothing.
    EXPECT_GT(read, 20u) << "the loop reaches the readers of every kind";
}

TEST(ChatRecords, GroupingJoinsRunsOfOneSenderWithinFiveMinutes) {
    // The defaults describe an ordinary text from someone else, so a row below spells out only
    // what should break the run.
    auto m = [](std::int64_t id, std::optional<std::string> key, std::int64_t at, std::string kind = "text", bool self = false) {
        PortalChatMessage message;
        message.id = id;
        message.senderKey = std::move(key);
        message.createdAtMilliseconds = at;
        message.kind = std::move(kind);
        message.isSelf = self;
        return message;
    };
    // Reduces each row to the pair (showName, showAvatar). In a run the name stands on the first
    // message and the avatar on the last, so a message on its own has both.
    auto flags = [](const std::vector<PortalChatMessage>& list) {
        std::vector<std::pair<bool, bool>> out;
        for (const auto& row : ChatMessageGrouping::rows(list)) out.emplace_back(row.showName, row.showAvatar);
        return out;
    };
    using F = std::vector<std::pair<bool, bool>>;
    EXPECT_TRUE(ChatMessageGrouping::rows({}).empty());
    EXPECT_EQ(flags({m(1, "a", 1000)}), (F{{true, true}}));
    // 301000 - 1000 is 300000 ms, exactly five minutes, and still joins. One millisecond more on
    // the next line splits the run.
    EXPECT_EQ(flags({m(1, "a", 1000), m(2, "a", 301000)}), (F{{true, false}, {false, true}}));
    EXPECT_EQ(flags({m(1, "a", 1000), m(2, "a", 301001)}), (F{{true, true}, {true, true}}));
    // A message stamped earlier than the one before it does not join, however small the step back.
    EXPECT_EQ(flags({m(1, "a", 1000), m(2, "a", 999)}), (F{{true, true}, {true, true}}));
    // A time of 0 counts as unknown, so two such messages stay apart although their difference is
    // 0.
    EXPECT_EQ(flags({m(1, "a", 0), m(2, "a", 0)}), (F{{true, true}, {true, true}}));
    // Messages without a sender key cannot be shown to come from one person, so they are never
    // joined. The next line holds an empty key to the same rule.
    EXPECT_EQ(flags({m(1, std::nullopt, 1000), m(2, std::nullopt, 1000)}), (F{{true, true}, {true, true}}));
    EXPECT_EQ(flags({m(1, "", 1000), m(2, "", 1000)}), (F{{true, true}, {true, true}}));
    // The same key is not enough: the user's own messages and others' must not share a run.
    EXPECT_EQ(flags({m(1, "a", 1000, "text", true), m(2, "a", 1000)}), (F{{true, true}, {true, true}}));
    EXPECT_EQ(flags({m(1, "a", 1000), m(2, "a", 2000), m(3, "a", 3000)}), (F{{true, false}, {false, false}, {false, true}}));
    // A notice stands alone and also ends the run around it, so messages 1 and 3 do not join
    // across it although they are two seconds apart.
    EXPECT_EQ(flags({m(1, "a", 1000), m(2, "a", 2000, "lottery_notice"), m(3, "a", 3000)}), (F{{true, true}, {true, true}, {true, true}}));
    EXPECT_EQ(flags({m(1, "a", 1000), m(2, "a", 2000, "Text")}), (F{{true, true}, {true, true}}));
}

TEST(ChatRecords, SendBodyAndFetchQuery) {
    std::string text;
    for (int i = 0; i < 300; ++i) text += "a";
    // Text is cut to 240 characters and a negative reply id becomes 0. Without a room the room
    // fields are left out entirely, not sent empty.
    json body = chatMessageBody(text, "ios_key", std::nullopt, -4);
    EXPECT_EQ(body["text"].get<std::string>().size(), 240u);
    EXPECT_EQ(body["replyToMessageId"], 0);
    EXPECT_FALSE(body.contains("roomType"));
    std::string emoji;
    // Each of these takes four bytes in UTF-8, so 240 of them are 960 bytes and must pass uncut:
    // the limit counts characters, and cutting by bytes could split one in the middle.
    for (int i = 0; i < 240; ++i) emoji += "😀";
    EXPECT_EQ(chatMessageBody(emoji, "k", std::nullopt, 0)["text"], emoji);

    // The negative round is raised to 0, the game's common room, and the extra name "texas" is
    // sent in place of the kind's own.
    PortalGameChatRoom texas{PortalGameKind::zhajinhua, -3, std::string("texas")};
    json gameBody = chatMessageBody("x", "k", texas, 9);
    EXPECT_EQ(gameBody["roomType"], "game");
    EXPECT_EQ(gameBody["gameKind"], "texas");
    EXPECT_EQ(gameBody["roundId"], 0);

    auto names = [](const std::vector<platform::URLQueryItem>& items) {
        std::vector<std::string> out;
        for (const auto& item : items) out.push_back(item.name + "=" + item.value.value_or(""));
        return out;
    };
    // Values out of range are pulled to the nearest bound: -5 to 0, a limit of 0 to 1, and 500 to
    // 80 below. The comparison fixes the order as well, with the room's items standing before
    // waitMs.
    EXPECT_EQ(names(chatFetchQuery(-5, 0, std::nullopt, false)), (std::vector<std::string>{"afterId=0", "limit=1", "waitMs=0"}));
    EXPECT_EQ(names(chatFetchQuery(10, 500, PortalGameChatRoom{PortalGameKind::tenhalf, 42, std::nullopt}, true)),
              (std::vector<std::string>{"afterId=10", "limit=80", "roomType=game", "gameKind=tenhalf", "roundId=42", "waitMs=25000"}));
}

TEST(TorrentNotice, PromotionLineAndSiteDetailPage) {
    PortalTorrentNotice t;
    t.torrentId = 42;
    // Points to another host to show that the page address is built from the given site and the
    // torrent id, not from what the notice carries.
    t.detailUrl = "https://elsewhere.example/x";
    EXPECT_EQ(t.siteDetailURL(*platform::URL::parse("https://site.example")).absoluteString(),
              "https://site.example/details.php?id=42&hit=1");
    // A trailing slash on the site must not lead to a double slash in the address.
    EXPECT_EQ(t.siteDetailURL(*platform::URL::parse("https://site.example/")).absoluteString(),
              "https://site.example/details.php?id=42&hit=1");
    // Time is passed in seconds here while the end of a promotion is in milliseconds, hence the
    // factor 1000 in the rows.
    const double now = 1'800'000'000.0;
    struct Case {
        // 0 means that no end is known; the line then shows the promotion's text, or a general
        // hint if that is empty too.
        std::int64_t endsAtMs;
        std::string text, type;
        double at;
        std::string line;
    };
    // Remaining time is rounded up to whole minutes: after 61 of 5400 seconds, 5339 are left, or
    // 88.98 minutes, shown as 1 hour 29. One second left still shows 1 minute, and at the exact
    // end the promotion counts as over. The type is matched exactly, so "Free" gets the general
    // label.
    for (const Case& c : std::vector<Case>{
             {0, "", "", now, "促销状态以站点为准"},
             {0, "2X免费", "", now, "发现时：2X免费（以站点为准）"},
             {static_cast<std::int64_t>(now * 1000) + 90 * 60 * 1000, "", "free", now,
              "免费 · 剩余 1时30分（以站点为准）"},
             {static_cast<std::int64_t>(now * 1000) + 90 * 60 * 1000, "", "free", now + 60,
              "免费 · 剩余 1时29分（以站点为准）"},
             {static_cast<std::int64_t>(now * 1000) + 90 * 60 * 1000, "", "Free", now + 61,
              "促销 · 剩余 1时29分（以站点为准）"},
             {static_cast<std::int64_t>(now * 1000) + 1000, "", "free", now, "免费 · 剩余 0时1分（以站点为准）"},
             {static_cast<std::int64_t>(now * 1000), "", "free", now, "发现时的促销已到期，以站点为准"},
         }) {
        // The notice is reused for all rows, so all three promotion fields are set each time and
        // nothing carries over from the row before.
        t.promotionEndsAtMs = c.endsAtMs;
        t.promotionText = c.text;
        t.promotionType = c.type;
        EXPECT_EQ(t.promotionSummary(c.at), c.line) << c.endsAtMs << " " << c.at;
    }
}

}  // namespace chat_records_tests

// A deterministic corruption loop over the readers of the community portal's replies: the
// profile and wallet, Telegram sign-in, the card tables and lobbies, the lucky wheel, the stable,
// dice, leaderboards, the wallet ledger, scratch cards, the chat room and its lotteries and red
// packets. Damaged reply texts that still parse, and every value of good replies swapped for
// values of other kinds, reach every reader at every depth. A tolerant reader never fails; a strict
// one fails only with its typed decoding error; none crashes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <exception>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include "Platform/Foundation/DecodingError.h"
#include "Platform/Foundation/JSON.h"
#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/avatars/AvatarChoice.h"
#include "VarnuIOS/chatroom/PortalChatComposer.h"
#include "VarnuIOS/model/chat/ChatRemoteSticker.h"
#include "VarnuIOS/model/chat/PortalChatMessage.h"
#include "VarnuIOS/model/chat/PortalChatRandomDrop.h"
#include "VarnuIOS/model/chat/PortalChatReply.h"
#include "VarnuIOS/model/chat/PortalChatSendResult.h"
#include "VarnuIOS/model/chat/PortalChatSnapshot.h"
#include "VarnuIOS/model/chat/PortalChatTransfer.h"
#include "VarnuIOS/model/portal/EmbySilverDropClaimResult.h"
#include "VarnuIOS/model/portal/PortalCloudLine.h"
#include "VarnuIOS/model/portal/PortalDailyCheckIn.h"
#include "VarnuIOS/model/portal/PortalDiceOverview.h"
#include "VarnuIOS/model/portal/PortalExchangeItem.h"
#include "VarnuIOS/model/portal/PortalHorseSnapshot.h"
#include "VarnuIOS/model/portal/PortalLeaderboardSnapshot.h"
#include "VarnuIOS/model/portal/PortalLuckySnapshot.h"
#include "VarnuIOS/model/portal/PortalParsers.h"
#include "VarnuIOS/model/portal/ScratchRecords.h"
#include "VarnuIOS/portal/CloudDownloaderConfig.h"
#include "VarnuIOS/session/lottery/LotteryRecords.h"
#include "VarnuIOS/session/lottery/RedPacketRecords.h"
#include "tests/support/core/ByteCorruption.h"
#include "tests/support/core/JSONCorruption.h"
#include "tests/support/portal/FakeGames.h"
#include "tests/support/portal/FakeLottery.h"

namespace varnu::testing {
namespace {

using nlohmann::json;

// Replies as the portal sends them, one of each family.
std::vector<json> goodReplies() {
    // The order matters only to the text test, which picks a reply by round number. A new family
    // of replies is covered by both tests once it is added here.
    std::vector<json> replies;
    for (const char* kind : {"zhajinhua", "tenhalf"})
        replies.push_back(json{{"ok", true}, {"game", FakeGames::tableGame(kind, 3, 42, 1)}});
    // The replies above and the next two come from the fakes that other tests use, so their shape
    // follows those fakes when they change.
    replies.push_back(json{{"ok", true}, {"game", FakeGames::lobbyGame("showhand", 2)}});
    replies.push_back(json{{"ok", true}, {"lottery", FakeLottery::lottery(5, "周末抽奖")}});
    replies.push_back(json{{"ok", true}, {"packet", FakeLottery::packet(9, "红包", 1000, 5, 1767052800000)}});
    // Many values are good but loosely typed: "1,500" for a number, 1 for true, "VALID" in
    // capitals, null for a missing text. Some texts also join several families, such as downloader
    // configs, commands, stickers and avatars. That works because the tests also hand the readers
    // the inner values, so each record still reaches its own reader.
    for (
        const char* text : {
            R"({"ok":true,"csrfToken":"c","profile":{"varnuUid":42,"displayName":"小明","telegramLinked":true,
                 "wallet":{"balance":"1,500","income":300,"expense":2.5},"inventory":{"medalDurations":{"a":3}},
                 "dailyCheckin":{"checkedIn":1,"amount":20,"date":"2026-12-29"},"randomDropQuota":3,
                 "exchanges":[{"id":"e1","label":"奖","amount":100}]},
                 "todayInfo":{"games":5,"wins":"2","net":-30,"silverGain":12,"spins":3,"freeSpins":1}})",
            R"({"ok":true,"challenge":"abc123","deepLink":"tg://resolve?domain=bot&start=abc123","expiresIn":300})",
            R"({"ok":true,"status":"confirmed","error":null,"profile":{"varnuUid":7,"displayName":"a"}})",
            R"({"ok":true,"preview":{"amount":100,"fee":2,"netAmount":98,"balanceAfter":400,
                 "recipient":{"varnuUid":12,"name":"乙","identityType":"member"}},"confirmationToken":"t"})",
            R"({"ok":true,"result":{"claimed":true,"amount":50,"estimatedAmount":60,"remainingDrops":2,"error":""}})",
            R"({"ok":true,"leaderboards":{"silver":{"label":"银元","rows":[{"id":1,"name":"甲","net":300,"rank":1}],
                 "recent":[{"a":{"id":1},"b":{"id":2}}]},"magic":{"rows":[]}}})",
            R"({"ok":true,"ledger":{"rows":[{"id":"r1","amount":-20,"direction":"out","source":"dice","time":1767052800,
                 "label":"骰子"},{"id":"r2","amount":"30"}],"sources":[{"id":"dice","label":"骰子"},{"label":"x"}],
                 "total":2,"hasMore":true,"cursor":"r2"}})",
            R"({"ok":true,"cookie":{"configured":true,"status":"VALID"},
                 "records":[{"topicId":501,"title":"第501期","result":"BIG","dice":"4 5 6","at":"12:00",
                   "myBets":[{"kind":"大","amount":200},{"kind":"small","amount":"300"}],"profitLoss":-300}],
                 "statistics":{"missingStreaks":{"小":2,"大":"5"},"exactKinds":{"顺子":1},"historyCount":120,
                   "historyComplete":1},
                 "currentRound":{"topicId":502,"canBet":1,"myBets":[{"kind":"顺子","amount":100}]},"magic":1234.5,
                 "autoBet":{"status":"RUNNING","totalRounds":10,"completedRounds":"3","pauseKinds":["小"],
                   "bets":[{"kind":"豹子","amount":50}],"message":"运行中"}})",
            R"({"ok":true,"lucky":{"freeSpins":"2","costPerSpin":1500.9,"maxSpins":50,
                 "recent":[{"requestKey":"ios_a","spinCount":10,"freeSpinCount":2,"costAmount":16000,"silverGain":12500,
                   "summary":[{"icon":"x","label":"银元","count":3}]}],
                 "prizes":[{"key":"silver","icon":"x","label":"银元","description":"1000 银元"}]},
                 "result":{"requestKey":"k","animationMode":"wheel","stops":[{"key":"silver","rare":"YES"}],
                   "featured":{"key":"silver"}}})",
            R"({"ok":true,"horse":{"profile":{"name":"赤兔","level":3,"hunger":"40"},"races":[{"id":1,"rank":2}],
                 "feeds":[{"key":"hay","cost":10}],"leaderboard":[{"rank":1,"name":"甲","score":9}]}})",
            R"({"ok":true,"scratch":{"cost":100,"idleSeconds":30,"card":{"id":7,"status":"active",
                 "expiresAt":1767052800.5,"cells":[{"position":0,"opened":true,"prize":50,"net":-50},
                 {"position":1,"opened":false,"prize":null}]}}})",
            R"({"ok":true,"configs":[{"id":3,"kind":"QBITTORRENT","name":" 家里 ","url":"http://10.0.0.2:8080",
                 "username":"admin","password":"pw","group":"","hideUrl":1,"isDefault":true},
                 {"id":"4","kind":"transmission","name":"x","url":"u"}],
                 "commands":[{"command":"/lottery","description":"抽奖"},{"command":"/dice"}],
                 "stickers":[{"id":"bqb-0123456789abcdef","type":"sticker","label":"笑","url":"https://s/a.png",
                   "attribution":"a","hostedUrl":null,"sourceUrl":"https://s/b"}],
                 "avatars":[{"id":"v1-bottts-7","url":"https://portal.example/avatars/7.png"},
                   {"id":"v1-bottts-99","url":"https://elsewhere.example/7.png"}]})",
            R"({"ok":true,"chat":{"selfNickname":"小明","lastMessageId":"9","hasMore":1,"messages":[
                 {"id":1,"nickname":"甲","text":"你好","createdAtMs":1767052800000,"isSelf":false,"avatarURL":"/a/1.png",
                  "senderKey":"u1","roomType":"lobby","replyTo":{"id":0,"nickname":"乙","text":"嗨"}},
                 {"id":2,"isAssistant":true,"text":"报名","gameSignup":{"gameKind":"zhajinhua","roundId":3,
                  "deadlineAtMs":1767052860000,"amount":100,"eventKey":"e"}},
                 {"id":3,"torrent":{"torrentId":42,"site":"varnu","title":"片","posterUrl":"https://x/p.jpg"}},
                 {"id":4,"transfer":{"amount":10,"fee":1,"recipientNickname":"丙"}},
                 {"id":5,"randomDrop":{"amount":5,"bonusAmount":1,"free":true}},
                 {"id":6,"lottery":{"id":5},"telegramUsername":"t","telegramFirstName":"T","source":"telegram"}]},
                 "message":{"id":7,"text":"回"}})"}) {
        // json::parse throws on malformed text, so a slip made while editing one of these replies
        // stops the test instead of quietly dropping that reply.
        replies.push_back(json::parse(text));
    }
    return replies;
}

// Shared by both tests: the readers, the two rules for their failures, and the counters.
// googletest builds a new fixture for each test, so the counters start from zero and the floors at
// the end of a test count that test alone.
class PortalRepliesCorruptionTest : public ::testing::Test {
protected:
    // Every reader on one value, then on each value inside it.
    void readAll(const json& value) {
        ++readings;
        readOne(value);
        // FAIL leaves only the function it stands in. Each level therefore checks for a failure
        // and returns, so that the first report ends the whole walk instead of being buried under
        // later ones.
        if (HasFatalFailure()) return;
        // Objects and arrays are both walked, and an object gives its values without their keys.
        // For {"ok":true,"packet":{"id":9}} the readers meet the whole reply, then true, then the
        // packet object, then 9.
        if (value.is_structured()) {
            for (const auto& child : value) {
                readAll(child);
                if (HasFatalFailure()) return;
            }
        }
    }

    // Hands one value to each reader, whether or not it has the shape that reader expects; a wheel
    // reader given a chat message is part of the test. Results are dropped, since only the way a
    // reader fails is checked.
    void readOne(const json& value) {
        // One call covers all the tolerant readers, because none of them may throw. The first that
        // does skips those after it, and the test fails there.
        tolerant([&] {
            parseProfile(value, "https://portal.example", defaults);
            parseTransferPreview(value, "12", 100);
            parseTelegramChallenge(value);
            parseTelegramStatus(value, "https://portal.example", defaults);
            // One kind per reading, in turn (the table texts' number formats are slow to make).
            parseGameSnapshot(value, allPortalGameKinds[calls++ % allPortalGameKinds.size()], base, "en_US");
            parseWalletLedgerPage(value);
            PortalLuckySnapshot::fromJSON(value, "k");
            PortalHorseSnapshot::fromJSON(value);
            PortalLeaderboardSnapshot::fromJSON(value);
            PortalDiceOverview::fromJSON(value);
            EmbySilverDropClaimResult::fromJSON(value);
            PortalCloudLine::fromJSON(value);
            PortalDailyCheckIn::fromJSON(value);
            PortalExchangeItem::fromJSON(value);
            PortalChatSnapshot::fromJSON(value, base);
            PortalChatMessage::fromJSON(value, base);
            PortalChatReply::fromJSON(value, base);
            PortalChatSendResult::fromJSON(value, base);
            PortalChatRandomDrop::fromJSON(value);
            PortalChatTransfer::fromJSON(value);
            CloudDownloaderConfig::fromJSON(value);
            cloudDownloaderConfigs(value, "configs");
            ChatCommandSuggestions::commandsOf(value);
            AvatarChoice::fromJSON(value, base);
        });
        // A failure inside tolerant returned only from tolerant, so it has to be looked for again
        // here before the strict readers run.
        if (HasFatalFailure()) return;
        // Each strict reader gets a call of its own: a refusal is an exception, and in a shared
        // call it would skip every reader after it.
        strict([&] { decodeScratchSnapshot(value); });
        strict([&] { decodeChatLottery(value); });
        strict([&] { decodeChatLotteries(value); });
        strict([&] { decodeChatRedPacket(value); });
        strict([&] { decodeRedPacketResponse(value); });
        strict([&] { ChatCommand::decoded(value); });
        strict([&] { ChatRemoteSticker::decoded(value); });
    }

    // Any standard exception is a failure here. typeid on the caught reference gives the type
    // actually thrown, not std::exception, which helps to tell a JSON library error from one of
    // the program's own.
    template <typename Read>
    void tolerant(Read read) {
        try {
            read();
        } catch (const std::exception& error) {
            FAIL() << "a tolerant reader threw " << typeid(error).name() << ": " << error.what();
        }
    }

    // Two kinds of exception count as a proper refusal. Anything else derived from std::exception
    // fails the test, including nlohmann's own type errors, so a reader that touches a member
    // without checking its kind is caught. The general handler must stay last, or it would take
    // the refusals too.
    template <typename Read>
    void strict(Read read) {
        try {
            read();
            // Reached only when the reader returned, so each call adds to exactly one of the two
            // counters or fails the test.
            ++strictSuccesses;
        } catch (const platform::DecodingError&) {
            ++strictRefusals;
        } catch (const std::invalid_argument&) {
            ++strictRefusals;  // the records that name their missing member so
        } catch (const std::exception& error) {
            FAIL() << "a strict reader threw " << typeid(error).name() << ": " << error.what();
        }
    }

    platform::UserDefaults defaults{std::filesystem::path()};
    // Dereferenced without a check, which is right only while the literal is a URL that parses. It
    // is the base that the chat and avatar readers are given.
    const platform::URL base = *platform::URL::parse("https://portal.example/");
    // calls moves on with every readOne and chooses the game kind: the first reading takes index
    // 0, the next index 1, wrapping at the number of kinds. Which kind meets a given value thus
    // depends on how many values were read before it.
    std::size_t readings = 0, calls = 0, strictSuccesses = 0, strictRefusals = 0;
};

TEST_F(PortalRepliesCorruptionTest, DamagedReplyTextsNeverBreakTheReaders) {
    // The standard fixes the sequence mt19937 gives for a seed, and this one generator feeds both
    // kinds of damage. Adding a draw, a reply or another order of calls changes all the damage
    // that follows.
    std::mt19937 random(20261229);
    const auto replies = goodReplies();
    std::size_t parsed = 0;
    for (int round = 0; round < 3000; ++round) {
        // dump gives compact text with sorted keys, so the damage falls on that form and not on
        // the layout written above.
        const std::string good = replies[round % replies.size()].dump();
        std::string text;
        // One round in three, 1000 of the 3000, damages raw bytes without regard to JSON. The
        // others go through the damage made for JSON text.
        if (round % 3 == 0) {
            const auto bytes = corruptBytes(std::vector<std::uint8_t>(good.begin(), good.end()), random);
            text.assign(bytes.begin(), bytes.end());
        } else {
            text = corruptJSONText(good, random);
        }
        // Text that no longer parses never reaches the readers, so it is passed over and not
        // counted.
        if (auto value = platform::parseJSON(text)) {
            ++parsed;
            // The whole tree is read here, because damage may sit at any depth and the inner
            // readers only meet it when given the inner value.
            readAll(*value);
            if (HasFatalFailure()) return;
        }
    }
    // Guards against an empty pass: if nearly all damaged texts stopped parsing, the loop would
    // succeed without testing any reader. The floor asks for more than one round in thirty.
    EXPECT_GT(parsed, 100u);
}

TEST_F(PortalRepliesCorruptionTest, EveryValueSwappedForAnotherKindNeverBreaksTheReaders) {
    // Each reply with a value swapped at any depth; and each object inside it as a document of its
    // own (the record a reader meets as it stands) with one of its members swapped.
    std::function<void(const json&, bool)> swapWithin = [&](const json& value, bool whole) {
        if (value.is_object()) {
            forEachValueSwapped(
                value,
                [&](const json& changed) {
                    // readOne is enough, as the walk below visits the inner objects itself. After
                    // a failure the remaining swaps are still made but no longer read, since the
                    // callback has no way to stop them.
                    if (!HasFatalFailure()) readOne(changed);
                },
                whole);
        }
        // Arrays are walked though not swapped as documents of their own, so the objects in a list
        // are reached too. In the ledger reply the walk goes from the reply to the ledger object,
        // through its rows array, and on to each row.
        if (value.is_structured()) {
            for (const auto& child : value) swapWithin(child, false);
        }
    };
    for (const auto& reply : goodReplies()) {
        // true asks for swaps at any depth of the reply. The inner calls pass false and change
        // only an object's own members, since deeper ones get their turn when the walk reaches
        // them.
        swapWithin(reply, true);
        if (HasFatalFailure()) return;
    }
    // The good strict records decode, and the swaps make them fail as well as pass.
    EXPECT_GT(strictSuccesses, 100u);
    // Both floors are needed. Readers that refused everything would meet this one alone, and swaps
    // that never touched a strict record's needed members would meet only the one above.
    EXPECT_GT(strictRefusals, 100u);
}

}  // namespace
}  // namespace varnu::testing

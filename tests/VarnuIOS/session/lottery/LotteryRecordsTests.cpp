// The lottery and red-packet records read strictly from the portal's JSON, their derived values,
// the lottery URL rules and the "/red" command parser.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>

#include "Platform/Foundation/DecodingError.h"
#include "Platform/Foundation/URL.h"
#include "Platform/Foundation/UUID.h"
#include "VarnuIOS/model/emby/ZeroRerid.h"
#include "VarnuIOS/session/lottery/LotteryModel.h"
#include "VarnuIOS/session/lottery/RedPacketService.h"
#include "tests/support/portal/FakeLottery.h"

namespace lottery_records_tests {

using namespace varnu;
using nlohmann::json;
using varnu::testing::FakeLottery;

// Each row makes one change to a valid lottery, which is then decoded by itself and as part of a
// list. A required field may be empty but not missing or null, while an optional one may be null.
TEST(LotteryRecords, DecodesStrictlyAndTreatsNullOptionalsAsAbsent) {
    struct Case {
        const char* name;
        // Edits the row's own copy in place, so no change carries over to the next row.
        std::function<void(json&)> change;
        bool decodes;
    };
    // Types are not coerced: 1 is no boolean and "3" is no integer. Numbers go by value, so 30.0
    // is read as an integer and 2.5 is refused.
    const std::vector<Case> cases = {
        {"complete", [](json&) {}, true},
        {"no reason", [](json& l) { l.erase("reason"); }, false},
        {"null reason", [](json& l) { l["reason"] = nullptr; }, false},
        {"empty reason", [](json& l) { l["reason"] = ""; }, true},
        {"null poster, benefit and hasBenefit",
         [](json& l) { l["posterUrl"] = nullptr, l["benefit"] = nullptr, l["hasBenefit"] = nullptr; }, true},
        {"manual as 1", [](json& l) { l["manual"] = 1; }, false},
        {"participantCount as text", [](json& l) { l["participantCount"] = "3"; }, false},
        {"a fraction for an integer", [](json& l) { l["targetCount"] = 2.5; }, false},
        {"a whole double for an integer", [](json& l) { l["targetCount"] = 30.0; }, true},
        {"a prize without instructions", [](json& l) { l["prizes"][0].erase("instructions"); }, false},
        {"conditions without groups", [](json& l) { l["conditions"].erase("groups"); }, true},
        {"a group without a link",
         [](json& l) {
             // The innermost braces make a key and value pair, the next ones an object, so this is
             // an array of one group that has a name and no link.
             l["conditions"]["groups"] = json::array({{{"name", "群"}}});
         },
         false},
        {"a winner without isSelf",
         [](json& l) {
             l["winners"] = json::array(
                 {{{"id", 1}, {"name", "a"}, {"prizeName", "p"}, {"amount", 0}, {"fulfillment", ""}}});
         },
         false},
    };
    for (const auto& c : cases) {
        // The rows reach into "prizes"[0] and "conditions", so the fake lottery has to come with
        // at least one prize and a conditions object; erasing a key from anything but an object
        // throws.
        json l = FakeLottery::lottery(5, "t");
        c.change(l);
        bool decoded = true;
        try {
            // Only DecodingError counts as a refusal. Any other exception, such as one from the
            // JSON library, leaves the loop and fails the test.
            decodeChatLottery(l);
        } catch (const platform::DecodingError&) {
            decoded = false;
        }
        EXPECT_EQ(decoded, c.decodes) << c.name;
        // One bad lottery fails the whole list.
        bool listDecoded = true;
        try {
            // The changed lottery comes after a good one, so a reader that skipped bad entries or
            // returned those read so far would be caught.
            decodeChatLotteries(json::array({FakeLottery::lottery(1, "ok"), l}));
        } catch (const platform::DecodingError&) {
            listDecoded = false;
        }
        EXPECT_EQ(listDecoded, c.decodes) << c.name;
    }
    // An empty array and a missing one stay apart: the first gives a set optional holding no
    // groups, the second an unset optional.
    json groups = FakeLottery::lottery(5, "t");
    groups["conditions"]["groups"] = json::array();
    EXPECT_EQ(decodeChatLottery(groups).conditions.groups, std::vector<ChatLotteryGroup>{});
    EXPECT_FALSE(decodeChatLottery(FakeLottery::lottery(5, "t")).conditions.groups);
}

// The lottery is decoded once and then edited field by field, so each block below builds on what
// the one before it left.
TEST(LotteryRecords, DerivedValues) {
    ChatLottery l = decodeChatLottery(FakeLottery::lottery(3, "t"));
    // Labels match the exact, case-sensitive status. One that is not known is shown as it came, so
    // "Published" stays "Published" and does not become "报名中".
    for (auto [status, label] : std::vector<std::pair<std::string, std::string>>{{"scheduled", "待发布"},
                                                                                 {"published", "报名中"},
                                                                                 {"closing", "开奖中"},
                                                                                 {"settled", "已开奖"},
                                                                                 {"cancelled", "已取消"},
                                                                                 {"Published", "Published"},
                                                                                 {"paused", "paused"}}) {
        l.status = status;
        EXPECT_EQ(l.statusLabel(), label);
    }
    // A keyword of nothing but whitespace counts as none, and the fallback is built from the id,
    // here 3. A real keyword is trimmed at both ends.
    l.keyword = " \n";
    EXPECT_EQ(l.joinKeyword(), "抽奖#3");
    l.keyword = "  口令  ";
    EXPECT_EQ(l.joinKeyword(), "口令");

    // The values are given by position, so reordering the struct's fields would change what these
    // two winners mean. The last one is the self flag: true for a, false for b.
    ChatLotteryWinner a{std::nullopt, true, 1, "A", "p", 0, "", true};
    ChatLotteryWinner b{std::nullopt, std::nullopt, 2, "B", "p", 0, "", false};
    l.winners = {a, b};
    l.hasBenefit = true;
    // With the benefit flag set, the two lists split the winners: a is in the first alone and b in
    // the second alone, so nobody is shown twice.
    EXPECT_EQ(l.myBenefitWinners(), std::vector<ChatLotteryWinner>{a});
    EXPECT_EQ(l.listedWinners(), std::vector<ChatLotteryWinner>{b});
    // False and unset act alike. The benefit list is then empty and a must return to the general
    // list, or the member's own win would appear in neither.
    for (auto flag : {std::optional<bool>(false), std::optional<bool>()}) {
        l.hasBenefit = flag;
        EXPECT_TRUE(l.myBenefitWinners().empty());
        EXPECT_EQ(l.listedWinners(), (std::vector<ChatLotteryWinner>{a, b}));
    }
}

TEST(LotteryRecords, UrlRules) {
    // The port is not the https default, so an address that leaves it out is a different origin
    // and must be refused.
    const platform::URL base = *platform::URL::parse("https://portal.example:8443");
    struct Poster {
        const char* reference;
        const char* expected;  // nullptr: refused
    };
    // A relative reference is resolved against the base. An absolute one must match its scheme,
    // host and port, carry no user name and have exactly the poster path; a query or fragment is
    // kept.
    for (const Poster& c : std::vector<Poster>{
             {"/api/lottery-form/poster?id=4", "https://portal.example:8443/api/lottery-form/poster?id=4"},
             {"https://portal.example:8443/api/lottery-form/poster#x",
              "https://portal.example:8443/api/lottery-form/poster#x"},
             {"http://portal.example:8443/api/lottery-form/poster", nullptr},
             {"https://other.example:8443/api/lottery-form/poster", nullptr},
             {"https://portal.example:9443/api/lottery-form/poster", nullptr},
             {"https://portal.example/api/lottery-form/poster", nullptr},
             {"https://me@portal.example:8443/api/lottery-form/poster", nullptr},
             {"/api/lottery-form/poster/1", nullptr},
             {"not a url", nullptr},
         }) {
        auto url = lotteryPosterURL(c.reference, base);
        if (c.expected) {
            ASSERT_TRUE(url) << c.reference;
            EXPECT_EQ(url->absoluteString(), c.expected);
        } else {
            EXPECT_FALSE(url) << c.reference;
        }
    }
    // The host is compared without regard to case and the path must name something. A written port
    // is refused even when it is 443, the https default.
    for (auto [link, accepted] : std::vector<std::pair<const char*, bool>>{{"https://t.me/varnu_group", true},
                                                                           {"https://T.ME/varnu_group", true},
                                                                           {"https://t.me/", false},
                                                                           {"https://t.me:443/varnu", false},
                                                                           {"http://t.me/varnu", false},
                                                                           {"https://evil.example/varnu", false},
                                                                           {"https://a@t.me/varnu", false}}) {
        EXPECT_EQ(lotteryGroupURL(link).has_value(), accepted) << link;
    }
    // The query does not matter here, but the path and the origin do, and credentials in the
    // address refuse it.
    for (auto [page, accepted] :
         std::vector<std::pair<const char*, bool>>{{"https://portal.example:8443/lottery/create?portal=1", true},
                                                   {"https://portal.example:8443/lottery", false},
                                                   {"https://portal.example:9443/lottery/create", false},
                                                   {"http://portal.example:8443/lottery/create", false},
                                                   {"https://u:p@portal.example:8443/lottery/create", false}}) {
        EXPECT_EQ(isLotteryCreatePage(*platform::URL::parse(page), base), accepted) << page;
    }
    const std::string key = lotteryRequestKey();
    EXPECT_EQ(key.size(), 36u);
    // Parsing the key and printing it again must give the same text, so a key in any other
    // spelling would differ.
    EXPECT_EQ(key, platform::UUID::fromString(key)->uuidString());  // upper-case, dashed
}

TEST(RedPacketCommandParser, ReadsAmountCountAndTheRestAsTitle) {
    struct Case {
        std::string text;
        std::int64_t amount, count;
        std::string title;
    };
    for (const Case& c : std::vector<Case>{{"/red 1000 5 恭喜发财", 1000, 5, "恭喜发财"},
                                           {"/RED 1000 5", 1000, 5, ""},
                                           {"/red 1000 5 恭喜 发财", 1000, 5, "恭喜 发财"},
                                           {"/red 1000 5  恭喜", 1000, 5, " 恭喜"},
                                           {"/red\u30001000\n5\t标题", 1000, 5, "标题"},
                                           {"/red +1000 5", 1000, 5, ""}}) {
        RedPacketCommand command = parseRedPacketCommand(c.text);
        EXPECT_EQ(command.amount, c.amount) << c.text;
        EXPECT_EQ(command.count, c.count) << c.text;
        EXPECT_EQ(command.title, c.title) << c.text;
        // The text is kept as typed, not rebuilt from the parsed parts.
        EXPECT_EQ(command.text, c.text);
        EXPECT_EQ(command.requestKey.size(), 36u);
    }
    // The amount and count must be whole, positive ASCII numbers that fit 64 bits;
    // 99999999999999999999 is above the limit of 9223372036854775807. "/red100" fails because no
    // separator follows the command word.
    for (const char* bad : {"/red 0 5", "/red -1 5", "/red 1000 0", "/red 1e3 5", "/red 1000", "/red",
                            "/red 99999999999999999999 5", "/red １０００ 5", "/red100 5 x", "/lottery 1 2"}) {
        try {
            parseRedPacketCommand(bad);
            // Reached only if the parser accepted the text. It records the failure and lets the
            // remaining texts run.
            ADD_FAILURE() << bad;
        } catch (const ZeroRerid& e) {
            EXPECT_EQ(e.localizedDescription(), redPacketUsage) << bad;
        }
    }
}

TEST(RedPacketRecords, ReadsRepliesStrictly) {
    json packet = FakeLottery::packet(4, "t", 100, 2, 5000);
    // A reply with nothing but "ok" equals a default response, and the next one has no "ok" at
    // all, so the decoder requires neither the flag nor a packet.
    RedPacketResponse empty = decodeRedPacketResponse(json{{"ok", true}});
    EXPECT_EQ(empty, RedPacketResponse{});
    RedPacketResponse one = decodeRedPacketResponse(json{{"packet", packet}});
    EXPECT_FALSE(one.packet->myAmount);
    packet["myAmount"] = nullptr;
    EXPECT_FALSE(decodeRedPacketResponse(json{{"packet", packet}}).packet->myAmount);
    // Zero is an amount and must not be taken for absent, unlike the null above.
    packet["myAmount"] = 0;
    EXPECT_EQ(decodeRedPacketResponse(json{{"packet", packet}}).packet->myAmount, 0);
    json broken = packet;
    broken.erase("claims");
    // The intact packet comes first, yet the broken one after it fails the whole reply.
    EXPECT_THROW(decodeRedPacketResponse(json{{"packets", json::array({packet, broken})}}), platform::DecodingError);
    EXPECT_THROW(decodeRedPacketResponse(json{{"serverTimeMs", "5"}}), platform::DecodingError);
    json flag = packet;
    flag["active"] = 1;
    EXPECT_THROW(decodeChatRedPacket(flag), platform::DecodingError);
    // The command must survive encoding and decoding unchanged, request key included, since an
    // unconfirmed creation is stored and resent under the same key.
    RedPacketCommand command{"/red 1 2 x", 1, 2, "x", "K"};
    EXPECT_EQ(RedPacketCommand::decoded(command.encoded()), command);
    json partial = command.encoded();
    // A title may be empty, but its key has to be there.
    partial.erase("title");
    EXPECT_THROW(RedPacketCommand::decoded(partial), platform::DecodingError);
}

}  // namespace lottery_records_tests

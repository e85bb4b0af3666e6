/*
 * Parses dice replies from JSON text and compares the resulting overview, records, rounds, bets
 * and automatic betting state with expected values. The overview reader is tested as a whole
 * first, then its parts are read directly. Missing or unreadable values mostly turn into defaults,
 * while a record or round that cannot be identified yields no value. Kinds arrive as Chinese or
 * English words, and which of the two is accepted depends on the field.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "VarnuIOS/model/portal/PortalDiceOverview.h"

namespace varnu {
namespace {

using platform::JSON;

// The result is pasted in without escaping, so it must not contain quotes or backslashes.
std::string record(int topic, const char* result) {
    return std::string(R"({"topicId":)") + std::to_string(topic) + R"(,"result":")" + result + R"("})";
}

// The maps are filled even when the reply has no statistics, so at() finds its key instead of
// throwing.
TEST(PortalDiceTests, OverviewOfAnEmptyReplyHasDefaults) {
    const auto overview = PortalDiceOverview::fromJSON(JSON::parse(R"({"ok":true})"));
    EXPECT_EQ(overview, PortalDiceOverview{});
    EXPECT_EQ(overview.cookieStatus, "NOT_CONFIGURED");
    EXPECT_EQ(overview.missingStreaks.size(), 4u);
    EXPECT_EQ(overview.exactKinds.at(PortalDiceKind::triple), false);
    EXPECT_FALSE(overview.currentRound.has_value());
    EXPECT_FALSE(overview.siteMagic.has_value());
    EXPECT_EQ(overview.autoBet.status, "IDLE");
}

TEST(PortalDiceTests, ReadsAFullOverview) {
    const auto overview = PortalDiceOverview::fromJSON(JSON::parse(R"({
      "ok": true,
      "cookie": {"configured": true, "status": "VALID"},
      "records": [{"topicId": 501, "title": "第501期", "result": "BIG", "dice": "4 5 6", "at": "12:00",
                   "myBets": [{"kind": "大", "amount": 200}, {"kind": "small", "amount": "300"},
                              {"kind": "x", "amount": 5}, {"kind": "Triple", "amount": 2.9}, {"kind": "大", "amount": 0}],
                   "profitLoss": -300}],
      "statistics": {"missingStreaks": {"小": 2, "大": "5", "big": 9, "顺子": 14}, "exactKinds": {"顺子": 1, "小": "1"},
                     "historyCount": 120, "historyComplete": 1},
      "currentRound": {"topicId": 502, "canBet": 1, "myBets": [{"kind": "顺子", "amount": 100}]},
      "magic": 1234.5,
      "autoBet": {"status": "RUNNING", "totalRounds": 10, "completedRounds": "3",
                  "pauseKinds": ["小", "小", "big", "unknown"], "bets": [{"kind": "豹子", "amount": 50}],
                  "message": "运行中"}
    })"));
    EXPECT_TRUE(overview.cookieConfigured);
    EXPECT_EQ(overview.cookieStatus, "VALID");
    ASSERT_EQ(overview.records.size(), 1u);
    const auto& r = overview.records[0];
    EXPECT_EQ(r.topicID, 501);
    EXPECT_EQ(r.result, PortalDiceKind::big);
    // Two of five bets remain. The amount "300" is text and is not read, "x" is no kind, and the
    // last amount is 0; 2.9 is cut to 2.
    EXPECT_EQ(r.myBets, (std::vector<PortalDiceBet>{{PortalDiceKind::big, 200}, {PortalDiceKind::triple, 2}}));
    EXPECT_EQ(r.profitLoss, -300);
    EXPECT_EQ(overview.missingStreaks.at(PortalDiceKind::small), 2);
    EXPECT_EQ(overview.missingStreaks.at(PortalDiceKind::big), 0);  // texts and English keys do not count
    EXPECT_EQ(overview.missingStreaks.at(PortalDiceKind::straight), 14);
    EXPECT_TRUE(overview.exactKinds.at(PortalDiceKind::straight));
    // The number 1 sets a flag, but the text "1" does not.
    EXPECT_FALSE(overview.exactKinds.at(PortalDiceKind::small));
    EXPECT_EQ(overview.historyCount, 120);
    EXPECT_TRUE(overview.historyComplete);
    ASSERT_TRUE(overview.currentRound.has_value());
    // The reply gives the round no title, so this default is filled in. A round without a result
    // is still kept.
    EXPECT_EQ(overview.currentRound->title, "当前掷骰子主题");
    EXPECT_TRUE(overview.currentRound->canBet);
    EXPECT_FALSE(overview.currentRound->result.has_value());
    EXPECT_EQ(overview.siteMagic, 1234.5);
    EXPECT_EQ(overview.autoBet.status, "RUNNING");
    // The reply holds "3" as text, which is not read as a number.
    EXPECT_EQ(overview.autoBet.completedRounds, 0);
    // The set merges the repeated 小 and the unknown word is dropped. English "big" is accepted
    // here, although it is ignored as a key of missingStreaks.
    EXPECT_EQ(overview.autoBet.pauseKinds, (std::set<PortalDiceKind>{PortalDiceKind::small, PortalDiceKind::big}));
    EXPECT_EQ(overview.autoBet.bets, (std::vector<PortalDiceBet>{{PortalDiceKind::triple, 50}}));
}

// Invalid records must be dropped before the limit of ten is applied. Of topics 0 to 11, topic 3
// has no valid kind, so 0 to 2 and 4 to 10 remain and 11 is cut off. Limiting first would leave
// nine.
TEST(PortalDiceTests, KeepsTheFirstTenValidRecords) {
    std::string records = "[";
    for (int i = 0; i < 12; ++i) {
        if (i) records += ",";
        records += record(i, i == 3 ? "四" : "小");
    }
    // A stray text among the records does not discard the list.
    records += R"(,"x"])";
    const auto overview = PortalDiceOverview::fromJSON(JSON::parse(std::string(R"({"records":)") + records + "}"));
    ASSERT_EQ(overview.records.size(), 10u);
    EXPECT_EQ(overview.records[2].topicID, 2);
    EXPECT_EQ(overview.records[3].topicID, 4);
    EXPECT_EQ(overview.records[9].topicID, 10);
}

// Words match in either language and, for English, in different cases, but blanks are not trimmed
// and numbers are not kinds.
TEST(PortalDiceTests, KindParsing) {
    struct Case {
        const char* value;
        std::optional<PortalDiceKind> kind;
    } cases[] = {
        {R"("BIG")", PortalDiceKind::big},   {R"("Big")", PortalDiceKind::big},       {R"("大")", PortalDiceKind::big},
        {R"("豹子")", PortalDiceKind::triple}, {R"("straight")", PortalDiceKind::straight}, {"1", std::nullopt},
        {R"("")", std::nullopt},             {R"(" big")", std::nullopt},             {"null", std::nullopt},
    };
    for (const auto& c : cases) {
        const JSON value = JSON::parse(c.value);
        EXPECT_EQ(parsePortalDiceKind(&value), c.kind) << c.value;
    }
    for (PortalDiceKind kind : allPortalDiceKinds) EXPECT_EQ(portalDiceKindFromRawValue(rawValue(kind)), kind);
    // The raw value lookup is stricter than parsePortalDiceKind, which accepts this word.
    EXPECT_FALSE(portalDiceKindFromRawValue("big").has_value());
}

// A record needs a readable result. For profitLoss, missing and null both mean no value, whereas a
// value of the wrong type, such as the text "-300", is read as 0.
TEST(PortalDiceTests, RecordFieldsAndDropping) {
    EXPECT_FALSE(PortalDiceRecord::fromJSON(JSON::parse(R"({"result":3})")).has_value());
    struct Case {
        const char* profit;  // member text, or null for missing
        std::optional<std::int64_t> value;
    } cases[] = {{nullptr, std::nullopt}, {"null", std::nullopt}, {"-300", -300}, {R"("-300")", 0}, {"{}", 0}};
    for (const auto& c : cases) {
        std::string object = R"({"result":"小")";
        // The null check also keeps a null pointer from being appended to the string, which is
        // undefined behaviour.
        if (c.profit) object += std::string(R"(,"profitLoss":)") + c.profit;
        object += "}";
        const auto read = PortalDiceRecord::fromJSON(JSON::parse(object));
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->profitLoss, c.value) << object;
        EXPECT_EQ(read->title, "掷骰子记录");
    }
}

TEST(PortalDiceTests, RoundNeedsAnObjectAndNumericFlags) {
    // This builds a JSON string directly; parsing a bare x would fail, as it is not valid JSON.
    const JSON text = "x";
    EXPECT_FALSE(PortalDiceRound::fromJSON(&text).has_value());
    EXPECT_FALSE(PortalDiceRound::fromJSON(nullptr).has_value());
    const JSON wordTrue = JSON::parse(R"({"canBet":"true","result":"顺子"})");
    const auto round = PortalDiceRound::fromJSON(&wordTrue);
    ASSERT_TRUE(round.has_value());
    EXPECT_FALSE(round->canBet);
    EXPECT_EQ(round->result, PortalDiceKind::straight);
}

// Counts must be numbers, so "1" gives 0. An empty message falls back to the default text, and a
// message outside the result object is not used.
TEST(PortalDiceTests, BetOutcomeOfAReply) {
    struct Case {
        const char* reply;
        PortalDiceBetOutcome outcome;
    } cases[] = {
        {"{}", {0, 0, "下注请求已完成"}},
        {R"({"result":{"successCount":1,"skippedCount":2,"message":"已下注"}})", {1, 2, "已下注"}},
        {R"({"result":{"successCount":"1","message":""}})", {0, 0, "下注请求已完成"}},
        {R"({"result":"done","message":"top"})", {0, 0, "下注请求已完成"}},
    };
    for (const auto& c : cases) EXPECT_EQ(PortalDiceBet::outcome(JSON::parse(c.reply)), c.outcome) << c.reply;
}

TEST(PortalDiceTests, AutoBetFromResponse) {
    // Without an autoBet object the defaults are returned.
    EXPECT_EQ(PortalDiceAutoBet::fromResponse(JSON::parse("{}")), PortalDiceAutoBet{});
    const auto autoBet = PortalDiceAutoBet::fromResponse(JSON::parse(R"({"autoBet":{"status":"PAUSED","totalRounds":5}})"));
    EXPECT_EQ(autoBet.status, "PAUSED");
    EXPECT_EQ(autoBet.totalRounds, 5);
}

}  // namespace
}  // namespace varnu

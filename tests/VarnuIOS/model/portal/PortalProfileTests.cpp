/*
 * Pins how portal replies become profile, today, inventory, transfer and Telegram records, chiefly
 * what happens to missing, mistyped or out-of-range values. Whole profiles go through
 * parseProfile, which also takes the portal address and a UserDefaults store, because a name seen
 * in one reply can decide the name shown for a later one. Smaller records are read directly from a
 * JSON value, or from a pointer that may be null. The readers differ in strictness: a grouped
 * number is accepted in the today block but not as a wallet balance. Most tests are tables whose
 * failing input is printed with the mismatch.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

#include "Platform/Foundation/UserDefaults.h"
#include "VarnuIOS/model/portal/PortalParsers.h"

namespace varnu {
namespace {

using platform::JSON;

// Display names are remembered per portal address, so calls that should see each other's names
// must pass this same text.
constexpr const char* kPortal = "https://portal.example";

// A session reply as the portal sends it.
constexpr const char* kSessionReply = R"({
  "ok": true,
  "csrfToken": "tok",
  "profile": {
    "account": {"id": 17, "varnuUid": 42, "varnuNickname": "alice", "telegramLinked": 1,
                "identityType": "forum"},
    "wallet": {"balance": "1200", "magic": 35,
               "recent": [{"label": "签到", "amount": 20, "time": "08:00"}],
               "exchanges": [{"direction": "in", "amount": "500", "status": "done", "time": "07:00"}]},
    "dailyCheckin": {"date": "2026-12-17", "checkedIn": "YES", "amount": 20, "source": "daily",
                     "estimatedAmount": 25},
    "todayInfo": {"income": "1,234", "expense": 200, "net": 1034,
                  "randomDropQuota": {"limit": 5, "remaining": 3, "resetsAtMs": 1765987200000}},
    "inventory": {"inviteCards": 3, "renameCards": "2"}
  }
})";

// The test framework builds a new fixture object for each test, so every test gets its own store
// object, while the parse calls within one test share it.
struct ProfileTest : ::testing::Test {
    platform::UserDefaults defaults{std::filesystem::path()};
    PortalProfile parse(const char* text) { return parseProfile(JSON::parse(text), kPortal, defaults); }
};

TEST_F(ProfileTest, ReadsAWholeSessionReply) {
    const PortalProfile p = parse(kSessionReply);
    EXPECT_EQ(p.account, (PortalAccount{17, "alice", 42, true, "forum"}));
    EXPECT_EQ(p.wallet.balance, 1200);
    EXPECT_EQ(p.wallet.magic, 35);
    ASSERT_EQ(p.wallet.recent.size(), 1u);
    EXPECT_EQ(p.wallet.recent[0], (PortalLedgerItem{"签到", 20, "08:00"}));
    // The id is put together as label, time, amount, which is not the order of the fields in the
    // record.
    EXPECT_EQ(p.wallet.recent[0].id(), "签到-08:00-20");
    ASSERT_EQ(p.wallet.exchanges.size(), 1u);
    EXPECT_EQ(p.wallet.exchanges[0], (PortalExchangeItem{"in", 500, "done", "07:00"}));
    EXPECT_EQ(p.wallet.exchanges[0].id(), "in-07:00-500");
    EXPECT_EQ(p.dailyCheckIn, (PortalDailyCheckIn{"2026-12-17", true, 20, "daily", 25}));
    EXPECT_TRUE(p.todayInfo.available);
    // The today figures accept grouping commas: "1,234" is read as 1234, where the same text as a
    // wallet balance would give 0.
    EXPECT_EQ(p.todayInfo.income, 1234);
    // This text is not in the reply; it is built from the quota's remaining 3 and limit 5.
    EXPECT_EQ(p.todayInfo.remainingDrops, "聊天与游戏共享 3/5 次");
    EXPECT_EQ(p.todayInfo.sharedDropResetAt, platform::Date::fromMillisecondsSince1970(1765987200000));
    ASSERT_TRUE(p.inventory.has_value());
    EXPECT_EQ(*p.inventory, (PortalInventory{3, 2}));
}

// Without a "profile" object the account, wallet and today block are taken from the top level of
// the reply.
TEST_F(ProfileTest, ReplyWithoutProfileObjectIsTheProfileItself) {
    const PortalProfile p = parse(R"({"account":{"id":5,"varnuUid":9,"varnuNickname":"bo"},"wallet":{"balance":7},
                                      "todayInfo":{"income":3}})");
    EXPECT_EQ(p.account.id, 5);
    EXPECT_EQ(p.account.displayName, "bo");
    EXPECT_EQ(p.wallet.balance, 7);
    EXPECT_EQ(p.todayInfo.income, 3);
    // A missing inventory stays absent instead of becoming one with zero counts, so the two can be
    // told apart.
    EXPECT_FALSE(p.inventory.has_value());
}

// Once a "profile" object exists, missing parts of it are not filled from the top level: the
// wallet balance is 0, not 5. The today block is the exception and is still looked up there.
TEST_F(ProfileTest, ProfileObjectIgnoresTopLevelKeysButTodayInfo) {
    const PortalProfile p = parse(R"({"profile":{"account":{"id":1}},"account":{"id":99},"wallet":{"balance":5},
                                      "todayInfo":{"expense":4}})");
    EXPECT_EQ(p.account.id, 1);
    EXPECT_EQ(p.wallet.balance, 0);
    EXPECT_EQ(p.todayInfo.expense, 4);
    // The profile's own today block wins over the top-level one.
    const PortalProfile q = parse(R"({"profile":{"todayInfo":{"expense":8}},"todayInfo":{"expense":4}})");
    EXPECT_EQ(q.todayInfo.expense, 8);
}

TEST_F(ProfileTest, EmptyReplyGivesDefaults) {
    const PortalProfile p = parse("{}");
    // The fallback name is written out here because a nameless account still has to show
    // something.
    EXPECT_EQ(p.account, (PortalAccount{0, "Telegram 用户", 0, false, ""}));
    EXPECT_EQ(p.wallet, PortalWallet{});
    EXPECT_EQ(p.dailyCheckIn, PortalDailyCheckIn{});
    EXPECT_FALSE(p.todayInfo.available);
    EXPECT_FALSE(p.inventory.has_value());
    // Wrong types for the nested objects count as empty objects.
    const PortalProfile q = parse(R"({"account":"x","wallet":[1],"dailyCheckin":3})");
    EXPECT_EQ(q.account.id, 0);
    EXPECT_EQ(q.wallet, PortalWallet{});
}

// The balance reader takes a text only if it is a whole number with nothing around it, but cuts a
// JSON number, 12.9 to 12. For magic, missing or null means no value, while a present but
// unreadable text such as "lots" means 0.
TEST_F(ProfileTest, WalletFieldsFollowTheTolerantReaders) {
    struct Case {
        const char* wallet;
        std::int64_t balance;
        std::optional<std::int64_t> magic;
        std::size_t recent;
    } cases[] = {
        {R"({"balance":"1200"})", 1200, std::nullopt, 0},
        {R"({"balance":"1,200"})", 0, std::nullopt, 0},
        {R"({"balance":"12.5"})", 0, std::nullopt, 0},
        {R"({"balance":" 1200"})", 0, std::nullopt, 0},
        {R"({"balance":12.9})", 12, std::nullopt, 0},
        {R"({"magic":null})", 0, std::nullopt, 0},
        {R"({"magic":"lots"})", 0, 0, 0},
        {R"({"magic":"77"})", 0, 77, 0},
        {R"({"recent":[{"label":"a"},3]})", 0, std::nullopt, 0},
        {R"({"recent":[{"label":"a"},{}]})", 0, std::nullopt, 2},
    };
    for (const auto& c : cases) {
        const PortalWallet w = PortalWallet::fromJSON(JSON::parse(c.wallet));
        EXPECT_EQ(w.balance, c.balance) << c.wallet;
        EXPECT_EQ(w.magic, c.magic) << c.wallet;
        // A single element that is not an object empties the list, whereas {} is a valid entry
        // with defaults: hence 0 for the list holding 3, and 2 for the list holding {}.
        EXPECT_EQ(w.recent.size(), c.recent) << c.wallet;
    }
}

TEST_F(ProfileTest, FlagsOfAccountAndCheckIn) {
    struct Case {
        const char* value;
        bool result;
    } cases[] = {{R"("YES")", true}, {R"("on")", false}, {"2", true}, {"0", false}, {R"("true")", true}, {"null", false}};
    // Each value is tried in two places, since both flags should obey the same rules: "YES" and
    // "true" count, "on" does not, and a number counts when it is not zero.
    for (const auto& c : cases) {
        const std::string checkIn = std::string(R"({"checkedIn":)") + c.value + "}";
        EXPECT_EQ(PortalDailyCheckIn::fromJSON(JSON::parse(checkIn)).checkedIn, c.result) << c.value;
        // The account flag is wrapped in a full reply and read through the fixture, because
        // reading an account involves the address and the store.
        const std::string reply = std::string(R"({"account":{"telegramLinked":)") + c.value + "}}";
        EXPECT_EQ(parse(reply.c_str()).account.telegramLinked, c.result) << c.value;
    }
}

TEST_F(ProfileTest, DisplayNameGoesThroughTheResolverWithThePortalAddress) {
    // Run for its side effect: it leaves the name "alice" for user 42 in the store, so it must
    // come before the second parse, which offers only "Varnu 42" and still shows "alice".
    parse(R"({"account":{"varnuUid":42,"varnuNickname":"alice"}})");
    const PortalProfile later =
        parse(R"({"account":{"varnuUid":42,"displayNameSource":"forum","displayName":"Varnu 42"}})");
    EXPECT_EQ(later.account.displayName, "alice");
    // The same store is used with another address, so "alice" is not found for it and the name in
    // the reply is shown.
    const PortalProfile other = parseProfile(
        JSON::parse(R"({"account":{"varnuUid":42,"displayNameSource":"forum","displayName":"Varnu 42"}})"),
        "https://other.example", defaults);
    EXPECT_EQ(other.account.displayName, "Varnu 42");
}

// A block counts as available only if a known key holds a value: null does not qualify, and
// neither does the unknown key "other".
TEST(PortalTodayInfoTests, UnavailableWithoutAnyKnownValue) {
    for (const char* text : {"{}", R"({"income":null})", R"({"other":5})"}) {
        JSON today = JSON::parse(text);
        const auto info = PortalTodayInfo::fromJSON(&today);
        EXPECT_EQ(info, PortalTodayInfo{}) << text;
        EXPECT_FALSE(info.available);
        EXPECT_EQ(info.remainingDrops, "暂无数据");
        EXPECT_EQ(info.freeSpinLimit, 10);
        EXPECT_EQ(info.randomDropThreshold, 2000);
        EXPECT_EQ(info.medalDurations, "无");
    }
    // The reader takes a pointer so that a missing block can be passed as null; null and a
    // non-object both give the defaults.
    EXPECT_EQ(PortalTodayInfo::fromJSON(nullptr), PortalTodayInfo{});
    JSON notObject = JSON::array({1});
    EXPECT_EQ(PortalTodayInfo::fromJSON(&notObject), PortalTodayInfo{});
}

TEST(PortalTodayInfoTests, ReadsFiguresAndClampsThem) {
    JSON today = JSON::parse(R"({"income":"1，234","expense":" 5,000 \n","net":"x","freeSpins":-2,
                                 "freeSpinLimit":"-1","randomDropTotal":"9","randomDropThreshold":0,
                                 "medalDurations":"3 天"})");
    // The full-width comma and surrounding blanks are tolerated in the amounts, and the unreadable
    // "x" becomes 0. Counts are raised to at least 0, so -2 and "-1" both give 0, while the
    // threshold has a floor of 1.
    const auto info = PortalTodayInfo::fromJSON(&today);
    EXPECT_TRUE(info.available);
    EXPECT_EQ(info.income, 1234);
    EXPECT_EQ(info.expense, 5000);
    EXPECT_EQ(info.net, 0);
    EXPECT_EQ(info.freeSpins, 0);
    EXPECT_EQ(info.freeSpinLimit, 0);
    EXPECT_EQ(info.randomDropTotal, 9);
    EXPECT_EQ(info.randomDropThreshold, 1);
    EXPECT_EQ(info.medalDurations, "3 天");
    EXPECT_FALSE(info.chatDropsRemaining.has_value());  // "remainingDrops" is not a text
    EXPECT_FALSE(info.sharedDropsRemaining.has_value());

    // Clamping and defaulting are separate: a readable value below 1 is raised to 1, but an
    // unreadable one yields the default 2000.
    struct Threshold {
        const char* value;
        std::int64_t result;
    } thresholds[] = {{"0", 1}, {"1", 1}, {"-5", 1}, {"2", 2}, {R"("3000")", 3000}, {R"("x")", 2000}};
    for (const auto& t : thresholds) {
        JSON block = JSON::parse(std::string(R"({"randomDropThreshold":)") + t.value + "}");
        EXPECT_EQ(PortalTodayInfo::fromJSON(&block).randomDropThreshold, t.result) << t.value;
    }
}

// The quota is used when its limit is positive and its remaining count does not exceed it: 3 of 5
// sets chat, game and shared to 3 and builds the text. For 6 of 5, 0 of 0 or a missing count, chat
// and game are instead searched for in the "remainingDrops" text, giving 3 and 2 in the third
// case, and shared stays empty.
TEST(PortalTodayInfoTests, QuotaDecidesTheDropCounts) {
    struct Case {
        const char* today;
        const char* remainingDrops;
        std::optional<std::int64_t> chat, game, shared;
        bool resetAt;
    } cases[] = {
        {R"({"randomDropQuota":{"limit":5,"remaining":3,"resetsAtMs":1000}})", "聊天与游戏共享 3/5 次", 3, 3, 3, true},
        {R"({"randomDropQuota":{"limit":"5","remaining":"0"}})", "聊天与游戏共享 0/5 次", 0, 0, 0, false},
        {R"({"randomDropQuota":{"limit":5,"remaining":6},"remainingDrops":"聊天：3 次 / 游戏 2 次"})",
         "聊天：3 次 / 游戏 2 次", 3, 2, std::nullopt, false},
        {R"({"randomDropQuota":{"limit":0,"remaining":0},"remainingDrops":"游戏:4"})", "游戏:4", std::nullopt, 4,
         std::nullopt, false},
        {R"({"randomDropQuota":{"limit":5},"remainingDrops":"无"})", "无", std::nullopt, std::nullopt, std::nullopt,
         false},
        {R"({"randomDropQuota":"5/5"})", "暂无数据", std::nullopt, std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        JSON today = JSON::parse(c.today);
        const auto info = PortalTodayInfo::fromJSON(&today);
        // Holds even for the last case, where the quota is a mere string: a known key with a value
        // makes the block available, though no count can be read.
        EXPECT_TRUE(info.available) << c.today;
        EXPECT_EQ(info.remainingDrops, c.remainingDrops) << c.today;
        EXPECT_EQ(info.chatDropsRemaining, c.chat) << c.today;
        EXPECT_EQ(info.gameDropsRemaining, c.game) << c.today;
        EXPECT_EQ(info.sharedDropsRemaining, c.shared) << c.today;
        EXPECT_EQ(info.sharedDropResetAt.has_value(), c.resetAt) << c.today;
    }
}

// The number may follow the label after an ASCII or full-width colon or after blanks. No digits
// means no count, and neither does a number too big for 64 bits, such as the twenty nines.
TEST(PortalTodayInfoTests, DropCountFindsTheLabelledNumber) {
    struct Case {
        const char* text;
        const char* label;
        std::optional<std::int64_t> count;
    } cases[] = {
        {"聊天：3 次 / 游戏 2 次", "聊天", 3},
        {"聊天：3 次 / 游戏 2 次", "游戏", 2},
        {"聊天:12", "聊天", 12},
        {"聊天   7", "聊天", 7},
        {"游戏 次", "游戏", std::nullopt},
        {"聊天 99999999999999999999", "聊天", std::nullopt},
        {"", "聊天", std::nullopt},
        {"聊天 5", "(", std::nullopt},  // a label that breaks the pattern gives no count
    };
    for (const auto& c : cases) EXPECT_EQ(dropCount(c.text, c.label), c.count) << c.text << " / " << c.label;
}

// Stricter than the wallet reader: true is not taken as 1 and 1.5 is refused instead of cut, yet
// 4.0 passes because it is whole. 9.3e18 is refused since the largest 64-bit signed value is about
// 9.22e18.
TEST(PortalInventoryTests, CountsAcceptOnlyNonNegativeWholeValues) {
    struct Case {
        const char* value;
        std::optional<std::int64_t> count;
    } cases[] = {
        {"3", 3},      {R"("2")", 2},          {"true", std::nullopt}, {"-1", std::nullopt}, {"1.5", std::nullopt},
        {"4.0", 4},    {R"(" 2")", std::nullopt}, {"0", 0},             {"null", std::nullopt}, {"[1]", std::nullopt},
        {R"("-0")", 0}, {"9.3e18", std::nullopt},
    };
    for (const auto& c : cases) {
        JSON inventory = JSON::parse(std::string(R"({"inviteCards":)") + c.value + "}");
        auto read = PortalInventory::fromJSON(&inventory);
        // A refused count leaves only that field empty; the inventory itself still exists.
        ASSERT_TRUE(read.has_value());
        EXPECT_EQ(read->inviteCards, c.count) << c.value;
        EXPECT_FALSE(read->renameCards.has_value());
    }
    JSON empty = JSON::object(), text = "x";
    // An empty object is an inventory without counts, while a non-object or a null pointer is no
    // inventory at all.
    EXPECT_EQ(PortalInventory::fromJSON(&empty), (PortalInventory{}));
    EXPECT_FALSE(PortalInventory::fromJSON(&text).has_value());
    EXPECT_FALSE(PortalInventory::fromJSON(nullptr).has_value());
}

TEST(PortalTransferPreviewTests, ReadsTheQuoteOrTheAskedValues) {
    const auto full = parseTransferPreview(
        JSON::parse(R"({"preview":{"recipient":{"displayName":"小明","varnuUid":777},"amount":1000,
                        "balanceAfter":200,"confirmationToken":"ct"}})"),
        "12345", 5);
    // The values in the quote win over the asked "12345" and 5, which serve only as fallbacks.
    EXPECT_EQ(full, (PortalTransferPreview{"小明", 777, 1000, 200, "ct"}));
    EXPECT_EQ(full.id(), "ct");

    // Inside the quote, numbers sent as text are not accepted: uid "777" gives way to the asked
    // 12, amount "70" to the asked 50, and balanceAfter "1" to 0. The asked uid must consist
    // entirely of digits, so " 12345" and "12345a" become 0.
    struct Case {
        const char* reply;
        const char* uid;
        PortalTransferPreview expected;
    } cases[] = {
        {"{}", "12345", {"未知用户", 12345, 50, 0, ""}},
        {"{}", " 12345", {"未知用户", 0, 50, 0, ""}},
        {"{}", "12345a", {"未知用户", 0, 50, 0, ""}},
        {R"({"preview":{"recipient":{"varnuUid":"777"},"amount":"70","balanceAfter":"1"}})", "12",
         {"未知用户", 12, 50, 0, ""}},
        {R"({"preview":"x"})", "3", {"未知用户", 3, 50, 0, ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(parseTransferPreview(JSON::parse(c.reply), c.uid, 50), c.expected) << c.reply;
}

TEST(TelegramRecordsTests, ChallengeReadsLinkAndLifetime) {
    const auto challenge = parseTelegramChallenge(
        JSON::parse(R"({"challenge":"abc","deepLink":"https://t.me/varnu_bot?start=abc","expiresIn":"120"})"));
    EXPECT_EQ(challenge.challenge, "abc");
    ASSERT_TRUE(challenge.deepLink.has_value());
    EXPECT_EQ(challenge.deepLink->absoluteString(), "https://t.me/varnu_bot?start=abc");
    EXPECT_EQ(challenge.expiresIn, 120);

    const auto empty = parseTelegramChallenge(JSON::parse(R"({"challenge":"abc","deepLink":"","expiresIn":"2 min"})"));
    EXPECT_EQ(empty.challenge, "abc");
    EXPECT_FALSE(empty.deepLink.has_value());
    // "2 min" is not read as 2; a lifetime that is not wholly a number falls back to 300 seconds.
    EXPECT_EQ(empty.expiresIn, 300);
    EXPECT_FALSE(parseTelegramChallenge(JSON::parse(R"({"deepLink":"not a url"})")).deepLink.has_value());
}

// The status is matched exactly: another letter case or a trailing blank is kept in the text but
// brings no profile. A missing or non-text status reads as "pending".
TEST(TelegramRecordsTests, StatusCarriesAProfileOnlyWhenConfirmed) {
    platform::UserDefaults defaults{std::filesystem::path()};
    struct Case {
        const char* reply;
        const char* status;
        bool profile;
        const char* error;
    } cases[] = {
        {R"({"status":"confirmed","account":{"id":3}})", "confirmed", true, ""},
        {R"({"status":"Confirmed","account":{"id":3}})", "Confirmed", false, ""},
        {R"({"status":"confirmed ","account":{"id":3}})", "confirmed ", false, ""},
        {R"({"error":"expired"})", "pending", false, "expired"},
        {R"({"status":5})", "pending", false, ""},
    };
    for (const auto& c : cases) {
        const auto status = parseTelegramStatus(JSON::parse(c.reply), kPortal, defaults);
        EXPECT_EQ(status.status, c.status) << c.reply;
        EXPECT_EQ(status.profile.has_value(), c.profile) << c.reply;
        EXPECT_EQ(status.error, c.error) << c.reply;
        // Only a confirmed status has a profile to look into. Its reply has no "profile" object,
        // so the account comes from the top level.
        if (status.profile) {
            EXPECT_EQ(status.profile->account.id, 3);
        }
    }
}

}  // namespace
}  // namespace varnu

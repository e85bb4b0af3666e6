/*
 * Pins how the reader of a portal reply fills PortalLuckySnapshot and how the values hanging off
 * it behave. The reading tests parse a JSON text, pass it to a fromJSON with, for a whole reply, a
 * fallback request key, and compare the outcome with literals or a default-built object. The later
 * tests skip JSON and set fields directly to check the landing stop, the carrying over of an
 * earlier result and the summary text. No state is shared between tests, so their order does not
 * matter.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "VarnuIOS/model/portal/PortalLuckySnapshot.h"

namespace varnu {
namespace {

using platform::JSON;

// A spin reply as the portal sends it.
constexpr const char* kSpinReply = R"({
  "ok": true,
  "lucky": {
    "freeSpins": "2", "costPerSpin": 1500.9, "maxSpins": 50,
    "recent": [
      {"requestKey": "ios_a", "spinCount": 10, "freeSpinCount": 2, "costAmount": 16000, "silverGain": 12500,
       "summary": [{"icon": "🍀", "label": "银元", "count": 3}, {}]},
      {"spinCount": 1},
      {"requestKey": "", "spinCount": 1}
    ],
    "prizes": [{"key": "silver", "icon": "💰", "label": "银元", "description": "1000 银元"}, {}]
  },
  "result": {
    "spinCount": 10, "freeSpinCount": 2, "costAmount": 16000, "silverGain": 12500,
    "animation": {"mode": "batch", "stops": [{"key": "silver"}, {"key": "gem", "rare": "YES"}],
                  "featured": {"key": "jackpot", "icon": "🎰", "label": "大奖", "rare": 1}}
  }
})";

TEST(PortalLuckyTests, ReadsASpinReply) {
    const auto s = PortalLuckySnapshot::fromJSON(JSON::parse(kSpinReply), "ios_key");
    EXPECT_EQ(s.freeSpins, 2);
    EXPECT_EQ(s.costPerSpin, 1500);
    EXPECT_EQ(s.maxSpins, 50);
    // ASSERT rather than EXPECT for the sizes: it ends the test here, before the indexing below
    // could run past the end of a shorter list.
    ASSERT_EQ(s.recent.size(), 3u);
    EXPECT_EQ(s.recent[0].id, "ios_a");
    // The summary's second element is {}, so icon and label fall back to "✦" and "奖励"; with no
    // count the "×" part is left out instead of showing ×0.
    EXPECT_EQ(s.recent[0].rewards, (std::vector<std::string>{"🍀 银元 ×3", "✦ 奖励"}));
    // Entries without a usable requestKey are named by their zero-based place in the list: index 1
    // has no key and index 2 an empty one, and both are treated alike.
    EXPECT_EQ(s.recent[1].id, "lucky-1");
    EXPECT_EQ(s.recent[2].id, "lucky-2");
    ASSERT_EQ(s.prizes.size(), 2u);
    EXPECT_EQ(s.prizes[0], (PortalLuckyPrize{"silver", "💰", "银元", "1000 银元"}));
    EXPECT_EQ(s.prizes[1], (PortalLuckyPrize{"", "✦", "奖项", ""}));
    // With an empty key the id falls back to the label, here itself the default "奖项".
    EXPECT_EQ(s.prizes[1].id(), "奖项");
    ASSERT_TRUE(s.lastResult.has_value());
    // The result in the reply has no requestKey, so the key passed by the caller is stored.
    EXPECT_EQ(s.lastResult->requestKey, "ios_key");
    EXPECT_EQ(s.lastResult->animationMode, "batch");
    ASSERT_EQ(s.lastResult->stops.size(), 2u);
    EXPECT_EQ(s.lastResult->stops[0], (PortalLuckyStop{"silver", "✦", "奖励", false}));
    EXPECT_TRUE(s.lastResult->stops[1].rare);
    // The mode is "batch" and a featured stop exists, so it wins over "gem", the last of the
    // stops.
    EXPECT_EQ(s.lastResult->landingStop()->key, "jackpot");
}

TEST(PortalLuckyTests, EmptyReplyGivesDefaults) {
    const auto s = PortalLuckySnapshot::fromJSON(JSON::parse("{}"), "");
    EXPECT_EQ(s, PortalLuckySnapshot{});
    // Comparing with a default-built snapshot would hold for whatever defaults the type has; these
    // literals fix the actual numbers.
    EXPECT_EQ(s.costPerSpin, 2000);
    EXPECT_EQ(s.maxSpins, 100);
}

// A text must be a plain number from start to end: "1,500" and " 1500" give the default 2000. A
// JSON number is cut towards zero, 1500.9 to 1500, and a negative one passes unclamped.
TEST(PortalLuckyTests, CountersFollowTheIntegerReader) {
    struct Case {
        const char* value;
        std::int64_t cost;
    } cases[] = {{R"("1500")", 1500}, {R"("1,500")", 2000}, {R"("abc")", 2000}, {R"(" 1500")", 2000},
                 {"1500.9", 1500},    {"-3", -3},          {"null", 2000}};
    for (const auto& c : cases) {
        // The value is spliced in as JSON text, which is why string cases carry their own quotes:
        // "1500" in quotes tests a string, 1500.9 without them a number.
        const auto reply = JSON::parse(std::string(R"({"lucky":{"costPerSpin":)") + c.value + "}}");
        EXPECT_EQ(PortalLuckySnapshot::fromJSON(reply, "").costPerSpin, c.cost) << c.value;
    }
    EXPECT_EQ(PortalLuckySnapshot::fromJSON(JSON::parse(R"({"lucky":{"maxSpins":null}})"), "").maxSpins, 100);
    // An explicit 0 is kept, while null above counts as missing and gives 100.
    EXPECT_EQ(PortalLuckySnapshot::fromJSON(JSON::parse(R"({"lucky":{"maxSpins":0}})"), "").maxSpins, 0);
    // One element that is not an object empties the whole list, including the valid prize before
    // it.
    EXPECT_TRUE(PortalLuckySnapshot::fromJSON(JSON::parse(R"({"lucky":{"prizes":[{"key":"a"},"b"]}})"), "").prizes.empty());
}

TEST(PortalLuckyTests, ResultNeedsAnObject) {
    for (const char* result : {"[]", R"("x")", "null"}) {
        const auto reply = JSON::parse(std::string(R"({"result":)") + result + "}");
        EXPECT_FALSE(PortalLuckySnapshot::fromJSON(reply, "k").lastResult.has_value()) << result;
    }
    // A bare object is enough for a result; its own requestKey takes precedence over the "k"
    // passed in.
    const auto bare = PortalLuckySnapshot::fromJSON(JSON::parse(R"({"result":{"requestKey":"own"}})"), "k").lastResult;
    ASSERT_TRUE(bare.has_value());
    EXPECT_EQ(bare->requestKey, "own");
    EXPECT_EQ(bare->animationMode, "none");
    EXPECT_TRUE(bare->stops.empty());
    EXPECT_FALSE(bare->featured.has_value());
}

// Numbers count as true when not zero, so 2 is rare; texts are judged by their content, so "0" is
// not rare although it is not empty.
TEST(PortalLuckyTests, RareFlag) {
    struct Case {
        const char* value;
        bool rare;
    } cases[] = {{R"("YES")", true}, {R"("1")", true}, {"1", true},       {"2", true},       {"true", true},
                 {R"("no")", false}, {R"("0")", false}, {"0", false},     {"null", false}};
    for (const auto& c : cases)
        EXPECT_EQ(PortalLuckyStop::fromJSON(JSON::parse(std::string(R"({"rare":)") + c.value + "}")).rare, c.rare)
            << c.value;
    EXPECT_FALSE(PortalLuckyStop::fromJSON(JSON::object()).rare);
}

// Only batch mode, matched in any letter case, prefers the featured stop. Other modes take the
// last stop and turn to the featured one when there are no stops: "none" with a, b, c and f lands
// on c, with no stops on f. With neither there is no landing.
TEST(PortalLuckyTests, LandingStopDependsOnTheMode) {
    const PortalLuckyStop a{"a"}, b{"b"}, c{"c"}, f{"f"};
    struct Case {
        const char* mode;
        std::vector<PortalLuckyStop> stops;
        std::optional<PortalLuckyStop> featured;
        std::optional<std::string> landing;
    } cases[] = {
        {"Batch", {a, b, c}, f, "f"},
        {"batch", {a, b, c}, std::nullopt, "c"},
        {"none", {a, b, c}, f, "c"},
        {"none", {}, f, "f"},
        {"none", {}, std::nullopt, std::nullopt},
        {"BATCH", {}, std::nullopt, std::nullopt},
    };
    for (const auto& k : cases) {
        PortalLuckySpinResult result;
        result.animationMode = k.mode;
        result.stops = k.stops;
        result.featured = k.featured;
        auto landing = result.landingStop();
        EXPECT_EQ(landing ? std::optional(landing->key) : std::nullopt, k.landing) << k.mode;
    }
}

TEST(PortalLuckyTests, KeepingLastResult) {
    PortalLuckySpinResult r, s;
    r.requestKey = "r";
    s.requestKey = "s";
    PortalLuckySnapshot fetched, earlier, fetchedWithResult;
    earlier.lastResult = r;
    fetchedWithResult.lastResult = s;
    fetched.freeSpins = 4;
    // The earlier result is taken over only because the fetched snapshot has none; the remaining
    // data stays that of the fetched one, as freeSpins shows.
    EXPECT_EQ(fetched.keepingLastResult(earlier).lastResult, r);
    EXPECT_EQ(fetched.keepingLastResult(earlier).freeSpins, 4);
    EXPECT_EQ(fetchedWithResult.keepingLastResult(earlier).lastResult, s);
    EXPECT_EQ(fetched.keepingLastResult(std::nullopt), fetched);
}

// One entry is changed step by step, so the last check still uses the 12500 and 16000 set before.
// The free part appears only for a count above zero, and thousands are grouped under both locales.
TEST(PortalLuckyTests, SpinSummary) {
    PortalLuckyHistory entry;
    EXPECT_EQ(luckySpinSummary(entry, "en_US"), "0 抽 · 获得 0 · 消耗 0");
    entry.spinCount = 10;
    entry.freeSpinCount = 2;
    entry.silverGain = 12500;
    entry.costAmount = 16000;
    EXPECT_EQ(luckySpinSummary(entry, "en_US"), "10 抽 · 免费 2 抽 · 获得 12,500 · 消耗 16,000");
    entry.freeSpinCount = 0;
    EXPECT_EQ(luckySpinSummary(entry, "zh_CN"), "10 抽 · 获得 12,500 · 消耗 16,000");
}

}  // namespace
}  // namespace varnu

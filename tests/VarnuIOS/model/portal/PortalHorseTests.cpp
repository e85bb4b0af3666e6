/*
 * Checks how the horse part of a portal reply becomes a PortalHorseSnapshot. The tests pass JSON
 * texts through one helper and compare whole structs where they can, so an unexpected value in any
 * compared field shows up. The first test reads a full reply that mixes key spellings and value
 * types. The others take one rule at a time: placeholders, number and flag reading, and the
 * fallbacks for races and feeds.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "VarnuIOS/model/portal/PortalHorseSnapshot.h"

namespace varnu {
namespace {

using platform::JSON;

PortalHorseSnapshot read(const std::string& text) { return PortalHorseSnapshot::fromJSON(JSON::parse(text)); }

// A horse reply as the portal sends it.
constexpr const char* kHorseReply = R"({
  "ok": true,
  "horse": {
    "balance": "5200",
    "profile": {"horse_name": "追风", "level": 7.9, "win_count": true, "race_count": "12", "stamina": 80, "mood": 60,
                "satiety": 40, "exp": 350, "reviveCost": 500, "renameCost": 1000,
                "state": {"isDead": "YES", "label": "疲惫"}},
    "feeds": [{"key": "hay", "label": "干草", "amount": 100, "staminaGain": 10, "moodGain": 2, "satietyGain": 30},
              {"label": "no key"}, {"key": "carrot"}],
    "stats": {"feedCount": 2, "walkCountToday": 0, "walkCount": 3, "walkMax": 5},
    "competitions": {
      "match": {"active": 1, "roundId": 14, "amount": 300, "entrants": [{"id": 1}, {"id": 2}], "maxEntrants": 8,
                "joined": "true", "lastResult": {"winner": "赤兔"}},
      "official": {"active": true, "entrantCount": 5, "entrants": [{"id": 1}], "lastResult": "赤兔"}
    },
    "history": ["", 5, {"label": "a"}, {"winner": "b", "roundId": 3}, {"winner": "c"}, {"roundId": 4}, "d"],
    "leaderboard": [{"horse_name": "赤兔", "first_name": "关", "level": 9, "training_points": 40, "win_count": 7,
                     "race_count": 9},
                    {"horseName": "的卢", "ownerName": "刘", "trainingPoints": 3, "wins": 1, "races": 2, "status": "dead"},
                    {"status": "Dead"}]
  }
})";

TEST(PortalHorseTests, ReadsAWholeReply) {
    const auto s = read(kHorseReply);
    EXPECT_EQ(s.balance, 5200);
    // The values show the lenient number reading: level 7.9 is cut to 7, a win_count of true
    // counts as 1, and the text "12" gives 12.
    EXPECT_EQ(s.horse, (PortalHorseProfile{"追风", 7, 1, 12, 80, 60, 40, 350, true, "疲惫", 500, 1000}));
    // The feed without a key is dropped. The one with only a key uses it as its label too, with
    // zero for the amounts.
    EXPECT_EQ(s.feeds, (std::vector<PortalHorseFeed>{{"hay", "干草", 100, 10, 2, 30}, {"carrot", "carrot", 0, 0, 0, 0}}));
    EXPECT_EQ(s.feedCountToday, 2);
    EXPECT_EQ(s.feedMax, 3);
    EXPECT_EQ(s.walkCountToday, 0);  // present and readable: wins over "walkCount"
    EXPECT_EQ(s.walkMax, 5);
    // The reply has no entrant count here, so the two listed entrants are counted. The text "true"
    // is accepted for joined, unlike in the game snapshot.
    EXPECT_EQ(s.playerRace, (PortalHorseRace{true, 14, 300, 2, 8, true, "报名中", "赤兔"}));
    // A given entrantCount of 5 wins over the single listed entrant. A lastResult that is a text
    // and not an object yields no winner.
    EXPECT_EQ(s.officialRace, (PortalHorseRace{true, 0, 0, 5, 0, false, "报名中", ""}));
    // Unusable history items are skipped one by one: the empty text, the 5 and the entry with only
    // a roundId. The rest survive, and a winner with a round becomes "#3 · b".
    EXPECT_EQ(s.recent, (std::vector<std::string>{"a", "#3 · b", "c", "d"}));
    ASSERT_EQ(s.leaderboard.size(), 3u);
    EXPECT_EQ(s.leaderboard[0], (PortalHorseLeaderboardEntry{"关", "赤兔", 9, 40, 7, 9, false}));
    EXPECT_EQ(s.leaderboard[0].id(), "关-赤兔");
    // Both key styles are read, here the camel-case one. The missing level becomes 1.
    EXPECT_EQ(s.leaderboard[1], (PortalHorseLeaderboardEntry{"刘", "的卢", 1, 3, 1, 2, true}));
    // The status is compared with its case, so "Dead" does not count as dead and the entry stays
    // at its defaults.
    EXPECT_EQ(s.leaderboard[2], PortalHorseLeaderboardEntry{});
}

// Equality with a default-constructed snapshot would still hold if the struct's defaults changed,
// so the literals pin what is shown before a horse is adopted.
TEST(PortalHorseTests, ReplyWithoutHorseGivesThePlaceholder) {
    const auto s = read(R"({"ok":true})");
    EXPECT_EQ(s, PortalHorseSnapshot{});
    EXPECT_EQ(s.horse.name, "尚未认养");
    EXPECT_EQ(s.horse.level, 1);
    EXPECT_EQ(s.horse.stateLabel, "正常");
    EXPECT_EQ(s.feedMax, 3);
    EXPECT_EQ(s.walkMax, 4);
    EXPECT_EQ(s.playerRace.status, "等待开局");
}

// Text numbers must be whole decimals in range. A sign is fine, but a leading space, an empty text
// or an overflowing value gives the default level 1, not 0.
TEST(PortalHorseTests, LevelAndFlagsFollowTheReaders) {
    struct Case {
        const char* level;
        std::int64_t value;
    } cases[] = {{R"("7")", 7}, {"7.9", 7}, {R"("")", 1}, {R"(" 7")", 1}, {R"("+7")", 7},
                 {R"("99999999999999999999")", 1}};
    for (const auto& c : cases)
        EXPECT_EQ(read(std::string(R"({"horse":{"profile":{"level":)") + c.level + "}}}").horse.level, c.value) << c.level;

    struct Flag {
        const char* value;
        bool dead;
    } flags[] = {{R"("YES")", true}, {R"("on")", false}, {"2", true}, {"0", false}, {R"("0")", false}};
    for (const auto& f : flags)
        EXPECT_EQ(read(std::string(R"({"horse":{"profile":{"state":{"isDead":)") + f.value + "}}}}").horse.isDead, f.dead)
            << f.value;

    // A number is not taken as a name, while a single space is a non-empty text and is kept.
    EXPECT_EQ(read(R"({"horse":{"profile":{"horse_name":5}}})").horse.name, "尚未认养");
    EXPECT_EQ(read(R"({"horse":{"profile":{"horse_name":" "}}})").horse.name, " ");
    EXPECT_EQ(read(R"({"horse":{"profile":{"win_count":false}}})").horse.wins, 0);
}

TEST(PortalHorseTests, RacesAndFeeds) {
    EXPECT_EQ(read(R"({"horse":{"competitions":{"match":{"active":true}}}})").playerRace,
              (PortalHorseRace{true, 0, 0, 0, 0, false, "报名中", ""}));
    // A match that is no object leaves the default race, whose status differs from the one an
    // active race gets above.
    EXPECT_EQ(read(R"({"horse":{"competitions":{"match":"x"}}})").playerRace, PortalHorseRace{});
    // Feeds are stricter than history: one element that is no object empties the whole list.
    EXPECT_TRUE(read(R"({"horse":{"feeds":[{"key":"hay"},3]}})").feeds.empty());
    EXPECT_EQ(read(R"({"horse":{"stats":{"feedCountToday":0,"feedCount":2}}})").feedCountToday, 0);
    // The fallback key is used when the first is unreadable, not only when it is missing. The
    // readable 0 above still wins over 2.
    EXPECT_EQ(read(R"({"horse":{"stats":{"feedCountToday":"x","feedCount":2}}})").feedCountToday, 2);
}

}  // namespace
}  // namespace varnu

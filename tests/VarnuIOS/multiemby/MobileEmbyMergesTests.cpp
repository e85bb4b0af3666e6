// The merges of the multi-server home: continue-watching rows of all servers (progress, one row
// per work, copies as alternatives, the replacement by a longer-watched copy, the limit of 20),
// the update cards (newest or first episode per work, counts of servers and episodes, at most 10)
// and the follow-up reminders (history before the new episode, favourites without history).
#include <gtest/gtest.h>

#include "VarnuIOS/multiemby/MobileEmbyMerges.h"

namespace varnu {
namespace mobile_emby_merges_tests {

// The id of a row begins with the account's UUID, or with "varnu" when there is no account. Both
// UUIDs start with a digit, so their keys sort before "varnu"; the tie between equal episodes in
// the update test depends on that.
const MobileEmbyAccount first{*platform::UUID::fromString("11111111-1111-1111-1111-111111111111"), "s1", "u",
                              "https://a/emby", "A"};
const MobileEmbyAccount second{*platform::UUID::fromString("22222222-2222-2222-2222-222222222222"), "s2", "u",
                               "https://b/emby", "B"};

// Name, year and Tmdb id follow from the number alone, so two films made with the same number
// differ only in their item id and count as copies of one work.
EmbyMediaItem film(std::string id, std::int64_t tmdb) {
    EmbyMediaItem item;
    item.id = std::move(id);
    item.type = "Movie";
    item.name = "Film " + std::to_string(tmdb);
    item.year = 2020;
    item.providerIDs = std::map<std::string, std::string>{{"Tmdb", std::to_string(tmdb)}};
    return item;
}

// Sets no provider ids, so episodes can be tied together only by their series fields and numbers.
// Without a date, dateCreated stays an empty string.
EmbyMediaItem episode(std::string id, std::string series, std::int64_t season, std::int64_t number,
                      std::string added = {}) {
    EmbyMediaItem item;
    item.id = std::move(id);
    item.type = "Episode";
    item.name = "Ep";
    item.seriesName = series;
    item.seriesID = "series-" + series;
    item.parentIndexNumber = season;
    item.indexNumber = number;
    item.dateCreated = std::move(added);
    return item;
}

// Positions, lengths and times are in milliseconds, and a duration of 0 stands for an unknown
// length. The item goes into both the history entry and the source, so it has to be copied into
// the history before it is moved away.
MobileEmbyResume entry(std::optional<MobileEmbyAccount> account, EmbyMediaItem item, std::int64_t position,
                       std::int64_t duration, std::int64_t playedAt) {
    EmbyHistoryEntry history{item, position, duration, playedAt, std::nullopt};
    return MobileEmbyResume{MobileEmbySource{std::move(account), std::move(item)}, history, {}};
}

// Keeps the order of the rows, so comparing the result checks the sorting as well as the content.
std::vector<std::string> ids(const std::vector<MobileEmbyResume>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.push_back(row.id());
    return out;
}

TEST(MobileEmbyResumeMerge, ShowsWorksInProgressNewestFirst) {
    // Both bounds are hit from either side. A position of 9,999 ms is too short and 10,000 ms is
    // enough; 95,000 of 100,000 ms (95 %) counts as finished and 94,999 does not. With length 0
    // there is no share to compute, so "edge" is judged by its position alone. "done" was played
    // last of all and still gives no row.
    auto rows = mergedEmbyResumeRows({
        entry(std::nullopt, film("short", 1), 9'999, 0, 50), entry(std::nullopt, film("edge", 2), 10'000, 0, 40),
        entry(std::nullopt, film("done", 3), 95'000, 100'000, 60),
        entry(std::nullopt, film("almost", 4), 94'999, 100'000, 30),
        entry(std::nullopt, film("edge", 2), 20'000, 0, 10),  // the same item again: its key is taken
    });
    EXPECT_EQ(ids(rows), (std::vector<std::string>{"varnu/edge", "varnu/almost"}));
    EXPECT_TRUE(mergedEmbyResumeRows({}).empty());
}

TEST(MobileEmbyResumeMerge, CopiesOfOneWorkBecomeAlternativesNewestFirst) {
    // The input is not in time order, so the merge has to sort by the time played: 300, 200, 100.
    // Equal positions keep the rule of the longer-watched copy out of this test.
    auto rows = mergedEmbyResumeRows({
        entry(std::nullopt, film("v1", 7), 60'000, 0, 100),
        entry(first, film("a1", 7), 60'000, 0, 300),
        entry(second, film("b1", 7), 60'000, 0, 200),
    });
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id(), first.id.uuidString() + "/a1");
    EXPECT_EQ(ids(rows[0].alternatives), (std::vector<std::string>{second.id.uuidString() + "/b1", "varnu/v1"}));
}

TEST(MobileEmbyResumeMerge, ASeriesStaysOnTheEpisodePlayedLast) {
    // Episode 4 belongs to the same series but is another episode, so it vanishes behind the later
    // episode 5 and is not offered as an alternative. Only x5, with the same season and number, is
    // a copy that can replace e5 in playback.
    auto rows = mergedEmbyResumeRows({
        entry(std::nullopt, episode("e4", "Show", 1, 4), 60'000, 0, 100),
        entry(std::nullopt, episode("e5", "Show", 1, 5), 60'000, 0, 200),
        entry(first, episode("x5", "Show", 1, 5), 60'000, 0, 150),  // the same episode elsewhere
    });
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id(), "varnu/e5");
    EXPECT_EQ(ids(rows[0].alternatives), (std::vector<std::string>{first.id.uuidString() + "/x5"}));
}

TEST(MobileEmbyResumeMerge, AnOlderCopyOfNearlyTheSameLengthWatchedFurtherTakesTheRow) {
    // The row named "newer" is always the one played last (200 against 100), but the older one was
    // watched further: 50 minutes against 10.
    struct Case {
        const char* name;
        std::int64_t newerLength, olderLength;
        std::string row;
    };
    // Lengths must be known on both sides and lie close together before the older copy may win. A
    // gap of 15 s passes and one of exactly 30 s no longer does, so two different cuts keep the
    // usual order by time. A length of 0 is unknown and never counts as close.
    const std::vector<Case> cases{
        {"15 s apart", 7'200'000, 7'215'000, "varnu/older"},
        {"30 s apart", 7'200'000, 7'230'000, "varnu/newer"},
        {"no length on one", 0, 7'215'000, "varnu/newer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rows = mergedEmbyResumeRows({
            entry(std::nullopt, film("newer", 9), 600'000, c.newerLength, 200),
            entry(std::nullopt, film("older", 9), 3'000'000, c.olderLength, 100),
        });
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].id(), c.row);
        // The copy that lost the row is kept as its alternative, whichever of the two won.
        ASSERT_EQ(rows[0].alternatives.size(), 1u);
        // After a replacement the list must stay flat: the former row moves below the new one
        // without carrying alternatives of its own.
        EXPECT_TRUE(rows[0].alternatives[0].alternatives.empty());
    }
}

TEST(MobileEmbyResumeMerge, TwentyRowsAtMostButTheirCopiesStillMerge) {
    std::vector<MobileEmbyResume> history;
    // Times fall from 1000 for f0 to 980 for f20, so f20 is the twenty-first work and the one cut
    // off.
    for (int n = 0; n < 21; ++n)
        history.push_back(entry(std::nullopt, film("f" + std::to_string(n), 100 + n), 60'000, 0, 1000 - n));
    // By time this entry comes after the limit is reached. A merge that stopped reading at the
    // twentieth row would lose the copy of f0.
    history.push_back(entry(first, film("copy", 100), 60'000, 0, 1));  // a copy of the first work, oldest of all
    auto rows = mergedEmbyResumeRows(history);
    ASSERT_EQ(rows.size(), 20u);
    EXPECT_EQ(rows.back().id(), "varnu/f19");
    EXPECT_EQ(ids(rows.front().alternatives), (std::vector<std::string>{first.id.uuidString() + "/copy"}));
}

// The elements of an initializer list are const, so each account and item is copied. The order
// given is kept, which lets a test list episodes out of order.
std::vector<MobileEmbySource> recent(
    std::initializer_list<std::pair<std::optional<MobileEmbyAccount>, EmbyMediaItem>> items) {
    std::vector<MobileEmbySource> out;
    for (const auto& [account, item] : items) out.push_back(MobileEmbySource{account, item});
    return out;
}

TEST(MobileEmbyUpdates, OneCardPerWorkNamingTheNewestOrTheFirstEpisode) {
    auto sources = recent({{std::nullopt, episode("e3", "Show", 1, 3, "2024-01-03T00:00:00Z")},
                           {std::nullopt, episode("e5", "Show", 1, 5, "2024-01-05T00:00:00Z")},
                           {std::nullopt, episode("e4", "Show", 1, 4, "2024-01-04T00:00:00Z")},
                           {first, episode("x5", "Show", 1, 5, "2024-01-05T00:00:00Z")},
                           {std::nullopt, film("film", 1)}});  // no numbers: never a card
    // The flag chooses the episode that stands for the work: false takes the highest number, true
    // the lowest. The counts are those of the work and not of the chosen episode.
    auto newest = embyUpdateRows(sources, false);
    ASSERT_EQ(newest.size(), 1u);
    // Equal numbers on two servers: the smaller key (the account's) represents the work.
    EXPECT_EQ(newest[0].id(), first.id.uuidString() + "/x5");
    EXPECT_EQ(newest[0].servers, 2);
    // Episodes are counted by number: 3, 4 and 5 make three, although four entries came in,
    // because x5 and e5 are the same episode.
    EXPECT_EQ(newest[0].episodes, 3);
    auto firstUnseen = embyUpdateRows(sources, true);
    ASSERT_EQ(firstUnseen.size(), 1u);
    EXPECT_EQ(firstUnseen[0].id(), "varnu/e3");
}

TEST(MobileEmbyUpdates, TenWorksAtMostThoseAddedLastFirst) {
    std::vector<MobileEmbySource> sources;
    for (int n = 0; n < 11; ++n) {
        // Shows 0 to 9 get the days 10 to 19 and show 10 gets day 09, which makes it the oldest of
        // eleven works.
        const std::string day = n < 10 ? "1" + std::to_string(n) : "09";
        sources.push_back({std::nullopt, episode("e" + std::to_string(n), "Show " + std::to_string(n), 1, 1,
                                                 "2024-02-" + day + "T00:00:00Z")});
    }
    // A second episode with a higher number but an even earlier date does not lift show 10 into
    // the list: works are ranked by when they were added, not by episode number or count.
    sources.push_back({std::nullopt, episode("late", "Show 10", 1, 2, "2024-02-08T00:00:00Z")});
    auto rows = embyUpdateRows(sources, false);
    ASSERT_EQ(rows.size(), 10u);
    EXPECT_EQ(rows.front().id(), "varnu/e9");
    for (const auto& row : rows) EXPECT_NE(row.source.item.seriesName, "Show 10");
}

TEST(MobileEmbyFollowReminders, NewUnplayedEpisodesOfSeriesTheMemberFollows) {
    const std::string arrival = "2024-03-10T00:00:00Z";
    const std::int64_t before = 1709000000000;  // 2024-02-27
    const std::int64_t after = 1710100000000;   // 2024-03-10 19:46
    // Episode 10 is newer than anything watched but already played, so no case may name it. It
    // also leaves nothing to announce once episode 9 was started.
    EmbyMediaItem played = episode("e10", "Show", 1, 10, arrival);
    played.isPlayed = true;
    auto candidates = recent({{std::nullopt, episode("e9", "Show", 1, 9, arrival)}, {std::nullopt, played}});
    using Pairs = std::vector<std::pair<MobileEmbySource, std::int64_t>>;
    const MobileEmbySource seen8{std::nullopt, episode("e8", "Show", 1, 8)};
    const MobileEmbySource seenS2{std::nullopt, episode("s2e1", "Show", 2, 1)};
    const MobileEmbySource started9{std::nullopt, episode("e9", "Show", 1, 9)};
    const MobileEmbySource favourite{std::nullopt, episode("fav", "Show", 1, 1)};
    // The number in each pair is the time of watching in milliseconds, compared with the date the
    // new episode was added.
    struct Case {
        const char* name;
        Pairs watched, resumed;
        std::vector<MobileEmbySource> favorites;
        std::vector<std::string> cards;
    };
    // History has to be older than the arrival and stand at a lower episode. Season 2 episode 1
    // ranks above season 1 episode 9, so nothing is new there. A time of 0 would be earlier than
    // any arrival, yet it means unknown and gives no card. Only a series without history falls
    // back on the favourites.
    const std::vector<Case> cases{
        {"watched episode 8 before 9 came", {{seen8, before}}, {}, {}, {"varnu/e9"}},
        {"resumed episode 8 after 9 came", {}, {{seen8, after}}, {}, {}},
        {"no watched time recorded", {{seen8, 0}}, {}, {}, {}},
        {"a later season was watched", {{seenS2, before}}, {}, {}, {}},
        {"episode 9 itself was started", {}, {{started9, before}}, {}, {}},
        {"a favourite without history", {}, {}, {favourite}, {"varnu/e9"}},
        {"neither history nor favourite", {}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> cards;
        for (const auto& card : embyFollowReminders(candidates, c.watched, c.resumed, c.favorites))
            cards.push_back(card.id());
        EXPECT_EQ(cards, c.cards);
    }
}

TEST(MobileEmbyFollowReminders, AFavouriteSeriesGetsOneCardNamingItsFirstNewEpisode) {
    // The lowest number is neither first in the list nor on the built-in server, so the card must
    // be chosen by episode number across servers.
    auto candidates = recent({{std::nullopt, episode("e3", "Show", 1, 3, "2024-01-03T00:00:00Z")},
                              {first, episode("x2", "Show", 1, 2, "2024-01-02T00:00:00Z")},
                              {std::nullopt, episode("e4", "Show", 1, 4, "2024-01-04T00:00:00Z")}});
    // The favourite is an episode, not the series itself; it stands for its whole series, and with
    // no history every candidate counts as new.
    auto cards = embyFollowReminders(candidates, {}, {},
                                     {MobileEmbySource{std::nullopt, episode("fav", "Show", 1, 1)}});
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].id(), first.id.uuidString() + "/x2");
    EXPECT_EQ(cards[0].servers, 2);
    EXPECT_EQ(cards[0].episodes, 3);
}

}  // namespace mobile_emby_merges_tests
}  // namespace varnu

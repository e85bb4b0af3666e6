// The rules of the multi-server lists that need no server: the same work across servers, episode
// numbers and labels, server dates, the ids of records and destinations, the account's stored
// form and the update badge.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "VarnuIOS/multiemby/MobileEmbyWorkIdentity.h"
#include "VarnuIOS/multiemby/MobileMultiEmbyDestination.h"
#include "VarnuIOS/multiemby/MobileMultiEmbyRecords.h"

namespace varnu {
namespace mobile_emby_work_identity_tests {

// Written in lower case on purpose: ids and stored accounts print it in upper case. It must stay
// above the account that uses it, since globals of one file are initialised in order.
const platform::UUID accountID = *platform::UUID::fromString("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
const MobileEmbyAccount home{accountID, "home-server", "u-bob", "https://home.example/emby", "Home"};
// Same server id, user and address as home; only the account id and the label differ. This shows
// that servers are told apart by account and not by serverID.
const MobileEmbyAccount other{platform::UUID(), "home-server", "u-bob", "https://home.example/emby", "Other"};

EmbyMediaItem item(std::string id, std::string type, std::string name = "Title") {
    EmbyMediaItem i;
    i.id = std::move(id);
    i.type = std::move(type);
    i.name = std::move(name);
    return i;
}

// The series name is the same for each episode made here, so a case that must not match by name
// needs a series item with another title.
EmbyMediaItem episode(std::string id, std::string seriesID, std::optional<std::int64_t> season, std::int64_t number) {
    EmbyMediaItem i = item(std::move(id), "Episode", "Ep");
    i.seriesID = std::move(seriesID);
    i.seriesName = "Some Show";
    i.parentIndexNumber = season;
    i.indexNumber = number;
    return i;
}

TEST(MobileEmbyWorkIdentity, SameWorkAcrossServers) {
    EmbyMediaItem film = item("1", "Movie", "Harbor");
    film.year = 2019;
    film.providerIDs = std::map<std::string, std::string>{{"Tmdb", "42"}};
    // Item id and title differ from the first film, which leaves the Tmdb id as the proof that
    // both are one work.
    EmbyMediaItem filmElsewhere = item("900", "Movie", "Harbor (Remaster)");
    filmElsewhere.year = 2019;
    filmElsewhere.providerIDs = std::map<std::string, std::string>{{"Tmdb", "42"}};
    // Shares the item id "1" with the first film but neither title, year nor provider ids, so a
    // match could only come from comparing bare item ids.
    EmbyMediaItem otherFilm = item("1", "Movie", "Another");
    otherFilm.year = 2001;
    EmbyMediaItem series = item("s1", "Series", "Some Show");
    EmbyMediaItem seriesLower = item("s1", "series", "Some Show");
    struct Case {
        const char* name;
        MobileEmbySource a, b;
        bool same;
    };
    // Item and series ids prove something only within one account; across accounts the metadata
    // has to agree. The comparison is not symmetric: an episode given first is matched to a series
    // by its series id, while a series given first is not. In the last case "s2" equals the
    // episode's series id, but the titles differ, so the answer is false. Swapping the arguments
    // at a call can therefore change the result.
    const std::vector<Case> cases{
        {"one item of one server", {home, film}, {home, film}, true},
        {"one item id on two servers is no proof", {std::nullopt, otherFilm}, {home, film}, false},
        {"two accounts of one server are two servers", {home, otherFilm}, {other, film}, false},
        {"provider ids across servers", {std::nullopt, film}, {home, filmElsewhere}, true},
        {"episodes of one series on one server",
         {home, episode("e1", "s1", 1, 1)},
         {home, episode("e9", "s1", 2, 3)},
         true},
        {"an episode and its series", {home, episode("e1", "s1", 1, 1)}, {home, series}, true},
        {"a series type in any case", {home, episode("e1", "s1", 1, 1)}, {home, seriesLower}, true},
        {"an episode never matches a film", {home, episode("e1", "s1", 1, 1)}, {home, film}, false},
        {"the series first: no series-id step",
         {home, item("s2", "Series", "Elsewhere")},
         {home, episode("e1", "s2", 1, 1)},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isSameEmbyWork(c.a, c.b), c.same);
    }
}

TEST(MobileEmbyWorkIdentity, EpisodeNumbersAndLabels) {
    // Has no index fields and is not of type Episode, so season 3 and episode 7 can come only from
    // the S03E07 in its name.
    EmbyMediaItem classified = item("v1", "Video", "Show.S03E07.1080p");
    EmbyMediaItem noNumber = item("v2", "Movie", "");
    // An episode number of 0 counts as none, even with a season set. The label then falls back to
    // the item's name, which is why the name is made recognisable.
    EmbyMediaItem seasonOnly = episode("e", "", 1, 0);
    seasonOnly.name = "Plain";
    struct Case {
        EmbyMediaItem item;
        std::optional<std::pair<std::int64_t, std::int64_t>> numbers;
        std::string label;
    };
    // A season from 1900 to 2099, both included, is shown as a year; 1899 and 2100 are the first
    // values outside and read as ordinary seasons. Season 0 is a valid number and must not be
    // treated as missing. The numbers themselves are the same in both forms, only the label
    // changes.
    const std::vector<Case> cases{
        {episode("e", "s", 2, 5), std::pair<std::int64_t, std::int64_t>(2, 5), "第 2 季 · 第 5 集"},
        {episode("e", "s", 2023, 12), std::pair<std::int64_t, std::int64_t>(2023, 12), "2023 年 · 第 12 集"},
        {episode("e", "s", 0, 3), std::pair<std::int64_t, std::int64_t>(0, 3), "第 0 季 · 第 3 集"},
        {episode("e", "s", 1899, 1), std::pair<std::int64_t, std::int64_t>(1899, 1), "第 1899 季 · 第 1 集"},
        {episode("e", "s", 1900, 1), std::pair<std::int64_t, std::int64_t>(1900, 1), "1900 年 · 第 1 集"},
        {episode("e", "s", 2099, 1), std::pair<std::int64_t, std::int64_t>(2099, 1), "2099 年 · 第 1 集"},
        {episode("e", "s", 2100, 1), std::pair<std::int64_t, std::int64_t>(2100, 1), "第 2100 季 · 第 1 集"},
        {classified, std::pair<std::int64_t, std::int64_t>(3, 7), "第 3 季 · 第 7 集"},
        {noNumber, std::nullopt, ""},
        {seasonOnly, std::nullopt, "Plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.item.id + " " + c.item.name);
        EXPECT_EQ(embyEpisodeNumbers(c.item), c.numbers);
        EXPECT_EQ(embyEpisodeLabel(c.item), c.label);
    }
}

TEST(MobileEmbyWorkIdentity, ServerDatesAsMilliseconds) {
    EXPECT_EQ(embyDateMilliseconds("2024-05-01T12:30:45Z"), 1714566645000);
    // The fraction is read as a part of a second, not as a count of milliseconds: .5 adds 500.
    EXPECT_EQ(embyDateMilliseconds("2024-05-01T12:30:45.5Z"), 1714566645500);
    // Seven fractional digits are finer than a millisecond and must not make the date unreadable.
    EXPECT_EQ(embyDateMilliseconds("2024-05-01T12:30:45.0000000Z"), 1714566645000);
    // A date without a time is not accepted. 0 is the answer for any text that can't be read here,
    // so callers can't tell it from an empty date.
    EXPECT_EQ(embyDateMilliseconds("2024-05-01"), 0);
    EXPECT_EQ(embyDateMilliseconds(""), 0);
    EXPECT_EQ(embyDateMilliseconds("yesterday"), 0);
}

TEST(MobileEmbyWorkIdentity, IdsBeginWithTheServerKey) {
    MobileEmbyShelf shelf{std::nullopt, EmbyLibrary{"12", "Films", "movies"}, {}, std::nullopt, false};
    EXPECT_EQ(shelf.id(), "varnu/12");
    // The id is worked out from the current account at each call, so giving the shelf an account
    // changes its prefix.
    shelf.account = home;
    EXPECT_EQ(shelf.id(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F/12");
    EXPECT_EQ((MobileEmbyShelf{std::nullopt, recentlyAddedEmbyLibrary(), {}, 0, true}).id(),
              "varnu/varnu.virtual.recently-added");

    // Both sources carry item id 123, so only the server key keeps their ids apart.
    const MobileEmbySource builtIn{std::nullopt, item("123", "Movie")};
    const MobileEmbySource external{home, item("123", "Movie")};
    EXPECT_EQ(MobileMultiEmbyDestination::details(builtIn).id(), "detail/varnu/123");
    EXPECT_EQ(MobileMultiEmbyDestination::play(builtIn, 90'000).id(), "play/varnu/123/90000");
    EXPECT_EQ(MobileMultiEmbyDestination::play(builtIn, 0).id(), "play/varnu/123/0");
    // The start position goes into the id as given, without being raised to 0.
    EXPECT_EQ(MobileMultiEmbyDestination::play(builtIn, -5).id(), "play/varnu/123/-5");
    EXPECT_EQ(MobileMultiEmbyDestination::details(external).id(), "detail/E621E1F8-C36C-495A-93FC-0C247A3E6E5F/123");
    // Two starts of one item at different positions are different destinations.
    EXPECT_NE(MobileMultiEmbyDestination::play(external, 1).id(), MobileMultiEmbyDestination::play(external, 2).id());

    // Records take the id of their source; history and counts have no part in it, so a row keeps
    // its identity when those change.
    EXPECT_EQ((MobileEmbyResume{external, {}, {}}).id(), external.id());
    EXPECT_EQ((MobileEmbyUpdate{external, 1, 1}).id(), external.id());
}

TEST(MobileEmbyWorkIdentity, UpdateBadgesNameTheServerAndTheOthers) {
    // The server count includes the named one, so 1 gives no suffix and 3 gives "+2". The episode
    // count does not show in the badge.
    EXPECT_EQ((MobileEmbyUpdate{{home, item("1", "Episode")}, 1, 2}).serverBadge(), "Home");
    EXPECT_EQ((MobileEmbyUpdate{{home, item("1", "Episode")}, 3, 2}).serverBadge(), "Home +2");
    // Without an account the built-in server's name takes the place of the label.
    EXPECT_EQ((MobileEmbyUpdate{{std::nullopt, item("1", "Episode")}, 2, 1}).serverBadge(), "Varnu +1");
}

TEST(MobileEmbyWorkIdentity, AccountsAreEqualOnlyInAllFiveFieldsAndStoreThem) {
    MobileEmbyAccount relabelled = home;
    relabelled.label = "Elsewhere";
    EXPECT_NE(relabelled, home);
    EXPECT_EQ(MobileEmbyAccount(home), home);
    auto json = home.toJSON();
    EXPECT_EQ(json["id"], "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    // The result is optional, and an empty one never equals an account, so this also fails if
    // nothing could be read.
    EXPECT_EQ(MobileEmbyAccount::fromJSON(json), home);
    json["id"] = "e621e1f8-c36c-495a-93fc-0c247a3e6e5f";  // read in either case
    EXPECT_EQ(MobileEmbyAccount::fromJSON(json), home);
    // Each field is required and has to be a string. Every round starts from fresh JSON, so
    // exactly one field is broken at a time.
    for (const char* key : {"id", "serverID", "userID", "address", "label"}) {
        SCOPED_TRACE(key);
        auto missing = home.toJSON();
        missing.erase(key);
        EXPECT_FALSE(MobileEmbyAccount::fromJSON(missing));
        auto wrong = home.toJSON();
        wrong[key] = 7;
        EXPECT_FALSE(MobileEmbyAccount::fromJSON(wrong));
    }
    auto badID = home.toJSON();
    // A string of the right type is not enough for the id; it must also parse as a UUID.
    badID["id"] = "not-a-uuid";
    EXPECT_FALSE(MobileEmbyAccount::fromJSON(badID));
}

}  // namespace mobile_emby_work_identity_tests
}  // namespace varnu

// The series rules shared by the detail page and the player: the episode form of an item, the
// seasons inferred from loose episodes, and the player's episode list with its one entry per
// season and episode number.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "VarnuIOS/model/emby/EmbyEpisodeClassifier.h"
#include "VarnuIOS/model/emby/EmbyMobileSeriesCatalog.h"

namespace varnu {
namespace {

EmbyMediaItem video(const std::string& id, const std::string& name, const std::string& poster = {}) {
    EmbyMediaItem i;
    i.id = id;
    i.type = "Video";
    i.name = name;
    i.posterURL = poster;
    return i;
}

EmbyMediaItem serverEpisode(const std::string& id, const std::string& seriesID, std::optional<std::int64_t> season,
                            std::int64_t number) {
    EmbyMediaItem i;
    i.id = id;
    i.type = "Episode";
    i.name = "Episode " + std::to_string(number);
    i.seriesID = seriesID;
    i.seriesName = "Show";
    i.parentIndexNumber = season;
    i.indexNumber = number;
    return i;
}

std::vector<std::string> ids(const std::vector<EmbyMediaItem>& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.id);
    return out;
}

EmbySeason season(std::int64_t number, std::vector<EmbyMediaItem> episodes) {
    EmbySeason s;
    s.id = "s" + std::to_string(number);
    s.indexNumber = number;
    s.episodes = std::move(episodes);
    return s;
}

TEST(EmbySeriesRulesTest, EpisodeFormsOfItems) {
    const EmbyMediaItem loose = video("v1", "Show.S02E05.1080p");
    const EmbyMediaItem form = EmbyMobileSeriesCatalog::seriesTarget(loose);
    EXPECT_EQ(form.parentIndexNumber, std::optional<std::int64_t>(2));
    EXPECT_EQ(form.indexNumber, 5);
    EXPECT_TRUE(form.seriesID.starts_with("varnu.inferred."));
    // A server episode stays as it is; a plain film too.
    const EmbyMediaItem episode = serverEpisode("e1", "series-1", 1, 3);
    EXPECT_EQ(EmbyMobileSeriesCatalog::seriesTarget(episode), episode);
    EmbyMediaItem film = video("f1", "Some.Film.2019.1080p");
    film.type = "Movie";
    EXPECT_EQ(EmbyMobileSeriesCatalog::seriesTarget(film), film);
}

TEST(EmbySeriesRulesTest, InferredSeasons) {
    EXPECT_TRUE(EmbyMobileSeriesCatalog::inferredSeasons({}).empty());
    // Two loose episodes of season 1 out of order, one of season 2, a duplicate, a server episode
    // without a season number (season 1), one of season 0, a series item and an unidentified film.
    EmbyMediaItem series = video("ser", "Show.S01E01");
    series.type = "Series";
    EmbyMediaItem film = video("film", "Some.Film.2019");
    film.type = "Movie";
    // (The server episode is recognised by the marker in its name; it keeps its own form.)
    EmbyMediaItem unseasoned = serverEpisode("x", "series-1", std::nullopt, 2);
    unseasoned.name = "Show.S01E02";
    EmbyMediaItem unknown = serverEpisode("q", "series-1", std::nullopt, 4);  // no identity: left out
    unknown.seriesName.clear();
    const std::vector<EmbyMediaItem> items{video("b", "Show.S01E03", "poster-b"), video("a", "Show.S01E01", "poster-a"),
                                           video("c", "Show.S02E05"),       video("a", "Show.S01E01"),
                                           unseasoned, unknown,
                                           serverEpisode("z", "series-1", 0, 1), series, film};
    const auto seasons = EmbyMobileSeriesCatalog::inferredSeasons(items);
    ASSERT_EQ(seasons.size(), 3u);
    EXPECT_EQ(seasons[0].indexNumber, 0);
    EXPECT_EQ(seasons[1].id, "mobile-inferred-season-1");
    EXPECT_EQ(seasons[1].name, "第 1 季");
    EXPECT_EQ(ids(seasons[1].episodes), (std::vector<std::string>{"a", "x", "b"}));  // episode order
    EXPECT_EQ(seasons[1].posterURL, "poster-b");  // the first item as given
    EXPECT_FALSE(seasons[1].versionLabel.has_value());
    EXPECT_EQ(seasons[2].name, "第 2 季");
    EXPECT_EQ(ids(seasons[2].episodes), std::vector<std::string>{"c"});
}

TEST(EmbySeriesRulesTest, PlaybackEpisodeLists) {
    const EmbyMediaItem current = serverEpisode("mine-3", "series-mine", 1, 3);
    const EmbyMediaItem otherCopy3 = serverEpisode("other-3", "series-other", 1, 3);
    const EmbyMediaItem mine1 = serverEpisode("mine-1", "series-mine", 1, 1);
    const EmbyMediaItem unnumberedA = serverEpisode("u-a", "series-mine", 1, 0);
    const EmbyMediaItem unnumberedB = serverEpisode("u-b", "series-mine", 1, 0);
    const EmbyMediaItem s2e3 = serverEpisode("s2-3", "series-mine", 2, 3);

    // No seasons: nothing, whatever the item.
    EXPECT_TRUE(EmbyMobileSeriesCatalog::playbackEpisodes(current, {}).empty());
    // An episode none of the seasons holds: nothing.
    EXPECT_TRUE(EmbyMobileSeriesCatalog::playbackEpisodes(serverEpisode("elsewhere", "s", 1, 9),
                                                          {season(1, {mine1})})
                    .empty());
    // Seasons out of order; two copies of S1E3 (the other series' first); unnumbered episodes both
    // stay; equal numbers of different seasons stay apart.
    const std::vector<EmbySeason> seasons{season(2, {s2e3}), season(1, {otherCopy3, mine1, unnumberedB, current, unnumberedA})};
    EXPECT_EQ(ids(EmbyMobileSeriesCatalog::playbackEpisodes(current, seasons)),
              (std::vector<std::string>{"u-a", "u-b", "mine-1", "mine-3", "s2-3"}));
    // Without the current item, the copy of the current item's series wins its key.
    const EmbyMediaItem mineCopy = serverEpisode("mine-3b", "series-mine", 1, 3);
    EXPECT_EQ(ids(EmbyMobileSeriesCatalog::playbackEpisodes(mine1, {season(1, {otherCopy3, mine1, mineCopy})})),
              (std::vector<std::string>{"mine-1", "mine-3b"}));
    // Neither copy of its series: the first one met.
    const EmbyMediaItem third = serverEpisode("third-3", "series-third", 1, 3);
    EXPECT_EQ(ids(EmbyMobileSeriesCatalog::playbackEpisodes(mine1, {season(1, {otherCopy3, third, mine1})})),
              (std::vector<std::string>{"mine-1", "other-3"}));
    // A film: every episode of every season, seasons in order, episodes as stored, no merging.
    EmbyMediaItem film = video("film", "Some.Film.2019");
    film.type = "Movie";
    EXPECT_EQ(ids(EmbyMobileSeriesCatalog::playbackEpisodes(film, seasons)),
              (std::vector<std::string>{"other-3", "mine-1", "u-b", "mine-3", "u-a", "s2-3"}));
}

// The seasons of a series as they come to the model (each copy's seasons in turn, merged by
// number) and the episodes the player steps through for the item playing: the merged season keeps
// its copies' episodes in the order they came, the player's list is in play order.
TEST(EmbySeriesRulesTest, TheEpisodesOfMergedSeasonsArePlayedInPlayOrder) {
    const EmbyMediaItem e1 = serverEpisode("e1", "series-a", 1, 1);
    const EmbyMediaItem e2 = serverEpisode("e2", "series-a", 1, 2);
    const EmbyMediaItem e3 = serverEpisode("e3", "series-a", 1, 3);
    const EmbyMediaItem otherE2 = serverEpisode("b-e2", "series-b", 1, 2);
    const EmbyMediaItem extraY = serverEpisode("x-y", "series-a", 1, 0);
    const EmbyMediaItem extraX = serverEpisode("x-x", "series-a", 1, 0);
    const EmbyMediaItem s2e1 = serverEpisode("s2-e1", "series-a", 2, 1);
    struct Case {
        const char* what;
        std::vector<EmbySeason> arrived;
        EmbyMediaItem playing;
        std::vector<std::string> stored, played;
    };
    const std::vector<Case> cases{
        {"the series search's episode before the series' own season",
         {season(1, {e2}), season(1, {e1, e2, e3})},
         e2,
         {"e2", "e1", "e3"},
         {"e1", "e2", "e3"}},
        {"a season's episodes out of order", {season(1, {e3, e1, e2})}, e1, {"e3", "e1", "e2"}, {"e1", "e2", "e3"}},
        {"the second season first",
         {season(2, {s2e1}), season(1, {e3, e1})},
         e3,
         {"e3", "e1", "s2-e1"},
         {"e1", "e3", "s2-e1"}},
        {"an episode in two copies of its series: the one playing",
         {season(1, {otherE2, e3}), season(1, {e2, e1})},
         e2,
         {"b-e2", "e3", "e2", "e1"},
         {"e1", "e2", "e3"}},
        {"an episode in two copies of its series: that of the series playing",
         {season(1, {e3, otherE2}), season(1, {e2})},
         e3,
         {"e3", "b-e2", "e2"},
         {"e2", "e3"}},
        {"episodes without numbers, by id before the numbered",
         {season(1, {e2, extraY, e1, extraX})},
         e1,
         {"e2", "x-y", "e1", "x-x"},
         {"x-x", "x-y", "e1", "e2"}},
        {"an episode none of the seasons holds", {season(1, {e1, e3})}, e2, {"e1", "e3"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<EmbySeason> merged = EmbySeason::mergedByNumber(c.arrived);
        std::vector<std::string> stored;
        for (const auto& s : merged) {
            for (const auto& episode : s.episodes) stored.push_back(episode.id);
        }
        EXPECT_EQ(stored, c.stored);
        EXPECT_EQ(ids(EmbyEpisodeClassifier::inferredSeries(c.playing, merged)), c.played);
    }
}

}  // namespace
}  // namespace varnu

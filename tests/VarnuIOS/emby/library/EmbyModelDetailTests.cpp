// The Emby model's detail page against the fake Emby server: a series with the seasons of every
// copy, a film with its copies and the snapshot that spares the server, stale answers (a newer
// request, a route switch), failures and cancellation; the known seasons it teaches, stored per
// server and user and read back after a restart, with their bounds; the
// version labels of items and sources through the label memo.
#include <set>

#include "Platform/Concurrency/TaskHandle.h"
#include "VarnuIOS/emby/library/EmbyModelExtensions.h"
#include "VarnuIOS/emby/library/EmbyVersionMemory.h"
#include "VarnuIOS/model/emby/EmbyVersionLabelCache.h"
#include "tests/VarnuIOS/emby/library/EmbyModelTestSupport.h"

namespace varnu::testing {
namespace {

using namespace std::chrono_literals;
using platform::JSON;

class EmbyDetailTest : public EmbyResolutionTest {
protected:
    // The item as the watch tab's list holds it.
    EmbyMediaItem listed(const std::string& id) {
        for (const auto& item : model->allLoadedItems()) {
            if (item.id == id) return item;
        }
        ADD_FAILURE() << id << " is not loaded";
        return {};
    }
    bool requested(const std::string& path) { return !emby.requestsFor("GET", path).empty(); }
    bool seasonListRequested() {
        for (const auto& request : emby.requestsFor("GET", "/Users/*/Items")) {
            if (request.queryItem("IncludeItemTypes") == std::optional<std::string>("Season")) return true;
        }
        return false;
    }
};

TEST_F(EmbyDetailTest, SeriesDetailCollectsTheSeasonsOfEveryCopyAndLearnsThem) {
    run(model->loadDetail(listed("series-1")));
    ASSERT_TRUE(model->detailItem->has_value());
    EXPECT_EQ((*model->detailItem)->id, "series-1");
    EXPECT_EQ(idSet(*model->detailRelatedItems), (std::set<std::string>{"series-1", "pure-series-1"}));
    // Seasons 1 of both copies (and the server's two season-1 entries) become one season 1.
    const auto& seasons = *model->detailSeasons;
    ASSERT_EQ(seasons.size(), 2u);
    EXPECT_EQ(seasons[0].id, "catalog-season-1");
    EXPECT_EQ(seasons[0].name, "第 1 季");
    EXPECT_EQ(idSet(seasons[0].episodes),
              (std::set<std::string>{"ep-1-1-1", "ep-1-1-2", "pure-ep-1-1", "pure-ep-1-2"}));
    EXPECT_EQ(seasons[0].episodes.size(), 4u);
    EXPECT_EQ(seasons[1].indexNumber, 2);
    EXPECT_FALSE(*model->detailBusy);
    EXPECT_EQ(*model->errorMessage, std::nullopt);

    // Every copy shown learns the season numbers, stored for this server and user.
    const std::vector<std::int64_t> both{1, 2};
    EXPECT_EQ(model->knownSeasonRecords->at("series-1"), both);
    EXPECT_EQ(model->knownSeasonRecords->at("pure-series-1"), both);
    const auto stored = defaults->dictionaryForKey(EmbyModel::knownSeasonsKey(aliceOn(0)));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ((*stored)["series-1"], JSON::array({1, 2}));

    // A route switch keeps them for the account.
    model->addRoutes("", emby.serverURL(1));
    model->activateRoute(emby.serverURL(1));
    EXPECT_EQ(model->knownSeasonRecords->at("series-1"), both);
    model->activateRoute("primary");

    // A restart reads them back for the restored session; another user starts empty.
    model.reset();
    executor.runUntilIdle();
    makeModel();
    ASSERT_TRUE(until([&] { return model->sessionRestoreTask && model->sessionRestoreTask->isFinished(); }));
    EXPECT_EQ(model->knownSeasonRecords->at("pure-series-1"), both);
    EmbySession other = aliceOn(0);
    other.userID = "u-bob";
    model->loadKnownSeasonRecords(other);
    EXPECT_TRUE(model->knownSeasonRecords->empty());
}

TEST_F(EmbyDetailTest, FilmDetailShowsItsCopiesAndAFreshSnapshotSparesTheServer) {
    run(model->loadDetail(listed("film-1")));
    EXPECT_EQ((*model->detailItem)->id, "film-1");
    EXPECT_EQ(idSet(*model->detailRelatedItems), (std::set<std::string>{"film-1", "film-1-4k"}));
    EXPECT_TRUE(model->detailSeasons->empty());
    EXPECT_EQ(model->detailSnapshots.size(), 1u);

    emby.clearLog();
    run(model->loadDetail(listed("film-1")));
    EXPECT_EQ(emby.requestCount(), 0u);
    EXPECT_EQ(idSet(*model->detailRelatedItems), (std::set<std::string>{"film-1", "film-1-4k"}));
    EXPECT_FALSE(*model->detailBusy);

    clock.advance(1800s);
    run(model->loadDetail(listed("film-1")));
    EXPECT_TRUE(requested("/Users/*/Items/film-1"));
}

// A wall clock set back hours leaves the snapshot's date ahead of now: the page is read from the
// server again (measured from a date hours ahead, the snapshot stood in for its half hour plus as
// long as the clock was moved, marks and all).
TEST_F(EmbyDetailTest, AWallClockSetBackEndsTheSnapshotsLife) {
    run(model->loadDetail(listed("film-1")));
    ASSERT_EQ(model->detailSnapshots.size(), 1u);
    emby.clearLog();
    clock.setWallTime(clock.now() - 3h);
    run(model->loadDetail(listed("film-1")));
    EXPECT_TRUE(requested("/Users/*/Items/film-1"));
    emby.clearLog();
    run(model->loadDetail(listed("film-1")));  // the new snapshot spares the server again
    EXPECT_EQ(emby.requestCount(), 0u);
}

TEST_F(EmbyDetailTest, LateAnswersOfSupersededRequestsOrAnotherRouteAreDropped) {
    // A newer request wins: the first answer arrives after the second page was shown.
    emby.setDelay("/Users/*/Items/film-1", 300ms);
    auto first = platform::spawn(executor, model->loadDetail(listed("film-1")));
    ASSERT_TRUE(until([&] { return requested("/Users/*/Items/film-1"); }));
    run(model->loadDetail(listed("film-2")));
    ASSERT_TRUE(until([&] { return first.isFinished(); }));
    EXPECT_EQ((*model->detailItem)->id, "film-2");
    EXPECT_EQ(idSet(*model->detailRelatedItems), (std::set<std::string>{"film-2"}));
    EXPECT_EQ(*model->errorMessage, std::nullopt);
    EXPECT_FALSE(*model->detailBusy);

    // The route changes while the item is read: the page keeps the list item and its local group.
    model->addRoutes("", emby.serverURL(1));
    model->detailSnapshots.clear();
    emby.clearLog();
    auto moved = platform::spawn(executor, model->loadDetail(listed("film-1")));
    ASSERT_TRUE(until([&] { return requested("/Users/*/Items/film-1"); }));
    model->activateRoute(emby.serverURL(1));
    ASSERT_TRUE(until([&] { return moved.isFinished(); }));
    EXPECT_EQ(*model->detailItem, std::optional<EmbyMediaItem>(listed("film-1")));
    EXPECT_TRUE(model->detailSnapshots.empty());
    EXPECT_EQ(*model->errorMessage, std::nullopt);
    EXPECT_FALSE(*model->detailBusy);
}

TEST_F(EmbyDetailTest, AFailedSeasonLoadAfterARouteSwitchPublishesAndStoresNothing) {
    model->addRoutes("", emby.serverURL(1));
    // The searches and both copies' season lists fail, slowly.
    emby.fail("/Users/*/Items", 500, R"({"Message":"busy"})");
    emby.setDelay("/Users/*/Items", 200ms);
    auto handle = platform::spawn(executor, model->loadDetail(listed("series-1")));
    ASSERT_TRUE(until([&] { return seasonListRequested(); }));
    ASSERT_EQ(idSet(*model->detailRelatedItems), (std::set<std::string>{"series-1", "pure-series-1"}));
    model->activateRoute(emby.serverURL(1));
    ASSERT_TRUE(until([&] { return handle.isFinished(); }));
    EXPECT_TRUE(model->detailSnapshots.empty());
    EXPECT_TRUE(model->detailSeasons->empty());
    EXPECT_EQ(*model->errorMessage, std::nullopt);
}

TEST_F(EmbyDetailTest, FailureShowsItsTextAndCancellationShowsNothing) {
    const EmbyMediaItem film = listed("film-2");
    emby.fail("/Users/*/Items/film-2", 500, R"({"Message":"item gone"})");
    run(model->loadDetail(listed("film-2")));
    EXPECT_TRUE(model->errorMessage->has_value());
    EXPECT_EQ(*model->detailItem, std::optional<EmbyMediaItem>(listed("film-2")));
    EXPECT_EQ(idSet(*model->detailRelatedItems), (std::set<std::string>{"film-2"}));
    EXPECT_TRUE(model->detailSeasons->empty());
    EXPECT_FALSE(*model->detailBusy);

    emby.clearFailure("/Users/*/Items/film-2");
    emby.setDelay("/Users/*/Items/film-2", 300ms);
    model->errorMessage = std::nullopt;
    emby.clearLog();
    auto handle = platform::spawn(executor, model->loadDetail(listed("film-2")));
    ASSERT_TRUE(until([&] { return requested("/Users/*/Items/film-2"); }));
    handle.cancel();
    ASSERT_TRUE(until([&] { return handle.isFinished(); }));
    EXPECT_EQ(*model->errorMessage, std::nullopt);
    EXPECT_FALSE(*model->detailBusy);

    // Without a session nothing is published.
    model->signOut();
    model->setDetailItem(std::nullopt);
    run(model->loadDetail(film));
    EXPECT_EQ(*model->detailItem, std::nullopt);
}

// --- Known seasons ---------------------------------------------------------------------

EmbySeason seasonNumbered(std::int64_t number) {
    return EmbySeason{"s" + std::to_string(number), "", number, "", {}, {}};
}

TEST_F(EmbyModelTest, KnownSeasonsKeepOnlySeasonsOneTo1899AndWriteOnlyChanges) {
    makeModel();
    signIn();
    const EmbySession s = *model->activeSession();
    const std::string key = EmbyModel::knownSeasonsKey(s);
    EmbyMediaItem show, copy;
    show.id = "show";
    copy.id = "copy";

    std::vector<EmbySeason> seasons;
    for (std::int64_t n : {2, 0, -1, 1, 1899, 1900, 2019, 2}) seasons.push_back(seasonNumbered(n));
    model->recordKnownSeasons(show, {copy}, seasons, s);
    const std::vector<std::int64_t> kept{1, 2, 1899};
    EXPECT_EQ(model->knownSeasonRecords->at("show"), kept);
    EXPECT_EQ(model->knownSeasonRecords->at("copy"), kept);
    ASSERT_TRUE(defaults->contains(key));

    // The same seasons again write nothing; seasons numbered by year teach nothing.
    defaults->removeObject(key);
    model->recordKnownSeasons(show, {copy}, seasons, s);
    model->recordKnownSeasons(show, {}, {seasonNumbered(2019), seasonNumbered(2020)}, s);
    EXPECT_FALSE(defaults->contains(key));
    EXPECT_EQ(model->knownSeasonRecords->at("show"), kept);

    // A record with one entry that is not a list of integers is ignored whole.
    defaults->setDictionary(key, JSON{{"show", JSON::array({1, 2})}, {"bad", "3"}});
    model->loadKnownSeasonRecords(s);
    EXPECT_TRUE(model->knownSeasonRecords->empty());

    // Without a detail item the observer records nothing.
    model->setDetailSeasons({seasonNumbered(4)});
    EXPECT_TRUE(model->knownSeasonRecords->empty());
}

// --- Version labels ----------------------------------------------------------------------------------

TEST_F(EmbyDetailTest, VersionLabelsKeepStreamDetailsForTheSameFile) {
    const EmbyMediaItem film = run(client->item(aliceOn(0), "film-1"));
    ASSERT_TRUE(film.versionStreams && !film.versionStreams->empty());
    const std::string full = model->versionLabel(film);
    EXPECT_NE(full.find("4K"), std::string::npos) << full;

    // Seen again without streams: the label made with them stays, for the same file only.
    EmbyMediaItem bare = film;
    bare.versionStreams.reset();
    EXPECT_EQ(model->versionLabel(bare), full);
    EmbyMediaItem moved = bare;
    moved.path = "/media/films/The.Quiet.Harbor.2019.720p.mkv";
    EXPECT_EQ(model->versionLabel(moved), EmbyVersionLabelCache::versionLabel(moved));
    // A catalog label replaces it.
    EmbyMediaItem catalogued = bare;
    catalogued.serverCatalogLabel = "CATALOG 1080P";
    EXPECT_EQ(model->versionLabel(catalogued), EmbyVersionLabelCache::versionLabel(catalogued));

    // A series is labelled from the first episode of the open page's seasons with stream details.
    EmbyMediaItem series = listed("series-1");
    EmbyMediaItem episode = listed("series-1");
    episode.id = "episode-with-streams";
    episode.type = "Episode";
    episode.seriesID = "series-1";
    episode.versionStreams = film.versionStreams;
    model->setDetailSeasons({EmbySeason{"s1", "第 1 季", 1, "", {episode}, {}}});
    EXPECT_EQ(model->versionLabel(series), EmbyVersionLabelCache::versionLabel(episode));

    // The source's versions are named by their labels; the remembered one is applied.
    JSON sources = emby.item("film-1")["MediaSources"];
    JSON smaller = sources[0];
    smaller["Id"] = "ms-film-1-1080";
    smaller["Name"] = "1080p";
    smaller["Path"] = "/media/films/The.Quiet.Harbor.2019.1080p.WEB-DL.mkv";
    sources.push_back(smaller);
    emby.setPlaybackInfo("film-1", JSON{{"MediaSources", sources}, {"PlaySessionId", "ps-1"}});
    EmbyPlaybackSource source = run(client->playbackSource(aliceOn(0), film));
    const auto variants = model->playbackVariants(source, film);
    ASSERT_EQ(variants.size(), 2u);
    EXPECT_EQ(variants.front().name, model->versionLabel(film, source));
    EXPECT_NE(variants.front().name, variants.back().name);
    const std::string other = source.mediaSourceID == "ms-film-1-1080" ? std::string("ms-film-1")
                                                                       : std::string("ms-film-1-1080");
    EmbyRememberedVersion::save(film, other, **model->session, *defaults);
    EXPECT_EQ(model->applyRememberedVersion(source, film).mediaSourceID, other);
}

// What the model hands to the local playback cache; the source plays as given.
class RecordingGateway final : public EmbyModelExtensions {
public:
    platform::Task<EmbyPlaybackSource> gatewaySource(EmbyModel&, EmbyPlaybackSource source, EmbyMediaItem, std::int64_t,
                                                     std::map<std::string, std::string> headers, double) override {
        handed.emplace_back(source.url, std::move(headers));
        co_return source;
    }
    std::vector<std::pair<std::string, std::map<std::string, std::string>>> handed;
};

class EmbyGatewayHeadersTest : public EmbyModelTest {
protected:
    void SetUp() override {
        EmbyModelTest::SetUp();
        extensions = gateway;
        makeModel();
        signIn();
        auto preferences = model->preferences.get();
        preferences.localPrecacheEnabled = true;
        model->preferences = preferences;
    }
    // The stream the model plays when the server names `address` as the film's direct stream.
    std::pair<std::string, std::map<std::string, std::string>> handedFor(const std::string& address) {
        JSON source = emby.item("film-1")["MediaSources"][0];
        source["Container"] = "mp4";
        source["SupportsDirectPlay"] = false;
        source["DirectStreamUrl"] = address;
        emby.setPlaybackInfo("film-1", JSON{{"MediaSources", JSON::array({source})}, {"PlaySessionId", "ps-1"}});
        gateway->handed.clear();
        run(model->playbackSource(film, false, true));
        if (gateway->handed.size() != 1) return {};
        return gateway->handed.front();
    }
    std::shared_ptr<RecordingGateway> gateway = std::make_shared<RecordingGateway>();
    EmbyMediaItem film;
};

TEST_F(EmbyGatewayHeadersTest, TheMembersCredentialsGoToTheCacheOnlyForAStreamOnTheServersOrigin) {
    film = run(client->item(aliceOn(0), "film-1"));
    const std::string token = model->activeSession()->accessToken;
    ASSERT_FALSE(token.empty());

    const auto own = handedFor("/Videos/film-1/stream.mp4?Static=true");
    EXPECT_EQ(own.first.rfind(emby.serverURL(0), 0), 0u) << own.first;
    EXPECT_EQ(own.second.count("X-Emby-Token") ? own.second.at("X-Emby-Token") : "", token);
    EXPECT_TRUE(own.second.count("X-Emby-Authorization"));

    // An address on another origin that the server's answer names is played without them.
    const auto foreign = handedFor("http://127.0.0.1:9/elsewhere/film.mp4");
    EXPECT_EQ(foreign.first, "http://127.0.0.1:9/elsewhere/film.mp4");
    EXPECT_FALSE(foreign.second.count("X-Emby-Token"));
    EXPECT_FALSE(foreign.second.count("X-Emby-Authorization"));
    EXPECT_TRUE(foreign.second.count("User-Agent"));
}

}  // namespace
}  // namespace varnu::testing

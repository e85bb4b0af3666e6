// The models lent to the member's own servers (made once from the account's session, routes and
// snapshot; they never touch the community's stored session nor the member's pre-cache setting),
// the resume refresh of every server, browse targets, the same work on the other servers, the
// prepared copies the player offers (and the play sessions they hold, ended when not played), and
// the lists that span all servers.
#include <algorithm>
#include <map>
#include <tuple>

#include "VarnuIOS/emby/EmbySessionStore.h"
#include "VarnuIOS/model/emby/EmbyPlayerPreferences.h"
#include "VarnuIOS/multiemby/MobileEmbyMerges.h"
#include "tests/VarnuIOS/multiemby/MultiEmbyTestSupport.h"

namespace varnu::testing {
namespace mobile_multi_emby_models_tests {

using platform::JSON;

// A series "Some Show" on a server, season 2 with episode 5, whose PlaybackInfo offers `sources`.
void addSomeShow(FakeEmbyServer& server, const std::string& prefix, const std::string& library, JSON sources,
                 const std::string& playSession) {
    server.addItem(JSON{{"Id", prefix}, {"Name", "Some Show"}, {"Type", "Series"}, {"ParentId", library}});
    server.addItem(JSON{
        {"Id", prefix + "-s2"}, {"Name", "Season 2"}, {"Type", "Season"}, {"ParentId", prefix}, {"IndexNumber", 2}});
    server.addItem(JSON{{"Id", prefix + "-s2e4"},
                        {"Name", "Four"},
                        {"Type", "Episode"},
                        {"ParentId", prefix + "-s2"},
                        {"IndexNumber", 4},
                        {"ParentIndexNumber", 2},
                        {"SeriesName", "Some Show"},
                        {"SeriesId", prefix}});
    server.addItem(JSON{{"Id", prefix + "-s2e5"},
                        {"Name", "Five"},
                        {"Type", "Episode"},
                        {"ParentId", prefix + "-s2"},
                        {"IndexNumber", 5},
                        {"ParentIndexNumber", 2},
                        {"SeriesName", "Some Show"},
                        {"SeriesId", prefix}});
    server.setPlaybackInfo(prefix + "-s2e5",
                           JSON{{"PlaySessionId", playSession}, {"MediaSources", std::move(sources)}});
}

JSON mediaSource(const std::string& id, const std::string& name, const std::string& liveStream = {}) {
    JSON source{{"Id", id},
                {"Path", "/media/" + id + ".mkv"},
                {"Container", "mkv"},
                {"Name", name},
                {"SupportsDirectPlay", true},
                {"DirectStreamUrl", "/Videos/x/stream.mkv?Static=true&MediaSourceId=" + id},
                {"MediaStreams", JSON::array({JSON{{"Index", 0}, {"Type", "Video"}, {"Codec", "h264"}}})}};
    if (!liveStream.empty()) source["LiveStreamId"] = liveStream;
    return source;
}

class MultiEmbyModels : public MultiEmbyTest {
protected:
    void SetUp() override {
        MultiEmbyTest::SetUp();
        addSomeShow(home, "hs", "home-lib-1",
                    JSON::array(
                        {mediaSource("ms-a", "1080p"), mediaSource("ms-b", "4K"), mediaSource("ms-a", "Again")}),
                    "ps-home");
        addSomeShow(office, "os", "office-lib-1", JSON::array({mediaSource("ms-o", "Remux", "live-o")}), "ps-office");
        portal.setExternalEmbyVault(7, vaultOf({{bob, bobSession}, {dave, daveSession}}), 1);
        load();
        ASSERT_EQ(store->accounts->size(), 2u);
    }
    MobileEmbySource episodeFive() const {
        EmbyMediaItem item;
        item.id = "community-s2e5";
        item.name = "Five";
        item.type = "Episode";
        item.seriesName = "Some Show";
        item.seriesID = "community-series";
        item.parentIndexNumber = 2;
        item.indexNumber = 5;
        return MobileEmbySource{std::nullopt, item};
    }
    static std::vector<std::string> labels(const std::vector<MobileEmbyPlaybackChoice>& choices) {
        std::vector<std::string> out;
        for (const auto& choice : choices) out.push_back(choice.label);
        return out;
    }
    // The play sessions a fake was told to end, each as "<play session>" or "live:<stream>".
    static std::vector<std::string> ended(const FakeEmbyServer& server) {
        std::vector<std::string> out;
        for (const auto& request : server.requestsFor("DELETE", "/Videos/ActiveEncodings"))
            out.push_back(request.queryItem("PlaySessionId").value_or("-"));
        for (const auto& request : server.requestsFor("POST", "/LiveStreams/Close"))
            out.push_back("live:" + request.queryItem("LiveStreamId").value_or("-"));
        std::sort(out.begin(), out.end());
        return out;
    }
    // Runs the executor until every task of the test has ended: the store sends each end from a
    // task of its own, so once none is left, an end that should not come (or not come twice) has
    // had its chance and would be in the server's record.
    void endsSettle() { ASSERT_TRUE(tasksEnd()) << tasksRunning() << " tasks still running"; }
    // Runs the executor until the server has heard the ends `expected`, then until the store's
    // tasks have ended (for any that should not come). A session's ends go one after the other,
    // each once the server answered the one before: on a busy machine the last came after any
    // fixed number of rounds.
    void endsReach(const FakeEmbyServer& server, const std::vector<std::string>& expected) {
        EXPECT_TRUE(until([&] { return ended(server) == expected; })) << ::testing::PrintToString(ended(server));
        endsSettle();
    }

    MobileEmbyAccount bob = accountOn(home, "home-server", "bob", "B10");
    MobileEmbyAccount dave = accountOn(office, "office-server", "dave", "B2");
    EmbySession bobSession = sessionOn(home, "bob", "token-bob");
    EmbySession daveSession = sessionOn(office, "dave", "token-dave");
};

TEST_F(MultiEmbyModels, AnAccountsModelIsMadeOnceFromItsSessionRoutesAndSnapshot) {
    EXPECT_EQ(store->model(std::nullopt, *nativeModel), nativeModel);
    auto lent = store->model(bob, *nativeModel);
    ASSERT_TRUE(lent);
    EXPECT_EQ(store->model(bob, *nativeModel), lent);
    EXPECT_NE(lent, nativeModel);
    EXPECT_EQ(lent->session.get(), bobSession);
    EXPECT_EQ(lent->client(), store->client());
    EXPECT_FALSE(lent->portalClient());
    EXPECT_FALSE(lent->persistsRoutes());
    EXPECT_EQ(*lent->routes, store->routes(bob));
    EXPECT_FALSE(lent->preferences->localPrecacheEnabled);
    std::vector<std::string> libraries;
    for (const auto& library : *lent->libraries) libraries.push_back(library.id);
    EXPECT_EQ(libraries,
              (std::vector<std::string>{"home-lib-1", "home-lib-2"}));  // the recently-added shelf is no library

    MobileEmbyAccount unknown = bob;
    unknown.id = platform::UUID();
    EXPECT_FALSE(store->model(unknown, *nativeModel));
    nativeModel->signOut();
    EXPECT_FALSE(store->model(std::nullopt, *nativeModel));
}

TEST_F(MultiEmbyModels, ALentModelNeverTouchesTheCommunitysSessionOrTheMembersOwnPreferences) {
    EmbyPlayerPreferences mine;
    mine.localPrecacheEnabled = true;
    mine.localPrecacheSizeMB = 1024;
    mine.subtitleScale = 40;
    mine.save(*defaults);
    const auto alice = EmbySessionStore{}.load();
    ASSERT_TRUE(alice);

    auto lent = store->model(bob, *nativeModel);
    ASSERT_TRUE(lent);
    EmbyPlayerPreferences stored = EmbyPlayerPreferences::load(defaults.get());
    EXPECT_TRUE(stored.localPrecacheEnabled);
    EXPECT_EQ(stored.localPrecacheSizeMB, 1024);

    // A change made while playing from the member's server is kept, but not its pre-cache switch.
    EmbyPlayerPreferences changed = *lent->preferences;
    changed.subtitleScale = 55;
    lent->preferences = changed;
    lent->savePlayerPreferences();
    stored = EmbyPlayerPreferences::load(defaults.get());
    EXPECT_EQ(stored.subtitleScale, 55);
    EXPECT_TRUE(stored.localPrecacheEnabled);
    EXPECT_EQ(stored.localPrecacheSizeMB, 1024);
    EXPECT_FALSE(lent->preferences->localPrecacheEnabled);

    // Signing the lent model out, or forgetting its account, leaves the community's session alone.
    lent->signOut();
    lent->clearAccount();
    EXPECT_EQ(EmbySessionStore{}.load(), alice);
}

TEST_F(MultiEmbyModels, TheResumeRefreshReplacesEachAccountsHistoryAndDropsLateAnswers) {
    home.addItem(
        JSON{{"Id", "half"},
             {"Name", "Half"},
             {"Type", "Movie"},
             {"RunTimeTicks", 72000000000},
             {"UserData", {{"PlaybackPositionTicks", 36000000000}, {"LastPlayedDate", "2024-05-01T12:30:45Z"}}}});
    ASSERT_TRUE(store->snapshots->at(bob.id).history.empty());
    run(store->refreshResume(*nativeModel));
    ASSERT_EQ(store->snapshots->at(bob.id).history.size(), 1u);
    EXPECT_EQ(store->snapshots->at(bob.id).history[0].item.id, "half");
    EXPECT_FALSE(community.requestsFor("GET", "/Users/*/Items/Resume").empty());  // the community's own refresh

    // An answer for a session replaced meanwhile is dropped.
    home.addItem(
        JSON{{"Id", "third"},
             {"Name", "Third"},
             {"Type", "Movie"},
             {"RunTimeTicks", 72000000000},
             {"UserData", {{"PlaybackPositionTicks", 36000000000}, {"LastPlayedDate", "2024-05-02T12:30:45Z"}}}});
    home.setDelay("/Users/*/Items/Resume", std::chrono::milliseconds(300));
    home.clearLog();
    auto refreshing = platform::spawn(executor, store->refreshResume(*nativeModel));
    ASSERT_TRUE(until([&] { return !home.requestsFor("GET", "/Users/*/Items/Resume").empty(); }));
    EmbySession renewed = bobSession;
    renewed.accessToken = "token-bob-2";
    MobileMultiEmbyStore::Snapshot kept = store->snapshots->at(bob.id);
    store->applyVault(*MobileMultiEmbyStore::Vault::fromJSON(vaultOf({{bob, renewed}, {dave, daveSession}})));
    store->snapshots.modify([&](auto& all) { all[bob.id] = kept; });
    ASSERT_TRUE(until([&] { return refreshing.isFinished(); }));
    EXPECT_EQ(store->snapshots->at(bob.id).history.size(), 1u);

    // Without accounts nothing at all is fetched.
    load(8);
    community.clearLog();
    run(store->refreshResume(*nativeModel));
    EXPECT_EQ(community.requestCount(), 0u);
}

TEST_F(MultiEmbyModels, BrowseTargetsAndWhetherTheyAreStillCurrent) {
    auto targets = store->browseTargets(std::nullopt, *nativeModel);
    ASSERT_EQ(targets.size(), 3u);
    EXPECT_FALSE(targets[0].account);
    EXPECT_EQ(targets[0].client, communityClient);
    EXPECT_EQ(targets[1].account, bob);
    EXPECT_EQ(targets[2].account, dave);
    for (const auto& target : targets) {
        EXPECT_FALSE(target.library);
        EXPECT_TRUE(store->matches(target, *nativeModel));
    }
    const auto& bobShelves = store->snapshots->at(bob.id).shelves;
    auto recent = store->browseTargets(bobShelves[0], *nativeModel);
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent[0].account, bob);
    EXPECT_FALSE(recent[0].library);
    auto library = store->browseTargets(bobShelves[1], *nativeModel);
    ASSERT_EQ(library.size(), 1u);
    EXPECT_EQ(library[0].library, std::optional<std::string>("home-lib-1"));
    auto communityShelf = store->browseTargets(store->native->shelves.at(1), *nativeModel);
    ASSERT_EQ(communityShelf.size(), 1u);
    EXPECT_FALSE(communityShelf[0].account);

    EmbySession renewed = bobSession;
    renewed.accessToken = "token-bob-2";
    store->applyVault(*MobileMultiEmbyStore::Vault::fromJSON(vaultOf({{bob, renewed}, {dave, daveSession}})));
    EXPECT_FALSE(store->matches(targets[1], *nativeModel));
    EXPECT_TRUE(store->matches(targets[2], *nativeModel));
    nativeModel->signOut();
    EXPECT_FALSE(store->matches(targets[0], *nativeModel));
    EXPECT_TRUE(store->browseTargets(store->native->shelves.at(1), *nativeModel).empty());
}

TEST_F(MultiEmbyModels, TheSameWorkOnTheOtherServersByLabel) {
    auto found = run(store->alternatives(episodeFive(), *nativeModel));
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].account, dave);  // B2 before B10: numbers compare by value
    EXPECT_EQ(found[0].item.id, "os");
    EXPECT_EQ(found[1].account, bob);
    for (const FakeEmbyServer* server : {&home, &office}) {
        auto searched = server->requestsFor("GET", "/Users/*/Items");
        auto search = std::find_if(searched.begin(), searched.end(),
                                   [](const FakeEmbyRequest& r) { return r.query.contains("SearchTerm"); });
        ASSERT_NE(search, searched.end());
        EXPECT_EQ(search->queryItem("Limit"), "48");
        EXPECT_EQ(search->queryItem("SortBy"), "SortName");
    }
    // The source's own server is never searched.
    office.clearLog();
    auto fromOffice = run(store->alternatives(MobileEmbySource{dave, episodeFive().item}, *nativeModel));
    EXPECT_TRUE(std::none_of(fromOffice.begin(), fromOffice.end(),
                             [&](const MobileEmbySource& s) { return s.account == dave; }));
    EXPECT_TRUE(office.requestsFor("GET", "/Users/*/Items").empty());

    // No grouping title: nothing asked.
    home.clearLog();
    MobileEmbySource untitled{std::nullopt, EmbyMediaItem{}};
    untitled.item.id = "x";
    untitled.item.type = "Movie";
    EXPECT_TRUE(run(store->alternatives(untitled, *nativeModel)).empty());
    EXPECT_TRUE(home.requestsFor("GET", "/Users/*/Items").empty());
}

TEST_F(MultiEmbyModels, AFilmTheCatalogDoesNotKnowIsLookedForByItsName) {
    // A film has no series name, so its grouping title is empty: its name is what is searched.
    for (auto [server, id, tmdb] :
         {std::tuple{&home, "h-film", "1001"}, {&office, "o-film", "1001"}, {&community, "c-other", "2002"}}) {
        server->addItem(JSON{{"Id", id},
                             {"Name", "流浪地球"},
                             {"Type", "Movie"},
                             {"ParentId", "lib"},
                             {"ProductionYear", 2019},
                             {"ProviderIds", {{"Tmdb", tmdb}}}});
    }
    EmbyMediaItem film;
    film.id = "h-film";
    film.name = " 流浪地球 ";
    film.type = "Movie";
    film.year = 2019;
    film.providerIDs = std::map<std::string, std::string>{{"Tmdb", "1001"}};
    ASSERT_TRUE(film.groupingTitle().empty());
    const auto found = run(store->alternatives(MobileEmbySource{bob, film}, *nativeModel));
    // The community's film of the same name is another work (another TMDb id).
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].account, dave);
    EXPECT_EQ(found[0].item.id, "o-film");
    auto searched = office.requestsFor("GET", "/Users/*/Items");
    EXPECT_TRUE(std::any_of(searched.begin(), searched.end(), [](const FakeEmbyRequest& r) {
        return r.queryItem("SearchTerm") == std::optional<std::string>("流浪地球");
    }));
}

TEST_F(MultiEmbyModels, PlaybackChoicesArePreparedCopiesOfTheSameEpisodeAndTheUnusedEnd) {
    auto choices = run(store->playbackChoices(episodeFive(), *nativeModel));
    // One per version of each copy, by label; the repeated media source of the home server once.
    EXPECT_EQ(labels(choices),
              (std::vector<std::string>{"B2 · Remux", "B10 · 4K", "B10 · 1080p"}));  // numbers by value
    for (const auto& choice : choices) {
        SCOPED_TRACE(choice.label);
        EXPECT_EQ(choice.media.item.id,
                  choice.media.account == dave ? "os-s2e5" : "hs-s2e5");  // the series matched, its episode played
        EXPECT_FALSE(choice.prepared.playSessionID.empty());
    }
    EXPECT_EQ(choices[0].id(), dave.id.uuidString() + "/os-s2e5/ms-o/" + choices[0].prepared.method);
    // The repeated version's play session is held by the kept one: nothing ended yet.
    endsSettle();
    EXPECT_TRUE(ended(home).empty());
    EXPECT_TRUE(ended(office).empty());
    EXPECT_FALSE(sawToken(office, "token-bob"));
    EXPECT_FALSE(sawToken(home, "token-dave"));

    // The member picks the home server's 4K: the office's session and live stream end there, the
    // home's session, held by the pick, stays.
    const auto pick = std::find_if(choices.begin(), choices.end(), [](const auto& c) { return c.label == "B10 · 4K"; });
    store->releasePlaybackChoices(choices, pick->id(), *nativeModel);
    endsReach(office, {"live:live-o", "ps-office"});
    EXPECT_EQ(ended(office), (std::vector<std::string>{"live:live-o", "ps-office"}));
    EXPECT_TRUE(ended(home).empty());
    // Leaving without a pick ends every session once.
    store->releasePlaybackChoices(choices, std::nullopt, *nativeModel);
    endsReach(home, {"ps-home"});
    EXPECT_EQ(ended(home), std::vector<std::string>{"ps-home"});
}

TEST_F(MultiEmbyModels, ChoicesOfAServerThatLeftAreDroppedAndTheirSessionEndsAtOnce) {
    office.setDelay("/Items/*/PlaybackInfo", std::chrono::milliseconds(300));
    auto preparing = platform::spawn(executor, store->playbackChoices(episodeFive(), *nativeModel));
    ASSERT_TRUE(until([&] { return !office.requestsFor("POST", "/Items/*/PlaybackInfo").empty(); }));
    store->applyVault(*MobileMultiEmbyStore::Vault::fromJSON(vaultOf({{bob, bobSession}})));  // dave leaves
    ASSERT_TRUE(until([&] { return preparing.isFinished(); }));
    EXPECT_EQ(labels(preparing.result()), (std::vector<std::string>{"B10 · 4K", "B10 · 1080p"}));
    endsReach(office, {"live:live-o", "ps-office"});
    EXPECT_EQ(ended(office), (std::vector<std::string>{"live:live-o", "ps-office"}));
    EXPECT_TRUE(ended(home).empty());
}

TEST_F(MultiEmbyModels, AnEpisodeWithoutAMatchOnTheOtherServerHasNoChoices) {
    MobileEmbySource six = episodeFive();
    six.item.indexNumber = 6;
    EXPECT_TRUE(run(store->playbackChoices(six, *nativeModel)).empty());
    EXPECT_TRUE(home.requestsFor("POST", "/Items/*/PlaybackInfo").empty());
}

TEST_F(MultiEmbyModels, ListsThatSpanAllServersComeInServerOrder) {
    EmbyMediaItem favourite;
    favourite.id = "fav-community";
    favourite.type = "Movie";
    nativeModel->setFavorites({favourite});
    MobileMultiEmbyStore::Snapshot bobs = store->snapshots->at(bob.id);
    bobs.favorites = {EmbyMediaItem{}};
    bobs.favorites[0].id = "fav-home";
    EmbyMediaItem watched;
    watched.id = "w1";
    EmbyMediaItem undated;
    undated.id = "w2";
    bobs.watchedEpisodes = {watched, undated};
    bobs.watchedDates = {{"w1", 1700000000000}};
    store->snapshots.modify([&](auto& all) { all[bob.id] = bobs; });

    auto favorites = store->favoriteSources(*nativeModel);
    ASSERT_GE(favorites.size(), 2u);
    EXPECT_EQ(favorites[0].id(), "varnu/fav-community");  // the community's model, not its snapshot
    EXPECT_EQ(favorites[1].id(), bob.id.uuidString() + "/fav-home");

    auto watchedPairs = store->watchedSources();
    ASSERT_EQ(watchedPairs.size(), store->native->watchedEpisodes.size() + 2);
    EXPECT_EQ(watchedPairs[watchedPairs.size() - 2].second, 1700000000000);
    EXPECT_EQ(watchedPairs.back().second, 0);

    // Resume rows: the community's model's history first, then the accounts' snapshots.
    EmbyHistoryEntry entry;
    entry.item = episodeFive().item;
    entry.positionMilliseconds = 60'000;
    entry.lastPlayedAt = 10;
    nativeModel->applyHistory({entry});
    MobileMultiEmbyStore::Snapshot again = store->snapshots->at(bob.id);
    EmbyHistoryEntry elsewhere = entry;
    elsewhere.item.id = "hs-s2e5";
    elsewhere.item.seriesID = "hs";
    elsewhere.lastPlayedAt = 20;
    again.history = {elsewhere};
    store->snapshots.modify([&](auto& all) { all[bob.id] = again; });
    auto rows = store->resumeRows(*nativeModel);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id(), bob.id.uuidString() + "/hs-s2e5");
    ASSERT_EQ(rows[0].alternatives.size(), 1u);
    EXPECT_EQ(rows[0].alternatives[0].id(), "varnu/community-s2e5");
}

// The merged favourites and continue-watching rows the pages render are shared: the same list
// until the accounts, their snapshots, or the community model's favourites or history change
// (each change shows at the next ask; a list handed out stays as it was), equal to the lists made
// afresh, and another model has lists of its own.
TEST_F(MultiEmbyModels, TheMergedListsAreSharedUntilWhatTheyAreMadeOfChanges) {
    EmbyMediaItem favourite;
    favourite.id = "fav-community";
    favourite.type = "Movie";
    nativeModel->setFavorites({favourite});
    const auto favorites = store->sharedFavoriteSources(*nativeModel);
    const auto rows = store->sharedResumeRows(*nativeModel);
    EXPECT_EQ(*favorites, store->favoriteSources(*nativeModel));
    EXPECT_EQ(*rows, store->resumeRows(*nativeModel));
    EXPECT_EQ(store->sharedFavoriteSources(*nativeModel), favorites);
    EXPECT_EQ(store->sharedResumeRows(*nativeModel), rows);
    store->error = std::string("x");
    EXPECT_EQ(store->sharedFavoriteSources(*nativeModel), favorites) << "an unrelated field keeps the lists";
    EXPECT_EQ(store->sharedResumeRows(*nativeModel), rows);

    // The community's favourites change: that list is made again, the rows stay.
    EmbyMediaItem second = favourite;
    second.id = "fav-second";
    nativeModel->setFavorites({favourite, second});
    const auto more = store->sharedFavoriteSources(*nativeModel);
    ASSERT_NE(more, favorites);
    EXPECT_EQ(more->size(), favorites->size() + 1);
    EXPECT_EQ(*more, store->favoriteSources(*nativeModel));
    EXPECT_EQ(store->sharedResumeRows(*nativeModel), rows);

    // Its history changes: the rows are made again.
    EmbyHistoryEntry entry;
    entry.item = episodeFive().item;
    entry.positionMilliseconds = 60'000;
    entry.lastPlayedAt = 10;
    nativeModel->applyHistory({entry});
    const auto resumed = store->sharedResumeRows(*nativeModel);
    ASSERT_NE(resumed, rows);
    EXPECT_EQ(*resumed, store->resumeRows(*nativeModel));
    EXPECT_EQ(store->sharedFavoriteSources(*nativeModel), more);

    // An account's snapshot changes: both are made again.
    MobileMultiEmbyStore::Snapshot bobs = store->snapshots->at(bob.id);
    bobs.favorites = {EmbyMediaItem{}};
    bobs.favorites[0].id = "fav-home";
    store->snapshots.modify([&](auto& all) { all[bob.id] = bobs; });
    const auto withHome = store->sharedFavoriteSources(*nativeModel);
    ASSERT_NE(withHome, more);
    EXPECT_EQ(withHome->back().id(), bob.id.uuidString() + "/fav-home");
    EXPECT_NE(store->sharedResumeRows(*nativeModel), resumed);
    EXPECT_EQ(more->size(), favorites->size() + 1) << "a list handed out stays as it was";

    // The accounts change: so do the lists.
    store->accounts = std::vector<MobileEmbyAccount>{};
    const auto alone = store->sharedFavoriteSources(*nativeModel);
    EXPECT_EQ(*alone, store->favoriteSources(*nativeModel));
    EXPECT_EQ(alone->size(), 2u);

    // Another model: lists of its own, and its favourites are watched from then on.
    auto other = EmbyModel::make(communityClient, EmbySessionStore{}, nullptr, false, modelServices());
    EXPECT_TRUE(store->sharedFavoriteSources(*other)->empty());
    other->setFavorites({favourite});
    EXPECT_EQ(store->sharedFavoriteSources(*other)->size(), 1u);
    EXPECT_EQ(store->sharedFavoriteSources(*nativeModel)->size(), 2u);
}

}  // namespace mobile_multi_emby_models_tests
}  // namespace varnu::testing

// Every server's snapshot: one pass over one server (the recently-added shelf first, the library
// shelves four at a time in library order, lists that fail left empty, playlists dropped), and the
// refresh of all servers at once: thirty servers that each answer in 200 ms are asked side by side,
// a server that never answers holds nobody else, and a replaced session gets no late result.
#include <algorithm>
#include <chrono>
#include <set>

#include "HalvexEngine/log/EngineLog.h"
#include "Platform/Concurrency/TaskHandle.h"
#include "VarnuIOS/model/emby/EmbyStableCacheKey.h"
#include "VarnuIOS/model/emby/ZeroRerid.h"
#include "tests/VarnuIOS/multiemby/MultiEmbyTestSupport.h"

namespace varnu::testing {
namespace mobile_multi_emby_snapshot_tests {

using namespace std::chrono_literals;
using platform::JSON;

bool isShelfRequest(const FakeEmbyRequest& request) {
    return request.method == "GET" && fakeEmbyPathMatches("/Users/*/Items", request.path) &&
           request.query.contains("ParentId");
}

std::vector<std::string> shelfIDs(const MobileMultiEmbyStore::Snapshot& snapshot) {
    std::vector<std::string> ids;
    for (const auto& shelf : snapshot.shelves) ids.push_back(shelf.library.id);
    return ids;
}

class MultiEmbySnapshots : public MultiEmbyTest {
protected:
    MobileMultiEmbyStore::Snapshot loadOffice(bool includeResume = true) {
        return run(
            store->loadSnapshot(sessionOn(office, "dave", "token-dave"), dave, store->client(), {}, includeResume));
    }
    MobileEmbyAccount dave = accountOn(office, "office-server", "dave", "办公室");
};

TEST_F(MultiEmbySnapshots, OneServerInOnePassTheRecentShelfFirstThenItsLibrariesFourAtATime) {
    FakeEmbyServer nine(httpsServer("nine-server"));
    nine.addUser("dave", "pw", "u-dave", "token-dave");
    seedLibraries(nine, 9, "nine");
    nine.addItem(JSON{{"Id", "fav"}, {"Name", "Favourite"}, {"Type", "Movie"}, {"UserData", {{"IsFavorite", true}}}});
    nine.addItem(
        JSON{{"Id", "ep"},
             {"Name", "Ep"},
             {"Type", "Episode"},
             {"DateCreated", "2024-09-09T00:00:00Z"},
             {"UserData",
              {{"Played", true}, {"LastPlayedDate", "2024-05-01T12:30:45Z"}, {"PlaybackPositionTicks", 600000000}}}});
    nine.setAnswerDelay(50ms);
    nine.trackInFlight("shelves", isShelfRequest);

    auto snapshot = run(store->loadSnapshot(sessionOn(nine, "dave", "token-dave"), dave, store->client(), {}, true));
    std::vector<std::string> expected{"varnu.virtual.recently-added"};
    for (int n = 1; n <= 9; ++n) expected.push_back("nine-lib-" + std::to_string(n));
    EXPECT_EQ(shelfIDs(snapshot), expected);
    EXPECT_LE(nine.peakInFlight("shelves"), 4u);
    EXPECT_GE(nine.peakInFlight("shelves"), 2u);
    const auto& recent = snapshot.shelves.front();
    EXPECT_TRUE(recent.recent);
    EXPECT_EQ(recent.library, recentlyAddedEmbyLibrary());
    EXPECT_EQ(recent.items.size(), 19u);  // films, series and videos: the episode is not among them
    EXPECT_EQ(recent.total, 19);
    EXPECT_EQ(recent.items.front().id.substr(0, 10), "nine-lib-8");  // newest first
    for (std::size_t i = 1; i < snapshot.shelves.size(); ++i) {
        EXPECT_FALSE(snapshot.shelves[i].recent);
        EXPECT_EQ(snapshot.shelves[i].total, 2);
        EXPECT_EQ(snapshot.shelves[i].account, dave);
    }
    ASSERT_EQ(snapshot.favorites.size(), 1u);
    EXPECT_EQ(snapshot.favorites[0].id, "fav");
    ASSERT_EQ(snapshot.recentEpisodes.size(), 1u);
    EXPECT_EQ(snapshot.recentEpisodes[0].id, "ep");
    ASSERT_EQ(snapshot.watchedEpisodes.size(), 1u);
    EXPECT_EQ(snapshot.watchedDates, (std::map<std::string, std::int64_t>{{"ep", 1714566645000}}));
    ASSERT_EQ(snapshot.history.size(), 1u);
    EXPECT_EQ(snapshot.history[0].item.id, "ep");
    // The uses of the listing request: favourites 48, latest 20, latest episodes 96, watched 80,
    // a shelf 8.
    std::multiset<std::string> limits;
    for (const auto& request : nine.requestsFor("GET", "/Users/*/Items"))
        limits.insert(request.queryItem("Limit").value_or(""));
    EXPECT_EQ(limits.count("48"), 1u);
    EXPECT_EQ(limits.count("20"), 1u);
    EXPECT_EQ(limits.count("96"), 1u);
    EXPECT_EQ(limits.count("80"), 1u);
    EXPECT_EQ(limits.count("8"), 9u);
}

TEST_F(MultiEmbySnapshots, ListsAndShelvesThatFailAreLeftEmpty) {
    office.addView(JSON{{"Id", "broken"}, {"Name", "Lib 2"}, {"CollectionType", "movies"}});
    office.failIf(
        [](const FakeEmbyRequest& r) { return r.queryItem("ParentId") == std::optional<std::string>("broken"); }, 500);
    office.failIf([](const FakeEmbyRequest& r) { return r.queryItem("Limit") == std::optional<std::string>("20"); },
                  500);
    office.failIf([](const FakeEmbyRequest& r) { return r.queryItem("IsFavorite").has_value(); }, 500);
    office.fail("/Users/*/Items/Resume", 500);
    auto snapshot = loadOffice();
    EXPECT_EQ(shelfIDs(snapshot), (std::vector<std::string>{"varnu.virtual.recently-added", "office-lib-1", "broken"}));
    EXPECT_TRUE(snapshot.shelves[0].items.empty());
    EXPECT_EQ(snapshot.shelves[0].total, 0);
    EXPECT_EQ(snapshot.shelves[1].total, 2);
    EXPECT_TRUE(snapshot.shelves[2].items.empty());
    EXPECT_FALSE(snapshot.shelves[2].total);
    EXPECT_TRUE(snapshot.favorites.empty());
    EXPECT_TRUE(snapshot.history.empty());
}

TEST_F(MultiEmbySnapshots, TokensInImageAddressesReachNoCacheKeyAndNoLogLine) {
    office.addItem(JSON{{"Id", "pictured"},
                        {"Name", "Pictured"},
                        {"Type", "Movie"},
                        {"ParentId", "office-lib-1"},
                        {"DateCreated", "2030-01-01T00:00:00Z"},
                        {"ImageTags", {{"Primary", "tag-1"}}}});
    auto snapshot = loadOffice();
    const auto& added = snapshot.shelves.front().items;
    ASSERT_FALSE(added.empty());
    const std::string poster = added.front().posterURL;
    ASSERT_NE(poster.find("api_key=token-dave"), std::string::npos) << poster;  // in memory, for the screens
    std::string otherToken = poster;
    otherToken.replace(otherToken.find("token-dave"), 10, "token-eve");
    EXPECT_EQ(embyStableCacheKey(poster), embyStableCacheKey(otherToken));
    EXPECT_EQ(embyStableCacheKey(poster).find("token"), std::string::npos);
    EXPECT_EQ(halvex::redactLogMessage("poster " + poster).find("token-dave"), std::string::npos);
}

TEST_F(MultiEmbySnapshots, OnlyTheLibraryListIsRequired) {
    FakeEmbyServer bare(httpsServer("bare-server"));
    bare.addUser("dave", "pw", "u-dave", "token-dave");
    try {
        run(store->loadSnapshot(sessionOn(bare, "dave", "token-dave"), dave, store->client(), {}, true));
        ADD_FAILURE() << "a server without libraries loaded";
    } catch (const ZeroRerid& error) {
        EXPECT_EQ(error.localizedDescription(), "Emby 没有返回可见媒体库，请检查账号权限");
    }
    EXPECT_EQ(bare.requestCount(), 1u);  // nothing else was asked
}

TEST_F(MultiEmbySnapshots, KnownLibrariesAreNotAskedForAndPlaylistsAreDropped) {
    const std::vector<EmbyLibrary> known{{"lib-films", "Films", "movies"},
                                         {"lib-playlists", "Lists", "Playlists"},
                                         {"named", " 播放列表\n", "movies"},
                                         {"lib-shows", "我的播放列表", "tvshows"}};
    auto snapshot = run(
        store->loadSnapshot(*nativeModel->activeSession(), std::nullopt, communityClient, known, false));
    EXPECT_EQ(shelfIDs(snapshot), (std::vector<std::string>{"varnu.virtual.recently-added", "lib-films", "lib-shows"}));
    EXPECT_TRUE(community.requestsFor("GET", "/Users/*/Views").empty());
    EXPECT_TRUE(community.requestsFor("GET", "/Users/*/Items/Resume").empty());
    EXPECT_TRUE(snapshot.history.empty());
    for (const auto& shelf : snapshot.shelves) EXPECT_FALSE(shelf.account);

    // Known libraries that are all playlists leave the recently-added shelf alone.
    auto only = run(store->loadSnapshot(*nativeModel->activeSession(), std::nullopt, communityClient,
                                        {EmbyLibrary{"lib-playlists", "Lists", "playlist"}}, false));
    EXPECT_EQ(shelfIDs(only), std::vector<std::string>{"varnu.virtual.recently-added"});
}

TEST_F(MultiEmbySnapshots, ThirtyAccountsWhoseServersEachAnswerIn200msRefreshInTheTimeOfOne) {
    constexpr int count = 30;
    constexpr auto answer = 200ms;
    std::vector<std::unique_ptr<FakeEmbyServer>> servers;
    std::vector<std::pair<MobileEmbyAccount, EmbySession>> entries;
    for (int n = 0; n < count; ++n) {
        auto server = std::make_unique<FakeEmbyServer>(httpsServer("server-" + std::to_string(n)));
        server->addUser("dave", "pw", "u-dave", "token-" + std::to_string(n));
        seedLibraries(*server, 8, "s" + std::to_string(n));
        server->setAnswerDelay(answer);
        server->trackInFlight("shelves", isShelfRequest);
        entries.emplace_back(accountOn(*server, "server-" + std::to_string(n), "dave", "S" + std::to_string(n)),
                             sessionOn(*server, "dave", "token-" + std::to_string(n)));
        servers.push_back(std::move(server));
    }
    store->owner = 7;
    store->applyVault(*MobileMultiEmbyStore::Vault::fromJSON(vaultOf(entries)));
    ASSERT_EQ(store->accounts->size(), 30u);

    // Side by side: with every server's gate closed, each of the thirty has a request waiting at
    // once, where a refresh of one server after another would wait on the first for good.
    for (auto& server : servers) server->closeGate();
    const auto start = std::chrono::steady_clock::now();
    auto refreshing = platform::spawn(executor, store->refresh(*nativeModel));
    ASSERT_TRUE(until([&] {
        return std::all_of(servers.begin(), servers.end(),
                           [](const auto& server) { return server->waitingAtGate() >= 1; });
    }));
    for (auto& server : servers) server->openGate();
    ASSERT_TRUE(until([&] { return refreshing.isFinished(); }));
    const auto elapsed = std::chrono::steady_clock::now() - start;

    EXPECT_EQ(store->snapshots->size(), 30u);
    EXPECT_TRUE(store->unavailable->empty());
    for (int n = 0; n < count; ++n) {
        SCOPED_TRACE(n);
        const auto& snapshot = store->snapshots->at(entries[n].first.id);
        EXPECT_EQ(snapshot.shelves.size(), 9u);
        // The batch rule: at most four shelf requests of one server wait at once.
        EXPECT_LE(servers[n]->peakInFlight("shelves"), 4u);
    }
    // The library list, then two batches of four shelves, one after the other on each server.
    EXPECT_GE(elapsed, 3 * answer);
}

TEST_F(MultiEmbySnapshots, AServerThatNeverAnswersHoldsNobodyElse) {
    const MobileEmbyAccount bob = accountOn(home, "home-server", "bob", "家");
    store->owner = 7;
    store->applyVault(*MobileMultiEmbyStore::Vault::fromJSON(
        vaultOf({{bob, sessionOn(home, "bob", "token-bob")}, {dave, sessionOn(office, "dave", "token-dave")}})));
    home.holdRequests();
    auto refreshing = platform::spawn(executor, store->refresh(*nativeModel));
    // Bob's request waits at his server (a request that came after the release below would be
    // answered), and Dave's snapshot and the community's shelves land meanwhile.
    ASSERT_TRUE(until([&] {
        return home.heldCount() >= 1 && store->snapshots->contains(dave.id) && !store->native->shelves.empty();
    }));
    EXPECT_FALSE(refreshing.isFinished());
    home.releaseHeld();  // it hangs up at last
    ASSERT_TRUE(until([&] { return refreshing.isFinished(); }));
    EXPECT_TRUE(store->unavailable->contains(bob.id));
    EXPECT_FALSE(store->snapshots->contains(bob.id));
    EXPECT_FALSE(store->unavailable->contains(dave.id));
}

TEST_F(MultiEmbySnapshots, AnAccountKeepsItsLastSnapshotWhileUnavailableAndALateResultOfAReplacedSessionIsDropped) {
    const EmbySession session = sessionOn(office, "dave", "token-dave");
    store->owner = 7;
    store->applyVault(*MobileMultiEmbyStore::Vault::fromJSON(vaultOf({{dave, session}})));
    run(store->refresh(*nativeModel));
    ASSERT_TRUE(store->snapshots->contains(dave.id));

    office.fail("/Users/*/Views", 500);
    run(store->refresh(*nativeModel));
    EXPECT_TRUE(store->unavailable->contains(dave.id));
    EXPECT_TRUE(store->snapshots->contains(dave.id));
    office.clearFailure("/Users/*/Views");
    run(store->refresh(*nativeModel));
    EXPECT_FALSE(store->unavailable->contains(dave.id));

    // The session changes while a load is on its way: neither its snapshot nor a mark lands.
    office.holdRequests();
    auto refreshing = platform::spawn(executor, store->refresh(*nativeModel));
    ASSERT_TRUE(until([&] { return office.heldCount() >= 1; }));
    EmbySession renewed = session;
    renewed.accessToken = "token-dave-2";
    store->applyVault(*MobileMultiEmbyStore::Vault::fromJSON(vaultOf({{dave, renewed}})));
    EXPECT_FALSE(store->snapshots->contains(dave.id));
    office.releaseHeld();
    ASSERT_TRUE(until([&] { return refreshing.isFinished(); }));
    EXPECT_FALSE(store->snapshots->contains(dave.id));
    EXPECT_FALSE(store->unavailable->contains(dave.id));
}

TEST_F(MultiEmbySnapshots, TheCommunityServerIsRefreshedWithoutAccountsAndEmptiedWithoutASession) {
    store->owner = 7;
    run(store->refresh(*nativeModel));
    EXPECT_FALSE(store->native->shelves.empty());
    EXPECT_TRUE(community.requestsFor("GET", "/Users/*/Items/Resume").empty());

    nativeModel->signOut();
    ASSERT_FALSE(nativeModel->activeSession());
    const std::size_t asked = community.requestCount();
    run(store->refresh(*nativeModel));
    EXPECT_TRUE(store->native->shelves.empty());
    EXPECT_EQ(community.requestCount(), asked);

    // Refreshed again while signed out (a pull on the page): the empty snapshot is not published
    // again, and the pages keep the shelves they were built.
    const auto shelves = store->arrangedShelves(false);
    int published = 0;
    auto counting = store->native.sink([&](const auto&) { ++published; });
    published = 0;
    run(store->refresh(*nativeModel));
    EXPECT_EQ(published, 0);
    EXPECT_EQ(store->arrangedShelves(false), shelves);
    EXPECT_EQ(community.requestCount(), asked);
}

}  // namespace mobile_multi_emby_snapshot_tests
}  // namespace varnu::testing

// The Emby model against the fake Emby server: sign-in, restore after a restart from the keychain
// and the snapshot, routes, failover within its gates, history across a route switch, the
// toggles' stale answers and the forgetting of a previous member.
#include <algorithm>
#include <filesystem>
#include <map>

#include "Platform/Concurrency/TaskHandle.h"
#include "VarnuIOS/emby/EmbySessionStore.h"
#include "VarnuIOS/emby/library/EmbyModelExtensions.h"
#include "VarnuIOS/model/emby/EmbyImageToken.h"
#include "tests/VarnuIOS/emby/library/EmbyModelTestSupport.h"

namespace varnu::testing {
namespace {

using namespace std::chrono_literals;

TEST_F(EmbyModelTest, SignInStoresSessionAddsPrimaryRouteAndLoadsLibraries) {
    makeModel();
    signIn();
    EXPECT_EQ(EmbySessionStore{}.load(), std::optional<EmbySession>(*model->session));
    ASSERT_EQ(model->routes->size(), 1u);
    EXPECT_EQ(model->routes->front(), (EmbyRoute{"primary", "主线路", emby.serverURL(0)}));
    EXPECT_EQ(*model->activeRouteID, "primary");
    EXPECT_FALSE(model->libraries->empty());
    EXPECT_EQ(*model->selectedLibraryID, model->libraries->front().id);
    EXPECT_FALSE(model->favorites->empty());
    EXPECT_EQ(*model->noticeMessage, std::optional<std::string>("Emby 已连接"));
    EXPECT_TRUE(model->passwordInput->empty());
    EXPECT_FALSE(*model->busy);
}

TEST_F(EmbyModelTest, SignInFailuresShowTheirTextAndCancellationShowsNothing) {
    makeModel();
    struct Case {
        std::string user, password;
        std::optional<std::string> error;
    };
    for (const Case& c : {Case{"  ", "secret", "请输入 Emby 用户名"}, Case{"alice", "", "请输入 Emby 密码"},
                          Case{"alice", "wrong", "Emby 授权已失效（401）"}}) {
        model->errorMessage = std::nullopt;
        model->serverURLInput = emby.serverURL(0);
        model->usernameInput = c.user;
        model->passwordInput = c.password;
        run(model->login());
        EXPECT_EQ(*model->errorMessage, c.error) << c.user << "/" << c.password;
        EXPECT_FALSE(model->hasSession());
    }
    // The screen goes away while the server thinks: nothing is shown.
    emby.setDelay("/Users/AuthenticateByName", 300ms);
    model->errorMessage = std::nullopt;
    model->passwordInput = std::string("secret");
    auto handle = platform::spawn(executor, model->login());
    ASSERT_TRUE(until([&] { return emby.requestsFor("POST", "/Users/AuthenticateByName").size() >= 2; }));
    handle.cancel();
    ASSERT_TRUE(until([&] { return handle.isFinished(); }));
    EXPECT_EQ(*model->errorMessage, std::nullopt);
    EXPECT_FALSE(*model->busy);
}

TEST_F(EmbyModelTest, ASecondSignInPressWhileTheFirstIsOnItsWaySendsNothingMore) {
    makeModel();
    signIn();
    const std::size_t once = emby.requestsFor("POST", "/Users/AuthenticateByName").size();
    ASSERT_GT(once, 0u);
    model->signOut();
    model->serverURLInput = emby.serverURL(0);
    model->usernameInput = std::string("alice");
    model->passwordInput = std::string("secret");
    auto first = platform::spawn(executor, model->login());
    auto second = platform::spawn(executor, model->login());
    ASSERT_TRUE(until([&] { return first.isFinished() && second.isFinished(); }));
    EXPECT_TRUE(model->hasSession());
    EXPECT_EQ(emby.requestsFor("POST", "/Users/AuthenticateByName").size(), 2 * once);
    EXPECT_FALSE(*model->busy);
}

TEST_F(EmbyModelTest, RestartShowsStoredSnapshotWhenTheServerIsDown) {
    makeModel();
    signIn();
    const auto shown = *model->libraries;
    clock.advance(EmbyMediaLibraryCache::saveDelay);
    const auto file = libraryCache->fileURL(*model->activeSession());
    ASSERT_TRUE(until([&] { return std::filesystem::exists(file); }));
    model.reset();
    executor.runUntilIdle();

    emby.setRouteDown(0, true);
    makeModel();
    // The snapshot is read beside the failing load; both end on their own.
    ASSERT_TRUE(until([&] {
        return model->sessionRestoreTask && model->sessionRestoreTask->isFinished() && !model->libraries->empty();
    }));
    EXPECT_TRUE(model->hasSession());
    EXPECT_EQ(*model->libraries, shown);
    EXPECT_FALSE(model->items->empty());
    EXPECT_EQ(*model->noticeMessage,
              std::optional<std::string>("网络暂不可用，已显示本地媒体库缓存；联网后可下拉刷新。"));
    EXPECT_EQ(*model->errorMessage, std::nullopt);
}

// The member pulls a refresh and quits before the snapshot's delay has passed: the app's end (its
// window and model gone, then the cache drained, the clock not moved) writes the waiting save, so the
// next start shows the refreshed libraries, not the sign-in's older snapshot.
TEST_F(EmbyModelTest, ASaveStillWaitingWhenTheAppEndsIsWhatTheNextStartShows) {
    makeModel();
    signIn();
    const EmbySession active = *model->activeSession();
    const auto file = libraryCache->fileURL(active);
    clock.advance(EmbyMediaLibraryCache::saveDelay);
    run(libraryCache->drain());
    ASSERT_TRUE(std::filesystem::exists(file)) << "the sign-in's snapshot";

    emby.addView(platform::JSON{{"Id", "lib-new"}, {"Name", "新片"}, {"CollectionType", "movies"}});
    run(model->reloadLibrariesWithFailover());
    const auto libraryIDs = [&] {
        std::vector<std::string> ids;
        for (const auto& library : *model->libraries) ids.push_back(library.id);
        return ids;
    };
    const auto shown = libraryIDs();
    ASSERT_NE(std::find(shown.begin(), shown.end(), "lib-new"), shown.end());
    ASSERT_EQ(readTextFile(file).find("lib-new"), std::string::npos) << "the refresh's save still waits";

    model.reset();
    executor.runUntilIdle();
    platform::blockingWait(libraryCache->drain(), {.timeLimit = std::chrono::seconds(30)});

    // A fresh start, its cache new on the same folder, with the server down: the file is all it has.
    libraryCache = std::make_unique<EmbyMediaLibraryCache>(scratch.path() / "Varnu" / "emby-direct-media-cache",
                                                           &clock);
    emby.setRouteDown(0, true);
    makeModel();
    ASSERT_TRUE(until([&] {
        return model->sessionRestoreTask && model->sessionRestoreTask->isFinished() && !model->libraries->empty();
    }));
    EXPECT_EQ(libraryIDs(), shown);
}

// A save that drain() wrote before its delay is not written again when the delay ends: a removal
// between the two stays, and a newer save is not overwritten by the older one.
TEST_F(EmbyModelTest, ASaveWrittenByDrainIsNotWrittenAgainWhenItsDelayEnds) {
    const EmbySession alice = aliceOn(0);
    const auto file = libraryCache->fileURL(alice);
    const auto snapshot = [](const std::string& library) {
        EmbyMediaLibraryCacheSnapshot s;
        s.libraries = {EmbyLibrary{library, library, "movies"}};
        s.selectedLibraryID = library;
        return s;
    };
    const auto stored = [&]() -> std::string {
        auto read = run(libraryCache->loadInBackground(alice));
        return read ? read->selectedLibraryID : "(none)";
    };
    struct Case {
        const char* name;
        bool removeAfterDrain;
        bool saveAfterDrain;
        std::string expected;  // once the first save's delay has passed
    };
    for (const Case& c : {Case{"nothing after", false, false, "first"}, Case{"a removal after", true, false, "(none)"},
                          Case{"a newer save after", false, true, "second"}}) {
        SCOPED_TRACE(c.name);
        libraryCache->save(snapshot("first"), alice);
        run(libraryCache->drain());
        EXPECT_EQ(stored(), "first");
        if (c.removeAfterDrain) libraryCache->remove(alice);
        if (c.saveAfterDrain) {
            clock.advance(EmbyMediaLibraryCache::saveDelay / 2);
            libraryCache->save(snapshot("second"), alice);
        }
        clock.advance(EmbyMediaLibraryCache::saveDelay);
        run(libraryCache->drain());
        EXPECT_EQ(stored(), c.expected);
        libraryCache->remove(alice);
        run(libraryCache->drain());
        ASSERT_FALSE(std::filesystem::exists(file));
    }
}

// The access token stays out of the files; the restored items' and history's images carry it again,
// as the server's answers gave them.
TEST_F(EmbyModelTest, RestoredPostersCarryTheSessionsTokenAgainThoughTheFilesHoldNone) {
    makeModel();
    signIn();
    const std::string token = model->activeSession()->accessToken;
    ASSERT_FALSE(token.empty());
    std::map<std::string, std::string> posters;
    for (const auto& item : model->allLoadedItems()) {
        if (!item.posterURL.empty()) posters[item.id] = item.posterURL;
    }
    ASSERT_FALSE(posters.empty());
    ASSERT_NE(posters.begin()->second.find("api_key=" + token), std::string::npos);
    const EmbyMediaItem watched = *std::find_if(model->items->begin(), model->items->end(),
                                                [](const EmbyMediaItem& item) { return !item.posterURL.empty(); });
    model->recordPlaybackPosition(watched, 60000, 600000);
    clock.advance(EmbyMediaLibraryCache::saveDelay);
    const auto file = libraryCache->fileURL(*model->activeSession());
    ASSERT_TRUE(until([&] { return std::filesystem::exists(file); }));
    run(libraryCache->drain());
    EXPECT_EQ(readTextFile(file).find(token), std::string::npos);
    model.reset();
    executor.runUntilIdle();

    emby.setRouteDown(0, true);
    makeModel();
    ASSERT_TRUE(until([&] {
        return model->sessionRestoreTask && model->sessionRestoreTask->isFinished() && !model->items->empty();
    }));
    std::size_t compared = 0;
    for (const auto& item : model->allLoadedItems()) {
        auto found = posters.find(item.id);
        if (found == posters.end()) continue;
        EXPECT_EQ(strippingAccessToken(item.posterURL), strippingAccessToken(found->second)) << item.id;
        EXPECT_NE(item.posterURL.find("api_key=" + token), std::string::npos) << item.posterURL;
        ++compared;
    }
    EXPECT_GT(compared, 0u);
    ASSERT_FALSE(model->history->empty());
    EXPECT_EQ(model->history->front().item.id, watched.id);
    const std::string restored = model->history->front().item.posterURL;
    EXPECT_EQ(strippingAccessToken(restored), strippingAccessToken(watched.posterURL));
    EXPECT_NE(restored.find("api_key=" + token), std::string::npos) << restored;
}

TEST_F(EmbyModelTest, ASignOutDuringTheStartRestoreIsNotCalledANetworkFailure) {
    makeModel();
    signIn();
    model.reset();
    executor.runUntilIdle();
    emby.clearLog();
    emby.setDelay("/Users/*/Views", 300ms);
    makeModel();
    ASSERT_TRUE(until([&] { return !emby.requestsFor("GET", "/Users/*/Views").empty(); }));
    model->signOut();
    ASSERT_TRUE(until([&] { return model->sessionRestoreTask && model->sessionRestoreTask->isFinished(); }));
    EXPECT_FALSE(model->hasSession());
    EXPECT_EQ(*model->noticeMessage, std::optional<std::string>("本地播放缓存已清理"));
    EXPECT_FALSE(*model->busy);
}

TEST_F(EmbyModelTest, SnapshotIsNotAppliedOverFresherLibraries) {
    makeModel();
    signIn();
    clock.advance(EmbyMediaLibraryCache::saveDelay);
    ASSERT_TRUE(until([&] { return std::filesystem::exists(libraryCache->fileURL(*model->activeSession())); }));
    // The server's answer lands while the snapshot is being read: the catalog generation moved.
    const auto active = *model->activeSession();
    const auto generation = model->libraryContentGeneration;
    model->setLibraries({EmbyLibrary{"fresh", "Fresh", "movies"}});
    run(model->restoreLibrarySnapshot(active, generation, *model->selectedLibraryID));
    EXPECT_EQ(*model->libraries, (std::vector<EmbyLibrary>{{"fresh", "Fresh", "movies"}}));
}

// A start loads the member's library layout (order, hidden libraries) as soon as the account is
// known, often while the snapshot file is still being read. The layout is no fresher library: the
// libraries kept still show at once, before a slow server answers.
TEST_F(EmbyModelTest, TheLibraryLayoutLoadedWhileTheSnapshotIsReadKeepsTheSnapshot) {
    makeModel();
    signIn();
    const auto active = *model->activeSession();
    const auto kept = *model->libraries;
    const auto keptFavorites = *model->favorites;
    ASSERT_FALSE(kept.empty());
    ASSERT_FALSE(keptFavorites.empty());
    clock.advance(EmbyMediaLibraryCache::saveDelay);
    ASSERT_TRUE(until([&] { return std::filesystem::exists(libraryCache->fileURL(active)); }));
    run(libraryCache->drain());
    // The model as a start finds it: nothing shown yet.
    model->setLibraries({});
    model->setLibraryItemsByID({});
    model->setFavorites({});
    const auto generation = model->libraryContentGeneration;
    const auto catalog = model->browserDerived.catalogGeneration;
    model->loadLibraryOrder(7);
    ASSERT_NE(model->browserDerived.catalogGeneration, catalog);  // the derived lists were dropped
    run(model->restoreLibrarySnapshot(active, generation, *model->selectedLibraryID));
    EXPECT_EQ(*model->libraries, kept);
    EXPECT_EQ(idsOf(*model->favorites), idsOf(keptFavorites));
    EXPECT_FALSE(model->items->empty());
}

// The snapshot being saved holds the model's lists themselves, not copies of their items, and
// still what they were when it was asked for: the model replacing its lists and items before the
// write (as the next load does) changes nothing in the file, which is written off the main
// executor while the model goes on.
TEST_F(EmbyModelTest, ASavedSnapshotSharesTheListsOfItsMomentWhileTheModelMovesOn) {
    makeModel();
    signIn();
    const EmbySession active = *model->activeSession();
    clock.advance(EmbyMediaLibraryCache::saveDelay);  // the sign-in's own save is written first
    run(libraryCache->drain());

    model->persistLibrarySnapshot(active);
    const EmbyItemLists saved = *model->libraryItemsByID;
    const EmbyItemList shown = *model->items;
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(&saved.at("lib-films").items(), &model->libraryItemsByID->at("lib-films").items());  // shared
    EmbyItemLists replaced;
    for (const auto& [id, list] : saved) {
        EmbyMediaItem other = list.empty() ? EmbyMediaItem{} : list.front();
        other.id = "replaced-" + id;
        replaced[id] = {other};
    }
    model->setLibraryItemsByID(replaced);
    model->setItems(replaced.at("lib-films"));
    clock.advance(EmbyMediaLibraryCache::saveDelay);
    run(libraryCache->drain());

    const auto stored = run(libraryCache->loadInBackground(active));
    ASSERT_TRUE(stored.has_value());
    ASSERT_TRUE(stored->libraryItemsByID.has_value());
    ASSERT_EQ(stored->libraryItemsByID->size(), saved.size());
    for (const auto& [id, list] : saved) EXPECT_EQ(idsOf(stored->libraryItemsByID->at(id)), idsOf(list)) << id;
    EXPECT_EQ(idsOf(stored->items), idsOf(shown));
    EXPECT_EQ(idsOf(model->libraryItemsByID->at("lib-films")), (std::vector<std::string>{"replaced-lib-films"}));
}

TEST_F(EmbyModelTest, PastedRoutesFollowTheAddressRules) {
    makeModel();
    const std::string host = "127.0.0.1:" + emby.origin(1).substr(emby.origin(1).rfind(':') + 1);
    struct Case {
        std::string name, text;
        std::optional<std::string> error, notice;
        std::vector<std::string> urls;  // the route list after the paste
    };
    const std::string allow = "仅支持 127.0.0.1 和 localhost 域名及其子域名";
    const std::vector<Case> cases = {
        {"", " \n ", "请输入线路域名地址", std::nullopt, {}},
        // No scheme typed: https, never http.
        {"", host, std::nullopt, "线路已保存", {"https://" + host + "/emby"}},
        {"",
         emby.serverURL(0) + "\n" + emby.serverURL(0),
         std::nullopt,
         "已添加 2 条线路",
         {"https://" + host + "/emby", emby.serverURL(0)}},
        {"",
         emby.serverURL(1) + "\nhttp://elsewhere.example/emby",
         allow,
         std::nullopt,
         {"https://" + host + "/emby", emby.serverURL(0)}},
    };
    for (const auto& c : cases) {
        model->noticeMessage = std::nullopt;
        model->addRoutes(c.name, c.text);
        EXPECT_EQ(*model->errorMessage, c.error) << c.text;
        EXPECT_EQ(*model->noticeMessage, c.notice) << c.text;
        std::vector<std::string> urls;
        for (const auto& route : *model->routes) urls.push_back(route.url);
        EXPECT_EQ(urls, c.urls) << c.text;
    }
    EXPECT_EQ(model->routes->front().name, "127");
    EXPECT_EQ(*model->activeRouteID, model->routes->front().id);
}

TEST_F(EmbyModelTest, StoredRoutesWithRepeatedIDsCannotBeDeletedToNothing) {
    nlohmann::json stored = nlohmann::json::array(
        {{{"id", "a"}, {"name", "A"}, {"url", emby.serverURL(0)}},
         {{"id", "a"}, {"name", "A2"}, {"url", emby.serverURL(1)}},
         {{"id", "x"}, {"name", "X"}, {"url", "http://elsewhere.example/emby"}}});
    defaults->setData(EmbyModel::routesKey, platform::dataFromString(stored.dump()));
    defaults->setString(EmbyModel::activeRouteKey, "a");
    makeModel();
    ASSERT_EQ(model->routes->size(), 1u);
    EXPECT_EQ(model->routes->front().url, emby.serverURL(0));
    model->deleteRoute("a");
    EXPECT_EQ(*model->errorMessage, std::optional<std::string>("至少保留一条线路"));
    EXPECT_EQ(model->routes->size(), 1u);
    auto written = nlohmann::json::parse(platform::stringFromData(*defaults->dataForKey(EmbyModel::routesKey)));
    EXPECT_EQ(written.size(), 1u);
}

// Alice signed in on route 0, route 1 saved, the catalog scope proved on route 0.
class EmbyFailoverTest : public EmbyModelTest {
protected:
    void SetUp() override {
        EmbyModelTest::SetUp();
        makeModel();
        signIn();
        model->addRoutes("备用", emby.serverURL(1));
        model->hybridCatalog.scope = run(client->verifyCatalogScope(aliceOn(0)));
        ASSERT_TRUE(model->hybridCatalog.scope->unrestricted);
    }
};

TEST_F(EmbyFailoverTest, DownRouteSwitchesToVerifiedRouteOnceWithinThirtySeconds) {
    emby.stopRoute(0);
    run(model->reloadLibrariesWithFailover());
    EXPECT_EQ(*model->activeRouteID, emby.serverURL(1));
    EXPECT_EQ(model->activeSession()->serverURL, emby.serverURL(1));
    EXPECT_EQ(*model->noticeMessage, std::optional<std::string>("连接失败，已自动切换到 备用"));
    EXPECT_EQ(*model->errorMessage, std::nullopt);
    EXPECT_EQ(model->routeHealth->at(emby.serverURL(1)), (EmbyRouteHealth{false, true, 1, "已验证可用"}));
    EXPECT_FALSE(model->libraries->empty());
    EXPECT_FALSE(*model->busy);

    // The new route fails too within 30 s: no second probe, no second switch, the error shows.
    model->activateRoute("primary");
    emby.clearLog();
    clock.advance(29s);
    run(model->reloadLibrariesWithFailover());
    EXPECT_EQ(*model->activeRouteID, "primary");
    EXPECT_TRUE(model->errorMessage->has_value());
    EXPECT_TRUE(emby.requestsFor("GET", "/Users/*/Views").empty());  // route 1 was never probed
}

// The 30 s pause after a failed probe is not held by a wall clock set back hours behind it: a route
// that goes down after the move is searched past at once (measured from a failure hours ahead,
// the member was left on the dead route until the clock came round again). The clock set back
// also ends the catalog's rejection on the way back, so the search's load tries the catalog again,
// which drops the scope and cannot prove it anew: the dead route does not answer, and the stored
// proof, dated ahead of the clock now, serves no more. The search still matches the candidates
// with the scope held before that load (without it, the member stayed on the dead route until the
// clock came round past the proof).
TEST_F(EmbyFailoverTest, AWallClockSetBackDoesNotHoldTheNextSearch) {
    const MobileHybridScope scope = *model->hybridCatalog.scope;
    emby.stopRoute(0);
    run(model->reloadLibrariesWithFailover());
    ASSERT_EQ(*model->activeRouteID, emby.serverURL(1));
    model->activateRoute("primary");
    // The switch's own work ends: its catalog bootstrap on the dead route proves the scope again
    // from the stored proof and, with no summary to show, leaves the catalog rejected.
    ASSERT_TRUE(tasksEnd());
    ASSERT_EQ(model->hybridCatalog.scope, std::optional<MobileHybridScope>(scope));
    model->noticeMessage = std::nullopt;
    emby.clearLog();
    clock.setWallTime(clock.now() - 3h);
    clock.advance(1s);
    run(model->reloadLibrariesWithFailover());
    EXPECT_EQ(*model->activeRouteID, emby.serverURL(1));
    EXPECT_EQ(*model->noticeMessage, std::optional<std::string>("连接失败，已自动切换到 备用"));
    EXPECT_FALSE(emby.requestsFor("GET", "/Users/*/Views").empty());
}

TEST_F(EmbyFailoverTest, CandidateOfAnotherServerOrScopeIsNeverChosen) {
    auto scope = *model->hybridCatalog.scope;
    scope.rootIDs.push_back("another-root");
    model->hybridCatalog.scope = scope;
    emby.stopRoute(0);
    run(model->reloadLibrariesWithFailover());
    EXPECT_EQ(*model->activeRouteID, "primary");
    EXPECT_TRUE(model->routeHealth->empty());
    EXPECT_TRUE(model->errorMessage->has_value());
}

TEST_F(EmbyFailoverTest, TheWatchTabsBackgroundLoopSwitchesARouteThatWentDownAndSaysSo) {
    model->mobileRefresh.available = true;
    model->mobileRefresh.scrolling = false;
    model->mobileRefresh.playing = false;
    emby.stopRoute(0);
    auto loop = platform::spawn(executor, model->runWatchRefreshLoop());
    executor.runUntilIdle();
    clock.advance(3s);  // the loop's first wait
    ASSERT_TRUE(until([&] { return *model->activeRouteID == emby.serverURL(1); }));
    ASSERT_TRUE(until([&] { return !*model->busy; }));
    EXPECT_EQ(*model->noticeMessage, std::optional<std::string>("连接失败，已自动切换到 备用"));
    EXPECT_FALSE(model->libraries->empty());
    loop.cancel();
    ASSERT_TRUE(until([&] { return loop.isFinished(); }));
}

// The watch tab's loop finds the second route while the member opens a film on the dead one: the
// loop leaves the route to the film (no switch under its opening), and the player's own search,
// moments later, finds it again rather than being held off for 30 s by the loop's failed probe.
TEST_F(EmbyFailoverTest, ARouteTheWatchLoopFoundAsAFilmBeganIsFoundAgainForThePlayer) {
    model->mobileRefresh.available = true;
    model->mobileRefresh.scrolling = false;
    model->mobileRefresh.playing = false;
    model->noticeMessage = std::nullopt;  // the saved route's
    emby.stopRoute(0);
    emby.setDelay("/Users/*/Views", 300ms);  // route 1 is verified for a while
    emby.clearLog();
    auto loop = platform::spawn(executor, model->runWatchRefreshLoop());
    executor.runUntilIdle();
    clock.advance(3s);  // the loop's first wait
    ASSERT_TRUE(until([&] { return !emby.requestsFor("GET", "/Users/*/Views").empty(); }));
    ASSERT_TRUE(model->automaticRouteBusy);
    model->mobileRefresh.playing = true;  // the member began a film
    ASSERT_TRUE(until([&] { return !model->automaticRouteBusy; }));
    EXPECT_EQ(*model->activeRouteID, "primary");
    EXPECT_EQ(*model->noticeMessage, std::nullopt);
    loop.cancel();
    ASSERT_TRUE(until([&] { return loop.isFinished(); }));

    emby.setDelay("/Users/*/Views", 0ms);
    clock.advance(1s);
    EXPECT_EQ(run(model->automaticFailoverRoute()), std::optional<EmbyRoute>(model->routes->at(1)));
}

TEST_F(EmbyFailoverTest, SigningOutWhileCandidatesAreVerifiedSwitchesNothing) {
    emby.stopRoute(0);
    emby.setDelay("/System/Info/Public", 300ms);
    auto handle = platform::spawn(executor, model->automaticFailoverRoute());
    ASSERT_TRUE(until([&] { return !emby.requestsFor("GET", "/System/Info/Public").empty(); }));
    model->signOut();
    ASSERT_TRUE(until([&] { return handle.isFinished(); }));
    EXPECT_EQ(handle.result(), std::nullopt);
    EXPECT_TRUE(model->routeHealth->empty());
    EXPECT_FALSE(model->automaticRouteBusy);
}

TEST_F(EmbyModelTest, HistoryRecordingRulesAndRouteSwitchKeepsTheList) {
    // The server lists nothing to resume: the history holds only what this device records.
    emby.on("GET", "/Users/*/Items/Resume", [](const FakeEmbyRequest&) {
        return FakeEmbyServer::json(200, platform::JSON{{"Items", platform::JSON::array()}, {"TotalRecordCount", 0}});
    });
    makeModel();
    signIn();
    model->addRoutes("", emby.serverURL(1));
    const EmbyMediaItem film = model->libraryItemsByID->at("lib-films").front();
    const auto otherFilm = model->libraryItemsByID->at("lib-films").back();

    model->recordPlaybackPosition(film, 9999, 100000);
    EXPECT_TRUE(model->history->empty());
    model->recordPlaybackPosition(film, 10000, 0);
    ASSERT_EQ(model->history->size(), 1u);
    EXPECT_EQ(model->history->front().recordedLocally, std::optional<bool>(true));
    model->recordPlaybackPosition(otherFilm, 20000, 100000);
    model->recordPlaybackPosition(film, 30000, 100000);
    ASSERT_EQ(model->history->size(), 2u);
    EXPECT_EQ(model->history->front().item.id, film.id);
    EXPECT_EQ(model->history->front().positionMilliseconds, 30000);

    model->recordPlaybackPosition(otherFilm, 95000, 100000);  // finished
    ASSERT_EQ(model->history->size(), 1u);
    const auto removals = model->resumeRemovals(*model->activeSession());
    EXPECT_TRUE(removals.contains(otherFilm.id));

    // A route switch keeps the list on screen and in the account's records.
    model->activateRoute(emby.serverURL(1));
    executor.runUntilIdle();
    ASSERT_EQ(model->history->size(), 1u);
    EXPECT_EQ(model->history->front().item.id, film.id);
    EXPECT_TRUE(model->resumeRemovals(*model->activeSession()).contains(otherFilm.id));
}

TEST_F(EmbyModelTest, HistoryKeepsFiftyEntries) {
    makeModel();
    signIn();
    EmbyMediaItem item = model->libraryItemsByID->at("lib-films").front();
    for (int i = 0; i < 51; ++i) {
        item.id = "item-" + std::to_string(i);
        model->recordPlaybackPosition(item, 20000, 100000);
    }
    ASSERT_EQ(model->history->size(), 50u);
    EXPECT_EQ(model->history->front().item.id, "item-50");
    EXPECT_EQ(model->history->back().item.id, "item-1");
}

TEST_F(EmbyModelTest, ToggleAnswerLandsOnlyOnThePageThatAsked) {
    makeModel();
    signIn();
    const EmbyMediaItem film = model->libraryItemsByID->at("lib-films").front();
    const EmbyMediaItem other = model->libraryItemsByID->at("lib-films").back();
    model->setDetailItem(film);
    emby.setDelay("/Users/*/FavoriteItems/*", 300ms);
    auto handle = platform::spawn(executor, model->toggleFavorite(film));
    ASSERT_TRUE(until([&] { return !emby.requestsFor("*", "/Users/*/FavoriteItems/*").empty(); }));
    model->setDetailItem(other);  // the member opened another page meanwhile
    ASSERT_TRUE(until([&] { return handle.isFinished(); }));
    EXPECT_EQ((*model->detailItem)->id, other.id);
    EXPECT_FALSE(*model->detailBusy);

    // Without interference the page shows the server's new state.
    model->setDetailItem(film);
    run(model->togglePlayed(film));
    EXPECT_EQ((*model->detailItem)->isPlayed, !film.isPlayed);
}

// A toggle's new marks reach every list that holds the item: the library's list (the home rows'
// badges), the items shown (the grid and its 收藏 and 未看 filters) and the search results.
TEST_F(EmbyModelTest, AToggledItemsMarksReachTheListsThatHoldIt) {
    makeModel();
    signIn();
    const EmbyMediaItem film = model->libraryItemsByID->at("lib-films").front();
    const EmbyMediaItem other = model->libraryItemsByID->at("lib-films").back();
    ASSERT_NE(film.id, other.id);
    model->setItems(model->libraryItemsByID->at("lib-films"));
    model->setSearchResults({film});
    auto marksOf = [&](const std::vector<EmbyMediaItem>& list) {
        std::vector<std::pair<bool, bool>> marks;
        for (const auto& item : list) {
            if (item.id == film.id) marks.emplace_back(item.isFavorite, item.isPlayed);
        }
        return marks;
    };
    model->setDetailItem(film);
    run(model->toggleFavorite(film));
    run(model->togglePlayed(film));
    const std::vector<std::pair<bool, bool>> toggled{{!film.isFavorite, !film.isPlayed}};
    EXPECT_EQ(marksOf(model->libraryItemsByID->at("lib-films").items()), toggled);
    EXPECT_EQ(marksOf(model->items->items()), toggled);
    EXPECT_EQ(marksOf(*model->searchResults), toggled);
    // The other items keep theirs.
    EXPECT_EQ(model->libraryItemsByID->at("lib-films").back(), other);
}

TEST_F(EmbyModelTest, ClearAccountForgetsThePreviousMembersRecordsAndFiles) {
    makeModel();
    signIn();
    const EmbySession active = *model->activeSession();
    model->recordPlaybackPosition(model->libraryItemsByID->at("lib-films").front(), 20000, 100000);
    model->recordPlaybackPosition(model->libraryItemsByID->at("lib-films").back(), 99000, 100000);
    clock.advance(EmbyMediaLibraryCache::saveDelay);
    const auto file = libraryCache->fileURL(active);
    ASSERT_TRUE(until([&] { return std::filesystem::exists(file); }));
    ASSERT_TRUE(defaults->contains(EmbyModel::historyKey(active)));

    model->clearAccount();
    run(libraryCache->drain());
    EXPECT_FALSE(model->hasSession());
    EXPECT_TRUE(model->routes->empty());
    EXPECT_FALSE(defaults->contains(EmbyModel::historyKey(active)));
    EXPECT_FALSE(defaults->contains(EmbyModel::resumeHistoryKey(active, "removals")));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(EmbySessionStore{}.load(), std::nullopt);
}

TEST_F(EmbyModelTest, SignOutKeepsRoutesAndHistory) {
    // The server lists nothing to resume: the history holds only what this device records.
    emby.on("GET", "/Users/*/Items/Resume", [](const FakeEmbyRequest&) {
        return FakeEmbyServer::json(200, platform::JSON{{"Items", platform::JSON::array()}, {"TotalRecordCount", 0}});
    });
    makeModel();
    signIn();
    model->recordPlaybackPosition(model->libraryItemsByID->at("lib-films").front(), 20000, 100000);
    model->signOut();
    EXPECT_FALSE(model->hasSession());
    EXPECT_EQ(model->routes->size(), 1u);
    EXPECT_EQ(model->history->size(), 1u);
    EXPECT_TRUE(model->libraries->empty());
    EXPECT_EQ(*model->noticeMessage, std::optional<std::string>("本地播放缓存已清理"));
    EXPECT_EQ(EmbySessionStore{}.load(), std::nullopt);
}

TEST_F(EmbyModelTest, SelectingLibrariesStoresTheChoiceAndStaysSilentOnCancel) {
    makeModel();
    signIn();
    run(model->selectLibrary(EmbyModel::classifiedSeriesLibraryID));
    EXPECT_EQ(defaults->stringForKey(EmbyModel::libraryIDKey),
              std::optional<std::string>(EmbyModel::classifiedSeriesLibraryID));
    emby.setDelay("/Users/*/Items", 300ms);
    emby.clearLog();
    model->libraryCheckedAt.clear();
    auto handle = platform::spawn(executor, model->selectLibrary("lib-films"));
    ASSERT_TRUE(until([&] { return !emby.requestsFor("GET", "/Users/*/Items").empty(); }));
    handle.cancel();
    ASSERT_TRUE(until([&] { return handle.isFinished(); }));
    EXPECT_EQ(*model->errorMessage, std::nullopt);
    EXPECT_FALSE(*model->busy);
    EXPECT_EQ(defaults->stringForKey(EmbyModel::libraryIDKey), std::optional<std::string>("lib-films"));
}

// A library's items are read again once a wall clock set back hours leaves their last reading ahead
// of now (measured from it, the held list stood in for its ten minutes plus as long as the clock
// was moved, and new works stayed unseen).
TEST_F(EmbyModelTest, AWallClockSetBackDoesNotKeepALibrarysItemsFresh) {
    makeModel();
    signIn();
    run(model->selectLibrary("lib-films"));
    run(model->selectLibrary("lib-shows"));
    emby.clearLog();
    run(model->selectLibrary("lib-films"));
    EXPECT_TRUE(emby.requestsFor("GET", "/Users/*/Items").empty()) << "read within ten minutes";
    run(model->selectLibrary("lib-shows"));
    emby.clearLog();
    clock.setWallTime(clock.now() - 3h);
    run(model->selectLibrary("lib-films"));
    EXPECT_FALSE(emby.requestsFor("GET", "/Users/*/Items").empty());
}

// Counts the watch-tab refresh cancellations that reach the watch tab's subsystem.
class WatchRefreshRecorder : public EmbyModelExtensions {
public:
    void cancelWatchRefresh(EmbyModel&) override { ++cancels; }
    int cancels = 0;
};

TEST_F(EmbyModelTest, LibraryReloadAndSelectionCancelTheWatchRefresh) {
    auto recorder = std::make_shared<WatchRefreshRecorder>();
    extensions = recorder;
    makeModel();
    // Signed out: the reload stops early, after the refresh is cancelled.
    int before = recorder->cancels;
    run(model->reloadLibrariesWithFailover());
    EXPECT_EQ(recorder->cancels, before + 1);

    signIn();
    struct Step {
        const char* name;
        std::function<platform::Task<void>()> operation;
    };
    const std::vector<Step> steps{
        {"reload", [&] { return model->reloadLibrariesWithFailover(); }},
        {"recently added", [&] { return model->selectLibrary(EmbyModel::recentlyAddedLibraryID); }},
        {"classified series", [&] { return model->selectLibrary(EmbyModel::classifiedSeriesLibraryID); }},
        {"real library", [&] { return model->selectLibrary("lib-films"); }},
    };
    for (const auto& step : steps) {
        before = recorder->cancels;
        run(step.operation());
        EXPECT_EQ(recorder->cancels, before + 1) << step.name;
    }
}

}  // namespace
}  // namespace varnu::testing

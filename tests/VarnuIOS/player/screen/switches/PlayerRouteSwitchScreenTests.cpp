// The player screen's route switch, version switch and route recovery end to end against the fake
// Emby server on two routes of one server, over a scriptable engine (the screen's own start of
// playback is stood in for by loading the first engine directly): one engine left after a commit,
// one Stop and one Start, position and tracks carried over, a failing route rolled back with the
// old playback going on, and a stopped route recovered on the other one.
#include <nlohmann/json.hpp>

#include <atomic>

#include "Platform/Concurrency/MainExecutor.h"
#include "Platform/UI/Inspector.h"
#include "Platform/UI/Window.h"
#include "VarnuIOS/emby/EmbyClient.h"
#include "VarnuIOS/emby/library/EmbyVersionMemory.h"
#include "VarnuIOS/player/screen/EmbyPlayerSessionSupport.h"
#include "VarnuIOS/player/screen/EmbyPlayerView.h"
#include "tests/VarnuIOS/emby/library/EmbyModelTestSupport.h"
#include "tests/VarnuIOS/player/screen/switches/RouteSwitchScreenFixture.h"
#include "tests/VarnuIOS/player/screen/switches/SwitchTestEngine.h"

// The start of playback, the HDR hint and the chrome's timers and notices belong to other areas of
// the screen; until they are linked in, these stand in for them (the library's own win once it has them).
namespace varnu {
__attribute__((weak)) platform::Task<void> EmbyPlayerView::startPlayback(bool, std::optional<std::int64_t>, bool, bool,
                                                                         bool, std::optional<EmbyPlaybackSource>, bool,
                                                                         bool, bool) {
    co_return;
}
__attribute__((weak)) bool EmbyPlayerView::currentItemIndicatesHDR() const { return false; }
__attribute__((weak)) void EmbyPlayerView::restartControlsAutoHide() {}
__attribute__((weak)) void EmbyPlayerView::showToast(PlayerGestureHUD) {}
}  // namespace varnu

namespace varnu::testing {
namespace {

using platform::JSON;
using platform::ui::Inspector;
using platform::ui::Window;

class RouteSwitchScreenTest : public RouteSwitchScreenFixture {
protected:
    void SetUp() override {
        RouteSwitchScreenFixture::SetUp();
        // Every PlaybackInfo answer opens a new play session.
        openTheScreenOnTwoRoutes([] {
            return JSON::array(
                {mediaSource("ms-b", "/videos/film-1/stream.mkv?Static=true&MediaSourceId=ms-b", "jpn"),
                 mediaSource("ms-a", "/videos/film-1/stream.mkv?Static=true&MediaSourceId=ms-a", "jpn")});
        });
        ASSERT_TRUE(view->playbackHost.get());
        startOnRoute0();
    }
    void TearDown() override {
        inspector.reset();
        window.reset();
        view.reset();
        // Reports and refreshes the screen started on the process's main executor still hold this
        // test's model: let them finish (nothing runs and nothing reaches the server for a while).
        auto lastRequests = emby.requestCount();
        auto quietSince = std::chrono::steady_clock::now();
        EXPECT_TRUE(
            eventually([&] { return std::chrono::steady_clock::now() - quietSince > std::chrono::milliseconds(700); },
                       std::chrono::seconds(20),
                       [&] {
                           const auto ran = executor.runUntilIdle() + platform::mainExecutor().runUntilIdle();
                           clock.fireDueTimers();
                           if (ran > 0 || emby.requestCount() != lastRequests) {
                               lastRequests = emby.requestCount();
                               quietSince = std::chrono::steady_clock::now();
                           }
                       }));
        HalvexPlaybackController::setEngineFactory(nullptr);
        RouteSwitchScreenFixture::TearDown();
    }
    // The playback the switch starts from: the screen's own start on route 0, then the engine at
    // 600 s playing the Japanese track.
    void startOnRoute0() {
        ASSERT_NO_FATAL_FAILURE(firstPlayingAt600([](FakePlaybackEngine& engine) { engine.audioTrack = 2; }));
        auto controller = view->activeController();
        controller->refreshSnapshot();
        auto preference = *view->preference;
        preference.audioStreamIndex = 2;
        preference.playbackRate = 1.25f;
        view->preference = preference;
        view->displayedPlaybackSnapshot = *controller->snapshot;
        playing = **view->source;
        // The start's own "Start" report leaves last; the switches' reports are counted after it.
        ASSERT_TRUE(settle([&] { return !reports("/Sessions/Playing").empty(); }));
        pump();
        emby.clearLog();
    }
    EmbyRoute route(std::size_t index) { return (*model->routes)[index]; }
    int runningEngines() {
        int running = 0;
        for (const auto& journal : journals) running += journal->empty();
        return running;
    }
};

TEST_F(RouteSwitchScreenTest, RouteSwitchCommitsWithOneEngineAndOneStopAndStart) {
    view->beginRouteSwitch(route(1));
    EXPECT_TRUE(*view->routeSwitching);
    EXPECT_EQ(*view->routeSwitchMessage, "正在读取备用的当前影片播放信息…");
    EXPECT_EQ(first->calls.back(), "pause");  // the old stream waits while the new one is proven
    ASSERT_TRUE(settle([&] { return !*view->routeSwitching; })) << *view->routeSwitchMessage;
    EXPECT_EQ(*view->routeSwitchMessage, "已切换到 备用");
    EXPECT_EQ(*model->activeRouteID, route(1).id);
    EXPECT_NE(view->activeController()->engine.get(), first);
    EXPECT_FALSE(*view->playbackHost->candidate);
    EXPECT_EQ(runningEngines(), 1);
    auto* engine = engines.back();
    EXPECT_EQ(engine->loads.back().startPosition, 600.0);  // the position carries over
    EXPECT_EQ(engine->audioTrack, 2);                      // and the Japanese track
    EXPECT_EQ(engine->calls.back(), "play");
    EXPECT_TRUE((*view->source)->url.starts_with(emby.serverURL(1)));
    EXPECT_EQ((*view->source)->mediaSourceID, playing.mediaSourceID);  // the same version
    EXPECT_EQ(view->preference->audioStreamIndex, 2);
    EXPECT_EQ(view->preference->playbackRate, 1.25f);

    ASSERT_TRUE(settle([&] { return !reports("/Sessions/Playing").empty(); }));
    auto stops = reports("/Sessions/Playing/Stopped");
    auto starts = reports("/Sessions/Playing");
    ASSERT_EQ(stops.size(), 1u);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(stops[0].route, 0u);
    EXPECT_EQ(stops[0].jsonBody()["PlaySessionId"], playing.playSessionID);
    EXPECT_EQ(stops[0].jsonBody()["PositionTicks"], 6'000'000'000);
    EXPECT_EQ(starts[0].route, 1u);
    EXPECT_EQ(starts[0].jsonBody()["PlaySessionId"], (*view->source)->playSessionID);
    EXPECT_NE((*view->source)->playSessionID, playing.playSessionID);
    EXPECT_EQ(starts[0].jsonBody()["IsPaused"], false);

    // Switching to the route that is already active does nothing, not even a message.
    view->routeSwitchMessage = std::string();
    view->beginRouteSwitch(route(1));
    EXPECT_FALSE(*view->routeSwitching);
    EXPECT_EQ(*view->routeSwitchMessage, "");
}

TEST_F(RouteSwitchScreenTest, FailingRouteAndFailingCandidateKeepTheOldPlayback) {
    struct Case {
        std::function<void()> arrange;
        std::string message;
    } cases[] = {
        {[&] { emby.setRouteStatus(1, 503); }, "切换失败，已保留原线路："},
        {[&] {
             emby.setRouteStatus(1, std::nullopt);
             script = [](SwitchEngine& e, const std::string&, bool loaded) {
                 if (!loaded) e.loadFailure = "源站拒绝";
             };
         },
         "切换失败，已保留原线路：源站拒绝"},
    };
    for (const auto& c : cases) {
        c.arrange();
        const auto callsBefore = first->calls.size();
        view->beginRouteSwitch(route(1));
        ASSERT_TRUE(settle([&] { return !*view->routeSwitching; }));
        EXPECT_TRUE(view->routeSwitchMessage->starts_with(c.message)) << *view->routeSwitchMessage;
        EXPECT_EQ(*model->activeRouteID, route(0).id);
        EXPECT_EQ(view->activeController()->engine.get(), first);
        EXPECT_FALSE(*view->playbackHost->candidate);
        EXPECT_EQ(runningEngines(), 1);
        ASSERT_GT(first->calls.size(), callsBefore);
        EXPECT_EQ(first->calls.back(), "play");  // it was playing, so it goes on
        EXPECT_EQ((*view->source)->playSessionID, playing.playSessionID);
        EXPECT_TRUE(reports("/Sessions/Playing/Stopped").empty());
        EXPECT_TRUE(reports("/Sessions/Playing").empty());
    }
}

TEST_F(RouteSwitchScreenTest, StoppedRouteIsRecoveredOnTheOtherRoute) {
    model->hybridCatalog.scope = run(client->verifyCatalogScope(aliceOn(0)));
    ASSERT_TRUE(model->hybridCatalog.scope->unrestricted);
    emby.stopRoute(0);
    const auto started = std::chrono::steady_clock::now();
    view->errorMessage = std::string("网络连接中断");
    auto recovery = platform::spawn(executor, view->recoverRouteAfterPlaybackError("网络连接中断"));
    ASSERT_TRUE(settle([&] { return *view->routeSwitching; }));
    EXPECT_EQ(*view->errorMessage, std::nullopt);
    ASSERT_TRUE(settle([&] { return !*view->routeSwitching; })) << *view->routeSwitchMessage;
    // Within the preparation limit of one candidate, on the wall clock too.
    EXPECT_LT(std::chrono::steady_clock::now() - started, candidatePreparationLimit);
    EXPECT_EQ(*view->routeSwitchMessage, "已切换到 备用");
    EXPECT_EQ(*model->activeRouteID, route(1).id);
    EXPECT_EQ(runningEngines(), 1);
    EXPECT_EQ(engines.back()->loads.back().startPosition, 600.0);
    // The report chain goes on: the Stop of the old play session cannot reach the stopped route and
    // is stored under it; the retry that follows it resends it on route 1, where the Start of the
    // new one arrives too.
    ASSERT_TRUE(settle([&] { return !reports("/Sessions/Playing").empty(); }));
    EXPECT_EQ(reports("/Sessions/Playing")[0].route, 1u);
    EXPECT_EQ(reports("/Sessions/Playing")[0].jsonBody()["PlaySessionId"], (*view->source)->playSessionID);
    ASSERT_TRUE(settle([&] { return !reports("/Sessions/Playing/Stopped").empty(); }));
    const auto resent = reports("/Sessions/Playing/Stopped");
    ASSERT_EQ(resent.size(), 1u);
    EXPECT_EQ(resent[0].route, 1u);
    EXPECT_EQ(resent[0].jsonBody()["PlaySessionId"], playing.playSessionID);
    ASSERT_TRUE(
        settle([&] { return model->pendingStops(routeAdjustedSession(*model->session.get(), route(0))).empty(); }));
    EXPECT_TRUE(model->pendingStops(routeAdjustedSession(*model->session.get(), route(1))).empty());
    // Progress of the new playback queues behind its Start and reaches the new route.
    run(view->reportProgress("TimeUpdate", 601'000, false));
    // (The old play session's own checkpoint, taken as it played at 600 s, went to route 0 before.)
    std::vector<FakeEmbyRequest> progress;
    for (const auto& request : reports("/Sessions/Playing/Progress")) {
        if (request.jsonBody()["PlaySessionId"] == (*view->source)->playSessionID) progress.push_back(request);
    }
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0].route, 1u);
    EXPECT_EQ(progress[0].jsonBody()["PositionTicks"], 6'010'000'000LL);
}

TEST_F(RouteSwitchScreenTest, VersionSwitchMovesToTheOtherSourceAtTheSamePosition) {
    auto answer = run(client->playbackSource(aliceOn(0), item, false, false, std::nullopt, false));
    EmbyPlaybackVariant other;
    for (const auto& variant : answer.variants)
        if (variant.mediaSourceID != playing.mediaSourceID) other = variant;
    view->switchPlaybackVariant(other);
    EXPECT_TRUE(*view->routeSwitching);
    ASSERT_TRUE(settle([&] { return !*view->routeSwitching; }));
    EXPECT_EQ((*view->source)->mediaSourceID, other.mediaSourceID);
    EXPECT_EQ(*view->selectedPlaybackVariantID, other.id());
    EXPECT_EQ(runningEngines(), 1);
    EXPECT_EQ(engines.back()->loads.back().startPosition, 600.0);
    EXPECT_EQ(view->preference->audioStreamIndex, 2);
    ASSERT_TRUE(settle([&] { return !reports("/Sessions/Playing").empty(); }));
    EXPECT_EQ(reports("/Sessions/Playing/Stopped").size(), 1u);
    EXPECT_EQ(reports("/Sessions/Playing").size(), 1u);
    EXPECT_TRUE(EmbyRememberedVersion::load(item, *model->session.get(), *defaults).has_value());
}

TEST_F(RouteSwitchScreenTest, ACancelledVersionSwitchSaysNothingAndAFailedOneSaysWhy) {
    auto answer = run(client->playbackSource(aliceOn(0), item, false, false, std::nullopt, false));
    EmbyPlaybackVariant other;
    for (const auto& variant : answer.variants)
        if (variant.mediaSourceID != playing.mediaSourceID) other = variant;
    const auto notice = [&] {
        const auto& hud = view->gestureState->hud.get();
        return hud ? hud->text : std::string();
    };
    // Cancelled while the server is asked (as leaving the app or an audio interruption cancels it).
    emby.setRouteDelay(0, std::chrono::milliseconds(500));
    view->switchPlaybackVariant(other);
    ASSERT_TRUE(*view->routeSwitching);
    (*view->routeSwitchTask)->cancel();
    ASSERT_TRUE(settle([&] { return !*view->routeSwitching; }));
    EXPECT_EQ(notice(), "");
    EXPECT_EQ(first->calls.back(), "play");  // the old version goes on as it was
    EXPECT_EQ((*view->source)->mediaSourceID, playing.mediaSourceID);

    // A version the server no longer offers that way fails with its reason.
    emby.setRouteDelay(0, std::chrono::milliseconds(0));
    other.method = "Transcode";
    view->switchPlaybackVariant(other);
    ASSERT_TRUE(settle([&] { return !*view->routeSwitching; }));
    EXPECT_EQ(notice(), "版本切换失败，已保留原片源：所选版本已不可用，请重新选择片源");
    EXPECT_EQ(runningEngines(), 1);
}

TEST_F(RouteSwitchScreenTest, EpisodeSwitchAndCloseSendOneStopPerPlaySession) {
    // The current item again, or any item while a switch runs: nothing but the foreground flag.
    view->needsForegroundRefresh = true;
    view->playEpisode(item);
    EXPECT_FALSE(*view->needsForegroundRefresh);
    view->routeSwitching = true;
    EmbyMediaItem next = item;
    next.id = "film-1-next";
    view->playEpisode(next);
    view->dismissPlayer();  // closing during a switch does nothing either
    EXPECT_FALSE(*view->closing);
    view->routeSwitching = false;
    pump();
    EXPECT_TRUE(reports("/Sessions/Playing/Stopped").empty());

    view->playEpisode(next);
    EXPECT_TRUE(*view->loading);
    EXPECT_TRUE(journals[0]->size() == 1);  // the engine stopped
    ASSERT_TRUE(settle([&] { return view->currentItem->id == "film-1-next"; }));
    EXPECT_FALSE(*view->source);
    EXPECT_EQ(*view->playbackPositionMilliseconds, 0);
    ASSERT_TRUE(settle([&] { return reports("/Sessions/Playing/Stopped").size() == 1; }));
    EXPECT_EQ(reports("/Sessions/Playing/Stopped")[0].jsonBody()["PlaySessionId"], playing.playSessionID);

    // The close stops what plays now: nothing, since the new episode has no source yet.
    view->closePlayer();
    view->closePlayer();
    pump();
    EXPECT_TRUE(*view->closing);
    EXPECT_EQ(reports("/Sessions/Playing/Stopped").size(), 1u);
}

TEST_F(RouteSwitchScreenTest, NextEpisodeIsPreparedAndClaimedOnce) {
    EmbyMediaItem next = item;
    next.id = "film-1-part-2";
    emby.setPlaybackInfo(
        next.id, JSON{{"PlaySessionId", "ps-next"},
                      {"MediaSources",
                       JSON::array({mediaSource("ms-n", "/videos/film-1-part-2/stream.mkv?Static=true", "jpn")})}});
    view->playerEpisodes = std::vector<EmbyMediaItem>{item, next};
    ASSERT_TRUE(view->nextEpisodeItem());
    EXPECT_EQ(view->nextEpisodeItem()->id, next.id);

    auto preferences = *view->activePlayerPreferences;
    preferences.localPrecacheEnabled = false;
    view->activePlayerPreferences = preferences;
    view->refreshNextEpisodePreparation();
    pump();
    EXPECT_FALSE(view->nextEpisodePreloader->task);  // local precache off: nothing is prepared

    preferences.localPrecacheEnabled = true;
    view->activePlayerPreferences = preferences;
    view->refreshNextEpisodePreparation();
    ASSERT_TRUE(settle([&] { return view->nextEpisodePreloader->preparedItemID == next.id; }));
    EXPECT_EQ(view->nextEpisodePreloader->preparedSource->playSessionID, "ps-next");
    EXPECT_FALSE(view->nextEpisodePreloader->claimPreparedSource(item.id));  // another item's: kept
    auto claimed = view->nextEpisodePreloader->claimPreparedSource(next.id);
    ASSERT_TRUE(claimed);
    EXPECT_EQ(claimed->mediaSourceID, "ms-n");
    EXPECT_FALSE(view->nextEpisodePreloader->claimPreparedSource(next.id));

    view->playerEpisodes = std::vector<EmbyMediaItem>{next, item};  // the current one is the last
    EXPECT_FALSE(view->nextEpisodeItem());
}

TEST_F(RouteSwitchScreenTest, CloseStopsOnceAndDiscardsARunningSwitch) {
    emby.setRouteDelay(1, std::chrono::milliseconds(500));
    view->beginRouteSwitch(route(1));
    ASSERT_TRUE(*view->routeSwitching);
    view->closePlayer();
    ASSERT_TRUE(settle([&] { return !*view->routeSwitching; }));
    EXPECT_EQ(*view->routeSwitchMessage, "正在读取备用的当前影片播放信息…");  // silent: the screen closes
    EXPECT_FALSE(*view->playbackHost->candidate);
    EXPECT_EQ(*model->activeRouteID, route(0).id);
    EXPECT_EQ(runningEngines(), 0);
    ASSERT_TRUE(settle([&] { return reports("/Sessions/Playing/Stopped").size() == 1; }));
    view->closePlayer();
    pump();
    EXPECT_EQ(reports("/Sessions/Playing/Stopped").size(), 1u);
    EXPECT_TRUE(reports("/Sessions/Playing").empty());
}

}  // namespace
}  // namespace varnu::testing
